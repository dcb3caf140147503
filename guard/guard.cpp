#include "guard/guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "device/boardlink.h"
#include "device/serialtransport.h"

namespace tk::guard {

namespace {

using namespace std::chrono_literals;
using device::LinkStatus;

// How often the guard looks whether Thermokit has gone, and tries a port that is not free yet.
constexpr auto kPollEvery = 50ms;
// The line is quiet this long after the flush before the board is asked for its serial number.
constexpr auto kQuietAfterFlush = 300ms;
// One attempt on the board, from opening the port to the relays read back.
constexpr auto kAttemptLimit = 5000ms;
// A pause between attempts.
constexpr auto kRetryPause = 500ms;

// Two bytes that leave the board waiting for nothing, whatever Thermokit's last request left it
// in the middle of: a command that still expects two parameter bytes gets 0x00 0x01 (a power
// word of 1, one ADC sample); one that expects one byte gets 0x00 (relay off, cycle-time index
// 0) and then 0x01, a request for the ambient; a board waiting for a command ignores 0x00 and
// answers 0x01 with the ambient. The replies are let go by before the guard asks anything.
const QByteArray kFlush("\x00\x01", 2);

bool ProcessGone(qint64 pid) {
    if (pid <= 0) return true;
    if (::kill(pid_t(pid), 0) == -1 && errno == ESRCH) return true;
    // Killed but not yet reaped: a zombie holds nothing, its files are closed.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0 || close + 2 >= text.size()) return false;
    const char state = text.at(close + 2);
    return state == 'Z' || state == 'X';
}

QString Now() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

std::optional<GuardOptions> ParseGuardOptions(const QStringList& arguments, QString* why) {
    GuardOptions options;
    const auto fail = [why](const QString& text) {
        if (why) *why = text;
        return std::nullopt;
    };
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& name = arguments.at(i);
        if (i + 1 >= arguments.size()) return fail(QStringLiteral("%1 needs a value").arg(name));
        const QString value = arguments.at(++i);
        if (name == QLatin1String("--port")) {
            options.port = value;
        } else if (name == QLatin1String("--serial")) {
            options.serial = value;
        } else if (name == QLatin1String("--safety-log")) {
            options.safetyLogPath = value;
        } else if (name == QLatin1String("--pid")) {
            bool ok = false;
            options.watchedPid = value.toLongLong(&ok);
            if (!ok || options.watchedPid <= 0) return fail(QStringLiteral("bad --pid ") + value);
        } else if (name == QLatin1String("--give-up-after-ms")) {
            bool ok = false;
            const qlonglong ms = value.toLongLong(&ok);
            if (!ok || ms < 1000 || ms > 3600000) {
                return fail(QStringLiteral("bad --give-up-after-ms ") + value);
            }
            options.giveUpAfter = std::chrono::milliseconds(ms);
        } else {
            return fail(QStringLiteral("unknown option ") + name);
        }
    }
    static const QRegularExpression kSerial(QStringLiteral("^.{2}-.{5}-.{4}$"));
    if (options.port.isEmpty()) return fail(QStringLiteral("--port is missing"));
    if (!kSerial.match(options.serial).hasMatch()) {
        return fail(QStringLiteral("--serial must be XX-XXXXX-XXXX"));
    }
    if (options.safetyLogPath.isEmpty()) return fail(QStringLiteral("--safety-log is missing"));
    if (options.watchedPid == 0) return fail(QStringLiteral("--pid is missing"));
    return options;
}

QString ActedText(const QString& port) {
    return QStringLiteral(
               "Thermokit ended without shutting down; the guard set the heater to 0 and opened "
               "both relays on %1")
        .arg(port);
}

QString FailedText(const QString& port, std::chrono::milliseconds tried, const QString& why) {
    return QStringLiteral(
               "Thermokit ended without shutting down; the guard could not switch the heater off "
               "on %1 within %2 s (%3): the board keeps its last power")
        .arg(port)
        .arg(tried.count() / 1000)
        .arg(why);
}

Guard::Guard(GuardOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {}

void Guard::Start() {
    ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
    m_input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    connect(m_input.get(), &QSocketNotifier::activated, this, &Guard::OnInput);
}

void Guard::OnInput() {
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) {
            m_pending.append(buffer, int(n));
            // Only the goodbye means anything; a line of anything else is let go.
            qsizetype end;
            while ((end = m_pending.indexOf('\n')) >= 0) {
                const QByteArray line = m_pending.left(end).trimmed();
                m_pending.remove(0, end + 1);
                if (line == "bye") {
                    m_input->setEnabled(false);
                    emit finished(0);
                    return;
                }
            }
            if (m_pending.size() > 4096) m_pending.clear();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // The end of the pipe (or an error on it): Thermokit is gone without a goodbye.
        m_input->setEnabled(false);
        if (!m_acting) {
            m_acting = true;
            Act();
        }
        return;
    }
}

QCoro::Task<> Guard::Act() {
    const QPointer<Guard> self(this);
    QDeadlineTimer deadline(m_options.giveUpAfter);

    // The port is Thermokit's while it lives, even with the pipe gone.
    while (!ProcessGone(m_options.watchedPid)) {
        co_await QCoro::sleepFor(kPollEvery);
        if (!self) co_return;
    }
    std::fprintf(stderr,
                 "thermokit-guard: Thermokit ended without shutting down; switching the "
                 "heater off on %s\n",
                 qPrintable(m_options.port));

    QString why = QStringLiteral("not tried");
    while (!deadline.hasExpired()) {
        const auto left = std::chrono::milliseconds(deadline.remainingTime());
        if (co_await SwitchOffOnce(&why,
                                   std::min<std::chrono::milliseconds>(left, kAttemptLimit))) {
            if (!self) co_return;
            WriteSafetyLog(ActedText(m_options.port));
            emit finished(0);
            co_return;
        }
        if (!self) co_return;
        // A port still held (the kernel closes a killed program's files as it ends) is tried
        // again soon; a board that did not answer, after a pause.
        co_await QCoro::sleepFor(why.startsWith(QLatin1String("cannot open")) ? kPollEvery
                                                                              : kRetryPause);
        if (!self) co_return;
    }
    WriteSafetyLog(FailedText(m_options.port, m_options.giveUpAfter, why));
    emit finished(1);
}

QCoro::Task<bool> Guard::SwitchOffOnce(QString* why, std::chrono::milliseconds within) {
    device::SerialTransport port;
    if (!port.Open(m_options.port)) {
        *why = QStringLiteral("cannot open the port: ") + port.ErrorText();
        co_return false;
    }
    const QPointer<Guard> self(this);
    QDeadlineTimer deadline(within);

    // Whatever the board was in the middle of, it is then waiting for a command.
    if (!port.Write(kFlush)) {
        *why = QStringLiteral("cannot write to the port: ") + port.ErrorText();
        co_return false;
    }
    for (;;) {
        const auto got = co_await qCoro(&port, &device::Transport::received, kQuietAfterFlush);
        if (!self) co_return false;
        if (!got || deadline.hasExpired()) break;
    }

    device::BoardLink link(&port);
    // Every exchange ends by the attempt's deadline: a board that stops answering is given up.
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &link, &device::BoardLink::GiveUp);
    limit.start(std::max<qint64>(deadline.remainingTime(), 0));

    // Late replies of Thermokit's last exchange go by; then the serial number says it is the
    // board Thermokit had, not another device that took the port's name.
    const LinkStatus inStep = co_await link.Resynchronize(
        m_options.serial, std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0)));
    if (!self) co_return false;
    if (inStep != LinkStatus::Ok) {
        *why = QStringLiteral("the board %1 did not answer").arg(m_options.serial);
        co_return false;
    }
    const LinkStatus power = co_await link.SetPower(0);
    if (!self) co_return false;
    const LinkStatus relay1 = power == LinkStatus::Ok ? co_await link.SetRelay(1, false) : power;
    if (!self) co_return false;
    const LinkStatus relay2 = relay1 == LinkStatus::Ok ? co_await link.SetRelay(2, false) : relay1;
    if (!self) co_return false;
    if (relay2 != LinkStatus::Ok) {
        *why = link.FailureText().isEmpty() ? QStringLiteral("the board stopped answering")
                                            : link.FailureText();
        co_return false;
    }
    const auto relays = co_await link.ReadRelayStates();
    if (!self) co_return false;
    if (!relays.IsOk() || (relays.value & 0x03) != 0) {
        *why = QStringLiteral("the relays did not read back as open");
        co_return false;
    }
    port.Close();
    co_return true;
}

void Guard::WriteSafetyLog(const QString& text) {
    const QByteArray line = (Now() + QLatin1Char(' ') + text + QStringLiteral("\r\n")).toUtf8();
    std::fprintf(stderr, "thermokit-guard: %s\n", qPrintable(text));
    QFile file(m_options.safetyLogPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        std::fprintf(stderr, "thermokit-guard: cannot write the safety log %s: %s\n",
                     qPrintable(m_options.safetyLogPath), qPrintable(file.errorString()));
        return;
    }
    file.write(line);
    file.flush();
    ::fsync(file.handle());
}

}  // namespace tk::guard
