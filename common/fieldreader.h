#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tk::common {

// The sequential reader of config.ini, program and gain-schedule files. A field ends at a comma
// or at the end of a line; blanks around a field are ignored; a field that begins with a double
// quote runs to the next double quote, may hold commas and is taken without its quotes; a number
// field takes "." as decimal point, with or without a zero before it, an optional sign and
// exponent. Line ends may be CR LF, LF or CR.
class FieldReader {
public:
    // Takes the text as it is (already decoded, see DecodeTextFile).
    explicit FieldReader(std::string text);

    // The next field as text; nullopt at the end of the text.
    std::optional<std::string> ReadField();

    enum class Status { Ok, End, NotANumber };
    struct Number {
        Status status;
        double value;  // 0 unless status is Ok
    };
    // The next field as a number. A field that is not a number is consumed and reported as
    // NotANumber (LastField holds its text for the message).
    Number ReadNumber();

    // Everything up to the end of the current line; nullopt at the end of the text.
    std::optional<std::string> ReadLine();

    // True when nothing but blanks and line ends is left; fields never start on a blank line.
    bool AtEnd() const;

    // 1-based line of the last field read (for messages that name the line).
    std::size_t LastLine() const { return m_lastLine; }
    // The text of the last field read, for messages.
    const std::string& LastField() const { return m_lastField; }

private:
    void SkipBlanks();
    void SkipLineEnd();
    bool AtLineEnd() const;

    std::string m_text;
    std::size_t m_pos = 0;
    std::size_t m_line = 1;
    std::size_t m_lastLine = 1;
    std::string m_lastField;
};

// The number that the whole of text is (blanks around it allowed), in the file syntax; nullopt
// when text is anything else (empty, "12abc", "1,5").
std::optional<double> ParseNumberField(std::string_view text);

}  // namespace tk::common
