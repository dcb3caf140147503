#pragma once

#include <QColor>
#include <QFont>
#include <QPen>
#include <QRectF>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runs/runtypes.h"

class QPainter;

namespace tk::runs {

class RunStore;

/// A whole run in memory for drawing: times in ms since the run's start, values as float.
struct RunSeries {
    std::int64_t id = 0;
    RunTime start;
    std::vector<std::int64_t> t;
    std::vector<float> process, setpoint, power;
    std::vector<std::int32_t> row;
    struct Marker {
        std::int64_t t = 0;
        std::string kind;  // an event kind; "row" for a program row entered
        std::string text;
        double temperature = 0.0;
    };
    std::vector<Marker> markers;  // program rows and events, in time order
    std::string alignedAt;        // as an overlay: "" at its start, else "600 °C"

    std::int64_t DurationMs() const { return t.empty() ? 0 : t.back(); }
};

/// Reads a run's samples and events for the chart; an empty series for an unknown run.
RunSeries LoadSeries(RunStore& store, std::int64_t id);
/// Adds the samples stored since the series was read and reads its markers again (a run being
/// recorded, followed live). False when nothing changed.
bool ExtendSeries(RunStore& store, RunSeries& series);

/// Moves an overlay in time so that it first reaches `temperature` when the series does (both
/// rising through it); false, and the overlay left aligned at its start, when one never does.
bool AlignAtTemperature(RunSeries& overlay, const RunSeries& series, double temperature);

/// The smallest and largest value of a series in one pixel column; empty columns have no data.
struct MinMax {
    float min = 0.0f;
    float max = 0.0f;
    bool any = false;
};

/// The samples of [t0, t1) cut into `columns` equal columns: at most one min/max pair per
/// column and series, whatever the number of samples.
struct Decimated {
    std::int64_t t0 = 0, t1 = 0;
    std::vector<MinMax> process, setpoint, power;
};
Decimated Decimate(const RunSeries& series, std::int64_t t0, std::int64_t t1, int columns);

/// What part of the run the chart shows and how.
struct RunChartView {
    std::int64_t t0 = 0;  // ms since the start; t1 <= t0 means the whole run
    std::int64_t t1 = 0;
    bool autoscale = true;
    double yMin = 0.0, yMax = 100.0;  // used without autoscale
    bool showPower = true;
};

/// Where the chart's panels lie in the rectangle it is drawn into.
struct RunChartLayout {
    QRectF temperature;
    QRectF power;  // empty when power is not shown
};

/// Draws a whole-run chart with QPainter onto any paint device (a widget, an image, a PDF page,
/// an SVG): process and setpoint above, power on its own panel below, program rows and events as
/// markers, a clock-time axis. Fonts and pens are made once.
class RunChartRenderer {
public:
    RunChartRenderer();

    RunChartLayout Layout(const QRectF& area, const RunChartView& view) const;
    // The time window the view stands for on this series.
    static std::pair<std::int64_t, std::int64_t> Window(const RunSeries& series,
                                                        const RunChartView& view);
    // The temperature range drawn (autoscaled or fixed).
    std::pair<double, double> TemperatureRange(const RunSeries& series, const RunChartView& view,
                                               const RunSeries* overlay = nullptr) const;

    // overlay: a second run drawn behind, aligned at its start.
    void Draw(QPainter& painter, const QRectF& area, const RunSeries& series,
              const RunChartView& view, const RunSeries* overlay = nullptr) const;

    // The marker drawn nearest to x (within a few pixels), for a hover text.
    std::optional<std::size_t> MarkerAt(const QRectF& area, const RunSeries& series,
                                        const RunChartView& view, double x) const;

    void SetFontPixelSize(int pixels);

private:
    QFont m_font;
    QPen m_axisPen, m_gridPen, m_processPen, m_setpointPen, m_powerPen, m_overlayPen, m_rowPen;
};

}  // namespace tk::runs
