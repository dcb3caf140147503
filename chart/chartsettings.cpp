#include "chart/chartsettings.h"

#include <cmath>
#include <limits>

#include "common/numbers.h"

namespace tk::chart {

double MaxTimeFromText(std::string_view text) {
    const double minutes = common::LeadingNumber(text);
    if (minutes < kMinMaxTime) return kMinMaxTime;
    if (minutes > kMaxMaxTime) return kMaxMaxTime;
    return minutes;
}

std::int32_t GridCountFromText(std::string_view text) {
    return common::RoundHalfEvenClamped(common::LeadingNumber(text), kMinGridCount, kMaxGridCount);
}

std::int16_t DrawWidthFromText(std::string_view text) {
    return static_cast<std::int16_t>(
        common::RoundHalfEvenClamped(common::LeadingNumber(text), kMinDrawWidth, kMaxDrawWidth));
}

double CorrectedScaleMax(double min, double max) {
    if (max != min) return max;
    const double raised = min + kScaleMaxStep;
    if (raised != min) return raised;
    // From about 1E+11 up the step is lost in rounding and the span would be zero, which puts
    // every trace point at 0/0 or infinity. Take the nearest representable value instead.
    constexpr double kHuge = std::numeric_limits<double>::max();
    return min < kHuge ? std::nextafter(min, kHuge) : std::nextafter(min, -kHuge);
}

}  // namespace tk::chart
