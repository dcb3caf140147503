// Thermokit without a window, as its own process beside a virtual board process: no display and no
// session bus in its environment. It connects, heats under PID, logs rows, and a SIGTERM leaves
// the board's power word at 0 and the log closed; a command line without a board to choose is
// refused before anything starts.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <optional>
#include <string>

#include "control/furnacemodel.h"
#include "support/filebytes.h"
#include "support/privateruntime.h"
#include "support/simprocess.h"
#include "support/timing.h"
#include "telemetry/broker.h"

namespace {

using tk::testing::PrivateRuntime;
using tk::testing::ReadAll;
using tk::testing::SimProcess;

const QString kThermokit = QStringLiteral(THERMOKIT_BINARY_DIR "/ui/Thermokit");

class NoWindowTest : public ::testing::Test {
protected:
    NoWindowTest() {
        QFile::copy(QStringLiteral(THERMOKIT_EXAMPLES "/demo-config.ini"), ConfigPath());
        QFile::setPermissions(ConfigPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    QString ConfigPath() const { return dir.filePath(QStringLiteral("furnace.ini")); }
    QString ControlPath() const { return dir.filePath(QStringLiteral("board.ctl")); }
    QString LogPath() const { return dir.filePath(QStringLiteral("furnace.log")); }

    // Thermokit with neither a display nor a session bus: only the private runtime folder, where
    // the virtual board announces itself.
    void Start(QProcess& process, const QStringList& arguments) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM"}) {
            env.remove(QString::fromLatin1(name));
        }
        process.setProcessEnvironment(env);
        process.start(kThermokit, QStringList{"--config", ConfigPath()} + arguments);
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    static QString Ask(SimProcess& board, const QString& fifo, const QString& command) {
        QFile control(fifo);
        if (!control.open(QIODevice::WriteOnly)) return {};
        control.write((command + QStringLiteral("\n")).toUtf8());
        control.close();
        return board.ReadLine();
    }

    PrivateRuntime runtime;
    QTemporaryDir dir;
};

TEST_F(NoWindowTest, HeatsLogsAndLeavesTheHeaterOffOnSigterm) {
    SimProcess board({"--control", ControlPath()});
    ASSERT_TRUE(board.Ok());
    QProcess thermokit;
    ASSERT_NO_FATAL_FAILURE(Start(thermokit, {"--no-window", "--connect", "first", "--mode", "pid",
                                              "--setpoint", "80", "--log", LogPath()}));
    // Heating: PID well below its setpoint sends a power word above 0.
    QDeadlineTimer heating(30000);
    QString power;
    while (!heating.hasExpired()) {
        power = Ask(board, ControlPath(), QStringLiteral("power?"));
        if (power.startsWith(QStringLiteral("power ")) && power != QStringLiteral("power 0")) break;
        QThread::msleep(200);
    }
    ASSERT_NE(power, QStringLiteral("power 0")) << thermokit.readAllStandardError().toStdString();
    // A few rows logged.
    const auto lines = [this] {
        const std::string text = ReadAll(LogPath());
        return std::count(text.begin(), text.end(), '\n');
    };
    QDeadlineTimer rows(20000);
    while (!rows.hasExpired() && lines() < 5) QThread::msleep(200);

    ::kill(static_cast<pid_t>(thermokit.processId()), SIGTERM);
    ASSERT_TRUE(thermokit.waitForFinished(15000));
    EXPECT_EQ(thermokit.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(thermokit.exitCode(), 0) << thermokit.readAllStandardError().toStdString();
    EXPECT_EQ(Ask(board, ControlPath(), QStringLiteral("power?")), "power 0");
    const std::string log = ReadAll(LogPath());
    EXPECT_NE(log.find("Logging started at "), std::string::npos) << log;
    EXPECT_NE(log.find("Logging stopped at "), std::string::npos) << log;
    EXPECT_GE(std::count(log.begin(), log.end(), '\n'), 5) << log;
}

// A furnace whose maximum was never set (no SafetyTmax, no board file): the command line's heat
// is refused with the reason and the power word stays 0; --max-temp sets it for the board, and
// the same command line heats and keeps it in the board's file.
TEST_F(NoWindowTest, WithoutItsMaximumTheFurnaceHeatsOnlyOnceMaxTempSetsIt) {
    ASSERT_TRUE(QFile::remove(ConfigPath()));  // a first start: the defaults
    SimProcess board({"--control", ControlPath()});
    ASSERT_TRUE(board.Ok());
    const QStringList heat{"--no-window", "--connect", "first", "--mode",
                           "manual",      "--power",   "50"};
    {
        QProcess thermokit;
        ASSERT_NO_FATAL_FAILURE(Start(thermokit, heat));
        QDeadlineTimer said(30000);
        QByteArray errors;
        while (!said.hasExpired() && !errors.contains("the power stays Off")) {
            thermokit.waitForReadyRead(200);
            errors += thermokit.readAllStandardError();
        }
        EXPECT_TRUE(errors.contains(
            "--mode: the furnace's maximum temperature is not set; the power stays Off"))
            << errors.toStdString();
        QThread::msleep(1500);  // three ticks at least
        EXPECT_EQ(Ask(board, ControlPath(), QStringLiteral("power?")), "power 0");
        ::kill(static_cast<pid_t>(thermokit.processId()), SIGTERM);
        ASSERT_TRUE(thermokit.waitForFinished(15000));
    }
    {
        QProcess thermokit;
        ASSERT_NO_FATAL_FAILURE(Start(thermokit, heat + QStringList{"--max-temp", "350"}));
        QDeadlineTimer heating(30000);
        QString power;
        while (!heating.hasExpired() && power != QStringLiteral("power 2048")) {
            power = Ask(board, ControlPath(), QStringLiteral("power?"));
            QThread::msleep(100);
        }
        ASSERT_EQ(power, QStringLiteral("power 2048"))
            << thermokit.readAllStandardError().toStdString();
        ::kill(static_cast<pid_t>(thermokit.processId()), SIGTERM);
        ASSERT_TRUE(thermokit.waitForFinished(15000));
    }
    const QStringList files = QDir(dir.path()).entryList({QStringLiteral("furnace-*.txt")});
    ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
    const tk::control::KnowledgeLoad kept =
        tk::control::LoadFurnaceKnowledge(dir.filePath(files.front()).toStdString());
    ASSERT_TRUE(kept.knowledge) << kept.error->message;
    EXPECT_EQ(kept.knowledge->MaximumC(), std::optional<double>(350.0));
}

// Thermokit killed while it heats at 50 %: its heater guard sets the board's power word to 0
// within 5 s (both relays open), and says so in the safety log beside the settings file.
TEST_F(NoWindowTest, AKilledThermokitLeavesTheHeaterOffThroughItsGuard) {
    SimProcess board({"--control", ControlPath()});
    ASSERT_TRUE(board.Ok());
    QProcess thermokit;
    ASSERT_NO_FATAL_FAILURE(Start(
        thermokit, {"--no-window", "--connect", "first", "--mode", "manual", "--power", "50"}));
    QDeadlineTimer heating(30000);
    QString power;
    while (!heating.hasExpired() && power != QStringLiteral("power 2048")) {
        power = Ask(board, ControlPath(), QStringLiteral("power?"));
        QThread::msleep(100);
    }
    ASSERT_EQ(power, QStringLiteral("power 2048"))
        << thermokit.readAllStandardError().toStdString();

    ::kill(static_cast<pid_t>(thermokit.processId()), SIGKILL);
    ASSERT_TRUE(thermokit.waitForFinished(5000));
    QElapsedTimer since;
    since.start();
    while (since.elapsed() < tk::testing::DelayLimitMs(5000) &&
           Ask(board, ControlPath(), QStringLiteral("power?")) != QStringLiteral("power 0")) {
        QThread::msleep(50);
    }
    EXPECT_EQ(Ask(board, ControlPath(), QStringLiteral("power?")), "power 0");
    EXPECT_LT(since.elapsed(), tk::testing::DelayLimitMs(5000));
    std::printf("[ guard ] power word 0 %lld ms after SIGKILL\n",
                static_cast<long long>(since.elapsed()));
    EXPECT_TRUE(Ask(board, ControlPath(), QStringLiteral("state?")).contains("relays=0"));
    // The guard's line reaches the safety log once it has done its work.
    const QString log = ConfigPath() + QStringLiteral(".safety.log");
    QDeadlineTimer written(5000);
    while (!written.hasExpired() &&
           ReadAll(log).find("the guard set the heater to 0") == std::string::npos) {
        QThread::msleep(50);
    }
    EXPECT_NE(ReadAll(log).find("Thermokit ended without shutting down; the guard set the heater "
                                "to 0 and opened both relays"),
              std::string::npos)
        << ReadAll(log);
}

// Without a window it publishes as the window does: readings, and "offline" when it ends.
TEST_F(NoWindowTest, PublishesToTheBrokerItIsGiven) {
    if (!tk::testing::Broker::Available()) GTEST_SKIP() << "mosquitto is not installed";
    tk::testing::Broker broker;
    ASSERT_TRUE(broker.Start());
    tk::testing::Listener sub(broker.Port());
    sub.Subscribe("thermokit/#");
    QDeadlineTimer granted(10000);
    while (!granted.hasExpired() && sub.Granted() < 1) QThread::msleep(50);
    ASSERT_EQ(sub.Granted(), 1u);
    SimProcess board({"--control", ControlPath()});
    ASSERT_TRUE(board.Ok());
    QProcess thermokit;
    ASSERT_NO_FATAL_FAILURE(
        Start(thermokit, {"--no-window", "--connect", "first", "--broker",
                          QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.Port())}));
    const auto count = [&sub](const char* tail) {
        int n = 0;
        for (const auto& m : sub.Messages()) n += QString::fromStdString(m.topic).endsWith(tail);
        return n;
    };
    QDeadlineTimer readings(30000);
    while (!readings.hasExpired() && count("/reading") < 3) QThread::msleep(100);
    EXPECT_GE(count("/reading"), 3) << thermokit.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(thermokit.processId()), SIGTERM);
    ASSERT_TRUE(thermokit.waitForFinished(15000));
    EXPECT_EQ(thermokit.exitCode(), 0);
    QDeadlineTimer offline(10000);
    std::string last;
    while (!offline.hasExpired() && last != "offline") {
        for (const auto& m : sub.Messages()) {
            if (QString::fromStdString(m.topic).endsWith("/status")) last = m.payload;
        }
        QThread::msleep(50);
    }
    EXPECT_EQ(last, "offline");
}

TEST_F(NoWindowTest, WithoutAWayToChooseABoardItIsRefusedAtOnce) {
    QProcess thermokit;
    ASSERT_NO_FATAL_FAILURE(Start(thermokit, {"--no-window", "--mode", "pid"}));
    ASSERT_TRUE(thermokit.waitForFinished(15000));
    EXPECT_EQ(thermokit.exitCode(), 2);
    EXPECT_NE(thermokit.readAllStandardError().indexOf("--no-window needs --connect"), -1);
}

TEST_F(NoWindowTest, AWindowsOwnOptionIsRefused) {
    QProcess thermokit;
    ASSERT_NO_FATAL_FAILURE(
        Start(thermokit, {"--no-window", "--connect", "first", "-platform", "xcb"}));
    ASSERT_TRUE(thermokit.waitForFinished(15000));
    EXPECT_EQ(thermokit.exitCode(), 2) << thermokit.readAllStandardError().toStdString();
}

// --model prints what is known of a board's furnace without a window or a board.
TEST_F(NoWindowTest, TheStoredModelOfABoardIsPrintedWithoutABoard) {
    QProcess missing;
    ASSERT_NO_FATAL_FAILURE(Start(missing, {"--model", "12-34567-8901"}));
    ASSERT_TRUE(missing.waitForFinished(15000));
    EXPECT_EQ(missing.exitCode(), 1);
    EXPECT_NE(missing.readAllStandardError().indexOf("no furnace model is stored"), -1);

    tk::control::FurnaceModel model;
    model.atC = 150.0;
    model.gainCPerPct = 4.0;
    model.timeConstantS = 120.0;
    model.lagS = 4.0;
    model.fitSamples = 400;
    tk::control::FurnaceKnowledge knowledge;
    knowledge.AddModel(model);
    const auto path = tk::control::FurnaceKnowledgePath(dir.path().toStdString(), "12-34567-8901");
    ASSERT_FALSE(tk::control::SaveFurnaceKnowledge(path, knowledge, "12-34567-8901"));
    QProcess printed;
    ASSERT_NO_FATAL_FAILURE(Start(printed, {"--model", "12345678901"}));
    ASSERT_TRUE(printed.waitForFinished(15000));
    EXPECT_EQ(printed.exitCode(), 0) << printed.readAllStandardError().toStdString();
    const QString out = QString::fromUtf8(printed.readAllStandardOutput());
    EXPECT_TRUE(out.startsWith("board 12-34567-8901\n")) << out.toStdString();
    EXPECT_TRUE(out.contains("model at 150: gain 4.000 C/%, time constant 120.0 s, lag 4.0 s"))
        << out.toStdString();
}

// Every run on record: a program killed mid-run and taken up with --resume is one run; the run
// store answers --list-runs, --report and --export-csv without a board or a window.
TEST_F(NoWindowTest, ARunKilledAndResumedIsOneRunOnRecordWithItsReport) {
    SimProcess board({"--control", ControlPath()});
    ASSERT_TRUE(board.Ok());
    const QString store = dir.filePath(QStringLiteral("runs.sqlite"));
    const QString program = QStringLiteral(THERMOKIT_EXAMPLES "/program-ramp-soak-hold.txt");
    QProcess first;
    ASSERT_NO_FATAL_FAILURE(Start(first, {"--no-window", "--connect", "first", "--runs", store,
                                          "--program", program, "--start", "--mode", "pid"}));
    // The journal of the running program is there once a tick has run.
    const QString journal = ConfigPath() + QStringLiteral(".journal");
    QDeadlineTimer running(30000);
    while (!running.hasExpired() && !QFile::exists(journal)) QThread::msleep(100);
    ASSERT_TRUE(QFile::exists(journal)) << first.readAllStandardError().toStdString();
    QThread::msleep(2000);  // a few ticks reach the store (its writer batches every half second)
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished(5000));

    const QDateTime killedAt = QFileInfo(journal).lastModified();
    QProcess second;
    ASSERT_NO_FATAL_FAILURE(
        Start(second, {"--no-window", "--connect", "first", "--runs", store, "--resume"}));
    // The run taken up writes its journal again from its first tick on.
    QDeadlineTimer takenUp(30000);
    while (!takenUp.hasExpired() && QFileInfo(journal).lastModified() == killedAt) {
        QThread::msleep(100);
    }
    QThread::msleep(2500);
    ::kill(static_cast<pid_t>(second.processId()), SIGTERM);
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();

    QProcess list;
    ASSERT_NO_FATAL_FAILURE(Start(list, {"--list-runs", "--runs", store}));
    ASSERT_TRUE(list.waitForFinished(15000));
    EXPECT_EQ(list.exitCode(), 0) << list.readAllStandardError().toStdString();
    const QStringList lines =
        QString::fromUtf8(list.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.front().startsWith(QStringLiteral("1\t"))) << lines.front().toStdString();
    EXPECT_TRUE(lines.front().contains(QStringLiteral("program-ramp-soak-hold")))
        << lines.front().toStdString();

    const QString pdf = dir.filePath(QStringLiteral("run.pdf"));
    QProcess report;
    ASSERT_NO_FATAL_FAILURE(
        Start(report, {"--report", "latest", "--output", pdf, "--runs", store}));
    ASSERT_TRUE(report.waitForFinished(30000));
    EXPECT_EQ(report.exitCode(), 0) << report.readAllStandardError().toStdString();
    EXPECT_EQ(ReadAll(pdf).substr(0, 5), "%PDF-");

    const QString csv = dir.filePath(QStringLiteral("run.txt"));
    QProcess exported;
    ASSERT_NO_FATAL_FAILURE(
        Start(exported, {"--export-csv", "1", "--output", csv, "--runs", store}));
    ASSERT_TRUE(exported.waitForFinished(15000));
    EXPECT_EQ(exported.exitCode(), 0) << exported.readAllStandardError().toStdString();
    const std::string rows = ReadAll(csv);
    // The start line, the header, the stop line and the rows of both sessions: about four ticks
    // before the kill and about five after the take-up.
    EXPECT_GE(std::count(rows.begin(), rows.end(), '\n'), 3 + 7) << rows;
}

}  // namespace
