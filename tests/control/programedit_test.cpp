/*
 * Checks the program editor's functions against the loader and the running program. Loaded turns
 * bytes into a loader table and Opened into an editor document; the saving and opening tests go
 * from document to text and back and expect nothing to be lost on the way. Further groups cover
 * conversions, the checks with their rows and severities, the summary curve, and the search for
 * the point where a program meets the furnace's temperature. StartAtRun takes such a point into a
 * SetpointProgram on a manual clock, which must be loaded before StartAt and stepped before its
 * effect shows.
 */
#include "control/programedit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "control/program.h"

namespace tk::control {

// Printed rows make a failed table comparison readable.
void PrintTo(const ProgramRow& row, std::ostream* out) {
    *out << "{" << row.temperature << ", " << row.durationMin << ", " << row.flags << "}";
}

namespace {

// Binary mode keeps CR LF pairs as they are on disk, which the byte-for-byte comparison of the
// example programs needs. A file that cannot be opened gives an empty string.
std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The limit lies above the 1000 degrees that the documents built here reach. The other limits keep
// their defaults, under which a fastest ramp has no furnace rate to use and becomes a step.
ProgramLimits WideLimits() {
    ProgramLimits limits;
    limits.overTemperatureLimit = 1400;
    return limits;
}

// The meaning of value depends on kind: C per hour for kRate, minutes for kTime, and ignored for
// kFastest, where callers pass 0.
EditSegment Segment(double target, RampKind kind, double value, double soak = 0) {
    EditSegment segment;
    segment.target = target;
    segment.ramp = kind;
    if (kind == RampKind::kRate) segment.rateCPerHour = value;
    if (kind == RampKind::kTime) segment.rampMin = value;
    segment.soakMin = soak;
    return segment;
}

// What the program loader makes of bytes; the test fails when it refuses them.
ProgramTable Loaded(const std::string& bytes) {
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. After a
    // refusal the caller goes on with an empty table.
    auto result = ParseProgram(bytes, "test.txt");
    EXPECT_TRUE(result.Ok()) << (result.Ok() ? "" : result.Error().Message());
    return result.Ok() ? result.Value() : ProgramTable{};
}

ProgramDocument Opened(const std::string& bytes) {
    // The editor accepts more than the loader: a file without its terminating row opens here,
    // while ParseProgram refuses it.
    auto result = ReadProgramDocument(bytes, "test.txt");
    EXPECT_TRUE(result.Ok()) << (result.Ok() ? "" : result.Error().Message());
    return result.Ok() ? result.Value() : ProgramDocument{};
}

// ---- Conversions -------------------------------------------------------------------------

struct RampCase {
    const char* name;
    double from;
    EditSegment segment;
    // Furnace rates in C per hour. An empty one means that the speed in that direction is not
    // known; the other direction's rate does not stand in for it.
    std::optional<double> heat;
    std::optional<double> cool;
    double minutes;  // NaN: refused
};

TEST(ProgramEditConversion, RampMinutesTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A rate gives degrees / rate * 60: 580 / 100 * 60 = 348 minutes, heating or cooling, since
    // the distance counts and not its sign. 580 / 7 * 60 has no end and is rounded to 12
    // significant digits. A time passes through unchanged even with nothing to ramp, while a rate
    // of 0 yields NaN. A fastest ramp uses the furnace's rate for its direction: 580 / 400 * 60 =
    // 87 up, 580 / 200 * 60 = 174 down.
    const std::vector<RampCase> cases = {
        {"100 C/h from 20 to 600", 20, Segment(600, RampKind::kRate, 100), {}, {}, 348},
        {"100 C/h cooling from 600 to 20", 600, Segment(20, RampKind::kRate, 100), {}, {}, 348},
        {"150 C/h from 20 to 600", 20, Segment(600, RampKind::kRate, 150), {}, {}, 232},
        {"7 C/h to 12 digits", 20, Segment(600, RampKind::kRate, 7), {}, {}, 4971.42857143},
        {"a rate with nothing to ramp", 600, Segment(600, RampKind::kRate, 100), {}, {}, 0},
        {"rate 0 is refused", 20, Segment(600, RampKind::kRate, 0), {}, {}, nan},
        {"a time is taken as it is", 20, Segment(600, RampKind::kTime, 90), {}, {}, 90},
        {"a time that holds", 600, Segment(600, RampKind::kTime, 30), {}, {}, 30},
        {"fastest at the furnace's heat rate",
         20,
         Segment(600, RampKind::kFastest, 0),
         400.0,
         {},
         87},
        {"fastest cooling at the cool rate", 600, Segment(20, RampKind::kFastest, 0), 400.0, 200.0,
         174},
        {"fastest without a rate is a step",
         20,
         Segment(600, RampKind::kFastest, 0),
         {},
         {},
         kStepMinutes},
        {"fastest cooling knows only the heat rate",
         600,
         Segment(20, RampKind::kFastest, 0),
         400.0,
         {},
         kStepMinutes},
        {"fastest with nothing to ramp", 600, Segment(600, RampKind::kFastest, 0), 400.0, {}, 0},
    };
    for (const auto& c : cases) {
        ProgramLimits limits;
        limits.maxHeatRate = c.heat;
        limits.maxCoolRate = c.cool;
        const double minutes = RampMinutes(c.segment, c.from, limits);
        // NaN compares unequal to itself, so a refused case needs a check of its own.
        if (std::isnan(c.minutes)) {
            EXPECT_TRUE(std::isnan(minutes)) << c.name;
        } else {
            EXPECT_DOUBLE_EQ(minutes, c.minutes) << c.name;
        }
    }
}

TEST(ProgramEditConversion, DurationTexts) {
    // With a colon the text is hours and minutes, 5:48 being 5 * 60 + 48 = 348, and the minutes
    // must be whole and below 60. A bare number is minutes; h or hours multiplies by 60. Text that
    // is empty, negative or not fully understood gives no value instead of 0.
    const std::vector<std::pair<const char*, std::optional<double>>> cases = {
        {"5:48", 348},
        {"0:30", 30},
        {" 12:05 ", 725},
        {"348", 348},
        {"348 min", 348},
        {"90m", 90},
        {"1.5 h", 90},
        {"2 hours", 120},
        {".5", 0.5},
        {"", std::nullopt},
        {"-5", std::nullopt},
        {"5:60", std::nullopt},
        {"1.5:00", std::nullopt},
        {"abc", std::nullopt},
        {"5:4x", std::nullopt},
    };
    for (const auto& [text, minutes] : cases) {
        EXPECT_EQ(ParseDurationText(text), minutes) << text;
    }
    EXPECT_EQ(DurationText(348), "5:48");
    EXPECT_EQ(DurationText(0), "0:00");
    // 4971.43 is 82 * 60 + 51.43. The fraction of a minute is not shown, and hours run past 24
    // without turning into days.
    EXPECT_EQ(DurationText(4971.43), "82:51");
}

// Negative zero loses its sign, and a small value is written out in full where general formatting
// would turn to 1e-07.
TEST(ProgramEditConversion, FileNumbersUsePointsAndNoExponent) {
    EXPECT_EQ(FileNumberText(348), "348");
    EXPECT_EQ(FileNumberText(0.01), "0.01");
    EXPECT_EQ(FileNumberText(-0.0), "0");
    EXPECT_EQ(FileNumberText(4971.42857143), "4971.42857143");
    EXPECT_EQ(FileNumberText(1e-7), "0.0000001");
}

// ---- Saving ------------------------------------------------------------------------------

// Start 20; to 600 at 100 C/h with relay 1 on and holdback, an hour's soak; to 1000 in 2:00 with
// relay 2 off; as fast as possible down to 100 (a 0.01-minute step without a cooling rate).
ProgramDocument ThreeSegments() {
    ProgramDocument document;
    // The literal is split because a hex escape takes in as many hex digits as follow it: unsplit,
    // the C would become part of the escape.
    document.header =
        "Test firing (\xC2\xB0"
        "C)";
    document.startTemperature = 20;
    EditSegment first = Segment(600, RampKind::kRate, 100, 60);
    first.SetRelay1(RelayAction::kOn);
    // Holdback reaches the ramp and its soak, as the flags 33 and 32 in the expected rows show;
    // relay 1's bit goes to the ramp row alone.
    first.SetHoldback(true);
    EditSegment second = Segment(1000, RampKind::kTime, 120);
    second.SetRelay2(RelayAction::kOff);
    EditSegment third = Segment(100, RampKind::kFastest, 0);
    document.segments = {first, second, third};
    document.endFlags = 2;  // relay 1 off at the end
    return document;
}

// A row states the temperature it starts from, so a segment's target appears in the row after its
// ramp: 20 for 348 minutes, then 600. Flags add up, 33 being relay 1 on (1) plus holdback (32).
// The text is also read back and compared with the same rows as ToTable, so the two ways of
// building the table must agree.
TEST(ProgramEditSave, WritesTheLoaderFormatByteForByte) {
    const std::string text = ToFileText(ThreeSegments(), WideLimits());
    EXPECT_EQ(text,
              "Test firing (\xC2\xB0"
              "C)\r\n"
              "1,20,348,33\r\n"
              "1 soak,600,60,32\r\n"
              "2 time,600,120,8\r\n"
              "3 fast,1000,0.01,0\r\n"
              "end,100,0,2\r\n");
    const ProgramTable expected = {
        {20, 348, 33}, {600, 60, 32}, {600, 120, 8}, {1000, 0.01, 0}, {100, 0, 2}};
    EXPECT_EQ(Loaded(text), expected);
    EXPECT_EQ(ToTable(ThreeSegments(), WideLimits()), expected);
}

// The label column carries what the numbers cannot: 400 degrees in 120 minutes could as well be a
// rate of 200 C/h, and the word time in the label tells the two apart. Losing it would reopen the
// second segment as a rate.
TEST(ProgramEditSave, ItsOwnFileReopensAsTheSameSegments) {
    const ProgramDocument document = ThreeSegments();
    const std::string text = ToFileText(document, WideLimits());
    const ProgramDocument reopened = Opened(text);
    ASSERT_EQ(reopened.segments.size(), 3u);
    EXPECT_EQ(reopened.header, document.header);
    EXPECT_EQ(reopened.segments[0].ramp, RampKind::kRate);
    // The file holds no rate, so 100 has to come back from 580 degrees in 348 minutes.
    EXPECT_DOUBLE_EQ(reopened.segments[0].rateCPerHour, 100);
    EXPECT_EQ(reopened.segments[0].soakMin, 60);
    EXPECT_TRUE(reopened.segments[0].Holdback());
    EXPECT_EQ(reopened.segments[0].Relay1(), RelayAction::kOn);
    EXPECT_EQ(reopened.segments[1].ramp, RampKind::kTime);
    EXPECT_EQ(reopened.segments[1].Relay2(), RelayAction::kOff);
    EXPECT_EQ(reopened.segments[2].ramp, RampKind::kFastest);
    EXPECT_EQ(ToFileText(reopened, WideLimits()), text);
}

// The setters change their own bits and leave 64 and 128 alone. Choosing the action already shown
// is no change, which keeps the relay pair 3 from being reduced to 2; choosing another one clears
// both relay bits before setting the new one.
TEST(ProgramEditSave, FlagChoicesKeepBitsTheEditorDoesNotShow) {
    EditSegment segment;
    segment.flags = 64 | 128 | 3;  // unknown bits, relay 1 "on then off"
    EXPECT_EQ(segment.Relay1(), RelayAction::kOff);
    segment.SetRelay1(RelayAction::kOff);  // no change: the bits stay as they were
    EXPECT_EQ(segment.flags, 64 | 128 | 3);
    segment.SetRelay1(RelayAction::kOn);
    segment.SetRelay2(RelayAction::kOn);
    segment.SetPauseAtStart(true);
    segment.SetHoldback(true);
    EXPECT_EQ(segment.flags, 64 | 128 | 1 | 4 | 16 | 32);
    // Of the choices just made, holdback is the one that also applies to the soak; the relay and
    // pause bits act at the start of the segment.
    EXPECT_EQ(segment.soakFlags, 32);
    segment.SetRelay1(RelayAction::kUnchanged);
    segment.SetHoldback(false);
    segment.SetPauseAtStart(false);
    EXPECT_EQ(segment.flags, 64 | 128 | 4);
    EXPECT_EQ(segment.soakFlags, 0);
}

// The ramp would take 0 minutes, and a row of duration 0 ends the program, so no ramp row may be
// written. The soak row then has to carry the segment's own flags, here bit 4, or the relay would
// never switch.
TEST(ProgramEditSave, SegmentThatKeepsItsTemperatureWritesOnlyItsSoak) {
    ProgramDocument document;
    document.startTemperature = 100;
    EditSegment dry = Segment(100, RampKind::kRate, 100, 45);
    dry.SetRelay2(RelayAction::kOn);  // the vent opens when drying begins
    document.segments = {dry};
    EXPECT_EQ(ToTable(document, WideLimits()), (ProgramTable{{100, 45, 4}, {100, 0, 0}}));
}

// ---- Opening hand-written files ----------------------------------------------------------

struct HandWritten {
    const char* name;
    std::string bytes;
    bool terminated;  // the loader accepts it as it is
};

TEST(ProgramEditOpen, HandWrittenFilesSaveToWhatTheLoaderSaw) {
    // In the extra field case records run on across line ends in groups of four: 1,25,10,0 then
    // note,150,30,0 then x,150,0,0. Odd labels, unusual numbers and unknown flag bits must come
    // through with the values the loader reads, even where the editor has no control for them.
    const std::vector<HandWritten> cases = {
        {"CR LF", "Step,Temp,Dur,Flags\r\n1,25,10,0\r\n2,150,30,0\r\n3,150,0,0\r\n", true},
        {"LF", "Step,Temp,Dur,Flags\n1,25,10,0\n2,150,30,0\n3,150,0,0\n", true},
        {"CR only, no final line end", "h\r1,25,10,0\r2,150,30,0\r3,150,0,0", true},
        {"Windows-1252 header",
         "Temperatur (\xB0"
         "C),Dauer\r\n1,25,10,1\r\n2,150,0,2\r\n",
         true},
        {"extra field spills into the next record", "h\n1,25,10,0,note\n150,30,0,x\n150,0,0\n",
         true},
        {"unknown flag bits", "h\n1,25,10,64\n2,150,30,160\n3,150,0,1024\n", true},
        {"both relay bits", "h\n1,25,10,3\n2,150,30,12\n3,150,0,0\n", true},
        {"soak carrying relay bits", "h\n1,25,10,0\n2,150,30,4\n3,150,0,8\n", true},
        {"soak with holdback after a ramp without", "h\n1,25,10,0\n2,150,30,32\n3,150,0,0\n", true},
        {"first row holds", "h\n1,150,30,0\n2,150,60,0\n3,300,20,16\n4,300,0,0\n", true},
        {"fractional and odd numbers", "h\n a , 25.5 , .5 , 0 \n\"b,c\",-10,7.25,1\n,1e2,0,0\n",
         true},
        {"a rate that is no round number", "h\n1,20,4971.42857143,0\n2,600,13.37,0\n3,20,0,0\n",
         true},
        {"rows after the terminating row", "h\n1,25,10,0\n2,150,0,0\n3,400,5,0\n4,20,0,0\n", true},
        {"blank lines at the end", "h\r\n1,25,10,0\r\n2,150,0,0\r\n\r\n\r\n", true},
        {"rounded flags", "h\n1,25,10,2.5\n2,150,0,3.5\n", true},
        {"missing terminating row", "h\n1,25,10,0\n2,150,30,0\n3,300,60,0\n", false},
        {"missing terminating row after a ramp", "h\n1,25,10,5\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramDocument document = Opened(c.bytes);
        const std::string saved = ToFileText(document, WideLimits());
        // The loader has to accept the saved text in both kinds of case, including the two whose
        // original bytes it refuses.
        const ProgramTable after = Loaded(saved);
        auto before = ParseProgram(c.bytes, "test.txt");
        // Confirms the case's own claim about the loader before the branch below relies on it.
        ASSERT_EQ(before.Ok(), c.terminated);
        if (c.terminated) {
            EXPECT_EQ(after, before.Value());
        } else {
            // The loader refused it; the editor's save adds the terminating row, which holds the
            // last row's temperature as the step did when it ran off the end.
            auto rows = Opened(c.bytes);
            ProgramTable expected;
            double last = 0;
            // The expected rows are split by hand, independently of the editor and the loader.
            // This simple split suits the two refused cases, which use LF line ends and plain
            // numbers.
            std::istringstream lines(c.bytes);
            std::string line;
            std::getline(lines, line);
            while (std::getline(lines, line)) {
                std::istringstream fields(line);
                std::string label, t, d, f;
                std::getline(fields, label, ',');
                std::getline(fields, t, ',');
                std::getline(fields, d, ',');
                std::getline(fields, f, ',');
                expected.push_back({std::stod(t), std::stod(d), std::stoi(f)});
                last = std::stod(t);
            }
            expected.push_back({last, 0, 0});
            EXPECT_EQ(after, expected);
        }
        // Saving what was opened and saved changes nothing more.
        EXPECT_EQ(ToFileText(Opened(saved), WideLimits()), saved);
    }
}

// A ramp reads as a rate: 125 degrees in 10 minutes is 750 C/h, 150 in 20 is 450, and 200 down in
// 60 is 200. A row that stays at its temperature becomes the soak of the segment before it if its
// flags fit, so six rows give four segments. The terminating row supplies the last target and the
// end flags.
TEST(ProgramEditOpen, RampsShowAsRatesAndHoldsAsSoaks) {
    const ProgramDocument document =
        Opened("h\n1,25,10,0\n2,150,30,0\n3,150,20,16\n4,300,45,32\n5,300,60,32\n6,100,0,10\n");
    EXPECT_EQ(document.startTemperature, 25);
    ASSERT_EQ(document.segments.size(), 4u);
    EXPECT_EQ(document.segments[0].target, 150);
    EXPECT_EQ(document.segments[0].ramp, RampKind::kRate);
    EXPECT_DOUBLE_EQ(document.segments[0].rateCPerHour, 750);
    EXPECT_EQ(document.segments[0].soakMin, 30);
    // A ramp that holds at its start.
    EXPECT_EQ(document.segments[1].target, 300);
    EXPECT_DOUBLE_EQ(document.segments[1].rateCPerHour, 450);
    EXPECT_TRUE(document.segments[1].PauseAtStart());
    EXPECT_EQ(document.segments[1].soakMin, 0);
    // A holding row with bits its ramp does not have is a segment of its own, shown as a time.
    EXPECT_EQ(document.segments[2].target, 300);
    EXPECT_EQ(document.segments[2].ramp, RampKind::kTime);
    EXPECT_EQ(document.segments[2].rampMin, 45);
    EXPECT_TRUE(document.segments[2].Holdback());
    EXPECT_EQ(document.segments[3].target, 100);
    EXPECT_DOUBLE_EQ(document.segments[3].rateCPerHour, 200);
    EXPECT_TRUE(document.segments[3].Holdback());
    // 2 + 8, which switches both relays off.
    EXPECT_EQ(document.endFlags, 10);
}

TEST(ProgramEditOpen, BrokenRecordsAreRefusedWithTheirLine) {
    auto cut = ReadProgramDocument("h\n1,25,10,0\n2,150\n", "cut.txt");
    ASSERT_FALSE(cut.Ok());
    EXPECT_EQ(cut.Error().line, 3u);
    auto word = ReadProgramDocument("h\n1,25,ten,0\n", "word.txt");
    ASSERT_FALSE(word.Ok());
    // The message has to quote the field that is not a number, so that the user can find it.
    EXPECT_NE(word.Error().Message().find("ten"), std::string::npos);
    // A header without a row is an error, not an empty program.
    EXPECT_FALSE(ReadProgramDocument("only a header\n", "empty.txt").Ok());
}

// Every program shipped under examples/: the loader reads the same table before and after the
// editor opened and saved it, and the library's schedules pass the checks on a furnace that can
// reach their temperatures.
TEST(ProgramEditOpen, EveryExampleProgramSavesUnchanged) {
    // These two are compared as tables alone; the files under programs must keep their exact bytes
    // as well.
    std::vector<std::filesystem::path> files = {
        std::filesystem::path(THERMOKIT_EXAMPLES) / "demo-program.txt",
        std::filesystem::path(THERMOKIT_EXAMPLES) / "program-ramp-soak-hold.txt"};
    std::size_t library = 0;
    // The iterator throws if the folder is missing, which fails the test. It gives the entries in
    // no fixed order, so nothing below may depend on one.
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(THERMOKIT_EXAMPLES) / "programs")) {
        if (entry.path().extension() == ".txt") {
            files.push_back(entry.path());
            ++library;
        }
    }
    // Without a minimum, an empty folder would leave the library checks with nothing to do and the
    // test would still pass.
    EXPECT_GE(library, 6u);
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string bytes = ReadBytes(file);
        const ProgramTable before = Loaded(bytes);
        const ProgramDocument document = Opened(bytes);
        EXPECT_EQ(Loaded(ToFileText(document, WideLimits())), before);
        if (file.parent_path().filename() == "programs") {
            EXPECT_EQ(ToFileText(document, WideLimits()), bytes) << "written as the editor would";
            const auto issues = CheckProgram(document, WideLimits());
            EXPECT_FALSE(HasRefusal(issues)) << (issues.empty() ? "" : issues.front().text);
            EXPECT_GE(document.header.size(), 20u);
        }
    }
}

// ---- Checks ------------------------------------------------------------------------------

struct CheckCase {
    const char* name;
    ProgramDocument document;
    ProgramLimits limits;
    // 1 is the first segment; 0 stands for the program as a whole or for its start temperature.
    int row;
    ProgramIssue::Kind kind;
    const char* text;  // part of the issue's text
};

TEST(ProgramEditChecks, EachIssueNamesItsRowAndWhy) {
    using Kind = ProgramIssue::Kind;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The start defaults to 20, which makes a target of 600 a ramp of 580 degrees in the cases
    // below.
    const auto doc = [](std::vector<EditSegment> segments, double start = 20) {
        ProgramDocument document;
        document.startTemperature = start;
        document.segments = std::move(segments);
        return document;
    };
    ProgramLimits limits;
    limits.overTemperatureLimit = 1200;
    // A copy of limits, so the over-temperature limit of 1200 stays in force next to the sensor's
    // range.
    ProgramLimits typeT = limits;
    typeT.sensorMinC = -270;
    typeT.sensorMaxC = 400;
    // Both speeds are known here, in C per hour: heating above 300 is refused, cooling above 150
    // brings a warning.
    ProgramLimits furnace = limits;
    furnace.maxHeatRate = 300;
    furnace.maxCoolRate = 150;
    // A ramp given as a time is checked through the rate it implies: 580 degrees in 60 minutes is
    // 580 C/h, above the 300 of this furnace. A soak of 6000 minutes is 100:00, past the bound of
    // 72:00. NaN stands for an empty cell and is reported as such, apart from zero and negative
    // values.
    const std::vector<CheckCase> cases = {
        {"no row", doc({}), limits, 0, Kind::kRefusal, "The program has no row."},
        {"over the limit",
         doc({Segment(600, RampKind::kRate, 100), Segment(1250, RampKind::kRate, 100)}), limits, 2,
         Kind::kRefusal,
         "Row 2: the target 1250 \xC2\xB0"
         "C is above the over-temperature limit of 1200 "
         "\xC2\xB0"
         "C"},
        {"outside the thermocouple", doc({Segment(500, RampKind::kRate, 100)}), typeT, 1,
         Kind::kRefusal,
         "is outside the thermocouple's range (-270 \xC2\xB0"
         "C to 400"},
        {"start outside the thermocouple", doc({Segment(300, RampKind::kRate, 100)}, -300), typeT,
         0, Kind::kRefusal, "The start temperature -300"},
        {"empty target", doc({Segment(nan, RampKind::kRate, 100)}), limits, 1, Kind::kRefusal,
         "Row 1: the target is empty"},
        {"rate 0", doc({Segment(600, RampKind::kRate, 0)}), limits, 1, Kind::kRefusal,
         "give a rate above 0"},
        {"empty rate", doc({Segment(600, RampKind::kRate, nan)}), limits, 1, Kind::kRefusal,
         "Row 1: the rate is empty"},
        {"negative time", doc({Segment(600, RampKind::kTime, -5)}), limits, 1, Kind::kRefusal,
         "Row 1: the ramp time is negative"},
        {"empty time", doc({Segment(600, RampKind::kTime, nan)}), limits, 1, Kind::kRefusal,
         "Row 1: the ramp time is empty"},
        {"a time of 0 would end the program", doc({Segment(600, RampKind::kTime, 0)}), limits, 1,
         Kind::kRefusal, "would end the program here"},
        {"faster than the furnace heats", doc({Segment(600, RampKind::kRate, 400)}), furnace, 1,
         Kind::kRefusal,
         "Row 1: heating at 400 \xC2\xB0"
         "C/h is faster than the furnace can "
         "heat (300 \xC2\xB0"
         "C/h)"},
        {"a time that is too fast for the furnace", doc({Segment(600, RampKind::kTime, 60)}),
         furnace, 1, Kind::kRefusal,
         "heating at 580 \xC2\xB0"
         "C/h"},
        {"cooling faster than the furnace cools",
         doc({Segment(600, RampKind::kRate, 300), Segment(100, RampKind::kRate, 500)}), furnace, 2,
         Kind::kWarning,
         "Row 2: cooling at 500 \xC2\xB0"
         "C/h is faster than the furnace "
         "can cool (150 \xC2\xB0"
         "C/h)"},
        {"negative soak", doc({Segment(600, RampKind::kRate, 100, -1)}), limits, 1, Kind::kRefusal,
         "Row 1: the soak time is negative"},
        {"soak beyond the sane bound", doc({Segment(600, RampKind::kRate, 100, 6000)}), limits, 1,
         Kind::kRefusal, "Row 1: a soak of 100:00 is longer than 72:00"},
        {"nothing to do", doc({Segment(20, RampKind::kRate, 100)}), limits, 1, Kind::kRefusal,
         "Row 1: the row neither ramps nor soaks"},
        {"a step without a furnace rate", doc({Segment(600, RampKind::kFastest, 0, 30)}), limits, 1,
         Kind::kWarning, "the soak starts before the furnace gets there"},
    };
    for (const auto& c : cases) {
        const auto issues = CheckProgram(c.document, c.limits);
        // Further issues may come along with the expected one, so a match anywhere in the list
        // will do, but row, kind and text have to agree within a single issue.
        bool found = false;
        for (const auto& issue : issues) {
            if (issue.row == c.row && issue.kind == c.kind &&
                issue.text.find(c.text) != std::string::npos) {
                found = true;
            }
        }
        EXPECT_TRUE(found) << c.name << ": got " << issues.size() << " issues"
                           << (issues.empty() ? "" : ", first: " + issues.front().text);
        // Looks at the whole list: a case that expects a warning must not bring a refusal with it.
        EXPECT_EQ(HasRefusal(issues), c.kind == Kind::kRefusal) << c.name;
    }
    // A sound program on a furnace that can do it has nothing to say.
    EXPECT_TRUE(CheckProgram(doc({Segment(600, RampKind::kRate, 300, 30),
                                  Segment(100, RampKind::kFastest, 0)}),
                             furnace)
                    .empty());
}

// ---- Summary -----------------------------------------------------------------------------

TEST(ProgramEditSummary, TotalHighestAndCurve) {
    const ProgramSummary summary = Summarize(ThreeSegments(), WideLimits());
    EXPECT_DOUBLE_EQ(summary.totalMinutes, 348 + 60 + 120 + 0.01);
    EXPECT_EQ(summary.highestTemperature, 1000);
    // One point for each of the table's five rows, placed where the row begins: 0, 348, 408, 528
    // and 528.01 minutes.
    ASSERT_EQ(summary.curve.size(), 5u);
    EXPECT_EQ(summary.curve[0].minutes, 0);
    EXPECT_EQ(summary.curve[0].temperature, 20);
    EXPECT_EQ(summary.curve[1].minutes, 348);
    EXPECT_EQ(summary.curve[1].temperature, 600);
    EXPECT_EQ(summary.curve[2].minutes, 408);
    EXPECT_EQ(summary.curve[3].temperature, 1000);
    EXPECT_EQ(summary.curve[4].temperature, 100);
    // The table's own step: a last row without a terminating row holds its temperature.
    const ProgramSummary open = Summarize(ProgramTable{{25, 10, 16}, {150, 30, 0}});
    // 10 + 30: the last row counts with its full duration though no row follows it. The pause, bit
    // 16 on row 1, is counted separately and adds no time.
    EXPECT_EQ(open.totalMinutes, 40);
    EXPECT_EQ(open.pauses, 1);
    EXPECT_EQ(open.curve.back().temperature, 150);
}

// ---- Start at the furnace's temperature --------------------------------------------------

TEST(StartAtTemperature, FindsTheFirstPointTheRampReaches) {
    // 20 to 1000 at 100 C/h is 588 minutes; 300 lies 280/980 of the way.
    const ProgramTable program = {{20, 588, 0}, {1000, 0, 0}};
    const auto point = FindStartAtTemperature(program, 300);
    ASSERT_TRUE(point);
    EXPECT_EQ(point->segment, 1);
    // 588 * 280 / 980 = 168 minutes are passed over and the other 420 remain.
    EXPECT_NEAR(point->elapsedMs, 168 * 60000.0, 1e-6);
    EXPECT_NEAR(point->remainingMs, 420 * 60000.0, 1e-6);
    EXPECT_EQ(point->setpoint, 300);

    const ProgramTable stepped = {
        {20, 60, 0}, {600, 30, 0}, {600, 60, 0}, {900, 30, 0}, {200, 0, 0}};
    struct Case {
        double measured;
        std::optional<std::int32_t> segment;
        double elapsedMin;
        // Program time passed over in total, earlier rows included, whereas elapsedMin counts
        // within the row found. At 750 degrees that is 60 + 30 + 30 = 120 against 30.
        double skippedMin;
    };
    const std::vector<Case> cases = {
        {10, 1, 0, 0},      // colder than the start: nothing skipped
        {20, 1, 0, 0},      // at the start
        {310, 1, 30, 30},   // half way up the first ramp
        {600, 2, 0, 60},    // the end of the first ramp: the soak there in full
        {750, 3, 30, 120},  // half way up the second ramp
        {899.999, 3, 59.9998, 149.9998},
        {950, std::nullopt, 0, 0},  // hotter than the program ever goes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.measured);
        const auto found = FindStartAtTemperature(stepped, c.measured);
        ASSERT_EQ(found.has_value(), c.segment.has_value());
        // Both sides are empty here, as the check above made sure, so there is no point to
        // compare.
        if (!found) continue;
        EXPECT_EQ(found->segment, *c.segment);
        EXPECT_NEAR(found->elapsedMs / 60000.0, c.elapsedMin, 1e-6);
        EXPECT_NEAR(found->skippedMs / 60000.0, c.skippedMin, 1e-6);
    }
    // At the peak the program goes on with its cooling ramp.
    const auto peak = FindStartAtTemperature(stepped, 900);
    ASSERT_TRUE(peak);
    // 900 is the end of row 3 and the beginning of row 4. The later row wins, as at 600 degrees
    // above, so the program does not start in a row with no time left.
    EXPECT_EQ(peak->segment, 4);
    EXPECT_EQ(peak->elapsedMs, 0);
    // A ramp ending where the program ends leaves nothing to run.
    EXPECT_FALSE(FindStartAtTemperature(program, 1000));
    // A single row of duration 0 has no ramp to search.
    EXPECT_FALSE(FindStartAtTemperature({{20, 0, 0}}, 300));
    // NaN finds no point, instead of being taken as colder than the start and beginning at row 1.
    EXPECT_FALSE(FindStartAtTemperature(program, std::numeric_limits<double>::quiet_NaN()));
}

// Runs a found starting point in a real SetpointProgram. StartAt is handed neither the setpoint
// nor the relay states, so what it prepares shows in m_setpoint and m_relays after the first Tick.
class StartAtRun : public testing::Test {
protected:
    void Tick() {
        ProgramTick tick;
        tick.tickTime = m_clock.NowMs();
        tick.manualSetpoint = 25;
        tick.relay1Mode = RelayMode::kProgrammed;
        tick.relay2Mode = RelayMode::kProgrammed;
        // The process follows the setpoint exactly, so holdback could not delay a row here.
        tick.processTemp = m_setpoint;
        // In the other states nothing is written, and the setpoint and relays keep their last
        // values.
        if (m_program.State() == ProgramState::kRunning) m_program.Step(tick, m_setpoint, m_relays);
    }
    // Has to stay ahead of m_program, which is initialised from it; members are constructed in
    // declaration order.
    common::ManualClock m_clock{1000};
    SetpointProgram m_program{m_clock};
    double m_setpoint = 0;
    RelayStates m_relays;
};

TEST_F(StartAtRun, WarmFurnaceFollowsTheRampFromItsTemperature) {
    // The issue's case, through the editor: 20 to 1000 at 100 C/h, furnace at 300.
    ProgramDocument document;
    document.startTemperature = 20;
    document.segments = {Segment(1000, RampKind::kRate, 100)};
    // The table takes the way through the saved text, so the point is sought in the rows the
    // loader read: 20 for 588 minutes, then 1000.
    m_program.Load(Loaded(ToFileText(document, WideLimits())), "warm.txt");
    const auto point = FindStartAtTemperature(m_program.Table(), 300);
    ASSERT_TRUE(point);
    ASSERT_TRUE(m_program.StartAt(*point));
    EXPECT_EQ(m_program.StatusText(), "Running...");
    m_clock.Advance(500);
    Tick();
    // 500 ms at 100 C/h add about 0.014 degrees, well within the tolerance.
    EXPECT_NEAR(m_setpoint, 300, 2.0);
    EXPECT_EQ(m_program.SegmentText(), "Segment 1");
    // The remaining time is the rest of the ramp: 700 degrees at 100 C/h.
    EXPECT_NEAR(m_program.Position().remainingMs, 7 * 3600000.0 - 500, 1.0);
    // Half way through the rest, half way from 300 to 1000.
    m_clock.Advance(static_cast<std::int64_t>(3.5 * 3600000) - 500);
    Tick();
    EXPECT_NEAR(m_setpoint, 650, 1e-6);
    // Completes the seven hours and with them the ramp row.
    m_clock.Advance(static_cast<std::int64_t>(3.5 * 3600000));
    Tick();
    EXPECT_EQ(m_program.State(), ProgramState::kStopped);  // the terminating row
}

TEST_F(StartAtRun, SkippedRowsSwitchTheirRelaysAndLeaveTheirHoldsBehind) {
    // Relay 1 on at row 1, relay 2 on and a hold at row 2, relay 1 off at row 3.
    const ProgramTable table = {{20, 10, 1}, {100, 10, 4 | 16}, {200, 10, 2}, {200, 0, 0}};
    m_program.Load(table, "relays.txt");
    // 150 is half way up row 2's ramp from 100 to 200, so row 1 is skipped whole and row 2 by
    // half. The switching of both rows is still due, and the first step has to deliver it.
    ASSERT_TRUE(m_program.StartAt(*FindStartAtTemperature(table, 150)));
    m_clock.Advance(100);
    Tick();
    EXPECT_EQ(m_program.State(), ProgramState::kRunning);  // the hold lay behind the furnace
    EXPECT_TRUE(m_relays.relay1On);
    EXPECT_TRUE(m_relays.relay2On);
    // 100 ms at 10 degrees a minute moves the setpoint by less than 0.02.
    EXPECT_NEAR(m_setpoint, 150, 0.1);
    EXPECT_EQ(m_program.Segment(), 2);

    // Started right at a held row's beginning, the hold is the operator's to release.
    m_program.Stop();
    // Cleared so that relay 1 can come on again through the skipped row 1 alone.
    m_relays = {};
    // At 100 degrees row 1 ends and row 2 begins. The search picks row 2 with nothing elapsed, so
    // its hold bit has not been passed and still acts, while row 1 counts as skipped.
    ASSERT_TRUE(m_program.StartAt(*FindStartAtTemperature(table, 100)));
    Tick();
    EXPECT_EQ(m_program.State(), ProgramState::kHolding);
    EXPECT_EQ(m_setpoint, 100);
    EXPECT_TRUE(m_relays.relay1On);

    // Only from a stopped program; a plain Start afterwards starts at row 1 as before.
    EXPECT_FALSE(m_program.StartAt(*FindStartAtTemperature(table, 150)));
    m_program.Stop();
    m_relays = {};
    // The clock has not moved since this Start, so the tick lands on row 1's own 20 degrees. Relay
    // 2 staying off shows that no switching from the earlier StartAt is replayed.
    m_program.Start(0);
    Tick();
    EXPECT_EQ(m_program.Segment(), 1);
    EXPECT_EQ(m_setpoint, 20);
    EXPECT_TRUE(m_relays.relay1On);
    EXPECT_FALSE(m_relays.relay2On);
}

}  // namespace
}  // namespace tk::control
