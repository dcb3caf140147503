// The station's safety watch against the in-process virtual board on a manual clock: each check
// with its plant fault latches in time, the board's power word is 0 by the end of the detecting
// tick, a running program holds, relays in Temperature mode open, the safety relay opens, and
// the log has the fault line. An invalid reading holds the output without PID acting on it.

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "device/boardlink.h"
#include "sim/furnaceplant.h"
#include "station/station.h"
#include "support/filebytes.h"
#include "support/stationrig.h"

namespace tk::station {
namespace {

using tk::testing::ReadAll;

using testing::SimTransport;

enum class Plant { kTcOpen, kOverTemperature, kHeaterDead, kHeaterStuck };

struct SafetyCase {
    const char* name;
    Plant fault;
    control::FaultKind expected;
    control::PowerMode mode;
    double power;      // manual power, %
    double setpoint;   // of the program's flat row, degrees C
    int ticksAllowed;  // from the fault's first tick to the latch, inclusive
    control::SafetyRelay safetyRelay;
};

class StationSafetyTest : public ::testing::TestWithParam<SafetyCase>,
                          protected testing::StationRig {
protected:
    StationSafetyTest() {
        board.FollowClock(clock);
        station.Load();
        station.Log().SetColumns({true, true, true, true, true});
        // Relay 2 in Temperature mode with a condition that always holds.
        choices.relay2.mode = control::RelayMode::kTemperature;
        choices.relay2.condition.firstComparison = control::kGreaterThanRow;
        choices.relay2.condition.combination = control::kOrRow;
        fields.relay2Threshold1.SetCaption("-1000");
        QObject::connect(&station, &Station::tickCompleted,
                         [this](const control::TickResult& r) { last = r; });
        QObject::connect(&station, &Station::event, [this](const Event& e) {
            switch (e.kind) {
                case EventKind::kFaultLatched:
                    latched = e.fault;
                    ++latchCount;
                    break;
                case EventKind::kFaultConditionCleared:
                    ++clearedCount;
                    break;
                case EventKind::kFaultAcknowledged:
                    ++ackCount;
                    break;
                default:
                    break;
            }
        });
    }

    QString LogPath() const { return dir.filePath("log.txt"); }
    void Tick() { Ticks(1); }
    void StartProgram(double temperature) {
        station.Cycle().Program().Load({{temperature, 6000.0, 0}, {temperature, 0.0, 0}}, "flat");
        station.Cycle().Program().Start(temperature);
    }

    QTemporaryDir dir;
    control::TickResult last;
    std::optional<control::Fault> latched;
    int latchCount = 0;
    int clearedCount = 0;
    int ackCount = 0;
};

TEST_P(StationSafetyTest, TheFaultLatchesInTimeAndTheHeaterIsOffInThatTick) {
    const SafetyCase& c = GetParam();
    choices.safety.safetyRelay = c.safetyRelay;
    if (c.fault == Plant::kOverTemperature) choices.safety.maxTemperatureC = 60.0;
    choices.powerMode = c.mode;
    fields.manualPower.SetCaption(std::to_string(c.power));
    StartProgram(c.setpoint);
    ASSERT_FALSE(station.Log().Start(LogPath()));

    for (int i = 0; i < 20; ++i) Tick();
    ASSERT_FALSE(latched) << latched->text;
    EXPECT_TRUE(last.relays.relay2On);
    if (c.safetyRelay == control::SafetyRelay::kRelay1) {
        EXPECT_TRUE(last.relays.relay1On);
        EXPECT_EQ(board.model.Relays() & 1, 1);
    }
    EXPECT_EQ(board.model.PowerWord(), control::PowerWord(c.power));

    auto& plant = board.model.Plant();
    switch (c.fault) {
        case Plant::kTcOpen:
            plant.SetSensorFault(sim::SensorFault::kOpen);
            break;
        case Plant::kOverTemperature:
            plant.SetTemperatureC(61.0);
            break;
        case Plant::kHeaterDead:
            plant.SetHeaterFault(sim::HeaterFault::kDead);
            break;
        case Plant::kHeaterStuck:
            plant.SetHeaterFault(sim::HeaterFault::kStuck);
            break;
    }
    int ticks = 0;
    while (!latched && ticks < c.ticksAllowed + 5) {
        Tick();
        ++ticks;
    }
    ASSERT_TRUE(latched) << c.name;
    EXPECT_EQ(latched->kind, c.expected) << latched->text;
    EXPECT_LE(ticks, c.ticksAllowed) << latched->text;
    EXPECT_EQ(latchCount, 1);

    // The detecting tick itself ended with 0 on the board, the mode Off, the program held.
    EXPECT_EQ(board.model.PowerWord(), 0);
    EXPECT_EQ(last.outputPower, 0.0);
    EXPECT_EQ(choices.powerMode, control::PowerMode::kOff);
    EXPECT_EQ(last.powerMode, control::PowerMode::kOff);
    EXPECT_EQ(station.Cycle().Program().State(), control::ProgramState::kHolding);
    EXPECT_FALSE(last.relays.relay2On);
    EXPECT_EQ(board.model.Relays() & 2, 0);
    if (c.safetyRelay == control::SafetyRelay::kRelay1) {
        EXPECT_FALSE(last.relays.relay1On);
        EXPECT_EQ(board.model.Relays() & 1, 0);
    }
    const std::string log = ReadAll(LogPath());
    EXPECT_NE(log.find("Fault at "), std::string::npos) << log;
    EXPECT_NE(log.find(": " + latched->text + "\r"), std::string::npos) << log;

    // Latched: the operator's choice of power does not reach the board.
    choices.powerMode = control::PowerMode::kManual;
    Tick();
    EXPECT_EQ(board.model.PowerWord(), 0);
    choices.powerMode = control::PowerMode::kOff;
}

INSTANTIATE_TEST_SUITE_P(
    Checks, StationSafetyTest,
    ::testing::Values(
        // Three readings in a row at the ADC's rail.
        SafetyCase{"tcOpen", Plant::kTcOpen, control::FaultKind::kSensor,
                   control::PowerMode::kManual, 50.0, 200.0, 3, control::SafetyRelay::kNone},
        SafetyCase{"overTemperature", Plant::kOverTemperature, control::FaultKind::kOverTemperature,
                   control::PowerMode::kManual, 30.0, 50.0, 1, control::SafetyRelay::kRelay1},
        // The window (240 ticks) plus one tick after the heater died.
        SafetyCase{"heaterDead", Plant::kHeaterDead, control::FaultKind::kHeatUp,
                   control::PowerMode::kManual, 100.0, 400.0, 241, control::SafetyRelay::kNone},
        SafetyCase{"heaterStuck", Plant::kHeaterStuck, control::FaultKind::kHeatingWhileOff,
                   control::PowerMode::kOff, 0.0, 0.0, 241, control::SafetyRelay::kRelay1}),
    [](const ::testing::TestParamInfo<SafetyCase>& info) { return std::string(info.param.name); });

class StationSafetyUnitTest : public StationSafetyTest {};

TEST_F(StationSafetyUnitTest, AnInvalidReadingHoldsTheOutputAndPidActsNoMore) {
    // PID alone, far below its setpoint: the output is clamped at 100 %.
    choices.powerMode = control::PowerMode::kPid;
    choices.useP = true;
    choices.useI = true;
    fields.kp.SetCaption("1");
    fields.manualSetpoint.SetCaption("40");
    for (int i = 0; i < 10; ++i) Tick();
    const double before = last.outputPower;
    const double integral = station.Cycle().State().power.integralSum;
    ASSERT_GT(before, 0.0);

    // One reading at the rail: shown as read, the output and PID's state unchanged.
    board.model.Plant().SetSensorFault(sim::SensorFault::kOpen);
    Tick();
    EXPECT_FALSE(latched);
    EXPECT_GT(last.processTemp, 1000.0);  // the rail reads as a very hot furnace
    EXPECT_EQ(last.outputPower, before);
    EXPECT_EQ(station.Cycle().State().power.integralSum, integral);
    EXPECT_EQ(board.model.PowerWord(), control::PowerWord(before));

    // Valid again before the count: PID goes on, nothing latched.
    board.model.Plant().SetSensorFault(sim::SensorFault::kOk);
    Tick();
    EXPECT_FALSE(latched);
    EXPECT_NE(station.Cycle().State().power.integralSum, integral);
}

TEST_F(StationSafetyUnitTest, AcknowledgeOnlyOnceClearedAndThePowerStaysOff) {
    choices.powerMode = control::PowerMode::kManual;
    fields.manualPower.SetCaption("40");
    StartProgram(200.0);
    for (int i = 0; i < 4; ++i) Tick();
    board.model.Plant().SetSensorFault(sim::SensorFault::kOpen);
    for (int i = 0; i < 3; ++i) Tick();
    ASSERT_TRUE(latched);
    // Still open: nothing to acknowledge yet.
    EXPECT_EQ(clearedCount, 0);
    EXPECT_FALSE(station.AcknowledgeFault());
    EXPECT_EQ(ackCount, 0);

    // Mended: a run of ten readings that fit the last trusted one before the condition is gone.
    board.model.Plant().SetSensorFault(sim::SensorFault::kOk);
    for (int i = 0; i < 9; ++i) Tick();
    EXPECT_EQ(clearedCount, 0);
    EXPECT_FALSE(station.AcknowledgeFault());
    Tick();
    EXPECT_EQ(clearedCount, 1);
    EXPECT_TRUE(station.AcknowledgeFault());
    EXPECT_EQ(ackCount, 1);
    EXPECT_FALSE(station.Safety().LatchedFault());

    Tick();
    EXPECT_EQ(choices.powerMode, control::PowerMode::kOff);
    EXPECT_EQ(station.Cycle().Program().State(), control::ProgramState::kHolding);
    EXPECT_EQ(board.model.PowerWord(), 0);
    // The operator acts: the power comes back.
    choices.powerMode = control::PowerMode::kManual;
    Tick();
    EXPECT_EQ(board.model.PowerWord(), control::PowerWord(40.0));
}

TEST_F(StationSafetyUnitTest,
       TwoFaultsAtOnceEachToldAndAcknowledgedOnItsOwnAnAlarmRelayKeepsItsRule) {
    // Relay 1 in Temperature mode is an alarm that keeps its rule on a fault; relay 2 (also in
    // Temperature mode, always on) switches heat and opens.
    choices.relay1.mode = control::RelayMode::kTemperature;
    choices.relay1.condition.firstComparison = control::kGreaterThanRow;
    choices.relay1.condition.combination = control::kOrRow;
    fields.relay1Threshold1.SetCaption("-1000");
    choices.safety.relay1OnFault = control::RelayOnFault::kKeepRule;
    choices.powerMode = control::PowerMode::kManual;
    fields.manualPower.SetCaption("30");
    std::vector<control::FaultKind> told;
    QObject::connect(&station, &Station::event, [&](const Event& e) {
        if (e.kind == EventKind::kFaultLatched && e.fault) told.push_back(e.fault->kind);
    });
    for (int i = 0; i < 20; ++i) Tick();
    ASSERT_FALSE(latched);

    // The board's cold junction reads 0 degrees C in a room of 22, and the thermocouple opens.
    board.model.SetColdJunctionWord(8192);
    board.model.Plant().SetSensorFault(sim::SensorFault::kOpen);
    for (int i = 0; i < 3; ++i) Tick();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], control::FaultKind::kColdJunction);
    EXPECT_EQ(told[1], control::FaultKind::kSensor);
    ASSERT_EQ(station.Safety().LatchedFaults().size(), 2u);
    EXPECT_EQ(station.Safety().LatchedFault()->kind, control::FaultKind::kColdJunction);
    EXPECT_EQ(board.model.PowerWord(), 0);
    EXPECT_TRUE(last.relays.relay1On);  // the alarm still sounds
    EXPECT_FALSE(last.relays.relay2On);
    EXPECT_EQ(board.model.Relays() & 3, 1);

    // The cold junction mended: once it has read plausibly for a while only it is acknowledged;
    // the thermocouple is still open.
    board.model.SetColdJunctionWord(std::nullopt);
    for (int i = 0; i < 10; ++i) Tick();
    EXPECT_TRUE(station.AcknowledgeFault());
    EXPECT_EQ(ackCount, 1);
    ASSERT_EQ(station.Safety().LatchedFaults().size(), 1u);
    EXPECT_EQ(station.Safety().LatchedFault()->kind, control::FaultKind::kSensor);
    Tick();
    EXPECT_EQ(board.model.PowerWord(), 0);
}

TEST_F(StationSafetyUnitTest, ANewZeroMovesTheReadingWithoutASensorFault) {
    choices.powerMode = control::PowerMode::kManual;
    fields.manualPower.SetCaption("10");
    for (int i = 0; i < 10; ++i) Tick();
    const double before = last.processTemp;
    // 2,000 counts less zero: the reading moves by about 100 degrees C in one tick.
    fields.adcZero.SetCaption("14000");
    for (int i = 0; i < 5; ++i) Tick();
    EXPECT_GT(last.processTemp - before, 80.0);
    EXPECT_FALSE(latched) << latched->text;
    EXPECT_TRUE(station.ReadingUsable());
}

TEST_F(StationSafetyUnitTest, AGapInTheTicksIsToldWithItsLength) {
    std::optional<qint64> away;
    QObject::connect(&station, &Station::event, [&](const Event& e) {
        if (e.kind == EventKind::kControlAway) away = e.durationMs;
    });
    for (int i = 0; i < 20; ++i) Tick();
    EXPECT_FALSE(away);
    clock.Advance(3'600'000);  // an hour asleep
    Tick();
    ASSERT_TRUE(away);
    EXPECT_GE(*away, 3'600'000);
    EXPECT_LE(*away, 3'601'000);
}

}  // namespace
}  // namespace tk::station
