#include "ui/led.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QTimer>
#include <QTimerEvent>
#include <QWindow>
#include <functional>

namespace tk::ui {
namespace {

QTimer* BlinkTimerOf(Led& led) {
    auto* timer = led.findChild<QTimer*>(QStringLiteral("BlinkTimer"));
    EXPECT_NE(timer, nullptr);
    return timer;
}

// Delivers one timeout of a running blink timer, as the event loop would when its period ends.
void FireBlinkTimer(Led& led) {
    QTimer* timer = BlinkTimerOf(led);
    ASSERT_TRUE(timer->isActive());
    QTimerEvent tick(timer->timerId());
    QCoreApplication::sendEvent(timer, &tick);
}

// A palette whose socket, highlight and face colours are told apart at a glance.
QPalette DistinctPalette() {
    QPalette pal;
    pal.setColor(QPalette::Button, QColor(200, 190, 180));
    pal.setColor(QPalette::Dark, QColor(100, 90, 80));
    pal.setColor(QPalette::Light, QColor(250, 240, 230));
    return pal;
}

QImage Render(Led& led) { return led.grab().toImage().convertToFormat(QImage::Format_RGB32); }

// ---- geometry ----

struct GeometryCase {
    int width, height;
    Led::Geometry expected;
};

TEST(LedGeometry, RadiusAndHighlightFollowTheSmallerSide) {
    const GeometryCase cases[] = {
        {25, 25, {10, 3, 2}},                       // the main window's relay lamps
        {45, 45, {20, 4, 4}},                       // a new lamp
        {45, 25, {10, 3, 2}},                       // the smaller side decides
        {25, 46, {10, 3, 2}}, {14, 14, {5, 2, 1}},  // start of the documented range
        {28, 28, {12, 3, 2}},                       // b = 2.5 rounds to the even 2
        {84, 84, {40, 7, 8}},  // b = 8.5 rounds to the even 8; the lines continue past R = 19
        {10, 10, {3, 2, 1}},  {4, 4, {0, 1, 0}},   {1, 1, {-2, 1, 0}},  // b = -0.5 rounds to 0
        {0, 0, {-2, 1, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Led::GeometryFor(c.width, c.height), c.expected) << c.width << "x" << c.height;
    }
}

// ---- colours ----

TEST(LedColor, TableOfLitAndDarkFills) {
    struct Case {
        qint32 color;
        QColor lit, dark;
    };
    const Case cases[] = {
        {0, {255, 0, 0}, {0, 0, 0}},       {1, {0, 255, 0}, {0, 82, 0}},
        {2, {255, 255, 0}, {132, 132, 0}}, {3, {133, 25, 255}, {0, 2, 139}},
        {7, {0, 255, 0}, {0, 0, 0}},       {-1, {0, 255, 0}, {0, 0, 0}},
        {4, {0, 255, 0}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Led::FillColor(c.color, true), c.lit) << c.color;
        EXPECT_EQ(Led::FillColor(c.color, false), c.dark) << c.color;
    }
}

// ---- setters and blinking ----

TEST(LedSetters, NewLampIsDarkSteadyRedAndFortyFivePixels) {
    Led led;
    EXPECT_FALSE(led.State());
    EXPECT_FALSE(led.Blink());
    EXPECT_EQ(led.Interval(), 0);
    EXPECT_EQ(led.Color(), 0);
    EXPECT_FALSE(led.IsLit());
    EXPECT_FALSE(BlinkTimerOf(led)->isActive());
    EXPECT_EQ(led.size(), QSize(45, 45));
    EXPECT_EQ(led.sizeHint(), QSize(45, 45));
}

TEST(LedSetters, SteadyLampStartsBlinkingLitAndAlternates) {
    Led led;
    led.SetState(true);
    EXPECT_TRUE(led.IsLit());
    EXPECT_FALSE(BlinkTimerOf(led)->isActive());

    led.SetInterval(500);
    EXPECT_FALSE(BlinkTimerOf(led)->isActive()) << "an interval alone starts nothing";

    led.SetBlink(true);
    QTimer* timer = BlinkTimerOf(led);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 500);
    EXPECT_TRUE(led.IsLit());

    FireBlinkTimer(led);
    EXPECT_FALSE(led.IsLit());
    EXPECT_TRUE(led.State()) << "blinking leaves the stored state alone";
    FireBlinkTimer(led);
    EXPECT_TRUE(led.IsLit());
}

TEST(LedSetters, IntervalChangeWhileBlinkingRestartsWithTheNewPeriod) {
    Led led;
    led.SetInterval(500);
    led.SetBlink(true);
    led.SetState(true);
    FireBlinkTimer(led);
    ASSERT_FALSE(led.IsLit());

    led.SetInterval(200);
    QTimer* timer = BlinkTimerOf(led);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 200);
    EXPECT_FALSE(led.IsLit()) << "the phase shown is not touched";
}

TEST(LedSetters, BlinkWhileDarkWaitsForTheNextStateOn) {
    Led led;
    led.SetInterval(300);
    led.SetBlink(true);
    EXPECT_FALSE(BlinkTimerOf(led)->isActive());
    EXPECT_FALSE(led.IsLit());

    led.SetState(true);
    EXPECT_TRUE(BlinkTimerOf(led)->isActive());
    EXPECT_EQ(BlinkTimerOf(led)->interval(), 300);
    EXPECT_TRUE(led.IsLit());
}

TEST(LedSetters, StateOffEndsBlinkingAndShowsDarkInEitherPhase) {
    for (const bool inDarkPhase : {false, true}) {
        Led led;
        led.SetInterval(500);
        led.SetState(true);
        led.SetBlink(true);
        if (inDarkPhase) FireBlinkTimer(led);

        led.SetState(false);
        QTimer* timer = BlinkTimerOf(led);
        EXPECT_FALSE(timer->isActive()) << inDarkPhase;
        EXPECT_EQ(timer->interval(), 0) << inDarkPhase;
        EXPECT_FALSE(led.IsLit()) << inDarkPhase;
        EXPECT_TRUE(led.Blink()) << inDarkPhase;

        // Nothing stale restarts the lamp: an interval change while off stays idle.
        led.SetInterval(250);
        EXPECT_FALSE(timer->isActive()) << inDarkPhase;
    }
}

TEST(LedSetters, BlinkOffInTheDarkPhaseShowsSteadyLit) {
    Led led;
    led.SetInterval(500);
    led.SetState(true);
    led.SetBlink(true);
    FireBlinkTimer(led);
    ASSERT_FALSE(led.IsLit());

    led.SetBlink(false);
    EXPECT_TRUE(led.IsLit());
    EXPECT_FALSE(BlinkTimerOf(led)->isActive());
    EXPECT_EQ(BlinkTimerOf(led)->interval(), 0);
}

TEST(LedSetters, IntervalZeroOrNegativeNeverFiresButALaterIntervalDoes) {
    for (const qint16 idle : {qint16{0}, qint16{-5}}) {
        Led led;
        led.SetInterval(idle);
        led.SetState(true);
        led.SetBlink(true);
        // A Qt timer of interval 0 would fire on every pass of the event loop.
        EXPECT_FALSE(BlinkTimerOf(led)->isActive()) << idle;
        EXPECT_TRUE(led.IsLit()) << idle;
        QCoreApplication::processEvents();
        EXPECT_TRUE(led.IsLit()) << idle;

        // The blink timer was started, only with a period that cannot fire: a period above 0
        // given afterwards sets it going.
        led.SetInterval(400);
        EXPECT_TRUE(BlinkTimerOf(led)->isActive()) << idle;
        EXPECT_EQ(BlinkTimerOf(led)->interval(), 400) << idle;
    }
}

// ---- which setters repaint ----

// Shows a lamp on the offscreen screen and counts the paint events that each change causes.
class LedRepaint : public ::testing::Test, public QObject {
protected:
    void SetUp() override {
        m_led.installEventFilter(this);
        m_led.show();
        for (int i = 0; i < 100 && !IsExposed(); ++i) QCoreApplication::processEvents();
        ASSERT_TRUE(IsExposed());
        QCoreApplication::processEvents();
    }

    int PaintsCausedBy(const std::function<void()>& change) {
        QCoreApplication::processEvents();
        m_paints = 0;
        change();
        QCoreApplication::processEvents();
        return m_paints;
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_led && event->type() == QEvent::Paint) ++m_paints;
        return false;
    }

    bool IsExposed() const {
        return m_led.windowHandle() != nullptr && m_led.windowHandle()->isExposed();
    }

    Led m_led;
    int m_paints = 0;
};

TEST_F(LedRepaint, StateAndColorRepaintIntervalDoesNot) {
    EXPECT_EQ(PaintsCausedBy([&] { m_led.SetState(true); }), 1);
    EXPECT_EQ(PaintsCausedBy([&] { m_led.SetColor(2); }), 1);
    EXPECT_EQ(PaintsCausedBy([&] { m_led.SetInterval(300); }), 0);
    EXPECT_EQ(PaintsCausedBy([&] { m_led.SetBlink(true); }), 1);
    EXPECT_EQ(PaintsCausedBy([&] { FireBlinkTimer(m_led); }), 1);
    EXPECT_EQ(PaintsCausedBy([&] { m_led.SetInterval(600); }), 0);
    EXPECT_EQ(PaintsCausedBy([&] { m_led.SetState(false); }), 1);
}

// The control tick sets each lamp twice a second, nearly always to the state it has.
TEST_F(LedRepaint, SettingTheStateItHasDoesNotRepaint) {
    EXPECT_EQ(PaintsCausedBy([&] { m_led.SetState(false); }), 0);
    EXPECT_EQ(PaintsCausedBy([&] { m_led.SetState(true); }), 1);
    EXPECT_EQ(PaintsCausedBy([&] { m_led.SetState(true); }), 0);
    // A blinking lamp caught dark is lit again by the same state, and that shows.
    EXPECT_EQ(PaintsCausedBy([&] {
                  m_led.SetInterval(300);
                  m_led.SetBlink(true);
              }),
              1);
    EXPECT_EQ(PaintsCausedBy([&] { FireBlinkTimer(m_led); }), 1);
    ASSERT_FALSE(m_led.IsLit());
    EXPECT_EQ(PaintsCausedBy([&] { m_led.SetState(true); }), 1);
    EXPECT_TRUE(m_led.IsLit());
}

TEST_F(LedRepaint, BlinkWhileDarkDoesNotRepaint) {
    EXPECT_EQ(PaintsCausedBy([&] { m_led.SetBlink(true); }), 0);
    EXPECT_EQ(PaintsCausedBy([&] { m_led.SetBlink(false); }), 0);
}

// ---- saving and loading ----

TEST(LedStorage, DefaultsAreNotStored) {
    Led led;
    QVariantMap bag;
    led.Save(bag);
    EXPECT_TRUE(bag.isEmpty());

    led.SetState(true);
    led.SetColor(3);
    led.Save(bag);
    EXPECT_EQ(bag, (QVariantMap{{"State", true}, {"Color", 3}}));
}

TEST(LedStorage, LoadRestoresAStoredBlinkingLamp) {
    Led original;
    original.SetState(true);
    original.SetBlink(true);
    original.SetInterval(500);
    original.SetColor(2);
    QVariantMap bag;
    original.Save(bag);
    ASSERT_EQ(bag.size(), 4);

    Led loaded;
    loaded.Load(bag);
    EXPECT_TRUE(loaded.State());
    EXPECT_TRUE(loaded.Blink());
    EXPECT_EQ(loaded.Interval(), 500);
    EXPECT_EQ(loaded.Color(), 2);
    // State, Blink, Interval in that order: the timer starts with 0 and the interval then sets it
    // going.
    EXPECT_TRUE(BlinkTimerOf(loaded)->isActive());
    EXPECT_EQ(BlinkTimerOf(loaded)->interval(), 500);
    EXPECT_TRUE(loaded.IsLit());
}

TEST(LedStorage, AbsentKeysLoadAsDefaults) {
    Led led;
    led.SetInterval(500);
    led.SetState(true);
    led.SetBlink(true);
    led.SetColor(1);

    led.Load(QVariantMap{{"Interval", 250}});
    EXPECT_FALSE(led.State());
    EXPECT_FALSE(led.Blink());
    EXPECT_EQ(led.Interval(), 250);
    EXPECT_EQ(led.Color(), 0);
    EXPECT_FALSE(BlinkTimerOf(led)->isActive());
}

TEST(LedStorage, IntervalBeyondSixteenBitsIsHeldAtTheEnds) {
    Led led;
    led.Load(QVariantMap{{"Interval", 40000}});
    EXPECT_EQ(led.Interval(), 32767);
    led.Load(QVariantMap{{"Interval", -40000}});
    EXPECT_EQ(led.Interval(), -32768);
}

// ---- painting ----

TEST(LedPaint, TwentyFivePixelLampBodyHighlightAndSocket) {
    struct Case {
        qint32 color;
        bool state;
        QColor body;
        QColor highlight;
    };
    const QPalette pal = DistinctPalette();
    const Case cases[] = {
        {0, true, {255, 0, 0}, Qt::white},    {0, false, {0, 0, 0}, pal.color(QPalette::Button)},
        {7, true, {0, 255, 0}, Qt::white},    {7, false, {0, 0, 0}, pal.color(QPalette::Button)},
        {3, true, {133, 25, 255}, Qt::white},
    };
    for (const auto& c : cases) {
        Led led;
        led.setPalette(pal);
        led.resize(25, 25);
        led.SetColor(c.color);
        led.SetState(c.state);
        const QImage img = Render(led);
        ASSERT_EQ(img.size(), QSize(25, 25));
        const auto at = [&](int x, int y) { return QColor(img.pixel(x, y)); };

        EXPECT_EQ(at(12, 12), c.body) << c.color << c.state;
        // Lower right inside the body, outside the glint.
        EXPECT_EQ(at(16, 16), c.body) << c.color << c.state;
        // Glint arcs of radii 7, 6 and 5 cross the upper-left diagonal at (7,7), (8,8) and (8,8).
        EXPECT_EQ(at(8, 8), c.highlight) << c.color << c.state;
        EXPECT_EQ(at(12, 6), c.highlight) << c.color << c.state;  // radius 6, straight up
        // Sunken socket: shadow at the top (radii 11 and 10), 3-D highlight at the bottom.
        EXPECT_EQ(at(12, 1), pal.color(QPalette::Dark)) << c.color << c.state;
        EXPECT_EQ(at(12, 2), pal.color(QPalette::Dark)) << c.color << c.state;
        EXPECT_EQ(at(12, 23), pal.color(QPalette::Light)) << c.color << c.state;
        EXPECT_EQ(at(12, 22), pal.color(QPalette::Light)) << c.color << c.state;
        // The corners show the button-face background.
        EXPECT_EQ(at(0, 0), pal.color(QPalette::Button)) << c.color << c.state;
        EXPECT_EQ(at(24, 24), pal.color(QPalette::Button)) << c.color << c.state;
    }
}

TEST(LedPaint, BlinkPhaseDecidesTheBody) {
    Led led;
    led.resize(25, 25);
    led.SetInterval(500);
    led.SetState(true);
    led.SetBlink(true);
    EXPECT_EQ(QColor(Render(led).pixel(12, 12)), QColor(255, 0, 0));
    FireBlinkTimer(led);
    EXPECT_EQ(QColor(Render(led).pixel(12, 12)), QColor(0, 0, 0));
}

TEST(LedPaint, TinyLampDrawsNoCircleOfNegativeRadius) {
    // At 5 by 5, R is 0: the body (radius -1) and the glint (radius -1) do not exist. Drawn
    // anyway, their negative rectangles would come out as a small disc and ring.
    for (const int size : {5, 3, 1}) {
        Led led;
        led.setPalette(DistinctPalette());
        led.resize(size, size);
        led.SetState(true);
        const QImage img = Render(led);
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                const QColor c(img.pixel(x, y));
                EXPECT_NE(c, QColor(255, 0, 0)) << size << " at " << x << "," << y;
                EXPECT_NE(c, QColor(Qt::white)) << size << " at " << x << "," << y;
            }
        }
    }
}

}  // namespace
}  // namespace tk::ui
