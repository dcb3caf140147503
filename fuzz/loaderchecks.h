#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "check.h"
#include "control/loadresult.h"

// What every refused program or gain-schedule file must say: the file, a line that exists in it
// (0 when no single line is at fault) and why.
inline void CheckRefusal(const tk::control::LoadError& error, std::string_view bytes,
                         std::string_view fileTitle) {
    const auto lines = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n') +
                                                std::count(bytes.begin(), bytes.end(), '\r')) +
                       1;
    TK_FUZZ_CHECK(error.file == fileTitle, "an error names the file");
    TK_FUZZ_CHECK(error.line <= lines, "an error names a line of the file");
    TK_FUZZ_CHECK(!error.what.empty() && !error.Message().empty(), "an error says why");
}
