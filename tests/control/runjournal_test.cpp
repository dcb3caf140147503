/*
 * Checks the journal that lets a firing be taken up again: its text form, its file on disk, and
 * the decisions made from it at the next start. Most tests begin with a valid sample journal,
 * change one thing, and expect either an exact round trip or a refusal that gives its reason. The
 * resume tests compare the journal with the connected board, the program's hash and table, and a
 * measured temperature, and one feeds the resulting decision into a running SetpointProgram. The
 * last group covers a start that is still waiting for its time.
 */
#include "control/runjournal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

namespace tk::control {
namespace {

namespace fs = std::filesystem;

// Milliseconds, as a double because the remaining times in the journal and in the resume decision
// are fractional.
constexpr double kMinute = 60000.0;

// This journal must stay valid, since the refusal tests rely on their own change being its only
// flaw. Its values are awkward on purpose: the path holds spaces, an equals sign and a non-ASCII
// letter, and 0.1 and 1e-7 have no exact binary form, so they come back equal only if enough
// digits are written.
RunJournal SampleJournal() {
    RunJournal j;
    j.boardSerial = "12-34567-8901";
    j.programPath = "/home/kiln/programs/glaze = 1 cône.txt";
    j.programHash = ProgramHash("header\n1, 25, 10, 0\n2, 150, 0, 0\n");
    j.run = JournalRun::kRunning;
    j.row = 2;
    j.rowElapsedMs = 123456.5;
    j.rowRemainingMs = 0.1;
    j.setpoint = -12.25;
    j.powerMode = PowerMode::kPid;
    j.manualPower = 37.5;
    j.kp = 4;
    j.ti = 120;
    j.td = 1e-7;
    j.logPath = "/var/tmp/firing log.txt";
    j.logColumns = {true, false, true, true, false};
    j.faults = {"Process temperature above 1300 °C", "Board not answering"};
    return j;
}

// A refusal by the writer is reported with its reason but does not stop the calling test, which
// goes on with an empty text.
std::string Text(const RunJournal& j) {
    std::string why;
    const auto text = FormatRunJournal(j, why);
    EXPECT_TRUE(text) << why;
    return text.value_or("");
}

TEST(RunJournal, WhatIsWrittenReadsBackTheSame) {
    const RunJournal j = SampleJournal();
    const auto back = ParseRunJournal(Text(j), "journal");
    ASSERT_TRUE(back.Ok()) << back.Error().Message();
    // Compares the doubles exactly as well, so a value rounded on the way to text fails here.
    EXPECT_EQ(back.Value(), j);

    // A logging-only journal, read with CR LF line ends.
    RunJournal logOnly;
    logOnly.boardSerial = "98-76543-2100";
    logOnly.logPath = "/tmp/a.log";
    logOnly.logColumns = {true, true, true, true, true};
    std::string crlf;
    for (char c : Text(logOnly)) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    const auto back2 = ParseRunJournal(crlf, "journal");
    ASSERT_TRUE(back2.Ok()) << back2.Error().Message();
    EXPECT_EQ(back2.Value(), logOnly);
}

// The writer has to refuse these itself. A line break inside the program path, for example, would
// put "row=1" on a line of its own, where the reader would take it for a separate entry.
TEST(RunJournal, WriterRefusesWhatCannotBeReadBack) {
    for (auto change : std::vector<void (*)(RunJournal&)>{
             [](RunJournal& j) { j.programPath += "\nrow=1"; },
             [](RunJournal& j) { j.faults.push_back("two\rlines"); },
             [](RunJournal& j) { j.setpoint = std::numeric_limits<double>::infinity(); },
             [](RunJournal& j) { j.boardSerial = "12345678901"; },
             [](RunJournal& j) { j.logPath = "relative.log"; },
             [](RunJournal& j) { j.faults.assign(kMaxJournalFaults + 1, "x"); },
         }) {
        // A fresh sample for each change, so that flaws do not add up and every refusal has one
        // cause.
        RunJournal j = SampleJournal();
        change(j);
        std::string why;
        EXPECT_FALSE(FormatRunJournal(j, why));
        EXPECT_FALSE(why.empty());
    }
}

// A good journal with one line replaced (or added, or removed), and what the reader says.
struct BadJournal {
    const char* name;
    const char* key;   // the line to replace; "" to append before "end"
    const char* line;  // the replacement; nullptr removes the line
    const char* reason;
};

class BadJournalTest : public testing::TestWithParam<BadJournal> {};

TEST_P(BadJournalTest, IsRefusedWithItsReason) {
    const BadJournal& c = GetParam();
    std::string text = Text(SampleJournal());
    const std::string key = c.key;
    if (key.empty()) {
        // The new line goes in front of the closing "end", because text after "end" is refused for
        // a different reason. Cases with an empty key must give a line, as a std::string cannot be
        // made from a null pointer.
        text.insert(text.rfind("end\n"), std::string(c.line) + "\n");
    } else {
        // "first" and "end" are special words for the header and the closing line, which have no
        // "key=" form. For other keys the search includes the line break before and the equals
        // sign after, so "row" finds "row=" and not "row-elapsed-ms="; the + 1 then steps over the
        // line break.
        const std::size_t at = key == "first" ? 0
                               : key == "end" ? text.rfind("\nend\n") + 1
                                              : text.find("\n" + key + "=") + 1;
        ASSERT_NE(at, std::string::npos);
        const std::size_t end = text.find('\n', at);
        // The range takes in the line's own line break, so a replacement brings a new one and a
        // null line leaves no blank line behind.
        text.replace(at, end - at + 1, c.line ? std::string(c.line) + "\n" : "");
    }
    const auto result = ParseRunJournal(text, "run.journal");
    ASSERT_FALSE(result.Ok()) << text;
    EXPECT_NE(result.Error().Message().find(c.reason), std::string::npos)
        << result.Error().Message();
}

// Each reason is only a part of the expected message, long enough to tell which check refused the
// journal. Several values would get through a careless number parser: "4abc" starts with a valid
// number, "nan" is accepted by strtod, 1e400 is beyond the range of a double, and 1e300 fits a
// double but not a 32-bit row.
INSTANTIATE_TEST_SUITE_P(
    RunJournal, BadJournalTest,
    testing::Values(
        BadJournal{"OtherFile", "first", "[settings]", "not a Thermokit run journal"},
        BadJournal{"NewerVersion", "first", "Thermokit run journal 2", "version"},
        BadJournal{"CutShort", "end", nullptr, "cut short"},
        BadJournal{"MissingEntry", "setpoint", nullptr, "\"setpoint\" is missing"},
        BadJournal{"Twice", "", "kp=1", "kp is given twice"},
        BadJournal{"Unknown", "", "heater=on", "unknown entry \"heater\""},
        BadJournal{"NoEquals", "", "row 3", "without \"=\""},
        BadJournal{"ControlCharacter", "", "fault=a\x01b", "control character"},
        BadJournal{"EmptyFault", "", "fault=", "empty fault"},
        BadJournal{"BadSerial", "board", "board=12-345678901", "not a board serial"},
        BadJournal{"BadRun", "run", "run=paused", "not none, running or holding"},
        BadJournal{"RowNotWhole", "row", "row=2.5", "not a whole number"},
        BadJournal{"RowZero", "row", "row=0", "needs a row from 1"},
        BadJournal{"RowHuge", "row", "row=1e300", "row"},
        BadJournal{"RelativeProgram", "program", "program=glaze.txt", "not absolute"},
        BadJournal{"BadHash", "program-hash", "program-hash=md5:00", "program hash"},
        BadJournal{"NegativeTime", "row-remaining-ms", "row-remaining-ms=-1",
                   "row-remaining-ms \"-1\" is not a number"},
        BadJournal{"NaNSetpoint", "setpoint", "setpoint=nan", "setpoint \"nan\""},
        BadJournal{"Overflow", "setpoint", "setpoint=1e400", "setpoint"},
        BadJournal{"TrailingText", "kp", "kp=4abc", "kp \"4abc\""},
        BadJournal{"PowerTooHigh", "manual-power", "manual-power=100.5", "manual-power"},
        BadJournal{"NegativeTi", "ti", "ti=-1", "ti"},
        BadJournal{"BadMode", "power-mode", "power-mode=auto", "not off, pid or manual"},
        BadJournal{"BadColumn", "log-columns", "log-columns=time,heat", "\"heat\" is not a column"},
        BadJournal{"NoColumn", "log-columns", "log-columns=", "empty column name"},
        BadJournal{"RelativeLog", "log", "log=firing.log", "log path is not absolute"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunJournal, ReaderRefusesOddShapes) {
    const std::string good = Text(SampleJournal());
    // In order: nothing, blank lines only, an entry after "end", a text cut in half, one byte over
    // the size limit, a header without entries, and a NUL inside the header line. The last string
    // needs its length of 29 spelled out, because a constructor without it would stop at the NUL.
    for (const std::string& text :
         {std::string(), std::string("\n\n"), good + "row=1\n", good.substr(0, good.size() / 2),
          std::string(kMaxJournalBytes + 1, 'x'), std::string("Thermokit run journal 1\nend\n"),
          std::string("Thermokit run journal 1\0\nend\n", 29)}) {
        const auto result = ParseRunJournal(text, "j");
        // Shortened so that the oversized text does not flood the failure output.
        EXPECT_FALSE(result.Ok()) << text.substr(0, 80);
    }
    RunJournal idle;
    idle.boardSerial = "12-34567-8901";
    std::string named = Text(idle);
    // The idle journal writes an empty "program=" entry, and the 9 characters are those 8 plus the
    // line break, which the replacement supplies again.
    named.replace(named.find("program="), 9, "program=/x.txt\n");
    EXPECT_FALSE(ParseRunJournal(named, "j").Ok()) << "a program named while none runs";
}

TEST(RunJournal, ColumnLists) {
    std::string why;
    // Spaces around a name are dropped, and the set has one flag per column in fixed order, so
    // time, process and power become flags 1, 3 and 5. Going back to text gives the names without
    // spaces.
    EXPECT_EQ(ParseLogColumnList("time, process ,power", why),
              (LogColumnSet{true, false, true, false, true}));
    EXPECT_EQ(LogColumnListText({true, false, true, false, true}), "time,process,power");
    // An empty name is refused at either end, names are case-sensitive and may not repeat, and
    // only a comma separates, so "time;process" counts as one unknown name.
    for (const char* bad : {"", "time,", "time,time", "Time", "time;process", ",process"}) {
        EXPECT_FALSE(ParseLogColumnList(bad, why)) << bad;
        EXPECT_FALSE(why.empty());
    }
}

// Gives each test its own empty folder, which is what lets a test count the files left in it.
class JournalFolder : public testing::Test {
protected:
    void SetUp() override {
        std::string dir = (fs::temp_directory_path() / "tk-journal-XXXXXX").string();
        // mkdtemp writes the final name over the X characters in this buffer, so the path is
        // stored only after the call.
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        m_dir = dir;
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_F(JournalFolder, WriteReplacesTheFileWholeAndLeavesNoTemporaryFile) {
    const fs::path path = m_dir / "furnace.journal";
    RunJournal j = SampleJournal();
    // The write returns an optional error, so false means success.
    ASSERT_FALSE(WriteRunJournal(path, j));
    j.row = 3;
    // Without the faults the second journal is shorter than the first, so old text left at the end
    // of the file would show up when it is loaded.
    j.faults.clear();
    ASSERT_FALSE(WriteRunJournal(path, j));
    const auto back = LoadRunJournal(path);
    ASSERT_TRUE(back.Ok()) << back.Error().Message();
    EXPECT_EQ(back.Value(), j);
    // The one entry is the journal itself; a leftover temporary file would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);

    // A journal that cannot be written leaves the old one as it was.
    j.programPath = "/a\nb";
    const auto error = WriteRunJournal(path, j);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->subject, path.string());
    // Row 3 comes from the second write, so the refused third one did not touch the file.
    EXPECT_EQ(LoadRunJournal(path).Value().row, 3);

    ASSERT_FALSE(RemoveRunJournal(path));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(RemoveRunJournal(path)) << "a journal already gone is no error";
}

TEST_F(JournalFolder, FailuresNameThePathAndTheReason) {
    // The parent folder does not exist, and the write is expected to report that and not create
    // it.
    const auto error = WriteRunJournal(m_dir / "missing" / "j", SampleJournal());
    ASSERT_TRUE(error);
    EXPECT_NE(error->message.find("No such file or directory"), std::string::npos)
        << error->message;
    const auto load = LoadRunJournal(m_dir / "absent");
    ASSERT_FALSE(load.Ok());
    EXPECT_NE(load.Error().Message().find("absent"), std::string::npos);
    {
        // The inner block closes the stream, so all bytes are in the file before it is loaded.
        std::ofstream big(m_dir / "big");
        big << std::string(kMaxJournalBytes + 10, 'x');
    }
    EXPECT_NE(LoadRunJournal(m_dir / "big").Error().Message().find("too large"), std::string::npos);
}

// The resume rule against one program: a 10 degrees/minute ramp 100 to 500 (row 1), a 60 minute
// soak at 500 (row 2), a cool-down to 200 over 30 minutes (row 3), end.
const ProgramTable kFiring = {{100, 40, 0}, {500, 60, 0}, {500, 30, 0}, {200, 0, 0}};
// The hash and the table are passed to DecideResume separately, so these bytes need not describe
// kFiring. Only equality with the hash in the journal counts.
const std::string kFiringHash = ProgramHash("the firing program's bytes");

// The run, row, remainingMs and setpoint fields go into the journal; board, hash and measured
// describe what is found at the restart, with no hash when the program is gone. The rest is the
// expected decision, and for a refusal only the kind and reason are compared.
struct ResumeCase {
    const char* name;
    JournalRun run;
    std::int32_t row;
    double remainingMs;
    double setpoint;
    const char* board;
    std::optional<std::string> hash;
    double measured;
    ResumeDecision::Kind kind;
    std::int32_t resumeRow;
    double resumeRemainingMs;
    double startTemp;
    const char* reason;  // part of the refusal
};

class ResumeTest : public testing::TestWithParam<ResumeCase> {};

TEST_P(ResumeTest, Decides) {
    const ResumeCase& c = GetParam();
    RunJournal j = SampleJournal();
    j.programHash = kFiringHash;
    j.run = c.run;
    j.row = c.row;
    j.rowRemainingMs = c.remainingMs;
    j.setpoint = c.setpoint;
    // The 5.0 is how far the measurement may lie from the journal's setpoint for the run to
    // continue where it stood. The limit itself still counts as inside: SoakWithinBand measures
    // 505 against 500 and continues.
    const ResumeDecision d = DecideResume(j, c.hash, kFiring, c.board, c.measured, 5.0);
    EXPECT_EQ(d.kind, c.kind) << d.reason;
    if (d.kind == ResumeDecision::Kind::kRefuse) {
        EXPECT_NE(d.reason.find(c.reason), std::string::npos) << d.reason;
        return;
    }
    EXPECT_EQ(d.row, c.resumeRow);
    EXPECT_NEAR(d.remainingMs, c.resumeRemainingMs, 1e-6);
    EXPECT_NEAR(d.startTemp, c.startTemp, 1e-9);
    // A held run must come back held, whether it continues or catches up.
    EXPECT_EQ(d.holding, c.run == JournalRun::kHolding);
}

constexpr auto kRunning = JournalRun::kRunning;
constexpr auto kHeld = JournalRun::kHolding;
constexpr auto kRefuse = ResumeDecision::Kind::kRefuse;
constexpr auto kContinue = ResumeDecision::Kind::kContinue;
constexpr auto kCatchUp = ResumeDecision::Kind::kCatchUp;
// Must equal the serial in SampleJournal, or every case that should resume is refused as belonging
// to another board.
const char* const kBoard = "12-34567-8901";

// A catch-up keeps the row's rate and works out the time from the measurement. From 20 the ramp
// needs (500 - 20) / 10 = 48 minutes, more than the row's own 40. At 150 the cool-down to 200 has
// nothing left to do, so its time is 0 and it starts from the journal's setpoint of 350. In the
// refused cases the zeros are only fillers.
INSTANTIATE_TEST_SUITE_P(
    RunJournal, ResumeTest,
    testing::Values(
        // Ramp at 300 with 20 minutes left; the furnace 4 below: on where it stood.
        ResumeCase{"RampWithinBand", kRunning, 1, 20 * kMinute, 300, kBoard, kFiringHash, 296,
                   kContinue, 1, 20 * kMinute, 300, ""},
        // Cooled to 200: the ramp restarts there at 10/minute, 30 minutes to 500.
        ResumeCase{"RampCooled", kRunning, 1, 20 * kMinute, 300, kBoard, kFiringHash, 200, kCatchUp,
                   1, 30 * kMinute, 200, ""},
        // Cooled below the ramp's start: the whole ramp and more, at the same rate.
        ResumeCase{"RampCooledBelowItsStart", kRunning, 1, 20 * kMinute, 300, kBoard, kFiringHash,
                   20, kCatchUp, 1, 48 * kMinute, 20, ""},
        ResumeCase{"SoakWithinBand", kRunning, 2, 15 * kMinute, 500, kBoard, kFiringHash, 505,
                   kContinue, 2, 15 * kMinute, 500, ""},
        // Soak, cooled to 400: the ramp before it from 400 (10 minutes), then the soak in full.
        ResumeCase{"SoakCooled", kRunning, 2, 15 * kMinute, 500, kBoard, kFiringHash, 400, kCatchUp,
                   1, 10 * kMinute, 400, ""},
        // Cool-down at 350, furnace already at 250: 5 minutes of it left from 250.
        ResumeCase{"CoolDownCooledFaster", kRunning, 3, 15 * kMinute, 350, kBoard, kFiringHash, 250,
                   kCatchUp, 3, 5 * kMinute, 250, ""},
        // Furnace below the cool-down's end: the row is over at the first step.
        ResumeCase{"CoolDownPastItsEnd", kRunning, 3, 15 * kMinute, 350, kBoard, kFiringHash, 150,
                   kCatchUp, 3, 0, 350, ""},
        ResumeCase{"HeldComesBackHeld", kHeld, 2, 15 * kMinute, 500, kBoard, kFiringHash, 499,
                   kContinue, 2, 15 * kMinute, 500, ""},
        ResumeCase{"HeldAndCooledComesBackHeld", kHeld, 1, 20 * kMinute, 300, kBoard, kFiringHash,
                   200, kCatchUp, 1, 30 * kMinute, 200, ""},
        ResumeCase{"OtherBoard", kRunning, 1, 1, 300, "12-34567-8902", kFiringHash, 300, kRefuse, 0,
                   0, 0, "belongs to board 12-34567-8901, not to the connected board"},
        ResumeCase{"ProgramGone", kRunning, 1, 1, 300, kBoard, std::nullopt, 300, kRefuse, 0, 0, 0,
                   "has vanished"},
        ResumeCase{"ProgramChanged", kRunning, 1, 1, 300, kBoard, ProgramHash("edited"), 300,
                   kRefuse, 0, 0, 0, "has changed"},
        ResumeCase{"RowBeyondTheTable", kRunning, 5, 1, 300, kBoard, kFiringHash, 300, kRefuse, 0,
                   0, 0, "row 5"},
        ResumeCase{"TerminatingRow", kRunning, 4, 1, 300, kBoard, kFiringHash, 300, kRefuse, 0, 0,
                   0, "row 4"},
        ResumeCase{"NoMeasurement", kRunning, 1, 1, 300, kBoard, kFiringHash,
                   std::numeric_limits<double>::quiet_NaN(), kRefuse, 0, 0, 0, "not known"}),
    [](const auto& info) { return std::string(info.param.name); });

// At 300 the furnace is far outside the band of 5, but no row before the soak could lead back up
// to 500. So the soak starts again with its full 60 minutes, not the 10 that were left, and from
// its own temperature instead of the measured one.
TEST(RunJournal, SoakWithoutARampBeforeItStartsAgainInFull) {
    const ProgramTable table = {{500, 60, 0}, {500, 0, 0}};
    RunJournal j = SampleJournal();
    j.programHash = ProgramHash("x");
    j.row = 1;
    j.rowRemainingMs = 10 * kMinute;
    j.setpoint = 500;
    const ResumeDecision d = DecideResume(j, j.programHash, table, j.boardSerial, 300, 5);
    EXPECT_EQ(d.kind, kCatchUp);
    EXPECT_EQ(d.row, 1);
    EXPECT_EQ(d.remainingMs, 60 * kMinute);
    EXPECT_EQ(d.startTemp, 500);
}

TEST(RunJournal, LoggingOnlyJournalNeedsTheSameBoardOnly) {
    RunJournal j;
    j.boardSerial = kBoard;
    j.logPath = "/tmp/x.log";
    j.logColumns = {true, true, true, true, true};
    // No hash and an empty table would refuse a journal with a running program; here no program
    // runs, so they do not matter.
    EXPECT_EQ(DecideResume(j, std::nullopt, {}, kBoard, 20, 5).kind, kContinue);
    EXPECT_EQ(DecideResume(j, std::nullopt, {}, "00-00000-0000", 20, 5).kind, kRefuse);
}

// The whole path a resumed program takes: the decision fed to the program, the ramp going on.
TEST(RunJournal, CatchUpRunsTheRampFromTheMeasurement) {
    // The clock starts 1000 ms before its largest value, so the first advance passes that point
    // and the elapsed time must still come out right.
    common::ManualClock clock(std::numeric_limits<common::ClockMs>::max() - 1000);
    SetpointProgram program(clock);
    program.Load(kFiring, "firing.txt");
    RunJournal j = SampleJournal();
    j.programHash = kFiringHash;
    j.row = 2;
    j.setpoint = 500;
    // The soak at 500 was measured at 400, so the decision goes back to row 1 with 10 minutes of
    // ramp from 400.
    const ResumeDecision d = DecideResume(j, kFiringHash, kFiring, j.boardSerial, 400, 5);
    double setpoint = 0;
    ASSERT_TRUE(program.Resume(d.row, d.remainingMs, d.startTemp, d.holding, setpoint));
    RelayStates relays;
    ProgramTick tick;
    clock.Advance(5 * 60000);
    // Step is given the time in the tick, so it has to be set again after each advance.
    tick.tickTime = clock.NowMs();
    program.Step(tick, setpoint, relays);
    // Half of the ramp: 400 plus 5 minutes at 10 degrees per minute.
    EXPECT_NEAR(setpoint, 450, 1e-9);
    clock.Advance(5 * 60000);
    tick.tickTime = clock.NowMs();
    program.Step(tick, setpoint, relays);
    EXPECT_EQ(program.Segment(), 2);
    EXPECT_EQ(setpoint, 500);
    // The soak gets its full hour, although the journal had only 0.1 ms of it left.
    EXPECT_NEAR(program.Position().remainingMs, 60 * kMinute, 1e-9);
}

}  // namespace
}  // namespace tk::control

namespace tk::control {
namespace {

// No run is set, so the text says "run=none". The refusal cases below search for this exact start
// time and for "start-at-temperature=yes", so a change here must be made there too.
RunJournal WaitingJournal() {
    RunJournal j;
    j.boardSerial = "12-34567-8901";
    j.programPath = "/home/kiln/programs/bisque.txt";
    j.programHash = ProgramHash("header\n1, 25, 10, 0\n2, 150, 0, 0\n");
    j.setpoint = 20;
    j.startAtMs = 1'797'400'800'123;  // a start in 2026, to the millisecond
    j.startAtTemperature = true;
    return j;
}

TEST(RunJournal, AWaitingStartReadsBackWithItsTimeAndHowItStarts) {
    for (const bool atTemperature : {true, false}) {
        RunJournal j = WaitingJournal();
        j.startAtTemperature = atTemperature;
        const auto back = ParseRunJournal(Text(j), "journal");
        ASSERT_TRUE(back.Ok()) << back.Error().Message();
        EXPECT_EQ(back.Value(), j);
    }
    // A journal without a waiting start names none (journals written before it read the same).
    EXPECT_EQ(Text(SampleJournal()).find("start-at"), std::string::npos);
}

TEST(RunJournal, WaitingStartsThatCannotBeAreRefused) {
    std::string why;
    // A start can wait only while nothing runs, and it needs a program to start.
    RunJournal running = WaitingJournal();
    running.run = JournalRun::kRunning;
    running.row = 1;
    EXPECT_FALSE(FormatRunJournal(running, why));
    RunJournal noProgram = WaitingJournal();
    noProgram.programPath.clear();
    EXPECT_FALSE(FormatRunJournal(noProgram, why));

    struct Case {
        const char* from;
        const char* to;
        const char* reason;
    };
    const std::string good = Text(WaitingJournal());
    // A case whose search text ends in a line break removes the whole entry. The time and the way
    // of starting must come as a pair: dropping either one is refused, each with its own reason.
    for (const Case& c : {
             Case{"start-at=1797400800123", "start-at=soon", "not a time"},
             Case{"start-at=1797400800123", "start-at=-5", "not a time"},
             Case{"start-at=1797400800123", "start-at=12x", "not a time"},
             Case{"start-at-temperature=yes", "start-at-temperature=maybe", "not yes or no"},
             Case{"start-at-temperature=yes\n", "", "\"start-at-temperature\" is missing"},
             Case{"start-at=1797400800123\n", "", "without a start time"},
             Case{"run=none", "run=running", "already runs"},
             Case{"program-hash=fnv1a64:", "program-hash=x", "program hash"},
         }) {
        std::string text = good;
        const std::size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, std::strlen(c.from), c.to);
        const auto result = ParseRunJournal(text, "run.journal");
        ASSERT_FALSE(result.Ok()) << text;
        EXPECT_NE(result.Error().Message().find(c.reason), std::string::npos)
            << c.to << ": " << result.Error().Message();
    }
}

TEST(RunJournal, AWaitingStartFoundAtStartWaitsStartsNowOrIsMissed) {
    constexpr std::int64_t kAt = 1'000'000'000;
    struct Case {
        std::int64_t nowMs;
        DelayedStartDecision expected;
    };
    // Both ends of the grace period belong to starting now: exactly on time and exactly
    // kDelayedStartGraceMs late still start, and one millisecond more is missed. The far cases lie
    // an hour before and a day after.
    for (const Case& c : {Case{kAt - 1, DelayedStartDecision::kWait},
                          Case{kAt - 3'600'000, DelayedStartDecision::kWait},
                          Case{kAt, DelayedStartDecision::kStartNow},
                          Case{kAt + kDelayedStartGraceMs, DelayedStartDecision::kStartNow},
                          Case{kAt + kDelayedStartGraceMs + 1, DelayedStartDecision::kMissed},
                          Case{kAt + 86'400'000, DelayedStartDecision::kMissed}}) {
        // Prints the offset from the planned start, which is easier to read than the absolute
        // time.
        EXPECT_EQ(DecideDelayedStart(kAt, c.nowMs), c.expected) << c.nowMs - kAt;
    }
}

}  // namespace
}  // namespace tk::control
