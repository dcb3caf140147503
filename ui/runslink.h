#pragma once

#include <QPointer>
#include <QString>
#include <memory>

#include "furnace/furnace.h"
#include "runs/runcompare.h"
#include "runs/runreport.h"
#include "runs/runstore.h"
#include "ui/errorpresenter.h"
#include "ui/runswindow.h"

class QWidget;

namespace tk::chart {
class ChartRenderer;
}

namespace tk::ui {

/// The reference the sweep chart draws behind the live traces: a stored run or the loaded
/// program's planned curve, its minute 0 on the live run's start (the program's start for a
/// program run), and a readout of how far the live run is ahead or behind it, written on the
/// chart at each tick. Nothing is drawn until one is chosen.
class ReferenceLink final : public QObject {
    Q_OBJECT
public:
    /// The renderer is the main window's chart's, a member of rendererOwner: once the owner goes,
    /// nothing is drawn on it any more. The furnace must outlive this.
    ReferenceLink(furnace::Furnace& furnace, chart::ChartRenderer& renderer, QObject& rendererOwner,
                  QObject* parent = nullptr);

    /// A stored run as the reference (the store is read now, on this thread).
    void UseRun(runs::RunStore& store, std::int64_t id);
    /// The loaded program's planned curve; false without a program.
    bool UseProgramCurve();
    void Clear();
    /// "Reference: run 14", "Reference: the program's curve", "No reference".
    QString Description() const;
    /// The last readout written on the chart, empty without a reference or outside it.
    const QString& Readout() const { return m_readout; }

    /// At most this many points of a stored run are kept: one every few seconds of a long run.
    static constexpr std::size_t kMostPoints = 20'000;

signals:
    void changed();

private:
    void OnTick(const control::TickResult& tick);
    void Apply();

    furnace::Furnace& m_furnace;
    chart::ChartRenderer* m_renderer;
    std::vector<runs::CurvePoint> m_curve;
    std::int64_t m_runId = 0;  // the reference run, 0 for the program's curve
    bool m_on = false;
    // Where minute 0 lies on the control clock, and the live run it was taken from.
    std::optional<common::ClockMs> m_origin;
    std::int64_t m_liveRun = 0;
    common::ClockMs m_lastTick = 0;
    bool m_ticked = false;
    double m_lastProcess = 0.0;
    std::vector<double> m_recent;  // the last few process temperatures, for the trend
    QString m_readout;
};

/// The runs window of one furnace and the store connection it reads (on the window's thread).
struct RunsView {
    std::unique_ptr<runs::RunStore> store;
    QPointer<RunsWindow> window;
    std::unique_ptr<ReferenceLink> reference;  // made with the window when a chart is given
};

/// What a report says beyond the run: Thermokit's version and the settings file.
runs::ReportOptions ReportOptionsOf(furnace::Furnace& furnace);

/// "Runs": the window made the first time over owner on the furnace's run store (which it then
/// follows as runs are recorded), shown and brought to the front with the current run selected.
/// A furnace that records no runs, or a store that cannot be opened, is told through errors.
/// With chart (the main window's sweep chart renderer, a member of chartOwner), the window's
/// reference buttons draw a reference on it; chartOwner redraws it at each tick as before.
void ShowRunsWindow(RunsView& view, QWidget& owner, furnace::Furnace& furnace,
                    ErrorPresenter& errors, chart::ChartRenderer* chart = nullptr,
                    QObject* chartOwner = nullptr);

}  // namespace tk::ui
