#pragma once

#include <QPoint>
#include <QRect>
#include <optional>

namespace tk::dialogserver {

// The outer rectangle on the screen of another program's window, given its native id; nothing
// where the platform does not let one program read where another's window is (only X11 does).
std::optional<QRect> ForeignWindowFrame(quint32 handle);

// The point to centre the "Choose file" window on: the middle of the window `handle` names, or the
// middle of the screen when `handle` is 0 or cannot be placed.
QPoint CentreToShowOver(quint32 handle);

}  // namespace tk::dialogserver
