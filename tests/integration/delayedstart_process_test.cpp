// A delayed start across a crash, with Thermokit as its own process beside a virtual board
// process: the start set with --start-at is in the run journal, a SIGKILL does not lose it,
// --resume keeps the very same start time, and the program starts when that time comes.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <functional>
#include <optional>

#include "control/runjournal.h"
#include "support/privateruntime.h"
#include "support/simprocess.h"

namespace {

using tk::testing::PrivateRuntime;
using tk::testing::SimProcess;

const QString kThermokit = QStringLiteral(THERMOKIT_BINARY_DIR "/ui/Thermokit");

class DelayedStartProcessTest : public ::testing::Test {
protected:
    DelayedStartProcessTest() {
        QFile::copy(QStringLiteral(THERMOKIT_EXAMPLES "/demo-config.ini"), ConfigPath());
        QFile::setPermissions(ConfigPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    QString ConfigPath() const { return dir.filePath(QStringLiteral("furnace.ini")); }
    std::string JournalPath() const { return (ConfigPath() + ".journal").toStdString(); }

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

    // The journal once it reads and satisfies done, within limitMs (the machine may be loaded).
    std::optional<tk::control::RunJournal> WaitForJournal(
        int limitMs, const std::function<bool(const tk::control::RunJournal&)>& done) {
        QDeadlineTimer deadline(limitMs);
        while (!deadline.hasExpired()) {
            const auto loaded = tk::control::LoadRunJournal(JournalPath());
            if (loaded.Ok() && done(loaded.Value())) return loaded.Value();
            QThread::msleep(100);
        }
        return std::nullopt;
    }

    PrivateRuntime runtime;
    QTemporaryDir dir;
};

TEST_F(DelayedStartProcessTest, SurvivesSigkillAndResumeWithItsTimeAndStartsThen) {
    SimProcess board({});
    ASSERT_TRUE(board.Ok());
    const QString program = QStringLiteral(THERMOKIT_EXAMPLES "/program-ramp-soak-hold.txt");
    // Far enough ahead for a connect, a kill and a second connect on a loaded machine.
    const QDateTime at = QDateTime::currentDateTime().addSecs(60);
    const QString when = at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    const qint64 atMs = QDateTime::fromString(when, Qt::ISODate).toMSecsSinceEpoch();

    QProcess first;
    ASSERT_NO_FATAL_FAILURE(Start(first, {"--no-window", "--connect", "first", "--mode", "pid",
                                          "--program", program, "--start-at", when}));
    const auto waiting = WaitForJournal(25000, [](const auto& j) { return j.startAtMs != 0; });
    ASSERT_TRUE(waiting) << first.readAllStandardError().toStdString();
    EXPECT_EQ(waiting->startAtMs, atMs);
    EXPECT_EQ(waiting->run, tk::control::JournalRun::kNone);
    EXPECT_FALSE(waiting->startAtTemperature);
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished(5000));
    ASSERT_LT(QDateTime::currentMSecsSinceEpoch(), atMs) << "the machine was too slow to test";

    QProcess second;
    ASSERT_NO_FATAL_FAILURE(Start(second, {"--no-window", "--connect", "first", "--resume"}));
    // Taken up: the second process says it keeps the start, and journals the same time.
    QDeadlineTimer said(25000);
    QByteArray err;
    while (!said.hasExpired() && !err.contains("waiting start is kept")) {
        second.waitForReadyRead(200);
        err += second.readAllStandardError();
    }
    ASSERT_TRUE(err.contains("waiting start is kept")) << err.toStdString();
    // Still waiting before the time.
    if (QDateTime::currentMSecsSinceEpoch() < atMs - 1000) {
        const auto kept = tk::control::LoadRunJournal(JournalPath());
        ASSERT_TRUE(kept.Ok());
        EXPECT_EQ(kept.Value().startAtMs, atMs);
        EXPECT_EQ(kept.Value().run, tk::control::JournalRun::kNone);
    }

    // When the time comes the program runs: the journal says so, never before the time.
    const auto running = WaitForJournal(
        90000, [](const auto& j) { return j.run == tk::control::JournalRun::kRunning; });
    const qint64 seenAt = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(running) << (err + second.readAllStandardError()).toStdString();
    EXPECT_GE(seenAt, atMs);
    EXPECT_EQ(running->startAtMs, 0);
    EXPECT_EQ(running->row, 1);

    ::kill(static_cast<pid_t>(second.processId()), SIGTERM);
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
}

}  // namespace
