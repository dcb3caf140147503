// LeadingNumber against an independent reading of the same text: the number prefix is found here
// by its grammar and converted with strtod, so a wrong value, a missed overflow or undefined
// behaviour in the conversion shows up.
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check.h"
#include "common/numbers.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The longest leading decimal number of text with blanks, tabs and line feeds removed; empty
// when the text does not start with one.
std::string NumberPrefix(std::string_view text) {
    std::string s;
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n') s.push_back(c);
    }
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return {};
    std::size_t end = i;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        const std::size_t firstExponentDigit = j;
        while (j < s.size() && IsDigit(s[j])) ++j;
        if (j > firstExponentDigit) end = j;
    }
    return s.substr(0, end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const double value = tk::common::LeadingNumber(text);
    TK_FUZZ_CHECK(std::isfinite(value), "LeadingNumber gives a finite number");

    const std::string prefix = NumberPrefix(text);
    if (prefix.empty()) {
        TK_FUZZ_CHECK(value == 0.0, "no leading number gives 0");
        return 0;
    }
    errno = 0;
    const double expected = std::strtod(prefix.c_str(), nullptr);  // the C locale: "." is the point
    if (std::isinf(expected)) {
        TK_FUZZ_CHECK(value == std::copysign(DBL_MAX, expected),
                      "a magnitude beyond the double range gives the largest finite double");
    } else if (std::fabs(expected) < DBL_MIN) {
        // Below the normal range a conversion may round to a subnormal or to zero.
        TK_FUZZ_CHECK(value == expected || value == 0.0, "a tiny magnitude reads as itself or 0");
    } else {
        TK_FUZZ_CHECK(value == expected, "the leading number is read exactly");
    }
    return 0;
}
