#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "control/furnacemodel.h"
#include "control/relays.h"
#include "control/thermocouple.h"

namespace tk::control {

// Which relay, if any, the heater contactor is wired through.
enum class SafetyRelay { kNone = 0, kRelay1 = 1, kRelay2 = 2 };

// What a relay does while a fault is latched: open (the heater's contactor, a program's heat
// stage), or go on following its own rule (an alarm horn or a fan in Temperature mode).
enum class RelayOnFault { kOff = 0, kKeepRule = 1 };

/// The supervisor's settings, each with its short stable key for config.ini in a comment.
struct SupervisorSettings {
    bool sensorCheck = true;     // key "SafetySensor": 1 on, 0 off
    int sensorInvalidCount = 3;  // key "SafetySensorN": invalid readings in a row that latch
    double sensorJumpC = 50.0;   // key "SafetySensorJump": largest change in one tick, degrees C
    bool overTemperatureCheck = true;  // key "SafetyOverTemp"
    double maxTemperatureC = 0.0;      // key "SafetyTmax": 0 or less: the top of the type's range
    bool heatUpCheck = true;           // key "SafetyHeatUp"
    double heatUpMinPowerPct = 50.0;   // key "SafetyHeatUpPmin": power that counts as heating, %
    bool heatingWhileOffCheck = true;  // key "SafetyRunaway"
    // key "SafetyOffBelow": power under this counts as off, %. PID holding its output at the
    // lower clamp hovers a little above 0 % with the noise of the reading.
    double offBelowPct = 2.0;
    double windowS = 120.0;  // key "SafetyWindow": W of both window checks, seconds
    double minRiseC = 2.0;   // key "SafetyRise": R of both window checks, degrees C
    SafetyRelay safetyRelay = SafetyRelay::kNone;  // key "SafetyRelay": 0 none, 1, 2

    // Plausibility of the readings against what the power should be doing.
    bool plausibilityCheck = true;  // key "SafetyPlausible"
    // key "SafetyFall": how far the reading may fall while the heater runs at full power, once
    // the heat has had time to reach the thermocouple, degrees C.
    double fallC = 3.0;
    // key "SafetyStill": a reading whose span stays within this many degrees C counts as still.
    double stillBandC = 0.3;
    // key "SafetyResidual": how far the mean power of a steady reading may lie from the measured
    // holding power of that temperature, percentage points (a furnace with a model only).
    double residualPct = 15.0;
    double coldJunctionLowC = -10.0;  // key "SafetyCjLow": the board's room can be no colder
    double coldJunctionHighC = 60.0;  // key "SafetyCjHigh": nor warmer
    double coldJunctionJumpC = 3.0;   // key "SafetyCjJump": largest change in one tick
    // key "SafetyTrustN": plausible readings in a row, consistent with the last trusted one, that
    // a sensor fault needs before its condition counts as gone.
    int trustCount = 10;
    RelayOnFault relay1OnFault = RelayOnFault::kOff;  // key "SafetyRelay1Fault": 0 off, 1 rule
    RelayOnFault relay2OnFault = RelayOnFault::kOff;  // key "SafetyRelay2Fault": 0 off, 1 rule

    friend bool operator==(const SupervisorSettings&, const SupervisorSettings&) = default;
};

/// Power at or above which a furnace never measured must heat: the loop-break and plausibility
/// checks judge such a furnace only at about full power, where any working heater heats.
inline constexpr double kFullPowerPct = 95.0;
/// Time the heat of a power step takes to show at the thermocouple in a furnace never measured.
inline constexpr double kUnmeasuredSettleS = 30.0;
/// A still reading with the heater off counts only this far above the room: nearer to it a
/// furnace may cool too slowly to tell.
inline constexpr double kStillAboveRoomC = 100.0;
/// A measured model judges readings only this near the temperature it was measured at: a real
/// furnace loses heat faster than linearly as it gets hotter.
inline constexpr double kModelReachC = 200.0;

/// The largest step a furnace's reading takes from one tick to the next, degrees C, and the
/// fastest change in degrees C per second for longer ticks: no furnace, kiln or oven moves its
/// thermocouple faster, while a reading that is offset at once (a connection shifting, a wrong
/// compensation) does. Beyond it a reading is invalid like a jump, so an offset that stays
/// latches a sensor fault after the invalid readings in a row; a lone spike does not.
inline constexpr double kLargestStepC = 10.0;
inline constexpr double kLargestStepCPerS = 2.0;

/// The heat-up check looks only while the process is more than this far below the setpoint.
inline constexpr double kHeatUpBelowSetpointC = 5.0;

/// A tick interval longer than this many typical intervals, and longer than kGapMinMs, means the
/// machine slept or control was away: the window checks start afresh.
inline constexpr double kGapFactor = 8.0;
inline constexpr std::int64_t kGapMinMs = 5000;

/// The published range of a thermocouple type, degrees C.
struct TemperatureRange {
    double lowest;
    double highest;
};
TemperatureRange PublishedRange(ThermocoupleType type);

/// The over-temperature limit in force: the lowest of the type's top, maxTemperatureC when above
/// 0 and the furnace's own maximum when set.
double TemperatureLimit(ThermocoupleType type, double maxTemperatureC,
                        std::optional<double> furnaceMaximumC);
/// Whether anyone said how hot this furnace may get: the setting above 0 or the furnace's own.
bool TemperatureLimitSet(double maxTemperatureC, std::optional<double> furnaceMaximumC);

enum class FaultKind {
    kSensor,
    kOverTemperature,
    kHeatUp,
    kHeatingWhileOff,
    kColdJunction,
    kImplausible  // the reading disagrees with what the power makes the measured furnace do
};

/// The kind of a fault from its text as the supervisor words it ("Sensor fault: ...",
/// "Over-temperature: ...", "Heat-up failure: ...", "Heating while off: ...", "Cold-junction
/// fault: ...", "Implausible reading: ..."); a text of none of these is taken as a sensor fault,
/// whose condition clears only on a run of plausible readings.
FaultKind FaultKindOfText(std::string_view text);

/// A latched fault: what, the text that names it, the reading that caused it and when.
struct Fault {
    FaultKind kind = FaultKind::kSensor;
    std::string text;
    double processTemp = 0.0;
    std::int32_t adcCount = 0;
    common::ClockMs tickTime = 0;
};

/// What the supervisor reads in one tick, after the relay conditions and before anything is sent.
struct SupervisorInputs {
    common::ClockMs tickTime = 0;
    std::int32_t tickIntervalMs = 500;
    std::int32_t adcCount = 0;
    double processTemp = 0.0;
    ThermocoupleType type = ThermocoupleType::K;
    double setpoint = 0.0;
    double appliedPower = 0.0;  // %, the power sent in the previous tick (heating since then)
    RelayMode relay1Mode = RelayMode::kManual;
    RelayMode relay2Mode = RelayMode::kManual;
    RelayStates relays;  // as the relay step decided them this tick
    /// The board's cold-junction temperature, degrees C; NaN: not known (not judged).
    double ambientTemp = std::numeric_limits<double>::quiet_NaN();
};

/// What the tick must do.
struct SupervisorVerdict {
    /// PID may act on this reading. An invalid one is shown and logged as read, but the output
    /// holds its last value (and PID its state) until a valid reading or a fault.
    bool readingValid = true;
    /// A fault is latched: send power 0 (every tick until acknowledged).
    bool powerOff = false;
    /// A fault latched in this tick: power mode to "Off", a running program to "Holding", the
    /// banner and the log line.
    bool latchedNow = false;
    /// The relay states to send: while a fault is latched, relays in "Temperature" or
    /// "Programmed" mode are off; the safety relay is on exactly while no fault is latched.
    RelayStates relays;
    /// The first latched fault, until acknowledged.
    std::optional<Fault> fault;
    /// Every latched fault, in the order they latched.
    std::vector<Fault> faults;
    /// The faults latched in this tick (also in faults).
    std::vector<Fault> latched;
    /// Every latched fault's condition has gone: Acknowledge clears them all.
    bool conditionCleared = false;
    /// Some latched fault's condition has gone: Acknowledge clears those.
    bool someCleared = false;
    /// This tick came after a gap (the machine slept): how long control was away, ms.
    std::optional<std::int64_t> awayMs;
};

/// The safety supervisor: sensor check, plausibility of the readings against the power,
/// cold-junction check, over-temperature cutoff, heat-up (loop break) watch and heating-while-off
/// (runaway) watch, the latched faults (several at once, one of each kind) and the safety relay.
/// Pure and driven by the tick's own time; one call per tick after the relay conditions, before the
/// relays are sent:
///   verdict = supervisor.Tick(inputs);
///   relays = verdict.relays; send them
///   power = verdict.powerOff ? 0 : verdict.readingValid ? PID or manual : last power
///   on verdict.latchedNow: mode Off, program Hold, banner, log line.
class Supervisor {
public:
    explicit Supervisor(SupervisorSettings settings = {});

    /// New settings take effect at the next tick; the window checks start afresh.
    void SetSettings(const SupervisorSettings& settings);
    const SupervisorSettings& Settings() const { return m_settings; }

    SupervisorVerdict Tick(const SupervisorInputs& in);

    /// What is known of the furnace (measured models, learnt heating rates): the windows and
    /// expected rises of the checks come from it. A furnace never measured gets the cautious
    /// answers. Takes effect at the next tick.
    void SetKnowledge(const FurnaceKnowledge& knowledge);

    /// The reading's calibration (zero, gain) changed: the next reading becomes the trusted one
    /// without being judged as a jump against the last.
    void Rebase();

    /// Clears the latched faults whose conditions have gone; false (and nothing changes) while
    /// every condition is still there or nothing is latched. Power and mode are not touched.
    bool Acknowledge();

    /// The first latched fault (for those that show one).
    const std::optional<Fault>& LatchedFault() const { return m_fault; }
    /// Every latched fault, in the order they latched.
    const std::vector<Fault>& LatchedFaults() const { return m_faults; }

    /// The loop-break window in use, seconds: from the furnace's knowledge where it was
    /// measured, else the setting.
    double LoopBreakWindowS() const;

    /// A fault that was latched when Thermokit last ended (the run journal keeps it) is latched
    /// again at once: the power stays off until the operator acknowledges it once its condition
    /// has gone, as for a fault latched in this session.
    void RestoreLatched(Fault fault);

    /// The highest temperature allowed for a type: the lowest of the type's top, the setting
    /// when above 0 and the furnace's own maximum when one is set.
    double MaxTemperature(ThermocoupleType type) const;

    /// The furnace's own maximum (kept with what is known of it); none: never set.
    void SetFurnaceMaximum(std::optional<double> maximumC);
    const std::optional<double>& FurnaceMaximumC() const { return m_knowledge.MaximumC(); }

private:
    struct Sample {
        std::int64_t timeMs;
        double temp;
        double power;  // applied over the tick that ended with this reading
    };
    struct Latched {
        Fault fault;
        bool cleared = false;
    };

    void RestartWindows();
    std::optional<std::string> InvalidReason(const SupervisorInputs& in) const;
    std::optional<std::string> ColdJunctionInvalid(const SupervisorInputs& in) const;
    bool Has(FaultKind kind) const;
    void Latch(FaultKind kind, std::string text, const SupervisorInputs& in,
               SupervisorVerdict& verdict);
    // The sample at least `seconds` old (the newest such), if the history reaches that far.
    std::optional<Sample> SampleAgo(double seconds) const;
    // The temperature one window ago, if the window has that much history.
    std::optional<double> TempWindowAgo() const;
    bool ConditionCleared(const Latched& latched, const SupervisorInputs& in,
                          bool readingUsable) const;
    // How far a reading may have moved from the last trusted one in `seconds`.
    double AllowedChange(double seconds) const;
    // The largest change from the last valid reading a tick of this length may show.
    double AllowedStep(std::int32_t tickIntervalMs) const;
    double SettleS() const;
    void CheckPlausible(const SupervisorInputs& in, SupervisorVerdict& verdict);
    // The power a measured furnace's reading implies over the last residual window against the
    // mean power applied, with the window's rise and length.
    struct Residual {
        double rise;
        double spanS;
        double meanPower;
        double impliedPower;
    };
    std::optional<Residual> ResidualNow(const SupervisorInputs& in) const;
    void CheckWindows(const SupervisorInputs& in, SupervisorVerdict& verdict);

    SupervisorSettings m_settings;
    bool m_started = false;
    std::int64_t m_timeMs = 0;
    double m_typicalIntervalMs = 500.0;
    std::optional<ThermocoupleType> m_type;

    int m_invalidInRow = 0;
    std::optional<double> m_lastValid;
    std::string m_lastInvalidReason;

    std::deque<Sample> m_samples;  // valid readings of the longest window and one before it
    std::optional<std::int64_t> m_heatingSince;
    std::optional<std::int64_t> m_offSince;
    std::optional<std::int64_t> m_fullSince;
    // Since the heater was off (or at full power) and its heat had settled: the lowest (highest)
    // reading.
    std::optional<double> m_offLowest;
    std::optional<double> m_fullHighest;

    FurnaceKnowledge m_knowledge;
    double m_loopWindowS = 0.0;    // 0: the setting's
    bool m_residualOk = false;     // the last residual window agreed with the model
    bool m_residualKnown = false;  // there was a model and a window to judge it

    // The last reading trusted, and when; a run of readings consistent with it after a fault.
    std::optional<double> m_trusted;
    std::int64_t m_trustedAtMs = 0;
    int m_trustRun = 0;
    bool m_rebase = false;
    // The cold junction's the same way.
    std::optional<double> m_cjTrusted;
    std::int64_t m_cjTrustedAtMs = 0;
    int m_cjInvalidInRow = 0;
    int m_cjTrustRun = 0;
    std::string m_cjReason;

    std::vector<Latched> m_latched;
    std::vector<Fault> m_faults;
    std::optional<Fault> m_fault;
};

}  // namespace tk::control
