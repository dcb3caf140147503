#include "chart/ticklabels.h"

#include <cmath>

#include "common/numbers.h"

namespace tk::chart {

namespace {

constexpr std::int16_t kTickLabelDigits = 3;

}  // namespace

double RoundSignificant(double value, std::int16_t digits) {
    if (value == 0.0) return 0.0;
    if (!std::isfinite(value)) return value;
    // The decimal exponent as the natural logarithm quotient gives it; at an exact power of ten
    // it can come out one low, which only keeps one more (zero) digit.
    const int exponent = static_cast<int>(std::floor(std::log(std::fabs(value)) / std::log(10.0)));
    const int shift = digits - exponent - 1;
    // nearbyint rounds in the default mode, to nearest with ties to even. Dividing by an exact
    // power of ten rather than multiplying by its inexact reciprocal keeps 2.33 the double
    // nearest to 2.33 and leaves true ties as ties (1225 gives 1220).
    if (shift >= 0) {
        const double scale = std::pow(10.0, shift);
        if (!std::isfinite(scale)) return value;  // a subnormal value: nothing sensible to round
        return std::nearbyint(value * scale) / scale;
    }
    const double scale = std::pow(10.0, -shift);
    return std::nearbyint(value / scale) * scale;
}

double TickValue(double from, double to, std::int32_t i, std::int32_t count) {
    return from + (to - from) * i / count;
}

std::string TickLabelText(double value) {
    return common::GeneralNumberText(RoundSignificant(value, kTickLabelDigits));
}

}  // namespace tk::chart
