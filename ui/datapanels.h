#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "chart/chartrenderer.h"
#include "chart/chartsettings.h"
#include "common/actionerror.h"
#include "furnace/furnace.h"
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
    LogPanel(Ui::MainWindow& form, furnace::Furnace& furnace, RequestFile requestFile,
             ErrorPresenter& errors, QObject* parent = nullptr);

    /// The file, the column boxes, the buttons and the status as the furnace's log stands.
    void ShowState();

private:
    Ui::MainWindow& m_form;
    furnace::Furnace& m_furnace;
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
    chart::ChartRenderer& Renderer() { return m_renderer; }

private:
    Ui::MainWindow& m_form;
    chart::ChartRenderer m_renderer;
    const chart::ChartModel& m_model;
    ErrorPresenter& m_errors;
    Bindings m_bindings;
};

}  // namespace tk::ui
