// The field reader driven through a mix of its calls chosen by the input, and the number syntax
// checked against an independent grammar and strtod. Every call must make progress, the end must
// be reported the same way by AtEnd and by the reads, and a number field must read as the
// whole-field parse says.
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "common/fieldreader.h"

namespace {

using tk::common::FieldReader;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)? with blanks around it.
bool IsNumberSyntax(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exponentDigits = 0;
        while (i < s.size() && IsDigit(s[i])) ++i, ++exponentDigits;
        if (exponentDigits == 0) return false;
    }
    return i == s.size();
}

void CheckNumberField(std::string_view field) {
    const std::optional<double> value = tk::common::ParseNumberField(field);
    if (!IsNumberSyntax(field)) {
        TK_FUZZ_CHECK(!value, "a field outside the number syntax is not a number");
        return;
    }
    const std::string copy(field);
    const double expected = std::strtod(copy.c_str(), nullptr);
    if (std::isinf(expected)) {
        TK_FUZZ_CHECK(!value, "a number no double holds is refused");
    } else if (std::fabs(expected) < DBL_MIN) {
        // Below the normal range: refused as out of range, or read as the subnormal or 0.
        TK_FUZZ_CHECK(!value || *value == expected || *value == 0.0, "a tiny number");
    } else {
        TK_FUZZ_CHECK(value && *value == expected, "a number field reads exactly");
    }
}

std::size_t LineCount(std::string_view text) {
    std::size_t lines = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
            ++lines;
        }
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte chooses the order of calls, the rest is the text.
    if (size == 0) return 0;
    const std::uint8_t script = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    CheckNumberField(text);

    FieldReader reader{std::string(text)};
    const std::size_t lines = LineCount(text);
    std::size_t lastLine = 1;
    // Every read that gives something consumes at least one character.
    for (std::size_t call = 0;; ++call) {
        TK_FUZZ_CHECK(call <= text.size() + 1, "every read makes progress");
        const bool atEnd = reader.AtEnd();
        const unsigned choice = (script >> ((call % 4) * 2)) & 3U;
        if (choice == 0 || choice == 3) {
            const auto field = reader.ReadField();
            TK_FUZZ_CHECK(field.has_value() == !atEnd, "ReadField ends exactly where AtEnd says");
            if (!field) break;
            TK_FUZZ_CHECK(*field == reader.LastField(), "LastField is the field just read");
            CheckNumberField(*field);
        } else if (choice == 1) {
            const FieldReader::Number number = reader.ReadNumber();
            TK_FUZZ_CHECK((number.status == FieldReader::Status::End) == atEnd,
                          "ReadNumber ends exactly where AtEnd says");
            if (number.status == FieldReader::Status::End) break;
            const auto parsed = tk::common::ParseNumberField(reader.LastField());
            if (number.status == FieldReader::Status::Ok) {
                TK_FUZZ_CHECK(parsed && *parsed == number.value, "a number is its field's value");
            } else {
                TK_FUZZ_CHECK(!parsed && number.value == 0.0, "a field that is not a number");
            }
        } else {
            const auto line = reader.ReadLine();
            if (!line) {
                TK_FUZZ_CHECK(atEnd, "ReadLine ends only at the end");
                break;
            }
            TK_FUZZ_CHECK(line->find_first_of("\r\n") == std::string::npos,
                          "a line holds no line end");
        }
        TK_FUZZ_CHECK(reader.LastLine() >= lastLine, "line numbers never go back");
        TK_FUZZ_CHECK(reader.LastLine() <= lines, "a line number lies inside the text");
        lastLine = reader.LastLine();
    }
    TK_FUZZ_CHECK(reader.AtEnd(), "the reader ends at the end");
    return 0;
}
