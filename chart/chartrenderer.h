#pragma once

#include <QFont>
#include <QImage>
#include <QPen>
#include <QRect>
#include <QStaticText>
#include <QString>
#include <QTransform>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chart/chartsettings.h"
#include "common/clock.h"

namespace tk::chart {

class ChartModel;

/// A curve drawn behind the live traces of the upper panel: an earlier run or a program's plan,
/// as minutes from its own start and temperatures, aligned so that its minute 0 falls on the tick
/// time `origin` (the live run's or the program's start). `readout` is written in the upper
/// panel's top left corner ("+3.2 °C, 4 min ahead of reference"); empty writes nothing.
struct ReferenceTrace {
    std::vector<std::pair<double, double>> points;  // minutes, °C, minutes rising
    common::ClockMs origin = 0;
    std::string readout;
};

/// Pixel column of a canvas x coordinate, rounded to the nearest whole pixel (halves to even).
int CanvasColumn(double x);
/// Pixel row, counted from the top, of a y-up canvas coordinate: 440 - y, rounded the same way.
int CanvasRow(double y);

/// The four chart fonts.
enum class ChartFont { Title, AxisTitle, VerticalTitle, TickLabel };

/// The drawing passes of a redraw, in the order they cover each other.
inline constexpr unsigned kGridLayer = 1u;   // grid lines and the sweep line
inline constexpr unsigned kTraceLayer = 2u;  // traces, then the margin masks
inline constexpr unsigned kFrameLayer = 4u;  // titles, tick marks, tick labels, panel frames
inline constexpr unsigned kAllLayers = kGridLayer | kTraceLayer | kFrameLayer;
/// With kAllLayers: draw every pass from scratch instead of over the cached static layers; the
/// result is the same, pixel for pixel.
inline constexpr unsigned kWholeRedraw = 8u;

// Draws the chart model into the persistent off-screen canvas that the view shows and the
// screenshot saves. Fonts, pens, metrics and text layouts are kept between redraws.
//
// What does not change from tick to tick (background, grid, masks, titles, tick marks and labels,
// frames) is drawn once per change of the settings into cached layers. A tick then redraws only
// the parts of the panel interiors that its traces and sweep line change: their background from
// the cache, the sweep line and the segments that reach into them. The canvas is the same, pixel
// for pixel, as a redraw from scratch.
class ChartRenderer {
public:
    /// A black 529 x 441 canvas (QImage::Format_RGB32) and the chart fonts resolved once.
    ChartRenderer();
    ChartRenderer(const ChartRenderer&) = delete;
    ChartRenderer& operator=(const ChartRenderer&) = delete;

    /// Draws the model as a clear black canvas with grid and sweep line, traces and margin
    /// masks, then titles, tick marks, tick labels and frames. `layers` leaves passes out (for
    /// inspection), which redraws from scratch; the tick always draws all of them.
    void Render(const ChartModel& model, unsigned layers = kAllLayers);

    /// Draws `reference` behind the traces from the next Render on; none (the default) draws the
    /// chart without it, pixel for pixel as if it had never been set.
    void SetReference(std::optional<ReferenceTrace> reference);
    /// Replaces only the reference's readout.
    void SetReferenceReadout(std::string readout);
    bool HasReference() const { return m_reference.has_value(); }
    const std::optional<ReferenceTrace>& Reference() const { return m_reference; }

    /// The canvas as the last Render left it.
    const QImage& Image() const { return m_image; }

    /// Counts the Renders so far; a viewer that missed one shows the whole canvas again.
    std::uint64_t Frame() const { return m_frame; }

    /// Where the canvas of the last Render differs from the one before it, in pixel rows from
    /// the top: the whole canvas after the first Render, a change of settings or a partial
    /// redraw; otherwise at most one rectangle per panel interior, none when nothing changed.
    std::span<const QRect> ChangedAreas() const {
        return std::span<const QRect>(m_changed).first(m_changedCount);
    }

    /// A chart font as requested ("Liberation Sans", the metric twin of Arial, where installed).
    const QFont& Font(ChartFont which) const;

    /// The label texts of the last Render: time ticks (the same under both panels), upper and
    /// lower value ticks, i = 0 to the grid count.
    QString TimeLabel(std::int32_t i) const { return m_timeTicks.labels.at(i).text.text(); }
    QString UpperLabel(std::int32_t i) const { return m_upperTicks.labels.at(i).text.text(); }
    QString LowerLabel(std::int32_t i) const { return m_lowerTicks.labels.at(i).text.text(); }

private:
    // A text laid out once in one font, with its advance width, kept until the text changes.
    struct CachedText {
        std::string source;  // UTF-8, as the settings hold it
        QStaticText text;
        int width = 0;
        bool ready = false;
    };

    // The labels of one axis and the scale they were made for.
    struct TickLabels {
        double from = 0.0;
        double to = 0.0;
        std::int32_t count = 0;
        bool ready = false;
        std::array<CachedText, kMaxGridCount + 1> labels;
    };

    struct FontCache {
        QFont font;
        int height = 0;  // character cell: ascent plus descent
    };

    // Pixel columns and rows of one display point: x, then the rows of process temperature,
    // setpoint and ambient temperature (kNoRow for a value that maps nowhere).
    struct TracePoint {
        int x = 0;
        int process = 0;
        int setpoint = 0;
        int ambient = 0;
        bool operator==(const TracePoint&) const = default;
    };

    void RenderWhole(const ChartModel& model, unsigned layers);
    void DrawReference(QPainter& painter, const ChartModel& model);
    void DrawReferenceReadout(QPainter& painter);
    void BuildStaticLayers(const ChartModel& model);
    void MapPoints(const ChartModel& model, std::vector<TracePoint>& points) const;
    void FindChangedAreas(int sweepColumn);

    void DrawGridLines(QPainter& painter, const ChartModel& model);
    void DrawSweepLine(QPainter& painter, int column);
    void DrawTraces(QPainter& painter, const std::vector<TracePoint>& points, int width,
                    std::span<const QRect> areas);
    static void DrawMasks(QPainter& painter);
    void DrawFrame(QPainter& painter, const ChartModel& model);

    void PrepareText(CachedText& cached, const std::string& source, const FontCache& font,
                     const QTransform& transform);
    void PrepareTicks(TickLabels& ticks, double from, double to, std::int32_t count);
    void DrawHorizontalText(QPainter& painter, const CachedText& text, double x, double y);

    QImage m_image;
    FontCache m_titleFont;
    FontCache m_axisTitleFont;
    FontCache m_verticalTitleFont;
    FontCache m_tickLabelFont;
    QTransform m_vertical;  // the vertical titles read from bottom to top

    QPen m_gridPen;
    QPen m_sweepPen;
    QPen m_whitePen;
    QPen m_processPen;
    QPen m_setpointPen;  // also the ambient trace
    int m_traceWidth = 0;

    CachedText m_chartTitle;
    CachedText m_upperXTitle;
    CachedText m_lowerXTitle;
    CachedText m_upperYTitle;
    CachedText m_lowerYTitle;
    TickLabels m_timeTicks;
    TickLabels m_upperTicks;
    TickLabels m_lowerTicks;

    // The cached layers, drawn for m_layerSettings: the interiors' background (black and grid
    // lines), the whole canvas without traces and sweep line, and whatever the frame pass puts
    // inside the interiors (an ARGB image over m_overlayArea; none for ordinary texts).
    bool m_layersReady = false;
    ChartSettings m_layerSettings;
    QImage m_under;
    QImage m_static;
    QImage m_scratch;  // where a tick redraws its changed areas
    QImage m_overlay;
    QRect m_overlayArea;

    // The canvas holds a complete chart of m_layerSettings, with these points and sweep line.
    bool m_canvasIsChart = false;
    std::vector<TracePoint> m_points;
    std::vector<TracePoint> m_nextPoints;
    int m_sweepColumn = 0;

    std::optional<ReferenceTrace> m_reference;
    QPen m_referencePen;

    std::uint64_t m_frame = 0;
    std::array<QRect, 2> m_changed;
    std::size_t m_changedCount = 0;
};

}  // namespace tk::chart
