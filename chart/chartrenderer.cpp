#include "chart/chartrenderer.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStringList>
#include <algorithm>
#include <cmath>

#include "chart/chartgeometry.h"
#include "chart/chartmodel.h"
#include "chart/ticklabels.h"

namespace tk::chart {

namespace {

const QColor kBackgroundColour(0, 0, 0);
const QColor kGridColour(100, 100, 100);
const QColor kSweepColour(0, 255, 255);
const QColor kProcessColour(255, 0, 0);
const QColor kSetpointColour(0, 255, 0);
const QColor kMaskColour(20, 20, 20);
const QColor kWhite(255, 255, 255);

// Text positions, y up: the cell tops of the horizontal titles, the centres of the vertical
// titles, and where the tick labels hang or end.
constexpr double kTitleCentreX = 281.0;
constexpr double kChartTitleTop = 437.0;
constexpr double kUpperXTitleTop = 151.0;
constexpr double kLowerXTitleTop = 18.0;
constexpr double kVerticalTitleLeft = 1.0;
constexpr double kUpperYTitleCentre = 289.0;
constexpr double kLowerYTitleCentre = 84.0;
constexpr double kUpperTimeLabelTop = 163.0;
constexpr double kLowerTimeLabelTop = 30.0;
constexpr double kValueLabelRight = 48.0;
// Tick marks run 5 pixels outward from the frame.
constexpr double kTickLength = 5.0;

int Column(double x) { return CanvasColumn(x); }
int Row(double y) { return CanvasRow(y); }

QPoint Pixel(double x, double y) { return {Column(x), Row(y)}; }

// A filled rectangle given by two opposite corners in canvas coordinates, both included.
void FillCanvasRect(QPainter& painter, double x1, double y1, double x2, double y2,
                    const QColor& colour) {
    const QPoint a = Pixel(x1, y1);
    const QPoint b = Pixel(x2, y2);
    painter.fillRect(QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                           QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y()))),
                     colour);
}

void DrawCanvasLine(QPainter& painter, double x1, double y1, double x2, double y2) {
    painter.drawLine(Pixel(x1, y1), Pixel(x2, y2));
}

// The frame of a panel as four joined lines from its bottom-left corner round and back.
void DrawPanelFrame(QPainter& painter, double bottom, double top) {
    const QPoint corners[] = {Pixel(kFrameLeft, bottom), Pixel(kFrameLeft, top),
                              Pixel(kFrameRight, top), Pixel(kFrameRight, bottom),
                              Pixel(kFrameLeft, bottom)};
    painter.drawPolyline(corners, 5);
}

double GridPosition(double base, double span, std::int32_t i, std::int32_t count) {
    return base + span * i / count;
}

}  // namespace

int CanvasColumn(double x) { return static_cast<int>(std::nearbyint(x)); }

int CanvasRow(double y) { return static_cast<int>(std::nearbyint(kCanvasHeight - 1 - y)); }

ChartRenderer::ChartRenderer()
    : m_image(kCanvasWidth, kCanvasHeight, QImage::Format_RGB32),
      m_vertical(0.0, -1.0, 1.0, 0.0, 0.0, 0.0),
      m_gridPen(kGridColour, 1),
      m_sweepPen(kSweepColour, 1),
      m_whitePen(kWhite, 1),
      m_processPen(kProcessColour, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin),
      m_setpointPen(kSetpointColour, 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin) {
    m_image.fill(kBackgroundColour);

    // Arial where the chart was designed; Liberation Sans has its metrics. Weight 100 comes out
    // as the regular face and 900 as the bold one. Text is drawn aliased, in the exact white of
    // the canvas foreground, like the lines, and fully hinted to whole-pixel advances, which
    // keeps small aliased type evenly spaced.
    const auto makeFont = [](int pixelSize, QFont::Weight weight) {
        FontCache cache;
        cache.font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
        cache.font.setStyleHint(QFont::SansSerif, QFont::NoAntialias);
        cache.font.setPixelSize(pixelSize);
        cache.font.setWeight(weight);
        cache.font.setKerning(false);
        cache.font.setHintingPreference(QFont::PreferFullHinting);
        const QFontMetrics metrics(cache.font);
        cache.height = metrics.height();
        return cache;
    };
    m_titleFont = makeFont(20, QFont::Black);
    m_axisTitleFont = makeFont(14, QFont::Thin);
    m_verticalTitleFont = makeFont(14, QFont::Thin);
    m_tickLabelFont = makeFont(12, QFont::Thin);
}

const QFont& ChartRenderer::Font(ChartFont which) const {
    switch (which) {
        case ChartFont::Title:
            return m_titleFont.font;
        case ChartFont::AxisTitle:
            return m_axisTitleFont.font;
        case ChartFont::VerticalTitle:
            return m_verticalTitleFont.font;
        case ChartFont::TickLabel:
            break;
    }
    return m_tickLabelFont.font;
}

void ChartRenderer::Render(const ChartModel& model, unsigned layers) {
    m_image.fill(kBackgroundColour);
    QPainter painter(&m_image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    if (layers & kGridLayer) DrawGrid(painter, model);
    if (layers & kTraceLayer) DrawTraces(painter, model);
    if (layers & kFrameLayer) DrawFrame(painter, model);
}

void ChartRenderer::DrawGrid(QPainter& painter, const ChartModel& model) {
    const ChartSettings& s = model.Settings();
    painter.setPen(m_gridPen);
    if (s.ShowXGrid) {
        for (std::int32_t i = 0; i <= s.XGridCount; ++i) {
            const double x = GridPosition(kFrameLeft, kTimeSpan, i, s.XGridCount);
            DrawCanvasLine(painter, x, kUpperInteriorBottom, x, kUpperInteriorTop);
            DrawCanvasLine(painter, x, kLowerInteriorBottom, x, kLowerInteriorTop);
        }
    }
    if (s.ShowUpperYGrid) {
        for (std::int32_t i = 0; i <= s.UpperYGridCount; ++i) {
            const double y = GridPosition(kUpperFrameBottom, kUpperSpan, i, s.UpperYGridCount);
            DrawCanvasLine(painter, kInteriorLeft, y, kInteriorRight, y);
        }
    }
    if (s.ShowLowerYGrid) {
        for (std::int32_t i = 0; i <= s.LowerYGridCount; ++i) {
            const double y = GridPosition(kLowerFrameBottom, kLowerSpan, i, s.LowerYGridCount);
            DrawCanvasLine(painter, kInteriorLeft, y, kInteriorRight, y);
        }
    }

    // The sweep line marks the current time across both panels, frames included (the masks and
    // frames drawn later cover its ends).
    const double x = model.SweepLineX();
    painter.setPen(m_sweepPen);
    DrawCanvasLine(painter, x, kUpperFrameBottom, x, kUpperFrameTop);
    DrawCanvasLine(painter, x, kLowerFrameBottom, x, kLowerFrameTop);
}

void ChartRenderer::DrawTraces(QPainter& painter, const ChartModel& model) {
    const int width = model.Settings().DrawWidth;
    if (width != m_traceWidth) {
        m_traceWidth = width;
        m_processPen.setWidth(width);
        m_setpointPen.setWidth(width);
    }

    // Each end point is clamped into its panel interior on its own; a value that maps to no
    // position at all (not a number) leaves its segments out rather than drawing them anywhere.
    const auto segment = [&painter](const QPen& pen, int xa, double ya, int xb, double yb) {
        if (std::isnan(ya) || std::isnan(yb)) return;
        painter.setPen(pen);
        painter.drawLine(QPoint(xa, Row(ya)), QPoint(xb, Row(yb)));
    };

    // Pair by pair, process then setpoint then ambient, so where traces cross the later pair
    // lies on top.
    const auto points = model.DisplayList();
    for (std::size_t j = 0; j + 1 < points.size(); ++j) {
        const ChartSample& a = points[j];
        const ChartSample& b = points[j + 1];
        const int xa = Column(model.TraceX(a.Minutes));
        const int xb = Column(model.TraceX(b.Minutes));
        segment(m_processPen, xa, model.UpperTraceY(a.ProcessTemp), xb,
                model.UpperTraceY(b.ProcessTemp));
        segment(m_setpointPen, xa, model.UpperTraceY(a.Setpoint), xb,
                model.UpperTraceY(b.Setpoint));
        segment(m_setpointPen, xa, model.LowerTraceY(a.AmbientTemp), xb,
                model.LowerTraceY(b.AmbientTemp));
    }

    // Everything outside the two interiors goes dark grey again: frame lines (drawn anew by the
    // frame pass) and whatever part of a wide pen reached past an interior edge.
    const double top = kCanvasHeight - 1;
    const double right = kCanvasWidth - 1;
    FillCanvasRect(painter, 0, kUpperFrameTop, right, top, kMaskColour);
    FillCanvasRect(painter, 0, kLowerFrameTop, right, kUpperFrameBottom, kMaskColour);
    FillCanvasRect(painter, 0, 0, right, kLowerFrameBottom, kMaskColour);
    FillCanvasRect(painter, 0, 0, kFrameLeft, top, kMaskColour);
    FillCanvasRect(painter, kFrameRight, 0, right, top, kMaskColour);
}

void ChartRenderer::DrawFrame(QPainter& painter, const ChartModel& model) {
    const ChartSettings& s = model.Settings();
    painter.setPen(m_whitePen);

    // Titles, each centred on its panel by its own advance width.
    PrepareText(m_chartTitle, s.ChartTitle, m_titleFont, QTransform());
    PrepareText(m_upperXTitle, s.UpperXTitle, m_axisTitleFont, QTransform());
    PrepareText(m_lowerXTitle, s.LowerXTitle, m_axisTitleFont, QTransform());
    PrepareText(m_upperYTitle, s.UpperYTitle, m_verticalTitleFont, m_vertical);
    PrepareText(m_lowerYTitle, s.LowerYTitle, m_verticalTitleFont, m_vertical);

    painter.setFont(m_titleFont.font);
    DrawHorizontalText(painter, m_chartTitle, kTitleCentreX - m_chartTitle.width / 2.0,
                       kChartTitleTop);
    painter.setFont(m_axisTitleFont.font);
    DrawHorizontalText(painter, m_upperXTitle, kTitleCentreX - m_upperXTitle.width / 2.0,
                       kUpperXTitleTop);
    DrawHorizontalText(painter, m_lowerXTitle, kTitleCentreX - m_lowerXTitle.width / 2.0,
                       kLowerXTitleTop);

    // A vertical title reads upward from its own top-left corner, which is its first
    // character's bottom-left on the canvas; the cell reaches to the right of that corner.
    painter.setFont(m_verticalTitleFont.font);
    const auto drawVertical = [this, &painter](const CachedText& title, double centre) {
        const QPoint corner = Pixel(kVerticalTitleLeft, centre - title.width / 2.0);
        painter.setTransform(QTransform(m_vertical.m11(), m_vertical.m12(), m_vertical.m21(),
                                        m_vertical.m22(), corner.x(), corner.y()));
        painter.drawStaticText(0, 0, title.text);
        painter.resetTransform();
    };
    drawVertical(m_upperYTitle, kUpperYTitleCentre);
    drawVertical(m_lowerYTitle, kLowerYTitleCentre);

    // Tick marks and labels, whether or not the grid is shown.
    painter.setFont(m_tickLabelFont.font);
    PrepareTicks(m_timeTicks, 0.0, s.MaxTime, s.XGridCount);
    for (std::int32_t i = 0; i <= s.XGridCount; ++i) {
        const double x = GridPosition(kFrameLeft, kTimeSpan, i, s.XGridCount);
        DrawCanvasLine(painter, x, kUpperFrameBottom - kTickLength, x, kUpperFrameBottom);
        DrawCanvasLine(painter, x, kLowerFrameBottom - kTickLength, x, kLowerFrameBottom);
        const CachedText& label = m_timeTicks.labels[i];
        DrawHorizontalText(painter, label, x - label.width / 2.0, kUpperTimeLabelTop);
        DrawHorizontalText(painter, label, x - label.width / 2.0, kLowerTimeLabelTop);
    }
    const auto valueTicks = [this, &painter](TickLabels& ticks, double min, double max,
                                             std::int32_t count, double base, double span) {
        PrepareTicks(ticks, min, max, count);
        for (std::int32_t i = 0; i <= count; ++i) {
            const double y = GridPosition(base, span, i, count);
            DrawCanvasLine(painter, kFrameLeft - kTickLength, y, kFrameLeft, y);
            const CachedText& label = ticks.labels[i];
            DrawHorizontalText(painter, label, kValueLabelRight - label.width,
                               y + m_tickLabelFont.height / 2.0);
        }
    };
    valueTicks(m_upperTicks, s.UpperMin, s.UpperMax, s.UpperYGridCount, kUpperFrameBottom,
               kUpperSpan);
    valueTicks(m_lowerTicks, s.LowerMin, s.LowerMax, s.LowerYGridCount, kLowerFrameBottom,
               kLowerSpan);

    DrawPanelFrame(painter, kUpperFrameBottom, kUpperFrameTop);
    DrawPanelFrame(painter, kLowerFrameBottom, kLowerFrameTop);
}

void ChartRenderer::PrepareText(CachedText& cached, const std::string& source,
                                const FontCache& font, const QTransform& transform) {
    if (cached.ready && cached.source == source) return;
    cached.source = source;
    const QString text = QString::fromUtf8(source);
    cached.text.setTextFormat(Qt::PlainText);
    cached.text.setText(text);
    cached.text.prepare(transform, font.font);
    cached.width = QFontMetrics(font.font).horizontalAdvance(text);
    cached.ready = true;
}

void ChartRenderer::PrepareTicks(TickLabels& ticks, double from, double to, std::int32_t count) {
    if (ticks.ready && ticks.from == from && ticks.to == to && ticks.count == count) return;
    ticks.from = from;
    ticks.to = to;
    ticks.count = count;
    ticks.ready = true;
    for (std::int32_t i = 0; i <= count; ++i) {
        PrepareText(ticks.labels[i], TickLabelText(TickValue(from, to, i, count)), m_tickLabelFont,
                    QTransform());
    }
}

void ChartRenderer::DrawHorizontalText(QPainter& painter, const CachedText& text, double x,
                                       double y) {
    // Text is placed by the top-left corner of its character cell: a static text puts its
    // baseline one font ascent below the point it is drawn at.
    painter.drawStaticText(Pixel(x, y), text.text);
}

}  // namespace tk::chart
