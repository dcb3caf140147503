#include "sim/furnaceplant.h"

#include <algorithm>
#include <cmath>

namespace tk::sim {

namespace {

constexpr int kFullPowerWord = 4095;
// Longest integration step in plant seconds; the furnace node is integrated exactly for a constant
// power, so the step only matters for the thermocouple lag.
constexpr double kMaxStepSeconds = 0.05;
constexpr long kMaxSteps = 200'000;

std::uint16_t ClampToWord(double value) {
    if (!(value > 0.0)) return 0;  // also catches NaN
    if (value >= 65535.0) return 65535;
    return static_cast<std::uint16_t>(std::nearbyint(value));  // halves to even
}

// EMF of a real thermocouple: within the published range of its type. Beyond it the reference
// polynomials run off to meaningless values, and a real wire would have melted or saturated.
double WireEmf(control::ThermocoupleType type, double celsius) {
    static constexpr double kHighest[] = {1000.0, 1200.0, 1372.0, 1300.0, 400.0};  // E J K N T
    const double lowest = type == control::ThermocoupleType::J ? -210.0 : -270.0;
    const double highest = kHighest[static_cast<int>(type)];
    return control::ThermocoupleEmf(type, std::clamp(celsius, lowest, highest));
}

}  // namespace

FurnacePlant::FurnacePlant(PlantSettings settings)
    : m_settings(settings),
      m_furnaceC(settings.ambientC),
      m_sensorC(settings.ambientC),
      m_random(settings.seed) {}

void FurnacePlant::AdvanceTo(SimTime now) {
    if (now <= m_time) return;
    const double boardSeconds = std::chrono::duration<double>(now - m_time).count();
    m_time = now;
    const double plantSeconds = boardSeconds * m_settings.speed;
    if (!(plantSeconds > 0.0)) return;
    const long steps =
        std::clamp(static_cast<long>(std::ceil(plantSeconds / kMaxStepSeconds)), 1L, kMaxSteps);
    const double step = plantSeconds / static_cast<double>(steps);
    for (long i = 0; i < steps; ++i) Step(step);
}

void FurnacePlant::Step(double seconds) {
    const double loss = m_settings.lossWattsPerKelvin;
    const double target = m_settings.ambientC + m_settings.heaterWatts * PowerFraction() / loss;
    const double tau = m_settings.heatCapacityJoulesPerKelvin / loss;
    const double before = m_furnaceC;
    m_furnaceC = target + (m_furnaceC - target) * std::exp(-seconds / tau);
    if (m_settings.sensorLagSeconds > 0.0) {
        const double middle = 0.5 * (before + m_furnaceC);
        m_sensorC =
            middle + (m_sensorC - middle) * std::exp(-seconds / m_settings.sensorLagSeconds);
    } else {
        m_sensorC = m_furnaceC;
    }
}

void FurnacePlant::SetPowerWord(int word) { m_powerWord = word; }

double FurnacePlant::PowerFraction() const {
    return static_cast<double>(std::clamp(m_powerWord, 0, kFullPowerWord)) / kFullPowerWord;
}

void FurnacePlant::SetTemperatureC(double celsius) {
    m_furnaceC = celsius;
    m_sensorC = celsius;
}

std::uint16_t FurnacePlant::AmbientWord() const {
    return ClampToWord(std::nearbyint(m_settings.ambientC * 32.0) + 8192.0);
}

double FurnacePlant::ExpectedAdcCount() const {
    const double emf =
        WireEmf(m_settings.type, m_sensorC) - WireEmf(m_settings.type, m_settings.ambientC);
    return m_settings.zeroCounts + m_settings.gainCountsPerMv * emf;
}

std::uint16_t FurnacePlant::AdcCount(int samples) {
    double count = ExpectedAdcCount();
    if (m_settings.noiseCountsPerSample > 0.0) {
        count += m_normal(m_random) * m_settings.noiseCountsPerSample /
                 std::sqrt(static_cast<double>(std::max(samples, 1)));
    }
    return ClampToWord(count);
}

}  // namespace tk::sim
