#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/clock.h"

namespace tk::logging {

/// The ticked column boxes of the "Logging" frame, in the file's fixed column order.
struct LogColumns {
    bool time = false;      // "Time": seconds since the header's tick
    bool ambient = false;   // "Ambient temperature"
    bool process = false;   // "Process temperature"
    bool setpoint = false;  // "Setpoint temperature"
    bool power = false;     // "Output power"

    bool Any() const { return time || ambient || process || setpoint || power; }
    bool operator==(const LogColumns&) const = default;
};

/// One tick's values as the control cycle hands them to the log.
struct LogSample {
    common::ClockMs tickTime = 0;
    double ambientTemp = 0.0;
    double processTemp = 0.0;
    double setpoint = 0.0;
    double outputPower = 0.0;
};

/// Every line of a log file ends with carriage return and line feed.
inline constexpr std::string_view kLineEnd = "\r\n";

/// The names of the ticked columns joined by TAB ("Time\tProcess"); empty with no column ticked.
/// No line end.
std::string HeaderLine(const LogColumns& columns);

/// The ticked values of one tick joined by TAB, each written in full as the readout number text
/// (" 1.5\t-.25"); empty with no column ticked. No line end.
std::string DataRow(const LogColumns& columns, double seconds, const LogSample& sample);

/// "Logging started at " and "Logging stopped at " followed by the local date and time text.
std::string StartLine(std::string_view dateTime);
std::string StopLine(std::string_view dateTime);

}  // namespace tk::logging
