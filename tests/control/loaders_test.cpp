/*
 * Checks that program and gain schedule texts become tables or are refused with a file, a line and
 * a fault, and that the example files do what is expected of them when run. The parse functions
 * take text directly, so most format rules are tested from literals; the load functions add
 * opening, reading and character decoding. The example programs go on into a SetpointProgram
 * driven by a hand-advanced clock, so hours of program time pass without waiting. In those loops
 * the setpoint and relay states live in the test and are handed to each Step.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "control/gainschedule.h"
#include "control/program.h"

namespace tk::control {
namespace {

const std::filesystem::path kData = THERMOKIT_TEST_DATA;
const std::filesystem::path kExamples = THERMOKIT_EXAMPLES;

// A file the loader must refuse: the line it names (0: none) and a part of what it says.
struct Rejection {
    const char* name;
    bool program;  // else a gain schedule
    const char* text;
    std::size_t line;
    const char* what;
};

void PrintTo(const Rejection& c, std::ostream* os) { *os << c.name; }

class RejectionTest : public testing::TestWithParam<Rejection> {};

TEST_P(RejectionTest, RefusesTheWholeFileNamingLineAndFault) {
    const Rejection& c = GetParam();
    // The error is kept by value because the parse result it comes from is a temporary that ends
    // with this statement.
    const LoadError error = c.program ? ParseProgram(c.text, "bad.txt").Error()
                                      : ParseGainSchedule(c.text, "bad.txt").Error();
    EXPECT_EQ(error.file, "bad.txt");
    EXPECT_EQ(error.line, c.line);
    EXPECT_NE(error.what.find(c.what), std::string::npos) << error.what;
}

INSTANTIATE_TEST_SUITE_P(
    Loaders, RejectionTest,
    testing::Values(Rejection{"program_empty", true, "", 0, "no program row"},
                    Rejection{"program_header_only", true, "Step,Temp,Min,Flags\r\n\r\n\r\n", 0,
                              "no program row"},
                    Rejection{"program_ends_inside_record", true, "H\n1,25,10,0\n2,150,30\n", 3,
                              "ends inside a row: 3 of 4 fields"},
                    Rejection{"program_text_for_temperature", true,
                              "H\n1,25,10,0\n2,hot,30,0\n3,1,0,0\n", 3,
                              "\"hot\" is not a number (temperature)"},
                    Rejection{"program_text_for_flags", true, "H\n1,25,10,relay\n2,150,0,0\n", 2,
                              "\"relay\" is not a number (flags)"},
                    Rejection{"program_empty_duration", true, "H\n1,25,,0\n2,150,0,0\n", 2,
                              "an empty field where a number belongs (duration)"},
                    Rejection{"program_without_terminating_row", true, "H\n1,25,10,0\n2,150,30,0\n",
                              3, "no terminating row"},
                    Rejection{"gain_header_line", false, "Temperature,A,B\n100,2,60\n", 1,
                              "\"Temperature\" is not a number (temperature)"},
                    Rejection{"gain_empty", false, "\r\n\r\n", 0, "no row"},
                    Rejection{"gain_ends_inside_row", false, "100,2,60\n200,3\n", 2,
                              "ends inside a row: 2 of 3 numbers"},
                    Rejection{"gain_text_for_b", false, "100,2,60\n200,3,slow\n", 2,
                              "\"slow\" is not a number (B)"}),
    [](const testing::TestParamInfo<Rejection>& info) { return std::string(info.param.name); });

TEST(Loaders, FileThatCannotBeOpenedNamesPathAndReason) {
    const auto missing = kData / "no-such-program.txt";
    const auto program = LoadProgramFile(missing, "no-such-program.txt");
    ASSERT_FALSE(program.Ok());
    // When opening fails, the error carries the full path and not the display name passed as
    // second argument, which parse errors use.
    EXPECT_EQ(program.Error().file, missing.string());
    EXPECT_EQ(program.Error().Message(),
              missing.string() + ": cannot be opened: No such file or directory");

    const auto gains = LoadGainScheduleFile(kData, "data");  // a folder opens but cannot be read
    ASSERT_FALSE(gains.Ok());
    EXPECT_EQ(gains.Error().Message(), kData.string() + ": cannot be read: Is a directory");
}

TEST(Loaders, MessageNamesFileLineAndFault) {
    const auto result = ParseGainSchedule("100,2,60\n200,x,1\n", "gains.txt");
    ASSERT_FALSE(result.Ok());
    EXPECT_EQ(result.Error().Message(), "gains.txt, line 2: \"x\" is not a number (A)");
}

TEST(Loaders, BlankLinesMissingFinalLineEndAndSpreadFieldsAreAccepted) {
    // Spaces around a number are dropped, and the quoted comma in \"3, end\" does not split the
    // field. That first field is not read as a number, or this row would be refused.
    const auto program =
        ParseProgram("Header\n\n1,25,10,1\n\n\n  2 , 150 , 30 , 0\r\n\"3, end\",150,0,2.5", "p");
    ASSERT_TRUE(program.Ok()) << program.Error().Message();
    EXPECT_EQ(program.Value(),
              (ProgramTable{{25, 10, 1}, {150, 30, 0}, {150, 0, 2}}))  // 2.5 rounds to even
    ;

    // A comma at the end of a line adds no empty field: 60 on the next line completes the first
    // row, and the comma after 90 starts no new one.
    const auto gains = ParseGainSchedule("\n100,2.5,\n60\n\n200,3,90,\n\n", "g");
    ASSERT_TRUE(gains.Ok()) << gains.Error().Message();
    EXPECT_EQ(gains.Value(), (GainTable{{100, 2.5, 60}, {200, 3, 90}}));
}

TEST(Loaders, ReadsAWindows1252Program) {
    const auto program = LoadProgramFile(kData / "program-cp1252.txt", "program-cp1252.txt");
    ASSERT_TRUE(program.Ok()) << program.Error().Message();
    EXPECT_EQ(program.Value(), (ProgramTable{{25, 10, 5}, {150, 30, 0}, {150, 0, 10}}));

    // The message quotes the field as the operator wrote it, in UTF-8.
    const auto bad = LoadProgramFile(kData / "program-cp1252-bad.txt", "program-cp1252-bad.txt");
    ASSERT_FALSE(bad.Ok());
    // The literal is split because a hex escape takes every hex digit that follows, so the C would
    // become part of \\xB0.
    EXPECT_EQ(bad.Error().Message(),
              "program-cp1252-bad.txt, line 2: \"150\xC2\xB0"
              "C\" is not a number (temperature)");
}

TEST(Examples, ProgramLoadsAndRunsToItsEnd) {
    const auto loaded = LoadProgramFile(kExamples / "program-ramp-soak-hold.txt", "example");
    ASSERT_TRUE(loaded.Ok()) << loaded.Error().Message();
    const ProgramTable& table = loaded.Value();
    ASSERT_EQ(table.size(), 6u);
    EXPECT_EQ(table.back().durationMin, 0);
    EXPECT_EQ(table.back().flags, 2 | 8);

    common::ManualClock clock(1000);
    SetpointProgram program(clock);
    program.Load(table, "program-ramp-soak-hold.txt");
    RelayStates relays;
    double setpoint = 20;
    ProgramTick tick;
    tick.manualSetpoint = 20;
    tick.relay1Mode = tick.relay2Mode = RelayMode::kProgrammed;
    program.Start(setpoint);
    int holds = 0;
    bool relay1WasOn = false;
    bool relay2WasOn = false;
    // Two ticks make a second, so the bound is six hours of program time; it ends the loop if the
    // program never stops.
    for (int i = 0; i < 2 * 60 * 60 * 6 && program.State() != ProgramState::kStopped; ++i) {
        clock.Advance(500);
        tick.tickTime = clock.NowMs();
        // A hold lasts until Start is called again, which must resume the program where it stood.
        // Starting over would reach the same hold again and push the count past 1.
        if (program.State() == ProgramState::kHolding) {
            ++holds;
            program.Start(setpoint);
        }
        program.Step(tick, setpoint, relays);
        // Both relays are off at the end, so their on states have to be collected tick by tick.
        relay1WasOn |= relays.relay1On;
        relay2WasOn |= relays.relay2On;
        ASSERT_GE(setpoint, 20);
        ASSERT_LE(setpoint, 300);
    }
    EXPECT_EQ(program.State(), ProgramState::kStopped);
    EXPECT_EQ(holds, 1);
    EXPECT_TRUE(relay1WasOn);
    EXPECT_TRUE(relay2WasOn);
    EXPECT_EQ(relays, (RelayStates{false, false}));
}

// The demonstration program: about six minutes when the furnace keeps up; its holdback soak
// waits while the furnace lags and the whole program ends that much later.
TEST(Examples, DemonstrationProgramRunsInSixMinutesAndWaitsForALaggingFurnace) {
    const auto loaded = LoadProgramFile(kExamples / "demo-program.txt", "demo");
    ASSERT_TRUE(loaded.Ok()) << loaded.Error().Message();
    ASSERT_EQ(loaded.Value().size(), 4u);
    EXPECT_EQ(loaded.Value()[1].flags, kHoldbackFlag);

    for (const double lagBehind : {0.0, 30.0}) {
        // Zero is reached after 120 ticks, one minute in and well before the lag begins at minute
        // two.
        common::ManualClock clock(-60000);  // across the clock's wrap
        SetpointProgram program(clock);
        program.Load(loaded.Value(), "demo-program.txt");
        RelayStates relays;
        double setpoint = 25;
        ProgramTick tick;
        program.Start(setpoint);
        int ticks = 0;
        int holdbackTicks = 0;
        for (; ticks < 2 * 60 * 20 && program.State() != ProgramState::kStopped; ++ticks) {
            clock.Advance(500);
            tick.tickTime = clock.NowMs();
            // The furnace follows the setpoint, except that it stays lagBehind below for the
            // first minute of the soak.
            const bool lagging = ticks >= 2 * 60 * 2 && ticks < 2 * 60 * 3;
            // The measurement is taken from the setpoint left by the previous Step. In the lagging
            // run it sits 30 degrees low for ticks 240 to 359, and the program should report
            // Holdback for about those 120 ticks.
            tick.processTemp = setpoint - (lagging ? lagBehind : 0.0);
            program.Step(tick, setpoint, relays);
            if (program.StatusText() == "Holdback") ++holdbackTicks;
        }
        EXPECT_EQ(program.State(), ProgramState::kStopped);
        const double minutes = ticks / 120.0;
        // The minute spent waiting is added in full: 720 ticks become about 840. The tolerance of
        // 0.05 minutes allows six ticks either way.
        EXPECT_NEAR(minutes, lagBehind > 0 ? 7.0 : 6.0, 0.05) << "lag " << lagBehind;
        EXPECT_NEAR(holdbackTicks, lagBehind > 0 ? 120 : 0, 1);
    }
}

TEST(Examples, GainScheduleLoadsAndGivesTheDocumentedGains) {
    const auto loaded = LoadGainScheduleFile(kExamples / "gain-schedule-furnace.txt", "example");
    ASSERT_TRUE(loaded.Ok()) << loaded.Error().Message();
    ASSERT_EQ(loaded.Value().size(), 4u);
    const auto gains = ApplyGainSchedule(true, 100, loaded.Value(), {1, 1, 0.1});
    ASSERT_TRUE(gains.has_value());
    // Factors of 1 let A and B show through as Kp 2 and Ti 180, and Td is 180 * 0.1 = 18.
    EXPECT_EQ(*gains, (ScheduledGains{2, 180, 18}));
}

}  // namespace
}  // namespace tk::control
