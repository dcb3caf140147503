#include "common/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tk::common {

namespace {

bool IsIgnoredInNumber(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Converts a decimal number without blanks ("-12.5E3", ".5", "7.") to a double in any locale.
// Magnitudes beyond the double range saturate to the largest finite value; tiny ones become 0.
double ConvertDecimal(const std::string& number) {
    std::string_view text = number;
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) {
        // Decide between overflow and underflow from the decimal exponent of the first digit.
        // The written exponent may have any number of digits: it is held at a bound far beyond
        // the double range, so it neither reads as 0 nor overflows the sum below.
        constexpr std::int64_t kExponentBound = 1'000'000'000;
        std::int64_t exponent = 0;
        const auto ePos = text.find_first_of("eE");
        if (ePos != std::string_view::npos) {
            std::size_t i = ePos + 1;
            const bool negativeExponent = i < text.size() && text[i] == '-';
            if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
            for (; i < text.size() && IsDigit(text[i]); ++i) {
                exponent = std::min<std::int64_t>(exponent * 10 + (text[i] - '0'), kExponentBound);
            }
            if (negativeExponent) exponent = -exponent;
        }
        const auto mantissa = text.substr(0, ePos);
        const auto firstDigit = mantissa.find_first_of("123456789");
        const auto point = mantissa.find('.');
        const auto pointPos =
            static_cast<std::int64_t>(point == std::string_view::npos ? mantissa.size() : point);
        const std::int64_t digitPos =
            firstDigit == std::string_view::npos ? pointPos : static_cast<std::int64_t>(firstDigit);
        const std::int64_t magnitude =
            exponent + (digitPos < pointPos ? pointPos - digitPos - 1 : pointPos - digitPos);
        value = magnitude > 0 ? std::numeric_limits<double>::max() : 0.0;
    } else if (error != std::errc()) {
        value = 0.0;
    }
    (void)end;
    return negative ? -value : value;
}

// 15 significant digits of |value| (trailing zeros removed) and the decimal exponent of the
// first one.
struct Decimal {
    std::string digits;
    int exponent;
};

Decimal ToDecimal(double magnitude) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.14e", magnitude);
    Decimal d;
    const char* p = buffer;
    for (; *p && *p != 'e'; ++p) {
        if (IsDigit(*p)) d.digits.push_back(*p);
    }
    d.exponent = std::atoi(p + 1);
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

// The common body of the two number texts: sign handled by the callers.
std::string FormatMagnitude(double magnitude, bool zeroBeforePoint) {
    if (magnitude == 0.0) return "0";
    const Decimal d = ToDecimal(magnitude);
    const int count = static_cast<int>(d.digits.size());
    std::string out;
    if (d.exponent < -4 || d.exponent >= 15) {
        out.push_back(d.digits[0]);
        if (count > 1) {
            out.push_back('.');
            out.append(d.digits, 1, std::string::npos);
        }
        char exponent[16];
        std::snprintf(exponent, sizeof exponent, "E%c%02d", d.exponent < 0 ? '-' : '+',
                      std::abs(d.exponent));
        out += exponent;
        return out;
    }
    if (d.exponent < 0) {
        if (zeroBeforePoint) out.push_back('0');
        out.push_back('.');
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out += d.digits;
        return out;
    }
    const int whole = d.exponent + 1;
    if (count <= whole) {
        out = d.digits;
        out.append(static_cast<std::size_t>(whole - count), '0');
    } else {
        out.assign(d.digits, 0, static_cast<std::size_t>(whole));
        out.push_back('.');
        out.append(d.digits, static_cast<std::size_t>(whole), std::string::npos);
    }
    return out;
}

std::string FormatSpecial(double value) {
    if (std::isnan(value)) return "NaN";
    return value < 0 ? "-Inf" : "Inf";
}

double FloorToPlaces(double value, double scale) {
    const double scaled = value * scale;
    // A value that is the double nearest to a number with these decimals keeps them, even where
    // value * scale lands a hair below the whole number (0.29 * 100 is 28.999999999999996).
    const double nearest = std::nearbyint(scaled);
    if (nearest / scale == value) return value;
    return std::floor(scaled) / scale;
}

}  // namespace

double LeadingNumber(std::string_view text) {
    // Collect the characters that count, dropping blanks, tabs and line feeds wherever they are.
    std::string compact;
    compact.reserve(text.size());
    for (char c : text) {
        if (!IsIgnoredInNumber(c)) compact.push_back(c);
    }
    std::size_t i = 0;
    const std::size_t n = compact.size();
    std::string number;
    if (i < n && (compact[i] == '+' || compact[i] == '-')) number.push_back(compact[i++]);
    bool anyDigit = false;
    while (i < n && IsDigit(compact[i])) {
        number.push_back(compact[i++]);
        anyDigit = true;
    }
    if (i < n && compact[i] == '.') {
        number.push_back(compact[i++]);
        while (i < n && IsDigit(compact[i])) {
            number.push_back(compact[i++]);
            anyDigit = true;
        }
    }
    if (!anyDigit) return 0.0;
    if (i < n && (compact[i] == 'e' || compact[i] == 'E')) {
        std::size_t j = i + 1;
        std::string exponent = "e";
        if (j < n && (compact[j] == '+' || compact[j] == '-')) exponent.push_back(compact[j++]);
        bool expDigit = false;
        while (j < n && IsDigit(compact[j])) {
            exponent.push_back(compact[j++]);
            expDigit = true;
        }
        if (expDigit) number += exponent;
    }
    if (number.back() == '.') number.pop_back();
    return ConvertDecimal(number);
}

std::string NumberText(double value) {
    if (!std::isfinite(value)) return (value < 0 ? "" : " ") + FormatSpecial(value);
    if (value < 0) return "-" + FormatMagnitude(-value, false);
    return " " + FormatMagnitude(value, false);
}

std::string GeneralNumberText(double value) {
    if (!std::isfinite(value)) return FormatSpecial(value);
    if (value < 0) return "-" + FormatMagnitude(-value, true);
    return FormatMagnitude(value, true);
}

std::int64_t RoundHalfEven(double value) {
    if (std::isnan(value)) return 0;
    constexpr double kLimit = 9223372036854775807.0;  // 2^63
    if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (value <= -kLimit) return std::numeric_limits<std::int64_t>::min();
    // nearbyint rounds in the default mode, which is to nearest with ties to even.
    return static_cast<std::int64_t>(std::nearbyint(value));
}

std::int32_t RoundHalfEvenClamped(double value, std::int32_t low, std::int32_t high) {
    const std::int64_t r = RoundHalfEven(value);
    if (r < low) return low;
    if (r > high) return high;
    return static_cast<std::int32_t>(r);
}

double FloorToHundredths(double value) { return FloorToPlaces(value, 100.0); }

double FloorToThousandths(double value) { return FloorToPlaces(value, 1000.0); }

}  // namespace tk::common
