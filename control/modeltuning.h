#pragma once

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "control/furnacemodel.h"

namespace tk::control {

/// What a tuning from the model aims at.
enum class ModelRule {
    kNoOvershoot,  // a step overshoots by under 1 degree C, and settles within 0.5 soonest
    kFast,         // a step overshoots by under 3 degrees C, and settles within 1 soonest (and
                   // within 0.5 not much later: no lasting swing)
};

struct PidGains {
    double kp = 0.0;  // % per degree C
    double ti = 0.0;  // s
    double td = 0.0;  // s
};

/// How a step went: the overshoot, and from the step on how long until the reading stays within
/// 1 (and 0.5) degree C of the setpoint. Infinite where it never did within the time looked at.
struct StepFigures {
    double overshootC = 0.0;
    double settleS = std::numeric_limits<double>::infinity();
    double settleTightS = std::numeric_limits<double>::infinity();
    // Within 0.1 degrees C: where a slow integral still creeps towards the setpoint.
    double settleFineS = std::numeric_limits<double>::infinity();
};

/// A step as the model predicts it under this program's own PID, one point a tick.
struct PredictedStep {
    double fromC = 0.0;
    double toC = 0.0;
    double tickS = 0.5;
    std::vector<double> readingC;  // from the step, one a tick
    std::vector<double> powerPct;  // the PID's output in the same ticks
    StepFigures figures;
};

/// The figures of a step from rest at fromC to toC on the model under the program's PID (its
/// anti-windup, derivative on the reading, output limits 0..100 %), one tick every tickS, for
/// horizonS. With `trace`, the step's points are kept.
StepFigures SimulateStep(const FurnaceModel& model, const PidGains& gains, double fromC, double toC,
                         double tickS, double horizonS, PredictedStep* trace = nullptr);

/// The gains proposed from a model, with the step they give on it.
struct ModelTuning {
    PidGains gains;
    ModelRule rule = ModelRule::kNoOvershoot;
    bool meetsRule = false;        // on the model, and on it with heat capacity and losses +-30 %
    double worstOvershootC = 0.0;  // over the model and its +-30 % variants
    PredictedStep step;            // the step from fromC to toC on the model
    std::string reason;            // why no gains meet the rule, if none do
};

/// Options of the search.
struct ModelTuningOptions {
    double tickS = 0.5;
    double noiseC = 0.0;  // the reading's noise (standard deviation)
    // How far the reading's noise may shake the heater through the P and D terms together (one
    // standard deviation of the output, %): more rattles the heater and its relay. Where the
    // output sits at its lower limit (a program that cools as fast as the furnace does, a soak
    // near the room) the limit cuts the noise's negative swings only, so the heater makes on
    // average 0.4 of that deviation: the furnace's share below keeps that heat small.
    double maxOutputNoisePct = 6.0;
    // The heat that noise makes at the lower limit may take at most this share of the
    // furnace's natural cooling 100 degrees C above the room: a furnace whose heater is large
    // beside its losses (a kiln at a low soak) gets less output noise than one whose is not.
    double clippedNoiseCoolingShare = 0.2;
};

/// How much the reading's noise (standard deviation noiseC) moves the output of the program's
/// PID with these gains, one standard deviation, %: the P term passes the noise on, the D term
/// its difference from one tick to the next.
double OutputNoisePct(const PidGains& gains, double noiseC, double tickS);

/// The output noise (%, one standard deviation) the search allows on this furnace.
double OutputNoiseLimitPct(const FurnaceModel& model, const ModelTuningOptions& options);

/// PID gains from the model for a rule: a SIMC start for a furnace with two lags and a dead
/// time, then a search over Kp, Ti and Td that simulates each candidate on the model (the step
/// from fromC to toC, a door opening while it holds, a ramp at half the furnace's pace) within
/// the output noise the furnace allows and the noise gain that keeps the held reading in its
/// band. Of the candidates that keep the rule's overshoot (with a margin for what the model does
/// not know) and come to rest, it proposes the one that settles soonest over the model and its
/// heat capacity and losses 30 % off either way, and still keeps the rule on all of them; it
/// follows the ramp closely where that costs the step little.
ModelTuning TuneFromModel(const FurnaceModel& model, ModelRule rule, double fromC, double toC,
                          const ModelTuningOptions& options = {});

/// The furnace with its heat capacity 30 % less and more, then its losses 30 % less and more.
std::array<FurnaceModel, 4> ThirtyPercentOff(const FurnaceModel& model);

/// How many times its own noise the reading shows while the model holds under the program's
/// PID, ticking every tickS (the RMS of the sensitivity |1 / (1 + PID x furnace)| over the
/// frequencies up to the tick's Nyquist frequency, where white noise of the reading lies): about
/// 1 for a well-damped loop; a loop near swinging rings on the noise and shows it several times
/// over. It does not tell a loop that swings already (the simulated step does). Infinite for
/// unusable input.
double NoiseGain(const FurnaceModel& model, const PidGains& gains, double tickS);

/// Gains are proposed only where the furnace 30 % off (heat capacity or losses) keeps the noise
/// gain at or below this: the hotplate with 30 % less heat capacity rang by 0.75 degrees C while
/// holding under gains whose noise gain there was 5.
inline constexpr double kMaxNoiseGain = 2.5;

/// The seconds full power needs from rest at fromC until the model's reading reaches toC;
/// infinite where it never does.
double FullPowerTimeS(const FurnaceModel& model, double fromC, double toC);

}  // namespace tk::control
