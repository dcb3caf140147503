#include "dialogserver/windowplacement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <utility>

#if defined(THERMOKIT_HAVE_XCB) && QT_CONFIG(xcb)
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#endif

namespace tk::dialogserver {

namespace {

QPoint Middle(const QRect& rect) {
    return {rect.x() + rect.width() / 2, rect.y() + rect.height() / 2};
}

#if defined(THERMOKIT_HAVE_XCB) && QT_CONFIG(xcb)

template <typename Reply>
using XReply = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
XReply<Reply> Take(Reply* reply, xcb_generic_error_t* error) {
    // Errors of requests with replies come back here, never to the event queue.
    std::free(error);
    return XReply<Reply>(reply, &std::free);
}

// What GetWindowRect gives on Windows: the window with its border and the frame the window
// manager drew around it (announced in _NET_FRAME_EXTENTS), in screen coordinates.
std::optional<QRect> X11Frame(xcb_connection_t* x, xcb_window_t window) {
    xcb_generic_error_t* error = nullptr;
    const auto geometry =
        Take(xcb_get_geometry_reply(x, xcb_get_geometry(x, window), &error), error);
    if (!geometry || geometry->width == 0 || geometry->height == 0) return std::nullopt;
    const auto origin =
        Take(xcb_translate_coordinates_reply(
                 x, xcb_translate_coordinates(x, window, geometry->root, 0, 0), &error),
             error);
    if (!origin) return std::nullopt;
    const int border = geometry->border_width;
    QRect outer(origin->dst_x - border, origin->dst_y - border, geometry->width + 2 * border,
                geometry->height + 2 * border);

    static constexpr char kExtents[] = "_NET_FRAME_EXTENTS";
    const auto atom =
        Take(xcb_intern_atom_reply(x, xcb_intern_atom(x, 1, sizeof kExtents - 1, kExtents), &error),
             error);
    if (atom && atom->atom != XCB_ATOM_NONE) {
        const auto property = Take(
            xcb_get_property_reply(
                x, xcb_get_property(x, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 4), &error),
            error);
        if (property && property->format == 32 &&
            xcb_get_property_value_length(property.get()) == 16) {
            const auto* extents =
                static_cast<const quint32*>(xcb_get_property_value(property.get()));
            // left, right, top, bottom
            outer.adjust(-static_cast<int>(extents[0]), -static_cast<int>(extents[2]),
                         static_cast<int>(extents[1]), static_cast<int>(extents[3]));
        }
    }
    return outer;
}

// The Motif window manager hints: which functions the window offers and which decorations its
// frame draws (flags, functions, decorations, input mode, status).
constexpr quint32 kMwmHintsFunctions = 1U << 0;
constexpr quint32 kMwmHintsDecorations = 1U << 1;
constexpr quint32 kMwmFuncMove = 1U << 2;
constexpr quint32 kMwmFuncMinimise = 1U << 3;
constexpr quint32 kMwmFuncClose = 1U << 5;
constexpr quint32 kMwmDecorBorder = 1U << 1;
constexpr quint32 kMwmDecorTitle = 1U << 3;
constexpr quint32 kMwmDecorMenu = 1U << 4;
constexpr quint32 kMwmDecorMinimise = 1U << 5;

void SetMotifHints(xcb_connection_t* x, xcb_window_t window, TitleButtons buttons) {
    static constexpr char kName[] = "_MOTIF_WM_HINTS";
    xcb_generic_error_t* error = nullptr;
    const auto atom = Take(
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, sizeof kName - 1, kName), &error), error);
    if (!atom || atom->atom == XCB_ATOM_NONE) return;
    const bool minimise = buttons == TitleButtons::kMinimiseAndClose;
    const quint32 hints[5] = {
        kMwmHintsFunctions | kMwmHintsDecorations,
        kMwmFuncMove | kMwmFuncClose | (minimise ? kMwmFuncMinimise : 0U),
        kMwmDecorBorder | kMwmDecorTitle | kMwmDecorMenu | (minimise ? kMwmDecorMinimise : 0U),
        0,
        0,
    };
    xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, atom->atom, atom->atom, 32, 5, hints);
    xcb_flush(x);
}

#endif

void ApplyTitleBarButtons(QWidget& window, TitleButtons buttons) {
#if defined(THERMOKIT_HAVE_XCB) && QT_CONFIG(xcb)
    const auto* app = qGuiApp;
    const auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection() || !window.windowHandle()) return;
    SetMotifHints(x11->connection(), static_cast<xcb_window_t>(window.winId()), buttons);
#else
    Q_UNUSED(window);
    Q_UNUSED(buttons);
#endif
}

// Sets the hints again after every showing: the platform writes its own version of them from the
// window flags while it maps the window, after the show event.
class TitleButtonKeeper final : public QObject {
public:
    TitleButtonKeeper(QWidget& window, TitleButtons buttons)
        : QObject(&window), m_window(&window), m_buttons(buttons) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::Show) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (m_window) ApplyTitleBarButtons(*m_window, m_buttons);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
    TitleButtons m_buttons;
};

// Runs the pending placement at the window's first exposure, then stands by.
class FramedPlacement final : public QObject {
public:
    explicit FramedPlacement(QWidget& window) : QObject(&window), m_window(&window) {
        setObjectName(QStringLiteral("tk_framed_placement"));
    }

    void Arm(QWindow* handle, std::function<void()> place) {
        if (m_handle != handle) {
            if (m_handle) m_handle->removeEventFilter(this);
            m_handle = handle;
            if (m_handle) m_handle->installEventFilter(this);
        }
        m_place = std::move(place);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_handle && event->type() == QEvent::Expose && m_place &&
            m_handle->isExposed()) {
            // The window manager has framed the window before it lets it be exposed. Placed here,
            // before anything that waits for the exposure runs on, so a later move of the
            // program's own stays where it put the window.
            const std::function<void()> place = std::exchange(m_place, {});
            if (m_window && m_window->isVisible()) place();
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
    QPointer<QWindow> m_handle;
    std::function<void()> m_place;
};

}  // namespace

void KeepTitleBarButtons(QWidget& window, TitleButtons buttons) {
    window.installEventFilter(new TitleButtonKeeper(window, buttons));
    if (window.isVisible()) ApplyTitleBarButtons(window, buttons);
}

void PlaceNowAndOnceFramed(QWidget& window, std::function<void()> place) {
    place();
    QWindow* handle = window.windowHandle();
    if (!handle) return;
    auto* placement = window.findChild<FramedPlacement*>(QStringLiteral("tk_framed_placement"),
                                                         Qt::FindDirectChildrenOnly);
    if (!placement) placement = new FramedPlacement(window);
    // Already exposed: framed long ago, the placement above was right.
    placement->Arm(handle, handle->isExposed() ? std::function<void()>() : std::move(place));
}

void CentreOuterRectOn(QWidget& window, QPoint centre) {
    const QRect outer = window.frameGeometry();
    window.move(centre.x() - outer.width() / 2, centre.y() - outer.height() / 2);
}

std::optional<QRect> ForeignWindowFrame(quint32 handle) {
    if (handle == 0) return std::nullopt;
#if defined(THERMOKIT_HAVE_XCB) && QT_CONFIG(xcb)
    const auto* app = qGuiApp;
    const auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return std::nullopt;
    std::optional<QRect> frame = X11Frame(x11->connection(), handle);
    // The X server counts device pixels; windows are placed in Qt's scaled pixels.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
    if (frame && ratio != 1.0) {
        frame = QRect(qRound(frame->x() / ratio), qRound(frame->y() / ratio),
                      qRound(frame->width() / ratio), qRound(frame->height() / ratio));
    }
    return frame;
#else
    return std::nullopt;
#endif
}

QPoint CentreToShowOver(quint32 handle) {
    if (const std::optional<QRect> frame = ForeignWindowFrame(handle)) return Middle(*frame);
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? Middle(screen->geometry()) : QPoint();
}

}  // namespace tk::dialogserver
