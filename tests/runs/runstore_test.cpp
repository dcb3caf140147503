/*
 * Checks the run store and its recorder by writing real files and reading them back. Most tests
 * follow one path: a Recorder is opened on a file in a temporary folder, takes a run's start,
 * samples, events and end, and is flushed; a RunStore opened on the same file then has to show the
 * same data. The inner blocks matter, because they destroy the recorder before the file is
 * examined. The other tests cover damaged, locked and impossible files, unfinished runs, run ids
 * and deletion. Open, Flush, Write and DeleteRun give back an error when they fail, so
 * ASSERT_FALSE around them means success.
 */
#include "runs/runstore.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cmath>
#include <limits>

#include "runs/recorder.h"

namespace tk::runs {
namespace {

constexpr std::int64_t kT0 = 1'781'000'000'000;  // a moment in 2026

// The texts hold quotes and both kinds of line break, so a store that tidied any of them would
// fail the comparison of starts.
RunStart AStart() {
    RunStart s;
    s.time = {kT0, 7200};
    s.boardSerial = "12-34567-8901";
    s.thermocouple = "K";
    s.programTitle = "bisque.prg";
    s.programPath = "/home/op/bisque.prg";
    s.programText = "Bisque\r\n\"a\",20,10,0\r\n\"b\",100,0,0\r\n";
    s.pidText = "Kp=4 Ti=200 Td=20";
    s.scheduleText = "100,4,200\r\n";
    s.settingsText = "holdback=5\nrated=3000";
    s.startedBy = "program";
    s.source = "window";
    return s;
}

// Each index gives its own values, and the thirds in the process value have no short decimal form,
// so reading back equal needs the full double. Sample 50, for example, has power 50, relays 2, row
// 2 and phase kRunning; samples 0, 7, 14 and so on are in holdback. The process value is below
// zero up to sample 10.
RunSample ASample(std::int64_t i) {
    RunSample s;
    s.time = {kT0 + i * 500, 7200};
    s.ambient = 21.25 + 0.001 * static_cast<double>(i);
    s.process = -3.5 + 1.0 / 3.0 * static_cast<double>(i);
    s.setpoint = 20.0 + 0.125 * static_cast<double>(i);
    s.power = static_cast<double>(i % 101);
    s.relays = static_cast<std::int32_t>(i % 4);
    s.programRow = 1 + static_cast<std::int32_t>(i / 50);
    s.phase = i % 7 == 0 ? ProgramPhase::kHoldback : ProgramPhase::kRunning;
    return s;
}

class RunStoreTest : public ::testing::Test {
protected:
    std::string Path() const { return m_dir.filePath(QStringLiteral("runs.sqlite")).toStdString(); }
    // Opens a second, read-only connection. A failed open is reported here but still returns null,
    // so a caller that goes on to use the store must check it.
    std::unique_ptr<RunStore> Reader() {
        auto opened = RunStore::Open(Path(), RunStore::Mode::kReadOnly);
        EXPECT_TRUE(opened.store) << (opened.error ? opened.error->message : "");
        return std::move(opened.store);
    }
    // googletest builds a new fixture for each test, so each starts in an empty folder, which is
    // deleted with the fixture.
    QTemporaryDir m_dir;
};

TEST_F(RunStoreTest, ARecordedRunReadsBackExactly) {
    std::vector<RunSample> samples;
    std::vector<RunEvent> events;
    // The end comes 100 ms after the last sample, which tells a duration taken from the end (49600
    // ms) from one taken from the samples (49500 ms).
    RunEnd end{{kT0 + 99 * 500 + 100, 7200}, EndHow::kFault, "Over temperature: 1300 °C"};
    std::int64_t id = 0;
    {
        Recorder recorder(Path());
        ASSERT_FALSE(recorder.Open());
        id = recorder.BeginRun(AStart());
        EXPECT_EQ(recorder.CurrentRun(), id);
        for (std::int64_t i = 0; i < 100; ++i) {
            samples.push_back(ASample(i));
            recorder.Sample(samples.back());
            // Sample 50 is the first with programRow 2, so the event agrees with the samples.
            if (i == 50) {
                events.push_back({samples.back().time, "row", "Row 2", "", samples.back().process});
                recorder.Event(events.back());
            }
            if (i == 60) {
                events.push_back({samples.back().time, "fault", "Over temperature", "", 16.5});
                recorder.Event(events.back());
                // Same time stamp as the fault before it: reading back must keep the order of
                // recording, since the times cannot settle it.
                events.push_back({samples.back().time, "ack", "", "broker", 16.5});
                recorder.Event(events.back());
            }
            if (i == 30) recorder.Flush();  // a run spread over several batches
        }
        recorder.EndRun(end);
        EXPECT_EQ(recorder.CurrentRun(), 0);
        recorder.Sample(ASample(100));  // no run on: not recorded
        ASSERT_FALSE(recorder.Flush());
    }
    auto store = Reader();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Samples(id), samples);
    EXPECT_EQ(store->Events(id), events);
    const auto run = store->Run(id);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->start, AStart());
    ASSERT_TRUE(run->end);
    EXPECT_EQ(*run->end, end);
    EXPECT_EQ(run->samples, 100);
    // The list's figures, kept by the writer: the top temperature and the power of each sample
    // over the interval until the next.
    double top = samples[0].process, powerSeconds = 0.0;
    // The last sample has no next one and adds nothing, even though the run goes on for another
    // 100 ms. Powers 0 to 98 add up to 4851, which times 0.5 s gives 2425.5 percent seconds.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        top = std::max(top, samples[i].process);
        if (i + 1 < samples.size()) powerSeconds += samples[i].power * 0.5;
    }
    EXPECT_DOUBLE_EQ(*run->topTemp, top);
    // The process value rises with the index, so the top belongs to the last sample.
    EXPECT_EQ(run->topTime, samples.back().time);
    EXPECT_NEAR(run->powerPercentSeconds, powerSeconds, 1e-9);
    // Percent seconds over 100, times the rated watts, are joules, and 3.6e6 of them make a kWh:
    // 2425.5 at 3000 W is 72765 J, about 0.0202 kWh.
    EXPECT_NEAR(run->EnergyKwh(3000.0), powerSeconds / 100.0 * 3000.0 / 3.6e6, 1e-12);
    EXPECT_EQ(run->DurationMs(), 99 * 500 + 100);
}

TEST_F(RunStoreTest, AFailedReadingStaysNotANumberAndLeavesTheFiguresAlone) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::int64_t id = 0;
    {
        Recorder recorder(Path());
        ASSERT_FALSE(recorder.Open());
        id = recorder.BeginRun(AStart());
        RunSample broken = ASample(0);
        broken.process = nan;
        broken.power = nan;
        recorder.Sample(broken);
        recorder.Sample(ASample(1));
        recorder.Sample(ASample(2));
        ASSERT_FALSE(recorder.Flush());
    }
    auto store = Reader();
    const auto samples = store->Samples(id);
    ASSERT_EQ(samples.size(), 3u);
    // NaN is not equal even to itself, so the broken sample is checked field by field instead of
    // with ==.
    EXPECT_TRUE(std::isnan(samples[0].process));
    EXPECT_TRUE(std::isnan(samples[0].power));
    EXPECT_EQ(samples[1], ASample(1));
    const auto run = store->Run(id);
    // The top here is about -2.83, so a top that started from 0, or that took in the NaN, would
    // fail.
    EXPECT_DOUBLE_EQ(*run->topTemp, ASample(2).process);
    // Sample 0 has no usable power and sample 2 has no successor. Only sample 1 counts: 1 percent
    // for 0.5 s.
    EXPECT_DOUBLE_EQ(run->powerPercentSeconds, ASample(1).power * 0.5);
}

TEST_F(RunStoreTest, ListIsNewestFirstAndFilteredByWords) {
    {
        Recorder recorder(Path());
        ASSERT_FALSE(recorder.Open());
        // Three runs a day apart get ids 1 to 3: bisque stopped, glaze stopped, bisque finished.
        for (int k = 0; k < 3; ++k) {
            RunStart start = AStart();
            start.time.epochMs = kT0 + k * 86'400'000LL;
            start.programTitle = k == 1 ? "glaze.prg" : "bisque.prg";
            recorder.BeginRun(start);
            recorder.Sample(ASample(k));
            recorder.EndRun({{start.time.epochMs + 1000, 7200},
                             k == 2 ? EndHow::kFinished : EndHow::kStopped,
                             {}});
        }
        ASSERT_FALSE(recorder.Flush());
    }
    auto store = Reader();
    const auto all = store->ListRuns();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].id, 3);
    EXPECT_EQ(all[2].id, 1);
    // The title is stored in lower case, so the match must ignore case.
    const auto glaze = store->ListRuns("GLAZE");
    ASSERT_EQ(glaze.size(), 1u);
    EXPECT_EQ(glaze[0].id, 2);
    // Extra blanks are ignored and both words must match, though one is in the title and the other
    // in how the run ended. Run 1 shares only the first word.
    const auto bisqueFinished = store->ListRuns(" bisque  finished ");
    ASSERT_EQ(bisqueFinished.size(), 1u);
    EXPECT_EQ(bisqueFinished[0].id, 3);
    // Text that would change a query is only text here.
    EXPECT_TRUE(store->ListRuns("' OR 1=1 --").empty());
    EXPECT_EQ(store->LatestRunId(), 3);
}

TEST_F(RunStoreTest, BeginningARunWhileOneIsOnEndsTheFirstAsStopped) {
    std::int64_t first = 0, second = 0;
    {
        Recorder recorder(Path());
        ASSERT_FALSE(recorder.Open());
        first = recorder.BeginRun(AStart());
        RunStart next = AStart();
        next.time.epochMs += 5000;
        second = recorder.BeginRun(next);
        ASSERT_FALSE(recorder.Flush());
    }
    auto store = Reader();
    ASSERT_TRUE(store->Run(first)->end);
    EXPECT_EQ(store->Run(first)->end->how, EndHow::kStopped);
    // The first run ends at the moment the second starts, not at the time of the call.
    EXPECT_EQ(store->Run(first)->end->time.epochMs, kT0 + 5000);
    EXPECT_FALSE(store->Run(second)->end);
}

TEST_F(RunStoreTest, AnUnfinishedRunIsContinuedUnderTheSameIdOrClosedAsCut) {
    std::int64_t cut = 0, continued = 0;
    {
        Recorder recorder(Path());
        ASSERT_FALSE(recorder.Open());
        cut = recorder.BeginRun(AStart());
        recorder.Sample(ASample(0));
        recorder.Sample(ASample(1));
        continued = recorder.BeginRun(AStart());  // ends the first as stopped
        ASSERT_FALSE(recorder.Flush());
    }
    {
        // The first run's end is taken back to stand for one that was never ended.
        auto opened = RunStore::Open(Path());
        RunBatch batch;
        // Listing a run under continues clears its stored end, which makes it unfinished again.
        batch.continues.push_back(cut);
        ASSERT_FALSE(opened.store->Write(batch));
    }
    {
        Recorder recorder(Path());
        ASSERT_FALSE(recorder.Open());
        for (std::int64_t i = 0; i < 10; ++i) recorder.Sample(ASample(i));  // no run yet
        ASSERT_EQ(recorder.UnfinishedAtOpen(), (std::vector<std::int64_t>{cut, continued}));
        // An id that is not in the store is refused, and the recorder can still continue another
        // run afterwards.
        EXPECT_FALSE(recorder.ContinueRun(99, {kT0, 7200}));
        ASSERT_TRUE(recorder.ContinueRun(continued, {kT0 + 60'000, 7200}, "command line"));
        // The order matters: the continued run is already taken up, so only the other unfinished
        // one is closed here.
        recorder.CloseUnfinishedRuns();
        // Sample 120 falls at kT0 + 60 s, the moment the run was continued.
        for (std::int64_t i = 120; i < 124; ++i) recorder.Sample(ASample(i));
        ASSERT_FALSE(recorder.Flush());
        EXPECT_EQ(recorder.CurrentRun(), continued);
    }
    auto store = Reader();
    const auto cutRun = store->Run(cut);
    ASSERT_TRUE(cutRun->end);
    EXPECT_EQ(cutRun->end->how, EndHow::kCrashTakenUp);
    EXPECT_EQ(cutRun->end->time, ASample(1).time);  // at its last sample
    const auto run = store->Run(continued);
    EXPECT_FALSE(run->end);
    // Only the four samples after ContinueRun count; the ten handed over before any run was on
    // were dropped.
    EXPECT_EQ(run->samples, 4);
    const auto events = store->Events(continued);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, event::kTakenUp);
    EXPECT_EQ(events[0].source, "command line");
    EXPECT_EQ(store->UnfinishedRuns(), (std::vector<std::int64_t>{continued}));
    // A second program start after the restart gets a new id, past every stored one.
    Recorder again(Path());
    ASSERT_FALSE(again.Open());
    EXPECT_EQ(again.BeginRun(AStart()), continued + 1);
}

TEST_F(RunStoreTest, ADamagedFileIsMovedAsideAndANewStoreStarted) {
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    QByteArray sqliteDamaged;
    {
        // A real store whose pages after the header are overwritten.
        Recorder recorder(Path());
        ASSERT_FALSE(recorder.Open());
        recorder.BeginRun(AStart());
        // Enough samples to take the file past 8192 bytes, so that there are pages behind the
        // first 4096 bytes to damage.
        for (std::int64_t i = 0; i < 2000; ++i) recorder.Sample(ASample(i));
        ASSERT_FALSE(recorder.Flush());
    }
    {
        auto opened = RunStore::Open(Path());  // checkpoints the journal into the file on close
    }
    QFile::remove(QString::fromStdString(Path()) + "-wal");
    QFile::remove(QString::fromStdString(Path()) + "-shm");
    {
        QFile f(QString::fromStdString(Path()));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        sqliteDamaged = f.readAll();
        ASSERT_GT(sqliteDamaged.size(), 8192);
        // The first 4096 bytes stay as they were, so the file still begins like an SQLite database
        // and the damage lies deeper. The cast keeps the low byte: 4096 gives 0, 4097 gives 7.
        for (qsizetype i = 4096; i < sqliteDamaged.size(); ++i)
            sqliteDamaged[i] = static_cast<char>(i * 7);
    }
    const Case cases[] = {
        {"text", QByteArray("Logging started at 2026-12-16\r\nTime\tProcess\r\n")},
        {"damaged pages", sqliteDamaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case keeps one case's moved file out of the next.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("runs.sqlite"));
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.bytes);
        }
        // A reader refuses it and leaves it where it is.
        auto reader = RunStore::Open(path.toStdString(), RunStore::Mode::kReadOnly);
        // Either outcome will do: the open fails, or it succeeds and shows no runs.
        EXPECT_TRUE(!reader.store || reader.store->ListRuns().empty());
        // Lets go of the reader's connection before the writer opens the file and moves it.
        reader = {};

        auto opened = RunStore::Open(path.toStdString());
        ASSERT_TRUE(opened.store);
        // Store and error are both set here: the new store is usable, and the error tells what
        // happened to the old file.
        ASSERT_TRUE(opened.error);
        EXPECT_NE(opened.error->message.find("moved aside"), std::string::npos);
        ASSERT_FALSE(opened.movedAside.empty());
        QFile aside(QString::fromStdString(opened.movedAside));
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        // Compared after both opens, so neither the reader nor the writer may have changed the old
        // file.
        EXPECT_EQ(aside.readAll(), c.bytes);  // the old bytes, untouched
        EXPECT_TRUE(opened.store->ListRuns().empty());
        // The new store must also take a write, not merely open.
        RunBatch batch;
        batch.begins.push_back({1, AStart()});
        EXPECT_FALSE(opened.store->Write(batch));
    }
}

TEST_F(RunStoreTest, AStoreThatCannotBeCreatedGivesOneNoticeAndRecordingGoesOn) {
    // The store's folder is a plain file: nothing can be created there, even by root.
    const QString blocker = m_dir.filePath(QStringLiteral("not-a-folder"));
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    Recorder recorder((blocker + "/runs.sqlite").toStdString());
    int notices = 0;
    QObject::connect(&recorder, &Recorder::notice, [&](const common::ActionError&) { ++notices; });
    const auto error = recorder.Open();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->show, common::ActionError::Show::kNotice);
    // Without a store the calls are still accepted; only the open and the flushes report the
    // failure.
    recorder.BeginRun(AStart());
    for (std::int64_t i = 0; i < 10; ++i) recorder.Sample(ASample(i));
    EXPECT_TRUE(recorder.Flush());
    EXPECT_TRUE(recorder.Flush());
    QCoreApplication::processEvents();
    // One for the open, one for the first failed batch; the second failure says nothing more.
    EXPECT_EQ(notices, 2);
}

TEST_F(RunStoreTest, IdsHandedOutBeforeTheStoreCouldBeOpenedMovePastItsRuns) {
    {
        Recorder first(Path());
        ASSERT_FALSE(first.Open());
        first.BeginRun(AStart());
        first.Sample(ASample(0));
        ASSERT_FALSE(first.Flush());
    }
    QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "holder");
    other.setDatabaseName(QString::fromStdString(Path()));
    ASSERT_TRUE(other.open());
    QSqlQuery lock(other);
    ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
    Recorder recorder(Path());
    // The recorder cannot see the stored run while the file is locked, so it hands out id 1, which
    // is already taken in the file.
    ASSERT_TRUE(recorder.Open());  // another program holds the file
    EXPECT_EQ(recorder.BeginRun(AStart()), 1);
    recorder.Sample(ASample(5));
    ASSERT_TRUE(lock.exec(QStringLiteral("ROLLBACK")));
    // The query and then the database handle are let go before removeDatabase, because Qt wants no
    // live objects on a connection being removed.
    lock = QSqlQuery();
    other.close();
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase("holder");
    // This flush reaches the file for the first time and finds run 1 there, so the waiting run
    // moves to id 2 along with its sample.
    ASSERT_FALSE(recorder.Flush());
    EXPECT_EQ(recorder.CurrentRun(), 2);
    // A sample handed over after the move must join the one from before it under the new id.
    recorder.Sample(ASample(6));
    ASSERT_FALSE(recorder.Flush());
    auto store = Reader();
    ASSERT_EQ(store->Samples(1).size(), 1u);
    EXPECT_EQ(store->Samples(1)[0], ASample(0));  // the old run untouched
    EXPECT_EQ(store->Samples(2), (std::vector<RunSample>{ASample(5), ASample(6)}));
}

TEST_F(RunStoreTest, ANewStoresFolderIsMade) {
    const std::string path = m_dir.filePath(QStringLiteral("a/b/runs.sqlite")).toStdString();
    auto opened = RunStore::Open(path);
    // googletest evaluates the streamed message only when the check fails, so the error is not
    // touched after a good open.
    ASSERT_TRUE(opened.store) << opened.error->message;
    EXPECT_TRUE(QFile::exists(QString::fromStdString(path)));
    EXPECT_NE(DefaultStorePath().find("thermokit/runs.sqlite"), std::string::npos);
}

TEST_F(RunStoreTest, DeletingARunRemovesItsSamplesAndEvents) {
    std::int64_t keep = 0, drop = 0;
    {
        Recorder recorder(Path());
        ASSERT_FALSE(recorder.Open());
        drop = recorder.BeginRun(AStart());
        // 20000 samples against one in the kept run make nearly all of the file belong to the run
        // being deleted, which is why it must shrink below half.
        for (std::int64_t i = 0; i < 20'000; ++i) recorder.Sample(ASample(i));
        recorder.Event({ASample(0).time, "note", "x", "test", 0.0});
        // Beginning this run also ends the one before it.
        keep = recorder.BeginRun(AStart());
        recorder.Sample(ASample(1));
        ASSERT_FALSE(recorder.Flush());
    }
    auto opened = RunStore::Open(Path());
    const std::int64_t before = opened.store->FileBytes();
    ASSERT_FALSE(opened.store->DeleteRun(drop));
    // The file gives back what the run held.
    EXPECT_LT(opened.store->FileBytes(), before / 2);
    EXPECT_FALSE(opened.store->Run(drop));
    EXPECT_TRUE(opened.store->Samples(drop).empty());
    EXPECT_TRUE(opened.store->Events(drop).empty());
    // The other run must keep its sample through the deletion and the shrinking of the file.
    EXPECT_EQ(opened.store->Samples(keep).size(), 1u);
    EXPECT_GT(opened.store->FileBytes(), 0);
}

}  // namespace
}  // namespace tk::runs
