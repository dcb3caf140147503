#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>

#include "chart/chartmodel.h"
#include "chart/chartrenderer.h"
#include "common/clock.h"
#include "control/controlcycle.h"
#include "control/operatorvalues.h"
#include "device/boardconnection.h"
#include "device/boardsearch.h"
#include "logging/datalog.h"
#include "station/station.h"
#include "station/tuning.h"
#include "telemetry/remotecontrol.h"
#include "telemetry/telemetry.h"
#include "ui/connectionpanel.h"
#include "ui/datapanels.h"
#include "ui/errorpresenter.h"
#include "ui/filerequestclient.h"
#include "ui/networkpanel.h"
#include "ui/operatorpanels.h"
#include "ui/safetypanel.h"
#include "ui/tuningpanel.h"

class QEvent;
class QLabel;

namespace tk::ui {

class MainWindow;

/// The composition root: makes the furnace (station), the board connection, the file requests
/// and one panel per part of the window, hands each panel the models it shows, and runs the
/// program's start-up and shut-down. The window itself stays a form.
class Controller final : public QObject {
    Q_OBJECT

public:
    struct Options {
        // Where the dialog server is started from; empty: beside this program.
        QString dialogServerPath;
        bool useDialogServer = true;
        // config.ini; empty: where the program keeps it (beside itself, or the user's folder).
        QString settingsPath;
    };

    Controller(MainWindow& window, const common::Clock& clock, Options options,
               QObject* parent = nullptr);
    ~Controller() override;

    /// The window's load: settings, shared values, the file-request client, the empty chart.
    void Load();

    // The connection panel's buttons (public so tests can drive them without clicks).
    QCoro::Task<> Search() { return m_connectionPanel->Search(); }
    QCoro::Task<> ConnectSelected() { return m_connectionPanel->ConnectSelected(); }

    /// Routes a chosen file by the purpose of the request it answers.
    void OnFileChosen(FileRequestClient::Purpose purpose, const QString& path,
                      const QString& title);

    station::Station& Station() { return m_station; }
    control::ControlCycle& Cycle() { return m_station.Cycle(); }
    control::OperatorChoices& Choices() { return m_choices; }
    logging::DataLog& Log() { return m_station.Log(); }
    const chart::ChartModel& Chart() const { return m_station.Chart(); }
    const chart::ChartRenderer& Renderer() const { return m_chartPanel->Renderer(); }
    const QList<device::PortCandidate>& PortMap() const { return m_connectionPanel->PortMap(); }
    bool Connected() const { return m_connection.Connected(); }
    device::BoardConnection& Connection() { return m_connection; }
    /// The file requests (null before Load and after shut-down).
    FileRequestClient* Files() const { return m_files.get(); }
    bool ShutDownComplete() const { return m_shutDownDone; }
    const QString& SettingsPath() const { return m_settingsPath; }
    QString NoticeText() const { return m_errors.NoticeText(); }
    /// Where every failure is shown (a message box or the notice strip).
    ErrorPresenter& Errors() { return m_errors; }
    SafetyPanel& Safety() { return *m_safetyPanel; }
    station::Tuning& Tuning() { return m_tuning; }
    TuningPanel& Autotune() { return *m_tuningPanel; }
    // Network tab: the broker settings (choices.network) and the "Remote control on" line.
    NetworkPanel& Network() { return *m_networkPanel; }

    /// Publishing to an MQTT broker with these settings and the password for settings.user:
    /// restarted at once, or stopped when settings.publish is off. The window's load, the
    /// network settings and the command line call this.
    void RestartTelemetry(const common::NetworkSettings& settings, const std::string& password);
    /// The same with the password read as the settings say (its file or the environment); a
    /// password file that cannot be used stops publishing and says why in the status line.
    void StartTelemetry(const common::NetworkSettings& settings);
    telemetry::Telemetry& Telemetry() { return *m_telemetry; }
    /// The telemetry's line in the window; empty while it is off.
    QString TelemetryStatusText() const;

signals:
    /// A message box was shown (title, text); tests listen here.
    void messageShown(const QString& title, const QString& text);
    void connected();
    void shutDownFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void RequestFile(FileRequestClient::Purpose purpose);
    void LoadSettingsFile();
    void SaveSettingsFile();
    QCoro::Task<> ShutDown();

    MainWindow& m_window;
    Options m_options;
    control::OperatorChoices m_choices;
    station::Station m_station;
    station::Tuning m_tuning{m_station};
    device::BoardConnection m_connection;
    QString m_settingsPath;
    std::unique_ptr<FileRequestClient> m_files;
    // Failures reach the operator through here only.
    ErrorPresenter m_errors;
    // The panels, one per part of the window.
    std::unique_ptr<ConnectionPanel> m_connectionPanel;
    std::unique_ptr<PowerPanel> m_powerPanel;
    std::unique_ptr<RelaysPanel> m_relaysPanel;
    std::unique_ptr<ProgramPanel> m_programPanel;
    std::unique_ptr<LogPanel> m_logPanel;
    std::unique_ptr<ChartPanel> m_chartPanel;
    std::unique_ptr<ReadoutsPanel> m_readoutsPanel;
    std::unique_ptr<SafetyPanel> m_safetyPanel;
    std::unique_ptr<TuningPanel> m_tuningPanel;
    std::unique_ptr<NetworkPanel> m_networkPanel;  // Network tab
    std::unique_ptr<telemetry::Telemetry> m_telemetry;
    std::unique_ptr<telemetry::RemoteControl> m_remote;  // commands from the broker
    QLabel* m_telemetryStatus = nullptr;                 // owned by the window
    bool m_shuttingDown = false;
    bool m_inCloseRequest = false;
    bool m_shutDownDone = false;
};

}  // namespace tk::ui
