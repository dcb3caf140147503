#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <string_view>

#include "control/thermocouple.h"
#include "sim/simtime.h"

namespace tk::sim {

// What is wrong with the thermocouple: nothing, a broken wire (the ADC input floats to its upper
// rail) or a short (the junction is where the wires meet, at the cold junction: no EMF difference).
enum class SensorFault { kOk, kOpen, kShort };
// What is wrong with the heater: nothing, a burnt-through element (power has no effect) or a
// welded solid-state relay (full power whatever the power word).
enum class HeaterFault { kOk, kDead, kStuck };

// What the furnace is made of and how the board measures it.
struct PlantSettings {
    control::ThermocoupleType type = control::ThermocoupleType::K;
    double zeroCounts = 16000.0;         // ADC count at zero EMF difference
    double gainCountsPerMv = 472.0;      // ADC counts per mV of thermocouple EMF
    double ambientC = 22.0;              // room and cold junction
    double noiseCountsPerSample = 20.0;  // standard deviation of one ADC sample, counts
    std::uint32_t seed = 1;
    double speed = 1.0;                // plant seconds per board second
    double heaterWatts = 500.0;        // at power word 4095
    double lossWattsPerKelvin = 1.25;  // to the ambient
    double heatCapacityJoulesPerKelvin = 150.0;
    double sensorLagSeconds = 4.0;  // thermocouple time constant; 0: follows at once
    double deadTimeSeconds = 0.0;   // heat reaches the furnace this long after the heater makes it
    // Extra heat lost per degree C above the room while the door stands open.
    double doorLossWattsPerKelvin = 0.9375;
    bool doorOpen = false;
    SensorFault sensorFault = SensorFault::kOk;
    HeaterFault heaterFault = HeaterFault::kOk;
};

// The furnace figures of a named size ("oven", "kiln", "hotplate"): heater, losses, heat capacity,
// thermocouple lag, dead time and the open door's losses are set; everything else in `settings`
// stays. False for another name.
bool ApplyPlantProfile(std::string_view name, PlantSettings& settings);

const char* SensorFaultName(SensorFault fault);  // "ok", "open", "short"
const char* HeaterFaultName(HeaterFault fault);  // "ok", "dead", "stuck"
std::optional<SensorFault> SensorFaultFromName(std::string_view name);
std::optional<HeaterFault> HeaterFaultFromName(std::string_view name);

/// Thermal model of a small furnace: one thermal mass heated by the board's heater output and
/// losing heat to the ambient, a thermocouple that follows it with a lag, and the board's readings
/// of both (ADC count of the thermocouple EMF against the cold junction, ambient word).
/// With the defaults, full power heats about 3.3 degrees C per second toward 422 degrees C.
/// A dead time delays the heat; a heater fault changes the heat made, a sensor fault the reading.
/// Time only moves through AdvanceTo; the plant runs `speed` times faster than the board time.
class FurnacePlant {
public:
    explicit FurnacePlant(PlantSettings settings = {});

    /// Runs the plant up to board time `now`; a time before the last one is ignored.
    void AdvanceTo(SimTime now);

    /// Heater power word as the board received it; 0 to 4095 is 0 to 100 %, more counts as 100 %.
    void SetPowerWord(int word);
    int PowerWord() const { return m_powerWord; }
    double PowerFraction() const;
    /// The share of full power the heater makes now: the power word's, unless the heater is dead
    /// (0) or stuck (1).
    double HeaterFraction() const;

    /// An open door loses doorLossWattsPerKelvin more to the room.
    void SetDoorOpen(bool open) { m_settings.doorOpen = open; }
    bool DoorOpen() const { return m_settings.doorOpen; }

    void SetSensorFault(SensorFault fault) { m_settings.sensorFault = fault; }
    SensorFault GetSensorFault() const { return m_settings.sensorFault; }
    void SetHeaterFault(HeaterFault fault);
    HeaterFault GetHeaterFault() const { return m_settings.heaterFault; }

    double FurnaceC() const { return m_furnaceC; }
    double SensorC() const { return m_sensorC; }
    /// Puts furnace and thermocouple at a temperature at once.
    void SetTemperatureC(double celsius);

    double AmbientC() const { return m_settings.ambientC; }
    void SetAmbientC(double celsius) { m_settings.ambientC = celsius; }

    /// The board's cold-junction word: round(ambient x 32) + 8192, clamped to 0..65535.
    std::uint16_t AmbientWord() const;
    /// One ADC reading averaged over `samples` samples (noise shrinks with the square root),
    /// clamped to 0..65535.
    std::uint16_t AdcCount(int samples);
    /// The reading without noise, before rounding and clamping.
    double ExpectedAdcCount() const;

    const PlantSettings& Settings() const { return m_settings; }

private:
    void Step(double seconds);
    void NoteHeat();
    double DelayedHeat(double plantSeconds);

    PlantSettings m_settings;
    double m_furnaceC;
    double m_sensorC;
    int m_powerWord = 0;
    SimTime m_time{0};
    double m_plantSeconds = 0.0;
    // Changes of the heater's share of full power by plant time, oldest first; the front one is
    // the share in effect one dead time ago.
    std::deque<std::pair<double, double>> m_heat;
    std::mt19937 m_random;
    std::normal_distribution<double> m_normal{0.0, 1.0};
};

}  // namespace tk::sim
