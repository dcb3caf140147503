#include "control/supervisor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tk::control {
namespace {

using ::testing::HasSubstr;

// Ticks of 500 ms fed with chosen readings.
struct Feed {
    explicit Feed(SupervisorSettings settings = {}) : supervisor(settings) {}

    SupervisorVerdict Tick(double temp, double power, std::int32_t adc = 30000,
                           std::int32_t intervalMs = 500) {
        tickTime += intervalMs;
        in.tickTime = tickTime;
        in.tickIntervalMs = intervalMs;
        in.processTemp = temp;
        in.adcCount = adc;
        in.appliedPower = power;
        return supervisor.Tick(in);
    }

    Supervisor supervisor;
    SupervisorInputs in;
    common::ClockMs tickTime = 0;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Supervisor, EachKindOfInvalidReadingLatchesAfterNInARowAndHoldsTheOutputMeanwhile) {
    struct Case {
        const char* name;
        double temp;
        std::int32_t adc;
        const char* reason;
    };
    for (const Case& c : {Case{"upper rail", 2500.0, 65535, "ADC at its upper rail"},
                          Case{"lower rail", -250.0, 0, "ADC at its lower rail"},
                          Case{"NaN", kNaN, 30000, "not a number"},
                          Case{"above the range", 1400.0, 30000, "outside the range of type K"},
                          Case{"below the range", -280.0, 30000, "outside the range of type K"},
                          Case{"jump", 260.0, 30000, "jumped 60.0 °C in one tick"}}) {
        SupervisorSettings settings;
        settings.overTemperatureCheck = false;  // 1400 would be over-temperature first
        Feed feed(settings);
        feed.in.setpoint = 200.0;
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(feed.Tick(200.0, 30.0).readingValid);
        for (int i = 1; i <= 3; ++i) {
            const SupervisorVerdict v = feed.Tick(c.temp, 30.0, c.adc);
            EXPECT_FALSE(v.readingValid) << c.name;
            EXPECT_EQ(v.latchedNow, i == 3) << c.name << " tick " << i;
            EXPECT_EQ(v.powerOff, i == 3) << c.name;
        }
        ASSERT_TRUE(feed.supervisor.LatchedFault()) << c.name;
        EXPECT_EQ(feed.supervisor.LatchedFault()->kind, FaultKind::kSensor);
        EXPECT_THAT(feed.supervisor.LatchedFault()->text, HasSubstr(c.reason));
        EXPECT_EQ(feed.supervisor.LatchedFault()->tickTime, feed.tickTime);
    }
}

TEST(Supervisor, AValidReadingBetweenInvalidOnesStartsTheCountAgain) {
    Feed feed;
    feed.Tick(100.0, 30.0);
    for (int round = 0; round < 20; ++round) {
        feed.Tick(100.0, 30.0, 65535);
        feed.Tick(100.0, 30.0, 65535);
        EXPECT_TRUE(feed.Tick(100.5, 30.0).readingValid);
    }
    EXPECT_FALSE(feed.supervisor.LatchedFault());
}

TEST(Supervisor, SwitchedOffChecksNeverLatch) {
    SupervisorSettings settings;
    settings.sensorCheck = false;
    settings.overTemperatureCheck = false;
    settings.heatUpCheck = false;
    settings.heatingWhileOffCheck = false;
    Feed feed(settings);
    feed.in.setpoint = 300.0;
    for (int i = 0; i < 1000; ++i) {
        const SupervisorVerdict v = feed.Tick(i % 2 ? 5000.0 : 25.0, 100.0, 65535);
        EXPECT_TRUE(v.readingValid);  // with the sensor check off only NaN is refused
        ASSERT_FALSE(v.fault);
    }
    EXPECT_FALSE(feed.Tick(kNaN, 100.0).readingValid);
}

TEST(Supervisor, OverTemperatureLatchesInTheTickThatReachesTheLimit) {
    struct Case {
        double setting;
        ThermocoupleType type;
        double limit;
        std::optional<double> furnace = std::nullopt;  // the furnace's own maximum
    };
    // 0: the top of the type's range; a setting above the range is capped at it; the furnace's
    // maximum counts where it is the lowest.
    for (const Case& c :
         {Case{0.0, ThermocoupleType::K, 1372.0}, Case{0.0, ThermocoupleType::T, 400.0},
          Case{250.0, ThermocoupleType::K, 250.0}, Case{2000.0, ThermocoupleType::J, 1200.0},
          Case{0.0, ThermocoupleType::K, 420.0, 420.0},
          Case{250.0, ThermocoupleType::K, 250.0, 420.0},
          Case{500.0, ThermocoupleType::K, 420.0, 420.0},
          Case{0.0, ThermocoupleType::T, 400.0, 1000.0}}) {
        SupervisorSettings settings;
        settings.maxTemperatureC = c.setting;
        Feed feed(settings);
        feed.supervisor.SetFurnaceMaximum(c.furnace);
        EXPECT_EQ(feed.supervisor.MaxTemperature(c.type), c.limit);
        EXPECT_EQ(TemperatureLimit(c.type, c.setting, c.furnace), c.limit);
        feed.in.type = c.type;
        feed.in.setpoint = c.limit + 100.0;
        double temp = c.limit - 5.0;
        for (; temp < c.limit - 0.01; temp += 0.25) {
            ASSERT_FALSE(feed.Tick(temp, 100.0).fault) << temp;
        }
        const SupervisorVerdict v = feed.Tick(c.limit, 100.0);
        EXPECT_TRUE(v.latchedNow) << c.limit;
        EXPECT_TRUE(v.powerOff);
        ASSERT_TRUE(v.fault);
        EXPECT_EQ(v.fault->kind, FaultKind::kOverTemperature);
        EXPECT_DOUBLE_EQ(v.fault->processTemp, c.limit);
        EXPECT_FALSE(v.conditionCleared);
        EXPECT_FALSE(feed.supervisor.Acknowledge());
        EXPECT_TRUE(feed.Tick(c.limit - 1.0, 0.0).conditionCleared);
        EXPECT_TRUE(feed.supervisor.Acknowledge());
        EXPECT_FALSE(feed.supervisor.LatchedFault());
    }
}

TEST(Supervisor, WithTheSensorCheckOffARailedReadingIsOverTemperature) {
    SupervisorSettings settings;
    settings.sensorCheck = false;
    Feed feed(settings);
    feed.Tick(300.0, 50.0);
    const SupervisorVerdict v = feed.Tick(2500.0, 50.0, 65535);
    ASSERT_TRUE(v.fault);
    EXPECT_EQ(v.fault->kind, FaultKind::kOverTemperature);
}

// The heat-up check: full power, far below the setpoint, rising `ratePerTick`.
int TicksToHeatUpFault(double ratePerTick, double windowS = 120.0) {
    SupervisorSettings settings;
    settings.windowS = windowS;
    Feed feed(settings);
    feed.in.setpoint = 500.0;
    double temp = 25.0;
    for (int tick = 1; tick <= 10000; ++tick) {
        const SupervisorVerdict v = feed.Tick(temp, 100.0);
        if (v.latchedNow) {
            EXPECT_EQ(v.fault->kind, FaultKind::kHeatUp);
            EXPECT_TRUE(v.conditionCleared);  // the output is off: nothing more to wait for
            return tick;
        }
        temp += ratePerTick;
    }
    return -1;
}

TEST(Supervisor, HeatUpLatchesWhenTheWindowSawTooLittleRise) {
    // 2 degrees C over 240 ticks is the limit: a little less latches as soon as the window is
    // full (the first tick's power counts from the tick before, so W / 500 ms + 1 ticks).
    EXPECT_EQ(TicksToHeatUpFault(0.0), 241);
    EXPECT_EQ(TicksToHeatUpFault(1.9 / 240), 241);
    EXPECT_EQ(TicksToHeatUpFault(2.1 / 240), -1);
    EXPECT_EQ(TicksToHeatUpFault(0.0, 600.0), 1201);
}

TEST(Supervisor, HeatUpJudgesAnyDistanceBelowTheSetpointButOnlyPowerThatMustHeat) {
    // A furnace never measured is judged only at about full power: below it PID is easing off
    // towards the setpoint and a slow approach is what it should do.
    struct Case {
        const char* name;
        double setpoint;
        double power;
        bool latches;
    };
    for (const Case& c :
         {Case{"at the setpoint", 100.0, 100.0, false}, Case{"0.5 below", 100.5, 100.0, true},
          Case{"3.4 below (a frozen reading)", 103.4, 100.0, true},
          Case{"power 94.9", 300.0, 94.9, false}, Case{"power 95", 300.0, 95.0, true},
          Case{"power 60, far below", 300.0, 60.0, false}}) {
        Feed feed;
        feed.in.setpoint = c.setpoint;
        bool latched = false;
        for (int i = 0; i < 600; ++i) latched = latched || feed.Tick(100.0, c.power).latchedNow;
        EXPECT_EQ(latched, c.latches) << c.name;
    }
    // A power dip starts the window again.
    Feed feed;
    feed.in.setpoint = 300.0;
    for (int i = 0; i < 200; ++i) feed.Tick(100.0, 100.0);
    feed.Tick(100.0, 10.0);
    // The power of the dip's tick was sent then: W later, 240 ticks, the window is full again.
    for (int i = 0; i < 239; ++i) ASSERT_FALSE(feed.Tick(100.0, 100.0).latchedNow) << i;
    EXPECT_TRUE(feed.Tick(100.0, 100.0).latchedNow);
}

// A furnace measured as the kiln: 6 kW into 40 kJ/K losing 4 W/K, so 1 % holds 15 degrees C.
FurnaceKnowledge Kiln() {
    FurnaceModel kiln;
    kiln.atC = 800.0;
    kiln.ambientC = 25.0;
    kiln.gainCPerPct = 15.0;
    kiln.timeConstantS = 10000.0;
    kiln.lagS = 10.0;
    kiln.deadTimeS = 5.0;
    FurnaceKnowledge knowledge;
    knowledge.AddModel(kiln);
    return knowledge;
}

TEST(Supervisor, AMeasuredFurnaceIsJudgedByTheRiseItsPowerPromises) {
    // At 1,190 degrees C the kiln holds with 77.7 %: 80 % promises almost no rise (a slow
    // approach), full power about 4 degrees C in two minutes... but its loop-break window is its
    // own, longer than that, so a still reading at full power latches and 80 % never does.
    struct Case {
        const char* name;
        double power;
        bool frozen;
        bool latches;
    };
    for (const Case& c :
         {Case{"80 %, creeping", 80.0, false, false}, Case{"100 %, frozen", 100.0, true, true},
          Case{"100 %, rising at its rate", 100.0, false, false}}) {
        Feed feed;
        feed.supervisor.SetKnowledge(Kiln());
        feed.in.setpoint = 1500.0;
        double temp = 1190.0;
        bool latched = false;
        for (int i = 0; i < 4 * 3600 && !latched; ++i) {
            latched = feed.Tick(temp, c.power).latchedNow;
            if (!c.frozen) temp += (15.0 * c.power - (temp - 25.0)) / 10000.0 * 0.5;
        }
        EXPECT_EQ(latched, c.latches) << c.name;
    }
}

TEST(Supervisor, HeatingWhileOffIsASustainedRiseAtZeroPowerWhateverTheSetpoint) {
    struct Case {
        const char* name;
        double setpoint;
        double roomRisePerTick;  // the cold junction follows a warming room
        bool latches;
    };
    for (const Case& c : {Case{"above the setpoint", 200.0, 0.0, true},
                          Case{"below the setpoint", 300.0, 0.0, true},
                          Case{"the room warms with it", 300.0, 0.05, false}}) {
        Feed feed;
        feed.in.setpoint = c.setpoint;
        feed.in.ambientTemp = 20.0;
        double temp = 201.0;
        int tick = 0;
        SupervisorVerdict v;
        do {
            v = feed.Tick(temp, 0.0);
            temp += 0.05;  // 25 degrees C in 500 ticks
            feed.in.ambientTemp += c.roomRisePerTick;
            ++tick;
        } while (!v.latchedNow && tick < 600);
        EXPECT_EQ(v.latchedNow, c.latches) << c.name;
        if (!c.latches) continue;
        // Once the heat on its way has settled (30 s), 2 degrees C of rise.
        EXPECT_EQ(tick, 60 + 41) << c.name;
        EXPECT_EQ(v.fault->kind, FaultKind::kHeatingWhileOff);
        EXPECT_THAT(v.fault->text, HasSubstr("Heating while off: power under 2.0 % for "));
        // A welded contactor levels off at the furnace's top: still not cleared there...
        for (int i = 0; i < 600; ++i) ASSERT_FALSE(feed.Tick(temp, 0.0).conditionCleared) << i;
        EXPECT_FALSE(feed.supervisor.Acknowledge());
        // ...only once the furnace cooled below where it latched.
        EXPECT_TRUE(feed.Tick(v.fault->processTemp - 2.5, 0.0).conditionCleared) << c.name;
        EXPECT_TRUE(feed.supervisor.Acknowledge());
    }
    // Right after the power goes off the heat on its way still raises the reading.
    Feed settling;
    settling.in.setpoint = 100.0;
    for (int i = 0; i < 40; ++i) ASSERT_FALSE(settling.Tick(150.0 + i * 0.2, 0.0).fault);
    for (int i = 0; i < 400; ++i) ASSERT_FALSE(settling.Tick(158.0 - i * 0.01, 0.0).fault);
}

TEST(Supervisor, RelaysWhileAFaultIsLatchedAndTheSafetyRelay) {
    SupervisorSettings settings;
    settings.safetyRelay = SafetyRelay::kRelay2;
    Feed feed(settings);
    feed.in.relay1Mode = RelayMode::kTemperature;
    feed.in.relay2Mode = RelayMode::kManual;
    feed.in.relays = {true, false};
    SupervisorVerdict v = feed.Tick(100.0, 30.0);
    EXPECT_EQ(v.relays, (RelayStates{true, true}));  // the safety relay is held on
    for (int i = 0; i < 3; ++i) v = feed.Tick(100.0, 30.0, 65535);
    ASSERT_TRUE(v.latchedNow);
    EXPECT_EQ(v.relays, (RelayStates{false, false}));
    // A manual relay is the operator's; relays in Temperature and Programmed mode stay off
    // while latched, whatever their conditions say.
    Feed manual;
    manual.in.relay1Mode = RelayMode::kManual;
    manual.in.relay2Mode = RelayMode::kProgrammed;
    manual.in.relays = {true, true};
    for (int i = 0; i < 4; ++i) v = manual.Tick(100.0, 30.0, 65535);
    EXPECT_EQ(v.relays, (RelayStates{true, false}));
    for (int i = 0; i < 10; ++i) v = manual.Tick(100.0, 30.0);
    EXPECT_EQ(v.relays, (RelayStates{true, false}));
    EXPECT_TRUE(v.powerOff);  // every tick until acknowledged
    EXPECT_TRUE(v.conditionCleared);
    EXPECT_TRUE(manual.supervisor.Acknowledge());
    v = manual.Tick(100.0, 0.0);
    EXPECT_FALSE(v.powerOff);
    EXPECT_EQ(v.relays, (RelayStates{true, true}));
    // Relay 1 as the safety relay: on while no fault is latched.
    SupervisorSettings one;
    one.safetyRelay = SafetyRelay::kRelay1;
    Feed first(one);
    EXPECT_EQ(first.Tick(100.0, 0.0).relays, (RelayStates{true, false}));
}

TEST(Supervisor, ASensorFaultClearsOnlyAfterARunOfReadingsThatFitTheLastTrustedOne) {
    struct Case {
        const char* name;
        double faultTemp;  // what the faulty thermocouple reads meanwhile
        std::int32_t adc;
        double afterS;  // how long it stays faulty
        double mended;  // the reading afterwards
        bool clears;
    };
    for (const Case& c :
         {Case{"open, mended after 10 min, the furnace cooled", 2500.0, 65535, 600.0, 180.0, true},
          Case{"shorted at 300: the room's temperature at once", 22.0, 30000, 0.0, 22.0, false},
          Case{"shorted at 300: the room's temperature after 5 min", 22.0, 30000, 300.0, 22.0,
               false},
          Case{"open, mended at once", 2500.0, 65535, 0.0, 299.0, true}}) {
        Feed feed;
        feed.in.setpoint = 300.0;
        feed.Tick(300.0, 30.0);
        SupervisorVerdict v;
        for (int i = 0; i < 3; ++i) v = feed.Tick(c.faultTemp, 30.0, c.adc);
        ASSERT_TRUE(v.latchedNow) << c.name;
        EXPECT_EQ(v.fault->kind, FaultKind::kSensor);
        for (int i = 0; i < c.afterS * 2; ++i) v = feed.Tick(c.faultTemp, 0.0, c.adc);
        EXPECT_FALSE(v.conditionCleared) << c.name;
        for (int i = 0; i < 9; ++i) v = feed.Tick(c.mended, 0.0);
        EXPECT_FALSE(v.conditionCleared) << c.name << ": not before ten readings";
        v = feed.Tick(c.mended, 0.0);
        EXPECT_EQ(v.conditionCleared, c.clears) << c.name;
        EXPECT_EQ(feed.supervisor.Acknowledge(), c.clears) << c.name;
        if (!c.clears) continue;
        EXPECT_FALSE(feed.supervisor.Acknowledge());  // nothing left to acknowledge
        v = feed.Tick(c.mended - 0.5, 0.0);
        EXPECT_FALSE(v.fault);
        EXPECT_FALSE(v.powerOff);
    }
}

TEST(Supervisor, TheColdJunctionMustReadARoomAndChangeAsSlowlyAsOne) {
    struct Case {
        const char* name;
        double cj;  // from the fourth tick on
        bool latches;
    };
    for (const Case& c :
         {Case{"-256 (word 0)", -256.0, true}, Case{"0 in a room of 22", 0.0, true},
          Case{"61, above the range", 61.0, true}, Case{"24, a warmer room", 24.0, false}}) {
        Feed feed;
        feed.in.ambientTemp = 22.0;
        for (int i = 0; i < 3; ++i) feed.Tick(100.0, 30.0);
        feed.in.ambientTemp = c.cj;
        SupervisorVerdict v;
        for (int i = 0; i < 3; ++i) {
            v = feed.Tick(100.0, 30.0);
            EXPECT_EQ(v.readingValid, !c.latches) << c.name;
        }
        EXPECT_EQ(v.latchedNow, c.latches) << c.name;
        if (!c.latches) continue;
        EXPECT_EQ(v.fault->kind, FaultKind::kColdJunction) << c.name;
        EXPECT_THAT(v.fault->text, HasSubstr("Cold-junction fault: ")) << c.name;
        // Staying wrong never clears; back at the room's reading it clears after a run.
        for (int i = 0; i < 20; ++i) EXPECT_FALSE(feed.Tick(100.0, 0.0).conditionCleared);
        feed.in.ambientTemp = 22.0;
        for (int i = 0; i < 9; ++i) EXPECT_FALSE(feed.Tick(100.0, 0.0).conditionCleared);
        EXPECT_TRUE(feed.Tick(100.0, 0.0).conditionCleared) << c.name;
    }
}

TEST(Supervisor, AtFullPowerTheReadingMayNotFallOnceTheHeatHasHadTimeToArrive) {
    struct Case {
        const char* name;
        double power;
        double fallPerTick;  // from the 70th tick (35 s at full power) on
        bool latches;
    };
    for (const Case& c : {Case{"pulled out", 100.0, 0.5, true},
                          Case{"a wobble within 3 degrees", 100.0, 0.01, false},
                          Case{"the same fall at 80 %", 80.0, 0.5, false}}) {
        Feed feed;
        feed.in.setpoint = 1000.0;
        double temp = 300.0;
        int latchedAt = -1;
        for (int tick = 1; tick <= 200 && latchedAt < 0; ++tick) {
            if (feed.Tick(temp, c.power).latchedNow) latchedAt = tick;
            temp += tick < 70 ? 0.2 : (tick < 130 ? -c.fallPerTick : 0.2);
        }
        EXPECT_EQ(latchedAt > 0, c.latches) << c.name;
        if (c.latches) {
            EXPECT_EQ(feed.supervisor.LatchedFault()->kind, FaultKind::kHeatUp);
            EXPECT_LE(latchedAt, 70 + 8) << c.name;  // 3 degrees at 0.5 a tick
        }
    }
    // With the heater off the same fall is a furnace cooling.
    Feed off;
    for (int i = 0; i < 400; ++i) ASSERT_FALSE(off.Tick(300.0 - i * 0.5, 0.0).fault);
}

TEST(Supervisor, AReadingStillWithTheHeaterOffFarAboveTheRoomIsStuck) {
    Feed feed;
    feed.in.ambientTemp = 22.0;
    feed.in.setpoint = 100.0;
    // 30 s for the heat to settle, then the 144 s in which 30 degrees C an hour cools 1.2.
    int tick = 0;
    while (!feed.Tick(400.0, 0.0).latchedNow && tick < 2000) ++tick;
    EXPECT_NEAR(tick, 2 * (30 + 144), 2);
    ASSERT_TRUE(feed.supervisor.LatchedFault());
    EXPECT_EQ(feed.supervisor.LatchedFault()->kind, FaultKind::kSensor);
    EXPECT_THAT(feed.supervisor.LatchedFault()->text, HasSubstr("stayed within"));
    // Near the room a furnace may be still.
    Feed cold;
    cold.in.ambientTemp = 22.0;
    for (int i = 0; i < 2000; ++i) ASSERT_FALSE(cold.Tick(100.0, 0.0).fault);
}

TEST(Supervisor, AMeasuredFurnaceWhoseReadingDisagreesWithItsPowerIsImplausible) {
    // The kiln holding 800 with its holding power: fine. The reading stays at 800 while the power
    // is 20 points more (a reading drifting low): implausible.
    const double hold = (800.0 - 25.0) / 15.0;
    struct Case {
        const char* name;
        double power;
        bool latches;
    };
    for (const Case& c :
         {Case{"holding", hold, false}, Case{"10 points more", hold + 10.0, false},
          Case{"20 points more", hold + 20.0, true}, Case{"20 points less", hold - 20.0, true}}) {
        Feed feed;
        feed.supervisor.SetKnowledge(Kiln());
        feed.in.setpoint = 800.0;
        bool latched = false;
        for (int i = 0; i < 600 && !latched; ++i) latched = feed.Tick(800.0, c.power).latchedNow;
        EXPECT_EQ(latched, c.latches) << c.name;
        if (latched) EXPECT_EQ(feed.supervisor.LatchedFault()->kind, FaultKind::kImplausible);
    }
}

TEST(Supervisor, SeveralFaultsLatchAtOnceAndAcknowledgeTakesOnlyThoseThatHaveGone) {
    SupervisorSettings settings;
    settings.maxTemperatureC = 500.0;
    Feed feed(settings);
    feed.in.ambientTemp = 22.0;
    for (int i = 0; i < 3; ++i) feed.Tick(495.0, 30.0);
    feed.in.ambientTemp = -256.0;
    SupervisorVerdict v;
    for (int i = 0; i < 3; ++i) v = feed.Tick(502.0, 30.0);
    ASSERT_EQ(v.faults.size(), 2u);
    ASSERT_EQ(v.latched.size(), 1u);  // the third tick's: the cold junction's
    EXPECT_EQ(v.latched[0].kind, FaultKind::kColdJunction);
    EXPECT_EQ(v.faults[0].kind, FaultKind::kOverTemperature);  // in the first tick
    EXPECT_EQ(v.faults[1].kind, FaultKind::kColdJunction);
    EXPECT_EQ(feed.supervisor.LatchedFault()->kind, FaultKind::kOverTemperature);
    EXPECT_EQ(feed.supervisor.LatchedFaults().size(), 2u);
    // Each kind latches once.
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(feed.Tick(502.0, 0.0).latched.empty());
    // The furnace cools below the limit; the cold junction still reads nonsense.
    v = feed.Tick(498.0, 0.0);
    EXPECT_TRUE(v.someCleared);
    EXPECT_FALSE(v.conditionCleared);
    EXPECT_TRUE(feed.supervisor.Acknowledge());
    ASSERT_EQ(feed.supervisor.LatchedFaults().size(), 1u);
    EXPECT_EQ(feed.supervisor.LatchedFault()->kind, FaultKind::kColdJunction);
    EXPECT_TRUE(feed.Tick(498.0, 0.0).powerOff);
    EXPECT_FALSE(feed.supervisor.Acknowledge());
}

TEST(Supervisor, RelaysFollowTheirRoleOnAFault) {
    struct Case {
        const char* name;
        RelayMode mode;
        RelayOnFault onFault;
        bool on;  // while latched, the rule saying on
    };
    for (const Case& c :
         {Case{"Temperature, off", RelayMode::kTemperature, RelayOnFault::kOff, false},
          Case{"Temperature, keeps its rule (an alarm)", RelayMode::kTemperature,
               RelayOnFault::kKeepRule, true},
          Case{"Programmed, keeps its rule", RelayMode::kProgrammed, RelayOnFault::kKeepRule, true},
          Case{"Manual, off: the operator's", RelayMode::kManual, RelayOnFault::kOff, true}}) {
        SupervisorSettings settings;
        settings.relay1OnFault = c.onFault;
        settings.safetyRelay = SafetyRelay::kRelay2;
        Feed feed(settings);
        feed.in.relay1Mode = c.mode;
        feed.in.relays = {true, true};
        SupervisorVerdict v;
        for (int i = 0; i < 4; ++i) v = feed.Tick(100.0, 30.0, 65535);
        ASSERT_TRUE(v.powerOff) << c.name;
        EXPECT_EQ(v.relays.relay1On, c.on) << c.name;
        EXPECT_FALSE(v.relays.relay2On) << c.name << ": the safety relay opens";
    }
}

// A reading offset at once by far less than the jump (a furnace never measured, where nothing
// else would judge it) is a sensor fault once it stays; a lone spike and the fastest real
// heating are not.
TEST(Supervisor, AReadingThatStepsFasterThanAFurnaceMovesLatchesOnceItStays) {
    struct Case {
        const char* name;
        std::vector<double> after;  // readings after a steady 300 degrees C
        bool latches;
    };
    const Case cases[] = {
        {"offset +20", {320.0, 320.1, 319.9, 320.0}, true},
        {"offset -20", {280.0, 280.0, 280.1, 280.0}, true},
        {"offset -12", {288.0, 288.0, 288.0, 288.0}, true},
        {"a lone 15 degree spike", {315.0, 300.1, 300.0, 300.2}, false},
        {"heating 4 degrees a tick", {304.0, 308.0, 312.0, 316.0, 320.0}, false},
        {"a step of 9 degrees", {309.0, 309.0, 309.0, 309.0}, false},
    };
    for (const Case& c : cases) {
        Feed feed;
        feed.in.setpoint = 300.0;
        for (int i = 0; i < 20; ++i) feed.Tick(300.0, 30.0);
        bool latched = false;
        for (double reading : c.after) latched = latched || feed.Tick(reading, 30.0).latchedNow;
        EXPECT_EQ(latched, c.latches) << c.name;
        if (c.latches) {
            ASSERT_TRUE(feed.supervisor.LatchedFault()) << c.name;
            EXPECT_EQ(feed.supervisor.LatchedFault()->kind, FaultKind::kSensor);
            EXPECT_THAT(feed.supervisor.LatchedFault()->text, HasSubstr("stepped")) << c.name;
        }
    }
}

TEST(Supervisor, ANewCalibrationIsNotAJump) {
    Feed feed;
    for (int i = 0; i < 5; ++i) feed.Tick(100.0, 30.0);
    feed.supervisor.Rebase();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(feed.Tick(250.0, 30.0).readingValid);
    EXPECT_FALSE(feed.supervisor.LatchedFault());
    // The new reading is the reference from then on.
    EXPECT_FALSE(feed.Tick(100.0, 30.0).readingValid);
}

TEST(Supervisor, AfterAGapNoReadingIsTrustedUntilItFitsTheLastTrustedOne) {
    Feed feed;
    for (int i = 0; i < 5; ++i) feed.Tick(300.0, 30.0);
    // Ten seconds away: a furnace never measured moves 50 degrees C and a little more at most.
    EXPECT_FALSE(feed.Tick(22.0, 30.0, 30000, 10000).readingValid);
    EXPECT_FALSE(feed.Tick(22.0, 30.0).readingValid);
    Feed fits;
    for (int i = 0; i < 5; ++i) fits.Tick(300.0, 30.0);
    EXPECT_TRUE(fits.Tick(280.0, 30.0, 30000, 10000).readingValid);
}

TEST(Supervisor, AGapRestartsTheWindowsAndSaysHowLongControlWasAway) {
    Feed feed;
    feed.in.setpoint = 300.0;
    for (int i = 0; i < 200; ++i) feed.Tick(100.0, 100.0);
    // The machine slept 10 minutes; the furnace moved 80 degrees meanwhile.
    SupervisorVerdict v = feed.Tick(180.0, 100.0, 30000, 600000);
    ASSERT_TRUE(v.awayMs);
    EXPECT_EQ(*v.awayMs, 600000);
    EXPECT_TRUE(v.readingValid);  // not a jump: the last reading is ten minutes old
    // The heat-up window starts again: a full window after the gap before it can latch.
    for (int i = 0; i < 239; ++i) {
        v = feed.Tick(180.0, 100.0);
        ASSERT_FALSE(v.latchedNow) << i;
        EXPECT_FALSE(v.awayMs);
    }
    EXPECT_TRUE(feed.Tick(180.0, 100.0).latchedNow);
}

TEST(Supervisor, LongTicksThatKeepComingAreNotGaps) {
    // A large sample count makes every tick 20 s long: after the first few they are normal.
    Feed feed;
    feed.in.setpoint = 300.0;
    feed.Tick(100.0, 0.0);
    int gaps = 0;
    for (int i = 0; i < 50; ++i) gaps += feed.Tick(100.0, 0.0, 30000, 20000).awayMs ? 1 : 0;
    EXPECT_GT(gaps, 0);
    EXPECT_LT(gaps, 6);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(feed.Tick(100.0, 100.0, 30000, 20000).awayMs);
    // ...and the heat-up check works on them: W = 120 s is six of them.
    bool latched = false;
    for (int i = 0; i < 8 && !latched; ++i)
        latched = feed.Tick(100.0, 100.0, 30000, 20000).latchedNow;
    EXPECT_TRUE(latched);
}

TEST(Supervisor, ChangingTheThermocoupleTypeIsNotAJump) {
    Feed feed;
    feed.in.type = ThermocoupleType::K;
    for (int i = 0; i < 5; ++i) feed.Tick(600.0, 30.0);
    feed.in.type = ThermocoupleType::J;
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(feed.Tick(500.0, 30.0).readingValid);
    EXPECT_FALSE(feed.supervisor.LatchedFault());
}

}  // namespace
}  // namespace tk::control
