/*
 * Turns the bytes of a text file into UTF-8 by validating first and converting only on failure.
 * One malformed sequence anywhere sends the whole input down the Windows-1252 path, where each
 * byte is a character of its own, so the two encodings are never mixed within a file.
 */
#include "common/textcodec.h"

#include <cstdint>

namespace tk::common {

namespace {

// Windows-1252 code points of the bytes 0x80 to 0x9F; the five bytes the code page leaves
// undefined map to the C1 control of the same number.
constexpr std::uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Handles code points up to U+FFFF, enough for the table and Latin-1; there is no four-byte form.
// For example, 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

bool IsValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        std::uint32_t cp = 0;
        // Leads 0xC0 and 0xC1 could only spell values below 0x80, so starting at 0xC2 rules out
        // overlong pairs here and the later check needs only lengths 3 and 4.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            cp = b0 & 0x0F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            cp = b0 & 0x07;
        } else {
            return false;
        }
        // Must come before the loop below, which would otherwise read past the end when the text
        // stops in mid-sequence.
        if (i + static_cast<std::size_t>(length) > n) return false;
        for (int k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + static_cast<std::size_t>(k)]);
            if ((b & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000)) return false;  // overlong
        if (cp >= 0xD800 && cp <= 0xDFFF) return false;  // surrogate
        // Lead 0xF4 can still reach too far: F4 90 80 80 decodes to 0x110000.
        if (cp > 0x10FFFF) return false;
        i += static_cast<std::size_t>(length);
    }
    return true;
}

std::string DecodeTextFile(std::string_view bytes) {
    if (IsValidUtf8(bytes)) {
        // Windows editors often start UTF-8 files with a byte-order mark; it is not text.
        if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
        return std::string(bytes);
    }
    std::string out;
    // Only an estimate, as a high byte grows to two or three; the string reallocates if needed.
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else if (b < 0xA0) {
            AppendUtf8(out, kCp1252High[b - 0x80]);
        } else {
            AppendUtf8(out, b);  // 0xA0 to 0xFF are the Latin-1 code points
        }
    }
    return out;
}

}  // namespace tk::common
