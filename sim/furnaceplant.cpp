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

struct Profile {
    std::string_view name;
    double watts;
    double lossWattsPerKelvin;
    double capacityJoulesPerKelvin;
    double lagSeconds;
    double deadTimeSeconds;
    double doorLossWattsPerKelvin;
};

// oven: today's small furnace, full power settles near 420 degrees C, time constant 2 min.
// kiln: 6 kW into 40 kJ/K; full power would settle near 1,520 degrees C, so it fires to 1,300
// with power to spare, but slowly (time constant 2.8 h); the heat reaches the load 5 s late.
// hotplate: 800 W into 80 J/K, about 10 degrees C per second at first, toward 420 degrees C.
// An open door adds three quarters to the losses of the oven and the hotplate, and half to the
// kiln's (whose heater could not make up for more near its top temperatures).
constexpr Profile kProfiles[] = {
    {"oven", 500.0, 1.25, 150.0, 4.0, 0.0, 0.9375},
    {"kiln", 6000.0, 4.0, 40000.0, 10.0, 5.0, 2.0},
    {"hotplate", 800.0, 2.0, 80.0, 1.0, 0.0, 1.5},
};

constexpr std::string_view kSensorFaultNames[] = {"ok", "open", "short"};
constexpr std::string_view kHeaterFaultNames[] = {"ok", "dead", "stuck"};

}  // namespace

bool ApplyPlantProfile(std::string_view name, PlantSettings& settings) {
    for (const Profile& profile : kProfiles) {
        if (profile.name != name) continue;
        settings.heaterWatts = profile.watts;
        settings.lossWattsPerKelvin = profile.lossWattsPerKelvin;
        settings.heatCapacityJoulesPerKelvin = profile.capacityJoulesPerKelvin;
        settings.sensorLagSeconds = profile.lagSeconds;
        settings.deadTimeSeconds = profile.deadTimeSeconds;
        settings.doorLossWattsPerKelvin = profile.doorLossWattsPerKelvin;
        return true;
    }
    return false;
}

const char* SensorFaultName(SensorFault fault) {
    return kSensorFaultNames[static_cast<int>(fault)].data();
}

const char* HeaterFaultName(HeaterFault fault) {
    return kHeaterFaultNames[static_cast<int>(fault)].data();
}

std::optional<SensorFault> SensorFaultFromName(std::string_view name) {
    for (int i = 0; i < 3; ++i) {
        if (kSensorFaultNames[i] == name) return static_cast<SensorFault>(i);
    }
    return std::nullopt;
}

std::optional<HeaterFault> HeaterFaultFromName(std::string_view name) {
    for (int i = 0; i < 3; ++i) {
        if (kHeaterFaultNames[i] == name) return static_cast<HeaterFault>(i);
    }
    return std::nullopt;
}

FurnacePlant::FurnacePlant(PlantSettings settings)
    : m_settings(settings),
      m_furnaceC(settings.ambientC),
      m_sensorC(settings.ambientC),
      m_random(settings.seed) {
    NoteHeat();
}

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

void FurnacePlant::NoteHeat() {
    const double share = HeaterFraction();
    if (!m_heat.empty() && m_heat.back().second == share) return;
    if (!m_heat.empty() && m_heat.back().first == m_plantSeconds) {
        m_heat.back().second = share;
    } else {
        m_heat.emplace_back(m_plantSeconds, share);
    }
}

double FurnacePlant::DelayedHeat(double plantSeconds) {
    const double then = plantSeconds - std::max(m_settings.deadTimeSeconds, 0.0);
    // Changes older than one dead time are in effect now: the newest of them stays at the front.
    while (m_heat.size() > 1 && m_heat[1].first <= then) m_heat.pop_front();
    return m_heat.front().first <= then ? m_heat.front().second : 0.0;
}

void FurnacePlant::Step(double seconds) {
    const double loss =
        m_settings.lossWattsPerKelvin +
        (m_settings.doorOpen ? std::max(m_settings.doorLossWattsPerKelvin, 0.0) : 0.0);
    // The heat of the middle of the step, as the heater made it one dead time earlier.
    const double heat = DelayedHeat(m_plantSeconds + 0.5 * seconds);
    m_plantSeconds += seconds;
    const double target = m_settings.ambientC + m_settings.heaterWatts * heat / loss;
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

void FurnacePlant::SetPowerWord(int word) {
    m_powerWord = word;
    NoteHeat();
}

void FurnacePlant::SetHeaterFault(HeaterFault fault) {
    m_settings.heaterFault = fault;
    NoteHeat();
}

double FurnacePlant::PowerFraction() const {
    return static_cast<double>(std::clamp(m_powerWord, 0, kFullPowerWord)) / kFullPowerWord;
}

double FurnacePlant::HeaterFraction() const {
    switch (m_settings.heaterFault) {
        case HeaterFault::kDead:
            return 0.0;
        case HeaterFault::kStuck:
            return 1.0;
        case HeaterFault::kOk:
            break;
    }
    return PowerFraction();
}

void FurnacePlant::SetTemperatureC(double celsius) {
    m_furnaceC = celsius;
    m_sensorC = celsius;
}

std::uint16_t FurnacePlant::AmbientWord() const {
    return ClampToWord(std::nearbyint(m_settings.ambientC * 32.0) + 8192.0);
}

double FurnacePlant::ExpectedAdcCount() const {
    if (m_settings.sensorFault == SensorFault::kOpen) return 65535.0;
    if (m_settings.sensorFault == SensorFault::kShort) return m_settings.zeroCounts;
    const double emf =
        WireEmf(m_settings.type, m_sensorC) - WireEmf(m_settings.type, m_settings.ambientC);
    return m_settings.zeroCounts + m_settings.gainCountsPerMv * emf;
}

std::uint16_t FurnacePlant::AdcCount(int samples) {
    double count = ExpectedAdcCount();
    // A broken wire leaves the input at its rail; noise does not pull it back into the range.
    if (m_settings.sensorFault == SensorFault::kOpen) return 65535;
    if (m_settings.noiseCountsPerSample > 0.0) {
        count += m_normal(m_random) * m_settings.noiseCountsPerSample /
                 std::sqrt(static_cast<double>(std::max(samples, 1)));
    }
    return ClampToWord(count);
}

}  // namespace tk::sim
