/*
 * Drives SetpointProgram through time on a manual clock and checks the setpoint, state, segment,
 * labels and relay switching it yields. A test loads a table into ProgramFixture, starts it, then
 * advances the clock and ticks; Tick hands the time, relay modes and process temperature to Step,
 * which changes the fixture's setpoint and relay states in place. Those fields carry over from
 * tick to tick, so a test can overwrite one and see whether the program touches it again. Load has
 * to come before Start. Parameterised suites repeat long runs across the 32-bit clock wraps and
 * list the button and holdback cases.
 */
#include "control/program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"

namespace tk::control {
namespace {

using common::ClockMs;
using State = ProgramState;

constexpr std::int64_t kMinute = 60000;

// A program on a manual clock, driven the way the control cycle drives it: a stopped or unloaded
// program leaves the manual setpoint, a holding one leaves the setpoint alone.
class ProgramFixture {
public:
    // Negative starts are valid clock readings: taken as unsigned they lie just below 2^32, so
    // -300000 passes through zero after five minutes.
    explicit ProgramFixture(ClockMs start = 0) : m_clock(start) {}

    void Load(ProgramTable table) { m_program.Load(std::move(table), "test.prg"); }
    void Start() { m_program.Start(m_setpoint); }

    // One tick now; lagMs is how long before the step the tick took its time stamp.
    void Tick(std::int64_t lagMs = 0) {
        ProgramTick tick;
        // The subtraction is done unsigned because a signed one could overflow near the clock's
        // limits, which is undefined behaviour. With the clock at 600004 and a lag of 4, the tick
        // is stamped 600000.
        tick.tickTime = static_cast<ClockMs>(static_cast<std::uint32_t>(m_clock.NowMs()) -
                                             static_cast<std::uint32_t>(lagMs));
        tick.manualSetpoint = m_manualSetpoint;
        tick.relay1Mode = m_relay1Mode;
        tick.relay2Mode = m_relay2Mode;
        tick.processTemp = m_process;
        tick.holdbackBand = m_band;
        // The state is read before the step. On the tick that ends the program the running branch
        // is still taken, so the manual setpoint seen in that tick comes from Step itself, not
        // from the stopped branch.
        switch (m_program.State()) {
            case State::kNotLoaded:
            case State::kStopped:
                m_setpoint = m_manualSetpoint;
                break;
            case State::kRunning:
                m_program.Step(tick, m_setpoint, m_relays);
                break;
            case State::kHolding:
                break;
        }
    }
    void Advance(std::int64_t ms) { m_clock.Advance(ms); }
    // Time moves first, so the step sees the whole interval as elapsed. An advance of 0 steps at
    // an unchanged time, which lets a test enter row 1 with none of it used.
    void AdvanceAndTick(std::int64_t ms) {
        Advance(ms);
        Tick();
    }

    // Declared ahead of m_program, whose initialiser uses it: members are constructed in
    // declaration order.
    common::ManualClock m_clock;
    SetpointProgram m_program{m_clock};
    // Carried from tick to tick; Step, the stopped branch above and Resume write it, and Start is
    // given its present value.
    double m_setpoint = 0.0;
    // No table in these tests has a row at 20, so a final setpoint of 20 shows that the program
    // has let go.
    double m_manualSetpoint = 20.0;
    RelayStates m_relays;
    RelayMode m_relay1Mode = RelayMode::kProgrammed;
    RelayMode m_relay2Mode = RelayMode::kProgrammed;
    // Empty by default, meaning no measurement; rows without the holdback bit run regardless.
    std::optional<double> m_process;  // the measured process temperature the step is given
    // Allowed distance from the setpoint in degrees, above or below; a process exactly 5 away
    // still counts as within.
    double m_band = 5.0;
};

// 25 degrees rising to 150 over 10 minutes, 30 minutes at 150, end.
const ProgramTable kRampSoak = {{25, 10, 0}, {150, 30, 0}, {150, 0, 0}};

class RampSoakTest : public testing::TestWithParam<ClockMs> {};

// Started at 0, just before the signed 32-bit wrap and just before the unsigned one.
INSTANTIATE_TEST_SUITE_P(Program, RampSoakTest,
                         testing::Values(ClockMs{0}, std::numeric_limits<ClockMs>::max() - 300000,
                                         ClockMs{-300000}));

// For the two shifted starts the wrap falls about five minutes in, half way up the ramp, where a
// wrong interval would show as a jump. The first tick comes after 300 ms and the others 500 ms
// apart, so row 1 ends between two ticks, at 599800 and 600300 ms.
TEST_P(RampSoakTest, RampsSoaksAndEndsInOneTick) {
    ProgramFixture f(GetParam());
    f.Load(kRampSoak);
    f.Start();
    EXPECT_EQ(f.m_program.StatusText(), "Running...");

    f.AdvanceAndTick(300);
    // The first tick already counts the 300 ms since Start: 25 + 125 * 300 / 600000 = 25.0625.
    EXPECT_DOUBLE_EQ(f.m_setpoint, 25 + 125.0 * 300 / (10 * kMinute));
    EXPECT_EQ(f.m_program.SegmentText(), "Segment 1");

    std::int64_t t = 300;
    while (t + 500 < 10 * kMinute) {
        f.AdvanceAndTick(500);
        t += 500;
        // The tolerance covers rounding in the interpolation. ASSERT stops at the first bad tick
        // instead of reporting up to 1199 of them.
        ASSERT_NEAR(f.m_setpoint, 25 + 125.0 * t / (10 * kMinute), 1e-9) << "at " << t << " ms";
        ASSERT_EQ(f.m_program.Segment(), 1);
    }
    // The first tick at or after 10 minutes enters row 2 at its own temperature.
    f.AdvanceAndTick(500);
    t += 500;
    EXPECT_EQ(f.m_program.SegmentText(), "Segment 2");
    // A ramp carried on to 600300 ms would give 150.0625, so equality shows that row 1's slope has
    // been dropped.
    EXPECT_EQ(f.m_setpoint, 150);
    const std::int64_t row2Start = t;

    // Counted from the entering tick at 600300 ms, 3599 further ticks stay in the soak and the
    // 3600th, half an hour on, ends it.
    while (t + 500 < row2Start + 30 * kMinute) {
        f.AdvanceAndTick(500);
        t += 500;
        ASSERT_EQ(f.m_setpoint, 150);
        ASSERT_EQ(f.m_program.State(), State::kRunning);
    }
    // The terminating row ends the program and gives back the manual setpoint in the same tick.
    f.AdvanceAndTick(500);
    EXPECT_EQ(f.m_program.State(), State::kStopped);
    EXPECT_EQ(f.m_program.StatusText(), "Stopped");
    EXPECT_EQ(f.m_program.SegmentText(), "");
    EXPECT_EQ(f.m_setpoint, 20);
    // Segment keeps the number of the row the program ended on, while SegmentText is empty once it
    // has stopped.
    EXPECT_EQ(f.m_program.Segment(), 3);
}

// Half the ramp gives 25 + 62.5 = 87.5 degrees with five minutes left, so the slope must stay at
// 12.5 a minute. Stretching the remaining rise over ten minutes would halve it.
TEST(Program, HoldHalfWayAndResumeKeepsTheSlope) {
    ProgramFixture f;
    f.Load(kRampSoak);
    f.Start();
    for (int i = 0; i < 600; ++i) f.AdvanceAndTick(500);  // 5 minutes
    EXPECT_DOUBLE_EQ(f.m_setpoint, 87.5);

    f.m_program.Hold();
    EXPECT_EQ(f.m_program.State(), State::kHolding);
    EXPECT_EQ(f.m_program.StatusText(), "Holding");
    for (int i = 0; i < 600; ++i) {
        f.m_manualSetpoint = 300;  // a held program ignores the manual field
        f.AdvanceAndTick(500);
        ASSERT_EQ(f.m_setpoint, 87.5);
    }
    EXPECT_EQ(f.m_program.SegmentText(), "Segment 1");

    // From Holding, Start resumes row 1 instead of beginning it again: one minute later the
    // setpoint must be 100, not 37.5.
    f.m_program.Start(f.m_setpoint);
    EXPECT_EQ(f.m_program.StatusText(), "Running...");
    std::int64_t x = 0;
    while (x + 500 < 5 * kMinute) {
        f.AdvanceAndTick(500);
        x += 500;
        ASSERT_NEAR(f.m_setpoint, 87.5 + 125.0 * x / (10 * kMinute), 1e-9);
        ASSERT_EQ(f.m_program.Segment(), 1);
    }
    f.AdvanceAndTick(500);  // the remaining 5 minutes have run out
    EXPECT_EQ(f.m_program.Segment(), 2);
    EXPECT_EQ(f.m_setpoint, 150);
}

// A row with the hold bit is entered at its own temperature and holds at once. Its time counts
// from the tick's stamp, so what remains after the hold is shorter by the stamp's age: stamp
// 600000, clock 600004, remaining 1199996 ms.
TEST(Program, HoldRowHoldsAtItsTemperatureAndResumesWithItsFullDurationLessTheTick) {
    ProgramFixture f;
    f.Load({{25, 10, 0}, {150, 20, kHoldFlag}, {200, 0, 0}});
    f.Start();
    for (int i = 0; i < 1199; ++i) f.AdvanceAndTick(500);
    ASSERT_EQ(f.m_program.Segment(), 1);
    // The tick that enters row 2 stamped its time 4 ms before the step read the clock.
    f.Advance(504);
    f.Tick(4);
    EXPECT_EQ(f.m_program.State(), State::kHolding);
    EXPECT_EQ(f.m_program.StatusText(), "Holding");
    EXPECT_EQ(f.m_program.SegmentText(), "Segment 2");
    EXPECT_EQ(f.m_setpoint, 150);

    // An hour in the hold costs the row nothing; its countdown goes on from Start.
    f.AdvanceAndTick(60 * kMinute);
    EXPECT_EQ(f.m_setpoint, 150);
    f.Start();
    f.AdvanceAndTick(10 * kMinute);
    // Half of the row's 20 minutes takes half of its 50 degrees: 150 + 25.
    EXPECT_DOUBLE_EQ(f.m_setpoint, 175);
    // 600000 + 599995 ms leaves one millisecond, which the next tick uses up.
    f.AdvanceAndTick(10 * kMinute - 5);
    EXPECT_EQ(f.m_program.State(), State::kRunning);
    f.AdvanceAndTick(1);
    EXPECT_EQ(f.m_program.State(), State::kStopped) << "20 minutes less 4 ms after resuming";
    EXPECT_EQ(f.m_setpoint, 20);
}

TEST(Program, RowOneOfDurationZeroEndsAtTheFirstTickWithItsRelayBits) {
    ProgramFixture f;
    // Bits 1 and 4 switch relays 1 and 2 on. With a duration of 0 the first row is also the
    // terminating row, and its relay bits still act before the program stops.
    f.Load({{80, 0, 1 | 4}});
    // Neither the row's 80 nor the manual 20, so the final check shows where the setpoint came
    // from.
    f.m_setpoint = 55;
    f.Start();
    f.AdvanceAndTick(300);
    EXPECT_EQ(f.m_program.State(), State::kStopped);
    EXPECT_EQ(f.m_program.StatusText(), "Stopped");
    EXPECT_EQ(f.m_program.SegmentText(), "");
    EXPECT_EQ(f.m_setpoint, 20);
    EXPECT_EQ(f.m_relays, (RelayStates{true, true}));
}

// The first step enters row 1 however late it comes, so that row's relay bits are not lost; the
// step after it moves on to row 2.
TEST(Program, RowOneThatRanOutIsStillEnteredOnceAndNotOvershot) {
    ProgramFixture f;
    // Row 1 lasts 60 ms, less than the wait for the first tick.
    f.Load({{25, 0.001, 1}, {150, 10, 4}, {150, 0, 0}});
    f.Start();
    f.AdvanceAndTick(300);
    EXPECT_EQ(f.m_program.SegmentText(), "Segment 1");
    EXPECT_TRUE(f.m_relays.relay1On);
    EXPECT_FALSE(f.m_relays.relay2On);
    // Without a limit at the row's end the slope would give 25 + 125 * 300 / 60 = 650 degrees.
    EXPECT_EQ(f.m_setpoint, 150) << "the end of row 1's ramp, not beyond it";

    f.AdvanceAndTick(500);
    EXPECT_EQ(f.m_program.SegmentText(), "Segment 2");
    EXPECT_TRUE(f.m_relays.relay2On);
    EXPECT_EQ(f.m_setpoint, 150);
}

TEST(Program, RowOneHoldBitActsOnceEvenWhenTheRowRanOut) {
    ProgramFixture f;
    f.Load({{25, 0.001, kHoldFlag | 1}, {150, 10, 0}, {150, 0, 0}});
    f.Start();
    f.AdvanceAndTick(300);
    EXPECT_EQ(f.m_program.State(), State::kHolding);
    // The hold keeps the row's starting temperature, although its 60 ms have passed and the ramp
    // alone would stand at 150.
    EXPECT_EQ(f.m_setpoint, 25);
    EXPECT_TRUE(f.m_relays.relay1On);

    f.AdvanceAndTick(500);
    f.Start();
    // Cleared by hand, because a relay left on could not show whether row 1 was entered again.
    f.m_relays.relay1On = false;
    f.AdvanceAndTick(500);
    EXPECT_EQ(f.m_program.State(), State::kRunning);
    EXPECT_EQ(f.m_program.SegmentText(), "Segment 2");
    EXPECT_EQ(f.m_setpoint, 150);
    EXPECT_FALSE(f.m_relays.relay1On) << "row 1's bits are not applied a second time";
}

// Bits 1 and 2 switch relay 1 on and off, bits 4 and 8 do the same for relay 2. A row without a
// bit for a relay leaves it as it was, which is why relay 1 stays off through row 2.
TEST(Program, RelayBitsActOnlyAtRowEntryAndOnlyInProgrammedMode) {
    ProgramFixture f;
    f.m_relay2Mode = RelayMode::kManual;
    f.Load({{25, 1, 1 | 4}, {25, 1, 4}, {25, 0, 2 | 8}});
    f.Start();
    f.AdvanceAndTick(300);
    EXPECT_EQ(f.m_relays, (RelayStates{true, false}));

    // Switching relay 2 to Programmed in the middle of the row does nothing until the next row.
    f.m_relay2Mode = RelayMode::kProgrammed;
    f.m_relays.relay1On = false;
    // 300 + 119 * 500 = 59800 ms, the last tick inside row 1's minute.
    for (int i = 0; i < 119; ++i) f.AdvanceAndTick(500);
    EXPECT_EQ(f.m_program.Segment(), 1);
    EXPECT_EQ(f.m_relays, (RelayStates{false, false}));

    f.AdvanceAndTick(500);
    EXPECT_EQ(f.m_program.Segment(), 2);
    EXPECT_EQ(f.m_relays, (RelayStates{false, true}));

    f.AdvanceAndTick(kMinute);
    EXPECT_EQ(f.m_program.State(), State::kStopped);
    EXPECT_EQ(f.m_relays, (RelayStates{false, false})) << "the terminating row switches too";
}

// 40 days are 3456000000 ms, above the signed 32-bit limit of 2147483647 but below the unsigned
// one of 4294967295, so a signed interval would turn negative. The start at -5000 adds a pass
// through zero on the first tick.
TEST(Program, RowLongerThanTheSigned32BitIntervalStillRamps) {
    ProgramFixture f(-5000);
    f.Load({{0, 40 * 24 * 60, 0}, {400, 0, 0}});  // 40 days
    f.Start();
    const std::int64_t sixHours = 6 * 60 * kMinute;
    // 30 days are 2592000000 ms, already past the signed limit, and three quarters of 400 degrees
    // is 300.
    for (int i = 0; i < 4 * 30; ++i) f.AdvanceAndTick(sixHours);
    EXPECT_NEAR(f.m_setpoint, 300, 1e-9);
    EXPECT_EQ(f.m_program.State(), State::kRunning);
    for (int i = 0; i < 4 * 10; ++i) f.AdvanceAndTick(sixHours);
    EXPECT_EQ(f.m_program.State(), State::kStopped);
}

TEST(Program, StartAfterStopBeginsAgainAtRowOne) {
    ProgramFixture f;
    f.Load(kRampSoak);
    f.Start();
    // 1500 ticks are 12.5 minutes, which is 2.5 minutes into the soak.
    for (int i = 0; i < 1500; ++i) f.AdvanceAndTick(500);
    ASSERT_EQ(f.m_program.Segment(), 2);
    f.m_program.Stop();
    f.AdvanceAndTick(500);
    EXPECT_EQ(f.m_setpoint, 20);
    EXPECT_EQ(f.m_program.Segment(), 2) << "kept after the program stops";

    f.Start();
    // No time has passed since Start, so the setpoint must be exactly row 1's 25.
    f.AdvanceAndTick(0);
    EXPECT_EQ(f.m_program.SegmentText(), "Segment 1");
    EXPECT_EQ(f.m_setpoint, 25);
}

// The buttons and a new load in every state: the resulting state and the two labels.
enum class Action { kStart, kStop, kHold, kLoad };
// kLoaded and kStoppedAfterRunning share ProgramState::kStopped; the status label tells them
// apart, empty before the first run and Stopped after it.
enum class From { kNotLoaded, kLoaded, kRunning, kHolding, kStoppedAfterRunning };

// The expected values hold right after the action, with no tick in between. A fresh Start
// therefore shows Running... with an empty segment label.
struct StateCase {
    From from;
    Action action;
    State state;
    const char* status;
    const char* segment;
};

// Gives gtest readable values in place of raw bytes. The numbers are enumerator positions: from 2
// action 1 is Stop while running.
void PrintTo(const StateCase& c, std::ostream* os) {
    *os << "from " << static_cast<int>(c.from) << " action " << static_cast<int>(c.action);
}

class StateTableTest : public testing::TestWithParam<StateCase> {};

TEST_P(StateTableTest, ActionGivesStateAndLabels) {
    const StateCase& c = GetParam();
    ProgramFixture f;
    if (c.from != From::kNotLoaded) f.Load(kRampSoak);
    if (c.from == From::kRunning || c.from == From::kHolding ||
        c.from == From::kStoppedAfterRunning) {
        f.Start();
        // One tick has to enter row 1, since the segment label is empty until then.
        f.AdvanceAndTick(500);
    }
    if (c.from == From::kHolding) f.m_program.Hold();
    if (c.from == From::kStoppedAfterRunning) f.m_program.Stop();

    switch (c.action) {
        case Action::kStart:
            f.Start();
            break;
        case Action::kStop:
            f.m_program.Stop();
            break;
        case Action::kHold:
            f.m_program.Hold();
            break;
        case Action::kLoad:
            // Title and row count both differ from the first load, so the checks below show that
            // the table was replaced, even when the program was running or holding.
            f.m_program.Load({{40, 5, 0}, {40, 0, 0}}, "other.prg");
            break;
    }
    EXPECT_EQ(f.m_program.State(), c.state);
    EXPECT_EQ(f.m_program.StatusText(), c.status);
    EXPECT_EQ(f.m_program.SegmentText(), c.segment);
    if (c.action == Action::kLoad) {
        EXPECT_EQ(f.m_program.FileTitle(), "other.prg");
        EXPECT_EQ(f.m_program.Table().size(), 2u);
    }
}

constexpr State kNone = State::kNotLoaded;
constexpr State kStopped = State::kStopped;
constexpr State kRunning = State::kRunning;
constexpr State kHolding = State::kHolding;

INSTANTIATE_TEST_SUITE_P(
    Program, StateTableTest,
    testing::Values(StateCase{From::kNotLoaded, Action::kStart, kNone, "", ""},
                    StateCase{From::kNotLoaded, Action::kStop, kNone, "", ""},
                    StateCase{From::kNotLoaded, Action::kHold, kNone, "", ""},
                    StateCase{From::kNotLoaded, Action::kLoad, kStopped, "", ""},
                    StateCase{From::kLoaded, Action::kStart, kRunning, "Running...", ""},
                    StateCase{From::kLoaded, Action::kStop, kStopped, "", ""},
                    StateCase{From::kLoaded, Action::kHold, kStopped, "", ""},
                    StateCase{From::kLoaded, Action::kLoad, kStopped, "", ""},
                    StateCase{From::kRunning, Action::kStart, kRunning, "Running...", "Segment 1"},
                    StateCase{From::kRunning, Action::kStop, kStopped, "Stopped", ""},
                    StateCase{From::kRunning, Action::kHold, kHolding, "Holding", "Segment 1"},
                    StateCase{From::kRunning, Action::kLoad, kStopped, "Stopped", ""},
                    StateCase{From::kHolding, Action::kStart, kRunning, "Running...", "Segment 1"},
                    StateCase{From::kHolding, Action::kStop, kStopped, "Stopped", ""},
                    StateCase{From::kHolding, Action::kHold, kHolding, "Holding", "Segment 1"},
                    StateCase{From::kHolding, Action::kLoad, kStopped, "Stopped", ""},
                    StateCase{From::kStoppedAfterRunning, Action::kHold, kStopped, "Stopped", ""},
                    StateCase{From::kStoppedAfterRunning, Action::kLoad, kStopped, "Stopped", ""}));

// Holdback (bit 32): the soak row's time counts only while the process is within the band; the
// program ends later by exactly the time it waited. Run across both wraps of the clock.
class HoldbackSoakTest : public testing::TestWithParam<ClockMs> {};

// The two shifted starts reach their wrap about five minutes in, in the middle of the long wait.
INSTANTIATE_TEST_SUITE_P(Program, HoldbackSoakTest,
                         testing::Values(ClockMs{0}, std::numeric_limits<ClockMs>::max() - 300000,
                                         ClockMs{-300000}));

TEST_P(HoldbackSoakTest, FlaggedSoakWaitsWhileTheFurnaceLagsAndEndsThatMuchLater) {
    ProgramFixture f(GetParam());
    f.Load({{150, 10, kHoldbackFlag}, {150, 0, 0}});
    f.m_process = 120.0;  // 30 below
    f.Start();
    f.AdvanceAndTick(500);  // enters row 1: no time has passed in it yet
    EXPECT_EQ(f.m_setpoint, 150);

    // Twenty minutes 30 degrees below: the row's ten minutes do not run out.
    std::int64_t t = 500;
    for (; t < 20 * kMinute; t += 500) {
        f.AdvanceAndTick(500);
        ASSERT_EQ(f.m_program.State(), State::kRunning) << "at " << t << " ms";
        ASSERT_EQ(f.m_program.StatusText(), "Holdback");
        ASSERT_EQ(f.m_setpoint, 150);
    }
    // The wait lasted twice the row's duration, yet no more than about one tick of it may be gone.
    EXPECT_NEAR(f.m_program.Position().remainingMs, 10 * kMinute, 500);

    // Within the band (4.5 below): the row runs its ten minutes and no more.
    f.m_process = 145.5;
    f.AdvanceAndTick(500);
    EXPECT_EQ(f.m_program.StatusText(), "Running...");
    // Row 1's time runs from Start, so the half second before its first step counts too.
    std::int64_t counted = 500 + 500;
    while (f.m_program.State() == State::kRunning) {
        f.AdvanceAndTick(500);
        counted += 500;
        // Bounds the loop as well: a program that went on waiting would otherwise never leave
        // Running.
        ASSERT_LE(counted, 10 * kMinute + 1000);
    }
    EXPECT_GE(counted, 10 * kMinute);
    EXPECT_EQ(f.m_program.StatusText(), "Stopped");
}

TEST(Program, FlaggedRampPausesOutsideTheBandAndGoesOnWithItsSlope) {
    ProgramFixture f;
    f.Load({{100, 10, kHoldbackFlag}, {200, 0, 0}});  // 10 degrees a minute
    f.m_process = 100.0;
    f.Start();
    f.AdvanceAndTick(0);
    for (int i = 0; i < 6 * 120; ++i) {  // 6 minutes, the furnace following the setpoint
        // Set before the tick, so the process trails the new setpoint by one tick's rise, about
        // 0.08 degrees, far inside the band of 5.
        f.m_process = f.m_setpoint;
        f.AdvanceAndTick(500);
    }
    EXPECT_NEAR(f.m_setpoint, 160, 1e-9);

    // The furnace stops at 150, 10 below: the ramp stands still.
    f.m_process = 150.0;
    // Two minutes that would have brought the ramp to 180 had they counted.
    for (int i = 0; i < 240; ++i) f.AdvanceAndTick(500);
    EXPECT_EQ(f.m_program.StatusText(), "Holdback");
    EXPECT_NEAR(f.m_setpoint, 160, 1e-9);
    const double paused = f.m_setpoint;

    f.m_process = paused;
    // The interval that ends with the process back in the band counts in full: 500 and 59500 ms
    // together make the minute that is worth 10 degrees.
    f.AdvanceAndTick(500);
    f.AdvanceAndTick(kMinute - 500);
    EXPECT_NEAR(f.m_setpoint, paused + 10, 1e-9);
    EXPECT_EQ(f.m_program.Segment(), 1);
}

// Only the flag makes a row wait: the same rows without it, with the furnace far away or not
// measured yet, run on time; with it and no measurement, the row waits.
struct HoldbackCase {
    const char* name;
    int flags;
    std::optional<double> process;
    double band;
    bool waits;
};

class HoldbackCaseTest : public testing::TestWithParam<HoldbackCase> {};

TEST_P(HoldbackCaseTest, RowWaitsOnlyWhenFlaggedAndOutsideTheBand) {
    const HoldbackCase& c = GetParam();
    ProgramFixture f;
    f.Load({{150, 1, c.flags}, {150, 0, 0}});
    f.m_process = c.process;
    f.m_band = c.band;
    f.Start();
    // 122 ticks of 500 ms are 61 seconds, one more than the row's minute, so a row that does not
    // wait has ended by then.
    for (int i = 0; i <= 2 * 60 + 1; ++i) f.AdvanceAndTick(500);
    EXPECT_EQ(f.m_program.State(), c.waits ? State::kRunning : State::kStopped);
    EXPECT_EQ(f.m_program.StatusText(), c.waits ? "Holdback" : "Stopped");
}

// The band includes its edge, 155 for a setpoint of 150, and applies above as well as below. A
// negative or NaN band acts as 0: a process at exactly 150 still runs the row, one at 150.5 makes
// it wait. The lambda puts the name into the test's name, so names must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Program, HoldbackCaseTest,
    testing::Values(HoldbackCase{"UnflaggedFarBelow", 0, 20.0, 5.0, false},
                    HoldbackCase{"UnflaggedNotMeasured", 0, std::nullopt, 5.0, false},
                    HoldbackCase{"FlaggedAtTheBandEdge", kHoldbackFlag, 155.0, 5.0, false},
                    HoldbackCase{"FlaggedJustAboveTheBand", kHoldbackFlag, 155.01, 5.0, true},
                    HoldbackCase{"FlaggedNotMeasured", kHoldbackFlag, std::nullopt, 5.0, true},
                    HoldbackCase{"FlaggedWithOtherBits", kHoldbackFlag | 1 | 4, 100.0, 5.0, true},
                    HoldbackCase{"NegativeBandIsZero", kHoldbackFlag, 150.0, -3.0, false},
                    HoldbackCase{"NaNBandIsZero", kHoldbackFlag, 150.5,
                                 std::numeric_limits<double>::quiet_NaN(), true}),
    [](const auto& info) { return std::string(info.param.name); });

// Four counted minutes leave six; charging the four waited minutes as well would leave two. The
// 400 ms after the last tick lie within the tolerance.
TEST(Program, HoldDuringHoldbackDoesNotUseUpTheWaitedTime) {
    ProgramFixture f;
    f.Load({{150, 10, kHoldbackFlag}, {150, 0, 0}});
    f.m_process = 150.0;
    f.Start();
    f.AdvanceAndTick(0);
    for (int i = 0; i < 4 * 120; ++i) f.AdvanceAndTick(500);  // 4 minutes counted
    f.m_process = 100.0;
    for (int i = 0; i < 4 * 120; ++i) f.AdvanceAndTick(500);  // 4 minutes waited
    f.Advance(400);
    f.m_program.Hold();
    EXPECT_EQ(f.m_program.StatusText(), "Holding");
    EXPECT_NEAR(f.m_program.Position().remainingMs, 6 * kMinute, 500);
}

// Row 1 climbs 100 degrees in 10 minutes, so 95 plus three more minutes ends exactly at row 2's
// 125.
TEST(Program, ResumeContinuesARowWithItsRemainingTimeAndSlope) {
    ProgramFixture f;
    f.Load({{25, 10, 1}, {125, 5, 0}, {125, 0, 0}});
    f.m_relays = RelayStates{};
    // 3 minutes left of row 1, standing at 95: the row's own slope (10 a minute) takes it on.
    ASSERT_TRUE(f.m_program.Resume(1, 3 * kMinute, 95, false, f.m_setpoint));
    // Resume writes the setpoint itself, before a tick has run.
    EXPECT_EQ(f.m_setpoint, 95);
    EXPECT_EQ(f.m_program.StatusText(), "Running...");
    EXPECT_EQ(f.m_program.SegmentText(), "Segment 1");
    f.AdvanceAndTick(kMinute);
    EXPECT_NEAR(f.m_setpoint, 105, 1e-9);
    EXPECT_FALSE(f.m_relays.relay1On) << "the row's entry actions are not repeated";
    const ProgramPosition at = f.m_program.Position();
    EXPECT_EQ(at.segment, 1);
    EXPECT_NEAR(at.remainingMs, 2 * kMinute, 1e-9);
    // Elapsed time is the row's 10 minutes less the 2 that remain, although the program has run
    // for just one minute since Resume.
    EXPECT_NEAR(at.elapsedMs, 8 * kMinute, 1e-9);
    EXPECT_NEAR(at.setpoint, 105, 1e-9);
    f.AdvanceAndTick(2 * kMinute);
    EXPECT_EQ(f.m_program.Segment(), 2);
    EXPECT_EQ(f.m_setpoint, 125);
}

TEST(Program, ResumeRefusesWhatTheTableCannotRun) {
    ProgramFixture f;
    f.Load({{25, 10, 0}, {125, 0, 0}});
    // Rows count from 1, so 0 is no row; row 2 is the terminating one with nothing to run, row 3
    // lies past the end, and a negative or NaN remaining time is refused too. A refusal leaves the
    // program stopped, so the next case starts from the same state.
    for (const auto& [row, remaining] : std::vector<std::pair<std::int32_t, double>>{
             {0, 1000}, {2, 1000}, {3, 1000}, {1, -1}, {1, std::nan("")}}) {
        EXPECT_FALSE(f.m_program.Resume(row, remaining, 30, false, f.m_setpoint)) << row;
        EXPECT_EQ(f.m_program.State(), State::kStopped);
    }
    // The fourth argument picks the state to resume in: true gives Holding, false Running.
    ASSERT_TRUE(f.m_program.Resume(1, 1000, 30, true, f.m_setpoint));
    EXPECT_EQ(f.m_program.State(), State::kHolding);
    EXPECT_FALSE(f.m_program.Resume(1, 1000, 30, true, f.m_setpoint)) << "only from stopped";
}

}  // namespace
}  // namespace tk::control
