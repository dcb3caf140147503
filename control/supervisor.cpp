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

double Supervisor::MaxTemperature(ThermocoupleType type) const {
    const double top = PublishedRange(type).highest;
    return m_settings.maxTemperatureC > 0.0 ? std::min(m_settings.maxTemperatureC, top) : top;
}

void Supervisor::RestartWindows() {
    m_samples.clear();
    m_heatingSince.reset();
    m_offSince.reset();
    m_lastValid.reset();
    m_invalidInRow = 0;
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
    return std::nullopt;
}

std::optional<double> Supervisor::TempWindowAgo() const {
    const double windowMs = m_settings.windowS * 1000.0;
    if (m_samples.empty() || static_cast<double>(m_timeMs - m_samples.front().timeMs) < windowMs) {
        return std::nullopt;
    }
    return m_samples.front().temp;
}

void Supervisor::Latch(FaultKind kind, std::string text, const SupervisorInputs& in) {
    m_fault = Fault{kind, std::move(text), in.processTemp, in.adcCount, in.tickTime};
}

void Supervisor::RestoreLatched(Fault fault) {
    m_fault = std::move(fault);
    m_cleared = false;
}

FaultKind FaultKindOfText(std::string_view text) {
    if (text.starts_with("Over-temperature")) return FaultKind::kOverTemperature;
    if (text.starts_with("Heat-up failure")) return FaultKind::kHeatUp;
    if (text.starts_with("Heating while off")) return FaultKind::kHeatingWhileOff;
    return FaultKind::kSensor;
}

bool Supervisor::ConditionCleared(const SupervisorInputs& in, bool readingUsable) const {
    if (!m_fault) return false;
    switch (m_fault->kind) {
        case FaultKind::kSensor: {
            const TemperatureRange range = PublishedRange(in.type);
            return in.adcCount > 0 && in.adcCount < kAdcTop && in.processTemp >= range.lowest &&
                   in.processTemp <= range.highest;
        }
        case FaultKind::kOverTemperature:
            return readingUsable && in.processTemp < MaxTemperature(in.type);
        case FaultKind::kHeatUp:
            // The output is off; whether the heater heats again shows only once it is on again.
            return true;
        case FaultKind::kHeatingWhileOff: {
            if (!readingUsable) return false;
            if (in.processTemp <= in.setpoint) return true;
            const std::optional<double> ago = TempWindowAgo();
            return ago && in.processTemp - *ago <= m_settings.minRiseC;
        }
    }
    return false;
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
    if (m_type && *m_type != in.type) fresh = true;  // another type reads another temperature
    m_type = in.type;
    if (fresh) RestartWindows();

    // The reading.
    const std::optional<std::string> invalid = InvalidReason(in);
    verdict.readingValid = !invalid;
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
        m_samples.push_back({m_timeMs, in.processTemp});
        const double windowStart = static_cast<double>(m_timeMs) - m_settings.windowS * 1000.0;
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
    }

    if (!m_fault) {
        const double windowMs = m_settings.windowS * 1000.0;
        std::optional<double> ago;
        if (verdict.readingValid) ago = TempWindowAgo();
        const double maxC = MaxTemperature(in.type);
        if (m_settings.overTemperatureCheck && usable && in.processTemp >= maxC) {
            Latch(FaultKind::kOverTemperature,
                  "Over-temperature: " + TemperatureText(in.processTemp) +
                      " reached the limit of " + TemperatureText(maxC),
                  in);
        } else if (m_settings.sensorCheck &&
                   m_invalidInRow >= std::max(m_settings.sensorInvalidCount, 1)) {
            Latch(FaultKind::kSensor,
                  "Sensor fault: " + std::to_string(m_invalidInRow) +
                      " invalid readings in a row (" + m_lastInvalidReason + ")",
                  in);
        } else if (m_settings.heatUpCheck && ago && m_heatingSince &&
                   static_cast<double>(m_timeMs - *m_heatingSince) >= windowMs &&
                   in.processTemp < in.setpoint - kHeatUpBelowSetpointC &&
                   in.processTemp - *ago < m_settings.minRiseC) {
            Latch(FaultKind::kHeatUp,
                  "Heat-up failure: power at " + PowerText(m_settings.heatUpMinPowerPct) +
                      " or more for " + Seconds(m_settings.windowS) + ", the temperature " +
                      Change(in.processTemp - *ago) + " and is " +
                      TemperatureText(in.setpoint - in.processTemp) + " below the setpoint",
                  in);
        } else if (m_settings.heatingWhileOffCheck && ago && m_offSince &&
                   static_cast<double>(m_timeMs - *m_offSince) >= windowMs &&
                   in.processTemp > in.setpoint && in.processTemp - *ago > m_settings.minRiseC) {
            Latch(FaultKind::kHeatingWhileOff,
                  "Heating while off: power under " + PowerText(m_settings.offBelowPct) + " for " +
                      Seconds(m_settings.windowS) + ", the temperature " +
                      Change(in.processTemp - *ago) + " and is " +
                      TemperatureText(in.processTemp - in.setpoint) + " above the setpoint",
                  in);
        }
        verdict.latchedNow = m_fault.has_value();
    }

    const bool latched = m_fault.has_value();
    verdict.powerOff = latched;
    verdict.relays = in.relays;
    if (latched) {
        if (in.relay1Mode != RelayMode::kManual) verdict.relays.relay1On = false;
        if (in.relay2Mode != RelayMode::kManual) verdict.relays.relay2On = false;
    }
    if (m_settings.safetyRelay == SafetyRelay::kRelay1) verdict.relays.relay1On = !latched;
    if (m_settings.safetyRelay == SafetyRelay::kRelay2) verdict.relays.relay2On = !latched;
    m_cleared = ConditionCleared(in, usable);
    verdict.fault = m_fault;
    verdict.conditionCleared = m_cleared;
    return verdict;
}

bool Supervisor::Acknowledge() {
    if (!m_fault || !m_cleared) return false;
    m_fault.reset();
    m_cleared = false;
    RestartWindows();
    return true;
}

}  // namespace tk::control
