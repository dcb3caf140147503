/*
 * Reads a command's JSON bytes into a list of flat values in one forward pass, and writes text
 * back out as a JSON string. Reader keeps a single position that moves only forward; its helpers
 * return false and leave a message in m_error, and Read turns the first failure into an error with
 * the byte offset and no entries. Both directions share DecodeUtf8, but they treat bad bytes
 * differently: reading refuses the payload, while writing puts a replacement character and goes
 * on.
 */
#include "telemetry/commandpayload.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace tk::telemetry {

namespace {

// One UTF-8 sequence at the start of text: its code point and length, or nothing when the bytes
// are not the shortest form of a scalar value.
struct Decoded {
    char32_t codePoint;
    std::size_t length;
};

// Takes the payload bits from the lead byte, then six from each following byte. C3 A9 gives 3,
// then (3 << 6) | 0x29 = U+00E9.
std::optional<Decoded> DecodeUtf8(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return Decoded{lead, 1};
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t least = 0;
    // C0 and C1 are left out because they could only begin an overlong form of an ASCII character.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, least = 0x10000;
    } else {
        return std::nullopt;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (text.size() < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    // least catches overlong forms the lead byte lets through: E0 80 80 decodes to 0, below 0x800.
    // Surrogates and values past U+10FFFF are not scalar values.
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    return Decoded{cp, length};
}

// Expects a scalar value and checks nothing; ReadString has sorted out surrogates before the call.
// U+20AC takes the third branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// For one Read only: the position is never set back.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    CommandPayload Read() {
        CommandPayload out;
        // Only a payload of zero bytes counts as an empty object; one made of blanks alone fails
        // at the missing brace.
        if (m_text.empty()) return out;
        SkipBlanks();
        if (!Take('{')) return Fail(out, "expected an object");
        SkipBlanks();
        // The empty object is settled before the loop, so the loop can demand a key each time
        // round. That is what refuses a trailing comma, as in {"a":1,}.
        if (!Take('}')) {
            for (;;) {
                SkipBlanks();
                if (Peek() != '"') return Fail(out, "expected a key in double quotes");
                PayloadEntry entry;
                if (!ReadString(entry.key)) return Fail(out, m_error);
                for (const PayloadEntry& seen : out.entries) {
                    if (seen.key == entry.key) return Fail(out, "a key appears twice");
                }
                SkipBlanks();
                if (!Take(':')) return Fail(out, "expected ':' after a key");
                SkipBlanks();
                if (!ReadValue(entry.value)) return Fail(out, m_error);
                out.entries.push_back(std::move(entry));
                SkipBlanks();
                if (Take(',')) continue;
                if (Take('}')) break;
                return Fail(out, "expected ',' or '}'");
            }
        }
        SkipBlanks();
        if (m_pos != m_text.size()) return Fail(out, "text after the object");
        return out;
    }

private:
    // Drops the entries read so far, so a caller never sees half a command. The offset is where
    // reading stopped, which may lie just past the offending byte.
    CommandPayload Fail(CommandPayload& out, std::string_view what) {
        out.entries.clear();
        out.error = std::string(what) + " at byte " + std::to_string(m_pos);
        return out;
    }
    // Returns false so that a helper can record its message and fail in one statement.
    bool Error(std::string what) {
        m_error = std::move(what);
        return false;
    }

    // Gives NUL at the end of the text. No token starts with NUL, so callers need no separate end
    // check.
    char Peek() const { return m_pos < m_text.size() ? m_text[m_pos] : '\0'; }
    bool Take(char c) {
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    // Does not look at what follows the word: in "truex" the word is taken and Read then refuses
    // the x, where it expects a comma or brace.
    bool TakeWord(std::string_view word) {
        if (m_text.substr(m_pos, word.size()) != word) return false;
        m_pos += word.size();
        return true;
    }
    void SkipBlanks() {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' ||
                                         m_text[m_pos] == '\n' || m_text[m_pos] == '\r')) {
            ++m_pos;
        }
    }

    // Picks the kind from the first character. The value must come in freshly made, since false
    // and null leave the other fields at their defaults.
    bool ReadValue(PayloadValue& value) {
        const char c = Peek();
        if (c == '"') {
            value.kind = PayloadValue::Kind::kString;
            return ReadString(value.text);
        }
        if (c == '-' || (c >= '0' && c <= '9')) return ReadNumber(value);
        if (TakeWord("true")) {
            value.kind = PayloadValue::Kind::kBool;
            value.boolean = true;
            return true;
        }
        if (TakeWord("false")) {
            value.kind = PayloadValue::Kind::kBool;
            return true;
        }
        if (TakeWord("null")) {
            value.kind = PayloadValue::Kind::kNull;
            return true;
        }
        if (c == '{' || c == '[') return Error("nested objects and arrays are not taken");
        return Error("expected a value");
    }

    // Takes a run of digits, perhaps none; false means there was not even one.
    bool Digits() {
        const std::size_t start = m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') ++m_pos;
        return m_pos > start;
    }

    // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
    bool ReadNumber(PayloadValue& value) {
        const std::size_t start = m_pos;
        Take('-');
        // After a leading 0 only a fraction or exponent may follow: -0.5 passes, 012 is refused.
        if (Take('0')) {
            if (Peek() >= '0' && Peek() <= '9') return Error("a number with a leading zero");
        } else if (!Digits()) {
            return Error("expected digits");
        }
        // The fraction is optional, but once the point is taken a digit must follow, so "1."
        // fails.
        if (Take('.') && !Digits()) return Error("expected digits after '.'");
        if (Peek() == 'e' || Peek() == 'E') {
            ++m_pos;
            if (!Take('+')) Take('-');
            if (!Digits()) return Error("expected digits in the exponent");
        }
        const std::string_view token = m_text.substr(start, m_pos - start);
        // The length includes sign, point and exponent: 32 characters pass, 33 do not.
        if (token.size() > kMaxNumberToken) return Error("a number too long");
        double parsed = 0.0;
        // from_chars ignores the locale, so the point is the decimal sign everywhere. The grammar
        // is checked above because from_chars alone would take forms such as 012 or "1.".
        const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), parsed);
        // 1e999 has the right form but no finite double, and ends here.
        if (ec != std::errc() || end != token.data() + token.size() || !std::isfinite(parsed)) {
            return Error("a number out of range");
        }
        value.kind = PayloadValue::Kind::kNumber;
        value.text = std::string(token);
        value.number = parsed;
        return true;
    }

    // Reads exactly four digits, the highest first: "20ac" gives 0x20AC. The subtraction cannot
    // wrap, as m_pos never passes the end of the text.
    bool Hex4(char32_t& out) {
        if (m_text.size() - m_pos < 4) return Error("a \\u escape cut short");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_pos++];
            out <<= 4;
            if (c >= '0' && c <= '9') {
                out |= static_cast<char32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                out |= static_cast<char32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                out |= static_cast<char32_t>(c - 'A' + 10);
            } else {
                return Error("a \\u escape that is not hexadecimal");
            }
        }
        return true;
    }

    // Appends to out, so callers pass an empty string. They have already seen the opening quote,
    // which is why the result of the first Take is not checked.
    bool ReadString(std::string& out) {
        Take('"');
        for (;;) {
            if (m_pos >= m_text.size()) return Error("a string without its closing quote");
            const unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
            if (c == '"') {
                ++m_pos;
                return true;
            }
            // JSON wants characters below 0x20 written as escapes; a raw line break inside a
            // string is refused.
            if (c < 0x20) return Error("a control character in a string");
            if (c == '\\') {
                ++m_pos;
                if (m_pos >= m_text.size()) return Error("a string without its closing quote");
                const char e = m_text[m_pos++];
                switch (e) {
                    case '"':
                    case '\\':
                    case '/':
                        out += e;
                        break;
                    case 'b':
                        out += '\b';
                        break;
                    case 'f':
                        out += '\f';
                        break;
                    case 'n':
                        out += '\n';
                        break;
                    case 'r':
                        out += '\r';
                        break;
                    case 't':
                        out += '\t';
                        break;
                    case 'u': {
                        char32_t cp = 0;
                        if (!Hex4(cp)) return false;
                        // A low half is valid only right after a high one, which takes both in the
                        // branch below.
                        if (cp >= 0xDC00 && cp <= 0xDFFF) return Error("a lone low surrogate");
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            char32_t low = 0;
                            if (!TakeWord("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) {
                                return Error("a high surrogate without its low one");
                            }
                            // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D <<
                            // 10) + 0x200 = U+1F600.
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        }
                        AppendUtf8(out, cp);
                        break;
                    }
                    default:
                        return Error("an unknown escape in a string");
                }
                continue;
            }
            // Plain characters, ASCII included, are checked one sequence at a time and copied as
            // they stand.
            const auto decoded = DecodeUtf8(m_text.substr(m_pos));
            if (!decoded) return Error("a string that is not UTF-8");
            out.append(m_text.substr(m_pos, decoded->length));
            m_pos += decoded->length;
        }
    }

    // Only a view: the payload must stay alive during Read, while the entries own copies of their
    // text.
    std::string_view m_text;
    std::size_t m_pos = 0;
    std::string m_error;
};

}  // namespace

// The pointer leads into entries and holds until they change. An absent key gives nullptr, a key
// whose value is JSON null gives a value of kind kNull.
const PayloadValue* CommandPayload::Find(std::string_view key) const {
    for (const PayloadEntry& entry : entries) {
        if (entry.key == key) return &entry.value;
    }
    return nullptr;
}

CommandPayload ParseCommandPayload(std::string_view payload) { return Reader(payload).Read(); }

std::string JsonString(std::string_view text, std::size_t maxCodePoints) {
    std::string out = "\"";
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Tested only while text remains, so a text of exactly the limit gets no ellipsis. With a
        // limit of 3, "abc" stays whole and "abcd" becomes "abc" and the ellipsis, which comes on
        // top of the limit.
        if (count == maxCodePoints) {
            out += "\u2026";
            break;
        }
        ++count;
        const auto decoded = DecodeUtf8(text.substr(pos));
        if (!decoded) {
            out += "\uFFFD";
            // Steps over one byte only, so reading resumes at the next possible start. A cut-off
            // E2 82 gives two replacement characters, and each counts towards the limit.
            ++pos;
            continue;
        }
        const char32_t cp = decoded->codePoint;
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp < 0x20 || cp == 0x7F) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[(cp >> 4) & 0xF];
            out += kHex[cp & 0xF];
        } else {
            out.append(text.substr(pos, decoded->length));
        }
        pos += decoded->length;
    }
    out += '"';
    return out;
}

}  // namespace tk::telemetry
