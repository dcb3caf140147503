/*
 * Formats temperatures, powers and durations for people to read. The first two share one rounding
 * helper and differ in the unit appended.
 */
#include "common/units.h"

#include <algorithm>
#include <cstdio>

namespace tk::common {

namespace {

std::string OneDecimal(double value) {
    char text[64];
    // A value that rounds to zero from below reads "0.0", not "-0.0".
    std::snprintf(text, sizeof text, "%.1f", value > -0.05 && value < 0.05 ? 0.0 : value);
    return text;
}

}  // namespace

std::string TemperatureText(double degreesC) { return OneDecimal(degreesC) + " \u00b0C"; }

std::string PowerText(double percent) { return OneDecimal(percent) + " %"; }

// Rounding comes before the split into units, so 59600 ms becomes 60 s and reads "1 min 0 s",
// never "60 s". A negative duration reads "0 s".
std::string DurationText(std::int64_t ms) {
    const std::int64_t seconds = std::max<std::int64_t>(0, (ms + 500) / 1000);
    // For 3725 s: h is 1, m is 62 % 60 = 2 and s is 5, giving "1 h 02 min 05 s".
    const std::int64_t h = seconds / 3600;
    const std::int64_t m = seconds / 60 % 60;
    const std::int64_t s = seconds % 60;
    char text[64];
    if (h > 0) {
        std::snprintf(text, sizeof text, "%lld h %02lld min %02lld s", static_cast<long long>(h),
                      static_cast<long long>(m), static_cast<long long>(s));
    } else if (m > 0) {
        std::snprintf(text, sizeof text, "%lld min %lld s", static_cast<long long>(m),
                      static_cast<long long>(s));
    } else {
        std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(s));
    }
    return text;
}

}  // namespace tk::common
