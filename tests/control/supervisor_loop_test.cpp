// The supervisor in the closed loop around the virtual board's three furnaces: plant faults
// injected at chosen moments are caught in time, with the power off in the detecting tick, and
// normal runs with ADC noise raise no alarm.

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "control/furnaceloop.h"

namespace tk::control {
namespace {

using testing::FurnaceLoop;

enum class Moment { kFromCold, kHolding, kRamp, kNearTop };

const char* MomentName(Moment m) {
    switch (m) {
        case Moment::kFromCold:
            return "from cold";
        case Moment::kHolding:
            return "holding";
        case Moment::kRamp:
            return "ramp";
        case Moment::kNearTop:
            return "near the top";
    }
    return "?";
}

// The highest setpoint each furnace holds in normal use.
double TopSetpoint(const std::string& profile) { return profile == "kiln" ? 1300.0 : 400.0; }

// Brings the loop to the moment.
void RunTo(FurnaceLoop& loop, const std::string& profile, Moment moment) {
    const double top = TopSetpoint(profile);
    const double middle = profile == "kiln" ? 600.0 : 150.0;
    switch (moment) {
        case Moment::kFromCold:
            loop.manualSetpoint = middle;
            while (loop.processTemp < 30.0) loop.Tick();  // heating at full power, still cold
            return;
        case Moment::kHolding: {
            loop.manualSetpoint = middle;
            const double settle = profile == "kiln" ? 8 * 3600.0 : 1200.0;
            while (loop.Seconds() < settle) loop.Tick();
            return;
        }
        case Moment::kRamp: {
            // A ramp from the ambient to the middle temperature at about half the furnace's rate.
            const double minutes = profile == "kiln" ? 240.0 : profile == "hotplate" ? 1.0 : 3.0;
            loop.manualSetpoint = middle;  // where the program ends
            loop.program.Load({{25.0, minutes, 0}, {middle, 0, 0}}, "ramp");
            loop.program.Start(25.0);
            while (loop.Seconds() < minutes * 60.0 * 0.6) loop.Tick();
            return;
        }
        case Moment::kNearTop: {
            loop.manualSetpoint = top;
            const double settle = profile == "kiln" ? 12 * 3600.0 : 1800.0;
            while (loop.Seconds() < settle) loop.Tick();
            return;
        }
    }
}

struct InjectCase {
    std::string profile;
    Moment moment;
    const char* fault;  // control command of the board
    FaultKind expected;
    double limitAboveTop = 0.0;  // an operator's Tmax this far above the top setpoint; 0: none
};

std::string CaseName(const InjectCase& c) {
    std::string name = c.profile + "_" + MomentName(c.moment) + "_" + c.fault;
    for (char& ch : name) {
        if (ch == ' ' || ch == '-') ch = '_';
    }
    return name;
}

void Inject(FurnaceLoop& loop, const std::string& fault) {
    if (fault == "tc open") loop.plant.SetSensorFault(sim::SensorFault::kOpen);
    if (fault == "tc short") loop.plant.SetSensorFault(sim::SensorFault::kShort);
    if (fault == "heater dead") loop.plant.SetHeaterFault(sim::HeaterFault::kDead);
    if (fault == "heater stuck") loop.plant.SetHeaterFault(sim::HeaterFault::kStuck);
}

class FaultInLoop : public ::testing::TestWithParam<InjectCase> {};

// How long a check may take, counted from the first tick at which its condition holds:
// the sensor check N ticks, the window checks a window and one tick.
TEST_P(FaultInLoop, IsCaughtInTimeWithThePowerOffInTheSameTick) {
    const InjectCase& c = GetParam();
    SupervisorSettings settings;
    if (c.limitAboveTop > 0.0) settings.maxTemperatureC = TopSetpoint(c.profile) + c.limitAboveTop;
    FurnaceLoop loop(c.profile, 11, settings);
    RunTo(loop, c.profile, c.moment);
    ASSERT_FALSE(loop.verdict.fault)
        << "a fault before the injection: " << loop.verdict.fault->text;
    Inject(loop, c.fault);
    const std::int64_t injected = loop.ticks;
    const double window = loop.supervisor.Settings().windowS;
    // When the window check's own condition began: power at Pmin or more and far below the
    // setpoint (heat-up), power 0 and above the setpoint (heating while off).
    std::int64_t conditionFrom = -1;
    const double limitTicks = 48 * 3600 * 2;
    double previousReading = loop.processTemp;
    while (!loop.verdict.fault && loop.ticks - injected < limitTicks) {
        previousReading = loop.processTemp;
        const double applied = loop.power;
        loop.Tick();
        const bool holds =
            c.expected == FaultKind::kHeatUp
                ? applied >= 50.0 && loop.processTemp < loop.setpoint - kHeatUpBelowSetpointC
                : applied < 2.0 && loop.processTemp > loop.setpoint;
        if (!holds) {
            conditionFrom = -1;
        } else if (conditionFrom < 0) {
            conditionFrom = loop.ticks - 1;  // the power was applied from the tick before
        }
    }
    ASSERT_TRUE(loop.verdict.fault) << "not caught";
    EXPECT_EQ(loop.verdict.fault->kind, c.expected) << loop.verdict.fault->text;
    // Power 0 went to the board in the detecting tick; mode Off and the program held.
    EXPECT_TRUE(loop.verdict.latchedNow);
    EXPECT_EQ(loop.plant.PowerWord(), 0);
    EXPECT_EQ(loop.mode, PowerMode::kOff);
    EXPECT_NE(loop.program.State(), ProgramState::kRunning);
    EXPECT_EQ(loop.relays, (RelayStates{false, false}));

    const std::int64_t latency = loop.ticks - injected;
    std::cout << CaseName(c) << ": " << loop.verdict.fault->text << " after " << latency
              << " ticks\n";
    if (c.expected == FaultKind::kSensor) {
        EXPECT_EQ(latency, 3);
    } else if (c.expected == FaultKind::kOverTemperature) {
        // In the tick whose reading reached the limit.
        EXPECT_LT(previousReading, settings.maxTemperatureC);
        EXPECT_GE(loop.processTemp, settings.maxTemperatureC);
    } else if (c.expected == FaultKind::kHeatUp || c.expected == FaultKind::kHeatingWhileOff) {
        // A window and a tick, and the time the fault takes to show at the thermocouple: heat
        // on its way (dead time) still arrives and the thermocouple catches up (its lag).
        ASSERT_GE(conditionFrom, 0);
        const sim::PlantSettings& plant = loop.plant.Settings();
        const double showsAfter = 2.0 * (plant.deadTimeSeconds + plant.sensorLagSeconds);
        EXPECT_LE(loop.ticks - conditionFrom, window * 2 + 1 + showsAfter);
    }
}

std::vector<InjectCase> Cases() {
    std::vector<InjectCase> cases;
    for (const std::string profile : {"oven", "kiln", "hotplate"}) {
        for (Moment m : {Moment::kFromCold, Moment::kHolding, Moment::kRamp, Moment::kNearTop}) {
            cases.push_back({profile, m, "tc open", FaultKind::kSensor});
            cases.push_back({profile, m, "heater dead", FaultKind::kHeatUp});
            // A short reads the cold junction: a jump once the furnace is hot, and from cold the
            // heat that never shows.
            cases.push_back({profile, m, "tc short",
                             m == Moment::kFromCold ? FaultKind::kHeatUp : FaultKind::kSensor});
            // At the top of its range a furnace with a stuck heater creeps a few degrees higher and
            // stays there: no rise for the runaway watch to see; the operator's limit catches it.
            if (m == Moment::kNearTop) {
                cases.push_back({profile, m, "heater stuck", FaultKind::kOverTemperature, 15.0});
            } else {
                cases.push_back({profile, m, "heater stuck", FaultKind::kHeatingWhileOff});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Furnaces, FaultInLoop, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return CaseName(info.param); });

TEST(FaultInLoop, OverTemperatureAtTheOperatorsLimitLatchesInTheTickThatReachesIt) {
    for (const std::string profile : {"oven", "kiln", "hotplate"}) {
        SupervisorSettings settings;
        const double setpoint = profile == "kiln" ? 1000.0 : 200.0;
        settings.maxTemperatureC = setpoint + 20.0;
        FurnaceLoop loop(profile, 5, settings);
        loop.manualSetpoint = setpoint;
        while (loop.Seconds() < (profile == "kiln" ? 6 * 3600.0 : 900.0)) loop.Tick();
        ASSERT_FALSE(loop.verdict.fault) << profile << ": " << loop.verdict.fault->text;
        loop.plant.SetHeaterFault(sim::HeaterFault::kStuck);
        while (!loop.verdict.fault && loop.Seconds() < 48 * 3600.0) {
            loop.Tick();
            if (loop.processTemp >= settings.maxTemperatureC) break;
        }
        // Either the runaway watch was first, or the limit latched in the very tick it was reached.
        ASSERT_TRUE(loop.verdict.fault) << profile;
        if (loop.verdict.fault->kind == FaultKind::kOverTemperature) {
            EXPECT_TRUE(loop.verdict.latchedNow);
            EXPECT_GE(loop.processTemp, settings.maxTemperatureC);
        }
        EXPECT_EQ(loop.plant.PowerWord(), 0) << profile;
    }
    // With the runaway watch off, the limit is what catches a stuck heater.
    for (const std::string profile : {"oven", "hotplate"}) {
        SupervisorSettings settings;
        settings.heatingWhileOffCheck = false;
        settings.maxTemperatureC = 250.0;
        FurnaceLoop loop(profile, 5, settings);
        loop.manualSetpoint = 200.0;
        while (loop.Seconds() < 900.0) loop.Tick();
        loop.plant.SetHeaterFault(sim::HeaterFault::kStuck);
        double before = loop.processTemp;
        while (!loop.verdict.fault && loop.Seconds() < 7200.0) {
            before = loop.processTemp;
            loop.Tick();
        }
        ASSERT_TRUE(loop.verdict.fault) << profile;
        EXPECT_EQ(loop.verdict.fault->kind, FaultKind::kOverTemperature);
        EXPECT_GE(loop.processTemp, 250.0);
        EXPECT_LT(before, 250.0);  // the tick before had not reached it
        EXPECT_EQ(loop.plant.PowerWord(), 0);
    }
}

// No false alarm: the example program scaled to each furnace, with noise, to its end.
TEST(NoFalseAlarm, TheScaledExampleProgramOnEachFurnace) {
    struct Case {
        const char* profile;
        double timeFactor;
        std::uint32_t seed;
    };
    for (const Case& c :
         {Case{"oven", 1.0, 101}, Case{"kiln", 6.0, 202}, Case{"hotplate", 0.5, 303}}) {
        FurnaceLoop loop(c.profile, c.seed);
        const auto fault = testing::RunProgram(
            loop, testing::ScaledExample(testing::TopFor(c.profile), c.timeFactor), 10.0, 48.0);
        EXPECT_FALSE(fault) << c.profile << ": " << fault->text << " at " << loop.Seconds() << " s";
        EXPECT_EQ(loop.program.State(), ProgramState::kStopped) << c.profile;
        std::cout << c.profile << ": " << loop.Seconds() / 3600.0 << " h without a false alarm\n";
    }
}

TEST(NoFalseAlarm, HoldingAtTheHighestSetpointAndCoolingDown) {
    for (const std::string profile : {"oven", "kiln", "hotplate"}) {
        FurnaceLoop loop(profile, 17);
        loop.manualSetpoint = TopSetpoint(profile);
        const double hours = profile == "kiln" ? 14.0 : 2.0;
        while (loop.Seconds() < hours * 3600.0 && !loop.verdict.fault) loop.Tick();
        loop.manualSetpoint = 25.0;  // the power goes off, the furnace cools
        while (loop.Seconds() < (hours + 1.0) * 3600.0 && !loop.verdict.fault) loop.Tick();
        EXPECT_FALSE(loop.verdict.fault) << profile << ": " << loop.verdict.fault->text;
        EXPECT_NEAR(loop.supervisor.Settings().windowS, 120.0, 0.0);
    }
}

TEST(NoFalseAlarm, ARampFasterThanTheFurnaceThenItsTop) {
    // The setpoint runs to the top in a minute: the furnace heats at its full rate all the way,
    // the last part of it the slow approach to the top, then holds there.
    for (const std::string profile : {"oven", "kiln", "hotplate"}) {
        FurnaceLoop loop(profile, 23);
        const double top = TopSetpoint(profile);
        loop.manualSetpoint = top;
        const double holdMinutes = profile == "kiln" ? 600.0 : 60.0;
        const auto fault = testing::RunProgram(
            loop, {{25.0, 1.0, 0}, {top, holdMinutes, 0}, {top, 0, 0}}, 0.0, 48.0);
        EXPECT_FALSE(fault) << profile << ": " << fault->text << " at " << loop.Seconds() << " s";
        EXPECT_NEAR(loop.processTemp, top, 1.0) << profile;
    }
}

}  // namespace
}  // namespace tk::control
