#pragma once

#include <QFont>
#include <QString>

namespace tk::ui {

// Registers the window pictures compiled into this library; safe to call more than once.
void InitResources();

// The windows are laid out in pixels, so their fonts are sized in pixels too: the text font
// fits a 17-pixel control as the classic 8-point dialog font did, the readouts are 15 point.
QFont WindowFont();
QFont ReadoutFont();

// Frames with their caption set into the top border line, as the layout expects.
QString FrameStyleSheet();

}  // namespace tk::ui
