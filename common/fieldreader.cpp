/*
 * Splits a text held in memory into fields, numbers or whole lines, moving one shared position
 * forward. ReadNumber builds on ReadField and ParseNumberField, while ReadLine takes raw text from
 * the same position, so the calls can be mixed. The line counter advances with each line end
 * consumed, and each successful read records its starting line and its text for messages.
 */
#include "common/fieldreader.h"

#include <charconv>
#include <cmath>

namespace tk::common {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEndChar(char c) { return c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

// Checks the syntax by hand first, so that from_chars sees only plain decimal text and forms it
// would otherwise accept, such as "inf" or "nan", are rejected.
std::optional<double> ParseNumberField(std::string_view text) {
    text = Trim(text);
    std::size_t i = 0;
    const std::size_t n = text.size();
    bool negative = false;
    // from_chars does not accept a leading "+", so the sign is taken off here and applied to the
    // result at the end.
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t start = i;
    bool anyDigit = false;
    while (i < n && IsDigit(text[i])) ++i, anyDigit = true;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && IsDigit(text[i])) ++i, anyDigit = true;
    }
    // Digits on one side of the point are enough: "5." and ".5" pass, while "", "-" and "." stop
    // here.
    if (!anyDigit) return std::nullopt;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
        // An exponent mark needs at least one digit after it, so "1e" and "1e+" are not numbers.
        if (j >= n || !IsDigit(text[j])) return std::nullopt;
        while (j < n && IsDigit(text[j])) ++j;
        i = j;
    }
    // Anything left over rejects the whole text: "12abc" stops at index 2 of 5.
    if (i != n) return std::nullopt;

    std::string number(text.substr(start, i - start));
    if (number.front() == '.') number.insert(number.begin(), '0');
    double value = 0.0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    (void)end;
    if (error == std::errc::result_out_of_range) return std::nullopt;  // no double holds it
    if (error != std::errc()) return std::nullopt;
    return negative ? -value : value;
}

FieldReader::FieldReader(std::string text) : m_text(std::move(text)) {}

bool FieldReader::AtLineEnd() const {
    return m_pos >= m_text.size() || IsLineEndChar(m_text[m_pos]);
}

void FieldReader::SkipBlanks() {
    while (m_pos < m_text.size() && IsBlank(m_text[m_pos])) ++m_pos;
}

void FieldReader::SkipLineEnd() {
    if (m_pos >= m_text.size()) return;
    if (m_text[m_pos] == '\r') {
        ++m_pos;
        // CR LF is one line end, so its LF is consumed without counting a second line.
        if (m_pos < m_text.size() && m_text[m_pos] == '\n') ++m_pos;
        ++m_line;
    } else if (m_text[m_pos] == '\n') {
        ++m_pos;
        ++m_line;
    }
}

// Looks ahead without moving the position. When it is true ReadField returns nullopt, though
// ReadLine can still return a blank line.
bool FieldReader::AtEnd() const {
    for (std::size_t i = m_pos; i < m_text.size(); ++i) {
        if (!IsBlank(m_text[i]) && !IsLineEndChar(m_text[i])) return false;
    }
    return true;
}

std::optional<std::string> FieldReader::ReadField() {
    // A field never starts on a blank line: skip blanks and line ends before it.
    for (;;) {
        SkipBlanks();
        if (m_pos >= m_text.size()) return std::nullopt;
        if (!IsLineEndChar(m_text[m_pos])) break;
        SkipLineEnd();
    }
    // Taken after the skipping and before the field is read, so a quoted field that spans lines is
    // reported at the line it starts on.
    m_lastLine = m_line;
    std::string field;
    if (m_text[m_pos] == '"') {
        ++m_pos;
        const std::size_t close = m_text.find('"', m_pos);
        // Without a closing quote the field takes the rest of the text.
        const std::size_t end = close == std::string::npos ? m_text.size() : close;
        field.assign(m_text, m_pos, end - m_pos);
        // A quoted field may run over a line end: keep the line count right for messages.
        for (std::size_t i = 0; i < field.size(); ++i) {
            // A CR counts only when no LF follows it, so "a\r\nb" adds one line, not two.
            if (field[i] == '\n' ||
                (field[i] == '\r' && (i + 1 == field.size() || field[i + 1] != '\n'))) {
                ++m_line;
            }
        }
        m_pos = close == std::string::npos ? m_text.size() : close + 1;
        // Whatever stands between the closing quote and the delimiter is not part of the field.
        while (m_pos < m_text.size() && m_text[m_pos] != ',' && !IsLineEndChar(m_text[m_pos])) {
            ++m_pos;
        }
    } else {
        const std::size_t start = m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] != ',' && !IsLineEndChar(m_text[m_pos])) {
            ++m_pos;
        }
        field = std::string(Trim(std::string_view(m_text).substr(start, m_pos - start)));
    }
    // Exactly one delimiter is consumed, so "a,,b" gives "a", an empty field and "b". After the
    // last field of a line, a following ReadLine returns the next line.
    if (m_pos < m_text.size()) {
        if (m_text[m_pos] == ',') {
            ++m_pos;
        } else {
            SkipLineEnd();
        }
    }
    m_lastField = field;
    return field;
}

FieldReader::Number FieldReader::ReadNumber() {
    const auto field = ReadField();
    if (!field) return {Status::End, 0.0};
    const auto value = ParseNumberField(*field);
    if (!value) return {Status::NotANumber, 0.0};
    return {Status::Ok, *value};
}

// Commas and quotes mean nothing here and blanks are kept. A blank line gives an empty string,
// which differs from nullopt at the end of the text.
std::optional<std::string> FieldReader::ReadLine() {
    if (m_pos >= m_text.size()) return std::nullopt;
    m_lastLine = m_line;
    const std::size_t start = m_pos;
    while (!AtLineEnd()) ++m_pos;
    std::string line = m_text.substr(start, m_pos - start);
    SkipLineEnd();
    m_lastField = line;
    return line;
}

}  // namespace tk::common
