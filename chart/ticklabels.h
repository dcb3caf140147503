#pragma once

#include <cstdint>
#include <string>

namespace tk::chart {

/// The value rounded to `digits` significant figures, halves to even (12.25 gives 12.2, 1234
/// gives 1230, 0.22075 gives 0.221). 0 gives 0; a value that is not finite comes back unchanged.
double RoundSignificant(double value, std::int16_t digits);

/// The value of tick i of `count` intervals on an axis running from `from` to `to`:
/// from + (to - from) * i / count.
double TickValue(double from, double to, std::int32_t i, std::int32_t count);

/// The text of a chart tick label: the value to three significant figures in general number
/// form ("0", "2.33", "-12.3", "1230").
std::string TickLabelText(double value);

}  // namespace tk::chart
