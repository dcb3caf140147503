#include "device/heaterguard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace tk::device {

namespace {

// The goodbye line the guard waits for.
constexpr char kGoodbye[] = "bye\n";
// How long a guard told goodbye may take to end when this object goes.
constexpr int kGoodbyeWaitMs = 1000;

bool IsProgramFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// Ends a guard that was told goodbye once it has ended, without waiting for it.
void LetGo(std::unique_ptr<QProcess> process) {
    if (!process) return;
    QProcess* p = process.release();
    p->disconnect();
    if (p->state() == QProcess::NotRunning) {
        p->deleteLater();
        return;
    }
    QObject::connect(p, &QProcess::finished, p, &QObject::deleteLater);
    // A program that ends right after its goodbye gives the guard a moment to read it, so the
    // process object is not destroyed with the guard still running (which would kill it).
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, p,
                         [p] { p->waitForFinished(kGoodbyeWaitMs); });
        if (!p->parent()) p->setParent(app);
    }
}

}  // namespace

HeaterGuard::HeaterGuard(QString program, QObject* parent)
    : QObject(parent), m_program(std::move(program)) {}

HeaterGuard::~HeaterGuard() {
    if (!m_process) return;
    // Only Disarm() is a goodbye: an object destroyed on a way out that never switched the
    // heater off leaves its guard watching. The process object is let go, not destroyed, as its
    // destruction would kill the guard; the guard acts once this process has ended.
    m_process->disconnect(this);
    (void)m_process.release();
}

QString HeaterGuard::ProgramPathFor(const QString& programFolder, const QString& helperFolder) {
    const QDir folder(programFolder);
    const QString installed =
        QDir::cleanPath(folder.absoluteFilePath(helperFolder) + QLatin1Char('/') +
                        QLatin1String(kHeaterGuardProgram));
    if (IsProgramFile(installed)) return installed;
    return QDir::cleanPath(folder.absolutePath() + QLatin1Char('/') +
                           QLatin1String(kHeaterGuardProgram));
}

void HeaterGuard::Arm(const QString& port, const QString& serial, const QString& safetyLogPath) {
    if (m_process && port == m_port && serial == m_serial && safetyLogPath == m_safetyLogPath) {
        return;
    }
    Disarm();
    m_port = port;
    m_serial = serial;
    m_safetyLogPath = safetyLogPath;
    if (!QFileInfo(m_program).isAbsolute() || !IsProgramFile(m_program)) {
        Fail(QStringLiteral("no such program"));
        return;
    }

    m_process = std::make_unique<QProcess>();
    QProcess* process = m_process.get();
    process->setProgram(m_program);
    process->setArguments({QStringLiteral("--port"), port, QStringLiteral("--serial"), serial,
                           QStringLiteral("--safety-log"), safetyLogPath, QStringLiteral("--pid"),
                           QString::number(QCoreApplication::applicationPid())});
    // The guard's own messages go where this program's do; it writes nothing else.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
#ifdef Q_OS_UNIX
    // A session of its own: the terminal's Ctrl-C or hang-up that ends this program does not end
    // the guard with it.
    process->setChildProcessModifier([] { ::setsid(); });
#endif
    connect(process, &QProcess::started, this, &HeaterGuard::armed);
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            Fail(m_process ? m_process->errorString() : QString());
    });
    connect(process, &QProcess::finished, this,
            [this](int exitCode, QProcess::ExitStatus) { OnFinished(exitCode); });
    process->start();
}

void HeaterGuard::Disarm() {
    if (!m_process) return;
    m_process->disconnect(this);
    if (m_process->state() != QProcess::NotRunning) {
        m_process->write(kGoodbye);
        m_process->closeWriteChannel();
    }
    LetGo(std::move(m_process));
}

qint64 HeaterGuard::ProcessId() const { return m_process ? m_process->processId() : 0; }

void HeaterGuard::OnFinished(int exitCode) {
    Fail(QStringLiteral("it ended with status %1").arg(exitCode));
}

void HeaterGuard::Fail(const QString& reason) {
    if (m_process) {
        m_process->disconnect(this);
        LetGo(std::move(m_process));
    }
    common::ActionError error;
    error.action = "start the heater guard";
    error.subject = m_program.toStdString();
    error.reason = reason.toStdString();
    error.message =
        tr("The heater guard (%1) is not running (%2): if Thermokit ended unexpectedly now, the "
           "board would keep its last power.")
            .arg(m_program, reason)
            .toStdString();
    error.show = common::ActionError::Show::kNotice;
    emit failed(error);
}

}  // namespace tk::device
