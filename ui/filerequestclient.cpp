#include "ui/filerequestclient.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QFileDialog>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <QWidget>
#include <atomic>

#include "app/installlayout.h"
#include "zeldialogproxy.h"

namespace tk::ui {

namespace {

const QString kObjectPath = QStringLiteral("/zelDialog");

// A server that does not go when its client's connection has left is stopped after this long.
constexpr int kReleaseGraceMs = 10000;

// zelqm5DialogType
constexpr int kShowOpen = 0;
constexpr int kShowSave = 1;

struct RequestText {
    QString title;
    int dialogType;
};

RequestText TextOf(FileRequestClient::Purpose purpose) {
    switch (purpose) {
        case FileRequestClient::Purpose::kLog:
            return {QStringLiteral("Save log file as..."), kShowSave};
        case FileRequestClient::Purpose::kProgram:
            return {QStringLiteral("Open program file..."), kShowOpen};
        case FileRequestClient::Purpose::kGainSchedule:
            return {QStringLiteral("Open gain scheduling file..."), kShowOpen};
        case FileRequestClient::Purpose::kScheduleOutput:
            return {QStringLiteral("Save gain schedule as..."), kShowSave};
    }
    return {};
}

QString NextConnectionName() {
    static std::atomic<int> counter{0};
    return QStringLiteral("thermokit-file-requests-%1").arg(++counter);
}

// A bus name nobody else has reason to ask for: made from this client's unique name, which the bus
// never hands out twice, and the number of the server started for it.
QString PrivateBusName(const QString& uniqueName, quint64 generation) {
    QString id = uniqueName.mid(1);
    id.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("org.thermokit.zelDialogForQM5.client%1.server%2")
        .arg(id)
        .arg(generation);
}

// The request's title and kind on the program's own dialog. It takes any name, as the server's
// window does: a question box about a missing or existing file would run a nested event loop on
// the program's thread, and the receiver checks the file anyway. The log is appended to, so an
// existing file is a normal choice for it.
void SetUp(QFileDialog& dialog, const RequestText& text) {
    dialog.setWindowTitle(text.title);
    dialog.setAcceptMode(text.dialogType == kShowSave ? QFileDialog::AcceptSave
                                                      : QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
}

}  // namespace

struct FileRequestClient::Pending {
    quint64 serial;
    Purpose purpose;
};

struct FileRequestClient::Server {
    quint64 generation = 0;
    QString busName;
    QProcess* process = nullptr;
    QDBusServiceWatcher* watcher = nullptr;
    QTimer* patience = nullptr;
    // Set once the name's owner has proved to be the process started here.
    QString owner;
    ZelDialogProxy* proxy = nullptr;
};

FileRequestClient::FileRequestClient(QWidget* window, QObject* parent)
    : FileRequestClient(window, Options{}, parent) {}

FileRequestClient::FileRequestClient(QWidget* window, Options options, QObject* parent)
    : QObject(parent),
      m_window(window),
      m_options(std::move(options)),
      m_connectionName(NextConnectionName()) {
    // A server that cannot be started now is tried again at the first request.
    StartServer();
}

FileRequestClient::~FileRequestClient() {
    delete m_fallback.data();
    m_pending.reset();
    if (m_server) {
        // The server ends by itself when this client's connection leaves the bus: let its process
        // run out instead of killing it, and only stop one that outstays the grace.
        QProcess* process = m_server->process;
        process->disconnect(this);
        QObject* app = QCoreApplication::instance();
        if (process->state() != QProcess::NotRunning && app) {
            process->setParent(app);
            connect(process, &QProcess::finished, process, &QObject::deleteLater);
            QTimer::singleShot(kReleaseGraceMs, process, &QProcess::kill);
        }
        m_server.reset();
    }
    // Everything below holds the connection; it closes only once nothing does.
    const QObjectList children = this->children();
    for (QObject* child : children) {
        if (child->parent() == this) delete child;
    }
    m_bus.reset();
    QDBusConnection::disconnectFromBus(m_connectionName);
}

void FileRequestClient::Request(Purpose purpose) {
    m_purpose = purpose;
    const Pending request{++m_requestSerial, purpose};
    if (ServerReady()) {
        SendToServer(request);
        return;
    }
    // The latest request waits for a starting server; a server that cannot start gives it back.
    m_pending = std::make_unique<Pending>(request);
    if (!m_server && !StartServer() && m_pending) {
        const Pending waiting = *m_pending;
        m_pending.reset();
        ServeByFallback(waiting);
    }
}

bool FileRequestClient::ServerReady() const { return m_server && m_server->proxy; }

qint64 FileRequestClient::ServerProcessId() const {
    return m_server ? m_server->process->processId() : 0;
}

QString FileRequestClient::ServerName() const { return m_server ? m_server->busName : QString(); }

QString FileRequestClient::ServerUniqueName() const {
    return ServerReady() ? m_server->owner : QString();
}

QFileDialog* FileRequestClient::FallbackDialog() const { return m_fallback.data(); }

bool FileRequestClient::Connected() {
    if (m_bus && m_bus->isConnected()) return true;
    if (m_bus) {
        // A lost bus is met again under a new connection.
        m_bus.reset();
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_connectionName = NextConnectionName();
    }
    QDBusConnection bus =
        m_options.busAddress.isEmpty()
            ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName)
            : QDBusConnection::connectToBus(m_options.busAddress, m_connectionName);
    if (bus.isConnected()) {
        m_bus = bus;
        return true;
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
    return false;
}

bool FileRequestClient::StartServer() {
    if (m_server) return true;
    if (!Connected()) return false;

    auto server = std::make_unique<Server>();
    const quint64 generation = ++m_generation;
    server->generation = generation;
    server->busName = PrivateBusName(m_bus->baseService(), generation);

    // Watch for the name before the server can take it.
    server->watcher = new QDBusServiceWatcher(server->busName, *m_bus,
                                              QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(server->watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this, generation](const QString&, const QString&, const QString& newOwner) {
                OnOwnerChanged(generation, newOwner);
            });

    server->patience = new QTimer(this);
    server->patience->setSingleShot(true);
    connect(server->patience, &QTimer::timeout, this, [this, generation] {
        if (m_server && m_server->generation == generation && !ServerReady()) DropServer();
    });

    server->process = new QProcess(this);
    QProcess* process = server->process;
    process->setProgram(m_options.serverPath.isEmpty() ? app::DialogServerPath()
                                                       : m_options.serverPath);
    process->setArguments({QStringLiteral("--client"), m_bus->baseService(),
                           QStringLiteral("--bus-name"), server->busName});
    if (!m_options.busAddress.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_options.busAddress);
        process->setProcessEnvironment(environment);
    }
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(
        process, &QProcess::errorOccurred, this, [this, generation](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart && m_server && m_server->generation == generation)
                DropServer();
        });
    connect(process, &QProcess::finished, this, [this, generation] {
        if (m_server && m_server->generation == generation) DropServer();
    });

    m_server = std::move(server);
    m_server->patience->start(m_options.startPatienceMs);
    process->start();
    return true;
}

void FileRequestClient::OnOwnerChanged(quint64 generation, const QString& owner) {
    if (!m_server || m_server->generation != generation) return;
    // The name left the bus, or passed to someone other than the server already met.
    if (owner.isEmpty() || !m_server->owner.isEmpty()) {
        DropServer();
        return;
    }
    Verify(generation, owner);
}

void FileRequestClient::Verify(quint64 generation, const QString& owner) {
    // Whoever took the name must be the process started here: the bus tells which process owns it.
    QDBusMessage query = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
    query << owner;
    auto* watcher =
        new QDBusPendingCallWatcher(m_bus->asyncCall(query, m_options.callPatienceMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, generation, owner](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                if (!m_server || m_server->generation != generation) return;
                const QDBusPendingReply<uint> pid = *call;
                if (pid.isError() || pid.value() != m_server->process->processId()) {
                    DropServer();
                    return;
                }
                m_server->owner = owner;
                // Calls go to the unique name, and only its signals are taken.
                m_server->proxy = new ZelDialogProxy(owner, kObjectPath, *m_bus, this);
                m_server->proxy->setTimeout(m_options.callPatienceMs);
                connect(m_server->proxy, &ZelDialogProxy::Finished, this,
                        &FileRequestClient::OnFinished);
                m_server->patience->stop();
                emit serverStateChanged(true);
                if (m_pending) {
                    const Pending waiting = *m_pending;
                    m_pending.reset();
                    SendToServer(waiting);
                }
            });
}

void FileRequestClient::SendToServer(const Pending& request) {
    const RequestText text = TextOf(request.purpose);
    const quint64 generation = m_server->generation;
    const QString interface = m_server->proxy->interface();
    const uint windowHandle = m_window ? static_cast<uint>(m_window->window()->winId()) : 0U;

    // The three calls leave in this order and the server takes them in this order.
    auto setProperty = [&](const QString& name, const QVariant& value) {
        QDBusMessage set = QDBusMessage::createMethodCall(
            m_server->owner, kObjectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Set"));
        set << interface << name << QVariant::fromValue(QDBusVariant(value));
        return m_bus->asyncCall(set, m_options.callPatienceMs);
    };
    const QList<QDBusPendingCall> calls = {
        setProperty(QStringLiteral("DialogTitle"), text.title),
        setProperty(QStringLiteral("ParenthWnd"), windowHandle),
        m_server->proxy->ShowForm(text.dialogType),
    };
    for (const QDBusPendingCall& call : calls) {
        auto* watcher = new QDBusPendingCallWatcher(call, this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, generation, request](QDBusPendingCallWatcher* finished) {
                    finished->deleteLater();
                    if (!finished->isError()) return;
                    if (m_server && m_server->generation == generation) DropServer();
                    // Only the latest request still has an operator waiting for it.
                    if (request.serial == m_requestSerial && m_fallbackSerial != request.serial) {
                        ServeByFallback(request);
                    }
                });
    }
}

void FileRequestClient::DropServer() {
    if (!m_server) return;
    const std::unique_ptr<Server> server = std::move(m_server);
    const bool wasReady = server->proxy != nullptr;
    if (server->proxy) server->proxy->deleteLater();
    server->watcher->deleteLater();
    server->patience->deleteLater();
    QProcess* process = server->process;
    process->disconnect(this);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
    } else {
        connect(process, &QProcess::finished, process, &QObject::deleteLater);
        process->kill();
    }
    if (wasReady) emit serverStateChanged(false);
    if (m_pending) {
        const Pending waiting = *m_pending;
        m_pending.reset();
        ServeByFallback(waiting);
    }
}

void FileRequestClient::ServeByFallback(const Pending& request) {
    m_fallbackSerial = request.serial;
    if (!m_fallback) {
        auto* dialog = new QFileDialog(m_window ? m_window->window() : nullptr);
        dialog->setWindowModality(Qt::NonModal);
        connect(dialog, &QFileDialog::fileSelected, this,
                [this](const QString& path) { OnFinished(path, QFileInfo(path).fileName()); });
        m_fallback = dialog;
    }
    // Like the server's window, a second request retitles the open dialog and takes its answer.
    SetUp(*m_fallback, TextOf(request.purpose));
    m_fallback->show();
    m_fallback->raise();
    m_fallback->activateWindow();
}

void FileRequestClient::OnFinished(const QString& fileName, const QString& fileTitle) {
    if (fileName.isEmpty() || !m_purpose) return;
    emit fileChosen(*m_purpose, fileName, fileTitle);
}

}  // namespace tk::ui
