/*
 * Opens the runs window on a furnace's run store and keeps a reference curve behind the live
 * chart. Choosing a reference turns it into points in minutes from its start; Apply then puts
 * minute 0 on the control clock and hands the trace to the renderer. Each tick updates the readout
 * and places the curve again when the live run changes. The window is built once and wired to the
 * link by signals, with RunsView holding the store and link between calls.
 */
#include "ui/runslink.h"

#include <QCoreApplication>
#include <QWidget>
#include <algorithm>

#include "chart/chartrenderer.h"
#include "runs/runstore.h"

namespace tk::ui {

runs::ReportOptions ReportOptionsOf(furnace::Furnace& furnace) {
    // A recording brings its own options; the fields below are filled only for a furnace without
    // one.
    if (furnace::RunRecording* recording = furnace.Runs()) return recording->ReportOptions();
    runs::ReportOptions options;
    options.version = QCoreApplication::applicationVersion().toStdString();
    options.settingsPath = furnace.SettingsPath().toStdString();
    options.ratedWatts = furnace.Choices().ratedHeaterWatts;
    options.pricePerKwh = furnace.Choices().pricePerKwh;
    return options;
}

ReferenceLink::ReferenceLink(furnace::Furnace& furnace, chart::ChartRenderer& renderer,
                             QObject& rendererOwner, QObject* parent)
    : QObject(parent), m_furnace(furnace), m_renderer(&renderer) {
    connect(&furnace.Station(), &station::Station::tickCompleted, this, &ReferenceLink::OnTick);
    // The renderer is a plain pointer that cannot tell when it dies, so its owner's end clears it.
    // Each later use must therefore test m_renderer.
    connect(&rendererOwner, &QObject::destroyed, this, [this] { m_renderer = nullptr; });
}

void ReferenceLink::UseRun(runs::RunStore& store, std::int64_t id) {
    const runs::RunStore::Columns columns = store.SampleColumns(id);
    m_curve.clear();
    const std::size_t n = columns.epochMs.size();
    // Rounded up, so that long runs are thinned enough: 50,000 samples give a stride of 3 and
    // 16,667 points, where rounding down would give 2 and 25,000. An empty run gives a stride of 1
    // and no points.
    const std::size_t stride = std::max<std::size_t>(1, (n + kMostPoints - 1) / kMostPoints);
    for (std::size_t i = 0; i < n; i += stride) {
        // Times count from the run's first sample: one taken 90,000 ms later lies at minute 1.5.
        m_curve.push_back({static_cast<double>(columns.epochMs[i] - columns.epochMs[0]) / 60'000.0,
                           static_cast<double>(columns.process[i])});
    }
    // The stride can step over the last sample, which is added here so the curve ends where the
    // run did. With 50,000 samples and a stride of 3 the loop stops at index 49,998, and 49,999 is
    // added.
    if (n > 1 && (n - 1) % stride != 0)
        m_curve.push_back(
            {static_cast<double>(columns.epochMs[n - 1] - columns.epochMs[0]) / 60'000.0,
             static_cast<double>(columns.process[n - 1])});
    // The id and m_on are set before Apply, because it emits changed and listeners then read
    // Description.
    m_runId = id;
    m_on = true;
    if (furnace::RunRecording* recording = m_furnace.Runs()) recording->SetReferenceRun(id);
    Apply();
}

bool ReferenceLink::UseProgramCurve() {
    const control::ProgramTable& table = m_furnace.Station().Cycle().Program().Table();
    // Returns before anything is touched, so a reference already chosen stays.
    if (table.empty()) return false;
    std::vector<std::pair<double, double>> rows;
    for (const control::ProgramRow& row : table)
        rows.emplace_back(row.temperature, row.durationMin);
    m_curve = runs::PlannedCurve(rows);
    m_runId = 0;
    m_on = true;
    if (furnace::RunRecording* recording = m_furnace.Runs()) recording->SetReferenceRun(0);
    Apply();
    return true;
}

void ReferenceLink::Clear() {
    m_on = false;
    m_curve.clear();
    m_runId = 0;
    // Emptied along with the trace, since OnTick compares the next readout with this one.
    m_readout.clear();
    if (furnace::RunRecording* recording = m_furnace.Runs()) recording->SetReferenceRun(0);
    if (m_renderer) m_renderer->SetReference(std::nullopt);
    emit changed();
}

QString ReferenceLink::Description() const {
    if (!m_on) return QStringLiteral("No reference");
    return m_runId != 0 ? QStringLiteral("Reference: run %1").arg(m_runId)
                        : QStringLiteral("Reference: the program's curve");
}

void ReferenceLink::Apply() {
    // Minute 0 on the live run's start; without a run on, on the latest tick, until one begins.
    m_origin.reset();
    furnace::RunRecording* recording = m_furnace.Runs();
    m_liveRun = recording ? recording->CurrentRun() : 0;
    // Before the first tick there is no clock reading to count back from, so the origin stays
    // unset; that tick calls Apply again.
    if (m_ticked) {
        const std::int64_t elapsed = recording ? recording->CurrentRunElapsedMs() : 0;
        // Counts back from the latest tick: a tick at 500,000 ms with 120,000 ms elapsed gives
        // 380,000. Unsigned 32-bit arithmetic makes a result below zero wrap instead of
        // overflowing.
        m_origin = static_cast<common::ClockMs>(static_cast<std::uint32_t>(m_lastTick) -
                                                static_cast<std::uint32_t>(elapsed));
    }
    chart::ReferenceTrace trace;
    trace.points.reserve(m_curve.size());
    for (const runs::CurvePoint& p : m_curve) trace.points.emplace_back(p.minutes, p.temperature);
    trace.origin = m_origin.value_or(m_lastTick);
    // The trace carries the current readout because OnTick sends the text only when it changes.
    trace.readout = m_readout.toStdString();
    if (m_renderer) m_renderer->SetReference(std::move(trace));
    emit changed();
}

void ReferenceLink::OnTick(const control::TickResult& tick) {
    // Time and temperatures are noted even with no reference on, so one chosen later has an origin
    // and a trend at once.
    m_lastTick = tick.tickTime;
    // Must be read before m_ticked is set, or the first tick would go unnoticed.
    const bool first = !m_ticked;
    m_ticked = true;
    m_recent.push_back(tick.processTemp);
    // Keeps the newest 20 readings, with the oldest at the front for the trend.
    if (m_recent.size() > 20) m_recent.erase(m_recent.begin());
    if (!m_on) return;
    furnace::RunRecording* recording = m_furnace.Runs();
    const std::int64_t live = recording ? recording->CurrentRun() : 0;
    // A run that begins (or the first tick) moves minute 0 to its start.
    if (first || live != m_liveRun) Apply();
    // Starts empty, so the text on the chart is cleared when no run is live or the comparison
    // gives nothing.
    QString readout;
    if (m_origin && live != 0) {
        const double nowMin =
            static_cast<double>(common::ElapsedMs(*m_origin, tick.tickTime)) / 60'000.0;
        // Rising or falling over the last ten seconds, by more than the readings' noise.
        const double change = m_recent.back() - m_recent.front();
        // 600.0 to 600.7 counts as rising (1) and 600.0 to 600.4 as steady (0); a change of
        // exactly 0.5 is still steady.
        const int trend = change > 0.5 ? 1 : (change < -0.5 ? -1 : 0);
        if (const auto lead = runs::CompareWithReference(m_curve, nowMin, tick.processTemp, trend))
            readout = QString::fromStdString(runs::ReferenceLeadText(*lead));
    }
    if (readout != m_readout) {
        m_readout = readout;
        if (m_renderer) m_renderer->SetReferenceReadout(m_readout.toStdString());
    }
}

void ShowRunsWindow(RunsView& view, QWidget& owner, furnace::Furnace& furnace,
                    ErrorPresenter& errors, chart::ChartRenderer* chart, QObject* chartOwner) {
    furnace::RunRecording* recording = furnace.Runs();
    if (!view.window) {
        // Recording is required only to build the window; one already built is shown without it.
        if (!recording) {
            common::ActionError error;
            error.action = "show the runs";
            error.reason = "no run store";
            error.message = "Runs are not recorded in this session (no run store was given).";
            errors.Show(error);
            return;
        }
        runs::RunStoreOpened opened = runs::RunStore::Open(recording->StorePath().toStdString());
        if (!opened.store) {
            if (opened.error) errors.Show(*opened.error);
            return;
        }
        // The store moves into the view before the window is made, as the window is given a
        // reference to it.
        view.store = std::move(opened.store);
        auto* window = new RunsWindow(*view.store, ReportOptionsOf(furnace), &owner);
        window->setWindowFlag(Qt::Window);
        // Closing only hides the window, so the next call finds it with its connections intact.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->setWindowTitle(QObject::tr("Runs"));
        window->setObjectName(QStringLiteral("RunsWindow"));
        window->resize(980, 620);
        QObject::connect(window, &RunsWindow::failed, &owner, [&errors](const QString& message) {
            common::ActionError error;
            error.action = "runs";
            error.message = message.toStdString();
            errors.Show(error);
        });
        // The recorder's writer says when rows reached the file: the window follows the run.
        QObject::connect(&recording->Recorder(), &runs::Recorder::written, window,
                         &RunsWindow::Refresh);
        view.window = window;
        const control::OperatorChoices& choices = furnace.Choices();
        // Filled in before costSettingsEdited is connected, so these values cannot come back as an
        // edit.
        window->SetCostSettings(choices.ratedHeaterWatts, choices.pricePerKwh,
                                choices.reportAtRunEnd);
        QObject::connect(window, &RunsWindow::costSettingsEdited, &owner,
                         [&furnace](double watts, double price, bool report) {
                             control::OperatorChoices& c = furnace.Choices();
                             c.ratedHeaterWatts = watts;
                             c.pricePerKwh = price;
                             c.reportAtRunEnd = report;
                         });
        // Both are needed: without the owner, the link could not learn that the renderer is gone.
        if (chart && chartOwner) {
            view.reference = std::make_unique<ReferenceLink>(furnace, *chart, *chartOwner);
            ReferenceLink* reference = view.reference.get();
            // The store is reached through the view at each choice, so the view must stay at its
            // address while the link lives.
            QObject::connect(window, &RunsWindow::referenceChosen, reference,
                             [reference, &view](qint64 id) { reference->UseRun(*view.store, id); });
            QObject::connect(
                window, &RunsWindow::programCurveChosen, reference, [reference, window] {
                    // Without a program only the text changes; the link emits nothing and keeps
                    // its reference.
                    if (!reference->UseProgramCurve())
                        window->SetReferenceText(QStringLiteral("No program is loaded"));
                });
            QObject::connect(window, &RunsWindow::referenceCleared, reference,
                             &ReferenceLink::Clear);
            QObject::connect(reference, &ReferenceLink::changed, window, [reference, window] {
                window->SetReferenceText(reference->Description());
            });
        }
    }
    view.window->Refresh();
    // With no run being recorded, the selection is left as it is.
    if (recording && recording->CurrentRun() != 0) view.window->SelectRun(recording->CurrentRun());
    view.window->show();
    view.window->raise();
    view.window->activateWindow();
}

}  // namespace tk::ui
