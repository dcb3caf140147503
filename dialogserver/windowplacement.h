#pragma once

#include <QPoint>
#include <QRect>
#include <functional>
#include <optional>

class QWidget;

namespace tk::dialogserver {

// The outer rectangle on the screen of another program's window, given its native id; nothing
// where the platform does not let one program read where another's window is (only X11 does).
std::optional<QRect> ForeignWindowFrame(quint32 handle);

// The point to centre the "Choose file" window on: the middle of the window `handle` names, or the
// middle of the screen when `handle` is 0 or cannot be placed.
QPoint CentreToShowOver(quint32 handle);

// The title-bar buttons a window offers: the close box always, a minimise button where asked;
// never maximise (the windows have a fixed size).
enum class TitleButtons { kClose, kMinimiseAndClose };

// Tells the window manager, at every showing of `window`, exactly which title-bar buttons and
// functions the window has (the Motif hints that X11 window managers read: move, close and
// minimise where asked; no resize, no maximise). Without X11 the window flags say it already.
void KeepTitleBarButtons(QWidget& window, TitleButtons buttons);

// Calls `place` at once and again when the window is first exposed after this call: a window
// manager frames a window between the showing and the exposure, and only then is the outer
// rectangle (frameGeometry) known. Without a window manager the second call finds the same
// rectangle and moves nothing. A later call replaces the pending second call.
void PlaceNowAndOnceFramed(QWidget& window, std::function<void()> place);

// Moves `window` so that the middle of its outer rectangle lies on `centre`.
void CentreOuterRectOn(QWidget& window, QPoint centre);

}  // namespace tk::dialogserver
