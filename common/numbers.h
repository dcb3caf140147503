#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tk::common {

// The number an operator's text starts with. Blanks, tabs and line feeds are ignored
// wherever they stand; the longest leading decimal number (sign, digits, "." and digits,
// exponent) is taken and the rest ignored; "." is the decimal point. No leading number gives 0.
// A magnitude too large for a double gives the largest finite double of that sign, never infinity.
double LeadingNumber(std::string_view text);

// Readout form: a blank before a value that is not negative, "-" before a negative one, up to 15
// significant digits, no trailing zeros or point, no zero before the point below 1 (" .5", "-.25",
// " 0"), exponent form with a signed two-digit exponent below 1E-04 and from 1E+15 (" 1E-05").
std::string NumberText(double value);

// Chart labels and settings boxes: like NumberText but without the leading blank and with a zero
// before the point below 1 ("0.5", "-0.25").
std::string GeneralNumberText(double value);

// Nearest whole number, halves to even (2.5 gives 2, 3.5 gives 4). NaN gives 0; values beyond
// the 64-bit range saturate.
std::int64_t RoundHalfEven(double value);

// Nearest whole number, halves to even, clamped into [low, high].
std::int32_t RoundHalfEvenClamped(double value, std::int32_t low, std::int32_t high);

// The cut for displayed temperatures and power: floor(value * 100) / 100, toward minus infinity
// (-3.251 shows as -3.26). A value that already has two decimals keeps them even when value * 100
// falls a hair below the whole number in binary (0.29 stays 0.29).
double FloorToHundredths(double value);

// The same cut to three decimals, used for scheduled PID gains (0.0125 gives 0.012, -0.0125 gives
// -0.013).
double FloorToThousandths(double value);

}  // namespace tk::common
