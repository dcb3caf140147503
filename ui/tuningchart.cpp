/*
 * Draws two panels, one above the other: a run's readings with the model's response to the same
 * samples, and a predicted step with its setpoint. SetRun and SetPredicted turn their input into
 * lists of time and temperature points and ask for a repaint; no pixels are worked out until
 * paintEvent. There RangeOf finds the axis limits, DrawPanel draws the frame and labels, and
 * Envelope maps the points into the rectangle given by PlotOf. The two setters don't depend on
 * each other and can be called in either order.
 */
#include "ui/tuningchart.h"

#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <limits>

namespace tk::ui {

namespace {

constexpr int kTitleHeight = 14;
constexpr int kLeftMargin = 34;
constexpr int kGap = 6;
// The predicted step is shown for this many times its settling within 0.5 degrees C, and for
// at least this long.
constexpr double kStepViewSettlings = 2.5;
constexpr double kShortestStepViewS = 30.0;

const QColor kMeasuredColor(20, 20, 20);
const QColor kModelColor(200, 30, 30);
const QColor kSetpointColor(30, 110, 200);

struct Range {
    double x0 = 0.0;
    double x1 = 1.0;
    double y0 = 0.0;
    double y1 = 1.0;
};

// Limits that hold all the points plus extraY, which is left out when it is NaN. The y range gets
// 5 % more at both ends so that a curve doesn't run along the frame.
Range RangeOf(std::initializer_list<const std::vector<QPointF>*> series, double extraY) {
    Range r{std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
            std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest()};
    for (const auto* points : series) {
        for (const QPointF& p : *points) {
            r.x0 = std::min(r.x0, p.x());
            r.x1 = std::max(r.x1, p.x());
            r.y0 = std::min(r.y0, p.y());
            r.y1 = std::max(r.y1, p.y());
        }
    }
    if (std::isfinite(extraY)) {
        r.y0 = std::min(r.y0, extraY);
        r.y1 = std::max(r.y1, extraY);
    }
    // Envelope divides by both spans, so neither may be zero. A single point at 5 s and 20 degrees
    // gives x 5 to 6 and y 19.5 to 20.5, which the padding widens to 19.45 to 20.55.
    if (!(r.x1 > r.x0)) r.x1 = r.x0 + 1.0;
    if (!(r.y1 > r.y0)) {
        r.y0 -= 0.5;
        r.y1 += 0.5;
    }
    const double pad = 0.05 * (r.y1 - r.y0);
    r.y0 -= pad;
    r.y1 += pad;
    return r;
}

// The series in the plot's pixels, one lowest and one highest point per pixel column, so a long
// run's relay swings stay visible and drawing costs the width, not the run's length.
QPolygonF Envelope(const std::vector<QPointF>& points, const Range& r, const QRectF& plot) {
    QPolygonF line;
    if (points.empty()) return line;
    const auto px = [&](double x) {
        return plot.left() + (x - r.x0) / (r.x1 - r.x0) * plot.width();
    };
    const auto py = [&](double y) {
        return plot.bottom() - (y - r.y0) / (r.y1 - r.y0) * plot.height();
    };
    // The lowest int stands for "no column yet", so the first flush adds nothing. Points must come
    // in time order: a column left and entered again would be drawn twice.
    int column = std::numeric_limits<int>::min();
    double lo = 0.0;
    double hi = 0.0;
    bool loFirst = true;
    const auto flush = [&] {
        if (column == std::numeric_limits<int>::min()) return;
        const double x = static_cast<double>(column) + 0.5;
        line << QPointF(x, py(loFirst ? lo : hi));
        if (lo != hi) line << QPointF(x, py(loFirst ? hi : lo));
    };
    for (const QPointF& p : points) {
        const int c = static_cast<int>(std::floor(px(p.x())));
        if (c != column) {
            flush();
            column = c;
            lo = hi = p.y();
            loFirst = true;
            continue;
        }
        // A new low after the column's first point puts the high end first in the line. Readings
        // 20, 22, 19 in one column give 22 then 19, so the line leaves the column at its low end.
        if (p.y() < lo) {
            lo = p.y();
            loFirst = false;
        }
        if (p.y() > hi) hi = p.y();
    }
    // The loop flushes a column only when the next one begins, so the last is still pending here.
    flush();
    return line;
}

QString Short(double value) { return QString::number(value, 'f', std::abs(value) < 10.0 ? 1 : 0); }

void DrawPanel(QPainter& painter, const QRectF& area, const QString& title, const Range& r) {
    // Must stay the same rectangle as PlotOf returns, or the curves would be drawn off their
    // frame. The title height is taken off twice: once for the title, once for the time label
    // below the plot.
    const QRectF plot(area.left() + kLeftMargin, area.top() + kTitleHeight,
                      area.width() - kLeftMargin - 2, area.height() - kTitleHeight - kTitleHeight);
    painter.setPen(QColor(60, 60, 60));
    painter.drawText(QRectF(area.left(), area.top(), area.width(), kTitleHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, title);
    painter.setPen(QColor(150, 150, 150));
    painter.drawRect(plot);
    painter.setPen(QColor(60, 60, 60));
    const QRectF yLabels(area.left(), plot.top(), kLeftMargin - 3, plot.height());
    painter.drawText(yLabels, Qt::AlignRight | Qt::AlignTop, Short(r.y1));
    painter.drawText(yLabels, Qt::AlignRight | Qt::AlignBottom, Short(r.y0));
    // The label gives the length of the time axis, not the time at its right end.
    painter.drawText(QRectF(plot.left(), plot.bottom(), plot.width(), kTitleHeight),
                     Qt::AlignRight | Qt::AlignVCenter, Short(r.x1 - r.x0) + QStringLiteral(" s"));
}

QRectF PlotOf(const QRectF& area) {
    return {area.left() + kLeftMargin, area.top() + kTitleHeight, area.width() - kLeftMargin - 2,
            area.height() - kTitleHeight - kTitleHeight};
}

}  // namespace

TuningChart::TuningChart(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("AutotuneChart"));
    // Qt no longer clears the background with this attribute, so paintEvent has to fill the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TuningChart::SetRun(const std::vector<control::ModelSample>& record,
                         const std::optional<control::FurnaceModel>& model) {
    m_measured.clear();
    m_modelled.clear();
    m_measured.reserve(record.size());
    for (const control::ModelSample& s : record) m_measured.emplace_back(s.timeS, s.tempC);
    if (model) {
        // The response is matched to the record by index and takes its times from there, so it
        // must not be longer than the record.
        const std::vector<double> reading = control::ModelResponse(*model, record);
        m_modelled.reserve(reading.size());
        for (std::size_t i = 0; i < reading.size(); ++i) {
            m_modelled.emplace_back(record[i].timeS, reading[i]);
        }
    }
    update();
}

void TuningChart::SetPredicted(const std::optional<control::PredictedStep>& step) {
    m_predicted.clear();
    m_hasStep = step.has_value();
    m_setpointC = step ? step->toC : 0.0;
    if (step && !step->readingC.empty()) {
        // The step up to a little past its settling and its peak: the simulation runs on long
        // enough for a slow swing to show, which would press a step of half a minute into a wall
        // at the panel's left edge.
        const std::size_t n = step->readingC.size();
        // max_element needs at least one reading, which the check above ensures. The result is a
        // tick index, turned into seconds below.
        const auto peakTick =
            static_cast<double>(std::max_element(step->readingC.begin(), step->readingC.end()) -
                                step->readingC.begin());
        // Starts as the whole simulation and is only ever shortened. With 1 s ticks, 600 s
        // simulated, settling at 40 s and the peak at 20 s, the view is the largest of 30, 100 and
        // 30 s, so 100 s. A settling time that isn't finite keeps the whole step.
        double shownS = static_cast<double>(n - 1) * step->tickS;
        if (std::isfinite(step->figures.settleTightS)) {
            shownS = std::min(shownS, std::max({kShortestStepViewS,
                                                kStepViewSettlings * step->figures.settleTightS,
                                                1.5 * peakTick * step->tickS}));
        }
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) * step->tickS;
            if (t > shownS) break;
            m_predicted.emplace_back(t, step->readingC[i]);
        }
    }
    update();
}

void TuningChart::Clear() {
    SetRun({}, std::nullopt);
    SetPredicted(std::nullopt);
}

QSize TuningChart::sizeHint() const { return {340, 200}; }
QSize TuningChart::minimumSizeHint() const { return {200, 170}; }

void TuningChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    QFont font = painter.font();
    font.setPointSizeF(std::max(6.0, font.pointSizeF() - 1.0));
    painter.setFont(font);
    // At the hinted 340 by 200 pixels each panel is 97 high, which leaves a plot of 304 by 69.
    const double half = (height() - kGap) / 2.0;
    const QRectF top(0, 0, width(), half);
    const QRectF bottom(0, half + kGap, width(), half);

    // The fit: the readings in black, the model's in red.
    const Range fit = RangeOf({&m_measured, &m_modelled}, std::numeric_limits<double>::quiet_NaN());
    DrawPanel(painter, top,
              m_modelled.empty() ? QStringLiteral("Run: measured (no model)")
                                 : QStringLiteral("Run: measured (black), model (red)"),
              fit);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kMeasuredColor, 1.0));
    painter.drawPolyline(Envelope(m_measured, fit, PlotOf(top)));
    painter.setPen(QPen(kModelColor, 1.2));
    painter.drawPolyline(Envelope(m_modelled, fit, PlotOf(top)));
    // Off again so that the lower panel's frame is drawn with sharp lines, as the upper one is.
    painter.setRenderHint(QPainter::Antialiasing, false);

    // The predicted step, its setpoint dashed.
    const Range step =
        RangeOf({&m_predicted}, m_hasStep ? m_setpointC : std::numeric_limits<double>::quiet_NaN());
    DrawPanel(painter, bottom,
              m_hasStep ? QStringLiteral("Predicted step with the proposed values")
                        : QStringLiteral("No predicted step (no model)"),
              step);
    if (m_hasStep) {
        const QRectF plot = PlotOf(bottom);
        const double y =
            plot.bottom() - (m_setpointC - step.y0) / (step.y1 - step.y0) * plot.height();
        // The setpoint was part of the range, so this line falls inside the plot even when the
        // reading never gets there.
        painter.setPen(QPen(kSetpointColor, 1.0, Qt::DashLine));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(kMeasuredColor, 1.2));
        painter.drawPolyline(Envelope(m_predicted, step, plot));
    }
}

}  // namespace tk::ui
