#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/actionerror.h"
#include "common/clock.h"
#include "control/furnacemodel.h"
#include "control/modeltuning.h"

namespace tk::control {

// How the ultimate gain and period become PID gains.
enum class TuneRule {
    kNoOvershoot,    // "no overshoot": Kp = 0.2 Ku, Ti = 3 Pu, Td = Pu / 3
    kSomeOvershoot,  // "some overshoot": Kp = 0.33 Ku, Ti = Pu / 2, Td = Pu / 3
    kClassic,        // "classic": Kp = 0.6 Ku, Ti = Pu / 2, Td = Pu / 8
    // From the furnace model the run identifies: gains searched on the model's simulated step.
    // Where no model can be identified, the relay rule named after it gives the gains.
    kModelNoOvershoot,  // "model no overshoot": under 1 degree C (else as "no overshoot")
    kModelFast,         // "model fast": under 3 degrees C, settling soonest (else "some overshoot")
};

// Every rule, in the order a list shows them.
inline constexpr TuneRule kTuneRules[] = {TuneRule::kNoOvershoot, TuneRule::kSomeOvershoot,
                                          TuneRule::kClassic, TuneRule::kModelNoOvershoot,
                                          TuneRule::kModelFast};
bool IsModelRule(TuneRule rule);

const char* TuneRuleName(TuneRule rule);  // "no overshoot", "some overshoot", "classic"
std::optional<TuneRule> TuneRuleFromName(const std::string& name);

enum class TunePhase {
    kApproach,     // heating at high power towards the target; the reading's noise is sampled
    kOscillating,  // the relay switches around the target
    kFinished,     // the cycles agreed: a result
    kEnded,        // stopped without a result (abort, over-run, invalid reading, time limit)
};

enum class TuneEnd { kNone, kFinished, kAborted, kOverrun, kInvalidReading, kTimeLimit };

struct AutotuneSettings {
    double targetC = 0.0;
    double highPowerPct = 100.0;
    double lowPowerPct = 0.0;
    TuneRule rule = TuneRule::kNoOvershoot;
    int cycles = 3;                  // consecutive cycles that must agree
    double agreement = 0.10;         // period and amplitude each within this share of their mean
    double timeLimitS = 8 * 3600.0;  // the whole run, approach included
    double marginC = 25.0;           // the run ends when the process passes target + margin
    double minHysteresisC = 0.1;     // the band never goes below the reading's resolution
    double noiseFactor = 4.0;        // the band is this many standard deviations of the noise
    double tickRiseFactor = 2.0;     // and at least this many times the approach's rise per tick
    // The kiln-like furnaces: a dead time of more than this share of the period lowers Kp (see
    // Autotune::GainsFor).
    double deadTimeShare = 0.1;
};

// What the run gives the tick, once per tick.
struct AutotuneInputs {
    common::ClockMs tickTime = 0;
    double processTemp = 0.0;
    bool readingValid = true;
    // The cold junction's temperature, for the model's room; NaN: unknown (the run's first
    // reading stands in for it, right for a furnace that starts cold).
    double ambientC = std::numeric_limits<double>::quiet_NaN();
};

// The run's measurement and the gains it proposes.
struct TuneResult {
    double relayAmplitudePct = 0.0;  // d = (high - low) / 2
    double amplitudeC = 0.0;         // a, half the peak-to-peak of the agreeing cycles
    double hysteresisC = 0.0;        // eps, half the band
    double noiseC = 0.0;             // standard deviation of the reading
    double ultimateGain = 0.0;       // Ku, % per degree C
    double ultimatePeriodS = 0.0;    // Pu, s
    double tickS = 0.0;              // the tick interval the run saw
    double deadTimeS = 0.0;          // from a switch to the reading's peak or trough, mean
    double kp = 0.0;                 // % per degree C
    double ti = 0.0;                 // s
    double td = 0.0;                 // s
    // The furnace model identified from the run (approach and cycles), or why there is none.
    std::optional<FurnaceModel> model;
    std::string modelReason;
    // A model rule's search on the model: the gains above came from it when it found some, and
    // its predicted step (from the room to the target) goes with them.
    std::optional<ModelTuning> modelTuning;
    bool fromModel = false;  // kp, ti and td are the model search's
    // The run's samples (approach and relay cycles, a sample a tick, the time from the run's
    // start) and where the relay cycles begin in them: what the model was fitted to.
    std::vector<ModelSample> record;
    std::size_t relayStart = 0;
};

// A model whose reading strays from the run's by more than this RMS (or a quarter of the relay
// swing's amplitude, if larger), degrees C, gives no gains.
inline constexpr double kWorstFitC = 1.0;

struct AutotuneStep {
    double powerPct = 0.0;  // the power to send this tick
    TunePhase phase = TunePhase::kApproach;
    int cycle = 0;            // cycles measured so far
    int cycles = 0;           // needed to agree
    double amplitudeC = 0.0;  // of the last cycle
    double periodS = 0.0;     // of the last cycle
    double noiseC = 0.0;
    double hysteresisC = 0.0;
    common::ClockMs reachedTargetAt = -1;  // the tick the target was first reached, -1 before
    TuneEnd end = TuneEnd::kNone;
    std::string reason;  // why it ended without a result
    std::optional<TuneResult> result;
};

// A refusal to start an autotune, as the operator reads it (titled "Autotune").
common::ActionError AutotuneRefusal(std::string message);

// Checks the operator's request before anything heats; the limit is the over-temperature limit
// in force, ambient the cold junction's temperature.
std::optional<common::ActionError> CheckAutotuneSettings(const AutotuneSettings& settings,
                                                         double ambientC, double limitC);

// The largest standard deviation of the derivative term that the reading's noise may cause, %.
// Near the output's lower limit (a furnace a little above the room, the start of a slow ramp)
// the limit cuts the negative swings of that noise and keeps the positive ones: 5 % of noise
// heated the oven 2 to 3 degrees C above its first ramp; 2 % keeps it within one.
inline constexpr double kMaxDerivativeNoisePct = 2.0;

// The "no overshoot" rule's integral time in ultimate periods.
inline constexpr double kNoOvershootTiPeriods = 3.0;

// Kp, Ti and Td from the ultimate gain and period by a rule; Td is cut so that the reading's noise
// moves the derivative term by at most kMaxDerivativeNoisePct. A dead time (s) longer than
// settings.deadTimeShare of the period lowers Kp by Pu / (Pu + 4 L) on top of the rule.
void ApplyTuneRule(TuneRule rule, double deadTimeShare, TuneResult& result);

/// Relay feedback around a target: heat at high power up to the target, then switch to low power
/// above target + eps and to high power below target - eps, eps set above the reading's noise,
/// until `cycles` cycles in a row agree. One call per tick; the clock is the caller's.
class Autotune {
public:
    Autotune(const AutotuneSettings& settings, common::ClockMs start);

    AutotuneStep Tick(const AutotuneInputs& in);
    // The operator's Abort: the next tick (and every later one) sends 0.
    void Abort() { m_abortRequested = true; }
    bool Done() const { return m_last.end != TuneEnd::kNone; }
    const AutotuneStep& Last() const { return m_last; }
    // The run's readings and powers so far (approach and relay cycles), a sample a tick, and
    // where the relay cycles begin in it.
    const std::vector<ModelSample>& Record() const { return m_record; }
    std::size_t RelayStart() const { return m_relayStart; }

private:
    struct Cycle {
        double periodS;
        double amplitudeC;
        double deadTimeS;
    };
    AutotuneStep End(TuneEnd end, std::string reason);
    void Note(const AutotuneInputs& in, double powerPct);
    double Noise() const;
    bool Agreed(std::size_t from) const;

    AutotuneSettings m_settings;
    common::ClockMs m_start;
    bool m_abortRequested = false;
    AutotuneStep m_last;
    std::deque<double> m_recent;  // the approach's last readings, for the noise
    bool m_high = true;
    common::ClockMs m_cycleStart = -1;  // the last switch to high power
    common::ClockMs m_lowAt = 0;        // the last switch to low power
    common::ClockMs m_maxAt = 0;
    common::ClockMs m_minAt = 0;
    common::ClockMs m_lastTick = -1;
    double m_tickS = 0.0;  // the last tick interval
    double m_cycleMax = 0.0;
    double m_cycleMin = 0.0;
    std::vector<Cycle> m_cycles;
    std::vector<ModelSample> m_record;
    std::size_t m_relayStart = 0;
    double m_ambientSum = 0.0;
    std::size_t m_ambientCount = 0;
};

// The furnace model of a finished run and, for a model rule, the gains from it (in place of the
// relay rule's where the model gives gains that keep the rule). ambientC NaN: the record's first
// reading.
void ModelFromRun(TuneRule rule, const std::vector<ModelSample>& record, std::size_t relayStart,
                  double ambientC, double targetC, TuneResult& result);

/// The step the run's model predicts under the proposed gains (kp, ti, td), from the model's
/// room to the temperature it was measured at; none without a model.
std::optional<PredictedStep> PredictProposedStep(const TuneResult& result);

}  // namespace tk::control
