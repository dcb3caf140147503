#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

#include "chart/chartmodel.h"
#include "chart/chartrenderer.h"
#include "chart/chartsettings.h"
#include "common/clock.h"
#include "control/controlcycle.h"
#include "control/operatorvalues.h"
#include "device/boardconnection.h"
#include "device/boardsearch.h"
#include "logging/datalog.h"
#include "station/station.h"
#include "ui/filerequestclient.h"

class QEvent;
class QLabel;

namespace tk::ui {

class MainWindow;

/// Wires the main window to the board, the control cycle, the log, the chart and the file
/// requests, and runs the program's start-up and shut-down. The window itself stays a form.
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
    QCoro::Task<> Search();
    QCoro::Task<> ConnectSelected();

    /// Routes a chosen file by the purpose of the request it answers.
    void OnFileChosen(FileRequestClient::Purpose purpose, const QString& path,
                      const QString& title);

    station::Station& Station() { return m_station; }
    control::ControlCycle& Cycle() { return m_cycle; }
    control::OperatorChoices& Choices() { return m_choices; }
    logging::DataLog& Log() { return m_log; }
    const chart::ChartModel& Chart() const { return m_chartModel; }
    const chart::ChartRenderer& Renderer() const { return m_renderer; }
    const QList<device::PortCandidate>& PortMap() const { return m_portMap; }
    bool Connected() const { return m_connection.Connected(); }
    device::BoardConnection& Connection() { return m_connection; }
    /// The file requests (null before Load and after shut-down).
    FileRequestClient* Files() const { return m_files.get(); }
    bool ShutDownComplete() const { return m_shutDownDone; }
    const QString& SettingsPath() const { return m_settingsPath; }
    QString NoticeText() const;

signals:
    /// A message box was shown (title, text); tests listen here.
    void messageShown(const QString& title, const QString& text);
    void connected();
    void shutDownFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void WireOperatorControls();
    void WireRelays();
    void WireProgram();
    void WireLog();
    void WireChart();
    void ShowMessage(const QString& title, const QString& text);
    void LoadSettingsFile();
    void SaveSettingsFile();
    void ShowNotice(const QString& text);
    void RefreshProgramLabels();
    void RefreshLogControls();
    void ReadChartTexts();
    void ShowTick(const control::TickResult& result);
    void UpdateChart();
    void WireConnection();
    QCoro::Task<> ShutDown();

    MainWindow& m_window;
    const common::Clock& m_clock;
    Options m_options;
    control::OperatorChoices m_choices;
    // The furnace itself; the references name its parts.
    station::Station m_station;
    control::ControlCycle& m_cycle;
    logging::DataLog& m_log;
    chart::ChartSettingsText& m_chartTexts;
    const chart::ChartModel& m_chartModel;
    QString m_settingsPath;
    chart::ChartRenderer m_renderer;
    device::BoardConnection m_connection;
    std::unique_ptr<FileRequestClient> m_files;
    QList<device::PortCandidate> m_portMap;
    QLabel* m_notice = nullptr;
    QLabel* m_searchNote = nullptr;
    QString m_baseCaption;
    bool m_shuttingDown = false;
    bool m_inCloseRequest = false;
    bool m_shutDownDone = false;
};

}  // namespace tk::ui
