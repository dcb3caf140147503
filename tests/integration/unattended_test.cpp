// Thermokit started from the command line as its own process beside a virtual board process:
// bad command lines and bad journals end it with one line and status 2 before anything heats, a
// second instance on the same settings file refuses, and a run killed with SIGKILL is taken up
// again with --resume, its log keeping every row it had and going on after a resumed line.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include "control/runjournal.h"
#include "support/privateruntime.h"
#include "support/simprocess.h"

namespace {

using tk::testing::PrivateRuntime;
using tk::testing::SimProcess;

const QString kThermokit = QStringLiteral(THERMOKIT_BINARY_DIR "/ui/Thermokit");
// A program of a minute's ramp to 100 C, a minute's soak, then the end.
constexpr const char* kProgram = "Step,T,D,F\n1,25,1,0\n2,100,1,0\n3,100,0,0\n";

std::string ReadAll(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteAll(const QString& path, const std::string& bytes) {
    std::ofstream(path.toStdString(), std::ios::binary | std::ios::trunc) << bytes;
}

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

    PrivateRuntime runtime;
    QTemporaryDir dir;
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
