#include "control/supervisor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/units.h"

namespace tk::control {

namespace {

constexpr std::int32_t kAdcTop = 65535;

using common::PowerText;
using common::TemperatureText;

// "rose 1.2 °C" or "fell 3.4 °C".
std::string Change(double delta) {
    return (delta < 0.0 ? "fell " : "rose ") + TemperatureText(std::abs(delta));
}

std::string Seconds(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f s", seconds);
    return text;
}

const char* TypeName(ThermocoupleType type) {
    static constexpr const char* kNames[] = {"E", "J", "K", "N", "T"};
    const int index = static_cast<int>(type);
    return index >= 0 && index < 5 ? kNames[index] : "?";
}

}  // namespace

TemperatureRange PublishedRange(ThermocoupleType type) {
    switch (type) {
        case ThermocoupleType::E:
            return {-270.0, 1000.0};
        case ThermocoupleType::J:
            return {-210.0, 1200.0};
        case ThermocoupleType::K:
            return {-270.0, 1372.0};
        case ThermocoupleType::N:
            return {-270.0, 1300.0};
        case ThermocoupleType::T:
            return {-270.0, 400.0};
    }
    return {-270.0, 400.0};  // not a type of the list: the narrowest range
}

Supervisor::Supervisor(SupervisorSettings settings) : m_settings(settings) {}

void Supervisor::SetSettings(const SupervisorSettings& settings) {
    m_settings = settings;
    RestartWindows();
}

void Supervisor::SetKnowledge(const FurnaceKnowledge& knowledge) {
    m_knowledge = knowledge;
    m_loopWindowS = 0.0;
    if (m_knowledge.Measured()) {
        m_loopWindowS = m_knowledge.LoopBreakWindowS(std::max(m_settings.minRiseC, 0.5));
    }
}

double Supervisor::LoopBreakWindowS() const {
    return m_loopWindowS > 0.0 ? m_loopWindowS : m_settings.windowS;
}

void Supervisor::Rebase() {
    m_rebase = true;
    m_lastValid.reset();
    m_trusted.reset();
    m_samples.clear();
    m_offLowest.reset();
    m_fullHighest.reset();
}

double TemperatureLimit(ThermocoupleType type, double maxTemperatureC,
                        std::optional<double> furnaceMaximumC) {
    double limit = PublishedRange(type).highest;
    if (maxTemperatureC > 0.0) limit = std::min(limit, maxTemperatureC);
    if (furnaceMaximumC) limit = std::min(limit, *furnaceMaximumC);
    return limit;
}

bool TemperatureLimitSet(double maxTemperatureC, std::optional<double> furnaceMaximumC) {
    return maxTemperatureC > 0.0 || furnaceMaximumC.has_value();
}

double Supervisor::MaxTemperature(ThermocoupleType type) const {
    return TemperatureLimit(type, m_settings.maxTemperatureC, m_knowledge.MaximumC());
}

void Supervisor::SetFurnaceMaximum(std::optional<double> maximumC) {
    m_knowledge.SetMaximumC(maximumC);
}

void Supervisor::RestartWindows() {
    m_samples.clear();
    m_heatingSince.reset();
    m_offSince.reset();
    m_fullSince.reset();
    m_offLowest.reset();
    m_fullHighest.reset();
    m_lastValid.reset();
    m_invalidInRow = 0;
    m_cjInvalidInRow = 0;
}

double Supervisor::SettleS() const {
    if (const auto model = m_knowledge.ModelNear(m_trusted.value_or(0.0))) {
        return std::max(5.0, 2.0 * (model->deadTimeS + 3.0 * model->lagS));
    }
    return kUnmeasuredSettleS;
}

double Supervisor::AllowedChange(double seconds) const {
    // The fastest the furnace may have heated or cooled since, with room to spare; a furnace
    // never measured gets a slow bound, so a reading far off waits longer before it is trusted.
    const double at = m_trusted.value_or(0.0);
    const double rate = std::max(
        {2.0 * m_knowledge.MaxHeatRateCPerHour(at), 2.0 * m_knowledge.CoolRateCPerHour(at), 600.0});
    return m_settings.sensorJumpC + rate * std::max(seconds, 0.0) / 3600.0;
}

double Supervisor::AllowedStep(std::int32_t tickIntervalMs) const {
    // The invalid readings in a row count from the last valid one: the bound grows with them.
    const double seconds = static_cast<double>(std::max(tickIntervalMs, 0)) / 1000.0 *
                           static_cast<double>(m_invalidInRow + 1);
    return std::max(kLargestStepC, kLargestStepCPerS * seconds);
}

bool Supervisor::Has(FaultKind kind) const {
    return std::any_of(m_latched.begin(), m_latched.end(),
                       [kind](const Latched& l) { return l.fault.kind == kind; });
}

std::optional<std::string> Supervisor::InvalidReason(const SupervisorInputs& in) const {
    if (std::isnan(in.processTemp)) return "not a number";
    if (!m_settings.sensorCheck) return std::nullopt;
    if (in.adcCount >= kAdcTop) return "ADC at its upper rail";
    if (in.adcCount <= 0) return "ADC at its lower rail";
    const TemperatureRange range = PublishedRange(in.type);
    if (!(in.processTemp >= range.lowest && in.processTemp <= range.highest)) {
        return std::string("outside the range of type ") + TypeName(in.type);
    }
    if (m_lastValid && std::abs(in.processTemp - *m_lastValid) > m_settings.sensorJumpC) {
        return "jumped " + TemperatureText(in.processTemp - *m_lastValid) + " in one tick";
    }
    if (m_lastValid && std::abs(in.processTemp - *m_lastValid) > AllowedStep(in.tickIntervalMs)) {
        return "stepped " + TemperatureText(in.processTemp - *m_lastValid) +
               " from the last valid reading, faster than a furnace moves";
    }
    if (!m_lastValid && m_trusted && !m_rebase &&
        std::abs(in.processTemp - *m_trusted) >
            AllowedChange(static_cast<double>(m_timeMs - m_trustedAtMs) / 1000.0)) {
        // After a gap: the first reading must fit the last one trusted.
        return "moved " + TemperatureText(in.processTemp - *m_trusted) +
               " from the last trusted reading";
    }
    return std::nullopt;
}

std::optional<std::string> Supervisor::ColdJunctionInvalid(const SupervisorInputs& in) const {
    if (!m_settings.sensorCheck || !m_settings.plausibilityCheck) return std::nullopt;
    if (std::isnan(in.ambientTemp)) return std::nullopt;  // not known
    if (!(in.ambientTemp >= m_settings.coldJunctionLowC &&
          in.ambientTemp <= m_settings.coldJunctionHighC)) {
        return "reads " + TemperatureText(in.ambientTemp) + ", outside " +
               TemperatureText(m_settings.coldJunctionLowC) + " to " +
               TemperatureText(m_settings.coldJunctionHighC);
    }
    if (m_cjTrusted) {
        // A board's room changes slowly: a jump within a tick, or more than a degree a minute
        // across a gap, is not the room.
        const double seconds = static_cast<double>(m_timeMs - m_cjTrustedAtMs) / 1000.0;
        const double allowed = m_settings.coldJunctionJumpC + std::max(seconds - 1.0, 0.0) / 60.0;
        if (std::abs(in.ambientTemp - *m_cjTrusted) > allowed) {
            return "changed " + TemperatureText(in.ambientTemp - *m_cjTrusted) + " in " +
                   Seconds(std::max(seconds, 0.5));
        }
    }
    return std::nullopt;
}

std::optional<Supervisor::Sample> Supervisor::SampleAgo(double seconds) const {
    const double at = static_cast<double>(m_timeMs) - seconds * 1000.0;
    if (m_samples.empty() || static_cast<double>(m_samples.front().timeMs) > at) {
        return std::nullopt;
    }
    // The newest sample at or before `at`.
    auto it = std::upper_bound(
        m_samples.begin(), m_samples.end(), at,
        [](double t, const Sample& s) { return t < static_cast<double>(s.timeMs); });
    return *(it - 1);
}

std::optional<double> Supervisor::TempWindowAgo() const {
    const auto sample = SampleAgo(LoopBreakWindowS());
    if (!sample) return std::nullopt;
    return sample->temp;
}

void Supervisor::Latch(FaultKind kind, std::string text, const SupervisorInputs& in,
                       SupervisorVerdict& verdict) {
    if (Has(kind)) return;
    Fault fault{kind, std::move(text), in.processTemp, in.adcCount, in.tickTime};
    m_latched.push_back({fault, false});
    m_faults.push_back(fault);
    if (!m_fault) m_fault = fault;
    verdict.latched.push_back(std::move(fault));
    if (kind == FaultKind::kSensor) m_trustRun = 0;
    if (kind == FaultKind::kColdJunction) m_cjTrustRun = 0;
}

void Supervisor::RestoreLatched(Fault fault) {
    if (Has(fault.kind)) return;
    m_latched.push_back({fault, false});
    m_faults.push_back(fault);
    if (!m_fault) m_fault = std::move(fault);
    m_trustRun = 0;
    m_cjTrustRun = 0;
}

FaultKind FaultKindOfText(std::string_view text) {
    if (text.starts_with("Over-temperature")) return FaultKind::kOverTemperature;
    if (text.starts_with("Heat-up failure")) return FaultKind::kHeatUp;
    if (text.starts_with("Heating while off")) return FaultKind::kHeatingWhileOff;
    if (text.starts_with("Cold-junction fault")) return FaultKind::kColdJunction;
    if (text.starts_with("Implausible reading")) return FaultKind::kImplausible;
    return FaultKind::kSensor;
}

bool Supervisor::ConditionCleared(const Latched& latched, const SupervisorInputs& in,
                                  bool readingUsable) const {
    switch (latched.fault.kind) {
        case FaultKind::kSensor:
            // A run of readings in range, off the rails and consistent with the last trusted one.
            return m_trustRun >= std::max(m_settings.trustCount, 1);
        case FaultKind::kColdJunction:
            return m_cjTrustRun >= std::max(m_settings.trustCount, 1);
        case FaultKind::kImplausible:
            // A whole window in which the reading does what the power makes the furnace do; with
            // no model here to judge it (one restored after a restart), a usable reading.
            return readingUsable && (m_residualOk || !m_residualKnown);
        case FaultKind::kOverTemperature:
            return readingUsable && in.processTemp < MaxTemperature(in.type);
        case FaultKind::kHeatUp:
            // The output is off; whether the heater heats again shows only once it is on again.
            return true;
        case FaultKind::kHeatingWhileOff:
            // The furnace must have cooled below where it latched: at its equilibrium a welded
            // contactor no longer raises the reading, but it still holds it there.
            return readingUsable && !Has(FaultKind::kSensor) &&
                   in.processTemp < latched.fault.processTemp - m_settings.minRiseC;
    }
    return false;
}

void Supervisor::CheckPlausible(const SupervisorInputs& in, SupervisorVerdict& verdict) {
    const double settleMs = SettleS() * 1000.0;
    const double room = std::isnan(in.ambientTemp) ? 25.0 : in.ambientTemp;

    // With the heater off well above the room a furnace cools: a reading that stays still is
    // stuck.
    if (m_offSince && in.processTemp > room + kStillAboveRoomC &&
        !Has(FaultKind::kHeatingWhileOff)) {
        const double cool = std::max(m_knowledge.CoolRateCPerHour(in.processTemp), 1.0);
        const double stillS =
            std::max(m_settings.windowS, 4.0 * m_settings.stillBandC / cool * 3600.0);
        if (static_cast<double>(m_timeMs - *m_offSince) >= settleMs + stillS * 1000.0 &&
            SampleAgo(stillS)) {
            double lo = in.processTemp;
            double hi = in.processTemp;
            const double from = static_cast<double>(m_timeMs) - stillS * 1000.0;
            for (auto it = m_samples.rbegin();
                 it != m_samples.rend() && static_cast<double>(it->timeMs) >= from; ++it) {
                lo = std::min(lo, it->temp);
                hi = std::max(hi, it->temp);
            }
            if (hi - lo <= m_settings.stillBandC) {
                Latch(FaultKind::kSensor,
                      "Sensor fault: the reading stayed within " +
                          TemperatureText(m_settings.stillBandC) + " for " + Seconds(stillS) +
                          " with the heater off",
                      in, verdict);
                return;
            }
        }
    }

    // A measured furnace: the rise the mean power of a window should give against the rise seen.
    if (!Has(FaultKind::kImplausible) && !m_residualOk) {
        if (const auto r = ResidualNow(in)) {
            if (std::abs(r->impliedPower - r->meanPower) > m_settings.residualPct) {
                Latch(FaultKind::kImplausible,
                      "Implausible reading: it " + Change(r->rise) + " in " + Seconds(r->spanS) +
                          " at " + PowerText(r->meanPower) + " mean power, as " +
                          PowerText(r->impliedPower) + " would make it",
                      in, verdict);
            }
        }
    }
}

std::optional<Supervisor::Residual> Supervisor::ResidualNow(const SupervisorInputs& in) const {
    const auto model = m_knowledge.ModelNear(in.processTemp);
    if (!model || !Plausible(*model) || std::abs(in.processTemp - model->atC) > kModelReachC) {
        return std::nullopt;
    }
    const double windowS = std::max(60.0, 8.0 * (model->deadTimeS + model->lagS));
    const auto ago = SampleAgo(windowS);
    if (!ago) return std::nullopt;
    double powerSum = 0.0;
    double tempSum = 0.0;
    int n = 0;
    for (auto it = m_samples.rbegin(); it != m_samples.rend() && it->timeMs > ago->timeMs; ++it) {
        powerSum += it->power;
        tempSum += it->temp;
        ++n;
    }
    if (n == 0) return std::nullopt;
    Residual r;
    r.spanS = static_cast<double>(m_timeMs - ago->timeMs) / 1000.0;
    r.rise = in.processTemp - ago->temp;
    // The load leads the reading by about the lag times the reading's rate.
    const double meanLoad = tempSum / n + model->lagS * r.rise / r.spanS;
    r.impliedPower =
        (meanLoad - model->ambientC + model->timeConstantS * r.rise / r.spanS) / model->gainCPerPct;
    r.meanPower = powerSum / n;
    return r;
}

void Supervisor::CheckWindows(const SupervisorInputs& in, SupervisorVerdict& verdict) {
    const double loopWindowS = LoopBreakWindowS();

    // Loop break: heating, below the setpoint, and the reading does not rise as the power
    // promises. Near the setpoint PID eases off and the approach is slow by design, so only power
    // that must heat counts: about full power for a furnace never measured; for a measured one a
    // power whose rise, by its model, is at least twice the smallest rise. Where its window
    // promises less (a furnace near its top), windows of twice, four and eight times the length.
    if (m_settings.heatUpCheck && !Has(FaultKind::kHeatUp) && m_heatingSince &&
        in.processTemp < in.setpoint) {
        const int lengths = m_knowledge.Measured() ? 4 : 1;
        double lowest = 100.0;
        auto it = m_samples.rbegin();
        for (int k = 0; k < lengths; ++k) {
            const double windowS = loopWindowS * static_cast<double>(1 << k);
            if (static_cast<double>(m_timeMs - *m_heatingSince) < windowS * 1000.0) break;
            const auto ago = SampleAgo(windowS);
            if (!ago) break;
            for (; it != m_samples.rend() && it->timeMs > ago->timeMs; ++it) {
                lowest = std::min(lowest, it->power);
            }
            if (in.processTemp - ago->temp >= m_settings.minRiseC) break;
            const bool mustHeat = m_knowledge.Measured()
                                      ? m_knowledge.ExpectedRiseC(lowest, ago->temp, windowS) >=
                                            2.0 * m_settings.minRiseC
                                      : lowest >= kFullPowerPct;
            if (mustHeat) {
                Latch(FaultKind::kHeatUp,
                      "Heat-up failure: power at " + PowerText(lowest) + " or more for " +
                          Seconds(windowS) + ", the temperature " +
                          Change(in.processTemp - ago->temp) + " and is " +
                          TemperatureText(in.setpoint - in.processTemp) + " below the setpoint",
                      in, verdict);
                break;
            }
        }
    }

    // At full power the reading cannot fall once the heat has had time to reach it: the heater
    // is dead or the thermocouple no longer sits in the heat.
    if (m_settings.heatUpCheck && m_settings.plausibilityCheck && !Has(FaultKind::kHeatUp) &&
        m_fullSince && static_cast<double>(m_timeMs - *m_fullSince) >= SettleS() * 1000.0) {
        if (!m_fullHighest || in.processTemp > *m_fullHighest) m_fullHighest = in.processTemp;
        if (in.processTemp < *m_fullHighest - m_settings.fallC) {
            Latch(FaultKind::kHeatUp,
                  "Heat-up failure: the reading " + Change(in.processTemp - *m_fullHighest) +
                      " while the heater ran at full power",
                  in, verdict);
        }
    }

    // Heating while off: once the last heat has reached the thermocouple, a reading that rises
    // above the lowest since then, whatever the setpoint.
    if (m_settings.heatingWhileOffCheck && !Has(FaultKind::kHeatingWhileOff) && m_offSince &&
        static_cast<double>(m_timeMs - *m_offSince) >= SettleS() * 1000.0) {
        // Above the room, so a room that warms through the day does not count.
        const double aboveRoom =
            in.processTemp - (std::isnan(in.ambientTemp) ? 0.0 : in.ambientTemp);
        if (!m_offLowest || aboveRoom < *m_offLowest) m_offLowest = aboveRoom;
        const double rise = aboveRoom - *m_offLowest;
        if (rise > m_settings.minRiseC) {
            Latch(FaultKind::kHeatingWhileOff,
                  "Heating while off: power under " + PowerText(m_settings.offBelowPct) + " for " +
                      Seconds(static_cast<double>(m_timeMs - *m_offSince) / 1000.0) +
                      ", the temperature " + Change(rise) + " and is " +
                      TemperatureText(std::abs(in.processTemp - in.setpoint)) +
                      (in.processTemp >= in.setpoint ? " above" : " below") + " the setpoint",
                  in, verdict);
        }
    }
}

SupervisorVerdict Supervisor::Tick(const SupervisorInputs& in) {
    SupervisorVerdict verdict;
    const std::int64_t interval = in.tickIntervalMs;

    // Time, and a gap in it.
    bool fresh = !m_started;
    if (m_started) {
        const double limit =
            std::max(static_cast<double>(kGapMinMs), kGapFactor * m_typicalIntervalMs);
        if (interval < 0 || static_cast<double>(interval) > limit) {
            verdict.awayMs = interval;
            fresh = true;
        }
        m_timeMs += std::max<std::int64_t>(interval, 0);
        // Long ticks that keep coming (a large sample count) become the typical interval.
        m_typicalIntervalMs =
            0.9 * m_typicalIntervalMs +
            0.1 * static_cast<double>(std::clamp<std::int64_t>(interval, 1, 24LL * 3600 * 1000));
    }
    m_started = true;
    if (m_type && *m_type != in.type) {
        // Another type reads another temperature: nothing read before is a reference.
        fresh = true;
        m_trusted.reset();
    }
    m_type = in.type;
    if (fresh) RestartWindows();

    // The cold junction.
    const std::optional<std::string> cjInvalid = ColdJunctionInvalid(in);
    if (cjInvalid) {
        ++m_cjInvalidInRow;
        m_cjReason = *cjInvalid;
        m_cjTrustRun = 0;
    } else {
        m_cjInvalidInRow = 0;
        if (!std::isnan(in.ambientTemp)) {
            ++m_cjTrustRun;
            if (!Has(FaultKind::kColdJunction)) {
                m_cjTrusted = in.ambientTemp;
                m_cjTrustedAtMs = m_timeMs;
            }
        }
    }

    // The reading.
    const std::optional<std::string> invalid = InvalidReason(in);
    const bool sensorLatched = Has(FaultKind::kSensor);
    verdict.readingValid = !invalid && !cjInvalid;
    const bool atRail = in.adcCount <= 0 || in.adcCount >= kAdcTop;
    const bool jumped =
        m_lastValid && std::abs(in.processTemp - *m_lastValid) > m_settings.sensorJumpC;
    // Over-temperature judges every reading that is a temperature at all; with the sensor check
    // off that includes a railed ADC, which then reads far too hot and cuts the heater.
    const bool usable =
        !std::isnan(in.processTemp) && (!m_settings.sensorCheck || (!atRail && !jumped));
    if (invalid) {
        ++m_invalidInRow;
        m_lastInvalidReason = *invalid;
    } else {
        m_invalidInRow = 0;
        m_lastValid = in.processTemp;
        m_rebase = false;
    }

    // A run of readings that fit the last trusted one, for a latched sensor fault to clear.
    if (sensorLatched) {
        const TemperatureRange range = PublishedRange(in.type);
        const bool inRange = !atRail && in.processTemp >= range.lowest &&
                             in.processTemp <= range.highest && !cjInvalid;
        const bool fits =
            !m_trusted || std::abs(in.processTemp - *m_trusted) <=
                              AllowedChange(static_cast<double>(m_timeMs - m_trustedAtMs) / 1000.0);
        m_trustRun = inRange && fits ? m_trustRun + 1 : 0;
    }

    if (verdict.readingValid && !sensorLatched) {
        m_trusted = in.processTemp;
        m_trustedAtMs = m_timeMs;
    }
    if (verdict.readingValid) {
        m_samples.push_back({m_timeMs, in.processTemp, in.appliedPower});
        const double longest =
            std::max({m_settings.windowS, 8.0 * LoopBreakWindowS(), 3600.0 * 0.25}) * 1000.0;
        const double windowStart = static_cast<double>(m_timeMs) - longest;
        while (m_samples.size() >= 2 && static_cast<double>(m_samples[1].timeMs) <= windowStart) {
            m_samples.pop_front();
        }
    }

    // The power that heated since the last tick; after a restart it counts from now.
    const std::int64_t since = fresh ? m_timeMs : m_timeMs - std::max<std::int64_t>(interval, 0);
    if (in.appliedPower >= m_settings.heatUpMinPowerPct) {
        if (!m_heatingSince) m_heatingSince = since;
    } else {
        m_heatingSince.reset();
    }
    if (in.appliedPower < std::max(m_settings.offBelowPct, 1e-9)) {
        if (!m_offSince) m_offSince = since;
    } else {
        m_offSince.reset();
        m_offLowest.reset();
    }
    if (in.appliedPower >= kFullPowerPct) {
        if (!m_fullSince) m_fullSince = since;
    } else {
        m_fullSince.reset();
        m_fullHighest.reset();
    }

    const std::size_t before = m_latched.size();
    const double maxC = MaxTemperature(in.type);
    if (m_settings.overTemperatureCheck && usable && in.processTemp >= maxC) {
        Latch(FaultKind::kOverTemperature,
              "Over-temperature: " + TemperatureText(in.processTemp) + " reached the limit of " +
                  TemperatureText(maxC),
              in, verdict);
    }
    if (m_settings.sensorCheck && m_cjInvalidInRow >= std::max(m_settings.sensorInvalidCount, 1)) {
        Latch(FaultKind::kColdJunction,
              "Cold-junction fault: " + std::to_string(m_cjInvalidInRow) +
                  " implausible readings in a row (" + m_cjReason + ")",
              in, verdict);
    }
    if (m_settings.sensorCheck && m_invalidInRow >= std::max(m_settings.sensorInvalidCount, 1)) {
        Latch(FaultKind::kSensor,
              "Sensor fault: " + std::to_string(m_invalidInRow) + " invalid readings in a row (" +
                  m_lastInvalidReason + ")",
              in, verdict);
    }
    if (verdict.readingValid) {
        const auto r = ResidualNow(in);
        m_residualOk = r && std::abs(r->impliedPower - r->meanPower) <= m_settings.residualPct;
        m_residualKnown = r.has_value();
    }
    // The remaining checks judge trusted readings only.
    if (verdict.readingValid && !Has(FaultKind::kSensor) && !Has(FaultKind::kColdJunction)) {
        if (m_settings.plausibilityCheck && m_settings.sensorCheck) CheckPlausible(in, verdict);
        if (!Has(FaultKind::kSensor)) CheckWindows(in, verdict);
    }
    verdict.latchedNow = m_latched.size() > before;

    const bool latched = !m_latched.empty();
    verdict.powerOff = latched;
    verdict.relays = in.relays;
    if (latched) {
        // Relays that switch heat open; those the operator keeps to their rule (an alarm, a fan)
        // go on following it. Manual relays stay as the operator set them.
        if (in.relay1Mode != RelayMode::kManual &&
            m_settings.relay1OnFault != RelayOnFault::kKeepRule) {
            verdict.relays.relay1On = false;
        }
        if (in.relay2Mode != RelayMode::kManual &&
            m_settings.relay2OnFault != RelayOnFault::kKeepRule) {
            verdict.relays.relay2On = false;
        }
    }
    if (m_settings.safetyRelay == SafetyRelay::kRelay1) verdict.relays.relay1On = !latched;
    if (m_settings.safetyRelay == SafetyRelay::kRelay2) verdict.relays.relay2On = !latched;

    bool all = latched;
    bool some = false;
    for (Latched& l : m_latched) {
        l.cleared = ConditionCleared(l, in, usable);
        all = all && l.cleared;
        some = some || l.cleared;
    }
    verdict.fault = m_fault;
    verdict.faults = m_faults;
    verdict.conditionCleared = all;
    verdict.someCleared = some;
    return verdict;
}

bool Supervisor::Acknowledge() {
    const auto gone = [](const Latched& l) { return l.cleared; };
    if (std::none_of(m_latched.begin(), m_latched.end(), gone)) return false;
    std::erase_if(m_latched, gone);
    m_faults.clear();
    for (const Latched& l : m_latched) m_faults.push_back(l.fault);
    m_fault.reset();
    if (!m_faults.empty()) m_fault = m_faults.front();
    RestartWindows();
    return true;
}

}  // namespace tk::control
