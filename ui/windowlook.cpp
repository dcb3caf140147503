#include "ui/windowlook.h"

// Q_INIT_RESOURCE must name the resource outside any namespace.
static void InitThermokitResources() { Q_INIT_RESOURCE(thermokit); }

namespace tk::ui {

namespace {

constexpr int kTextPixels = 10;     // 7.5 point at 96 dots per inch
constexpr int kReadoutPixels = 20;  // 15 point at 96 dots per inch

QFont Font(int pixels, bool bold) {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

}  // namespace

void InitResources() {
    // The pictures live in a static library: nothing would pull them in without this call.
    static const bool initialised = (InitThermokitResources(), true);
    (void)initialised;
}

QFont WindowFont() { return Font(kTextPixels, false); }

QFont ReadoutFont() { return Font(kReadoutPixels, true); }

QString FrameStyleSheet() {
    return QStringLiteral(
        "QGroupBox { border: 2px groove #d4d0c8; margin-top: 6px; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
        " left: 6px; padding: 0px 2px; }");
}

}  // namespace tk::ui
