#pragma once

#include <string>
#include <string_view>

namespace tk::common {

// Operators bring files written on Windows: a text file is taken as UTF-8 when it is valid UTF-8
// and as Windows-1252 otherwise. Returns UTF-8.
std::string DecodeTextFile(std::string_view bytes);

// True when bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

}  // namespace tk::common
