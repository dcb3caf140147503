#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tk::alarms {

enum class Level : std::uint8_t { kInformation, kWarning, kCritical };

/// "information", "warning", "critical".
std::string_view LevelName(Level level);

/// One thing a person must hear about.
struct Alarm {
    Level level = Level::kInformation;
    /// What it is, stable for the broker and the push server: "fault", "link_lost",
    /// "guard_cut", "run_stopped", "run_interrupted", "holdback_waiting", "off_program",
    /// "program_finished", "cooled", "run_resumed", "test".
    std::string kind;
    std::string text;  // the sentence a person reads
    /// A lasting condition is told again under the same key until it ends or is acknowledged;
    /// empty for a one-off.
    std::string key;
    std::int64_t timeMs = 0;  // wall clock, ms since the epoch (set by whoever raises it)
    bool acknowledged = false;
};

/// The critical alarm of the heater guard having switched the heater off after this program
/// ended without its shut-down; line is what the guard wrote in the safety record.
Alarm GuardCutAlarm(const std::string& line);

}  // namespace tk::alarms
