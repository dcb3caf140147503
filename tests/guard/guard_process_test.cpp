#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <memory>

#include "support/privateruntime.h"
#include "support/simprocess.h"
#include "support/timing.h"

namespace {

using tk::testing::PrivateRuntime;
using tk::testing::SimProcess;

constexpr char kSerial[] = "12-34567-8901";

// True once the process has ended (a zombie counts: it holds nothing).
bool ProcessGone(qint64 pid) {
    if (pid <= 0) return true;
    if (::kill(pid_t(pid), 0) == -1 && errno == ESRCH) return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && close + 2 < text.size() &&
           (text.at(close + 2) == 'Z' || text.at(close + 2) == 'X');
}

template <class Done>
bool WaitFor(Done done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(20);
    }
    return true;
}

// A virtual board process with its control FIFO, and the stand-in for Thermokit that heats on it
// with the guard armed.
class GuardProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_runtime.isValid());
        ASSERT_TRUE(m_dir.isValid());
        m_fifo = m_dir.filePath(QStringLiteral("board.ctl"));
        m_log = m_dir.filePath(QStringLiteral("safety.log"));
        m_board = std::make_unique<SimProcess>(QStringList{"--control", m_fifo});
        ASSERT_TRUE(m_board->Ok());
    }

    void TearDown() override {
        if (m_host.state() != QProcess::NotRunning) {
            m_host.kill();
            m_host.waitForFinished(5000);
        }
        // A guard left behind by a failed test ends here rather than outliving the run.
        if (m_guardPid > 0 && !ProcessGone(m_guardPid)) ::kill(pid_t(m_guardPid), SIGKILL);
    }

    QString Ask(const QString& command) {
        QFile fifo(m_fifo);
        if (!fifo.open(QIODevice::WriteOnly)) return QStringLiteral("no control FIFO");
        fifo.write((command + QStringLiteral("\n")).toUtf8());
        fifo.close();
        for (;;) {
            const QString line = m_board->ReadLine();
            if (!line.startsWith(QStringLiteral("line "))) return line;
        }
    }

    QString HostLine() {
        QDeadlineTimer deadline(15000);
        while (!m_host.canReadLine() && !deadline.hasExpired() &&
               m_host.state() == QProcess::Running) {
            m_host.waitForReadyRead(int(deadline.remainingTime()));
        }
        return QString::fromUtf8(m_host.readLine()).trimmed();
    }

    // Starts the stand-in on the board's announced path; it arms the guard for serial and heats.
    void StartHeating(const QString& serial = QString::fromLatin1(kSerial)) {
        m_host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_host.start(QStringLiteral(GUARD_HOST),
                     {m_board->Announcement(), serial, m_log, QStringLiteral(GUARD_PROGRAM)});
        ASSERT_TRUE(m_host.waitForStarted(10000));
        const QString line = HostLine();
        ASSERT_TRUE(line.startsWith(QStringLiteral("heating "))) << line.toStdString();
        m_guardPid = line.mid(8).toLongLong();
        ASSERT_GT(m_guardPid, 0);
        ASSERT_EQ(Ask(QStringLiteral("power?")), QStringLiteral("power 2048"));
        ASSERT_TRUE(Ask(QStringLiteral("state?")).contains(QStringLiteral(" relays=3 ")));
    }

    QByteArray SafetyLog() const { return tk::testing::ReadBytes(m_log); }

    PrivateRuntime m_runtime;
    QTemporaryDir m_dir;
    QString m_fifo;
    QString m_log;
    std::unique_ptr<SimProcess> m_board;
    QProcess m_host;
    qint64 m_guardPid = 0;
};

// The program killed while it heats: the guard opens the port once it is free and switches the
// heater off and both relays open within seconds, says so in the safety log, and ends.
TEST_F(GuardProcessTest, KilledWhileHeatingTheGuardSwitchesTheHeaterOff) {
    ASSERT_NO_FATAL_FAILURE(StartHeating());
    QElapsedTimer sinceKill;
    ::kill(pid_t(m_host.processId()), SIGKILL);
    sinceKill.start();
    m_host.waitForFinished(5000);

    const bool off = WaitFor(
        [&] {
            const QString state = Ask(QStringLiteral("state?"));
            return state.contains(QStringLiteral("power=0 ")) &&
                   state.contains(QStringLiteral(" relays=0 "));
        },
        int(tk::testing::DelayLimitMs(5000)));
    const qint64 offAfter = sinceKill.elapsed();
    ASSERT_TRUE(off) << Ask(QStringLiteral("state?")).toStdString();
    std::printf("[ guard ] heater off and relays open %lld ms after SIGKILL\n",
                static_cast<long long>(offAfter));
    EXPECT_LT(offAfter, tk::testing::DelayLimitMs(5000));

    ASSERT_TRUE(WaitFor([&] { return ProcessGone(m_guardPid); }, 5000)) << "the guard ends";
    const QRegularExpression line(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d Thermokit ended without "
                       "shutting down; the guard set the heater to 0 and opened both relays on "
                       "%1\r\n$")
            .arg(QRegularExpression::escape(m_board->Announcement())));
    const QString log = QString::fromUtf8(SafetyLog());
    EXPECT_TRUE(line.match(log).hasMatch()) << log.toStdString();
}

// An orderly end says goodbye: the guard ends without touching the board, which the stand-in
// leaves at 50 % on purpose. While the program lives the guard leaves the port alone, even when
// the program has closed it.
TEST_F(GuardProcessTest, AnOrderlyGoodbyeLeavesTheBoardAlone) {
    ASSERT_NO_FATAL_FAILURE(StartHeating());
    m_host.write("release\n");
    ASSERT_EQ(HostLine(), QStringLiteral("released"));
    QThread::msleep(1500);
    EXPECT_EQ(Ask(QStringLiteral("power?")), QStringLiteral("power 2048"));
    EXPECT_FALSE(ProcessGone(m_guardPid)) << "the guard still watches";

    m_host.write("bye\n");
    ASSERT_TRUE(m_host.waitForFinished(10000));
    EXPECT_EQ(m_host.exitCode(), 0);
    ASSERT_TRUE(WaitFor([&] { return ProcessGone(m_guardPid); }, 5000)) << "the guard ends";
    QThread::msleep(1000);
    EXPECT_EQ(Ask(QStringLiteral("power?")), QStringLiteral("power 2048"));
    EXPECT_TRUE(Ask(QStringLiteral("state?")).contains(QStringLiteral(" relays=3 ")));
    EXPECT_FALSE(QFile::exists(m_log));
}

// The guard's pipe ends while the program still lives (its end of the pipe closed by accident):
// the guard leaves the port alone and waits, and switches the heater off once the program ends.
TEST_F(GuardProcessTest, APipeEndedEarlyWaitsForTheProgramToEnd) {
    ASSERT_NO_FATAL_FAILURE(StartHeating());
    // The stand-in's own guard goes; this test's guard watches the stand-in instead.
    m_host.write("unguard\n");
    ASSERT_EQ(HostLine(), QStringLiteral("unguarded"));
    const QString log = m_dir.filePath(QStringLiteral("watcher.log"));
    QProcess guard;
    guard.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    guard.start(QStringLiteral(GUARD_PROGRAM),
                {"--port", m_board->Announcement(), "--serial", QString::fromLatin1(kSerial),
                 "--safety-log", log, "--pid", QString::number(m_host.processId())});
    ASSERT_TRUE(guard.waitForStarted(10000));
    guard.closeWriteChannel();

    QThread::msleep(1500);
    EXPECT_EQ(guard.state(), QProcess::Running) << "the guard waits for the program";
    EXPECT_EQ(Ask(QStringLiteral("power?")), QStringLiteral("power 2048"));
    EXPECT_FALSE(QFile::exists(log));

    ::kill(pid_t(m_host.processId()), SIGKILL);
    m_host.waitForFinished(5000);
    ASSERT_TRUE(guard.waitForFinished(int(tk::testing::DelayLimitMs(5000))));
    EXPECT_EQ(guard.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(guard.exitCode(), 0);
    EXPECT_TRUE(Ask(QStringLiteral("state?")).contains(QStringLiteral("power=0 ")));
    EXPECT_TRUE(tk::testing::ReadBytes(log).contains("the guard set the heater to 0"));
}

// Another board answers on the port (or none does): the guard sends no power word to a board it
// cannot name, and keeps trying.
TEST_F(GuardProcessTest, TheGuardCommandsOnlyTheBoardItWasArmedFor) {
    ASSERT_NO_FATAL_FAILURE(StartHeating(QStringLiteral("99-99999-9999")));
    ::kill(pid_t(m_host.processId()), SIGKILL);
    m_host.waitForFinished(5000);
    QThread::msleep(3000);
    EXPECT_EQ(Ask(QStringLiteral("power?")), QStringLiteral("power 2048"));
    EXPECT_TRUE(Ask(QStringLiteral("state?")).contains(QStringLiteral(" relays=3 ")));
    EXPECT_FALSE(ProcessGone(m_guardPid)) << "it keeps trying until its time is up";
}

}  // namespace
