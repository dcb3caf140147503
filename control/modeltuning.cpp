#include "control/modeltuning.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

#include "control/pid.h"

namespace tk::control {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// How far a ramp at half the furnace's pace may run from its setpoint, degrees C.
constexpr double kRampLimitC = 2.0;
// The sudden loss the search expects a held furnace to make up for, % of full power.
constexpr double kDoorLossPct = 25.0;

// The rule's overshoot on the model, with a margin for what the model does not know (noise, a
// furnace that is not quite linear), and the rule's own limit for the +-30 % variants.
struct Limits {
    double modelC;
    double variantC;
};

Limits LimitsOf(ModelRule rule) {
    return rule == ModelRule::kNoOvershoot ? Limits{0.4, 1.0} : Limits{2.0, 3.0};
}

double Score(ModelRule rule, const StepFigures& f) {
    return rule == ModelRule::kNoOvershoot ? f.settleTightS : f.settleS;
}

// A step run that gives up once it can no longer beat `giveUpAfterS` on its score or passes
// the overshoot limit.
StepFigures Run(const FurnaceModel& model, const PidGains& gains, double fromC, double toC,
                double tickS, double horizonS, double overshootLimitC, double giveUpAfterS,
                double band, PredictedStep* trace) {
    ModelPlant plant(model, fromC);
    PowerState state;
    state.prevProcessTemp = fromC;
    PowerInputs in;
    in.mode = PowerMode::kPid;
    in.kp = gains.kp;
    in.ti = gains.ti;
    in.td = gains.td;
    in.useP = in.useI = in.useD = true;
    in.setpoint = toC;
    in.tickIntervalMs = static_cast<std::int32_t>(std::lround(tickS * 1000.0));
    StepFigures f;
    double peak = fromC;
    double outside1 = -1.0;  // the last tick outside the band
    double outside05 = -1.0;
    const long ticks = static_cast<long>(std::ceil(horizonS / tickS));
    if (trace != nullptr) {
        trace->fromC = fromC;
        trace->toC = toC;
        trace->tickS = tickS;
        trace->readingC.clear();
        trace->powerPct.clear();
    }
    for (long k = 0; k <= ticks; ++k) {
        const double t = static_cast<double>(k) * tickS;
        const double y = plant.ReadingC();
        peak = std::max(peak, y);
        const double e = std::abs(y - toC);
        if (e > 1.0) outside1 = t;
        if (e > std::min(band, 0.5)) outside05 = t;
        if (peak - toC > overshootLimitC) {
            f.overshootC = peak - toC;
            return f;  // settles never, as far as the search is concerned
        }
        if ((band <= 0.5 ? outside05 : outside1) > giveUpAfterS) {
            f.overshootC = std::max(0.0, peak - toC);
            return f;
        }
        in.processTemp = y;
        in.firstTick = k == 0;
        const double u = ComputeOutputPower(in, state).outputPower;
        if (trace != nullptr) {
            trace->readingC.push_back(y);
            trace->powerPct.push_back(u);
        }
        plant.Advance(tickS, u);
    }
    const double end = static_cast<double>(ticks) * tickS;
    f.overshootC = std::max(0.0, peak - toC);
    f.settleS = outside1 < end ? outside1 + tickS : kInfinity;
    f.settleTightS = outside05 < end ? outside05 + tickS : kInfinity;
    if (outside1 < 0.0) f.settleS = 0.0;
    if (outside05 < 0.0) f.settleTightS = 0.0;
    return f;
}

// A ramp from rest at fromC to toC at rateCPerS, then the hold at toC: the largest distance
// from the setpoint, from the ramp's start until settleS after its end. Stops early past limitC.
double RampError(const FurnaceModel& model, const PidGains& gains, double fromC, double toC,
                 double rateCPerS, double tickS, double settleS, double limitC) {
    ModelPlant plant(model, fromC);
    PowerState state;
    state.prevProcessTemp = fromC;
    PowerInputs in;
    in.mode = PowerMode::kPid;
    in.kp = gains.kp;
    in.ti = gains.ti;
    in.td = gains.td;
    in.useP = in.useI = in.useD = true;
    in.tickIntervalMs = static_cast<std::int32_t>(std::lround(tickS * 1000.0));
    const double end = (toC - fromC) / rateCPerS + settleS;
    double worst = 0.0;
    for (long k = 0; static_cast<double>(k) * tickS <= end; ++k) {
        const double t = static_cast<double>(k) * tickS;
        in.setpoint = std::min(toC, fromC + rateCPerS * t);
        in.processTemp = plant.ReadingC();
        worst = std::max(worst, std::abs(in.processTemp - in.setpoint));
        if (worst > limitC) return worst;
        in.firstTick = k == 0;
        plant.Advance(tickS, ComputeOutputPower(in, state).outputPower);
    }
    return worst;
}

// Held at toC, the furnace suddenly loses lossPct of the heater's full power more (a door
// opens): how long until the reading is back within 1 degree C for good. Stops past giveUpS.
double RecoveryS(const FurnaceModel& model, const PidGains& gains, double toC, double lossPct,
                 double tickS, double horizonS, double giveUpS) {
    ModelPlant plant(model, toC);
    PowerState state;
    state.prevProcessTemp = toC;
    // The integral that holds the temperature.
    state.integralSum = gains.ti / gains.kp * HoldPowerPct(model, toC);
    PowerInputs in;
    in.mode = PowerMode::kPid;
    in.kp = gains.kp;
    in.ti = gains.ti;
    in.td = gains.td;
    in.useP = in.useI = in.useD = true;
    in.setpoint = toC;
    in.tickIntervalMs = static_cast<std::int32_t>(std::lround(tickS * 1000.0));
    plant.SetLoadPowerPct(-lossPct);
    double outside = -tickS;
    for (long k = 0; static_cast<double>(k) * tickS <= horizonS; ++k) {
        const double t = static_cast<double>(k) * tickS;
        in.processTemp = plant.ReadingC();
        if (std::abs(in.processTemp - toC) > 1.0) outside = t;
        if (outside > giveUpS) return kInfinity;
        plant.Advance(tickS, ComputeOutputPower(in, state).outputPower);
    }
    return outside + tickS < horizonS ? outside + tickS : kInfinity;
}

// Heat capacity and losses 30 % off either way: capacity scales the time constant; losses
// scale gain and time constant inversely.
std::array<FurnaceModel, 4> Variants(const FurnaceModel& m) {
    std::array<FurnaceModel, 4> v{m, m, m, m};
    v[0].timeConstantS *= 0.7;
    v[1].timeConstantS *= 1.3;
    v[2].gainCPerPct /= 0.7;
    v[2].timeConstantS /= 0.7;
    v[3].gainCPerPct /= 1.3;
    v[3].timeConstantS /= 1.3;
    return v;
}

}  // namespace

double NoiseGain(const FurnaceModel& m, const PidGains& g, double tickS) {
    using Complex = std::complex<double>;
    if (!Plausible(m) || !(g.kp > 0.0) || !(g.ti > 0.0) || !(tickS > 0.0)) return kInfinity;
    // The reading's noise is white up to the tick's Nyquist frequency; while the loop holds, the
    // reading shows it through the sensitivity 1 / (1 + PID x furnace) at each frequency.
    constexpr int kPoints = 1000;
    const double nyquist = std::numbers::pi / tickS;
    double sum = 0.0;
    for (int i = 1; i <= kPoints; ++i) {
        const Complex s(0.0, nyquist * i / kPoints);
        // One tick back, for the sum and the difference the PID takes once a tick.
        const Complex back = std::exp(-s * tickS);
        // The power holds for a tick: on average half a tick late.
        const Complex plant = m.gainCPerPct * std::exp(-s * (m.deadTimeS + 0.5 * tickS)) /
                              ((m.timeConstantS * s + 1.0) * (m.lagS * s + 1.0));
        const Complex pid =
            g.kp * (1.0 + tickS / (g.ti * (1.0 - back)) + g.td * (1.0 - back) / tickS);
        sum += std::norm(1.0 / (1.0 + pid * plant));
    }
    return std::sqrt(sum / kPoints);
}

double FullPowerTimeS(const FurnaceModel& m, double fromC, double toC) {
    if (toC <= fromC) return 0.0;
    const double top = m.ambientC + 100.0 * m.gainCPerPct;
    if (!(top > toC)) return kInfinity;
    // The load's own curve, then the reading's delay behind it.
    return m.timeConstantS * std::log((top - fromC) / (top - toC)) + m.deadTimeS + m.lagS;
}

StepFigures SimulateStep(const FurnaceModel& model, const PidGains& gains, double fromC, double toC,
                         double tickS, double horizonS, PredictedStep* trace) {
    StepFigures f =
        Run(model, gains, fromC, toC, tickS, horizonS, kInfinity, kInfinity, 1.0, trace);
    if (trace != nullptr) trace->figures = f;
    return f;
}

ModelTuning TuneFromModel(const FurnaceModel& model, ModelRule rule, double fromC, double toC,
                          const ModelTuningOptions& options) {
    ModelTuning out;
    out.rule = rule;
    const double tick = options.tickS > 0.0 ? options.tickS : 0.5;
    if (!Plausible(model)) {
        out.reason = "The furnace model is not usable.";
        return out;
    }
    const double heat = FullPowerTimeS(model, fromC, toC);
    if (!std::isfinite(heat)) {
        out.reason = "The furnace cannot reach the temperature at full power.";
        return out;
    }
    const Limits limits = LimitsOf(rule);
    // The search holds "no overshoot" to a band narrower than the 0.5 degrees C it promises:
    // the reading's noise carries a step that only just settles on the model out of the band
    // again and again on the furnace.
    const double band = rule == ModelRule::kNoOvershoot ? 0.35 : 1.0;
    const double delays = model.deadTimeS + model.lagS + tick;
    const double rampRate = 0.5 * HeatRateCPerHour(model, toC) / 3600.0;

    // SIMC for two lags and a dead time (the tick's hold adds half a tick), in series form,
    // then as this program's parallel PID.
    const double theta = model.deadTimeS + 0.5 * tick;
    const double tauC = std::max(theta, tick);
    const double kc = model.timeConstantS / (model.gainCPerPct * (tauC + theta));
    const double tauI = std::min(model.timeConstantS, 4.0 * (tauC + theta));
    const double tauD = model.lagS;
    const PidGains simc{kc * (1.0 + tauD / tauI), tauI + tauD, tauI * tauD / (tauI + tauD)};

    // The search steps from nearer the target: heating at full power forgets where it began
    // after a few lags (the load's rate depends on its temperature alone), so the last stretch
    // of the climb brakes into the target as the whole climb does, at a fraction of the cost
    // (the kiln's climb lasts two hours). The proposed gains' step is then the whole one.
    const double lead = 20.0 * delays + 12.0 * simc.ti;
    const double top = model.ambientC + 100.0 * model.gainCPerPct;
    const double searchFromC =
        std::max(fromC, top - (top - toC) * std::exp(lead / model.timeConstantS));
    const double searchHeat = FullPowerTimeS(model, searchFromC, toC);
    const double rampFromC = std::max(fromC, toC - rampRate * lead);

    const auto capTd = [&](PidGains g) {
        if (options.noiseC > 0.0 && g.kp > 0.0) {
            const double limit =
                options.maxDerivativeNoisePct * tick / (g.kp * options.noiseC * std::sqrt(2.0));
            g.td = std::min(g.td, limit);
        }
        return g;
    };
    struct Tried {
        PidGains gains;
        double score;
    };
    std::vector<Tried> feasible;
    bool withRamp = true;
    double best = kInfinity;
    PidGains bestGains = capTd(simc);
    const auto horizonFor = [&](const PidGains& g) {
        return 2.0 * heat + 5.0 * g.ti + 100.0 * delays + 60.0;
    };
    const auto tryGains = [&](PidGains g) {
        g = capTd(g);
        if (!(g.kp > 0.0) || !(g.ti > 0.0) || g.td < 0.0) return kInfinity;
        if (options.noiseC > 0.0 && g.kp * options.noiseC > options.maxProportionalNoisePct) {
            return kInfinity;
        }
        // A candidate that cannot beat the best by a hair is not worth the rest of its run.
        const StepFigures f = Run(model, g, searchFromC, toC, tick,
                                  2.0 * searchHeat + 5.0 * g.ti + 100.0 * delays + 60.0,
                                  limits.modelC, best * 1.5, band, nullptr);
        double s = f.overshootC > limits.modelC ? kInfinity : Score(rule, f);
        // A door that opens while the furnace holds: its recovery counts as much as the step.
        if (std::isfinite(s)) {
            const double loss = std::min(kDoorLossPct, 95.0 - HoldPowerPct(model, toC));
            if (loss > 0.0) {
                s += RecoveryS(model, g, toC, loss, tick, 40.0 * delays + 10.0 * g.ti + 60.0,
                               best * 1.5);
            }
        }
        // A program's ramp at half the furnace's pace, followed closely from its start to the
        // soak after it.
        if (std::isfinite(s) && withRamp &&
            RampError(model, g, rampFromC, toC, rampRate, tick, 5.0 * delays + 2.0 * g.ti + 60.0,
                      kRampLimitC) > kRampLimitC) {
            s = kInfinity;
        }
        // Fast, but not by a swing around the setpoint that dies away slowly.
        if (rule == ModelRule::kFast && !(f.settleTightS <= 2.0 * f.settleS + 10.0 * delays)) {
            s = kInfinity;
        }
        if (std::isfinite(s)) feasible.push_back({g, s});
        if (s < best) {
            best = s;
            bestGains = g;
        }
        return s;
    };

    const auto search = [&] {
        // A coarse grid around the SIMC values: the furnaces' best steps leave full power late and
        // brake hard, far from where a linear rule puts them.
        for (int i = -8; i <= 2; ++i) {
            for (int j = -4; j <= 5; ++j) {
                for (double d : {0.0, 0.5, 1.0, 2.0}) {
                    tryGains({simc.kp * std::pow(2.0, 0.5 * i), simc.ti * std::pow(2.0, 0.5 * j),
                              simc.td * d});
                }
            }
        }
        // Then a pattern search from the best: each gain up and down by a factor that shrinks.
        if (std::isfinite(best)) {
            double factor = std::pow(2.0, 0.25);
            while (factor > 1.01) {
                bool better = false;
                for (int which = 0; which < 3; ++which) {
                    for (double f : {factor, 1.0 / factor}) {
                        PidGains g = bestGains;
                        double& value = which == 0 ? g.kp : which == 1 ? g.ti : g.td;
                        value = which == 2 && value == 0.0 ? 0.1 * tick : value * f;
                        const double before = best;
                        tryGains(g);
                        if (best < before) better = true;
                    }
                }
                if (!better) factor = std::sqrt(factor);
            }
        }
    };
    search();
    if (feasible.empty()) {
        // No gains follow the ramp that closely: the step alone decides.
        withRamp = false;
        best = kInfinity;
        search();
    }
    if (feasible.empty()) {
        out.reason = "No PID gains meet the rule on the furnace model.";
        out.gains = capTd(simc);
        SimulateStep(model, out.gains, fromC, toC, tick, horizonFor(out.gains), &out.step);
        return out;
    }

    // The quickest candidates first; the first that keeps the rule with the furnace 30 % off.
    std::sort(feasible.begin(), feasible.end(),
              [](const Tried& a, const Tried& b) { return a.score < b.score; });
    const auto variants = Variants(model);
    const auto worstOf = [&](const PidGains& g) {
        double worst = 0.0;
        for (const FurnaceModel& v : variants) {
            const double vHeat = FullPowerTimeS(v, searchFromC, toC);
            const double horizon = std::isfinite(vHeat)
                                       ? 2.0 * vHeat + 5.0 * g.ti + 100.0 * delays + 60.0
                                       : horizonFor(g);
            const StepFigures f = Run(v, g, searchFromC, toC, tick, horizon, limits.variantC,
                                      kInfinity, band, nullptr);
            worst = std::max(worst, f.overshootC);
            // Nor may the furnace 30 % off swing around the setpoint for long, or come so near
            // to swinging on its own that the reading's noise keeps it ringing while it holds.
            if (!(f.settleTightS <= 2.0 * (f.settleS + 10.0 * delays))) worst = kInfinity;
            if (NoiseGain(v, g, tick) > kMaxNoiseGain) worst = kInfinity;
            if (worst > limits.variantC) break;
        }
        return worst;
    };
    constexpr std::size_t kChecked = 200;
    bool found = false;
    for (std::size_t i = 0; i < feasible.size() && i < kChecked; ++i) {
        const double worst = worstOf(feasible[i].gains);
        if (worst <= limits.variantC) {
            out.gains = feasible[i].gains;
            out.worstOvershootC = worst;
            found = true;
            break;
        }
    }
    if (!found) {
        out.gains = feasible.front().gains;
        out.worstOvershootC = worstOf(out.gains);
        out.reason =
            "The gains keep the rule on the model, but not with its heat capacity and "
            "losses 30 % off.";
    }
    out.meetsRule = found;
    SimulateStep(model, out.gains, fromC, toC, tick, horizonFor(out.gains), &out.step);
    out.worstOvershootC = std::max(out.worstOvershootC, out.step.figures.overshootC);
    return out;
}

}  // namespace tk::control
