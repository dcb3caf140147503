#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "control/relays.h"
#include "control/thermocouple.h"

namespace tk::control {

// Which relay, if any, the heater contactor is wired through.
enum class SafetyRelay { kNone = 0, kRelay1 = 1, kRelay2 = 2 };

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
};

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

enum class FaultKind { kSensor, kOverTemperature, kHeatUp, kHeatingWhileOff };

/// The kind of a fault from its text as the supervisor words it ("Sensor fault: ...",
/// "Over-temperature: ...", "Heat-up failure: ...", "Heating while off: ..."); a text of none of
/// these is taken as a sensor fault, whose condition clears only on a valid reading.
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
    /// The latched fault, until acknowledged.
    std::optional<Fault> fault;
    /// The latched fault's condition has gone: Acknowledge may be offered.
    bool conditionCleared = false;
    /// This tick came after a gap (the machine slept): how long control was away, ms.
    std::optional<std::int64_t> awayMs;
};

/// The safety supervisor: sensor check, over-temperature cutoff, heat-up (loop break) watch and
/// heating-while-off (runaway) watch, a latched fault and the safety relay. Pure and driven by
/// the tick's own time; one call per tick after the relay conditions, before the relays are sent:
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

    /// Clears the latched fault once its condition has gone; false (and nothing changes) while
    /// the condition is still there or nothing is latched. Power and mode are not touched.
    bool Acknowledge();

    const std::optional<Fault>& LatchedFault() const { return m_fault; }

    /// A fault that was latched when Thermokit last ended (the run journal keeps it) is latched
    /// again at once: the power stays off until the operator acknowledges it once its condition
    /// has gone, as for a fault latched in this session.
    void RestoreLatched(Fault fault);

    /// The highest temperature allowed for a type: the setting, capped at the type's range.
    double MaxTemperature(ThermocoupleType type) const;

private:
    struct Sample {
        std::int64_t timeMs;
        double temp;
    };

    void RestartWindows();
    std::optional<std::string> InvalidReason(const SupervisorInputs& in) const;
    void Latch(FaultKind kind, std::string text, const SupervisorInputs& in);
    // The temperature one window ago, if the window has that much history.
    std::optional<double> TempWindowAgo() const;
    bool ConditionCleared(const SupervisorInputs& in, bool readingUsable) const;

    SupervisorSettings m_settings;
    bool m_started = false;
    std::int64_t m_timeMs = 0;
    double m_typicalIntervalMs = 500.0;
    std::optional<ThermocoupleType> m_type;

    int m_invalidInRow = 0;
    std::optional<double> m_lastValid;
    std::string m_lastInvalidReason;

    std::deque<Sample> m_samples;  // valid readings of the last window and one before it
    std::optional<std::int64_t> m_heatingSince;
    std::optional<std::int64_t> m_offSince;

    std::optional<Fault> m_fault;
    bool m_cleared = false;
};

}  // namespace tk::control
