#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <cstdio>
#include <memory>

#include "dialogserver/clientgate.h"
#include "dialogserver/testcontrol.h"
#include "dialogserver/zeldialog.h"
#include "zeldialogadaptor.h"

namespace {

enum ExitCode { kDone = 0, kNoBus = 1, kBadClient = 2, kNameTaken = 3 };

// The client named on the command line must be the program that started this server: a unique
// name on the bus owned by the parent process.
bool IsParentOnBus(const QDBusConnection& bus, const QString& client) {
    if (!client.startsWith(QLatin1Char(':'))) return false;
    const QDBusReply<uint> pid = bus.interface()->servicePid(client);
    return pid.isValid() && pid.value() == static_cast<uint>(::getppid());
}

}  // namespace

// The file-dialog server: one zelDialog object for the one client that started it, at the bus
// name that client chose; it ends when the client's connection leaves the bus.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zelDialogForQM5"));
    QApplication::setApplicationVersion(QStringLiteral("1.0"));
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("File dialog server of Thermokit."));
    parser.addHelpOption();
    const QCommandLineOption clientOption(
        QStringLiteral("client"), QStringLiteral("Unique bus name of the program to serve."),
        QStringLiteral("unique-name"));
    const QCommandLineOption nameOption(
        QStringLiteral("bus-name"), QStringLiteral("Bus name to serve the dialog object under."),
        QStringLiteral("name"));
    parser.addOption(clientOption);
    parser.addOption(nameOption);
    parser.process(app);
    const QString client = parser.value(clientOption);
    const QString busName = parser.value(nameOption);
    if (client.isEmpty() || busName.isEmpty()) {
        std::fputs("zelDialogForQM5: started by Thermokit only (--client and --bus-name)\n",
                   stderr);
        return kBadClient;
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fputs("zelDialogForQM5: no session bus\n", stderr);
        return kNoBus;
    }
    if (!IsParentOnBus(bus, client)) {
        std::fputs("zelDialogForQM5: the client is not the program that started this server\n",
                   stderr);
        return kBadClient;
    }

    // The client leaving the bus releases the object, and with it the server.
    QDBusServiceWatcher clientWatcher(client, bus, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&clientWatcher, &QDBusServiceWatcher::serviceUnregistered, &app,
                     &QCoreApplication::quit);

    tk::dialogserver::ZelDialog dialog;
    auto* adaptor = new ZelDialogAdaptor(&dialog);
    tk::dialogserver::ClientGate gate(*adaptor, client, bus);
    if (!bus.registerVirtualObject(tk::dialogserver::ClientGate::kObjectPath, &gate))
        return kNameTaken;

    std::unique_ptr<tk::dialogserver::TestControl> testControl;
    if (qEnvironmentVariable(tk::dialogserver::TestControl::kSwitch) == QLatin1String("1")) {
        testControl = std::make_unique<tk::dialogserver::TestControl>(dialog, client);
        bus.registerObject(tk::dialogserver::TestControl::kObjectPath, testControl.get(),
                           QDBusConnection::ExportAllSlots);
    }

    // The name goes up last: the client takes its arrival as the sign that the object is there.
    if (!bus.interface()->isServiceRegistered(client)) return kDone;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> registered =
        bus.interface()->registerService(busName, QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (!registered.isValid() ||
        registered.value() != QDBusConnectionInterface::ServiceRegistered) {
        std::fputs("zelDialogForQM5: the bus name is taken\n", stderr);
        return kNameTaken;
    }
    const int result = app.exec();
    bus.unregisterObject(tk::dialogserver::ClientGate::kObjectPath);
    return result;
}
