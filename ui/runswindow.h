#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "runs/runchart.h"
#include "runs/runreport.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace tk::runs {
class RunStore;
}

namespace tk::ui {

// The whole-run chart as a widget: the mouse wheel and + / - zoom about the pointer (or the
// middle), dragging and the arrow keys pan, Home or 0 shows the whole run, hovering a marker shows
// its text, and the readout gives the values under the pointer.
class RunChartWidget : public QWidget {
    Q_OBJECT
public:
    explicit RunChartWidget(QWidget* parent = nullptr);

    void SetSeries(runs::RunSeries series, bool keepView);
    // Reads what was stored since (a run being recorded).
    void Extend(runs::RunStore& store);
    void SetOverlay(std::optional<runs::RunSeries> overlay);
    const runs::RunChartView& View() const { return m_view; }
    const runs::RunSeries& Series() const { return m_series; }
    // Zooms by factor (below 1 zooms in) about the time under x; pans by a share of the window.
    void ZoomAt(double factor, double x);
    void Pan(double share);
    void ShowWholeRun();

signals:
    // "12:05:30  process 812.4 °C  setpoint 815 °C  power 62 %", or empty off the chart.
    void readout(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::pair<std::int64_t, std::int64_t> Window() const;
    void SetWindow(std::int64_t t0, std::int64_t t1);
    void UpdateReadout(double x);

    runs::RunChartRenderer m_renderer;
    runs::RunSeries m_series;
    std::optional<runs::RunSeries> m_overlay;
    runs::RunChartView m_view;
    std::optional<double> m_dragX;
    std::pair<std::int64_t, std::int64_t> m_dragWindow;
};

// The runs window: every stored run newest first with a search box, the selected run's whole
// chart with an overlay of another run aligned at its start or where both reach a temperature,
// "Report...", CSV and chart exports, deleting a run, and the store's size. Refresh() follows a run
// that is being recorded.
class RunsWindow : public QWidget {
    Q_OBJECT
public:
    // The store must outlive the window; it is read on this thread.
    RunsWindow(runs::RunStore& store, runs::ReportOptions options, QWidget* parent = nullptr);

    // Follows a run being recorded (connect Recorder::written): the chart gets the new samples,
    // keeping the zoom; the list is read again at most every few seconds.
    void Refresh();
    void SelectRun(std::int64_t id);
    std::int64_t SelectedRun() const;
    RunChartWidget* Chart() const { return m_chart; }

    // What the reference row says is chosen: "Reference: run 14", "No reference".
    void SetReferenceText(const QString& text);
    // The heater's rated power (0: not set), the price of a kWh and the report at each run's
    // end, as the settings hold them; the energy column follows.
    void SetCostSettings(double ratedWatts, double pricePerKwh, bool reportAtRunEnd);

signals:
    // A failed action for the window's owner to show (report, export, delete).
    void failed(const QString& message);
    // "Use as reference" on the selected run, "Program's curve", "No reference".
    void referenceChosen(qint64 id);
    void programCurveChosen();
    void referenceCleared();
    // The operator changed the rated power, the price or the report at each run's end.
    void costSettingsEdited(double ratedWatts, double pricePerKwh, bool reportAtRunEnd);

private:
    void FillList();
    void ShowSelected(bool keepView);
    void SaveAs(const QString& caption, const QString& filter, const QString& suffix,
                std::function<std::optional<common::ActionError>(const std::string&)> write);

    runs::RunStore& m_store;
    runs::ReportOptions m_options;
    QLineEdit* m_filter = nullptr;
    QTableWidget* m_list = nullptr;
    QLabel* m_size = nullptr;
    QLabel* m_readout = nullptr;
    QPushButton* m_overlayButton = nullptr;
    QLineEdit* m_alignAt = nullptr;
    QLabel* m_reference = nullptr;
    QLineEdit* m_watts = nullptr;
    QLineEdit* m_price = nullptr;
    QCheckBox* m_reportAtEnd = nullptr;
    RunChartWidget* m_chart = nullptr;
    std::int64_t m_shown = 0;
    std::int64_t m_overlayId = 0;
    QElapsedTimer m_listAge;
};

}  // namespace tk::ui
