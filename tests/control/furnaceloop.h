#pragma once

// The control loop around one of the virtual board's furnaces in plain C++, with the safety
// supervisor where the tick runs it: reading and conversion, setpoint (manual or program), relay
// conditions, supervisor, then power by the verdict. The board's line is left out (its timing is
// tested elsewhere); time is the tick's own, 500 ms a tick.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "common/clock.h"
#include "control/autotune.h"
#include "control/pid.h"
#include "control/program.h"
#include "control/relays.h"
#include "control/supervisor.h"
#include "control/thermocouple.h"
#include "sim/furnaceplant.h"

namespace tk::testing {

// PID gains for a profile, tuned on that furnace.
struct Gains {
    double kp;
    double ti;
    double td;
};

inline Gains GainsFor(const std::string& profile) {
    if (profile == "kiln") return {15.0, 180.0, 0.0};
    if (profile == "hotplate") return {2.5, 15.0, 0.5};
    return {6.0, 20.0, 2.0};  // oven
}

// The furnace's highest temperature in normal use and the top of the scaled example program.
inline double TopFor(const std::string& profile) { return profile == "kiln" ? 1250.0 : 300.0; }

// The example program (25 -> 150 -> soak -> hold -> 300 -> soak -> 100) scaled so that its top is
// the furnace's, and its durations by `timeFactor`.
inline control::ProgramTable ScaledExample(double top, double timeFactor) {
    const control::ProgramTable example = {{25, 30, 1},  {150, 60, 0}, {150, 20, 20},
                                           {300, 45, 0}, {300, 60, 0}, {100, 0, 10}};
    control::ProgramTable scaled;
    for (const control::ProgramRow& row : example) {
        scaled.push_back({25.0 + (row.temperature - 25.0) * (top - 25.0) / (300.0 - 25.0),
                          row.durationMin * timeFactor, row.flags});
    }
    return scaled;
}

// What is wrong with the reading between the thermocouple and the program, as the virtual board's
// reading faults: nothing, frozen at the moment's value, drifting by a rate, a fixed offset, or
// the thermocouple pulled out of the furnace (it cools to the room, time constant 20 s).
enum class ReadingFault { kOk, kFrozen, kDrift, kOffset, kPulledOut };

// A furnace's model as a measurement of it would give: its own figures.
inline control::FurnaceModel MeasuredModel(const std::string& profile, double atC) {
    sim::PlantSettings plant;
    sim::ApplyPlantProfile(profile, plant);
    control::FurnaceModel model;
    model.atC = atC;
    model.ambientC = 25.0;
    model.gainCPerPct = plant.heaterWatts / 100.0 / plant.lossWattsPerKelvin;
    model.timeConstantS = plant.heatCapacityJoulesPerKelvin / plant.lossWattsPerKelvin;
    model.lagS = plant.sensorLagSeconds;
    model.deadTimeS = plant.deadTimeSeconds;
    model.fitSamples = 1000;
    return model;
}

class FurnaceLoop {
public:
    static constexpr std::int64_t kTickMs = 500;
    static constexpr double kAmbient = 25.0;
    static constexpr int kSamples = 500;

    FurnaceLoop(const std::string& profile, std::uint32_t seed,
                control::SupervisorSettings settings = {})
        : plant(Plant(profile, seed)), supervisor(settings), program(clock) {
        const Gains gains = GainsFor(profile);
        kp = gains.kp;
        ti = gains.ti;
        td = gains.td;
    }

    static sim::PlantSettings Plant(const std::string& profile, std::uint32_t seed) {
        sim::PlantSettings settings;
        sim::ApplyPlantProfile(profile, settings);
        settings.ambientC = kAmbient;
        settings.seed = seed;  // noise on: 20 counts a sample, as the board
        return settings;
    }

    // One tick: the clock moves 500 ms and the loop runs to the power going out.
    void Tick() {
        clock.Advance(kTickMs);
        timeMs += kTickMs;
        plant.AdvanceTo(std::chrono::milliseconds(timeMs));
        ++ticks;

        if (program.State() == control::ProgramState::kRunning) {
            control::ProgramTick tick;
            tick.tickTime = clock.NowMs();
            tick.manualSetpoint = manualSetpoint;
            tick.relay1Mode = relay1Mode;
            tick.relay2Mode = relay2Mode;
            // The previous tick's reading, for rows with the holdback bit.
            if (ticks > 1) tick.processTemp = processTemp;
            program.Step(tick, setpoint, relays);
        } else if (program.State() != control::ProgramState::kHolding) {
            setpoint = manualSetpoint;
        }

        adc = plant.AdcCount(kSamples);
        // The board's cold-junction word, as the board reports it (a fault may replace it).
        const int word = cjWord.value_or(static_cast<int>(std::nearbyint(kAmbient * 32.0)) + 8192);
        const double ambient = (word - 8192) / 32.0;
        const double emf = control::ThermocoupleEmf(control::ThermocoupleType::K, ambient) +
                           (adc - 16000.0) / 472.0;
        processTemp = control::ThermocoupleTemperature(control::ThermocoupleType::K, emf);
        switch (readingFault) {
            case ReadingFault::kOk:
                break;
            case ReadingFault::kFrozen:
                processTemp = readingFaultStart;
                break;
            case ReadingFault::kDrift:
                processTemp += readingFaultAmount * (Seconds() - readingFaultSince) / 60.0;
                break;
            case ReadingFault::kOffset:
                processTemp += readingFaultAmount;
                break;
            case ReadingFault::kPulledOut:
                pulledOutC = kAmbient + (pulledOutC - kAmbient) * std::exp(-0.5 / 20.0);
                processTemp = pulledOutC;
                break;
        }

        control::SupervisorInputs in;
        in.tickTime = clock.NowMs();
        in.tickIntervalMs = static_cast<std::int32_t>(kTickMs + extraIntervalMs);
        extraIntervalMs = 0;
        in.adcCount = adc;
        in.processTemp = processTemp;
        in.type = control::ThermocoupleType::K;
        in.setpoint = setpoint;
        in.appliedPower = power;
        in.relay1Mode = relay1Mode;
        in.relay2Mode = relay2Mode;
        in.relays = relays;
        in.ambientTemp = ambient;
        verdict = supervisor.Tick(in);
        relays = verdict.relays;
        if (verdict.latchedNow) {
            mode = control::PowerMode::kOff;
            program.Hold();
        }

        if (autotune != nullptr) {
            // A tuning run takes the place of PID; a fault still cuts the power.
            if (verdict.powerOff) autotune->Abort();
            tune = autotune->Tick({clock.NowMs(), processTemp, verdict.readingValid,
                                   std::nearbyint(kAmbient * 32.0) / 32.0});
            power = verdict.powerOff ? 0.0 : tune.powerPct;
        } else if (verdict.powerOff) {
            power = 0.0;
        } else if (verdict.readingValid) {
            control::PowerInputs pin;
            pin.mode = mode;
            pin.kp = kp;
            pin.ti = ti;
            pin.td = td;
            pin.useP = pin.useI = pin.useD = true;
            pin.manualPower = manualPower;
            pin.setpoint = setpoint;
            pin.processTemp = processTemp;
            pin.tickIntervalMs = static_cast<std::int32_t>(kTickMs);
            pin.firstTick = ticks == 1;
            power = control::ComputeOutputPower(pin, pidState).outputPower;
        }  // an invalid reading: the output holds
        plant.SetPowerWord(static_cast<int>(std::nearbyint(power * 4095.0 / 100.0)));
    }

    double Seconds() const { return static_cast<double>(timeMs) / 1000.0; }

    // A reading fault from the next tick on; amount is the drift's rate (degrees C per minute)
    // or the offset.
    void SetReadingFault(ReadingFault fault, double amount = 0.0) {
        readingFault = fault;
        readingFaultAmount = amount;
        readingFaultStart = processTemp;
        readingFaultSince = Seconds();
        pulledOutC = processTemp;
    }

    common::ManualClock clock{1000};
    sim::FurnacePlant plant;
    control::Supervisor supervisor;
    control::SetpointProgram program;
    control::PowerState pidState;
    control::PowerMode mode = control::PowerMode::kPid;
    control::RelayMode relay1Mode = control::RelayMode::kProgrammed;
    control::RelayMode relay2Mode = control::RelayMode::kProgrammed;
    control::RelayStates relays;
    control::SupervisorVerdict verdict;
    control::Autotune* autotune = nullptr;  // while set, the tuning run decides the power
    control::AutotuneStep tune;             // its last step
    double kp = 0.0, ti = 0.0, td = 0.0;
    double manualSetpoint = 25.0;
    double manualPower = 0.0;
    double setpoint = 0.0;
    double processTemp = 0.0;
    double power = 0.0;
    std::int32_t adc = 0;
    std::int64_t timeMs = 0;
    std::int64_t ticks = 0;
    std::int64_t extraIntervalMs = 0;  // added to the next tick's interval (the machine slept)
    ReadingFault readingFault = ReadingFault::kOk;
    double readingFaultAmount = 0.0;
    double readingFaultStart = 0.0;
    double readingFaultSince = 0.0;
    double pulledOutC = 0.0;
    std::optional<int> cjWord;  // the board reports this cold-junction word
};

// Runs a program to its end, pressing Start again `holdMinutes` after it holds at a row; stops at
// the first fault or after `limitHours`. Returns the fault, if any.
inline std::optional<control::Fault> RunProgram(FurnaceLoop& loop, control::ProgramTable table,
                                                double holdMinutes, double limitHours) {
    loop.program.Load(std::move(table), "program");
    loop.program.Start(loop.setpoint);
    double heldSince = -1.0;
    while (loop.program.State() != control::ProgramState::kStopped &&
           loop.Seconds() < limitHours * 3600.0) {
        loop.Tick();
        if (loop.verdict.fault) return loop.verdict.fault;
        if (loop.program.State() == control::ProgramState::kHolding) {
            if (heldSince < 0.0) heldSince = loop.Seconds();
            if (loop.Seconds() - heldSince >= holdMinutes * 60.0) {
                loop.program.Start(loop.setpoint);
                heldSince = -1.0;
            }
        }
    }
    return std::nullopt;
}

}  // namespace tk::testing
