#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "control/loadresult.h"

namespace tk::common {
class ValueField;
}

namespace tk::control {

// One row of a gain schedule: at `temperature` (degrees C) the factor `a` scales Kp and `b`
// scales Ti and Td.
struct GainRow {
    double temperature = 0.0;
    double a = 0.0;
    double b = 0.0;
    friend bool operator==(const GainRow&, const GainRow&) = default;
};

// Rows in file order; nothing sorts them.
using GainTable = std::vector<GainRow>;

// The three "GS factors" fields, one per gain.
struct GainFactors {
    double kp = 0.0;
    double ti = 0.0;
    double td = 0.0;
};

// Kp, Ti and Td as the schedule gives them, each cut to three decimals.
struct ScheduledGains {
    double kp = 0.0;
    double ti = 0.0;
    double td = 0.0;
    friend bool operator==(const ScheduledGains&, const ScheduledGains&) = default;
};

// The gains for processTemp from the table, or nothing when scheduling is disabled or no table
// is loaded (the fields are then left as they are). Runs in every power mode. Between two rows
// A and B are interpolated linearly; when rows out of order make several pairs match, the last
// pair wins; a temperature in a gap of an unordered table gives A = B = 0.
std::optional<ScheduledGains> ApplyGainSchedule(bool enabled, double processTemp,
                                                const GainTable& table, const GainFactors& factors);

// Writes the scheduled gains into the Kp, Ti and Td fields as NumberText, as the operator sees
// them.
void WriteScheduledGains(const ScheduledGains& gains, common::ValueField& kp,
                         common::ValueField& ti, common::ValueField& td);

// A gain-schedule file: groups of three numbers (temperature, A, B), however they are spread
// over lines; UTF-8 or Windows-1252. fileTitle names the file in errors. A file with no group,
// a last group cut short or a field that is not a number (a header line included) is refused
// as a whole.
LoadResult<GainTable> ParseGainSchedule(std::string_view bytes, std::string_view fileTitle);

// Reads path and parses it; errors name fileTitle, or path when the file cannot be read.
LoadResult<GainTable> LoadGainScheduleFile(const std::filesystem::path& path,
                                           std::string_view fileTitle);

}  // namespace tk::control
