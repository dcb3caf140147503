#include "ui/led.h"

#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <array>
#include <limits>

#include "common/numbers.h"

namespace tk::ui {

namespace {

constexpr bool kDefaultState = false;
constexpr bool kDefaultBlink = false;
constexpr qint16 kDefaultInterval = 0;
constexpr qint32 kDefaultColor = 0;

const QString kStateKey = QStringLiteral("State");
const QString kBlinkKey = QStringLiteral("Blink");
const QString kIntervalKey = QStringLiteral("Interval");
const QString kColorKey = QStringLiteral("Color");

// QPainter takes angles in sixteenths of a degree, counter-clockwise from 3 o'clock.
constexpr int kDegree = 16;

}  // namespace

Led::Led(QWidget* parent) : QWidget(parent), m_blinkTimer(new QTimer(this)) {
    m_blinkTimer->setObjectName(QStringLiteral("BlinkTimer"));
    connect(m_blinkTimer, &QTimer::timeout, this, &Led::OnBlinkTimer);

    // The socket sits on a button-face background that Qt fills before each paint; the lamp
    // itself only draws its circles.
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    resize(kDefaultSize, kDefaultSize);

    SetState(kDefaultState);
    SetBlink(kDefaultBlink);
    SetInterval(kDefaultInterval);
    SetColor(kDefaultColor);
}

void Led::SetState(bool newState) {
    // The control tick sets both lamps every time, mostly to the state they already have: a lamp
    // whose state and look stay as they were is not repainted.
    const bool unchanged = newState == m_state;
    const bool wasLit = m_lit;
    m_state = newState;
    m_lit = newState;
    if (!newState) {
        StopBlinkTimer();
    } else if (m_blink) {
        StartBlinkTimer();
    }
    if (!unchanged || m_lit != wasLit) update();
}

void Led::SetBlink(bool newBlink) {
    m_blink = newBlink;
    if (!m_state) return;  // a dark lamp starts blinking at its next SetState(true)
    m_lit = true;
    if (newBlink) {
        StartBlinkTimer();
    } else {
        StopBlinkTimer();
    }
    update();
}

void Led::SetInterval(qint16 newInterval) {
    m_interval = newInterval;
    // Restarting begins a whole new period with the new length; nothing visible changes yet.
    if (m_blinkTimerOn) StartBlinkTimer();
}

void Led::SetColor(qint32 newColor) {
    m_color = newColor;
    update();
}

void Led::StartBlinkTimer() {
    m_blinkTimerOn = true;
    m_blinkTimer->stop();
    m_blinkTimer->setInterval(m_interval);
    // A QTimer of interval 0 would fire on every pass of the event loop; the lamp's rule is that
    // an interval of 0 never fires, and a negative one is treated the same way.
    if (m_interval > 0) m_blinkTimer->start();
}

void Led::StopBlinkTimer() {
    m_blinkTimerOn = false;
    m_blinkTimer->stop();
    m_blinkTimer->setInterval(0);
}

void Led::OnBlinkTimer() {
    m_lit = !m_lit;
    update();
}

void Led::Save(QVariantMap& bag) const {
    if (m_state != kDefaultState) bag.insert(kStateKey, m_state);
    if (m_blink != kDefaultBlink) bag.insert(kBlinkKey, m_blink);
    if (m_interval != kDefaultInterval) bag.insert(kIntervalKey, m_interval);
    if (m_color != kDefaultColor) bag.insert(kColorKey, m_color);
}

void Led::Load(const QVariantMap& bag) {
    const bool state = bag.value(kStateKey, kDefaultState).toBool();
    const bool blink = bag.value(kBlinkKey, kDefaultBlink).toBool();
    // A hand-edited value outside the 16-bit range is held at its nearest end rather than
    // wrapped into a different (possibly negative) interval.
    const qlonglong interval = std::clamp<qlonglong>(
        bag.value(kIntervalKey, kDefaultInterval).toLongLong(), std::numeric_limits<qint16>::min(),
        std::numeric_limits<qint16>::max());
    const qint32 color = bag.value(kColorKey, kDefaultColor).toInt();

    SetState(state);
    SetBlink(blink);
    SetInterval(static_cast<qint16>(interval));
    SetColor(color);
}

Led::Geometry Led::GeometryFor(int width, int height) {
    Geometry g;
    g.radius = std::min(width, height) / 2 - 2;
    const double fromSmallest = g.radius - 5;
    g.highlightInset = static_cast<int>(common::RoundHalfEven(2.0 * fromSmallest / 14.0 + 2.0));
    g.highlightArcs = static_cast<int>(common::RoundHalfEven(3.0 * fromSmallest / 14.0 + 1.0));
    return g;
}

QColor Led::FillColor(qint32 color, bool lit) {
    switch (color) {
        case 0:
            return lit ? QColor(255, 0, 0) : QColor(0, 0, 0);
        case 1:
            return lit ? QColor(0, 255, 0) : QColor(0, 82, 0);
        case 2:
            return lit ? QColor(255, 255, 0) : QColor(132, 132, 0);
        case 3:
            return lit ? QColor(133, 25, 255) : QColor(0, 2, 139);
        default:
            return lit ? QColor(0, 255, 0) : QColor(0, 0, 0);
    }
}

QSize Led::sizeHint() const { return {kDefaultSize, kDefaultSize}; }

void Led::paintEvent(QPaintEvent* /*event*/) {
    const Geometry g = GeometryFor(width(), height());
    const QPoint centre(width() / 2, height() / 2);
    const QColor fill = FillColor(m_color, m_lit);
    const QPalette& pal = palette();
    // The socket's shadow side takes the palette's Dark role (the button-shadow colour; Shadow is
    // the darker outer 3-D edge), its lit side the Light role (the 3-D highlight colour).
    const QColor shadow = pal.color(QPalette::Dark);
    const QColor light = pal.color(QPalette::Light);
    const QColor highlight = m_lit ? QColor(Qt::white) : pal.color(QPalette::Button);

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBrush(Qt::NoBrush);

    // On a very small lamp the inner radii fall below zero; such a circle is not drawn at all
    // (a rectangle of negative size would otherwise be drawn mirrored, as a ring).
    const auto arc = [&](int r, int fromDegrees, int spanDegrees, const QColor& colour) {
        if (r < 0) return;
        p.setPen(QPen(colour, 1));
        p.drawArc(QRect(centre.x() - r, centre.y() - r, 2 * r, 2 * r), fromDegrees * kDegree,
                  spanDegrees * kDegree);
    };

    // Sunken socket: shadow over the upper-left half (45 to 225 degrees), highlight over the
    // lower-right half (225 round through 270 and 0 to 44 degrees).
    for (const int r : std::array{g.radius + 1, g.radius}) {
        arc(r, 45, 180, shadow);
        arc(r, 225, 179, light);
    }

    const int body = g.radius - 1;
    if (body >= 0) {
        p.setPen(QPen(fill, 1));
        p.setBrush(fill);
        p.drawEllipse(centre, body, body);
        p.setBrush(Qt::NoBrush);
    }

    // Glint over the upper-left quadrant, from the outermost arc inwards.
    const int outer = g.radius - g.highlightInset;
    for (int r = outer; r >= outer - g.highlightArcs; --r) arc(r, 90, 90, highlight);
}

}  // namespace tk::ui
