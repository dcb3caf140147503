// The run journal as the station runs a program against the virtual board in this process
// (manual clock): written when the run starts, at a row change, at a change of state and once a
// minute, removed when the run stops; a journal from an earlier run left alone until it is
// discarded; an interrupted run taken up at its row, held when it was, with its log going on.

#include "station/runkeeper.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "device/boardlink.h"
#include "support/filebytes.h"
#include "support/stationrig.h"

namespace tk::station {
namespace {

using tk::testing::ReadAll;
using tk::testing::WriteAll;

using testing::SimTransport;

// A 3-minute ramp to 100, a 1-minute soak there, then the end.
constexpr const char* kProgram = "Step,T,D,F\n1,25,3,0\n2,100,1,0\n3,100,0,0\n";
constexpr const char* kSerial = "12-34567-8901";

class RunKeeperTest : public ::testing::Test, protected testing::StationRig {
protected:
    RunKeeperTest() : keeper(station, fields, choices, JournalPath()) {
        station.Load();
        station.Log().SetColumns({true, true, true, true, true});
        QObject::connect(&station, &Station::tickCompleted, &keeper, &RunKeeper::OnTick);
        keeper.SetBoardSerial(kSerial);
        WriteAll(ProgramPath(), kProgram);
        choices.powerMode = control::PowerMode::kPid;
        fields.kp.SetCaption("6");
    }

    std::string JournalPath() const { return dir.filePath("config.ini.journal").toStdString(); }
    std::string ProgramPath() const { return dir.filePath("program.txt").toStdString(); }
    QString LogPath() const { return dir.filePath("log.txt"); }
    void LoadProgram() {
        auto table = control::LoadProgramFile(ProgramPath(), "program.txt");
        ASSERT_TRUE(table.Ok());
        station.Cycle().Program().Load(std::move(table.Value()), "program.txt");
        keeper.NoteProgramFile(ProgramPath());
    }
    control::RunJournal Journal() {
        auto loaded = control::LoadRunJournal(JournalPath());
        EXPECT_TRUE(loaded.Ok()) << (loaded.Ok() ? "" : loaded.Error().Message());
        return loaded.Ok() ? loaded.Value() : control::RunJournal{};
    }
    bool JournalExists() const { return std::filesystem::exists(JournalPath()); }

    QTemporaryDir dir;
    RunKeeper keeper;
};

TEST_F(RunKeeperTest, JournalFollowsTheRunAndGoesWhenItStops) {
    LoadProgram();
    station.Cycle().Program().Start(25.0);
    ASSERT_FALSE(station.Log().Start(LogPath()));
    Ticks(1);
    ASSERT_TRUE(JournalExists());
    control::RunJournal j = Journal();
    EXPECT_EQ(j.boardSerial, kSerial);
    EXPECT_EQ(j.run, control::JournalRun::kRunning);
    EXPECT_EQ(j.row, 1);
    EXPECT_EQ(j.programHash, control::ProgramHash(kProgram));
    EXPECT_EQ(j.powerMode, control::PowerMode::kPid);
    EXPECT_EQ(j.kp, 6.0);
    EXPECT_EQ(j.logPath, LogPath().toStdString());
    const std::string first = ReadAll(JournalPath());

    // Within the minute nothing changes on the disk; after it the row's time is brought up.
    Ticks(100);
    EXPECT_EQ(ReadAll(JournalPath()), first);
    Ticks(22);
    j = Journal();
    EXPECT_EQ(j.row, 1);
    EXPECT_NEAR(j.rowElapsedMs, 60'500, 600);
    EXPECT_NEAR(j.rowRemainingMs, 180'000 - j.rowElapsedMs, 1);

    // The next row is written when it is entered, not a minute later.
    Ticks(240);
    EXPECT_EQ(Journal().row, 2);

    station.Cycle().Program().Hold();
    Ticks(1);
    EXPECT_EQ(Journal().run, control::JournalRun::kHolding);

    // Stopped, but still logging: the journal stays, without the program.
    station.Cycle().Program().Stop();
    Ticks(1);
    j = Journal();
    EXPECT_EQ(j.run, control::JournalRun::kNone);
    EXPECT_TRUE(j.programPath.empty());
    ASSERT_FALSE(station.Log().Stop());
    Ticks(1);
    EXPECT_FALSE(JournalExists());
}

TEST_F(RunKeeperTest, JournalOfAnEarlierRunIsKeptUntilDiscarded) {
    const std::string earlier = "not a journal at all\n";
    WriteAll(JournalPath(), earlier);
    keeper.SetPending(true);
    ASSERT_FALSE(station.Log().Start(LogPath()));
    Ticks(3);
    EXPECT_EQ(ReadAll(JournalPath()), earlier);

    // Not a journal this program can read: discarded, it is kept aside and the operator told.
    ASSERT_TRUE(keeper.Discard().has_value());
    EXPECT_FALSE(JournalExists());
    EXPECT_EQ(ReadAll(JournalPath() + ".unreadable"), earlier);
    Ticks(1);
    EXPECT_EQ(Journal().logPath, LogPath().toStdString());
}

// The interrupted run: row 2 (the soak at 100) with 30 s of it left.
control::RunJournal Interrupted(const std::string& programPath, const QString& logPath) {
    control::RunJournal j;
    j.boardSerial = kSerial;
    j.programPath = programPath;
    j.programHash = control::ProgramHash(kProgram);
    j.run = control::JournalRun::kRunning;
    j.row = 2;
    j.rowElapsedMs = 30'000;
    j.rowRemainingMs = 30'000;
    j.setpoint = 100.0;
    j.powerMode = control::PowerMode::kPid;
    j.kp = 6;
    j.ti = 20;
    j.td = 2;
    j.logPath = logPath.toStdString();
    j.logColumns = {true, false, true, true, false};
    return j;
}

// A journal that does not read is never replaced by a new run's journal, nor removed by a
// discard: it is kept aside and the operator told where.
constexpr const char* kSpoiledJournal = "Thermokit run journal 1\nrow=two\n";

TEST_F(RunKeeperTest, AJournalThatDoesNotReadIsKeptAsideBeforeANewRunIsJournalled) {
    WriteAll(JournalPath(), kSpoiledJournal);
    std::vector<common::ActionError> said;
    QObject::connect(&keeper, &RunKeeper::failed,
                     [&said](const common::ActionError& e) { said.push_back(e); });
    LoadProgram();
    station.Cycle().Program().Start(25.0);
    Ticks(1);
    const std::string kept = JournalPath() + ".unreadable";
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].message.find(kept), std::string::npos) << said[0].message;
    EXPECT_EQ(ReadAll(kept), kSpoiledJournal);
    EXPECT_EQ(Journal().run, control::JournalRun::kRunning);
}

TEST_F(RunKeeperTest, DiscardingAJournalThatDoesNotReadKeepsItAside) {
    WriteAll(JournalPath(), kSpoiledJournal);
    keeper.SetPending(true);
    const auto said = keeper.Discard();
    ASSERT_TRUE(said.has_value());
    EXPECT_NE(said->message.find(JournalPath() + ".unreadable"), std::string::npos);
    EXPECT_FALSE(JournalExists());

    // The next one goes beside it, never over it.
    WriteAll(JournalPath(), "second");
    keeper.SetPending(true);
    ASSERT_TRUE(keeper.Discard().has_value());
    EXPECT_EQ(ReadAll(JournalPath() + ".unreadable"), kSpoiledJournal);
    EXPECT_EQ(ReadAll(JournalPath() + ".unreadable.2"), "second");
}

TEST_F(RunKeeperTest, InterruptedRunGoesOnAtItsRowWithItsLog) {
    WriteAll(LogPath().toStdString(), "Logging started at x\nrow before the crash\n");
    const control::RunJournal journal = Interrupted(ProgramPath(), LogPath());
    ASSERT_FALSE(control::WriteRunJournal(JournalPath(), journal));
    keeper.SetPending(true);

    const RunKeeper::TakeUpResult taken = keeper.TakeUp(journal, 98.0);
    ASSERT_EQ(taken.decision.kind, control::ResumeDecision::Kind::kContinue)
        << taken.decision.reason;
    EXPECT_FALSE(taken.error);
    control::SetpointProgram& program = station.Cycle().Program();
    EXPECT_EQ(program.State(), control::ProgramState::kRunning);
    EXPECT_EQ(program.Segment(), 2);
    EXPECT_NEAR(program.Position().remainingMs, 30'000, 1);
    EXPECT_TRUE(station.Log().IsLogging());

    // The time the program was down is not counted: 30 s later the soak ends.
    Ticks(58);
    EXPECT_EQ(program.State(), control::ProgramState::kRunning);
    Ticks(4);
    EXPECT_EQ(program.State(), control::ProgramState::kStopped);

    const std::string log = ReadAll(LogPath().toStdString());
    EXPECT_EQ(log.rfind("Logging started at x\nrow before the crash\nLogging resumed at ", 0), 0u)
        << log;
    EXPECT_NE(log.find("Time\tProcess\tSetpoint"), std::string::npos) << log;
}

TEST_F(RunKeeperTest, HeldRunComesBackHeldAtItsSetpoint) {
    control::RunJournal journal = Interrupted(ProgramPath(), QString());
    journal.run = control::JournalRun::kHolding;
    const RunKeeper::TakeUpResult taken = keeper.TakeUp(journal, 100.0);
    ASSERT_NE(taken.decision.kind, control::ResumeDecision::Kind::kRefuse) << taken.decision.reason;
    EXPECT_EQ(station.Cycle().Program().State(), control::ProgramState::kHolding);
    Ticks(4);
    EXPECT_EQ(station.Cycle().Program().State(), control::ProgramState::kHolding);
    EXPECT_NEAR(station.Cycle().State().setpoint, 100.0, 1e-9);
}

TEST_F(RunKeeperTest, FurnaceThatCooledCatchesUpFromItsTemperature) {
    const control::RunJournal journal = Interrupted(ProgramPath(), QString());
    const RunKeeper::TakeUpResult taken = keeper.TakeUp(journal, 0.0);
    ASSERT_EQ(taken.decision.kind, control::ResumeDecision::Kind::kCatchUp)
        << taken.decision.reason;
    // The ramp to 100 starts again from the measured 0 with its own slope (25 C a minute).
    EXPECT_EQ(station.Cycle().Program().Segment(), 1);
    Ticks(2);
    EXPECT_NEAR(station.Cycle().State().setpoint, 0.0, 1.0);
}

TEST_F(RunKeeperTest, LatchedFaultIsJournalledAtOnceAndTheRunComesBackHeld) {
    LoadProgram();
    station.Cycle().Program().Start(25.0);
    Ticks(2);
    ASSERT_TRUE(Journal().faults.empty());
    const std::string before = ReadAll(JournalPath());

    // A broken thermocouple latches a fault within a few ticks; the journal has it in that tick,
    // not a minute later.
    board.model.Plant().SetSensorFault(sim::SensorFault::kOpen);
    for (int i = 0; i < 20 && !station.Safety().LatchedFault(); ++i) Ticks(1);
    ASSERT_TRUE(station.Safety().LatchedFault());
    control::RunJournal j = Journal();
    ASSERT_EQ(j.faults.size(), 1u) << ReadAll(JournalPath());
    EXPECT_EQ(j.faults[0], station.Safety().LatchedFault()->text);
    EXPECT_EQ(j.run, control::JournalRun::kHolding);
    EXPECT_EQ(j.powerMode, control::PowerMode::kOff);
    EXPECT_NE(ReadAll(JournalPath()), before);

    // Taken up after a crash, a run with a fault comes back held even where the journal says it
    // ran.
    station.Cycle().Program().Stop();
    control::RunJournal crashed = Interrupted(ProgramPath(), QString());
    crashed.faults = {"Thermocouple open: the reading is at the top of its range"};
    const RunKeeper::TakeUpResult taken = keeper.TakeUp(crashed, 100.0);
    ASSERT_NE(taken.decision.kind, control::ResumeDecision::Kind::kRefuse) << taken.decision.reason;
    EXPECT_EQ(station.Cycle().Program().State(), control::ProgramState::kHolding);
}

TEST_F(RunKeeperTest, JournalIsRefusedAndLeftAsItWas) {
    struct Case {
        const char* name;
        std::string board;
        std::string programBytes;  // empty: the file is removed
        const char* reasonHas;
    };
    const Case cases[] = {
        {"other board", "98-76543-2101", kProgram, "board"},
        {"program edited", kSerial, "Step,T,D,F\n1,25,3,0\n2,200,1,0\n3,100,0,0\n", "program"},
        {"program gone", kSerial, "", "program"},
    };
    for (const Case& c : cases) {
        const control::RunJournal journal = Interrupted(ProgramPath(), QString());
        if (c.programBytes.empty()) {
            std::filesystem::remove(ProgramPath());
        } else {
            WriteAll(ProgramPath(), c.programBytes);
        }
        keeper.SetBoardSerial(c.board);
        const RunKeeper::TakeUpResult taken = keeper.TakeUp(journal, 100.0);
        EXPECT_EQ(taken.decision.kind, control::ResumeDecision::Kind::kRefuse) << c.name;
        EXPECT_NE(taken.decision.reason.find(c.reasonHas), std::string::npos)
            << c.name << ": " << taken.decision.reason;
        EXPECT_EQ(station.Cycle().Program().State(), control::ProgramState::kNotLoaded) << c.name;
        EXPECT_FALSE(station.Log().IsLogging()) << c.name;
    }
}

}  // namespace
}  // namespace tk::station
