#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "chart/chartrenderer.h"
#include "chart/chartsettings.h"
#include "common/actionerror.h"
#include "logging/datalog.h"
#include "station/station.h"
#include "ui/binding.h"
#include "ui/operatorpanels.h"

namespace Ui {
class MainWindow;
}

namespace tk::ui {

class ErrorPresenter;

/// The data log (Frame2): its columns, file, "Start", "Stop", "Clear file" and status.
class LogPanel final : public QObject {
    Q_OBJECT

public:
    LogPanel(Ui::MainWindow& form, logging::DataLog& log, RequestFile requestFile,
             ErrorPresenter& errors, QObject* parent = nullptr);

    /// The column boxes show the log's columns again (after loading settings).
    void Refresh();
    /// The buttons and the status follow the log's state.
    void ShowState();
    void SetPath(const QString& path);
    /// Logging stopped on a failure.
    void OnFailed(const common::ActionError& error);

private:
    void Report(const std::optional<logging::LogError>& error);

    Ui::MainWindow& m_form;
    logging::DataLog& m_log;
    ErrorPresenter& m_errors;
    logging::LogColumns m_columns;
    Bindings m_bindings;
};

/// The chart's settings (SSTab1): the fourteen boxes, the three grid switches, "Reset display"
/// and "Screenshot"; and the chart itself with its cursor readout.
class ChartPanel final : public QObject {
    Q_OBJECT

public:
    ChartPanel(Ui::MainWindow& form, station::Station& station, ErrorPresenter& errors,
               QObject* parent = nullptr);

    void Refresh() { m_bindings.Refresh(); }
    /// The chart is drawn anew from its model and shown.
    void Update();
    const chart::ChartRenderer& Renderer() const { return m_renderer; }

private:
    Ui::MainWindow& m_form;
    chart::ChartRenderer m_renderer;
    const chart::ChartModel& m_model;
    ErrorPresenter& m_errors;
    Bindings m_bindings;
};

}  // namespace tk::ui
