#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace tk::guard {

/// What the guard watches and where it writes.
struct GuardOptions {
    QString port;           // the board's port, as Thermokit opened it
    QString serial;         // "XX-XXXXX-XXXX": the board that must answer on it
    QString safetyLogPath;  // one line is appended here when the guard acts
    qint64 watchedPid = 0;  // Thermokit; the port is only opened once it is gone
    std::chrono::milliseconds giveUpAfter{60000};  // how long the guard keeps trying
};

/// Reads the command line; an empty optional with why set when it is wrong.
std::optional<GuardOptions> ParseGuardOptions(const QStringList& arguments, QString* why);

/// The sentence the guard writes to the safety log, without the time and line end.
QString ActedText(const QString& port);
QString FailedText(const QString& port, std::chrono::milliseconds tried, const QString& why);

/// The guard: waits on standard input (the pipe from Thermokit). "bye" there ends it quietly;
/// the end of the pipe without it means Thermokit is gone. Then, once the watched process has
/// really ended, it opens the port, brings the board in step, checks that it is the right board,
/// sets the power to 0 and both relays off, reads the relays back, and writes the safety-log
/// line; it retries until giveUpAfter. finished() carries the exit status.
class Guard final : public QObject {
    Q_OBJECT

public:
    explicit Guard(GuardOptions options, QObject* parent = nullptr);

    /// Starts watching standard input.
    void Start();

signals:
    void finished(int status);

private:
    void OnInput();
    QCoro::Task<> Act();
    QCoro::Task<bool> SwitchOffOnce(QString* why, std::chrono::milliseconds within);
    void WriteSafetyLog(const QString& text);

    GuardOptions m_options;
    std::unique_ptr<QSocketNotifier> m_input;
    QByteArray m_pending;
    bool m_acting = false;
};

}  // namespace tk::guard
