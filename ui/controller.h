#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <memory>

#include "common/clock.h"
#include "furnace/furnace.h"
#include "ui/alarmspanel.h"
#include "ui/connectionpanel.h"
#include "ui/datapanels.h"
#include "ui/errorpresenter.h"
#include "ui/filerequestclient.h"
#include "ui/networkpanel.h"
#include "ui/operatorpanels.h"
#include "ui/programeditor.h"
#include "ui/programeditorlink.h"
#include "ui/runslink.h"
#include "ui/safetypanel.h"
#include "ui/toolwindows.h"
#include "ui/tuningpanel.h"

class QEvent;

namespace tk::ui {

class MainWindow;

/// The composition root: builds the furnace and one panel per part of the window (and the tool
/// windows for what goes beyond its frames), and closes the window through the furnace's
/// shut-down. Panels show the furnace's state and events and act through its door.
class Controller final : public QObject {
    Q_OBJECT

public:
    struct Options {
        // Where the dialog server is started from; empty: beside this program.
        QString dialogServerPath;
        bool useDialogServer = true;
        // config.ini; empty: where the program keeps it (beside itself, or the user's folder).
        QString settingsPath;
        // The heater guard's program; empty: none (see furnace::Furnace::Options).
        QString heaterGuard;
        // The run store every run is recorded in; empty: runs are not recorded.
        QString runStore;
        // Alarms told to a person (see furnace::Furnace::Options).
        bool alarms = false;
        std::optional<QDBusConnection> alarmBus;
    };

    Controller(MainWindow& window, const common::Clock& clock, Options options,
               QObject* parent = nullptr);
    ~Controller() override;

    /// The window's load: settings, the file-request client, the empty chart.
    void Load();

    // The connection panel's buttons (public so tests can drive them without clicks).
    QCoro::Task<> Search() { return m_connectionPanel->Search(); }
    QCoro::Task<> ConnectSelected() { return m_connectionPanel->ConnectSelected(); }
    /// Routes a chosen file by the purpose of the request it answers.
    void OnFileChosen(FileRequestClient::Purpose purpose, const QString& path,
                      const QString& title);

    furnace::Furnace& Furnace() { return m_furnace; }
    station::Station& Station() { return m_furnace.Station(); }
    station::Commands& Door() { return m_furnace.Door(); }
    control::ControlCycle& Cycle() { return m_furnace.Station().Cycle(); }
    control::OperatorChoices& Choices() { return m_furnace.Choices(); }
    logging::DataLog& Log() { return m_furnace.Station().Log(); }
    const chart::ChartModel& Chart() const { return m_furnace.Station().Chart(); }
    const chart::ChartRenderer& Renderer() const { return m_chartPanel->Renderer(); }
    const QList<device::PortCandidate>& PortMap() const { return m_connectionPanel->PortMap(); }
    bool Connected() const { return m_furnace.Connected(); }
    device::BoardConnection& Connection() { return m_furnace.Connection(); }
    FileRequestClient* Files() const { return m_files.get(); }
    bool ShutDownComplete() const { return m_shutDownDone; }
    const QString& SettingsPath() const { return m_furnace.SettingsPath(); }
    QString NoticeText() const { return m_errors.NoticeText(); }
    ErrorPresenter& Errors() { return m_errors; }
    SafetyPanel& Safety() { return *m_safetyPanel; }
    station::Tuning& Tuning() { return m_furnace.Tuning(); }
    TuningPanel& Autotune() { return *m_tuningPanel; }
    NetworkPanel& Network() { return *m_networkPanel; }
    telemetry::Telemetry& Telemetry() { return m_furnace.Telemetry(); }
    /// The telemetry's line (the Network window's first line); empty while it is off.
    const QString& TelemetryStatusText() const { return m_furnace.TelemetryStatus(); }
    ToolWindow& SafetyWindow() { return *m_safetyWindow; }
    ToolWindow& AutotuneWindow() { return *m_autotuneWindow; }
    ToolWindow& NetworkWindow() { return *m_networkWindow; }
    ToolWindow& AlarmsWindow() { return *m_alarmsWindow; }
    /// The Alarms window's page; null when the furnace tells no alarms.
    AlarmsPanel* Alarms() const { return m_alarmsPanel.get(); }
    /// The program editor once "Programs" has opened it (else null).
    ProgramEditor* Editor() const { return m_editor; }
    RunsWindow* Runs() const { return m_runs.window; }

signals:
    /// A message box was shown (title, text); tests listen here.
    void messageShown(const QString& title, const QString& text);
    void connected();
    void shutDownFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowState();
    QCoro::Task<> ShutDown();

    MainWindow& m_window;
    Options m_options;
    furnace::Furnace m_furnace;
    std::unique_ptr<FileRequestClient> m_files;
    ErrorPresenter m_errors;  // failures reach the operator through here only
    ToolWindow* m_safetyWindow;
    ToolWindow* m_autotuneWindow;
    ToolWindow* m_networkWindow;
    ToolWindow* m_alarmsWindow;
    ProgramEditor* m_editor = nullptr;  // made when first opened
    RunsView m_runs;                    // made when first opened
    std::unique_ptr<ConnectionPanel> m_connectionPanel;
    std::unique_ptr<PowerPanel> m_powerPanel;
    std::unique_ptr<RelaysPanel> m_relaysPanel;
    std::unique_ptr<ProgramPanel> m_programPanel;
    std::unique_ptr<LogPanel> m_logPanel;
    std::unique_ptr<ChartPanel> m_chartPanel;
    std::unique_ptr<ReadoutsPanel> m_readoutsPanel;
    std::unique_ptr<SafetyPanel> m_safetyPanel;
    std::unique_ptr<TuningPanel> m_tuningPanel;
    std::unique_ptr<NetworkPanel> m_networkPanel;
    std::unique_ptr<AlarmsPanel> m_alarmsPanel;
    bool m_inCloseRequest = false;
    bool m_shutDownDone = false;
};

}  // namespace tk::ui
