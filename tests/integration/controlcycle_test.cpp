#include "control/controlcycle.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>

#include "common/clock.h"
#include "device/boardlink.h"
#include "support/eventloop.h"
#include "support/simtransport.h"

namespace tk::control {
namespace {

using testing::PumpUntil;
using testing::SimTransport;

class CycleTest : public ::testing::Test {
protected:
    CycleTest() : link(&board), cycle(clock, fields, choices) {
        cycle.SetLink(&link);
        cycle.Load();
        QObject::connect(&cycle, &ControlCycle::readoutChanged,
                         [this](Readout which, const QString& text) {
                             readouts[static_cast<int>(which)] = text;
                         });
        QObject::connect(&cycle, &ControlCycle::tickCompleted, [this] { ++ticks; });
        ControlCycle::Hooks hooks;
        hooks.resetChart = [this](common::ClockMs) { ++chartResets; };
        hooks.logStep = [this](const CycleState&) { ++logSteps; };
        hooks.updateChart = [this](const CycleState&) { ++chartUpdates; };
        cycle.SetHooks(hooks);
    }

    void RunTick() { QCoro::waitFor(cycle.RunTicks()); }

    common::ManualClock clock{1000};
    SimTransport board;
    device::BoardLink link;
    OperatorFields fields;
    OperatorChoices choices;
    ControlCycle cycle;
    QString readouts[4];
    int ticks = 0;
    int chartResets = 0;
    int logSteps = 0;
    int chartUpdates = 0;
};

TEST_F(CycleTest, OneTickTalksToTheBoardInItsFixedOrder) {
    board.model.Plant();  // the furnace starts at the ambient, 22 degrees C
    RunTick();
    const QStringList expected = {
        "01",           // ambient
        "02", "01 f4",  // ADC, 500 samples
        "0a", "00",     // relay 1 off
        "0b", "00",     // relay 2 off
        "04", "00 00",  // power word 0 ("Off")
    };
    EXPECT_EQ(board.WritesHex(), expected);
    EXPECT_EQ(ticks, 1);
    EXPECT_FALSE(cycle.State().inTick);
    EXPECT_FALSE(cycle.State().firstTick);
    EXPECT_EQ(chartResets, 1);
    EXPECT_EQ(chartUpdates, 1);
    EXPECT_EQ(logSteps, 1);
    EXPECT_EQ(readouts[int(Readout::kAmbient)], QString::fromUtf8(" 22 \u00B0C"));
    EXPECT_NEAR(cycle.State().processTemp, 22.0, 0.2);
    EXPECT_EQ(readouts[int(Readout::kPower)], " 0 %");
    EXPECT_EQ(readouts[int(Readout::kSetpoint)], QString::fromUtf8(" 0 \u00B0C"));
}

TEST_F(CycleTest, QueuedRequestsGoOutFirstAndZeroCalibrationIsUsedAtOnce) {
    choices.cycleTimeIndex = 3;
    fields.adcSamples.SetCaption("500.5");  // rounds half to even: 500 samples
    cycle.RequestCycleTimeUpdate();
    cycle.RequestZeroCalibration();
    std::vector<std::string> zeroCaptions;
    auto sub = fields.adcZero.Subscribe([&](const std::string& c) { zeroCaptions.push_back(c); });
    RunTick();
    const QStringList w = board.WritesHex();
    ASSERT_GE(w.size(), 7);
    EXPECT_EQ(w.mid(0, 7), (QStringList{"08", "03", "02", "01 f4", "01", "02", "01 f4"}));
    EXPECT_EQ(board.model.CycleIndex(), 3);
    // Blanked while the board measures, then the raw reading as plain digits.
    ASSERT_EQ(zeroCaptions.size(), 2u);
    EXPECT_EQ(zeroCaptions[0], "");
    EXPECT_FALSE(zeroCaptions[1].empty());
    EXPECT_NE(zeroCaptions[1][0], ' ');
    // The furnace is at the ambient, so with the fresh zero the process reads the ambient closely.
    EXPECT_NEAR(cycle.State().processTemp, cycle.State().ambientTemp, 0.2);
    EXPECT_FALSE(cycle.State().cycleTimeUpdatePending);
    EXPECT_FALSE(cycle.State().zeroCalibrationPending);
}

TEST_F(CycleTest, ACycleTimeRequestWithoutSelectionSendsNothing) {
    choices.cycleTimeIndex = -1;
    cycle.RequestCycleTimeUpdate();
    RunTick();
    EXPECT_EQ(board.WritesHex().first(), "01");
}

TEST_F(CycleTest, TimerEventsDuringATickLeaveExactlyOneDeferredTick) {
    board.holdReplies = true;
    auto running = cycle.RunTicks();
    ASSERT_TRUE(PumpUntil([&] { return board.writes.size() == 1; }));  // waiting for the ambient
    const common::ClockMs firstStamp = cycle.State().tickTime;
    clock.Advance(700);  // the board takes longer than the period
    cycle.OnTimer();
    cycle.OnTimer();
    EXPECT_EQ(cycle.State().deferredCall, "Timer1_Timer");
    board.Release();
    QCoro::waitFor(std::move(running));
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(cycle.State().tickInterval, 700);
    EXPECT_EQ(common::ElapsedMs(firstStamp, cycle.State().tickTime), 700);
    EXPECT_TRUE(cycle.State().deferredCall.empty());
    EXPECT_EQ(board.writes.size(), 18);
}

TEST_F(CycleTest, ClosingDuringTheAdcReadEndsTheTickWithNothingAfterIt) {
    board.onWrite = [&](const QByteArray& request) {
        if (request == QByteArray(1, 0x02)) board.holdReplies = true;
    };
    auto running = cycle.RunTicks();
    ASSERT_TRUE(PumpUntil([&] { return board.writes.size() == 2; }));
    cycle.SetClosing();
    QCoro::waitFor(std::move(running));
    EXPECT_EQ(board.WritesHex(), (QStringList{"01", "02"}));  // no count, relay or power phase
    EXPECT_EQ(logSteps, 0);
    EXPECT_EQ(chartUpdates, 0);
    EXPECT_EQ(ticks, 0);
    EXPECT_TRUE(cycle.State().inTick);  // a closed-down tick is never finished
    EXPECT_FALSE(cycle.TicksRunning());
}

TEST_F(CycleTest, APortFailureEndsTheTickAndIsReported) {
    QString lost;
    QObject::connect(&cycle, &ControlCycle::linkLost, [&](const QString& why) { lost = why; });
    board.onWrite = [&](const QByteArray& request) {
        if (request == QByteArray(1, 0x0A)) {
            board.holdReplies = true;
            QMetaObject::invokeMethod(
                &board, [&] { board.Fail("the adapter went away"); }, Qt::QueuedConnection);
        }
    };
    RunTick();
    EXPECT_EQ(lost, "the adapter went away");
    EXPECT_FALSE(cycle.State().inTick);
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(logSteps, 0);
    EXPECT_FALSE(board.WritesHex().contains("04"));
}

TEST_F(CycleTest, ManualSetpointRuleClearsTheIntegralOnlyWhenClamped) {
    struct Case {
        std::int16_t saturation;
        bool setpointChanged;
        double integralAfter;
    } cases[] = {
        {kSaturatedHigh, true, 0.0},
        {kSaturatedLow, true, 0.0},
        {kNotSaturated, true, 42.0},
        {kSaturatedHigh, false, 42.0},
    };
    for (const auto& c : cases) {
        cycle.Load();
        cycle.State().power.saturation = c.saturation;
        cycle.State().power.integralSum = 42.0;
        cycle.State().setpointChanged = c.setpointChanged;
        fields.manualSetpoint.SetCaption("150.5 degrees");
        RunTick();
        EXPECT_EQ(cycle.State().power.integralSum, c.integralAfter) << c.saturation;
        EXPECT_FALSE(cycle.State().setpointChanged);
        EXPECT_EQ(cycle.State().setpoint, 150.5);
    }
    EXPECT_EQ(readouts[int(Readout::kSetpoint)], QString::fromUtf8(" 150.5 \u00B0C"));
}

TEST_F(CycleTest, ManualPowerReachesTheBoardAsItsWord) {
    choices.powerMode = PowerMode::kManual;
    fields.manualPower.SetCaption("30");
    RunTick();
    EXPECT_EQ(board.WritesHex().last(), "04 cc");  // 1228
    EXPECT_EQ(board.model.PowerWord(), 1228);
    EXPECT_EQ(readouts[int(Readout::kPower)], " 30 %");
}

TEST(CycleFormulas, PowerWordsAndReadoutTexts) {
    EXPECT_EQ(PowerWord(30), 1228);
    EXPECT_EQ(PowerWord(50), 2048);
    EXPECT_EQ(PowerWord(100), 4095);
    EXPECT_EQ(PowerWord(0), 0);
    EXPECT_EQ(ReadoutText(25.456, Readout::kProcess), QString::fromUtf8(" 25.45 \u00B0C"));
    EXPECT_EQ(ReadoutText(-0.004, Readout::kProcess), QString::fromUtf8("-.01 \u00B0C"));
    EXPECT_EQ(ReadoutText(-3.251, Readout::kAmbient), QString::fromUtf8("-3.26 \u00B0C"));
    EXPECT_EQ(ReadoutText(99.999, Readout::kPower), " 99.99 %");
}

}  // namespace
}  // namespace tk::control
