#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "common/actionerror.h"

class QProcess;

namespace tk::device {

/// The guard's program name.
inline constexpr char kHeaterGuardProgram[] = "thermokit-guard";

/// Thermokit's side of the heater guard: a small process of its own that outlives this one and,
/// when this process ends without saying goodbye (killed, crashed, out of memory), opens the
/// board's port once it is free, sets the heater to 0 and opens both relays, and writes a line to
/// the safety log. The board itself would go on applying the last power word for ever.
///
/// The guard listens on a pipe from this process; it never opens the port while this process
/// lives. Arm it once the board is connected; Disarm it at an orderly shut-down after the heater
/// has been switched off and the port closed (the guard then ends without a word).
class HeaterGuard final : public QObject {
    Q_OBJECT

public:
    /// program: the guard's absolute path (ProgramPathFor).
    explicit HeaterGuard(QString program, QObject* parent = nullptr);
    /// Only Disarm() says goodbye: a guard still armed when this object goes keeps watching and
    /// acts once this process ends.
    ~HeaterGuard() override;

    /// The guard for a Thermokit in programFolder: the installed copy in the helper folder
    /// (helperFolder relative to programFolder) when there is one, else the one beside the
    /// program (the build tree). Always absolute, so nothing is looked up on PATH.
    static QString ProgramPathFor(const QString& programFolder, const QString& helperFolder);

    /// Starts the guard for the board with serial ("XX-XXXXX-XXXX") on port (its path, as
    /// opened); its safety-log line goes to safetyLogPath. A guard armed for other values is
    /// disarmed first; one armed for the same values stays. armed() or failed() follows.
    void Arm(const QString& port, const QString& serial, const QString& safetyLogPath);
    /// The orderly goodbye: the guard ends without touching the board.
    void Disarm();
    /// True from Arm() until Disarm() or the guard's failure.
    bool Armed() const { return m_process != nullptr; }
    /// The guard's process id while it runs (0 when none).
    qint64 ProcessId() const;

signals:
    /// The guard runs and watches this process.
    void armed();
    /// The guard could not be started, or it ended while armed: nothing would switch the heater
    /// off if this process died now.
    void failed(const tk::common::ActionError& error);

private:
    void OnFinished(int exitCode);
    void Fail(const QString& reason);

    const QString m_program;
    std::unique_ptr<QProcess> m_process;
    QString m_port;
    QString m_serial;
    QString m_safetyLogPath;
};

}  // namespace tk::device
