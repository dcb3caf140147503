#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

class QFileDialog;
class QWidget;

namespace tk::ui {

// Asks the file-dialog server zelDialogForQM5 for a path on the operator's behalf and hands the
// answer on by the purpose of the latest request. Nothing here waits: requests go out as
// asynchronous bus calls, and whenever the server cannot be started, reached or has died, the
// request is served by a non-modal file dialog of the program's own instead.
class FileRequestClient : public QObject {
    Q_OBJECT

public:
    // DialogPurpose: where a chosen file goes. kScheduleOutput: the file the autotune's assistant
    // writes its gain schedule to.
    enum class Purpose { kLog = 0, kProgram = 1, kGainSchedule = 2, kScheduleOutput = 3 };
    Q_ENUM(Purpose)

    struct Options {
        // The server program; empty means zelDialogForQM5 in the private helper folder of an
        // installed program, else beside the program (see DialogServerPath).
        QString serverPath;
        // The bus to meet the server on; empty means the session bus.
        QString busAddress;
        // How long a starting server may take to appear on the bus.
        int startPatienceMs = 5000;
        // How long the server may take to answer a request.
        int callPatienceMs = 3000;
    };

    /// Starts the server at once, for `window`: the server's window is centred over it and the
    /// fallback dialog opens over it. Returns without waiting for the server.
    explicit FileRequestClient(QWidget* window, QObject* parent = nullptr);
    FileRequestClient(QWidget* window, Options options, QObject* parent = nullptr);
    /// Releases the server: it ends by itself once this client's bus connection has gone.
    ~FileRequestClient() override;

    /// One of the requests of the main window: "Browse" of the log (a save request titled
    /// "Save log file as..."), "Load program" ("Open program file...") and "Load gain sched file"
    /// ("Open gain scheduling file..."), and the Autotune tab's file for the assistant ("Save gain
    /// schedule as..."). Returns at once; the answer comes as fileChosen.
    void Request(Purpose purpose);

    /// The purpose of the latest request; a result is routed by it when it arrives, so a newer
    /// request takes over the answer of an older one that is still open. Empty before the first.
    std::optional<Purpose> DialogPurpose() const { return m_purpose; }

    // For tests: the server as this client sees it.
    bool ServerReady() const;
    qint64 ServerProcessId() const;
    QString ServerName() const;        // the bus name the server was asked to take
    QString ServerUniqueName() const;  // its owner's unique name, once proved to be the server
    QString BusConnectionName() const { return m_connectionName; }
    QFileDialog* FallbackDialog() const;

signals:
    /// The operator chose `fileName` (never empty) for `purpose`; `fileTitle` is the file name
    /// without folders that the latest browse reported (empty for a path typed by hand).
    void fileChosen(tk::ui::FileRequestClient::Purpose purpose, const QString& fileName,
                    const QString& fileTitle);
    // The server came up (true) or went away (false).
    void serverStateChanged(bool ready);

private:
    struct Server;
    struct Pending;

    bool StartServer();
    void OnOwnerChanged(quint64 generation, const QString& owner);
    void Verify(quint64 generation, const QString& owner);
    void SendToServer(const Pending& request);
    void DropServer();
    void ServeByFallback(const Pending& request);
    void OnFinished(const QString& fileName, const QString& fileTitle);
    bool Connected();

    QPointer<QWidget> m_window;
    Options m_options;
    QString m_connectionName;
    std::optional<QDBusConnection> m_bus;
    std::unique_ptr<Server> m_server;
    std::unique_ptr<Pending> m_pending;
    QPointer<QFileDialog> m_fallback;
    std::optional<Purpose> m_purpose;
    quint64 m_generation = 0;
    quint64 m_requestSerial = 0;
    quint64 m_fallbackSerial = 0;  // the latest request the fallback dialog took
};

}  // namespace tk::ui
