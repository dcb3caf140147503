// The furnace without a window on the board in the test's own process (manual clock): a fault its
// run journal kept latched comes back latched at the next start, with or without --resume, and
// every path that heats is refused in the door until it is acknowledged; the door's refusals are
// one place for every caller.
#include "furnace/furnace.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <filesystem>
#include <memory>
#include <optional>

#include "common/clock.h"
#include "control/runjournal.h"
#include "support/filebytes.h"
#include "support/furnacelimit.h"
#include "support/simtransport.h"

namespace tk::furnace {
namespace {

using station::Source;
using testing::SimTransport;

class FurnaceTest : public ::testing::Test {
protected:
    // The furnace on its settings file in the test's folder; the board follows the clock.
    std::unique_ptr<Furnace> Make() {
        auto transport = std::make_unique<SimTransport>();
        board = transport.get();
        board->FollowClock(clock);
        Furnace::Options options;
        options.settingsPath = dir.filePath(QStringLiteral("config.ini"));
        options.transport = std::move(transport);
        options.sleepLock = false;
        auto furnace = std::make_unique<Furnace>(clock, std::move(options));
        if (setFurnaceLimit) tk::testing::SetRigFurnaceLimit(*furnace);
        return furnace;
    }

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

    // What an earlier session left: a journal of a run that a fault stopped, in PID mode.
    void LeaveJournalWithFault(const std::string& fault) {
        control::RunJournal journal;
        journal.boardSerial = "12-34567-8901";
        journal.powerMode = control::PowerMode::kPid;
        journal.setpoint = 300.0;
        journal.logPath = dir.filePath(QStringLiteral("furnace.log")).toStdString();
        journal.logColumns = {true, true, true, true, true};
        journal.faults = {fault};
        const auto path = station::RunKeeper::JournalPathFor(dir.filePath("config.ini"));
        ASSERT_FALSE(control::WriteRunJournal(path, journal));
    }

    QTemporaryDir dir;
    common::ManualClock clock{1000};
    SimTransport* board = nullptr;
    bool setFurnaceLimit = true;
};

TEST_F(FurnaceTest, AFaultTheJournalKeptComesBackLatchedWithoutResume) {
    LeaveJournalWithFault("Sensor fault: 3 invalid readings in a row (ADC 65535)");
    auto furnace = Make();
    furnace->Load();
    ASSERT_TRUE(furnace->Station().Safety().LatchedFault());
    EXPECT_EQ(furnace->Choices().powerMode, control::PowerMode::kOff);
    station::Commands& door = furnace->Door();
    ASSERT_NO_FATAL_FAILURE(Connect(*furnace));
    door.CommitField(&control::OperatorFields::manualPower, "40", Source::kTest);

    // Every path that heats is refused in the door, whoever asks.
    for (const Source by : {Source::kWindow, Source::kCommandLine, Source::kBroker}) {
        SCOPED_TRACE(std::string(station::SourceName(by)));
        const station::ActionResult pid = door.SetMode(control::PowerMode::kPid, by);
        EXPECT_FALSE(pid.Ok());
        EXPECT_EQ(pid.Reason(), station::kFaultLatchedReason);
        EXPECT_FALSE(door.SetMode(control::PowerMode::kManual, by).Ok());
        EXPECT_TRUE(door.SetMode(control::PowerMode::kOff, by).Ok());
    }
    // A run of plausible readings.
    Ticks(*furnace, 11);
    EXPECT_EQ(board->model.PowerWord(), 0);

    // The thermocouple reads well: the condition has gone, and only the acknowledgement lets
    // heat through again.
    ASSERT_TRUE(door.Acknowledge(Source::kWindow).Ok());
    ASSERT_TRUE(door.SetMode(control::PowerMode::kManual, Source::kWindow).Ok());
    Ticks(*furnace, 2);
    EXPECT_EQ(board->model.PowerWord(), control::PowerWord(40.0));
    QCoro::waitFor(furnace->ShutDown());
    EXPECT_EQ(board->model.PowerWord(), 0);

    // The safety record beside the settings file has the fault and its acknowledgement, though
    // no data log ran.
    QFile record(furnace->SafetyRecord().Path());
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(record.readAll());
    EXPECT_TRUE(text.contains("Fault: Sensor fault: 3 invalid readings in a row (ADC 65535)"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("latched again from the run journal")) << text.toStdString();
    EXPECT_TRUE(text.contains("Acknowledged (window): Sensor fault")) << text.toStdString();
    EXPECT_TRUE(text.contains("Condition cleared: Sensor fault")) << text.toStdString();
    // With the furnace maximum the rig set.
    EXPECT_TRUE(text.contains("Furnace maximum temperature set to")) << text.toStdString();
    EXPECT_EQ(text.count(QStringLiteral("\r\n")), 4) << text.toStdString();
}

// Two faults latched when Thermokit ended both come back latched, each to be acknowledged.
TEST_F(FurnaceTest, EveryFaultTheJournalKeptComesBackLatched) {
    control::RunJournal journal;
    journal.boardSerial = "12-34567-8901";
    journal.powerMode = control::PowerMode::kPid;
    journal.setpoint = 300.0;
    journal.faults = {"Heat-up failure: power at 100.0 % for 120 s, the temperature rose 0.4 °C",
                      "Heating while off: power under 2.0 % for 120 s, the temperature rose"};
    const auto path = station::RunKeeper::JournalPathFor(dir.filePath("config.ini"));
    ASSERT_FALSE(control::WriteRunJournal(path, journal));
    auto furnace = Make();
    furnace->Load();
    const auto& latched = furnace->Station().Safety().LatchedFaults();
    ASSERT_EQ(latched.size(), 2u);
    EXPECT_EQ(latched[0].kind, control::FaultKind::kHeatUp);
    EXPECT_EQ(latched[1].kind, control::FaultKind::kHeatingWhileOff);
    EXPECT_FALSE(furnace->Door().SetMode(control::PowerMode::kPid, Source::kBroker).Ok());
}

TEST_F(FurnaceTest, ARestoredFaultKeepsItsKindForItsCondition) {
    LeaveJournalWithFault("Heating while off: power under 2.0 % for 120 s, the temperature rose");
    auto furnace = Make();
    furnace->Load();
    ASSERT_TRUE(furnace->Station().Safety().LatchedFault());
    EXPECT_EQ(furnace->Station().Safety().LatchedFault()->kind,
              control::FaultKind::kHeatingWhileOff);
}

TEST_F(FurnaceTest, NothingLatchedWithoutAFaultInTheJournal) {
    auto furnace = Make();
    furnace->Load();
    EXPECT_FALSE(furnace->Station().Safety().LatchedFault());
    ASSERT_NO_FATAL_FAILURE(Connect(*furnace));
    EXPECT_TRUE(furnace->Door().SetMode(control::PowerMode::kPid, Source::kTest).Ok());
}

TEST_F(FurnaceTest, ASetpointOutsideTheThermocoupleOrAboveTheLimitIsRefusedForEveryCaller) {
    auto furnace = Make();
    furnace->Load();
    station::Commands& door = furnace->Door();
    control::SupervisorSettings safety = furnace->Choices().safety;
    safety.maxTemperatureC = 300.0;
    ASSERT_TRUE(door.SetSafetySettings(safety, Source::kTest).Ok());
    for (const Source by : {Source::kWindow, Source::kCommandLine, Source::kBroker}) {
        SCOPED_TRACE(std::string(station::SourceName(by)));
        const std::string before = furnace->Fields().manualSetpoint.Caption();
        const station::ActionResult high = door.SetSetpoint(301.0, by);
        EXPECT_FALSE(high.Ok());
        EXPECT_NE(high.Reason().find("over-temperature limit of 300"), std::string::npos)
            << high.Reason();
        EXPECT_FALSE(door.CommitField(&control::OperatorFields::manualSetpoint, "1400", by).Ok());
        EXPECT_EQ(furnace->Fields().manualSetpoint.Caption(), before);
        EXPECT_TRUE(door.SetSetpoint(300.0, by).Ok());
    }
}

// A config.ini with one wrong character in its line 51: the operator is told which line, the
// safety records after it are taken, and the exit save leaves the file as it was.
TEST_F(FurnaceTest, AConfigIniThatDidNotLoadWholeIsToldAndNeverWrittenOver) {
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    ASSERT_FALSE(Make()->SaveSettings());  // the defaults, every record
    std::string bytes = tk::testing::ReadAll(path);
    const std::string marker = "after line 51\"";
    const auto at = bytes.find(marker);
    ASSERT_NE(at, std::string::npos);
    bytes[at + marker.size() - 2] = 'l';
    const std::string highest = "\r\n1\r\n0\r\n1\r\n";  // lines 56 to 58: check on, 0, ...
    const auto limit = bytes.find(highest, at);
    ASSERT_NE(limit, std::string::npos);
    bytes.replace(limit, highest.size(), "\r\n1\r\n1180\r\n1\r\n");
    tk::testing::WriteAll(path, bytes);

    const auto furnace = Make();
    const auto loaded = furnace->Load();
    ASSERT_TRUE(loaded.has_value());
    ASSERT_EQ(furnace->SettingsLoad().ProblemLines().size(), 1u);
    EXPECT_EQ(furnace->SettingsLoad().ProblemLines()[0].rfind("line 51: ", 0), 0u);
    EXPECT_EQ(furnace->Choices().safety.maxTemperatureC, 1180.0);

    const auto saved = furnace->SaveSettings();
    ASSERT_TRUE(saved.has_value());
    EXPECT_NE(saved->message.find("line 51"), std::string::npos) << saved->message;
    EXPECT_EQ(tk::testing::ReadAll(path), bytes);
}

// A furnace still hot from a firing starts its program where the curve meets its temperature;
// the door refuses it before a reading, and when the furnace is past everything left to run.
TEST_F(FurnaceTest, AProgramStartsWhereItsCurveMeetsTheFurnacesTemperature) {
    auto furnace = Make();
    furnace->Load();
    station::Commands& door = furnace->Door();
    const auto write = [this](const char* name, const char* text) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        return path;
    };
    // 20 to 1000 degrees C at 100 degrees C an hour; and one that never passes 100.
    const QString ramp =
        write("ramp.txt", "Step,Temperature,Duration,Flags\r\n1,20,588,0\r\n2,1000,0,0\r\n");
    const QString low =
        write("low.txt", "Step,Temperature,Duration,Flags\r\n1,20,60,0\r\n2,100,0,0\r\n");
    EXPECT_EQ(door.StartProgramAtTemperature(Source::kTest).Reason(), "no program is loaded");
    ASSERT_TRUE(door.LoadProgram(low, QStringLiteral("low.txt"), Source::kTest).Ok());
    EXPECT_EQ(door.StartProgramAtTemperature(Source::kTest).Reason(),
              "the furnace's temperature has not been read yet");

    // A furnace still hot from a firing (set before the first reading: no jump).
    board->model.Plant().SetTemperatureC(300.0);
    ASSERT_NO_FATAL_FAILURE(Connect(*furnace));
    Ticks(*furnace, 2);
    const station::ActionResult hot = door.StartProgramAtTemperature(Source::kTest);
    ASSERT_FALSE(hot.Ok());
    EXPECT_NE(hot.Reason().find("is hotter than anything the program has left to run"),
              std::string::npos)
        << hot.Reason();

    ASSERT_TRUE(door.LoadProgram(ramp, QStringLiteral("ramp.txt"), Source::kTest).Ok());
    const double measured = furnace->Station().Cycle().Result().processTemp;
    const station::ActionResult started = door.StartProgramAtTemperature(Source::kCommandLine);
    ASSERT_TRUE(started.Ok()) << started.Reason();
    EXPECT_NE(started.note.find("started in row 1"), std::string::npos) << started.note;
    Ticks(*furnace, 1);
    EXPECT_EQ(furnace->Station().Cycle().Program().State(), control::ProgramState::kRunning)
        << (furnace->Station().Safety().LatchedFault()
                ? furnace->Station().Safety().LatchedFault()->text
                : std::string());
    // The setpoint goes on from the furnace's temperature, not from 20 degrees C.
    EXPECT_NEAR(furnace->Station().Cycle().Result().setpoint, measured, 1.0);
    EXPECT_EQ(door.StartProgramAtTemperature(Source::kTest).Reason(),
              "the program is already running or holding");
}

// A furnace whose maximum was never set heats for no one; the maximum set once (here before the
// board is known, as the command line does) is kept for the board and is the limit in force at
// the next start.
TEST_F(FurnaceTest, TheFurnacesMaximumIsAskedBeforeHeatAndKeptForItsBoard) {
    setFurnaceLimit = false;
    {
        auto furnace = Make();
        furnace->Load();
        ASSERT_NO_FATAL_FAILURE(Connect(*furnace));
        station::Commands& door = furnace->Door();
        for (Source by : {Source::kWindow, Source::kBroker, Source::kCommandLine}) {
            EXPECT_EQ(door.SetMode(control::PowerMode::kPid, by).Reason(),
                      station::kFurnaceLimitUnsetReason);
        }
        Ticks(*furnace, 2);
        EXPECT_EQ(board->model.PowerWord(), 0);
        QCoro::waitFor(furnace->ShutDown());
        // Nothing was set: no file claims a limit for the board.
        const auto path =
            Furnace::KnowledgePathFor(dir.filePath("config.ini"), furnace->BoardSerial());
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    QString serial;
    {
        auto furnace = Make();
        furnace->Load();
        ASSERT_TRUE(furnace->Door().SetFurnaceMaximum(420.0, Source::kCommandLine).Ok());
        ASSERT_NO_FATAL_FAILURE(Connect(*furnace));
        serial = furnace->BoardSerial();
        EXPECT_EQ(furnace->Knowledge().MaximumC(), std::optional<double>(420.0));
        EXPECT_EQ(furnace->Door().TemperatureLimit(), 420.0);
        QCoro::waitFor(furnace->ShutDown());
        const std::string record = tk::testing::ReadAll(furnace->SafetyRecord().Path());
        EXPECT_NE(record.find("Furnace maximum temperature set to 420.0 \u00b0C (command line)"),
                  std::string::npos)
            << record;
    }
    const std::string file =
        tk::testing::ReadAll(Furnace::KnowledgePathFor(dir.filePath("config.ini"), serial));
    EXPECT_NE(file.find("\r\nmaximum,420\r\n"), std::string::npos) << file;
    {
        auto furnace = Make();
        furnace->Load();
        ASSERT_NO_FATAL_FAILURE(Connect(*furnace));
        station::Commands& door = furnace->Door();
        EXPECT_EQ(door.TemperatureLimit(), 420.0);
        EXPECT_FALSE(door.SetSetpoint(450.0, Source::kBroker).Ok());
        ASSERT_TRUE(door.SetSetpoint(300.0, Source::kBroker).Ok());
        ASSERT_TRUE(door.SetPower(40.0, Source::kBroker).Ok());
        ASSERT_TRUE(door.SetMode(control::PowerMode::kManual, Source::kBroker).Ok());
        Ticks(*furnace, 2);
        EXPECT_EQ(board->model.PowerWord(), control::PowerWord(40.0));
        QCoro::waitFor(furnace->ShutDown());
    }
}

}  // namespace
}  // namespace tk::furnace
