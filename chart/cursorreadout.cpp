/*
 * Turns a pointer position on the chart into a time text and a temperature text. The position
 * selects a panel, whose scale limits, bottom edge and height then map the offsets linearly back
 * to values for rounding and formatting.
 */
#include "chart/cursorreadout.h"

#include <cmath>
#include <cstdint>

#include "chart/chartgeometry.h"
#include "chart/ticklabels.h"
#include "common/numbers.h"

namespace tk::chart {

namespace {

constexpr std::int16_t kTimeDigits = 3;

// round(1000 v) / 1000 with halves to even, in doubles so no scale is too large to read.
double RoundToThousandths(double value) {
    const double scaled = value * 1000.0;
    // Above about 1.8e305 the product overflows to infinity, so such a value is returned
    // unrounded.
    if (!std::isfinite(scaled)) return value;
    return std::nearbyint(scaled) / 1000.0;
}

bool InColumns(double x) { return x >= kFrameLeft && x <= kFrameRight; }

}  // namespace

CursorReadout ReadCursor(double x, double y, const ChartSettings& settings) {
    double min = 0.0;
    double max = 0.0;
    double base = 0.0;
    double span = 0.0;
    if (InColumns(x) && y >= kUpperFrameBottom && y <= kUpperFrameTop) {
        min = settings.UpperMin;
        max = settings.UpperMax;
        base = kUpperFrameBottom;
        span = kUpperSpan;
    } else if (InColumns(x) && y >= kLowerFrameBottom && y <= kLowerFrameTop) {
        min = settings.LowerMin;
        max = settings.LowerMax;
        base = kLowerFrameBottom;
        span = kLowerSpan;
    } else {
        return {};
    }

    // The inverses of TimeToX and UpperToY / LowerToY.
    double minutes = (x - kFrameLeft) * settings.MaxTime / kTimeSpan;
    minutes = RoundSignificant(RoundToThousandths(minutes), kTimeDigits);
    // An upside-down axis needs no special case: with min 100 and max 0, a point a quarter of the
    // way up gives 100 + 0.25 * (0 - 100) = 75.
    const double value = RoundToThousandths(min + (y - base) * (max - min) / span);

    return {common::NumberText(minutes) + " minutes", common::NumberText(value) + " °C"};
}

}  // namespace tk::chart
