#include "chart/chartrenderer.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStringList>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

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
// A reference curve: amber, apart from every live trace's colour.
const QColor kReferenceColour(230, 150, 30);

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

// The row of a value that maps to no position at all (not a number): its segments are left out.
constexpr int kNoRow = INT_MIN;

// The panel interiors in pixel rows from the top, where traces and the sweep line show.
QRect InteriorRect(double bottom, double top) {
    return QRect(QPoint(CanvasColumn(kInteriorLeft), CanvasRow(top)),
                 QPoint(CanvasColumn(kInteriorRight), CanvasRow(bottom)));
}
const QRect kUpperInterior = InteriorRect(kUpperInteriorBottom, kUpperInteriorTop);
const QRect kLowerInterior = InteriorRect(kLowerInteriorBottom, kLowerInteriorTop);
const QRect kCanvas(0, 0, kCanvasWidth, kCanvasHeight);

// Copies a rectangle of pixels between two canvases of the same size and format.
void CopyPixels(QImage& to, const QImage& from, const QRect& area) {
    const QRect r = area & kCanvas;
    if (r.isEmpty()) return;
    const int depth = to.depth() / 8;
    const qsizetype bytes = static_cast<qsizetype>(r.width()) * depth;
    uchar* bits = to.bits();
    const uchar* source = from.constBits();
    for (int row = r.top(); row <= r.bottom(); ++row) {
        std::memcpy(bits + row * to.bytesPerLine() + r.left() * depth,
                    source + row * from.bytesPerLine() + r.left() * depth,
                    static_cast<std::size_t>(bytes));
    }
}

// How far past its end points a trace pen of this width can colour a pixel, with a pixel to spare.
int PenReach(int width) { return width / 2 + 2; }

// A bounding box of pixels that grows point by point.
struct PixelBox {
    int left = INT_MAX;
    int top = INT_MAX;
    int right = INT_MIN;
    int bottom = INT_MIN;

    void Add(int x, int row) {
        if (row == kNoRow) return;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, row);
        bottom = std::max(bottom, row);
    }
    QRect Grown(int reach) const {
        if (right < left) return {};
        return QRect(QPoint(left - reach, top - reach), QPoint(right + reach, bottom + reach));
    }
};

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

void ChartRenderer::SetReference(std::optional<ReferenceTrace> reference) {
    m_reference = std::move(reference);
    // The next Render draws the whole canvas afresh, with or without it.
    m_canvasIsChart = false;
}

void ChartRenderer::SetReferenceReadout(std::string readout) {
    if (m_reference) m_reference->readout = std::move(readout);
}

void ChartRenderer::Render(const ChartModel& model, unsigned layers) {
    ++m_frame;
    // A reference lies under the traces everywhere along the sweep: the canvas is drawn whole.
    if (layers != kAllLayers || m_reference) {
        RenderWhole(model, layers);
        return;
    }

    const ChartSettings& settings = model.Settings();
    const bool rebuild = !m_layersReady || !(settings == m_layerSettings);
    if (rebuild) BuildStaticLayers(model);
    const bool fresh = rebuild || !m_canvasIsChart;
    MapPoints(model, m_nextPoints);
    const int sweepColumn = Column(model.SweepLineX());

    std::array<QRect, 2> redraw = {kUpperInterior, kLowerInterior};
    std::size_t redrawCount = 2;
    if (fresh) {
        m_changed[0] = kCanvas;
        m_changedCount = 1;
    } else {
        FindChangedAreas(sweepColumn);
        redraw = m_changed;
        redrawCount = m_changedCount;
    }
    const std::span<const QRect> areas(redraw.data(), redrawCount);

    // The areas to redraw are drawn afresh on a scratch canvas: the interiors' background, then
    // the sweep line and, in drawing order, every segment that can reach into them, then what
    // the frame pass puts there. Outside them the canvas already shows this chart.
    if (!areas.empty()) {
        for (const QRect& area : areas) CopyPixels(m_scratch, m_under, area);
        QPainter painter(&m_scratch);
        painter.setRenderHint(QPainter::Antialiasing, false);
        DrawSweepLine(painter, sweepColumn);
        DrawTraces(painter, m_nextPoints, settings.DrawWidth, areas);
        if (!m_overlayArea.isEmpty()) {
            for (const QRect& area : areas) {
                const QRect part = area & m_overlayArea;
                if (!part.isEmpty()) painter.drawImage(part.topLeft(), m_overlay, part);
            }
        }
    }
    // Writing the canvas detaches it from any copy taken of it (the screenshot's).
    if (fresh) CopyPixels(m_image, m_static, kCanvas);
    for (const QRect& area : areas) CopyPixels(m_image, m_scratch, area);

    m_points.swap(m_nextPoints);
    m_sweepColumn = sweepColumn;
    m_canvasIsChart = true;
}

void ChartRenderer::RenderWhole(const ChartModel& model, unsigned layers) {
    m_canvasIsChart = false;
    m_changed[0] = kCanvas;
    m_changedCount = 1;
    m_image.fill(kBackgroundColour);
    QPainter painter(&m_image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    if (layers & kGridLayer) {
        DrawGridLines(painter, model);
        DrawSweepLine(painter, Column(model.SweepLineX()));
    }
    if (layers & kTraceLayer) {
        if (m_reference) DrawReference(painter, model);
        MapPoints(model, m_nextPoints);
        DrawTraces(painter, m_nextPoints, model.Settings().DrawWidth, {});
        DrawMasks(painter);
    }
    if (layers & kFrameLayer) {
        DrawFrame(painter, model);
        if (m_reference) DrawReferenceReadout(painter);
    }
}

void ChartRenderer::DrawReference(QPainter& painter, const ChartModel& model) {
    const auto& points = m_reference->points;
    if (points.size() < 2) return;
    // Minutes of the sweep at the reference's minute 0 (the clock wraps: the difference is
    // taken in 32 bits).
    const double shift =
        static_cast<double>(static_cast<std::int32_t>(m_reference->origin - model.SweepStart())) /
        60'000.0;
    const double span = model.Settings().MaxTime;
    m_referencePen = QPen(kReferenceColour, std::max<int>(1, model.Settings().DrawWidth),
                          Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(m_referencePen);
    const auto point = [&](double minutes, double value) {
        return QPoint(Column(model.TraceX(minutes)), Row(model.UpperTraceY(value)));
    };
    QPolygon line;
    const auto flush = [&] {
        if (line.size() >= 2) painter.drawPolyline(line);
        line.clear();
    };
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        double a = points[i].first + shift, b = points[i + 1].first + shift;
        double va = points[i].second, vb = points[i + 1].second;
        if (!std::isfinite(va) || !std::isfinite(vb) || b <= a || b < 0.0 || a > span) {
            if (a > span) break;
            flush();
            continue;
        }
        // The part of the segment within the sweep, cut where it crosses 0 or MaxTime.
        const auto at = [&](double m) { return va + (vb - va) * (m - a) / (b - a); };
        if (a < 0.0) {
            va = at(0.0);
            a = 0.0;
        }
        if (b > span) {
            vb = at(span);
            b = span;
        }
        const QPoint pa = point(a, va);
        const QPoint pb = point(b, vb);
        if (line.isEmpty()) line << pa;
        if (pb != line.back()) line << pb;
    }
    flush();
}

void ChartRenderer::DrawReferenceReadout(QPainter& painter) {
    if (m_reference->readout.empty()) return;
    painter.setFont(m_tickLabelFont.font);
    painter.setPen(kReferenceColour);
    const QRect area(Column(kInteriorLeft) + 4, Row(kUpperInteriorTop) + 2,
                     Column(kInteriorRight) - Column(kInteriorLeft) - 8, m_tickLabelFont.height);
    painter.drawText(area, Qt::AlignLeft | Qt::AlignTop,
                     QString::fromStdString(m_reference->readout));
}

void ChartRenderer::BuildStaticLayers(const ChartModel& model) {
    m_layerSettings = model.Settings();
    m_layersReady = true;
    m_canvasIsChart = false;
    if (m_under.isNull()) {
        m_under = QImage(kCanvasWidth, kCanvasHeight, QImage::Format_RGB32);
        m_static = QImage(kCanvasWidth, kCanvasHeight, QImage::Format_RGB32);
        m_scratch = QImage(kCanvasWidth, kCanvasHeight, QImage::Format_RGB32);
    }

    m_under.fill(kBackgroundColour);
    {
        QPainter painter(&m_under);
        painter.setRenderHint(QPainter::Antialiasing, false);
        DrawGridLines(painter, model);
    }
    CopyPixels(m_static, m_under, kCanvas);
    {
        QPainter painter(&m_static);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setRenderHint(QPainter::TextAntialiasing, false);
        DrawMasks(painter);
        DrawFrame(painter, model);
    }

    // The frame pass stays outside the interiors unless a text reaches into them (a title with
    // marks stacked high above its line): what it puts there goes over the traces every tick.
    QImage frame(kCanvasWidth, kCanvasHeight, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    {
        QPainter painter(&frame);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setRenderHint(QPainter::TextAntialiasing, false);
        DrawFrame(painter, model);
    }
    PixelBox reached;
    for (const QRect& interior : {kUpperInterior, kLowerInterior}) {
        for (int row = interior.top(); row <= interior.bottom(); ++row) {
            const auto* line = reinterpret_cast<const QRgb*>(frame.constScanLine(row));
            for (int col = interior.left(); col <= interior.right(); ++col) {
                if (qAlpha(line[col]) != 0) reached.Add(col, row);
            }
        }
    }
    m_overlayArea = reached.Grown(0);
    m_overlay = m_overlayArea.isEmpty() ? QImage() : frame;
}

void ChartRenderer::MapPoints(const ChartModel& model, std::vector<TracePoint>& points) const {
    const auto row = [](double y) { return std::isnan(y) ? kNoRow : Row(y); };
    const auto display = model.DisplayList();
    points.resize(display.size());
    for (std::size_t j = 0; j < display.size(); ++j) {
        const ChartSample& s = display[j];
        points[j] = {Column(model.TraceX(s.Minutes)), row(model.UpperTraceY(s.ProcessTemp)),
                     row(model.UpperTraceY(s.Setpoint)), row(model.LowerTraceY(s.AmbientTemp))};
    }
}

void ChartRenderer::FindChangedAreas(int sweepColumn) {
    // The segments of a common beginning and a common end of the two point lists are drawn
    // alike and in the same order, so a pixel can change only under the other segments, old and
    // new, or where the sweep line stood or stands.
    const std::vector<TracePoint>& before = m_points;
    const std::vector<TracePoint>& after = m_nextPoints;
    const std::size_t shorter = std::min(before.size(), after.size());
    std::size_t prefix = 0;
    while (prefix < shorter && before[prefix] == after[prefix]) ++prefix;
    std::size_t suffix = 0;
    while (suffix < shorter - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
        ++suffix;
    }

    PixelBox upper;
    PixelBox lower;
    const auto addSegments = [&](const std::vector<TracePoint>& points) {
        // Segment j joins points j and j + 1; it is common when both lie in the beginning or both
        // in the end.
        const auto count = static_cast<std::ptrdiff_t>(points.size());
        const std::ptrdiff_t first = std::max<std::ptrdiff_t>(std::ptrdiff_t(prefix) - 1, 0);
        const std::ptrdiff_t last = std::min(count - 2, count - std::ptrdiff_t(suffix) - 1);
        for (std::ptrdiff_t j = first; j <= last; ++j) {
            for (const TracePoint& p : {points[j], points[j + 1]}) {
                upper.Add(p.x, p.process);
                upper.Add(p.x, p.setpoint);
                lower.Add(p.x, p.ambient);
            }
        }
    };
    addSegments(before);
    addSegments(after);

    const int reach = PenReach(m_layerSettings.DrawWidth);
    QRect upperArea = upper.Grown(reach);
    QRect lowerArea = lower.Grown(reach);
    if (sweepColumn != m_sweepColumn) {
        for (const int column : {sweepColumn, m_sweepColumn}) {
            upperArea |= QRect(column, kUpperInterior.top(), 1, kUpperInterior.height());
            lowerArea |= QRect(column, kLowerInterior.top(), 1, kLowerInterior.height());
        }
    }

    m_changedCount = 0;
    for (const QRect& area : {upperArea & kUpperInterior, lowerArea & kLowerInterior}) {
        if (!area.isEmpty()) m_changed[m_changedCount++] = area;
    }
}

void ChartRenderer::DrawGridLines(QPainter& painter, const ChartModel& model) {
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
}

void ChartRenderer::DrawSweepLine(QPainter& painter, int column) {
    // The sweep line marks the current time across both panels, frames included (the masks and
    // frames cover its ends).
    painter.setPen(m_sweepPen);
    painter.drawLine(QPoint(column, Row(kUpperFrameBottom)), QPoint(column, Row(kUpperFrameTop)));
    painter.drawLine(QPoint(column, Row(kLowerFrameBottom)), QPoint(column, Row(kLowerFrameTop)));
}

void ChartRenderer::DrawTraces(QPainter& painter, const std::vector<TracePoint>& points, int width,
                               std::span<const QRect> areas) {
    if (width != m_traceWidth) {
        m_traceWidth = width;
        m_processPen.setWidth(width);
        m_setpointPen.setWidth(width);
    }

    // Each end point is clamped into its panel interior on its own; a value that maps to no
    // position at all (not a number) leaves its segments out rather than drawing them anywhere.
    const auto segment = [&painter](const QPen& pen, int xa, int ya, int xb, int yb) {
        if (ya == kNoRow || yb == kNoRow) return;
        painter.setPen(pen);
        painter.drawLine(QPoint(xa, ya), QPoint(xb, yb));
    };

    // Only the segments whose pen can reach into one of the areas, when areas are given.
    const int reach = PenReach(width);
    const auto reaches = [&areas, reach](int xa, int ya, int xb, int yb) {
        if (areas.empty()) return true;
        if (ya == kNoRow || yb == kNoRow) return false;
        const QRect box(QPoint(std::min(xa, xb) - reach, std::min(ya, yb) - reach),
                        QPoint(std::max(xa, xb) + reach, std::max(ya, yb) + reach));
        return std::any_of(areas.begin(), areas.end(),
                           [&box](const QRect& area) { return area.intersects(box); });
    };

    // Pair by pair, process then setpoint then ambient, so where traces cross the later pair
    // lies on top.
    for (std::size_t j = 0; j + 1 < points.size(); ++j) {
        const TracePoint& a = points[j];
        const TracePoint& b = points[j + 1];
        if (!reaches(a.x, a.process, b.x, b.process) &&
            !reaches(a.x, a.setpoint, b.x, b.setpoint) &&
            !reaches(a.x, a.ambient, b.x, b.ambient)) {
            continue;
        }
        segment(m_processPen, a.x, a.process, b.x, b.process);
        segment(m_setpointPen, a.x, a.setpoint, b.x, b.setpoint);
        segment(m_setpointPen, a.x, a.ambient, b.x, b.ambient);
    }
}

void ChartRenderer::DrawMasks(QPainter& painter) {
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
