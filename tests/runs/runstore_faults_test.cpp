// The recorder when things go wrong: killed mid-run, a locked file, a full disk. These bound
// delays, so they run one at a time.
#include <gtest/gtest.h>
#include <time.h>

#include <QCoreApplication>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>

#include "runs/recorder.h"
#include "runs/runstore.h"
#include "support/filesizelimit.h"
#include "support/timing.h"

namespace tk::runs {
namespace {

// Start of the sample times; sample i is stamped i times 500 ms after it, whatever the real time
// is while the test runs.
constexpr std::int64_t kT0 = 1'781'000'000'000;

// The second field of the child's lines is compared with this clock, so it has to come from the
// same one. CLOCK_MONOTONIC has one origin for the whole system and does not jump when the wall
// clock is set.
std::int64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// The process value is the sample's own index, which lets a test find a hole, a repeat or a swap
// by comparing position with value.
RunSample ASample(std::int64_t i) {
    RunSample s;
    s.time = {kT0 + i * 500, 0};
    s.process = static_cast<double>(i);
    s.power = 40.0;
    return s;
}

RunStart AStart() {
    RunStart s;
    s.time = {kT0, 0};
    s.startedBy = "manual";
    return s;
}

// Hands n samples to the recorder and returns the longest single call, ms.
double LongestCallMs(Recorder& recorder, std::int64_t from, std::int64_t n) {
    double longest = 0.0;
    for (std::int64_t i = from; i < from + n; ++i) {
        const auto t = std::chrono::steady_clock::now();
        recorder.Sample(ASample(i));
        longest = std::max(
            longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t)
                         .count());
        // The pause sits outside the timed span and does not count as a slow call. It also
        // delivers whatever is queued for this thread; from 1 to 300 it comes 15 times.
        if (i % 20 == 0) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return longest;
}

// Reads through a separate read-only connection, also while a recorder still has the file open. A
// failed open gives an empty list, which the size checks then report.
std::vector<RunSample> StoredSamples(const std::string& path, std::int64_t id) {
    auto opened = RunStore::Open(path, RunStore::Mode::kReadOnly);
    if (!opened.store) return {};
    return opened.store->Samples(id);
}

TEST(RunStoreFaults, AKilledRecorderLosesAtMostTheLastSecondAndItsRunIsContinued) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("runs.sqlite")).toStdString();
    QProcess child;
    child.start(QStringLiteral(RUNS_RECORD_CHILD), {QString::fromStdString(path)});
    ASSERT_TRUE(child.waitForStarted());
    // Let it record for a while (several batches after its first sample, however slowly it
    // starts on a loaded machine), then kill it without warning.
    QByteArray out;
    std::int64_t firstSampleAt = 0;
    // A child that never prints ends in the ASSERT_GT below instead of hanging the test.
    const std::int64_t giveUp = MonotonicMs() + testing::DelayLimitMs(30'000);
    while (MonotonicMs() < giveUp) {
        child.waitForReadyRead(50);
        out += child.readAllStandardOutput();
        if (firstSampleAt == 0 && out.contains('\n')) firstSampleAt = MonotonicMs();
        // Counting from the first line seen, not from the start of the process, leaves about 1.5 s
        // of output older than the last second before the kill.
        if (firstSampleAt != 0 && MonotonicMs() - firstSampleAt >= 2500 && out.count('\n') >= 100)
            break;
    }
    // Read before the kill: a later reading would push the cutoff forward and demand samples that
    // were less than a second old when the child died.
    const std::int64_t killedAt = MonotonicMs();
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    child.waitForFinished();
    // Lines still in the pipe count too. Without them handedTotal could come out lower than what
    // was really stored.
    out += child.readAllStandardOutput();

    std::int64_t handedBeforeLastSecond = 0, handedTotal = 0;
    for (const QByteArray& line : out.split('\n')) {
        const auto fields = line.split(' ');
        // Skips the empty piece after the last newline and a line cut off before its space.
        if (fields.size() != 2) continue;
        const std::int64_t count = fields[0].toLongLong();
        handedTotal = std::max(handedTotal, count);
        // The last line old enough wins. With killedAt at 10000, "37 8950" sets 37 and "38 9010"
        // leaves it there.
        if (fields[1].toLongLong() <= killedAt - 1000) handedBeforeLastSecond = count;
    }
    ASSERT_GT(handedBeforeLastSecond, 20);
    const auto stored = StoredSamples(path, 1);
    // The stored count must lie between what was handed over a second before the kill and the
    // total the child reported.
    EXPECT_GE(static_cast<std::int64_t>(stored.size()), handedBeforeLastSecond);
    EXPECT_LE(static_cast<std::int64_t>(stored.size()), handedTotal);
    for (std::size_t i = 0; i < stored.size(); ++i)
        ASSERT_EQ(stored[i].process, static_cast<double>(i)) << "a hole at " << i;

    // Taken up again: the same run goes on after its last stored sample.
    Recorder recorder(path);
    // Open and Flush give back an error when there is one, so ASSERT_FALSE means that the call
    // worked.
    ASSERT_FALSE(recorder.Open());
    ASSERT_EQ(recorder.UnfinishedAtOpen(), std::vector<std::int64_t>{1});
    ASSERT_TRUE(recorder.ContinueRun(1, {kT0 + 3'600'000, 3600}, "command line"));
    // Indexes start at 0: with 57 samples stored, 0 to 56 are taken and the next is 57.
    const auto next = static_cast<std::int64_t>(stored.size());
    recorder.Sample(ASample(next));
    ASSERT_FALSE(recorder.Flush());
    const auto after = StoredSamples(path, 1);
    ASSERT_EQ(after.size(), stored.size() + 1);
    EXPECT_EQ(after.back(), ASample(next));
}

TEST(RunStoreFaults, ALockedFileGivesOneNoticeTheCallsReturnAtOnceAndNothingIsLost) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("runs.sqlite")).toStdString();
    Recorder recorder(path);
    int notices = 0;
    QObject::connect(&recorder, &Recorder::notice, [&](const common::ActionError&) { ++notices; });
    ASSERT_FALSE(recorder.Open());
    const std::int64_t id = recorder.BeginRun(AStart());
    recorder.Sample(ASample(0));
    // The run and its first sample are in the file before the lock is taken, so the failures that
    // follow concern only later samples.
    ASSERT_FALSE(recorder.Flush());

    {
        // Another program holds the file's write lock for a while.
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "locker");
        other.setDatabaseName(QString::fromStdString(path));
        ASSERT_TRUE(other.open());
        QSqlQuery lock(other);
        // EXCLUSIVE takes the write lock at once rather than at the first change. The insert below
        // is undone by the ROLLBACK.
        ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        ASSERT_TRUE(lock.exec(QStringLiteral("INSERT INTO meta VALUES('lock', 'held')")));
        const double longest = LongestCallMs(recorder, 1, 300);  // about 2 s
        EXPECT_LT(longest, testing::DelayLimitMs(5));
        // The flush has to report the failure to its caller, while the notice count below must
        // stay at one however many attempts failed.
        EXPECT_TRUE(recorder.Flush());
        QCoreApplication::processEvents();
        EXPECT_EQ(notices, 1);
        ASSERT_TRUE(lock.exec(QStringLiteral("ROLLBACK")));
        other.close();
    }
    // Qt wants no live database or query objects on a connection being removed; the block above
    // has just destroyed both.
    QSqlDatabase::removeDatabase("locker");
    ASSERT_FALSE(recorder.Flush());
    const auto stored = StoredSamples(path, id);
    // Sample 0 from before the lock and the 300 handed over while it was held.
    ASSERT_EQ(stored.size(), 301u);
    for (std::size_t i = 0; i < stored.size(); ++i)
        ASSERT_EQ(stored[i], ASample(static_cast<std::int64_t>(i)));
}

TEST(RunStoreFaults, AFullDiskGivesANoticeAndTheRunIsWrittenWhenThereIsRoomAgain) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("runs.sqlite")).toStdString();
    Recorder recorder(path);
    std::vector<common::ActionError> notices;
    QObject::connect(&recorder, &Recorder::notice,
                     [&](const common::ActionError& e) { notices.push_back(e); });
    ASSERT_FALSE(recorder.Open());
    const std::int64_t id = recorder.BeginRun(AStart());
    recorder.Sample(ASample(0));
    ASSERT_FALSE(recorder.Flush());
    {
        // The limit lasts as long as this object, so the flush inside the block fails and the one
        // after it has room again.
        testing::FileSizeLimit full(1);
        ASSERT_TRUE(full.Ok());
        const double longest = LongestCallMs(recorder, 1, 300);
        EXPECT_LT(longest, testing::DelayLimitMs(5));
        EXPECT_TRUE(recorder.Flush());
    }
    // Notices may wait in the event loop, so they are delivered before being counted.
    QCoreApplication::processEvents();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].subject, path);
    ASSERT_FALSE(recorder.Flush());
    EXPECT_EQ(StoredSamples(path, id).size(), 301u);
}

}  // namespace
}  // namespace tk::runs
