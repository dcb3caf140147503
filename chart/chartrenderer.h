#pragma once

#include <QFont>
#include <QImage>
#include <QPen>
#include <QStaticText>
#include <QString>
#include <QTransform>
#include <array>
#include <cstdint>
#include <string>

#include "chart/chartsettings.h"

namespace tk::chart {

class ChartModel;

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

// Draws the chart model into the persistent off-screen canvas that the view shows and the
// screenshot saves. Fonts, pens, metrics and text layouts are kept between redraws.
class ChartRenderer {
public:
    /// A black 529 x 441 canvas (QImage::Format_RGB32) and the chart fonts resolved once.
    ChartRenderer();
    ChartRenderer(const ChartRenderer&) = delete;
    ChartRenderer& operator=(const ChartRenderer&) = delete;

    /// Clears the canvas to black and draws the model from scratch: grid and sweep line, traces
    /// and margin masks, then titles, tick marks, tick labels and frames. `layers` leaves passes
    /// out (for inspection); the tick always draws all of them.
    void Render(const ChartModel& model, unsigned layers = kAllLayers);

    /// The canvas as the last Render left it.
    const QImage& Image() const { return m_image; }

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

    void DrawGrid(QPainter& painter, const ChartModel& model);
    void DrawTraces(QPainter& painter, const ChartModel& model);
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
};

}  // namespace tk::chart
