// The control cycle closing the loop around the virtual board's furnace: PID from the ambient to a
// setpoint and holding it there, and the example program run to its end with programmed relays.
// The board's time follows the test's manual clock, so the furnace moves exactly one tick period
// between ticks and hours of furnace time take a few seconds.

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "control/controlcycle.h"
#include "control/program.h"
#include "device/boardlink.h"
#include "support/simtransport.h"

namespace tk::control {
namespace {

using testing::SimTransport;

constexpr double kAmbient = 25.0;
constexpr std::int64_t kTickMs = 500;

sim::BoardSettings Furnace() {
    sim::BoardSettings board;
    board.plant.ambientC = kAmbient;  // the furnace starts at the ambient
    board.plant.seed = 7;             // the ADC noise stays on, always the same
    return board;
}

// A PID parameter set as the operator enters it: the three fields and the "Use?" boxes.
struct PidSet {
    const char* kp;
    const char* ti;
    const char* td;
    bool useP;
    bool useI;
    bool useD;
};

// The set examples/README.md gives for the virtual furnace (P, I and D all in use).
constexpr PidSet kFurnacePid{"6", "20", "2", true, true, true};

// Thermokit's cycle on the virtual board, one tick every 500 ms of the manual clock.
struct ClosedLoop {
    ClosedLoop() {
        board.FollowClock(clock);
        cycle.SetLink(&link);
        cycle.Load();
    }

    void UsePid(const PidSet& pid) {
        choices.powerMode = PowerMode::kPid;
        fields.kp.SetCaption(pid.kp);
        fields.ti.SetCaption(pid.ti);
        fields.td.SetCaption(pid.td);
        choices.useP = pid.useP;
        choices.useI = pid.useI;
        choices.useD = pid.useD;
    }

    // The timer's next event: the clock moves one period on and the tick runs to its end.
    void Tick() {
        clock.Advance(kTickMs);
        QCoro::waitFor(cycle.RunTicks());
        ++ticks;
    }

    // Time since the load, when the furnace stood at the ambient.
    double Seconds() const { return static_cast<double>(ticks * kTickMs) / 1000.0; }
    double ProcessTemp() const { return cycle.State().processTemp; }
    double FurnaceTemp() const { return board.model.Plant().FurnaceC(); }

    common::ManualClock clock{1000};
    SimTransport board{Furnace()};
    device::BoardLink link{&board};
    OperatorFields fields;
    OperatorChoices choices;
    ControlCycle cycle{clock, fields, choices};
    std::int64_t ticks = 0;
};

std::string Fixed(double value, int decimals) {
    std::ostringstream out;
    out.setf(std::ios::fixed);
    out.precision(decimals);
    out << value;
    return out.str();
}

// Microseconds of machine time per tick since start.
double MicrosecondsPerTick(std::chrono::steady_clock::time_point start, std::int64_t ticks) {
    const auto spent = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::micro>(spent).count() / static_cast<double>(ticks);
}

TEST(ClosedLoop, TheFurnaceKeepsUpWithTheClock) {
    // Full power from the first tick: the furnace heats toward 25 + 400 degrees C with its
    // 120 s time constant, over the clock's time and not just the line time of the replies.
    ClosedLoop loop;
    loop.choices.powerMode = PowerMode::kManual;
    loop.fields.manualPower.SetCaption("100");
    loop.Tick();  // the power goes out at the end of this tick, a few tens of ms after its start
    const double heatingStart = loop.Seconds();
    while (loop.Seconds() - heatingStart < 60.0) loop.Tick();
    const double expected = kAmbient + 400.0 * (1.0 - std::exp(-60.0 / 120.0));
    // The power went out after the first tick's own line time (under 0.1 s, at about 2 K/s).
    EXPECT_NEAR(loop.FurnaceTemp(), expected, 0.3);
    EXPECT_LT(loop.FurnaceTemp(), expected);
}

TEST(ClosedLoop, PidTakesTheFurnaceFromTheAmbientToTheSetpointAndHoldsIt) {
    constexpr double kSetpoint = 150.0;
    constexpr double kBand = 1.0;
    constexpr double kRunSeconds = 25 * 60.0;
    ClosedLoop loop;
    loop.UsePid(kFurnacePid);
    loop.fields.manualSetpoint.SetCaption("150");
    ASSERT_NEAR(loop.FurnaceTemp(), kAmbient, 1e-9);

    // The process temperature at every tick, and the furnace's own peak.
    std::vector<double> readings;
    double furnacePeak = 0.0;
    const auto started = std::chrono::steady_clock::now();
    while (loop.Seconds() < kRunSeconds) {
        loop.Tick();
        readings.push_back(loop.ProcessTemp());
        furnacePeak = std::max(furnacePeak, loop.FurnaceTemp());
    }
    const double usPerTick = MicrosecondsPerTick(started, loop.ticks);

    // Settling: the first reading after which every reading stays within the band.
    std::size_t firstSettled = readings.size();
    while (firstSettled > 0 && std::abs(readings[firstSettled - 1] - kSetpoint) <= kBand) {
        --firstSettled;
    }
    ASSERT_LT(firstSettled, readings.size()) << "the furnace never settled";
    const double settlingSeconds =
        static_cast<double>((firstSettled + 1) * kTickMs) / 1000.0;  // reading i is tick i + 1
    const double overshoot = *std::max_element(readings.begin(), readings.end()) - kSetpoint;
    // Once the approach is over, the error is the reading's noise and ADC step.
    const std::size_t lastTwentyMinutes = readings.size() - 20 * 60 * 1000 / kTickMs;
    const auto [lowest, highest] = std::minmax_element(
        readings.begin() + static_cast<std::ptrdiff_t>(lastTwentyMinutes), readings.end());

    ::testing::Test::RecordProperty("settling_s", Fixed(settlingSeconds, 1));
    ::testing::Test::RecordProperty("overshoot_C", Fixed(overshoot, 2));
    ::testing::Test::RecordProperty("furnace_overshoot_C", Fixed(furnacePeak - kSetpoint, 2));
    ::testing::Test::RecordProperty("last_20_min_C",
                                    Fixed(*lowest, 2) + " to " + Fixed(*highest, 2));
    ::testing::Test::RecordProperty("us_per_tick", Fixed(usPerTick, 0));
    std::cout << "PID Kp " << kFurnacePid.kp << ", Ti " << kFurnacePid.ti << " s, Td "
              << kFurnacePid.td << " s: settled within +-1 degree C of 150 after "
              << Fixed(settlingSeconds, 1) << " s, overshoot " << Fixed(overshoot, 2)
              << " degrees C (furnace " << Fixed(furnacePeak - kSetpoint, 2) << "), last 20 min "
              << Fixed(*lowest, 2) << " to " << Fixed(*highest, 2) << " degrees C, "
              << Fixed(usPerTick, 0) << " us per tick\n";

    // The run is deterministic (manual clock, seeded noise): these are its figures, each held to
    // within a tick or the last digit printed above. Full power needs about 45 s to 150 degrees C
    // and the thermocouple lags 4 s behind.
    EXPECT_NEAR(settlingSeconds, 77.0, 0.5);
    EXPECT_NEAR(overshoot, 0.18, 0.01);
    EXPECT_NEAR(*lowest, 149.86, 0.01);
    EXPECT_NEAR(*highest, 150.18, 0.01);
    // Settled means held within the band for the rest of the run: at least 20 minutes.
    EXPECT_GE(kRunSeconds - settlingSeconds, 20 * 60.0);
    // The reading is true to the furnace: it stands in the band too, at the power that keeps it.
    EXPECT_NEAR(loop.FurnaceTemp(), kSetpoint, kBand);
    EXPECT_NEAR(loop.cycle.State().outputPower, 100.0 * 125.0 / 400.0, 10.0);
}

TEST(ClosedLoop, TheExampleProgramRunsToItsEndWithTheRelaysSwitchingAtItsRows) {
    const std::filesystem::path file =
        std::filesystem::path(THERMOKIT_EXAMPLES) / "program-ramp-soak-hold.txt";
    auto loaded = LoadProgramFile(file, "program-ramp-soak-hold.txt");
    ASSERT_TRUE(loaded.Ok()) << loaded.Error().Message();
    // What the test below expects of the example: 25 -> 150 over 30 min with relay 1 on, soak
    // 60 min, hold and relay 2 on, 150 -> 300 over 20 min, soak 45 min, cool to 100 over
    // 60 min, end with both relays off.
    const ProgramTable expectedTable = {{25, 30, 1},  {150, 60, 0}, {150, 20, 20},
                                        {300, 45, 0}, {300, 60, 0}, {100, 0, 10}};
    ASSERT_EQ(loaded.Value(), expectedTable);

    ClosedLoop loop;
    loop.UsePid(kFurnacePid);
    loop.choices.relay1.mode = RelayMode::kProgrammed;
    loop.choices.relay2.mode = RelayMode::kProgrammed;
    loop.fields.manualSetpoint.SetCaption("40");
    SetpointProgram& program = loop.cycle.Program();
    program.Load(std::move(loaded.Value()), "program-ramp-soak-hold.txt");
    program.Start(loop.cycle.State().setpoint);
    ASSERT_EQ(program.State(), ProgramState::kRunning);

    // Each row entry and each change of the board's relay byte, by the time since Start.
    struct Event {
        int row;
        double seconds;
        int relays;  // the relay byte the board holds after that tick
        bool operator==(const Event&) const = default;
    };
    std::vector<Event> entries;
    std::vector<Event> relayChanges;
    constexpr double kHoldSeconds = 10 * 60.0;
    double holdStart = -1.0;
    int holdTicks = 0;
    double worstTracking = 0.0;
    int lastRow = 0;
    int lastRelays = loop.board.model.Relays();
    const auto started = std::chrono::steady_clock::now();
    while (program.State() != ProgramState::kStopped && loop.Seconds() < 5 * 3600.0) {
        loop.Tick();
        const double now = loop.Seconds();
        const int relays = loop.board.model.Relays();
        if (program.Segment() != lastRow) {
            lastRow = program.Segment();
            entries.push_back({lastRow, now, relays});
        }
        if (relays != lastRelays) {
            lastRelays = relays;
            relayChanges.push_back({program.Segment(), now, relays});
        }
        const double setpoint = loop.cycle.State().setpoint;
        if (program.State() == ProgramState::kHolding) {
            // The hold row holds the setpoint at its temperature until Start.
            if (holdStart < 0) holdStart = now;
            ++holdTicks;
            EXPECT_EQ(setpoint, 150.0);
            EXPECT_EQ(program.StatusText(), "Holding");
            EXPECT_EQ(program.SegmentText(), "Segment 3");
            if (now - holdStart >= kHoldSeconds) program.Start(setpoint);
        }
        if (program.State() != ProgramState::kStopped) {
            worstTracking = std::max(worstTracking, std::abs(loop.ProcessTemp() - setpoint));
        }
    }
    const double usPerTick = MicrosecondsPerTick(started, loop.ticks);

    // Rows follow one another after their durations, the hold row waiting for Start.
    const std::vector<Event> expectedEntries = {
        {1, 0.5, 0b01},      // relay 1 on
        {2, 1800.0, 0b01},   // 30 min later
        {3, 5400.0, 0b11},   // 60 min later: hold, relay 2 on
        {4, 7200.0, 0b11},   // resumed after 10 min, then 20 min of ramp
        {5, 9900.0, 0b11},   // 45 min later
        {6, 13500.0, 0b00},  // 60 min later: the end, both relays off
    };
    EXPECT_EQ(entries, expectedEntries);
    // The board's relays changed at the rows with relay flags, and nowhere else.
    const std::vector<Event> expectedChanges = {
        {1, 0.5, 0b01}, {3, 5400.0, 0b11}, {6, 13500.0, 0b00}};
    EXPECT_EQ(relayChanges, expectedChanges);
    EXPECT_EQ(holdStart, 5400.0);
    EXPECT_EQ(holdTicks, static_cast<int>(kHoldSeconds * 1000 / kTickMs) + 1);

    // The terminating row: stopped, the manual setpoint, the labels of a stopped program.
    EXPECT_EQ(program.State(), ProgramState::kStopped);
    EXPECT_EQ(program.StatusText(), "Stopped");
    EXPECT_EQ(program.SegmentText(), "");
    EXPECT_EQ(loop.cycle.State().setpoint, 40.0);

    // The furnace followed the program all the way: ramps, soaks and the hold.
    std::cout << "Example program: " << loop.ticks << " ticks, worst tracking error "
              << Fixed(worstTracking, 2) << " degrees C, " << Fixed(usPerTick, 0)
              << " us per tick\n";
    ::testing::Test::RecordProperty("worst_tracking_C", Fixed(worstTracking, 2));
    ::testing::Test::RecordProperty("us_per_tick", Fixed(usPerTick, 0));
    // Deterministic as well: held to the last digit printed.
    EXPECT_NEAR(worstTracking, 0.83, 0.01);

    // After the end the relays stay off and the loop goes on at the manual setpoint.
    for (int i = 0; i < 4; ++i) loop.Tick();
    EXPECT_EQ(loop.board.model.Relays(), 0);
    EXPECT_EQ(loop.cycle.State().setpoint, 40.0);
}

}  // namespace
}  // namespace tk::control
