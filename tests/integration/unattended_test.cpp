// Thermokit started from the command line as its own process beside a virtual board process:
// bad command lines and bad journals end it with one line and status 2 before anything heats, a
// second instance on the same settings file refuses, and a run killed with SIGKILL is taken up
// again with --resume, its log keeping every row it had and going on after a resumed line.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control/runjournal.h"
#include "support/filebytes.h"
#include "support/privateruntime.h"
#include "support/simprocess.h"

namespace {

using tk::testing::ReadAll;
using tk::testing::WriteAll;

using tk::testing::PrivateRuntime;
using tk::testing::SimProcess;

const QString kThermokit = QStringLiteral(THERMOKIT_BINARY_DIR "/ui/Thermokit");
// A program of a minute's ramp to 100 C, a minute's soak, then the end.
constexpr const char* kProgram = "Step,T,D,F\n1,25,1,0\n2,100,1,0\n3,100,0,0\n";

// Waits, with the patience a loaded machine needs, until done() holds.
template <typename Done>
bool WaitFor(Done done, int patienceMs = 30000) {
    QDeadlineTimer deadline(patienceMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(100);
    }
    return true;
}

class UnattendedTest : public ::testing::Test {
protected:
    UnattendedTest() {
        WriteAll(ProgramPath(), kProgram);
        QFile::copy(QStringLiteral(THERMOKIT_EXAMPLES "/demo-config.ini"), ConfigPath());
        QFile::setPermissions(ConfigPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    QString ConfigPath() const { return dir.filePath(QStringLiteral("furnace.ini")); }
    QString JournalPath() const { return ConfigPath() + QStringLiteral(".journal"); }
    QString ProgramPath() const { return dir.filePath(QStringLiteral("program.txt")); }
    QString LogPath() const { return dir.filePath(QStringLiteral("log.txt")); }

    void Start(QProcess& process, QStringList arguments) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        process.setProcessEnvironment(env);
        process.start(kThermokit, arguments);
        ASSERT_TRUE(process.waitForStarted(10000));
    }
    // Runs Thermokit to its end: its status and standard error.
    std::pair<int, std::string> Run(QStringList arguments) {
        QProcess process;
        Start(process, std::move(arguments));
        EXPECT_TRUE(process.waitForFinished(60000));
        return {process.exitCode(), process.readAllStandardError().toStdString()};
    }
    static void Kill(QProcess& process, int signal) {
        ::kill(static_cast<pid_t>(process.processId()), signal);
        process.waitForFinished(30000);
    }

    // A board whose furnace the test can move: control commands through a FIFO.
    std::unique_ptr<SimProcess> ControlledBoard(QStringList arguments) {
        m_fifo = dir.filePath(QStringLiteral("board-control"));
        auto board = std::make_unique<SimProcess>(arguments + QStringList{"--control", m_fifo});
        return board;
    }
    // Sends a control command to the board and returns its answer ("ok" when it took it).
    static QString Ask(SimProcess& board, const QString& fifoPath, const QString& command) {
        QFile fifo(fifoPath);
        if (!fifo.open(QIODevice::WriteOnly)) return QStringLiteral("no control FIFO");
        fifo.write((command + QStringLiteral("\n")).toUtf8());
        fifo.close();
        for (;;) {
            const QString line = board.ReadLine();
            if (!line.startsWith(QStringLiteral("line "))) return line;
        }
    }
    QString Ask(SimProcess& board, const QString& command) { return Ask(board, m_fifo, command); }

    tk::control::RunJournal Journal() const {
        auto loaded = tk::control::LoadRunJournal(JournalPath().toStdString());
        EXPECT_TRUE(loaded.Ok()) << (loaded.Ok() ? std::string() : loaded.Error().Message());
        return loaded.Ok() ? loaded.Value() : tk::control::RunJournal{};
    }
    // The setpoints the log holds after its last "Logging resumed at" line.
    std::vector<double> SetpointsAfterResume() const {
        const std::string log = ReadAll(LogPath());
        const std::size_t at = log.rfind("Logging resumed at ");
        std::vector<double> out;
        if (at == std::string::npos) return out;
        std::istringstream lines(log.substr(at));
        std::string line;
        while (std::getline(lines, line)) {
            double time = 0.0;
            double process = 0.0;
            double setpoint = 0.0;
            std::istringstream fields(line);
            if (fields >> time >> process >> setpoint) out.push_back(setpoint);
        }
        return out;
    }

    PrivateRuntime runtime;
    QTemporaryDir dir;
    QString m_fifo;
};

TEST_F(UnattendedTest, BadCommandLinesAndJournalsEndWithOneLineBeforeAnythingHeats) {
    SimProcess board({});
    ASSERT_TRUE(board.Ok());

    tk::control::RunJournal edited;
    edited.boardSerial = "12-34567-8901";
    edited.programPath = ProgramPath().toStdString();
    edited.programHash = tk::control::ProgramHash("an older program");
    edited.run = tk::control::JournalRun::kRunning;
    edited.row = 1;
    std::string why;
    const std::string editedText = *tk::control::FormatRunJournal(edited, why);

    struct Case {
        QStringList arguments;
        std::string journal;  // written beside the settings file first; empty: none
        const char* says;
        int status = 2;
    };
    const QString config = ConfigPath();
    const Case cases[] = {
        {{"--mode", "warm"}, "", "--mode"},
        {{"--program", dir.filePath("missing.txt")}, "", "--program"},
        {{"--connect", "99-99999-9999", "--mode", "pid", "--log", LogPath()}, "", "ports tried", 1},
        {{"--resume"}, "Thermokit run journal 1\nrow=banana\n", "--resume"},
        {{"--resume"}, editedText, "has changed"},
        {{"--broker", "http://broker.lab", "--connect", "first", "--mode", "pid", "--log",
          LogPath()},
         "",
         "--broker"},
        // Refused once config.ini is read, still before the board is searched for.
        {{"--broker", "mqtts://broker.lab", "--broker-user", "kiln\"3", "--connect", "first",
          "--mode", "pid", "--log", LogPath()},
         "",
         "double quote"},
    };
    for (const Case& c : cases) {
        QFile::remove(JournalPath());
        if (!c.journal.empty()) WriteAll(JournalPath(), c.journal);
        const auto [status, error] = Run(QStringList{"--config", config} + c.arguments);
        const std::string name = c.arguments.join(' ').toStdString();
        EXPECT_EQ(status, c.status) << name << ": " << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << name << ": " << error;
        EXPECT_EQ(error.find('\n'), error.size() - 1) << name << ": " << error;
        // None connects a board: no log was begun and no journal written.
        EXPECT_FALSE(QFile::exists(LogPath())) << name;
        if (c.journal.empty()) EXPECT_FALSE(QFile::exists(JournalPath())) << name;
        // A refused journal is kept.
        if (!c.journal.empty()) EXPECT_EQ(ReadAll(JournalPath()), c.journal) << name;
    }
}

TEST_F(UnattendedTest, SecondInstanceOnTheSameSettingsFileRefuses) {
    QProcess first;
    Start(first, {"--config", ConfigPath()});
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(ConfigPath() + QStringLiteral(".lock")); }));
    const auto [status, error] = Run({"--config", ConfigPath()});
    EXPECT_EQ(status, 2);
    EXPECT_NE(error.find(std::to_string(first.processId())), std::string::npos) << error;
    Kill(first, SIGTERM);
}

TEST_F(UnattendedTest, RunKilledMidRampGoesOnWithResume) {
    SimProcess board({});
    ASSERT_TRUE(board.Ok());
    QProcess first;
    Start(first,
          {"--config", ConfigPath(), "--connect", "first", "--mode", "pid", "--program",
           ProgramPath(), "--start", "--log", LogPath(), "--columns", "time,process,setpoint"});
    // A few rows logged, then the process is killed without a chance to tidy up.
    const auto lines = [&] {
        const std::string log = ReadAll(LogPath());
        return std::count(log.begin(), log.end(), '\n');
    };
    ASSERT_TRUE(WaitFor([&] { return lines() >= 7; }))
        << first.readAllStandardError().toStdString() << ReadAll(LogPath())
        << board.Process().readAllStandardOutput().toStdString() << "state " << first.state();
    ASSERT_TRUE(QFile::exists(JournalPath()));
    Kill(first, SIGKILL);
    const std::string before = ReadAll(LogPath());
    auto journal = tk::control::LoadRunJournal(JournalPath().toStdString());
    ASSERT_TRUE(journal.Ok());
    EXPECT_EQ(journal.Value().row, 1);
    EXPECT_EQ(journal.Value().run, tk::control::JournalRun::kRunning);

    QProcess second;
    Start(second, {"--config", ConfigPath(), "--resume"});
    ASSERT_TRUE(WaitFor([&] {
        const std::string log = ReadAll(LogPath());
        return log.size() > before.size() + 80 &&
               log.find("Logging resumed at") != std::string::npos;
    })) << second.readAllStandardError().toStdString();
    Kill(second, SIGTERM);

    const std::string after = ReadAll(LogPath());
    ASSERT_EQ(after.compare(0, before.size(), before), 0);
    const std::string rest = after.substr(before.size());
    EXPECT_EQ(rest.rfind("Logging resumed at ", 0), 0u) << rest;
    EXPECT_NE(rest.find("Time\tProcess\tSetpoint"), std::string::npos) << rest;
    // The run is still there to go on with after an ordinary close.
    auto resumed = tk::control::LoadRunJournal(JournalPath().toStdString());
    ASSERT_TRUE(resumed.Ok());
    EXPECT_EQ(resumed.Value().row, 1);
    EXPECT_LE(resumed.Value().rowRemainingMs, journal.Value().rowRemainingMs);
}

TEST_F(UnattendedTest, TwoFurnacesRunSideBySideEachOnItsOwnSettingsFile) {
    SimProcess boardA({"--serial", "11111111111"});
    SimProcess boardB({"--serial", "22222222222"});
    ASSERT_TRUE(boardA.Ok() && boardB.Ok());
    const QString configB = dir.filePath(QStringLiteral("furnace-b.ini"));
    QFile::copy(ConfigPath(), configB);
    QFile::setPermissions(configB, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString logB = dir.filePath(QStringLiteral("log-b.txt"));

    QProcess a;
    QProcess b;
    // One by the search's form of its serial number, the other without the hyphens.
    Start(a, {"--config", ConfigPath(), "--connect", "11-11111-1111", "--log", LogPath()});
    Start(b, {"--config", configB, "--connect", "22222222222", "--log", logB});
    const auto rows = [](const QString& path) {
        const std::string log = ReadAll(path);
        return std::count(log.begin(), log.end(), '\n');
    };
    EXPECT_TRUE(WaitFor([&] { return rows(LogPath()) >= 5 && rows(logB) >= 5; }))
        << a.readAllStandardError().toStdString() << b.readAllStandardError().toStdString();
    EXPECT_EQ(a.state(), QProcess::Running);
    EXPECT_EQ(b.state(), QProcess::Running);
    // Each journal names its own board.
    auto journalA = tk::control::LoadRunJournal(JournalPath().toStdString());
    auto journalB =
        tk::control::LoadRunJournal((configB + QStringLiteral(".journal")).toStdString());
    ASSERT_TRUE(journalA.Ok() && journalB.Ok());
    EXPECT_EQ(journalA.Value().boardSerial, "11-11111-1111");
    EXPECT_EQ(journalB.Value().boardSerial, "22-22222-2222");
    Kill(a, SIGTERM);
    Kill(b, SIGTERM);
}

}  // namespace

namespace {

// A soak row and a held row, each killed in the row and taken up again: the row goes on with
// the time it had in the journal (the time Thermokit was down is not counted), a held row stays
// held with its time untouched, and the log keeps every row before the kill.
TEST_F(UnattendedTest, RunKilledInASoakOrAHeldRowGoesOnAtItsRowWithResume) {
    struct Case {
        const char* name;
        const char* program;  // row 2 is the one killed in, a minute at 40 C
        tk::control::JournalRun run;
    };
    const Case cases[] = {
        {"soak", "Step,T,D,F\n1,40,0.05,0\n2,40,1,0\n3,40,0,0\n",
         tk::control::JournalRun::kRunning},
        {"held", "Step,T,D,F\n1,40,0.05,0\n2,40,1,16\n3,40,0,0\n",
         tk::control::JournalRun::kHolding},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(JournalPath());
        QFile::remove(LogPath());
        WriteAll(ProgramPath(), c.program);
        SimProcess board({"--temp", "40"});
        ASSERT_TRUE(board.Ok());
        QProcess first;
        Start(first,
              {"--config", ConfigPath(), "--connect", "first", "--mode", "pid", "--program",
               ProgramPath(), "--start", "--log", LogPath(), "--columns", "time,process,setpoint"});
        // The journal is written when row 2 is entered; a few more rows are logged, then the
        // process is killed without a chance to tidy up.
        ASSERT_TRUE(WaitFor([&] {
            auto j = tk::control::LoadRunJournal(JournalPath().toStdString());
            return j.Ok() && j.Value().row == 2 && j.Value().run == c.run;
        })) << first.readAllStandardError().toStdString();
        QThread::msleep(3000);
        Kill(first, SIGKILL);
        const std::string before = ReadAll(LogPath());
        const tk::control::RunJournal killed = Journal();
        EXPECT_NEAR(killed.rowRemainingMs, 60'000, 1'000);

        QElapsedTimer running;
        running.start();
        QProcess second;
        Start(second, {"--config", ConfigPath(), "--resume"});
        ASSERT_TRUE(WaitFor([&] {
            const std::string log = ReadAll(LogPath());
            return log.find("Logging resumed at", before.size()) != std::string::npos &&
                   std::count(log.begin() + static_cast<long>(before.size()), log.end(), '\n') >= 8;
        })) << second.readAllStandardError().toStdString();
        const double ranMs = static_cast<double>(running.elapsed());
        Kill(second, SIGTERM);

        const std::string after = ReadAll(LogPath());
        ASSERT_EQ(after.compare(0, before.size(), before), 0);
        EXPECT_EQ(after.find("Logging resumed at ", before.size()), before.size());
        // Closing wrote where the run stood: still row 2, in its state.
        const tk::control::RunJournal closed = Journal();
        EXPECT_EQ(closed.row, 2);
        EXPECT_EQ(closed.run, c.run);
        if (c.run == tk::control::JournalRun::kHolding) {
            EXPECT_NEAR(closed.rowRemainingMs, killed.rowRemainingMs, 1.0);
        } else {
            // At least the 8 logged ticks counted, at most the time the second process ran.
            EXPECT_LE(closed.rowRemainingMs, killed.rowRemainingMs - 3'000);
            EXPECT_GE(closed.rowRemainingMs, killed.rowRemainingMs - ranMs - 1'000);
        }
    }
}

// The furnace cooled 100 C while Thermokit was down: the ramp restarts from the measured
// temperature with its own slope, not from where the setpoint stood.
TEST_F(UnattendedTest, RunTakenUpAfterTheFurnaceCooledCatchesUpFromItsTemperature) {
    // A ramp from 150 to 200 C over a minute (the board's furnace starts at 150).
    WriteAll(ProgramPath(), "Step,T,D,F\n1,150,1,0\n2,200,1,0\n3,200,0,0\n");
    auto board = ControlledBoard({"--temp", "150"});
    ASSERT_TRUE(board->Ok());
    QProcess first;
    Start(first,
          {"--config", ConfigPath(), "--connect", "first", "--mode", "pid", "--program",
           ProgramPath(), "--start", "--log", LogPath(), "--columns", "time,process,setpoint"});
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(JournalPath()); }))
        << first.readAllStandardError().toStdString();
    QThread::msleep(4000);
    Kill(first, SIGKILL);
    const tk::control::RunJournal killed = Journal();
    ASSERT_EQ(killed.row, 1);

    ASSERT_EQ(Ask(*board, QStringLiteral("temp 50")), QStringLiteral("ok"));
    QProcess second;
    Start(second, {"--config", ConfigPath(), "--resume"});
    ASSERT_TRUE(WaitFor([&] { return SetpointsAfterResume().size() >= 6; }))
        << second.readAllStandardError().toStdString();
    Kill(second, SIGTERM);

    // The setpoint starts at the furnace's 50 C and climbs at the ramp's 50 C a minute.
    const std::vector<double> setpoints = SetpointsAfterResume();
    ASSERT_GE(setpoints.size(), 6u);
    EXPECT_NEAR(setpoints.front(), 50.0, 5.0);
    EXPECT_LT(setpoints.back(), 65.0);
    EXPECT_GT(setpoints.back(), setpoints.front());
    // The row goes on with the time the ramp from 50 C needs: three minutes, less what ran.
    const tk::control::RunJournal closed = Journal();
    EXPECT_EQ(closed.row, 1);
    EXPECT_GT(closed.rowRemainingMs, 150'000);
    EXPECT_LE(closed.rowRemainingMs, 180'000);
}

// A soak with holdback while the furnace cannot reach it: its time does not count until the
// furnace is within the band, and the program ends that much later.
TEST_F(UnattendedTest, HoldbackSoakWaitsForTheFurnace) {
    // 12 s at 60 C with holdback (flag 32); the furnace is held 30 C below with its heater dead.
    WriteAll(ProgramPath(), "Step,T,D,F\n1,60,0.2,32\n2,60,0,0\n");
    auto board = ControlledBoard({"--temp", "30", "--heater", "dead"});
    ASSERT_TRUE(board->Ok());
    QProcess thermokit;
    Start(thermokit, {"--config", ConfigPath(), "--connect", "first", "--mode", "pid", "--program",
                      ProgramPath(), "--start"});
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(JournalPath()); }))
        << thermokit.readAllStandardError().toStdString();
    // Twice the row's time below the band: the program is still in its row.
    QThread::msleep(24'000);
    EXPECT_TRUE(QFile::exists(JournalPath()));
    EXPECT_EQ(Journal().row, 1);

    ASSERT_EQ(Ask(*board, QStringLiteral("heater ok")), QStringLiteral("ok"));
    // Up to 60 C a few degrees a tick: a reading that steps faster than a furnace is a fault.
    for (const char* temp : {"temp 37", "temp 44", "temp 51", "temp 58", "temp 60"}) {
        ASSERT_EQ(Ask(*board, QString::fromLatin1(temp)), QStringLiteral("ok"));
        QThread::msleep(1200);
    }
    QElapsedTimer released;
    released.start();
    // Within the band now: the 12 s count and the program ends (its journal goes).
    ASSERT_TRUE(WaitFor([&] { return !QFile::exists(JournalPath()); }, 60'000))
        << thermokit.readAllStandardError().toStdString();
    const qint64 tookMs = released.elapsed();
    EXPECT_GE(tookMs, 10'000);
    EXPECT_EQ(thermokit.state(), QProcess::Running);
    Kill(thermokit, SIGTERM);
}

// A run killed with a safety fault latched: the journal names the fault, and the run taken up
// comes back held with the heater off, saying why, whatever the journal's power mode was.
TEST_F(UnattendedTest, RunKilledWithALatchedFaultComesBackHeldWithTheHeaterOff) {
    WriteAll(ProgramPath(), "Step,T,D,F\n1,40,5,0\n2,40,0,0\n");
    auto board = ControlledBoard({"--temp", "40"});
    ASSERT_TRUE(board->Ok());
    QProcess first;
    Start(first, {"--config", ConfigPath(), "--connect", "first", "--mode", "pid", "--program",
                  ProgramPath(), "--start"});
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(JournalPath()); }))
        << first.readAllStandardError().toStdString();
    ASSERT_EQ(Ask(*board, QStringLiteral("tc open")), QStringLiteral("ok"));
    ASSERT_TRUE(WaitFor([&] {
        auto j = tk::control::LoadRunJournal(JournalPath().toStdString());
        return j.Ok() && !j.Value().faults.empty();
    })) << first.readAllStandardError().toStdString();
    Kill(first, SIGKILL);
    EXPECT_EQ(Journal().run, tk::control::JournalRun::kHolding);

    // The thermocouple mended, Thermokit comes back with --resume and --mode pid.
    ASSERT_EQ(Ask(*board, QStringLiteral("tc ok")), QStringLiteral("ok"));
    QProcess second;
    Start(second, {"--config", ConfigPath(), "--resume", "--mode", "pid"});
    std::string said;
    ASSERT_TRUE(WaitFor([&] {
        second.waitForReadyRead(200);
        said += second.readAllStandardError().toStdString();
        return said.find("latched safety fault") != std::string::npos;
    })) << said;
    QThread::msleep(3000);
    EXPECT_EQ(Ask(*board, QStringLiteral("power?")), QStringLiteral("power 0"));
    Kill(second, SIGTERM);
    EXPECT_EQ(Journal().run, tk::control::JournalRun::kHolding);
}

}  // namespace
