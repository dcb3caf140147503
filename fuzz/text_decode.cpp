// Decoding of text files: the UTF-8 test against the table of well-formed byte sequences, the
// result always valid UTF-8, a UTF-8 file kept as it is (without its byte-order mark) and any
// other file read as Windows-1252, one character per byte, back to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "common/textcodec.h"

namespace {

// Length of the well-formed sequence at s[i], 0 when there is none (Unicode table 3-7).
std::size_t WellFormedLength(std::string_view s, std::size_t i) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    auto in = [&](std::size_t k, unsigned low, unsigned high) {
        return k < s.size() && at(k) >= low && at(k) <= high;
    };
    const unsigned b = at(i);
    if (b <= 0x7F) return 1;
    if (b >= 0xC2 && b <= 0xDF) return in(i + 1, 0x80, 0xBF) ? 2 : 0;
    if (b == 0xE0) return in(i + 1, 0xA0, 0xBF) && in(i + 2, 0x80, 0xBF) ? 3 : 0;
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
        return in(i + 1, 0x80, 0xBF) && in(i + 2, 0x80, 0xBF) ? 3 : 0;
    }
    if (b == 0xED) return in(i + 1, 0x80, 0x9F) && in(i + 2, 0x80, 0xBF) ? 3 : 0;
    if (b == 0xF0) {
        return in(i + 1, 0x90, 0xBF) && in(i + 2, 0x80, 0xBF) && in(i + 3, 0x80, 0xBF) ? 4 : 0;
    }
    if (b >= 0xF1 && b <= 0xF3) {
        return in(i + 1, 0x80, 0xBF) && in(i + 2, 0x80, 0xBF) && in(i + 3, 0x80, 0xBF) ? 4 : 0;
    }
    if (b == 0xF4) {
        return in(i + 1, 0x80, 0x8F) && in(i + 2, 0x80, 0xBF) && in(i + 3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

bool WellFormed(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = WellFormedLength(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Windows-1252 from the code point, the printed code page's table; nullopt-like 0x100 for a
// character the code page does not have.
unsigned Cp1252Byte(std::uint32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return cp;
    switch (cp) {
        case 0x20AC:
            return 0x80;
        case 0x201A:
            return 0x82;
        case 0x0192:
            return 0x83;
        case 0x201E:
            return 0x84;
        case 0x2026:
            return 0x85;
        case 0x2020:
            return 0x86;
        case 0x2021:
            return 0x87;
        case 0x02C6:
            return 0x88;
        case 0x2030:
            return 0x89;
        case 0x0160:
            return 0x8A;
        case 0x2039:
            return 0x8B;
        case 0x0152:
            return 0x8C;
        case 0x017D:
            return 0x8E;
        case 0x2018:
            return 0x91;
        case 0x2019:
            return 0x92;
        case 0x201C:
            return 0x93;
        case 0x201D:
            return 0x94;
        case 0x2022:
            return 0x95;
        case 0x2013:
            return 0x96;
        case 0x2014:
            return 0x97;
        case 0x02DC:
            return 0x98;
        case 0x2122:
            return 0x99;
        case 0x0161:
            return 0x9A;
        case 0x203A:
            return 0x9B;
        case 0x0153:
            return 0x9C;
        case 0x017E:
            return 0x9E;
        case 0x0178:
            return 0x9F;
        // The five bytes the code page leaves open stand for the C1 control of their number.
        case 0x81:
        case 0x8D:
        case 0x8F:
        case 0x90:
        case 0x9D:
            return cp;
        default:
            return 0x100;
    }
}

// The code points of well-formed UTF-8.
std::u32string CodePoints(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = WellFormedLength(s, i);
        const auto b0 = static_cast<unsigned char>(s[i]);
        std::uint32_t cp = n == 1   ? b0
                           : n == 2 ? (b0 & 0x1Fu)
                           : n == 3 ? (b0 & 0x0Fu)
                                    : (b0 & 0x07u);
        for (std::size_t k = 1; k < n; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
        out.push_back(cp);
        i += n;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool valid = tk::common::IsValidUtf8(bytes);
    TK_FUZZ_CHECK(valid == WellFormed(bytes), "the UTF-8 test agrees with the Unicode table");

    const std::string text = tk::common::DecodeTextFile(bytes);
    TK_FUZZ_CHECK(WellFormed(text), "a decoded file is valid UTF-8");
    if (valid) {
        const std::string_view bom = "\xEF\xBB\xBF";
        const std::string_view expected = bytes.substr(0, 3) == bom ? bytes.substr(3) : bytes;
        TK_FUZZ_CHECK(text == expected, "a UTF-8 file is taken as it is, without its mark");
        return 0;
    }
    const std::u32string cps = CodePoints(text);
    TK_FUZZ_CHECK(cps.size() == bytes.size(), "Windows-1252: one character per byte");
    for (std::size_t i = 0; i < cps.size(); ++i) {
        TK_FUZZ_CHECK(Cp1252Byte(cps[i]) == static_cast<unsigned char>(bytes[i]),
                      "Windows-1252: each character is its byte");
    }
    return 0;
}
