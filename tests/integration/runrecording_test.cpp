// Every run of the furnace on record in a real SQLite file, through the furnace's own events on
// the board in the test's process (manual clock): a program with a fault and its
// acknowledgement read back tick for tick; heat by hand as a "manual" run that a fault ends; a
// run taken up from the journal after a crash goes on as the same run.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>

#include "chart/chartrenderer.h"
#include "common/clock.h"
#include "control/runjournal.h"
#include "furnace/furnace.h"
#include "runs/runfigures.h"
#include "runs/runreport.h"
#include "runs/runstore.h"
#include "support/furnacelimit.h"
#include "support/simtransport.h"
#include "ui/runslink.h"

namespace tk::furnace {
namespace {

using station::Source;
using testing::SimTransport;

class RunRecordingTest : public ::testing::Test {
protected:
    std::unique_ptr<Furnace> Make() {
        auto transport = std::make_unique<SimTransport>();
        board = transport.get();
        board->FollowClock(clock);
        Furnace::Options options;
        options.settingsPath = dir.filePath(QStringLiteral("config.ini"));
        options.transport = std::move(transport);
        options.sleepLock = false;
        options.runStore = StorePath();
        auto furnace = std::make_unique<Furnace>(clock, std::move(options));
        tk::testing::SetRigFurnaceLimit(*furnace);
        QObject::connect(furnace.get(), &Furnace::runEnded,
                         [this](const EndedRun& run) { ended.push_back(run); });
        return furnace;
    }

    QString StorePath() const { return dir.filePath(QStringLiteral("runs.sqlite")); }

    void Connect(Furnace& furnace) {
        ASSERT_TRUE(QCoro::waitFor(furnace.Connect({QStringLiteral("vboard"), QString()})));
        furnace.Station().Cycle().StopTimer();  // the test's clock paces the ticks
    }

    void Ticks(Furnace& furnace, int count) {
        for (int i = 0; i < count; ++i) {
            clock.Advance(500);
            QCoro::waitFor(furnace.Station().Cycle().RunTicks());
        }
    }

    // One minute at 25 degrees C, then the end.
    QString WriteProgram() {
        const QString path = dir.filePath(QStringLiteral("flat.txt"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kProgram);
        return path;
    }

    std::unique_ptr<runs::RunStore> Store() {
        auto opened =
            runs::RunStore::Open(StorePath().toStdString(), runs::RunStore::Mode::kReadOnly);
        EXPECT_TRUE(opened.store) << (opened.error ? opened.error->message : std::string());
        return std::move(opened.store);
    }

    static std::vector<std::string> Kinds(const std::vector<runs::RunEvent>& events) {
        std::vector<std::string> kinds;
        for (const runs::RunEvent& e : events) kinds.push_back(e.kind);
        return kinds;
    }

    static constexpr char kProgram[] =
        "Step,Temperature,Duration,Flags\r\n1,25,1,0\r\n2,25,0,0\r\n";

    QTemporaryDir dir;
    common::ManualClock clock{1000};
    SimTransport* board = nullptr;
    std::vector<EndedRun> ended;
};

TEST_F(RunRecordingTest, AProgramWithAFaultIsReadBackTickForTick) {
    auto furnace = Make();
    furnace->Load();
    ASSERT_NO_FATAL_FAILURE(Connect(*furnace));
    station::Commands& door = furnace->Door();
    Ticks(*furnace, 3);  // connected, nothing heats: nothing on record
    ASSERT_TRUE(door.LoadProgram(WriteProgram(), QStringLiteral("flat.txt"), Source::kTest).Ok());
    ASSERT_TRUE(door.StartProgram(Source::kWindow).Ok());
    Ticks(*furnace, 10);

    board->model.Plant().SetSensorFault(sim::SensorFault::kOpen);
    int ticks = 10;
    while (!furnace->Station().Safety().LatchedFault() && ticks < 40) {
        Ticks(*furnace, 1);
        ++ticks;
    }
    ASSERT_TRUE(furnace->Station().Safety().LatchedFault());
    board->model.Plant().SetSensorFault(sim::SensorFault::kOk);
    // The mended thermocouple is trusted after a run of readings that fit: only then is the
    // acknowledgement taken.
    bool acknowledged = false;
    while (!acknowledged && ticks < 80) {
        Ticks(*furnace, 1);
        ++ticks;
        acknowledged = door.Acknowledge(Source::kBroker).Ok();
    }
    ASSERT_TRUE(acknowledged);
    ASSERT_TRUE(door.StartProgram(Source::kWindow).Ok());  // held by the fault: goes on
    // The rest of the minute and the terminating row.
    for (int i = 0; i < 200 && ended.empty(); ++i) {
        Ticks(*furnace, 1);
        ++ticks;
    }
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].how, runs::EndHow::kFinished);
    QCoro::waitFor(furnace->ShutDown());

    auto store = Store();
    ASSERT_TRUE(store);
    const auto list = store->ListRuns();
    ASSERT_EQ(list.size(), 1u);
    const runs::RunSummary& run = list.front();
    EXPECT_EQ(run.id, ended[0].id);
    EXPECT_EQ(run.start.startedBy, "program");
    EXPECT_EQ(run.start.source, "window");
    EXPECT_EQ(run.start.programTitle, "flat.txt");
    EXPECT_EQ(run.start.programText, kProgram);
    EXPECT_EQ(run.start.boardSerial, furnace->BoardSerial().toStdString());
    EXPECT_EQ(run.start.thermocouple, "K");
    ASSERT_TRUE(run.end);
    EXPECT_EQ(run.end->how, runs::EndHow::kFinished);

    // Every tick of the run, from the first after Start; the tick that reached the terminating
    // row ends the run and is not one of its samples.
    const auto samples = store->Samples(run.id);
    EXPECT_EQ(std::ssize(samples), ticks - 1);
    EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [](const runs::RunSample& s) {
        return s.phase == runs::ProgramPhase::kHolding;
    }));
    EXPECT_EQ(samples.front().programRow, 1);

    const auto events = store->Events(run.id);
    const auto kinds = Kinds(events);
    for (const std::string kind : {"row", "fault", "hold", "ack", "resume"}) {
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), kind), kinds.end()) << kind;
    }
    const auto ack = std::find_if(events.begin(), events.end(),
                                  [](const runs::RunEvent& e) { return e.kind == "ack"; });
    ASSERT_NE(ack, events.end());
    EXPECT_EQ(ack->source, "broker");
    EXPECT_NE(ack->text.find("Sensor fault"), std::string::npos) << ack->text;
}

TEST_F(RunRecordingTest, HeatByHandIsAManualRunThatAFaultEnds) {
    auto furnace = Make();
    furnace->Load();
    ASSERT_NO_FATAL_FAILURE(Connect(*furnace));
    station::Commands& door = furnace->Door();
    ASSERT_TRUE(door.SetPower(30.0, Source::kCommandLine).Ok());
    ASSERT_TRUE(door.SetMode(control::PowerMode::kManual, Source::kCommandLine).Ok());
    Ticks(*furnace, 6);
    board->model.Plant().SetSensorFault(sim::SensorFault::kOpen);
    for (int i = 0; i < 30 && ended.empty(); ++i) Ticks(*furnace, 1);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].how, runs::EndHow::kFault);
    EXPECT_NE(ended[0].text.find("Sensor fault"), std::string::npos) << ended[0].text;
    ASSERT_TRUE(ended[0].topC);
    EXPECT_GT(ended[0].powerPercentSeconds, 0.0);
    QCoro::waitFor(furnace->ShutDown());

    auto store = Store();
    ASSERT_TRUE(store);
    const auto list = store->ListRuns();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front().start.startedBy, "manual");
    ASSERT_TRUE(list.front().end);
    EXPECT_EQ(list.front().end->how, runs::EndHow::kFault);
}

TEST_F(RunRecordingTest, ARunTakenUpAfterACrashGoesOnAsTheSameRun) {
    std::int64_t first = 0;
    std::size_t samplesBefore = 0;
    {
        auto furnace = Make();
        furnace->Load();
        ASSERT_NO_FATAL_FAILURE(Connect(*furnace));
        ASSERT_TRUE(furnace->Door()
                        .LoadProgram(WriteProgram(), QStringLiteral("flat.txt"), Source::kTest)
                        .Ok());
        ASSERT_TRUE(furnace->Door().StartProgram(Source::kWindow).Ok());
        ASSERT_TRUE(furnace->Door().SetPower(40, Source::kWindow).Ok());
        ASSERT_TRUE(furnace->Door().SetMode(control::PowerMode::kManual, Source::kWindow).Ok());
        Ticks(*furnace, 8);
        first = furnace->Runs()->CurrentRun();
        ASSERT_GT(first, 0);
        // Thermokit is gone without its shut-down: what the recorder had is on disk, the run has
        // no end.
        ASSERT_FALSE(furnace->Runs()->Recorder().Flush());
        samplesBefore = 8;
    }

    auto furnace = Make();
    furnace->Load();
    ASSERT_NO_FATAL_FAILURE(Connect(*furnace));
    const auto journal = control::LoadRunJournal(furnace->Keeper().JournalPath());
    ASSERT_TRUE(journal.Ok());
    const auto taken = furnace->Keeper().TakeUp(journal.Value(), 25.0);
    ASSERT_FALSE(taken.error) << taken.error->message;
    Ticks(*furnace, 4);
    EXPECT_EQ(furnace->Runs()->CurrentRun(), first);
    QCoro::waitFor(furnace->ShutDown());

    auto store = Store();
    ASSERT_TRUE(store);
    ASSERT_EQ(store->ListRuns().size(), 1u);
    EXPECT_EQ(store->Samples(first).size(), samplesBefore + 4);
    const auto kinds = Kinds(store->Events(first));
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "taken-up"), kinds.end());
    const auto run = store->Run(first);
    ASSERT_TRUE(run && run->end);
    EXPECT_EQ(run->end->how, runs::EndHow::kEnded);
    // The figures the run's end announces count from its first start, not from the take-up: the
    // first session's 4 s at 40 % are in them, and its duration is the stored run's.
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].id, first);
    EXPECT_EQ(ended[0].durationMs, run->end->time.epochMs - run->start.time.epochMs);
    EXPECT_GE(ended[0].powerPercentSeconds, 100.0);
    ASSERT_TRUE(ended[0].topC);
}

// A program on the virtual furnace with a proportional heater: the report written at the run's
// end, and its energy and time in band as the test sums them from the ticks it saw.
TEST_F(RunRecordingTest, TheReportAtARunsEndHasTheFiguresOfItsTicks) {
    auto furnace = Make();
    furnace->Load();
    control::OperatorChoices& choices = furnace->Choices();
    choices.ratedHeaterWatts = 2000;
    choices.pricePerKwh = 0.3;
    choices.reportAtRunEnd = true;
    choices.useP = true;
    furnace->Fields().kp.SetCaption("20");
    ASSERT_NO_FATAL_FAILURE(Connect(*furnace));
    std::vector<control::TickResult> ticks;
    QObject::connect(&furnace->Station(), &station::Station::tickCompleted,
                     [&ticks](const control::TickResult& t) { ticks.push_back(t); });
    QString written;
    QObject::connect(furnace->Runs(), &RunRecording::reportWritten,
                     [&written](qint64, const QString& path) { written = path; });
    station::Commands& door = furnace->Door();
    ASSERT_TRUE(door.LoadProgram(WriteProgram(), QStringLiteral("flat.txt"), Source::kTest).Ok());
    ASSERT_TRUE(door.StartProgram(Source::kWindow).Ok());
    ASSERT_TRUE(door.SetMode(control::PowerMode::kPid, Source::kWindow).Ok());
    for (int i = 0; i < 300 && ended.empty(); ++i) Ticks(*furnace, 1);
    ASSERT_EQ(ended.size(), 1u);
    furnace->Runs()->EndReports().Drain();
    QCoreApplication::processEvents();  // the writer's signal, queued to this thread

    // The tick that reached the end row ends the run and is none of its samples; each sample's
    // power stood for the 500 ms to the next.
    ASSERT_GE(ticks.size(), 100u);
    const double band = choices.holdbackBand;
    double percentSeconds = 0, inBandMin = 0;
    for (std::size_t i = 0; i + 2 < ticks.size(); ++i) {
        percentSeconds += ticks[i].outputPower * 0.5;
        if (std::abs(ticks[i].processTemp - ticks[i].setpoint) <= band) inBandMin += 0.5 / 60;
    }
    ASSERT_GT(percentSeconds, 0.0);
    const double kwh = percentSeconds / 100 * 2000 / 3.6e6;
    ASSERT_TRUE(ended[0].energyKwh);
    EXPECT_NEAR(*ended[0].energyKwh, kwh, kwh * 0.05);  // counted as the ticks went

    auto store = Store();
    ASSERT_TRUE(store);
    const auto program = control::ParseProgram(kProgram, "flat.txt");
    ASSERT_TRUE(program.Ok());
    const runs::RunFigures f =
        runs::ComputeFigures(store->Samples(ended[0].id), program.Value(), 2000, 0.3, band);
    EXPECT_NEAR(f.energyKwh, kwh, 1e-9);
    EXPECT_NEAR(f.inBandMin, inBandMin, 1e-9);
    EXPECT_NEAR(f.cost, kwh * 0.3, 1e-9);
    EXPECT_EQ(f.durationMs, std::int64_t(ticks.size() - 2) * 500);

    const QString report = QString::fromStdString(
        runs::EndOfRunReports::ReportPathFor(furnace->Runs()->ReportFolder(), ended[0].id));
    EXPECT_EQ(written, report);
    QFile pdf(report);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.read(5).startsWith("%PDF"));
    if (!QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
        QProcess text;
        text.start(QStringLiteral("pdftotext"), {report, QStringLiteral("-")});
        ASSERT_TRUE(text.waitForFinished());
        const QString words = QString::fromUtf8(text.readAllStandardOutput());
        EXPECT_TRUE(
            words.contains(QStringLiteral("Energy %1 kWh").arg(QString::number(kwh, 'f', 2))))
            << words.toStdString();
    }
    QCoro::waitFor(furnace->ShutDown());
}

TEST_F(RunRecordingTest, AReportThatCannotBeWrittenIsANoticeAndTheTicksGoOn) {
    auto furnace = Make();
    furnace->Load();
    furnace->Choices().reportAtRunEnd = true;
    // Where the reports' folder would go there is a file.
    QFile blocker(dir.filePath(QStringLiteral("reports")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ASSERT_NO_FATAL_FAILURE(Connect(*furnace));
    std::vector<common::ActionError> notices;
    QObject::connect(furnace->Runs(), &RunRecording::notice,
                     [&notices](const common::ActionError& e) { notices.push_back(e); });
    station::Commands& door = furnace->Door();
    ASSERT_TRUE(door.LoadProgram(WriteProgram(), QStringLiteral("flat.txt"), Source::kTest).Ok());
    ASSERT_TRUE(door.StartProgram(Source::kWindow).Ok());
    for (int i = 0; i < 300 && ended.empty(); ++i) Ticks(*furnace, 1);
    ASSERT_EQ(ended.size(), 1u);
    furnace->Runs()->EndReports().Drain();
    QCoreApplication::processEvents();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].show, common::ActionError::Show::kNotice);
    EXPECT_NE(notices[0].message.find("report of run"), std::string::npos) << notices[0].message;
    int ticked = 0;
    QObject::connect(&furnace->Station(), &station::Station::tickCompleted,
                     [&ticked](const control::TickResult&) { ++ticked; });
    Ticks(*furnace, 3);
    EXPECT_EQ(ticked, 3);
    QCoro::waitFor(furnace->ShutDown());
}

// The reference chosen for the main chart: its minute 0 on the live run's first tick, whether
// it was chosen before that run or during it; its readout; none after "No reference".
TEST_F(RunRecordingTest, TheReferenceIsAlignedAtTheLiveRunsStart) {
    auto furnace = Make();
    furnace->Load();
    ASSERT_NO_FATAL_FAILURE(Connect(*furnace));
    std::vector<control::TickResult> ticks;
    QObject::connect(&furnace->Station(), &station::Station::tickCompleted,
                     [&ticks](const control::TickResult& t) { ticks.push_back(t); });
    station::Commands& door = furnace->Door();
    ASSERT_TRUE(door.LoadProgram(WriteProgram(), QStringLiteral("flat.txt"), Source::kTest).Ok());
    ASSERT_TRUE(door.StartProgram(Source::kWindow).Ok());
    for (int i = 0; i < 300 && ended.empty(); ++i) Ticks(*furnace, 1);
    ASSERT_EQ(ended.size(), 1u);
    ASSERT_FALSE(furnace->Runs()->Recorder().Flush());
    auto store = Store();
    ASSERT_TRUE(store);

    chart::ChartRenderer renderer;
    QObject chartOwner;
    ui::ReferenceLink link(*furnace, renderer, chartOwner);
    EXPECT_FALSE(renderer.HasReference());
    link.UseRun(*store, ended[0].id);
    ASSERT_TRUE(renderer.Reference());
    EXPECT_EQ(link.Description(), QStringLiteral("Reference: run %1").arg(ended[0].id));
    EXPECT_GE(renderer.Reference()->points.size(), 100u);

    // The next run begins: minute 0 moves to its first tick.
    Ticks(*furnace, 2);
    ASSERT_TRUE(door.StartProgram(Source::kWindow).Ok());
    const std::size_t before = ticks.size();
    Ticks(*furnace, 20);
    const common::ClockMs firstTick = ticks[before].tickTime;
    EXPECT_EQ(renderer.Reference()->origin, firstTick);
    EXPECT_TRUE(link.Readout().contains(QStringLiteral("reference")))
        << link.Readout().toStdString();

    // Chosen during the run, the same: the run's time so far is counted back from now.
    link.Clear();
    EXPECT_FALSE(renderer.HasReference());
    EXPECT_EQ(link.Description(), QStringLiteral("No reference"));
    ASSERT_TRUE(link.UseProgramCurve());
    ASSERT_TRUE(renderer.Reference());
    EXPECT_LE(std::abs(common::ElapsedMs(firstTick, renderer.Reference()->origin)), 500);
    const std::vector<std::pair<double, double>> planned = {{0, 25}, {1, 25}};
    EXPECT_EQ(renderer.Reference()->points, planned);
    QCoro::waitFor(furnace->ShutDown());
}

}  // namespace
}  // namespace tk::furnace
