#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <csignal>

namespace tk::testing {

// A virtual board as its own process on a pseudo-terminal, for tests that go through a real
// serial port. The board ends with SIGTERM when the object goes.
class SimProcess {
public:
    explicit SimProcess(const QStringList& arguments) {
        m_process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(THERMOKIT_BINARY_DIR "/sim/thermokit-board-sim"), arguments);
        if (!m_process.waitForStarted(10000)) return;
        m_ptyPath = ReadLine();
        m_announcement = ReadLine();
    }

    ~SimProcess() { Stop(); }

    void Stop() {
        if (m_process.state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(10000)) m_process.kill();
        m_process.waitForFinished(10000);
    }

    void Signal(int signal) { ::kill(static_cast<pid_t>(m_process.processId()), signal); }

    bool Ok() const { return !m_ptyPath.isEmpty(); }
    const QString& PtyPath() const { return m_ptyPath; }
    const QString& Announcement() const { return m_announcement; }
    QProcess& Process() { return m_process; }

    // The next line the board prints (control answers, line events).
    QString ReadLine(int patienceMs = 10000) {
        QDeadlineTimer deadline(patienceMs);
        while (!m_process.canReadLine() && !deadline.hasExpired() &&
               m_process.state() == QProcess::Running) {
            m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
        }
        return QString::fromUtf8(m_process.readLine()).trimmed();
    }

private:
    QProcess m_process;
    QString m_ptyPath;
    QString m_announcement;
};

}  // namespace tk::testing
