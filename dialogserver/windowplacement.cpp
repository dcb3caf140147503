#include "dialogserver/windowplacement.h"

#include <QGuiApplication>
#include <QScreen>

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

#endif

}  // namespace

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
