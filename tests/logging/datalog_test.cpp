/*
 * Drives the data log through whole runs with a manual clock and made-up dates, then reads the
 * file back and compares it byte by byte or line by line. A run needs its columns set before
 * Start, which writes the start line; the first Step adds the header, later steps add rows as the
 * pacing allows, and Stop or Exit writes the stop line. Failures come back as an optional error,
 * which is empty both on success and on a silent refusal, so the refusal tests also look at the
 * state or the file. Parameterised cases cover row pacing, paths that cannot be logged to and
 * clock wrap, and one test has Python's csv reader parse the result.
 */
#include "logging/datalog.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/numbers.h"
#include "common/valuefield.h"
#include "support/filesizelimit.h"

using tk::testing::FileSizeLimit;

namespace tk::logging {
namespace {

// One control period. Tick() advances the clock by it, and the pacing test works out its expected
// times from it.
constexpr std::int64_t kTickMs = 500;
// The flags stand in file order: time, ambient, process, setpoint, power.
constexpr LogColumns kAll{true, true, true, true, true};
constexpr LogColumns kTimeOnly{true, false, false, false, false};

// Builds the expected reason from the errno value, so the comparisons do not depend on how the C
// library words it or on the locale.
QString SystemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Opens without the Text flag so CR LF reaches the comparison unchanged. A file that cannot be
// opened yields a marker text, not "", because an empty file is a valid expected result in the
// ClearFile test.
std::string ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "<cannot read " + path.toStdString() + ">";
    return file.readAll().toStdString();
}

// Replaces the whole content. The function has to return void for ASSERT_TRUE to compile, and a
// failed assertion leaves only this helper, not the test that called it.
void WriteAll(const QString& path, const std::string& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// The lines of a log without their CR LF ends; a line without CR LF fails the test.
std::vector<std::string> Lines(const std::string& bytes) {
    // "a\r\nb\r\n" gives {"a", "b"} and empty input gives no lines. An unterminated tail is
    // reported but not returned, so the caller goes on with the complete lines only.
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", from);
        if (end == std::string::npos) {
            ADD_FAILURE() << "unterminated line: " << bytes.substr(from);
            break;
        }
        lines.push_back(bytes.substr(from, end - from));
        from = end + 2;
    }
    return lines;
}

// A log with a manual clock, a "Skip values" field and start/stop times that count up from
// 22:32:50, in a folder of its own.
class DataLogTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works with paths in a
    // folder that was not created.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString Path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    // One control tick with the given process temperature; the clock then moves on by a period.
    std::optional<LogError> Tick(double process = 20.0) {
        // The fields are time, ambient, process, setpoint and power. The time is read before the
        // clock advances, so the first tick of a run is its zero and tick n lies (n - 1) * 500 ms
        // later.
        const LogSample sample{m_clock.NowMs(), 21.5, process, 100.0, 42.0};
        m_clock.Advance(kTickMs);
        return m_log.Step(sample);
    }

    // Date(0) ends in :50 and Date(3) in :53. Beyond n = 9 the seconds would pass 59, so one test
    // can use at most ten dates.
    std::string Date(int n) const { return "2026-12-15 22:32:" + std::to_string(50 + n); }

    // Members are destroyed in reverse order, so the log goes first, while the field and the
    // folder it works with still exist.
    QTemporaryDir m_dir;
    // Starts away from zero, so a time column that showed the raw clock instead of the time since
    // the header would not match.
    common::ManualClock m_clock{123456};
    // The log reads this field as it runs: a caption set after construction, or even in mid-run,
    // governs the following ticks. "1" gives a row at every tick.
    common::ValueField m_skip{"1", common::FieldCheck::kLogSkip};
    // Counts the dates the log has asked for. An extra request would shift every later stamp and
    // show up in the compared text.
    int m_dates = 0;
    // Must stay below m_skip and m_dates: members are initialised in declaration order, and the
    // log is built from the field and calls back into the counter.
    DataLog m_log{m_skip, [this] { return Date(m_dates++); }};
};

// Covers two runs into one file that already has content: Start must append, and Exit must end a
// run with the same stop line as Stop.
TEST_F(DataLogTest, RunsAreAppendedOneAfterAnotherWithCrLfLines) {
    const QString path = Path("run.txt");
    WriteAll(path, "kept from before\r\n");
    m_log.SetColumns({true, false, true, false, false});

    EXPECT_FALSE(m_log.Start(path));
    EXPECT_FALSE(Tick(20.0));
    EXPECT_FALSE(Tick(20.5));
    EXPECT_FALSE(m_log.Stop());
    EXPECT_FALSE(Tick(99.0));  // not logging: nothing is written
    m_clock.Advance(60'000);
    EXPECT_FALSE(m_log.Start(path));
    EXPECT_FALSE(Tick(-1.25));
    EXPECT_FALSE(m_log.Exit());

    // The four dates :50 to :53 belong to the two start and two stop lines. The second run begins
    // at 0 again although more than a minute has passed, since time counts from each run's own
    // header. Non-negative numbers have a leading space and no zero before the point, so 0.5 is "
    // .5", while -1.25 has its sign in that place.
    EXPECT_EQ(ReadAll(path),
              "kept from before\r\n"
              "Logging started at 2026-12-15 22:32:50\r\n"
              "Time\tProcess\r\n"
              " 0\t 20\r\n"
              " .5\t 20.5\r\n"
              "Logging stopped at 2026-12-15 22:32:51\r\n"
              "Logging started at 2026-12-15 22:32:52\r\n"
              "Time\tProcess\r\n"
              " 0\t-1.25\r\n"
              "Logging stopped at 2026-12-15 22:32:53\r\n");
}

// ReadAll opens the file separately while the run is still open, so text held back in a write
// buffer would be missing here.
TEST_F(DataLogTest, EveryLineIsInTheFileBeforeTheCallReturns) {
    const QString path = Path("live.txt");
    m_log.SetColumns(kTimeOnly);
    ASSERT_FALSE(m_log.Start(path));
    EXPECT_EQ(ReadAll(path), "Logging started at 2026-12-15 22:32:50\r\n");
    ASSERT_FALSE(Tick());
    ASSERT_FALSE(Tick());
    EXPECT_EQ(ReadAll(path), "Logging started at 2026-12-15 22:32:50\r\nTime\r\n 0\r\n .5\r\n");
    EXPECT_EQ(m_log.State(), LogState::kLogging);
}

TEST_F(DataLogTest, ClosingBeforeTheFirstTickLeavesStartAndStopLinesWithoutHeader) {
    const QString path = Path("short.txt");
    m_log.SetColumns(kAll);
    ASSERT_FALSE(m_log.Start(path));
    // Start alone leaves the header pending; the first Step writes it. That is why a run closed
    // before any tick has two lines only.
    EXPECT_EQ(m_log.State(), LogState::kHeaderPending);
    EXPECT_FALSE(m_log.Exit());
    EXPECT_EQ(ReadAll(path),
              "Logging started at 2026-12-15 22:32:50\r\n"
              "Logging stopped at 2026-12-15 22:32:51\r\n");
    EXPECT_EQ(m_log.State(), LogState::kNotLogging);

    // A second exit (or Stop) with nothing open writes nothing.
    EXPECT_FALSE(m_log.Exit());
    EXPECT_FALSE(m_log.Stop());
    EXPECT_EQ(Lines(ReadAll(path)).size(), 2u);
}

// Skip values caption, and the ticks (1-based, after Start) that get a row in the first seven.
struct PacingCase {
    // Also becomes the suffix of the test's name, where GoogleTest accepts only letters, digits
    // and underscores.
    const char* name;
    const char* skip;
    std::vector<int> rowTicks;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PacingCase. Without it, failure messages would show the struct as raw bytes.
void PrintTo(const PacingCase& c, std::ostream* os) { *os << c.name; }

// DataLogTest already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class PacingTest : public DataLogTest, public ::testing::WithParamInterface<PacingCase> {};

TEST_P(PacingTest, RowsComeAtTheTicksTheCounterPicks) {
    const PacingCase& c = GetParam();
    const QString path = Path("paced.txt");
    m_skip.SetCaption(c.skip);
    m_log.SetColumns(kTimeOnly);
    ASSERT_FALSE(m_log.Start(path));
    for (int tick = 0; tick < 7; ++tick) ASSERT_FALSE(Tick());
    ASSERT_FALSE(m_log.Stop());

    const std::vector<std::string> lines = Lines(ReadAll(path));
    // Start line, header and stop line are the minimum; with fewer, the range begin() + 2 to end()
    // - 1 below would be invalid.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Time");  // the header comes at the first tick whatever the pacing
    std::vector<std::string> expected;
    for (int tick : c.rowTicks) {
        // Tick 3 gives (3 - 1) * 500 / 1000.0 = 1, written " 1". Times count from the header's
        // tick even if that tick got no row of its own.
        expected.push_back(common::NumberText((tick - 1) * kTickMs / 1000.0));
    }
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end() - 1), expected);
}

// The expected ticks follow a counter that starts at 1, gives a row once it has reached the skip
// value, and otherwise goes up by one. After a row it stands at 2, not 1. With "4" it reads 1, 2,
// 3, 4 at ticks 1 to 4, then 2, 3, 4 at ticks 5 to 7, so rows come at 4 and 7. "2.5" is first
// reached at 3, and "0" is already reached at 1.
INSTANTIATE_TEST_SUITE_P(
    SkipValues, PacingTest,
    ::testing::Values(PacingCase{"one", "1", {1, 2, 3, 4, 5, 6, 7}},
                      PacingCase{"two", "2", {2, 3, 4, 5, 6, 7}},
                      PacingCase{"three", "3", {3, 5, 7}}, PacingCase{"four", "4", {4, 7}},
                      PacingCase{"fraction_acts_as_next_whole", "2.5", {3, 5, 7}},
                      PacingCase{"zero_from_a_settings_file", "0", {1, 2, 3, 4, 5, 6, 7}},
                      PacingCase{"text_after_number", "3 rows", {3, 5, 7}}),
    [](const ::testing::TestParamInfo<PacingCase>& info) { return std::string(info.param.name); });

TEST_F(DataLogTest, ANewSkipValueTakesEffectAtTheNextTick) {
    const QString path = Path("changed.txt");
    m_skip.SetCaption("5");
    m_log.SetColumns(kTimeOnly);
    ASSERT_FALSE(m_log.Start(path));
    ASSERT_FALSE(Tick());  // counter 1 -> 2
    m_skip.SetCaption("2");
    ASSERT_FALSE(Tick());  // 2 <= 2: a row
    ASSERT_FALSE(m_log.Stop());
    const std::vector<std::string> lines = Lines(ReadAll(path));
    // Start line, header, one row and stop line. With the old value of 5 still in force, the
    // second tick would have given no row.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], " .5");
}

// A refusal returns no error, just as a success does, so only the state and the files can tell the
// two apart.
TEST_F(DataLogTest, StartRefusesSilentlyWithoutColumnOrPathOrWhileLogging) {
    const QString path = Path("refused.txt");
    EXPECT_FALSE(m_log.Start(path));  // no column ticked
    EXPECT_EQ(m_log.State(), LogState::kNotLogging);
    EXPECT_FALSE(QFile::exists(path));

    m_log.SetColumns(kAll);
    EXPECT_FALSE(m_log.Start(QString()));
    EXPECT_EQ(m_log.State(), LogState::kNotLogging);
    EXPECT_EQ(m_log.Controls().status, std::string("Not logging."));

    ASSERT_FALSE(m_log.Start(path));
    const QString other = Path("other.txt");
    EXPECT_FALSE(m_log.Start(other));  // already logging: no second start line, no other file
    EXPECT_FALSE(QFile::exists(other));
    EXPECT_EQ(Lines(ReadAll(path)).size(), 1u);
}

// Start fixes the columns for the whole run. A later SetColumns shows in Columns() at once but
// must not alter the header or rows of the open run, or they would no longer line up.
TEST_F(DataLogTest, TheRunKeepsTheColumnsItStartedWith) {
    const QString path = Path("columns.txt");
    m_log.SetColumns(kTimeOnly);
    ASSERT_FALSE(m_log.Start(path));
    m_log.SetColumns({false, false, false, false, true});
    ASSERT_FALSE(Tick());
    ASSERT_FALSE(m_log.Stop());
    const std::vector<std::string> lines = Lines(ReadAll(path));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "Time");
    EXPECT_EQ(lines[2], " 0");
    EXPECT_EQ(m_log.Columns(), (LogColumns{false, false, false, false, true}));
}

// While a run is open the column boxes are locked, since the run keeps its columns, but the skip
// value stays editable because it acts at the next tick. A pending header counts as logging.
// Fields not set here keep their defaults.
TEST(LogControls, EnableRulesFollowTheState) {
    LogControls idle;
    idle.start = true;
    idle.clearFile = true;
    idle.browse = idle.path = idle.skipValues = idle.columns = true;
    idle.status = "Not logging.";
    LogControls logging;
    logging.stop = true;
    logging.browse = logging.path = logging.skipValues = true;
    logging.status = "Logging...";

    EXPECT_EQ(ControlsFor(LogState::kNotLogging), idle);
    EXPECT_EQ(ControlsFor(LogState::kHeaderPending), logging);
    EXPECT_EQ(ControlsFor(LogState::kLogging), logging);
}

// Two equal sets of controls are equal whatever buffer holds their status text: a status that is
// the same words in another place must not count as a different state.
TEST(LogControls, StatusTextsCompareByTheirWords) {
    // The string holds its own copy of the words, so a comparison by address would call the two
    // sets different.
    const std::string notLogging = "Not logging.";
    LogControls fromElsewhere = ControlsFor(LogState::kNotLogging);
    fromElsewhere.status = notLogging;
    EXPECT_EQ(ControlsFor(LogState::kNotLogging), fromElsewhere);

    // The reverse check: with the enable flags unchanged, different words alone must make the sets
    // unequal.
    const std::string other = "Logging...";
    fromElsewhere.status = other;
    EXPECT_NE(ControlsFor(LogState::kNotLogging), fromElsewhere);
}

// Start on a path that cannot be logged to: the error names the path and the system's reason
// and the log stays not logging, with the controls as after Stop.
struct StartFailure {
    const char* name;
    QString (*path)(const QString& dir);  // "" skips the case
    // Tells which step fails: kOpen if the file cannot be opened, kWrite if it opens but the start
    // line cannot be written.
    LogError::Action action;
    // The errno value expected from the system; it is compared through its message text.
    int error;
};

void PrintTo(const StartFailure& c, std::ostream* os) { *os << c.name; }

class StartFailureTest : public DataLogTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailureTest, ReportsPathAndReasonAndStaysNotLogging) {
    const StartFailure& c = GetParam();
    const QString path = c.path(m_dir.path());
    if (path.isEmpty())
        GTEST_SKIP() << "not here: root writes into read-only folders, or there is no /dev/full";
    m_log.SetColumns(kAll);

    const std::optional<LogError> error = m_log.Start(path);
    // Has to be an ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->action, c.action);
    EXPECT_EQ(error->path, path);
    EXPECT_EQ(error->reason, SystemReason(c.error));
    EXPECT_TRUE(error->Message().contains(path));
    EXPECT_TRUE(error->Message().contains(error->reason));
    EXPECT_EQ(m_log.State(), LogState::kNotLogging);
    EXPECT_EQ(m_log.Controls(), ControlsFor(LogState::kNotLogging));

    // Nothing is left half open: ticks and Stop do nothing, and a good path starts.
    EXPECT_FALSE(Tick());
    EXPECT_FALSE(m_log.Stop());
    const QString good = Path("good.txt");
    EXPECT_FALSE(m_log.Start(good));
    EXPECT_EQ(m_log.State(), LogState::kHeaderPending);
}

INSTANTIATE_TEST_SUITE_P(
    Logging, StartFailureTest,
    ::testing::Values(StartFailure{"read_only_folder",
                                   [](const QString& dir) {
                                       // Root writes into any folder; that case is for ordinary
                                       // users.
                                       if (::geteuid() == 0) return QString();
                                       // The folder can be read and entered but not written to, so
                                       // creating the log in it fails with EACCES.
                                       const QString folder = dir + "/locked";
                                       QDir().mkpath(folder);
                                       QFile::setPermissions(folder,
                                                             QFile::ReadOwner | QFile::ExeOwner);
                                       return folder + "/log.txt";
                                   },
                                   LogError::Action::kOpen, EACCES},
                      StartFailure{"under_a_regular_file",
                                   [](const QString& dir) {
                                       // Opening for writing creates the regular file, and the
                                       // destructor closes it. Using it as a folder in the
                                       // returned path then fails with ENOTDIR.
                                       QFile file(dir + "/plain");
                                       if (!file.open(QIODevice::WriteOnly)) return QString();
                                       return dir + "/plain/log.txt";
                                   },
                                   LogError::Action::kOpen, ENOTDIR},
                      StartFailure{"missing_folder",
                                   [](const QString& dir) { return dir + "/nowhere/log.txt"; },
                                   LogError::Action::kOpen, ENOENT},
                      StartFailure{"full_disk",
                                   [](const QString&) {
                                       // This device opens normally but fails each write with
                                       // ENOSPC, which stands in for a full disk. Start itself
                                       // must report it, as the start line is written there.
                                       return QFile::exists("/dev/full") ? QString("/dev/full")
                                                                         : QString();
                                   },
                                   LogError::Action::kWrite, ENOSPC}),
    [](const ::testing::TestParamInfo<StartFailure>& info) {
        return std::string(info.param.name);
    });

// The row is much longer than the five bytes allowed, so part of it can reach the file. The log
// has to take that part back, or the next run would be appended to a broken line.
TEST_F(DataLogTest, AFailedRowStopsLoggingAndLeavesNoPartialLine) {
    const QString path = Path("full.txt");
    m_log.SetColumns(kAll);
    ASSERT_FALSE(m_log.Start(path));
    ASSERT_FALSE(Tick());
    const std::string before = ReadAll(path);

    std::optional<LogError> error;
    {
        // Room for a few bytes of the next row only: the disk takes part of it, then no more.
        FileSizeLimit limit(before.size() + 5);
        ASSERT_TRUE(limit.Ok());
        error = Tick();
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->action, LogError::Action::kWrite);
    EXPECT_EQ(error->path, path);
    // EFBIG is what the system reports for a write beyond the process's file size limit.
    EXPECT_EQ(error->reason, SystemReason(EFBIG));
    EXPECT_EQ(m_log.State(), LogState::kNotLogging);
    EXPECT_EQ(ReadAll(path), before);

    // Later ticks write nothing, and Start works again once there is room.
    EXPECT_FALSE(Tick());
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_FALSE(m_log.Start(path));
    // Exactly one more line, the new start line, shows that the restart appended to the intact old
    // content.
    EXPECT_EQ(Lines(ReadAll(path)).size(), Lines(before).size() + 1);
}

TEST_F(DataLogTest, ClearFileEmptiesOrCreatesAndReportsFailures) {
    const QString existing = Path("old.txt");
    WriteAll(existing, "Logging started at 2026-01-01 00:00:00\r\nTime\r\n 0\r\n");
    EXPECT_FALSE(m_log.ClearFile(existing));
    EXPECT_EQ(ReadAll(existing), "");

    const QString fresh = Path("new.txt");
    EXPECT_FALSE(m_log.ClearFile(fresh));
    EXPECT_TRUE(QFile::exists(fresh));
    EXPECT_EQ(ReadAll(fresh), "");

    // An empty path is passed over without an error, as in Start.
    EXPECT_FALSE(m_log.ClearFile(QString()));

    WriteAll(Path("plain"), "x");
    // Uses a regular file as if it were a folder, so clearing fails with ENOTDIR and is reported
    // as kClear.
    const QString bad = Path("plain") + "/log.txt";
    const std::optional<LogError> error = m_log.ClearFile(bad);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->action, LogError::Action::kClear);
    EXPECT_EQ(error->path, bad);
    EXPECT_EQ(error->reason, SystemReason(ENOTDIR));
}

TEST_F(DataLogTest, ClearFileDoesNothingWhileLogging) {
    const QString path = Path("busy.txt");
    m_log.SetColumns(kTimeOnly);
    ASSERT_FALSE(m_log.Start(path));
    EXPECT_FALSE(m_log.ClearFile(path));
    // The start line is still there; a file emptied under the open run would have no lines.
    EXPECT_EQ(Lines(ReadAll(path)).size(), 1u);
}

// The time column counts from the header's tick across the wrap of the 32-bit millisecond clock
// and past 2^31 ms, where a plain 32-bit difference would turn negative or start again.
struct TimeCase {
    const char* name;
    common::ClockMs start;
    // Clock advance after each step, in place of the usual 500 ms period.
    std::int64_t stepMs;
    // The expected time column; its length also sets how many steps the test makes.
    std::vector<const char*> times;
};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.name; }

class TimeColumnTest : public DataLogTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(TimeColumnTest, CountsSecondsSinceTheHeaderTick) {
    const TimeCase& c = GetParam();
    const QString path = Path("time.txt");
    m_clock.Set(c.start);
    m_log.SetColumns(kTimeOnly);
    ASSERT_FALSE(m_log.Start(path));
    for (std::size_t i = 0; i < c.times.size(); ++i) {
        // Calls Step directly because Tick() always advances by kTickMs. The zeros do not matter,
        // as only the time column is on.
        ASSERT_FALSE(m_log.Step({m_clock.NowMs(), 0, 0, 0, 0}));
        m_clock.Advance(c.stepMs);
    }
    ASSERT_FALSE(m_log.Stop());
    const std::vector<std::string> lines = Lines(ReadAll(path));
    // The three extra lines are the start line, the header and the stop line, so row i is at
    // lines[i + 2].
    ASSERT_EQ(lines.size(), c.times.size() + 3);
    for (std::size_t i = 0; i < c.times.size(); ++i) EXPECT_EQ(lines[i + 2], c.times[i]) << i;
}

// From -700 the clock reads -200, 300 and 800, passing the point where its unsigned view wraps;
// the second case crosses the signed maximum. In "sixty_days" each gap is 1,728,000,000 ms, below
// 2^31, but two gaps exceed 2^31 and three exceed 2^32. The difference between the first and last
// readings is then not enough, and the total must be built up from tick to tick.
INSTANTIATE_TEST_SUITE_P(
    Wrap, TimeColumnTest,
    ::testing::Values(TimeCase{"unsigned_wrap", -700, 500, {" 0", " .5", " 1", " 1.5"}},
                      TimeCase{"signed_wrap",
                               std::numeric_limits<std::int32_t>::max() - 700,
                               500,
                               {" 0", " .5", " 1", " 1.5"}},
                      TimeCase{"odd_milliseconds", 1000, 501, {" 0", " .501", " 1.002"}},
                      TimeCase{"sixty_days",
                               5,
                               20LL * 24 * 3600 * 1000,
                               {" 0", " 1728000", " 3456000", " 5184000"}}),
    [](const ::testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.name); });

TEST_F(DataLogTest, ASpreadsheetReaderGetsTheColumnsAndNumbers) {
    const QString python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty()) GTEST_SKIP() << "python3 is not installed";

    const QString path = Path("sheet.txt");
    m_log.SetColumns(kAll);
    ASSERT_FALSE(m_log.Start(path));
    // The samples carry their own times, 0, 500 and 1250 ms after the first, so the clock is not
    // advanced. The values include negatives, a fraction below one, a very small number and one
    // with many digits.
    const std::vector<LogSample> samples{{m_clock.NowMs(), 21.375, -0.25, 150, 0.5},
                                         {m_clock.NowMs() + 500, 21.5, 25.456789, 150, 100},
                                         {m_clock.NowMs() + 1250, 0.00001, 1234.5, -40, 0}};
    for (const LogSample& s : samples) ASSERT_FALSE(m_log.Step(s));
    ASSERT_FALSE(m_log.Stop());

    // Rows whose fields all read as numbers come back as numbers, others as text.
    const char* script =
        "import csv, json, sys\n"
        "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
        "    rows = list(csv.reader(f, delimiter='\\t'))\n"
        "def cells(row):\n"
        "    try:\n"
        "        return [float(x) for x in row]\n"
        "    except ValueError:\n"
        "        return row\n"
        "print(json.dumps([cells(r) for r in rows]))\n";
    QProcess process;
    // With -c, Python puts "-c" in sys.argv[0], so the path arrives as sys.argv[1].
    process.start(python, {"-c", QString::fromLatin1(script), path});
    ASSERT_TRUE(process.waitForFinished(30'000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QJsonArray rows = QJsonDocument::fromJson(process.readAllStandardOutput()).array();

    // Start line, header, three rows and stop line. Output that is not valid JSON gives an empty
    // array and fails here, before any row is indexed.
    ASSERT_EQ(rows.size(), 6);
    EXPECT_EQ(rows[0].toArray(), QJsonArray({"Logging started at 2026-12-15 22:32:50"}));
    EXPECT_EQ(rows[1].toArray(), QJsonArray({"Time", "Ambient", "Process", "Setpoint", "Power"}));
    const double times[] = {0.0, 0.5, 1.25};
    for (int i = 0; i < 3; ++i) {
        const QJsonArray row = rows[2 + i].toArray();
        const LogSample& s = samples[static_cast<std::size_t>(i)];
        ASSERT_EQ(row.size(), 5) << i;
        EXPECT_EQ(row[0].toDouble(), times[i]);
        EXPECT_EQ(row[1].toDouble(), s.ambientTemp);
        EXPECT_EQ(row[2].toDouble(), s.processTemp);
        EXPECT_EQ(row[3].toDouble(), s.setpoint);
        EXPECT_EQ(row[4].toDouble(), s.outputPower);
    }
    EXPECT_EQ(rows[5].toArray(), QJsonArray({"Logging stopped at 2026-12-15 22:32:51"}));
}

// Reads the real clock, so only the shape can be checked: the same form that Date() produces for
// the other tests.
TEST(LocalDateTime, DateThenTimeInTheLogForm) {
    const QString text = QString::fromStdString(LocalDateTimeText());
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)").match(text).hasMatch())
        << text.toStdString();
}

}  // namespace
}  // namespace tk::logging
