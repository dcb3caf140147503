// A stand-in for Thermokit in the guard's process tests: connects to the board on argv[1], arms
// the heater guard (argv[4]) for the serial number argv[2] and the safety log argv[3], switches
// both relays on and the heater to 50 %, and prints "heating <guard pid>". Then, from standard
// input: "release" closes the port and stays ("released"); "unguard" says goodbye to the guard
// and goes on heating ("unguarded"); "bye" says goodbye to the guard and ends, leaving the board
// as it is, so a test sees that the guard did nothing.
#include <unistd.h>

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QSocketNotifier>
#include <cstdio>

#include "device/boardlink.h"
#include "device/heaterguard.h"
#include "device/serialtransport.h"

namespace {

using tk::device::LinkStatus;

void Say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QCoro::Task<> Heat(tk::device::SerialTransport& port, tk::device::HeaterGuard& guard,
                   QStringList args) {
    if (!port.Open(args.at(1))) {
        Say("error: cannot open " + args.at(1) + ": " + port.ErrorText());
        QCoreApplication::exit(1);
        co_return;
    }
    tk::device::BoardLink link(&port);
    const auto serial = co_await link.ReadSerialNumber();
    if (!serial.IsOk()) {
        Say("error: no serial number");
        QCoreApplication::exit(1);
        co_return;
    }
    // Armed before it heats, as the program does once the board is connected.
    // The process starts on a later turn of the event loop, so armed() is not missed.
    guard.Arm(args.at(1), args.at(2), args.at(3));
    const auto armed =
        co_await qCoro(&guard, &tk::device::HeaterGuard::armed, std::chrono::milliseconds(10000));
    if (!armed) {
        Say("error: the guard did not start");
        QCoreApplication::exit(1);
        co_return;
    }
    const LinkStatus relay1 = co_await link.SetRelay(1, true);
    const LinkStatus relay2 = co_await link.SetRelay(2, true);
    const LinkStatus power = co_await link.SetPower(2048);
    if (relay1 != LinkStatus::Ok || relay2 != LinkStatus::Ok || power != LinkStatus::Ok) {
        Say("error: the board did not take the power");
        QCoreApplication::exit(1);
        co_return;
    }
    Say(QStringLiteral("heating %1").arg(guard.ProcessId()));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: guard_host PORT SERIAL SAFETY_LOG GUARD_PROGRAM\n");
        return 2;
    }
    tk::device::SerialTransport port;
    tk::device::HeaterGuard guard(args.at(4));
    QObject::connect(&guard, &tk::device::HeaterGuard::failed,
                     [](const tk::common::ActionError& e) {
                         Say("error: " + QString::fromStdString(e.message));
                     });

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, int(n));
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line == "release") {
                port.Close();
                Say("released");
            } else if (line == "unguard") {
                guard.Disarm();
                Say("unguarded");
            } else if (line == "bye") {
                port.Close();
                guard.Disarm();
                QCoreApplication::exit(0);
            }
        }
    });
    Heat(port, guard, args);
    return app.exec();
}
