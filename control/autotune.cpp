#include "control/autotune.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "common/numbers.h"

namespace tk::control {

namespace {

// Readings of the approach kept for the noise estimate (the last 100 s at 500 ms a tick): the
// gains the model search proposes follow the estimate, and twenty readings left it a fifth off
// from one run to the next.
constexpr std::size_t kNoiseReadings = 200;
// The last of them that tell the rise per tick as the target comes.
constexpr std::size_t kRiseReadings = 20;

// A temperature as the readouts show it, cut to hundredths.
std::string Degrees(double value) {
    return common::GeneralNumberText(common::FloorToHundredths(value)) + " °C";
}

}  // namespace

common::ActionError AutotuneRefusal(std::string message) {
    common::ActionError error;
    error.action = "start the autotune";
    error.message = std::move(message);
    error.title = "Autotune";
    return error;
}

bool IsModelRule(TuneRule rule) {
    return rule == TuneRule::kModelNoOvershoot || rule == TuneRule::kModelFast;
}

const char* TuneRuleName(TuneRule rule) {
    switch (rule) {
        case TuneRule::kModelNoOvershoot:
            return "model no overshoot";
        case TuneRule::kModelFast:
            return "model fast";
        case TuneRule::kSomeOvershoot:
            return "some overshoot";
        case TuneRule::kClassic:
            return "classic";
        case TuneRule::kNoOvershoot:
            break;
    }
    return "no overshoot";
}

std::optional<TuneRule> TuneRuleFromName(const std::string& name) {
    for (TuneRule rule : kTuneRules) {
        if (name == TuneRuleName(rule)) return rule;
    }
    return std::nullopt;
}

std::optional<common::ActionError> CheckAutotuneSettings(const AutotuneSettings& s, double ambientC,
                                                         double limitC) {
    if (!std::isfinite(s.targetC)) return AutotuneRefusal("The autotune target is not a number.");
    if (s.targetC >= limitC) {
        return AutotuneRefusal("The autotune target " + Degrees(s.targetC) +
                               " is not below the over-temperature limit of " + Degrees(limitC) +
                               ".");
    }
    if (s.targetC + s.marginC > limitC) {
        return AutotuneRefusal("The autotune target " + Degrees(s.targetC) +
                               " plus its margin of " + Degrees(s.marginC) +
                               " passes the over-temperature limit of " + Degrees(limitC) + ".");
    }
    if (s.targetC <= ambientC) {
        return AutotuneRefusal("The autotune target " + Degrees(s.targetC) +
                               " is not above the ambient temperature of " + Degrees(ambientC) +
                               ".");
    }
    if (!(s.highPowerPct > s.lowPowerPct)) {
        return AutotuneRefusal("The high power (" + common::GeneralNumberText(s.highPowerPct) +
                               " %) must be above the low power (" +
                               common::GeneralNumberText(s.lowPowerPct) + " %).");
    }
    if (s.lowPowerPct < 0.0 || s.highPowerPct > 100.0) {
        return AutotuneRefusal("The autotune powers must lie between 0 % and 100 %.");
    }
    if (s.cycles < 2) return AutotuneRefusal("At least 2 cycles must agree.");
    if (!(s.timeLimitS > 0.0)) return AutotuneRefusal("The autotune time limit must be above 0.");
    if (!(s.marginC > 0.0)) return AutotuneRefusal("The autotune margin must be above 0 °C.");
    return std::nullopt;
}

void ApplyTuneRule(TuneRule rule, double deadTimeShare, TuneResult& r) {
    // A model rule falls back on its relay rule (see ModelFromRun).
    if (rule == TuneRule::kModelNoOvershoot) rule = TuneRule::kNoOvershoot;
    if (rule == TuneRule::kModelFast) rule = TuneRule::kSomeOvershoot;
    double share = 0.2;
    double tdShare = 1.0 / 3.0;
    if (rule == TuneRule::kSomeOvershoot) share = 0.33;
    if (rule == TuneRule::kClassic) {
        share = 0.6;
        tdShare = 1.0 / 8.0;
    }
    const double pu = r.ultimatePeriodS;
    double kp = share * r.ultimateGain;
    // A dead time that is a large part of the period leaves the textbook gains too bold: the
    // reading answers the correction late and overshoots. Kp falls with the dead time's share.
    if (pu > 0.0 && r.deadTimeS > deadTimeShare * pu) kp *= pu / (pu + 4.0 * r.deadTimeS);
    r.kp = kp;
    // The PID's anti-windup leaves the integral at whatever holds the output at 100 % until the
    // output comes off its limit, and that happens only once the error is below about Ti times
    // the heating rate: with the textbook Ti = Pu / 2 the integral is still far above the
    // holding power then, and every furnace overshoots a step by degrees. A longer integral
    // time brings the output off its limit earlier and the step in without overshoot.
    r.ti = pu * (rule == TuneRule::kNoOvershoot ? kNoOvershootTiPeriods : 0.5);
    r.td = pu * tdShare;
    // The derivative acts on the reading tick by tick: its noise must not shake the heater by
    // more than kMaxDerivativeNoisePct (one standard deviation), or a slow furnace with a large
    // Kp rattles its relay and its soak, and a furnace held near the room heats on the part of
    // the noise that the output's lower limit does not cut.
    if (r.noiseC > 0.0 && r.tickS > 0.0 && kp > 0.0) {
        const double limit = kMaxDerivativeNoisePct * r.tickS / (kp * r.noiseC * std::sqrt(2.0));
        r.td = std::min(r.td, limit);
    }
}

void ModelFromRun(TuneRule rule, const std::vector<ModelSample>& record, std::size_t relayStart,
                  double ambientC, double targetC, TuneResult& r) {
    if (!std::isfinite(ambientC) && !record.empty()) ambientC = record.front().tempC;
    const Identification id = IdentifyFurnace(record, relayStart, ambientC, targetC);
    r.model = id.model;
    r.modelReason = id.reason;
    if (!IsModelRule(rule) || !r.model) return;
    // A model that does not follow the run it came from (a furnace far from linear, a door
    // opened during the run) proposes nothing: the relay rule's gains stay.
    const double fitLimit = std::max(kWorstFitC, 0.25 * r.amplitudeC);
    if (r.model->fitRmsC > fitLimit) {
        r.modelReason = "The furnace model follows the run only within " +
                        common::GeneralNumberText(common::FloorToHundredths(r.model->fitRmsC)) +
                        " °C; the gains are those of the rule \"" +
                        TuneRuleName(rule == TuneRule::kModelFast ? TuneRule::kSomeOvershoot
                                                                  : TuneRule::kNoOvershoot) +
                        "\".";
        return;
    }
    ModelTuningOptions options;
    options.tickS = r.tickS > 0.0 ? r.tickS : 0.5;
    options.noiseC = r.noiseC;
    const ModelRule modelRule =
        rule == TuneRule::kModelFast ? ModelRule::kFast : ModelRule::kNoOvershoot;
    r.modelTuning = TuneFromModel(*r.model, modelRule, ambientC, targetC, options);
    const ModelTuning& t = *r.modelTuning;
    const double limit = modelRule == ModelRule::kFast ? 3.0 : 1.0;
    // Gains the model's own step condemns, or that keep the rule on the model alone and not on
    // the furnace 30 % off, are not proposed: the relay rule's stay.
    if (!t.meetsRule) {
        r.modelReason = t.reason + " The gains are those of the rule \"" +
                        TuneRuleName(modelRule == ModelRule::kFast ? TuneRule::kSomeOvershoot
                                                                   : TuneRule::kNoOvershoot) +
                        "\".";
    }
    if (t.meetsRule && t.gains.kp > 0.0 && std::isfinite(t.step.figures.settleS) &&
        t.step.figures.overshootC < limit) {
        r.kp = t.gains.kp;
        r.ti = t.gains.ti;
        r.td = t.gains.td;
        r.fromModel = true;
    }
}

std::optional<PredictedStep> PredictProposedStep(const TuneResult& r) {
    if (!r.model || !Plausible(*r.model) || !(r.kp > 0.0)) return std::nullopt;
    const FurnaceModel& m = *r.model;
    const PidGains gains{r.kp, r.ti, r.td};
    if (r.fromModel && r.modelTuning && r.modelTuning->gains.kp == gains.kp &&
        r.modelTuning->gains.ti == gains.ti && r.modelTuning->gains.td == gains.td &&
        !r.modelTuning->step.readingC.empty()) {
        return r.modelTuning->step;
    }
    const double tick = r.tickS > 0.0 ? r.tickS : 0.5;
    const double heat = FullPowerTimeS(m, m.ambientC, m.atC);
    const double delays = m.deadTimeS + m.lagS + tick;
    // Long enough for the climb, the integral's settling and a slow swing to show.
    const double horizon = (std::isfinite(heat) ? 2.0 * heat : 3.0 * m.timeConstantS) + 5.0 * r.ti +
                           100.0 * delays + 60.0;
    PredictedStep step;
    SimulateStep(m, gains, m.ambientC, m.atC, tick, horizon, &step);
    return step;
}

Autotune::Autotune(const AutotuneSettings& settings, common::ClockMs start)
    : m_settings(settings), m_start(start) {
    m_last.cycles = settings.cycles;
    m_last.powerPct = settings.highPowerPct;
}

AutotuneStep Autotune::End(TuneEnd end, std::string reason) {
    m_last.powerPct = 0.0;
    m_last.phase = end == TuneEnd::kFinished ? TunePhase::kFinished : TunePhase::kEnded;
    m_last.end = end;
    m_last.reason = std::move(reason);
    return m_last;
}

double Autotune::Noise() const {
    // Third differences remove the heating's slope and its bend (a furnace heating fast bends
    // its curve by more than the noise from tick to tick); for white noise of deviation s their
    // variance is 20 s^2.
    if (m_recent.size() < 4) return 0.0;
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t i = 3; i < m_recent.size(); ++i) {
        const double d3 =
            m_recent[i] - 3.0 * m_recent[i - 1] + 3.0 * m_recent[i - 2] - m_recent[i - 3];
        sum += d3 * d3;
        ++n;
    }
    return std::sqrt(sum / static_cast<double>(n) / 20.0);
}

bool Autotune::Agreed(std::size_t from) const {
    double period = 0.0;
    double amplitude = 0.0;
    const std::size_t n = m_cycles.size() - from;
    for (std::size_t i = from; i < m_cycles.size(); ++i) {
        period += m_cycles[i].periodS / static_cast<double>(n);
        amplitude += m_cycles[i].amplitudeC / static_cast<double>(n);
    }
    const double tol = m_settings.agreement;
    return std::all_of(m_cycles.begin() + static_cast<std::ptrdiff_t>(from), m_cycles.end(),
                       [&](const Cycle& c) {
                           // A period is only known to a tick.
                           return std::abs(c.periodS - period) <= std::max(tol * period, m_tickS) &&
                                  std::abs(c.amplitudeC - amplitude) <= tol * amplitude;
                       });
}

AutotuneStep Autotune::Tick(const AutotuneInputs& in) {
    if (m_last.end != TuneEnd::kNone) {
        m_last.powerPct = 0.0;
        return m_last;
    }
    const double target = m_settings.targetC;
    const double t = in.processTemp;
    if (m_lastTick >= 0 && in.tickTime > m_lastTick) {
        m_tickS = static_cast<double>(in.tickTime - m_lastTick) / 1000.0;
    }
    m_lastTick = in.tickTime;
    if (std::isfinite(in.ambientC)) {
        m_ambientSum += in.ambientC;
        ++m_ambientCount;
    }
    if (m_abortRequested) return End(TuneEnd::kAborted, "The autotune was aborted.");
    if (!in.readingValid || !std::isfinite(t)) {
        return End(TuneEnd::kInvalidReading,
                   "The autotune stopped: the temperature reading is not valid.");
    }
    if (t > target + m_settings.marginC) {
        return End(TuneEnd::kOverrun, "The autotune stopped: the temperature " + Degrees(t) +
                                          " passed the target " + Degrees(target) +
                                          " plus the margin of " + Degrees(m_settings.marginC) +
                                          ".");
    }
    if (static_cast<double>(in.tickTime - m_start) > m_settings.timeLimitS * 1000.0) {
        return End(TuneEnd::kTimeLimit,
                   "The autotune stopped: no " + std::to_string(m_settings.cycles) +
                       " cycles in a row agreed within the time limit of " +
                       common::GeneralNumberText(m_settings.timeLimitS / 60.0) + " min.");
    }

    if (m_last.phase == TunePhase::kApproach) {
        m_recent.push_back(t);
        if (m_recent.size() > kNoiseReadings) m_recent.pop_front();
        m_last.noiseC = Noise();
        if (t < target) {
            m_last.powerPct = m_settings.highPowerPct;
            Note(in, m_last.powerPct);
            return m_last;
        }
        // The target is reached: the band goes above the noise and the relay starts low.
        // A reading taken once a tick also switches late by up to a tick's rise: a band
        // narrower than that makes the cycles differ by the moment of the tick alone.
        const std::size_t rise = std::min(m_recent.size(), kRiseReadings);
        const double risePerTick = rise > 1 ? (m_recent.back() - m_recent[m_recent.size() - rise]) /
                                                  static_cast<double>(rise - 1)
                                            : 0.0;
        m_last.hysteresisC =
            std::max({m_settings.minHysteresisC, m_settings.noiseFactor * m_last.noiseC,
                      m_settings.tickRiseFactor * risePerTick});
        m_last.phase = TunePhase::kOscillating;
        m_last.reachedTargetAt = in.tickTime;
        m_high = false;
        m_lowAt = in.tickTime;
        m_cycleMax = m_cycleMin = t;
        m_relayStart = m_record.size();
    }

    const double eps = m_last.hysteresisC;
    if (t > m_cycleMax) {
        m_cycleMax = t;
        m_maxAt = in.tickTime;
    }
    if (t < m_cycleMin) {
        m_cycleMin = t;
        m_minAt = in.tickTime;
    }

    if (!m_high && t < target - eps) {
        if (m_cycleStart >= 0) {
            // One cycle from switch to high to switch to high: its trough follows the first
            // switch, its peak the switch to low; how late they come is the furnace's delay.
            Cycle c;
            c.periodS = static_cast<double>(in.tickTime - m_cycleStart) / 1000.0;
            c.amplitudeC = (m_cycleMax - m_cycleMin) / 2.0;
            c.deadTimeS =
                static_cast<double>((m_minAt - m_cycleStart) + (m_maxAt - m_lowAt)) / 2000.0;
            m_cycles.push_back(c);
            m_last.cycle = static_cast<int>(m_cycles.size());
            m_last.periodS = c.periodS;
            m_last.amplitudeC = c.amplitudeC;
            const auto n = static_cast<std::size_t>(m_settings.cycles);
            if (m_cycles.size() >= n && Agreed(m_cycles.size() - n)) {
                TuneResult r;
                for (std::size_t i = m_cycles.size() - n; i < m_cycles.size(); ++i) {
                    r.ultimatePeriodS += m_cycles[i].periodS / static_cast<double>(n);
                    r.amplitudeC += m_cycles[i].amplitudeC / static_cast<double>(n);
                    r.deadTimeS += m_cycles[i].deadTimeS / static_cast<double>(n);
                }
                r.relayAmplitudePct = (m_settings.highPowerPct - m_settings.lowPowerPct) / 2.0;
                r.hysteresisC = eps;
                r.noiseC = m_last.noiseC;
                r.tickS = m_tickS;
                const double a = r.amplitudeC;
                // A band nearly as wide as the swing would divide by almost nothing.
                const double root = std::sqrt(std::max(a * a - eps * eps, a * a / 16.0));
                r.ultimateGain = 4.0 * r.relayAmplitudePct / (std::numbers::pi * root);
                ApplyTuneRule(m_settings.rule, m_settings.deadTimeShare, r);
                Note(in, 0.0);  // the run ends: the heater goes off
                r.record = m_record;
                r.relayStart = m_relayStart;
                ModelFromRun(m_settings.rule, m_record, m_relayStart,
                             m_ambientCount > 0 ? m_ambientSum / static_cast<double>(m_ambientCount)
                                                : std::numeric_limits<double>::quiet_NaN(),
                             target, r);
                m_last.result = r;
                return End(TuneEnd::kFinished, {});
            }
        }
        m_high = true;
        m_cycleStart = in.tickTime;
        m_cycleMax = m_cycleMin = t;
        m_maxAt = m_minAt = in.tickTime;
    } else if (m_high && t > target + eps) {
        m_high = false;
        m_lowAt = in.tickTime;
    }
    m_last.powerPct = m_high ? m_settings.highPowerPct : m_settings.lowPowerPct;
    Note(in, m_last.powerPct);
    return m_last;
}

void Autotune::Note(const AutotuneInputs& in, double powerPct) {
    // The default time limit's eight hours of ticks; a longer run's model uses its first eight.
    constexpr std::size_t kMost = 60'000;
    if (m_record.size() >= kMost) return;
    m_record.push_back(
        {static_cast<double>(in.tickTime - m_start) / 1000.0, in.processTemp, powerPct});
}

}  // namespace tk::control
