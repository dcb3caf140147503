#include "control/modeltuning.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <map>
#include <numbers>

#include "control/pid.h"

namespace tk::control {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
// How far a ramp at half the furnace's pace may run from its setpoint, degrees C, tried in turn
// (the tighter where it costs the step little, see TuneFromModel). The tighter one leaves room
// for the reading's noise and for a furnace that is not quite the model, so that a program's
// ramp is followed within the looser one on the furnace itself.
constexpr std::array<double, 2> kRampLimitsC = {1.7, 2.0};
// The band in which a step has come to rest, degrees C.
constexpr double kFineBandC = 0.1;

// A step settles for good: within 0.1 degrees C not much later than within the rule's band.
// Gains whose slow integral leaves the reading creeping along the band's edge look quick on the
// model and are slow on the furnace, where the noise carries the reading out of the band again
// and again until the integral has caught up.
bool ComesToRest(const StepFigures& f, double delays) {
    return f.settleFineS <= 1.5 * f.settleS + 20.0 * delays;
}

// How far from the setpoint the reading's noise may carry it while the furnace holds, degrees C.
constexpr double kHoldBandC = 0.45;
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
    double outside01 = -1.0;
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
        if (e > kFineBandC) outside01 = t;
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
    f.settleFineS = outside01 < end ? std::max(outside01, 0.0) + tickS : kInfinity;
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

}  // namespace

std::array<FurnaceModel, 4> ThirtyPercentOff(const FurnaceModel& m) {
    // Capacity scales the time constant; losses scale gain and time constant inversely.
    std::array<FurnaceModel, 4> v{m, m, m, m};
    v[0].timeConstantS *= 0.7;
    v[1].timeConstantS *= 1.3;
    v[2].gainCPerPct /= 0.7;
    v[2].timeConstantS /= 0.7;
    v[3].gainCPerPct /= 1.3;
    v[3].timeConstantS /= 1.3;
    return v;
}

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

double OutputNoisePct(const PidGains& g, double noiseC, double tickS) {
    // The output's noise part: -Kp ((1 + a) n(k) - a n(k-1)), a = Td / tick, for white noise
    // n of deviation noiseC.
    const double a = g.td / tickS;
    return g.kp * noiseC * std::sqrt((1.0 + a) * (1.0 + a) + a * a);
}

double OutputNoiseLimitPct(const FurnaceModel& m, const ModelTuningOptions& o) {
    // At the lower limit the heater makes on average 1 / sqrt(2 pi) of the output noise's
    // deviation; 100 degrees C above the room the furnace cools by 100 / time constant, and
    // 1 % heats it by gain / time constant.
    constexpr double kClippedMean = 0.3989422804014327;
    constexpr double kAboveRoomC = 100.0;
    // The furnace with 30 % less losses than the model heats most on it.
    const double gain = m.gainCPerPct / 0.7;
    if (!(gain > 0.0)) return o.maxOutputNoisePct;
    return std::min(o.maxOutputNoisePct,
                    o.clippedNoiseCoolingShare * kAboveRoomC / (kClippedMean * gain));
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

    // The output noise the furnace allows: Kp no larger than passes it on alone, and Td no
    // larger than passes the rest on with Kp's share.
    const double noiseLimitPct = OutputNoiseLimitPct(model, options);
    const double kpLimit = options.noiseC > 0.0 ? noiseLimitPct / options.noiseC : kInfinity;
    // While it holds, the reading shows its noise times the loop's noise gain; over half an hour
    // its largest excursion comes to about 3.6 of that deviation, which must stay inside the
    // band the rule promises (0.5 degrees C, with a margin for what the model does not know).
    const double noiseGainLimit = options.noiseC > 0.0
                                      ? std::min(kMaxNoiseGain, kHoldBandC / (3.6 * options.noiseC))
                                      : kMaxNoiseGain;
    const auto capTd = [&](PidGains g) {
        if (options.noiseC > 0.0 && g.kp > 0.0) {
            // (1 + a)^2 + a^2 = r^2 with a = Td / tick, r the room left by Kp.
            const double r = std::max(1.0, noiseLimitPct / (g.kp * options.noiseC));
            g.td = std::min(g.td, 0.5 * (std::sqrt(2.0 * r * r - 1.0) - 1.0) * tick);
        }
        return g;
    };
    struct Tried {
        PidGains gains;
        double score;
    };
    std::vector<Tried> feasible;
    bool withRamp = true;
    double rampLimitC = kRampLimitsC.front();
    double best = kInfinity;
    PidGains bestGains = capTd(simc);
    const auto horizonFor = [&](const PidGains& g) {
        return 2.0 * heat + 5.0 * g.ti + 100.0 * delays + 60.0;
    };
    // What a candidate did on the model, kept for the search's later passes (they differ only in
    // how closely the ramp must be followed): the step and the door, and the ramp's largest
    // distance up to the loosest limit.
    struct Evaluation {
        double scoreS = kInfinity;  // step and door; infinite where it failed or was given up
        double giveUpS = 0.0;       // a candidate given up on at this score may do better later
        double rampC = kInfinity;
        bool rampKnown = false;
    };
    std::map<std::array<double, 3>, Evaluation> evaluated;
    const auto evaluate = [&](const PidGains& g, double giveUpS) {
        Evaluation e;
        e.giveUpS = giveUpS;
        if (NoiseGain(model, g, tick) > noiseGainLimit) {
            e.giveUpS = kInfinity;  // final: the loop rings on the noise
            return e;
        }
        const StepFigures f = Run(model, g, searchFromC, toC, tick,
                                  2.0 * searchHeat + 5.0 * g.ti + 100.0 * delays + 60.0,
                                  limits.modelC, giveUpS, band, nullptr);
        double s = f.overshootC > limits.modelC ? kInfinity : Score(rule, f);
        // A door that opens while the furnace holds: its recovery counts as much as the step.
        if (std::isfinite(s)) {
            const double loss = std::min(kDoorLossPct, 95.0 - HoldPowerPct(model, toC));
            if (loss > 0.0) {
                s += RecoveryS(model, g, toC, loss, tick, 40.0 * delays + 10.0 * g.ti + 60.0,
                               giveUpS);
            }
        }
        if (std::isfinite(s) && !ComesToRest(f, delays)) s = kInfinity;
        // Fast, but not by a swing around the setpoint that dies away slowly.
        if (rule == ModelRule::kFast && !(f.settleTightS <= 2.0 * f.settleS + 10.0 * delays)) {
            s = kInfinity;
        }
        e.scoreS = s;
        return e;
    };
    const auto tryGains = [&](PidGains g) {
        // Kp no larger than the noise allows: a search stepping past the limit tries the limit,
        // where the quickest gains of a furnace with a short lag often lie.
        g.kp = std::min(g.kp, kpLimit);
        g = capTd(g);
        if (!(g.kp > 0.0) || !(g.ti > 0.0) || g.td < 0.0) return kInfinity;
        // A candidate that cannot beat the best by a hair is not worth the rest of its run.
        const double giveUpS = best * 1.5;
        Evaluation& e = evaluated[{g.kp, g.ti, g.td}];
        if (!std::isfinite(e.scoreS) && e.giveUpS < giveUpS) e = evaluate(g, giveUpS);
        double s = e.scoreS;
        // A program's ramp at half the furnace's pace, followed closely from its start to the
        // soak after it.
        if (std::isfinite(s) && withRamp) {
            if (!e.rampKnown) {
                e.rampC = RampError(model, g, rampFromC, toC, rampRate, tick,
                                    5.0 * delays + 2.0 * g.ti + 60.0, kRampLimitsC.back());
                e.rampKnown = true;
            }
            if (e.rampC > rampLimitC) s = kInfinity;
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
    // The gains proposed are those that keep the rule with the furnace 30 % off and settle
    // soonest over the model and its four variants together: gains whose quick step on the model
    // rests on knowing it exactly (a P term strong enough to hold the target inside the band
    // while a slow integral catches up) settle slowly on a furnace that holds with more or less
    // power than the model says. The candidates in the order of their score on the model, each
    // judged on the variants only while it can still beat the best so far.
    const auto variants = ThirtyPercentOff(model);
    struct Robust {
        double worstOvershootC = 0.0;
        double settleSumS = 0.0;  // the rule's settling time, summed over the variants
        bool keepsRule = true;
    };
    // giveUpAfterS: the sum above which the candidate is of no more interest.
    const auto robustOf = [&](const PidGains& g, double giveUpAfterS) {
        Robust r;
        for (const FurnaceModel& v : variants) {
            const double vHeat = FullPowerTimeS(v, searchFromC, toC);
            const double horizon = std::isfinite(vHeat)
                                       ? 2.0 * vHeat + 5.0 * g.ti + 100.0 * delays + 60.0
                                       : horizonFor(g);
            const StepFigures f =
                Run(v, g, searchFromC, toC, tick, horizon, limits.variantC,
                    std::isfinite(giveUpAfterS) ? giveUpAfterS - r.settleSumS : kInfinity, band,
                    nullptr);
            r.worstOvershootC = std::max(r.worstOvershootC, f.overshootC);
            r.settleSumS += Score(rule, f);
            // Nor may the furnace 30 % off swing around the setpoint for long, or come so near
            // to swinging on its own that the reading's noise keeps it ringing while it holds.
            if (r.worstOvershootC > limits.variantC ||
                !(f.settleTightS <= 2.0 * (f.settleS + 10.0 * delays)) || !ComesToRest(f, delays) ||
                NoiseGain(v, g, tick) > noiseGainLimit) {
                r.keepsRule = false;
            }
            if (!r.keepsRule || r.settleSumS > giveUpAfterS) break;
        }
        return r;
    };
    // The passes judge many of the same candidates on the variants: each is run once, again
    // only where a larger budget could change what a run given up on found.
    struct Judged {
        Robust robust;
        double giveUpS = 0.0;
    };
    std::map<std::array<double, 3>, Judged> judged;
    const auto judge = [&](const PidGains& g, double giveUpS) {
        const auto [it, added] = judged.try_emplace({g.kp, g.ti, g.td});
        Judged& j = it->second;
        const bool known = !added && (j.robust.settleSumS <= j.giveUpS || j.giveUpS >= giveUpS);
        if (!known) j = {robustOf(g, giveUpS), giveUpS};
        return j.robust;
    };
    bool found = false;
    // The candidate that keeps the rule with the furnace 30 % off and settles soonest over all.
    struct Chosen {
        PidGains gains;
        double totalS = kInfinity;
        double worstOvershootC = 0.0;
    };
    const auto select = [&] {
        std::sort(feasible.begin(), feasible.end(),
                  [](const Tried& a, const Tried& b) { return a.score < b.score; });
        Chosen chosen;
        for (const Tried& candidate : feasible) {
            // Sorted by their score on the model: none after this one can beat the best.
            if (candidate.score >= chosen.totalS) break;
            const Robust r = judge(candidate.gains, chosen.totalS - candidate.score);
            const double total = candidate.score + r.settleSumS;
            if (r.keepsRule && total < chosen.totalS) {
                chosen = {candidate.gains, total, r.worstOvershootC};
            }
        }
        return chosen;
    };

    // The ramp followed within the tightest limit that costs the step and the door little (a
    // fifth more time over the model and its variants than the quickest gains that keep the rule
    // with no ramp at all): a limit that only a few gains meet can leave only gains that settle
    // slowly, and which gains those are turns on a hair of the model's figures.
    constexpr double kRampCostShare = 1.2;
    std::vector<Tried> first;
    std::vector<Chosen> chosen;
    for (std::size_t pass = 0; pass <= kRampLimitsC.size(); ++pass) {
        withRamp = pass < kRampLimitsC.size();
        if (withRamp) rampLimitC = kRampLimitsC[pass];
        feasible.clear();
        best = kInfinity;
        search();
        chosen.push_back(feasible.empty() ? Chosen{} : select());
        if (first.empty()) first = feasible;  // sorted by select
    }
    double quickest = kInfinity;
    for (const Chosen& c : chosen) quickest = std::min(quickest, c.totalS);
    for (const Chosen& c : chosen) {
        if (std::isfinite(c.totalS) && c.totalS <= kRampCostShare * quickest) {
            out.gains = c.gains;
            out.worstOvershootC = c.worstOvershootC;
            found = true;
            break;
        }
    }
    if (!found && first.empty()) {
        out.reason = "No PID gains meet the rule on the furnace model.";
        out.gains = capTd(simc);
        SimulateStep(model, out.gains, fromC, toC, tick, horizonFor(out.gains), &out.step);
        return out;
    }
    if (!found) {
        out.gains = first.front().gains;
        out.worstOvershootC = robustOf(out.gains, kInfinity).worstOvershootC;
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
