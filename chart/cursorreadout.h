#pragma once

#include <string>

#include "chart/chartsettings.h"

namespace tk::chart {

/// The two readout texts under the mouse pointer: " 49.9 minutes" and " 50 °C" (UTF-8), both
/// empty when the pointer is outside the two panel frames.
struct CursorReadout {
    std::string time;
    std::string temperature;
    bool operator==(const CursorReadout&) const = default;
};

/// The time and temperature at canvas point (x, y) (y up, as the chart is drawn) under the
/// applied settings. A panel's frame lines count as inside it. The time is rounded to three
/// decimals and then three significant figures, the temperature to three decimals, both halves
/// to even. Looks at no sample: it reads where nothing is drawn too.
CursorReadout ReadCursor(double x, double y, const ChartSettings& settings);

}  // namespace tk::chart
