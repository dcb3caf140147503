#pragma once

#include <optional>
#include <string>

#include "sim/boardmodel.h"

namespace tk::sim {

// Everything the command line of thermokit-board-sim can set.
struct SimOptions {
    BoardSettings board;
    std::optional<double> startTemperatureC;
    std::string name;  // empty: vboard-<pid>
    bool announce = true;
    std::string controlPath;

    bool silent = false;
    std::optional<SimTime> silentFor;
    std::optional<int> silentAfter;
    SimTime splitGap{0};
    ShortMode shortMode = ShortMode::Off;
    int surplus = 0;
    std::optional<SimTime> dropAfter;
    std::optional<SimTime> restoreAfter;
};

enum class ParseResult { Run, Help, Error };

// Reads the command line into `options`; on Error `message` says what is wrong.
ParseResult ParseOptions(int argc, char** argv, SimOptions& options, std::string& message);

// The --help text.
std::string UsageText(const char* program);

}  // namespace tk::sim
