/*
 * Loads a run's samples and events into a RunSeries, cuts them to one min/max pair per pixel
 * column, and paints them as traces with grids, markers and a legend. LoadSeries fixes the id and
 * start, then hands over to ExtendSeries, which reads on from the number of samples already held,
 * so the sample vectors must grow together. Times in a series count from its start, and the time
 * axis adds the start back for its labels. Draw and MarkerAt both go through Layout and Window, so
 * a hover position is matched against the same geometry that was painted.
 */
#include "runs/runchart.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

#include "runs/runclock.h"
#include "runs/runstore.h"

namespace tk::runs {

namespace {

// Margins and gap are pixels at an 11-pixel font and grow with it in Layout. kPowerShare is a
// fraction of the inner height, and kMarkerHitPx is not scaled.
constexpr double kLeftMargin = 56.0;
constexpr double kRightMargin = 40.0;
constexpr double kTopMargin = 18.0;
constexpr double kBottomMargin = 34.0;
constexpr double kPanelGap = 10.0;
constexpr double kPowerShare = 0.24;
constexpr double kMarkerHitPx = 4.0;

// A tick step of 1, 2 or 5 times a power of ten that gives about `wanted` ticks over span.
double NiceStep(double span, int wanted) {
    // Written as a negation so that NaN is caught along with zero and negative spans, for which
    // the logarithm below has no usable value.
    if (!(span > 0.0)) return 1.0;
    const double raw = span / wanted;
    const double decade = std::pow(10.0, std::floor(std::log10(raw)));
    // A span of 730 with 6 wanted gives raw 121.7 and decade 100; 100 is too small, so the step is
    // 200.
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * decade >= raw) return m * decade;
    // Reached when rounding in the logarithm leaves raw just above ten decades.
    return 10.0 * decade;
}

// Clock-time steps for the time axis, ms.
std::int64_t TimeStep(std::int64_t span, double widthPx) {
    static constexpr std::int64_t kSteps[] = {
        1'000,      5'000,      10'000,     30'000,     60'000,     120'000,
        300'000,    600'000,    900'000,    1'800'000,  3'600'000,  7'200'000,
        10'800'000, 21'600'000, 43'200'000, 86'400'000, 172'800'000};
    // Allows about 90 pixels per label. At 900 pixels 10 steps may fit, so one hour skips the
    // 5-minute step (12 intervals) and takes 10 minutes (6 intervals).
    const double wanted = std::max(2.0, widthPx / 90.0);
    for (std::int64_t step : kSteps)
        if (static_cast<double>(span) / static_cast<double>(step) <= wanted) return step;
    // Spans too long for the table keep its largest step and get more labels than wanted.
    return kSteps[std::size(kSteps) - 1];
}

QColor MarkerColour(const std::string& kind) {
    if (kind == event::kFault) return QColor(200, 0, 0);
    if (kind == event::kAck) return QColor(230, 140, 0);
    if (kind == event::kLinkLost || kind == event::kLinkRestored) return QColor(120, 0, 160);
    if (kind == event::kHold || kind == event::kResume || kind == event::kHoldback)
        return QColor(0, 120, 120);
    // Kinds not named above share this grey.
    return QColor(90, 90, 90);
}

// Widens lo and hi and never narrows them. Columns without data are skipped, so a caller that
// starts from infinities can tell from them that nothing was found.
void Extend(const std::vector<MinMax>& columns, double& lo, double& hi) {
    for (const MinMax& m : columns) {
        if (!m.any) continue;
        lo = std::min(lo, static_cast<double>(m.min));
        hi = std::max(hi, static_cast<double>(m.max));
    }
}

// The envelope of one series: a polyline through each column's min and max, broken at gaps.
void DrawEnvelope(QPainter& p, const QRectF& panel, const std::vector<MinMax>& columns, double lo,
                  double hi, double xOffset, double step) {
    // An empty range would make the scale below divide by zero.
    if (hi <= lo) return;
    // Where the columns hold spans (many samples each), the trace is drawn as plain one-pixel
    // lines: an antialiased wide pen on thousands of vertical strokes costs tens of times more
    // and shows nothing more.
    std::size_t spans = 0;
    // The condition adds 0 or 1, so this counts the columns whose minimum and maximum differ. The
    // plain pen is used once they exceed a quarter of all columns, such as 251 of 1000.
    for (const MinMax& m : columns) spans += m.any && m.max > m.min;
    p.save();
    if (spans * 4 > columns.size()) {
        p.setRenderHint(QPainter::Antialiasing, false);
        QPen pen = p.pen();
        pen.setWidthF(1.0);
        p.setPen(pen);
    }
    const double scale = panel.height() / (hi - lo);
    QPolygonF line;
    line.reserve(static_cast<qsizetype>(columns.size() * 2));
    auto flush = [&] {
        // A lone point between two gaps has no segment to draw; a second point half a pixel on
        // makes it visible.
        if (line.size() == 1) line.append(line.front() + QPointF(0.5, 0));
        if (!line.isEmpty()) p.drawPolyline(line);
        line.clear();
    };
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const MinMax& m = columns[c];
        if (!m.any) {
            flush();
            continue;
        }
        // Places the point in the middle of its column: column 0 with step 1 lies at xOffset +
        // 0.5.
        const double x = xOffset + (static_cast<double>(c) + 0.5) * step;
        // Painter y grows downwards, so values are subtracted from the panel's bottom edge.
        const double y0 = panel.bottom() - (m.min - lo) * scale;
        const double y1 = panel.bottom() - (m.max - lo) * scale;
        line.append(QPointF(x, y0));
        if (y1 != y0) line.append(QPointF(x, y1));
    }
    flush();
    p.restore();
}

}  // namespace

namespace {
// Builds the marker list from scratch on each call, because new events may belong between markers
// already held. Indexes into the old list do not survive this.
void ReadMarkers(RunStore& store, RunSeries& s) {
    s.markers.clear();
    // Program rows from the samples, so a row shows even where no row event was recorded.
    std::int32_t lastRow = 0;
    // A marker is set where the row number changes to a positive one. Rows 1, 1, 0, 1 give two
    // markers, since the 0 resets lastRow without a marker of its own.
    for (std::size_t i = 0; i < s.row.size(); ++i) {
        if (s.row[i] != lastRow && s.row[i] > 0)
            s.markers.push_back({s.t[i], std::string(event::kRow),
                                 "Row " + std::to_string(s.row[i]), s.process[i]});
        lastRow = s.row[i];
    }
    for (const RunEvent& e : store.Events(s.id)) {
        // Row events are left out because the loop above already marked the rows; keeping them
        // would show a row twice.
        if (e.kind == event::kRow) continue;
        std::string text = e.text.empty() ? e.kind : e.text;
        if (!e.source.empty()) text += " (" + e.source + ")";
        // Events carry absolute times; subtracting the start puts them on the same scale as s.t.
        s.markers.push_back({e.time.epochMs - s.start.epochMs, e.kind, text, e.temperature});
    }
    // Rows were added first, and the stable sort keeps them ahead of events with the same time.
    std::stable_sort(s.markers.begin(), s.markers.end(),
                     [](const auto& a, const auto& b) { return a.t < b.t; });
}
}  // namespace

RunSeries LoadSeries(RunStore& store, std::int64_t id) {
    RunSeries s;
    const auto run = store.Run(id);
    // The id stays 0 here, which ExtendSeries takes as no run and refuses.
    if (!run) return s;
    s.id = id;
    s.start = run->start.time;
    ExtendSeries(store, s);
    return s;
}

bool ExtendSeries(RunStore& store, RunSeries& s) {
    if (s.id == 0) return false;
    // The number of samples held serves as the position to read on from, so s.t must hold exactly
    // the stored samples read so far, with none dropped or thinned out.
    RunStore::Columns c = store.SampleColumns(s.id, static_cast<std::int64_t>(s.t.size()));
    const std::size_t known = s.markers.size();
    // An event can arrive without a new sample. The markers are then read again and their number
    // decides whether the series changed.
    if (c.epochMs.empty() && known > 0) {
        ReadMarkers(store, s);
        return s.markers.size() != known;
    }
    s.t.reserve(s.t.size() + c.epochMs.size());
    for (std::int64_t ms : c.epochMs) s.t.push_back(ms - s.start.epochMs);
    s.process.insert(s.process.end(), c.process.begin(), c.process.end());
    s.setpoint.insert(s.setpoint.end(), c.setpoint.begin(), c.setpoint.end());
    s.power.insert(s.power.end(), c.power.begin(), c.power.end());
    s.row.insert(s.row.end(), c.row.begin(), c.row.end());
    ReadMarkers(store, s);
    return true;
}

namespace {
// Scans from the front because a process value may rise and fall, which rules out a binary search.
// A NaN reading fails the comparison and is passed over; a series that begins above the
// temperature matches at its first sample.
std::optional<std::int64_t> FirstReach(const RunSeries& s, double temperature) {
    for (std::size_t i = 0; i < s.process.size(); ++i)
        if (s.process[i] >= temperature) return s.t[i];
    return std::nullopt;
}
}  // namespace

bool AlignAtTemperature(RunSeries& overlay, const RunSeries& series, double temperature) {
    const auto there = FirstReach(overlay, temperature);
    const auto here = FirstReach(series, temperature);
    if (!there || !here) return false;
    // If the overlay gets there at 500,000 ms and the series at 620,000 ms, the overlay moves
    // 120,000 ms later. The shift can be negative, and overlay times may then fall below 0. It is
    // worked out from the current times, so aligning again at another temperature is possible.
    const std::int64_t shift = *here - *there;
    for (std::int64_t& t : overlay.t) t += shift;
    for (auto& m : overlay.markers) m.t += shift;
    overlay.alignedAt = QString::number(temperature, 'g', 6).toStdString() + " °C";
    return true;
}

Decimated Decimate(const RunSeries& series, std::int64_t t0, std::int64_t t1, int columns) {
    Decimated d;
    d.t0 = t0;
    d.t1 = t1;
    // The vectors stay empty here, and the loops in Extend and DrawEnvelope then do nothing.
    if (columns <= 0 || t1 <= t0) return d;
    const auto n = static_cast<std::size_t>(columns);
    d.process.assign(n, {});
    d.setpoint.assign(n, {});
    d.power.assign(n, {});
    // Binary search for both ends, so series.t must be in ascending order. Using lower_bound twice
    // includes a sample at t0 and excludes one at t1.
    const auto first = std::lower_bound(series.t.begin(), series.t.end(), t0) - series.t.begin();
    const auto last = std::lower_bound(series.t.begin(), series.t.end(), t1) - series.t.begin();
    const double perMs = static_cast<double>(columns) / static_cast<double>(t1 - t0);
    auto put = [](MinMax& m, float v) {
        if (!std::isfinite(v)) return;  // a failed reading leaves a gap
        // The first value sets both ends; otherwise the default 0 would count as a reading.
        if (!m.any) {
            m = {v, v, true};
        } else {
            m.min = std::min(m.min, v);
            m.max = std::max(m.max, v);
        }
    };
    // Power is optional: without a value per time it is skipped and its columns stay empty.
    // Process and setpoint are indexed unchecked and must be as long as t.
    const bool hasPower = series.power.size() == series.t.size();
    for (auto i = static_cast<std::size_t>(first); i < static_cast<std::size_t>(last); ++i) {
        // With 600 columns over 60,000 ms, a sample at 1,230 ms falls at 12.3, so in column 12.
        // The limit n - 1 catches a sample just before t1 that rounding would push past the end.
        const auto c = std::min<std::size_t>(
            n - 1, static_cast<std::size_t>(static_cast<double>(series.t[i] - t0) * perMs));
        put(d.process[c], series.process[i]);
        put(d.setpoint[c], series.setpoint[i]);
        if (hasPower) put(d.power[c], series.power[i]);
    }
    return d;
}

RunChartRenderer::RunChartRenderer() {
    m_font = QFont(QStringLiteral("Liberation Sans"));
    // Layout divides by this size, so the margins apply unscaled here. The font must stay sized in
    // pixels, since pixelSize() gives -1 for one sized in points.
    m_font.setPixelSize(11);
    m_axisPen = QPen(Qt::black, 1.0);
    m_gridPen = QPen(QColor(215, 215, 215), 1.0);
    m_processPen = QPen(QColor(200, 30, 30), 1.5);
    m_setpointPen = QPen(QColor(30, 60, 200), 1.2);
    m_powerPen = QPen(QColor(20, 140, 40), 1.5);
    m_overlayPen = QPen(QColor(240, 160, 160), 1.5);
    m_rowPen = QPen(QColor(150, 150, 150), 1.0, Qt::DashLine);
}

// The lower bound keeps the font size valid and the scale in Layout positive.
void RunChartRenderer::SetFontPixelSize(int pixels) { m_font.setPixelSize(std::max(6, pixels)); }

RunChartLayout RunChartRenderer::Layout(const QRectF& area, const RunChartView& view) const {
    const double scale = m_font.pixelSize() / 11.0;
    QRectF inner = area.adjusted(kLeftMargin * scale, kTopMargin * scale, -kRightMargin * scale,
                                 -kBottomMargin * scale);
    RunChartLayout layout;
    if (!view.showPower) {
        layout.temperature = inner;
        return layout;
    }
    // An inner height of 500 at scale 1 gives 120 to power, 10 to the gap and 370 to temperature.
    // Both panels keep the same left edge and width, so one time has the same x in both.
    const double powerHeight = inner.height() * kPowerShare;
    layout.temperature = QRectF(inner.left(), inner.top(), inner.width(),
                                inner.height() - powerHeight - kPanelGap * scale);
    layout.power = QRectF(inner.left(), inner.bottom() - powerHeight, inner.width(), powerHeight);
    return layout;
}

std::pair<std::int64_t, std::int64_t> RunChartRenderer::Window(const RunSeries& series,
                                                               const RunChartView& view) {
    if (view.t1 > view.t0) return {view.t0, view.t1};
    // The extra millisecond brings the last sample inside the half-open window. The one-minute
    // minimum gives an empty or new run a width that callers can divide by.
    return {0, std::max<std::int64_t>(series.DurationMs() + 1, 60'000)};
}

std::pair<double, double> RunChartRenderer::TemperatureRange(const RunSeries& series,
                                                             const RunChartView& view,
                                                             const RunSeries* overlay) const {
    if (!view.autoscale) return {view.yMin, view.yMax};
    const auto [t0, t1] = Window(series, view);
    double lo = INFINITY, hi = -INFINITY;
    // 256 columns are enough at any chart width, because the minima and maxima keep the extremes
    // however many samples share a column.
    const Decimated d = Decimate(series, t0, t1, 256);
    Extend(d.process, lo, hi);
    Extend(d.setpoint, lo, hi);
    if (overlay) {
        const Decimated o = Decimate(*overlay, t0, t1, 256);
        // Draw shows nothing but the process trace of an overlay, so its setpoint does not stretch
        // the axis.
        Extend(o.process, lo, hi);
    }
    if (!std::isfinite(lo)) return {0.0, 100.0};
    // A flat trace gets a span of at least one degree: a constant 25 becomes 24.5 to 25.5.
    if (hi - lo < 1.0) {
        lo -= 0.5;
        hi += 0.5;
    }
    // Rounds outwards to whole steps: 23 to 655 gives step 200 and the range 0 to 800.
    const double step = NiceStep(hi - lo, 6);
    return {std::floor(lo / step) * step, std::ceil(hi / step) * step};
}

// Paints from back to front: background, grids, markers, traces, frames, legend. The outer save
// and restore hand the painter back with the state it came with.
void RunChartRenderer::Draw(QPainter& p, const QRectF& area, const RunSeries& series,
                            const RunChartView& view, const RunSeries* overlay) const {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setFont(m_font);
    p.fillRect(area, Qt::white);
    const RunChartLayout layout = Layout(area, view);
    const auto [t0, t1] = Window(series, view);
    const auto [lo, hi] = TemperatureRange(series, view, overlay);
    const QRectF& tp = layout.temperature;
    // About one column per unit of width, rounded up, with step making up the fraction: 600.4 wide
    // gives 601 columns of just under 1.
    const int columns = std::max(1, static_cast<int>(std::ceil(tp.width())));
    const double step = tp.width() / columns;
    const QFontMetricsF fm(m_font);
    const double textH = fm.height();

    // Temperature grid and labels.
    const double yStep = NiceStep(hi - lo, 6);
    // The small allowance keeps the top line when repeated addition ends slightly above hi.
    for (double v = lo; v <= hi + yStep * 1e-6; v += yStep) {
        const double y = tp.bottom() - (v - lo) / (hi - lo) * tp.height();
        p.setPen(m_gridPen);
        p.drawLine(QPointF(tp.left(), y), QPointF(tp.right(), y));
        p.setPen(m_axisPen);
        p.drawText(QRectF(area.left(), y - textH / 2, tp.left() - area.left() - 4, textH),
                   Qt::AlignRight | Qt::AlignVCenter, QString::number(v, 'g', 6));
    }
    p.save();
    p.translate(area.left() + textH * 0.2, tp.center().y());
    p.rotate(-90);
    p.drawText(QRectF(-tp.height() / 2, 0, tp.height(), textH), Qt::AlignCenter,
               QStringLiteral("°C"));
    p.restore();

    // Clock-time grid and labels under the lowest panel.
    const QRectF& bottomPanel = layout.power.isEmpty() ? tp : layout.power;
    const std::int64_t tStep = TimeStep(t1 - t0, tp.width());
    // Ticks are counted in local time so that they fall on round clock times there, daily ones on
    // local midnight. The offset at the run's start holds for the whole axis.
    const std::int64_t offsetMs = static_cast<std::int64_t>(series.start.offsetSec) * 1000;
    const std::int64_t localStart = series.start.epochMs + offsetMs;
    // Rounds up to a whole step: a window opening at 10:03 with 10-minute steps has its first tick
    // at 10:10.
    std::int64_t firstLocal = (localStart + t0 + tStep - 1) / tStep * tStep;
    const bool withDate = t1 - t0 > 86'400'000 / 2;
    for (std::int64_t local = firstLocal; local <= localStart + t1; local += tStep) {
        const double x = tp.left() + static_cast<double>(local - localStart - t0) /
                                         static_cast<double>(t1 - t0) * tp.width();
        p.setPen(m_gridPen);
        p.drawLine(QPointF(x, tp.top()), QPointF(x, tp.bottom()));
        if (!layout.power.isEmpty())
            p.drawLine(QPointF(x, layout.power.top()), QPointF(x, layout.power.bottom()));
        const RunTime at{local - offsetMs, series.start.offsetSec};
        const QDateTime when = DateTimeOf(at);
        QString label =
            when.toString(tStep < 60'000 ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
        // In windows longer than half a day, a midnight tick shows the date instead of 00:00.
        if (withDate && when.time().hour() == 0 && when.time().minute() == 0)
            label = when.toString(QStringLiteral("dd MMM"));
        p.setPen(m_axisPen);
        p.drawText(QRectF(x - 40, bottomPanel.bottom() + 3, 80, textH),
                   Qt::AlignHCenter | Qt::AlignTop, label);
    }
    // Without a run there is no start to name (not the epoch).
    p.drawText(QRectF(tp.left(), bottomPanel.bottom() + 3 + textH, tp.width(), textH),
               Qt::AlignHCenter | Qt::AlignTop,
               series.start.epochMs == 0
                   ? QStringLiteral("Clock time")
                   : QStringLiteral("Clock time (from %1)").arg(ClockText(series.start, false)));

    // Program rows and events.
    for (const RunSeries::Marker& m : series.markers) {
        // The same half-open window as in Decimate and MarkerAt.
        if (m.t < t0 || m.t >= t1) continue;
        const double x =
            tp.left() + static_cast<double>(m.t - t0) / static_cast<double>(t1 - t0) * tp.width();
        if (m.kind == event::kRow) {
            p.setPen(m_rowPen);
            p.drawLine(QPointF(x, tp.top()), QPointF(x, tp.bottom()));
            p.setPen(m_axisPen);
            // Shows what follows the first space, so "Row 12" becomes "12". Without a space, npos
            // + 1 wraps to 0 and the whole text is drawn.
            p.drawText(QRectF(x + 2, tp.top() - textH, 60, textH), Qt::AlignLeft | Qt::AlignBottom,
                       QString::fromStdString(m.text.substr(m.text.find(' ') + 1)));
        } else {
            const QColor colour = MarkerColour(m.kind);
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            const double s = textH * 0.35;
            // A triangle hanging from the panel's top edge, its tip at the event's time.
            const QPointF tri[3] = {QPointF(x - s, tp.top()), QPointF(x + s, tp.top()),
                                    QPointF(x, tp.top() + 1.6 * s)};
            p.drawPolygon(tri, 3);
            if (m.kind == event::kFault || m.kind == event::kLinkLost) {
                QPen pen(colour, 1.0, Qt::DotLine);
                p.setPen(pen);
                p.drawLine(QPointF(x, tp.top() + 1.6 * s), QPointF(x, tp.bottom()));
            }
            // Without this reset the frames drawn later with drawRect would be filled with the
            // marker colour and cover the traces.
            p.setBrush(Qt::NoBrush);
        }
    }

    p.save();
    // A fixed range can leave values outside the panel. The extra pixel on each side keeps lines
    // on the edge from being cut.
    p.setClipRect(tp.adjusted(-1, -1, 1, 1));
    if (overlay) {
        const Decimated o = Decimate(*overlay, t0, t1, columns);
        p.setPen(m_overlayPen);
        DrawEnvelope(p, tp, o.process, lo, hi, tp.left(), step);
    }
    // Reduced once here; the power panel below takes its columns from the same result.
    const Decimated d = Decimate(series, t0, t1, columns);
    p.setPen(m_setpointPen);
    DrawEnvelope(p, tp, d.setpoint, lo, hi, tp.left(), step);
    p.setPen(m_processPen);
    DrawEnvelope(p, tp, d.process, lo, hi, tp.left(), step);
    p.restore();
    p.setPen(m_axisPen);
    p.drawRect(tp);

    if (!layout.power.isEmpty()) {
        const QRectF& pp = layout.power;
        for (int v = 0; v <= 100; v += 50) {
            const double y = pp.bottom() - v / 100.0 * pp.height();
            p.setPen(m_gridPen);
            p.drawLine(QPointF(pp.left(), y), QPointF(pp.right(), y));
            p.setPen(m_axisPen);
            p.drawText(QRectF(area.left(), y - textH / 2, pp.left() - area.left() - 4, textH),
                       Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("%1 %").arg(v));
        }
        p.save();
        p.setClipRect(pp.adjusted(-1, -1, 1, 1));
        p.setPen(m_powerPen);
        // Power has a fixed scale of 0 to 100. The step from the temperature panel fits because
        // both panels are equally wide.
        DrawEnvelope(p, pp, d.power, 0.0, 100.0, pp.left(), step);
        p.restore();
        p.setPen(m_axisPen);
        p.drawRect(pp);
    }

    // Legend.
    double lx = tp.left() + 6;
    const double ly = tp.top() + textH * 0.8;
    auto legend = [&](const QPen& pen, const QString& text) {
        p.setPen(QPen(pen.color(), 2.0));
        p.drawLine(QPointF(lx, ly + textH / 2), QPointF(lx + 14, ly + textH / 2));
        p.setPen(m_axisPen);
        const double w = fm.horizontalAdvance(text);
        p.drawText(QRectF(lx + 18, ly, w + 2, textH), Qt::AlignLeft | Qt::AlignVCenter, text);
        // Moves on by the line sample, the text and a gap, so the order of the calls below is the
        // order on screen.
        lx += 18 + w + 12;
    };
    legend(m_processPen, QStringLiteral("Process"));
    legend(m_setpointPen, QStringLiteral("Setpoint"));
    if (!layout.power.isEmpty()) legend(m_powerPen, QStringLiteral("Power"));
    if (overlay)
        legend(m_overlayPen, overlay->alignedAt.empty()
                                 ? QStringLiteral("Run %1 (from its start)").arg(overlay->id)
                                 : QStringLiteral("Run %1 (aligned at %2)")
                                       .arg(overlay->id)
                                       .arg(QString::fromStdString(overlay->alignedAt)));
    p.restore();
}

std::optional<std::size_t> RunChartRenderer::MarkerAt(const QRectF& area, const RunSeries& series,
                                                      const RunChartView& view, double x) const {
    const RunChartLayout layout = Layout(area, view);
    const auto [t0, t1] = Window(series, view);
    std::optional<std::size_t> best;
    // The tiny addition lets a marker exactly 4 pixels away count despite rounding.
    double bestDistance = kMarkerHitPx + 1e-9;
    for (std::size_t i = 0; i < series.markers.size(); ++i) {
        const auto& m = series.markers[i];
        if (m.t < t0 || m.t >= t1) continue;
        const double mx = layout.temperature.left() + static_cast<double>(m.t - t0) /
                                                          static_cast<double>(t1 - t0) *
                                                          layout.temperature.width();
        const double distance = std::fabs(mx - x);
        // With equal distances the later marker wins, which is the one painted on top.
        if (distance <= bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

}  // namespace tk::runs
