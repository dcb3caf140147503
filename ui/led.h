#pragma once

#include <QVariantMap>
#include <QWidget>
#include <cstdint>

class QTimer;

namespace tk::ui {

// A round indicator lamp in a sunken socket, lit or dark, optionally blinking.
class Led : public QWidget {
    Q_OBJECT
    // "Returns/sets a boolean flag that controls the on/off state of the LED."
    Q_PROPERTY(bool State READ State WRITE SetState)
    // "Returns/sets a boolean flag that determines if the LED will blink when it is in the on
    // state."
    Q_PROPERTY(bool Blink READ Blink WRITE SetBlink)
    // "Returns/sets the blink on and off time interval specified in milliseconds."
    Q_PROPERTY(qint16 Interval READ Interval WRITE SetInterval)
    // "Returns/sets the color of the LED from selection values."
    Q_PROPERTY(qint32 Color READ Color WRITE SetColor)

public:
    // Painting lengths for a lamp of a given size, in pixels: the socket radius R, the inset a of
    // the outermost highlight arc from R, and the number b of further, smaller highlight arcs.
    struct Geometry {
        int radius = 0;          // R
        int highlightInset = 0;  // a
        int highlightArcs = 0;   // b
        bool operator==(const Geometry&) const = default;
    };

    // The width and height of a freshly created lamp.
    static constexpr int kDefaultSize = 45;

    // A dark, steady, red lamp of 45 by 45 pixels.
    explicit Led(QWidget* parent = nullptr);

    // Lit (true) or dark. Turning the lamp off always ends blinking.
    void SetState(bool newState);
    bool State() const { return m_state; }

    // Whether a lit lamp blinks. Takes effect at once while lit, else at the next SetState(true).
    void SetBlink(bool newBlink);
    bool Blink() const { return m_blink; }

    // Blink half-period in milliseconds; 0 or less never toggles, so a blinking lamp stays lit.
    void SetInterval(qint16 newInterval);
    qint16 Interval() const { return m_interval; }

    // Colour number: 0 red, 1 green, 2 yellow, 3 blue-violet, any other value green on black.
    void SetColor(qint32 newColor);
    qint32 Color() const { return m_color; }

    // Whether the body shows its lit colour right now (alternates with State while blinking).
    bool IsLit() const { return m_lit; }

    // Writes "State", "Blink", "Interval" and "Color"; a value equal to its default is left out.
    void Save(QVariantMap& bag) const;
    // Reads the four keys (absent means default) and applies them in the order State, Blink,
    // Interval, Color, so a stored blinking lamp starts blinking.
    void Load(const QVariantMap& bag);

    // R, a and b for a lamp of the given width and height.
    static Geometry GeometryFor(int width, int height);

    // Body colour for a colour number, lit or dark.
    static QColor FillColor(qint32 color, bool lit);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void StartBlinkTimer();
    void StopBlinkTimer();
    void OnBlinkTimer();

    bool m_state = false;
    bool m_blink = false;
    qint16 m_interval = 0;
    qint32 m_color = 0;
    bool m_lit = false;
    // The blink timer counts as running from its start to its stop even while its interval keeps
    // it from firing, so a later interval above 0 sets it going.
    bool m_blinkTimerOn = false;
    QTimer* m_blinkTimer;
};

}  // namespace tk::ui
