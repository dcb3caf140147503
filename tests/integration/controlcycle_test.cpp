/*
 * Runs a ControlCycle against a simulated board and checks both the bytes it writes and what it
 * tells its listeners. The fixture wires clock, link, operator input and cycle together and
 * records signals and hooks in its counters, step list and last result. A test sets captions,
 * choices or requests, runs a tick to its end, then compares the board's writes and model with the
 * cycle's state. To catch a tick halfway, the board holds its replies while the test pumps events,
 * and the started task is awaited afterwards. Failure tests break the port at a chosen write and
 * then carry on over a second link.
 */
#include "control/controlcycle.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <memory>
#include <vector>

#include "common/clock.h"
#include "device/boardlink.h"
#include "support/eventloop.h"
#include "support/simtransport.h"

namespace tk::control {

// Puts the cycle into states that take many ticks to reach.
struct CycleProbe {
    // Gives a mutable reference, so a test's writes are what the next tick reads. The struct stays
    // outside the unnamed namespace, where a friend declaration in tk::control can name it.
    static CycleState& State(ControlCycle& cycle) { return cycle.m_state; }
};

namespace {

using testing::PumpUntil;
using testing::SimTransport;

class CycleTest : public ::testing::Test {
protected:
    // The link takes the board's address and the cycle is built on the clock, fields and choices,
    // so these members must stay declared before their users. Tests change fields and choices
    // after construction and expect the next tick to see them.
    CycleTest() : link(&board), cycle(clock, fields, choices) {
        cycle.SetLink(&link);
        cycle.Load();
        QObject::connect(&cycle, &ControlCycle::tickProgressed,
                         [this](const TickResult& r) { steps.push_back(r.step); });
        QObject::connect(&cycle, &ControlCycle::tickCompleted, [this](const TickResult& r) {
            ++ticks;
            last = r;
        });
        QObject::connect(&cycle, &ControlCycle::linkLost, [this] { ++lost; });
        ControlCycle::Hooks hooks;
        hooks.resetChart = [this](common::ClockMs) { ++chartResets; };
        hooks.tickDone = [this](const TickResult& r) {
            ++tickDones;
            doneStep = r.step;
        };
        cycle.SetHooks(hooks);
    }

    // Blocks while spinning the event loop until the task ends. That can be more than one tick: a
    // tick deferred by a timer event runs within the same call.
    void RunTick() { QCoro::waitFor(cycle.RunTicks()); }

    common::ManualClock clock{1000};
    SimTransport board;
    device::BoardLink link;
    OperatorFields fields;
    OperatorChoices choices;
    ControlCycle cycle;
    std::vector<TickStep> steps;
    TickResult last;
    int ticks = 0;
    int lost = 0;
    int chartResets = 0;
    int tickDones = 0;
    // Starts at a step other than kComplete, so the check for kComplete passes only if the
    // tickDone hook really delivered it.
    TickStep doneStep = TickStep::kSetpoint;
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
    EXPECT_EQ(tickDones, 1);
    EXPECT_EQ(doneStep, TickStep::kComplete);
    // Each step is told as it is done, in the order the board is talked to.
    EXPECT_EQ(steps,
              (std::vector<TickStep>{TickStep::kSetpoint, TickStep::kAmbient, TickStep::kProcess,
                                     TickStep::kRelay1, TickStep::kRelay2, TickStep::kPower}));
    // The tick's result is the tick's numbers.
    EXPECT_EQ(last.step, TickStep::kComplete);
    EXPECT_EQ(last.tickTime, 1000);
    // The result keeps the flag as it was during the tick, while the cycle's own state has already
    // moved on to false.
    EXPECT_TRUE(last.firstTick);
    EXPECT_NEAR(last.ambientTemp, 22.0, 0.01);
    EXPECT_NEAR(last.processTemp, 22.0, 0.2);
    EXPECT_EQ(last.processTemp, cycle.State().processTemp);
    EXPECT_EQ(last.setpoint, 0.0);
    EXPECT_EQ(last.outputPower, 0.0);
    EXPECT_EQ(last.programState, ProgramState::kNotLoaded);
    EXPECT_EQ(last.relays, RelayStates{});
}

TEST_F(CycleTest, APowerHeldBackBeforeSendingIsWhatTheBoardGets) {
    choices.powerMode = PowerMode::kManual;
    fields.manualPower.SetCaption("80");
    ControlCycle::Hooks hooks;
    double decided = -1;
    // The hook receives the result by reference after the power is decided and before it is sent.
    // It sees 80, writes 10 over it, and both the board and the reported result must carry 10.
    hooks.beforePower = [&](TickResult& r) {
        decided = r.outputPower;
        EXPECT_EQ(r.powerMode, PowerMode::kManual);
        r.outputPower = 10.0;
    };
    cycle.SetHooks(hooks);
    RunTick();
    EXPECT_EQ(decided, 80.0);
    EXPECT_EQ(board.model.PowerWord(), PowerWord(10.0));
    EXPECT_EQ(last.outputPower, 10.0);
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
    // The queued requests come first: 08 with index 03, then the calibration's own 02 with 500
    // samples. The ordinary tick follows with 01 for the ambient and a second 02 for the process,
    // which therefore already uses the new zero.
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
    // With index -1 there is nothing to send, so the first write is the ambient request and not
    // 08.
    EXPECT_EQ(board.WritesHex().first(), "01");
}

TEST_F(CycleTest, TimerEventsDuringATickLeaveExactlyOneDeferredTick) {
    board.holdReplies = true;
    // The task runs up to its first wait on the board and then returns here, which leaves the tick
    // open for the timer events below.
    auto running = cycle.RunTicks();
    ASSERT_TRUE(PumpUntil([&] { return board.writes.size() == 1; }));  // waiting for the ambient
    // Must be read before the board is released, because the deferred tick overwrites tickTime.
    const common::ClockMs firstStamp = cycle.State().tickTime;
    clock.Advance(700);  // the board takes longer than the period
    cycle.OnTimer();
    cycle.OnTimer();
    // The deferred call is a single name and not a queue, so the second timer event adds nothing
    // to the first.
    EXPECT_EQ(cycle.State().deferredCall, "Timer1_Timer");
    board.Release();
    QCoro::waitFor(std::move(running));
    EXPECT_EQ(ticks, 2);
    // The first tick is stamped 1000 and the deferred one starts with the clock at 1700, giving
    // 700.
    EXPECT_EQ(cycle.State().tickInterval, 700);
    EXPECT_EQ(common::ElapsedMs(firstStamp, cycle.State().tickTime), 700);
    EXPECT_TRUE(cycle.State().deferredCall.empty());
    // An ordinary tick makes nine writes, so two ticks make 18; a third tick would show here as
    // 27.
    EXPECT_EQ(board.writes.size(), 18);
}

TEST_F(CycleTest, ClosingDuringTheAdcReadEndsTheTickWithNothingAfterIt) {
    board.onWrite = [&](const QByteArray& request) {
        // Replies are held only from the ADC command on, so the ambient request before it is still
        // answered and the tick stops exactly at its second write.
        if (request == QByteArray(1, 0x02)) board.holdReplies = true;
    };
    auto running = cycle.RunTicks();
    ASSERT_TRUE(PumpUntil([&] { return board.writes.size() == 2; }));
    cycle.SetClosing();
    QCoro::waitFor(std::move(running));
    EXPECT_EQ(board.WritesHex(), (QStringList{"01", "02"}));  // no count, relay or power phase
    EXPECT_EQ(tickDones, 0);
    EXPECT_EQ(ticks, 0);
    EXPECT_TRUE(cycle.State().inTick);  // a closed-down tick is never finished
    // The task has ended although inTick stays set, so the two must not be taken for the same
    // thing.
    EXPECT_FALSE(cycle.TicksRunning());
}

TEST_F(CycleTest, APortFailureEndsTheTickAndIsReported) {
    // Hides the fixture's counter of the same name; this one takes the reason text.
    QString lost;
    QObject::connect(&cycle, &ControlCycle::linkLost, [&](const QString& why) { lost = why; });
    board.onWrite = [&](const QByteArray& request) {
        if (request == QByteArray(1, 0x0A)) {
            board.holdReplies = true;
            // Queued so that the failure arrives from the event loop after the write has returned,
            // when the tick is waiting for its reply, and not from inside the write call.
            QMetaObject::invokeMethod(
                &board, [&] { board.Fail("the adapter went away"); }, Qt::QueuedConnection);
        }
    };
    RunTick();
    EXPECT_EQ(lost, "the adapter went away");
    // Unlike closing, a port failure does finish the tick's state, so a later tick can start.
    EXPECT_FALSE(cycle.State().inTick);
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(tickDones, 0);
    EXPECT_FALSE(board.WritesHex().contains("04"));
}

TEST_F(CycleTest, ManualSetpointRuleClearsTheIntegralOnlyWhenClamped) {
    // The integral is cleared only when both conditions hold: the output is clamped, at either
    // end, and the setpoint was changed. The last two cases each drop one condition and must keep
    // 42.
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
        // Written after Load, so that nothing it sets can replace the prepared state.
        CycleProbe::State(cycle).power.saturation = c.saturation;
        CycleProbe::State(cycle).power.integralSum = 42.0;
        CycleProbe::State(cycle).setpointChanged = c.setpointChanged;
        // Only the leading number counts: the trailing word is ignored and the setpoint becomes
        // 150.5.
        fields.manualSetpoint.SetCaption("150.5 degrees");
        RunTick();
        EXPECT_EQ(cycle.State().power.integralSum, c.integralAfter) << c.saturation;
        EXPECT_FALSE(cycle.State().setpointChanged);
        EXPECT_EQ(cycle.State().setpoint, 150.5);
    }
    EXPECT_EQ(last.setpoint, 150.5);
}

TEST_F(CycleTest, ManualPowerReachesTheBoardAsItsWord) {
    choices.powerMode = PowerMode::kManual;
    fields.manualPower.SetCaption("30");
    RunTick();
    // The word goes out high byte first: 4 * 256 + 204 = 1228.
    EXPECT_EQ(board.WritesHex().last(), "04 cc");  // 1228
    EXPECT_EQ(board.model.PowerWord(), 1228);
    EXPECT_EQ(last.outputPower, 30.0);
}

// A board request that fails on the port: the count of the request whose first byte is
// `command` never gets its reply, the line is reported lost. The next tick talks through a new
// link, as after a reconnect.
class CycleRequestFailureTest : public CycleTest {
protected:
    void FailOnTheCountOf(char command) {
        // A request is two writes, the command byte and then its argument. The flag lives in the
        // mutable lambda between calls: the command arms it, and the very next write brings the
        // failure.
        board.onWrite = [this, command, armed = false](const QByteArray& request) mutable {
            if (request == QByteArray(1, command)) {
                armed = true;
            } else if (armed) {
                armed = false;
                board.onWrite = nullptr;
                QMetaObject::invokeMethod(
                    &board, [this] { board.Fail("the adapter went away"); }, Qt::QueuedConnection);
            }
        };
    }
    void Reconnect() {
        testing::PumpFor(20);  // the old link's late reply goes nowhere
        again = std::make_unique<device::BoardLink>(&board);
        cycle.SetLink(again.get());
        // Emptied so that the position checks after a reconnect count from the new tick's first
        // write.
        board.writes.clear();
    }
    std::unique_ptr<device::BoardLink> again;
};

TEST_F(CycleRequestFailureTest, AZeroCalibrationCutShortKeepsTheZeroAndIsAskedAgain) {
    fields.adcZero.SetCaption("12345");
    cycle.RequestZeroCalibration();
    FailOnTheCountOf(0x02);
    RunTick();
    ASSERT_EQ(lost, 1);
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(fields.adcZero.Caption(), "12345") << "the zero must not be left blank";
    EXPECT_EQ(fields.adcZero.Value(), 12345.0);
    // The request stays pending until it succeeds, which is what makes the next tick repeat it
    // without being asked.
    EXPECT_TRUE(cycle.State().zeroCalibrationPending);

    Reconnect();
    RunTick();
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(board.WritesHex().mid(0, 3), (QStringList{"02", "01 f4", "01"}));
    EXPECT_NE(fields.adcZero.Caption(), "12345");
    EXPECT_FALSE(fields.adcZero.Caption().empty());
    EXPECT_FALSE(cycle.State().zeroCalibrationPending);
    EXPECT_NEAR(last.processTemp, last.ambientTemp, 0.2);
}

TEST_F(CycleRequestFailureTest, ACycleTimeUpdateCutShortIsSentAgain) {
    choices.cycleTimeIndex = 3;
    cycle.RequestCycleTimeUpdate();
    // For this command the write that fails is the index 03, so the board's answer to the whole
    // request is never received.
    FailOnTheCountOf(0x08);
    RunTick();
    ASSERT_EQ(lost, 1);
    EXPECT_TRUE(cycle.State().cycleTimeUpdatePending);

    Reconnect();
    RunTick();
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(board.WritesHex().mid(0, 3), (QStringList{"08", "03", "01"}));
    EXPECT_EQ(board.model.CycleIndex(), 3);
    EXPECT_FALSE(cycle.State().cycleTimeUpdatePending);
}

TEST_F(CycleTest, ClosingDuringAZeroCalibrationKeepsTheZero) {
    fields.adcZero.SetCaption("12345");
    cycle.RequestZeroCalibration();
    board.onWrite = [&](const QByteArray& request) {
        if (request == QByteArray(1, 0x02)) board.holdReplies = true;
    };
    auto running = cycle.RunTicks();
    // One write is enough here: the calibration's 02 goes out ahead of the ambient request.
    ASSERT_TRUE(PumpUntil([&] { return board.writes.size() == 1; }));
    EXPECT_EQ(fields.adcZero.Caption(), "");  // blank while the board measures
    cycle.SetClosing();
    QCoro::waitFor(std::move(running));
    // What is saved at exit is the zero the board measured last, never a blank.
    EXPECT_EQ(fields.adcZero.Caption(), "12345");
}

TEST_F(CycleTest, TheOperatorsCommandsReachTheBoard) {
    choices.relay1.mode = RelayMode::kManual;
    choices.relay2.mode = RelayMode::kManual;
    // The value is a bit mask with relay 1 in bit 0 and relay 2 in bit 1, so 2 means only relay 2.
    // Adding relay 1 gives 3, and dropping relay 2 then leaves 1.
    cycle.ApplyBoardRelays(2);  // the board had relay 2 on when connected
    EXPECT_EQ(cycle.State().relays, (RelayStates{false, true}));
    cycle.SetRelay(1, true);
    RunTick();
    EXPECT_EQ(board.model.Relays(), 3);
    cycle.SetRelay(2, false);
    clock.Advance(500);
    RunTick();
    EXPECT_EQ(board.model.Relays(), 1);
    EXPECT_EQ(last.relays, (RelayStates{true, false}));
}

// Full scale is 4095, so 30 percent is 1228.5 and 50 percent is 2047.5. The expected 1228 and 2048
// are the even neighbours: truncating would fail the second and rounding halves up would fail the
// first.
TEST(CycleFormulas, PowerWords) {
    EXPECT_EQ(PowerWord(30), 1228);
    EXPECT_EQ(PowerWord(50), 2048);
    EXPECT_EQ(PowerWord(100), 4095);
    EXPECT_EQ(PowerWord(0), 0);
}

}  // namespace
}  // namespace tk::control
