#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tk::runs {

// A moment as the store keeps it: milliseconds since the Unix epoch (UTC) and the local offset
// from UTC in force then, in seconds, so a run is shown in the local time it was recorded in.
struct RunTime {
    std::int64_t epochMs = 0;
    std::int32_t offsetSec = 0;
    friend bool operator==(const RunTime&, const RunTime&) = default;
};

// What is known when a run begins. Files are kept as loaded, so a run's record does not depend on
// files that may change later; the other texts are UTF-8.
struct RunStart {
    RunTime time;
    std::string boardSerial;
    std::string thermocouple;  // "K"
    std::string programTitle;  // empty without a program
    std::string programPath;
    std::string programText;   // the program file's text as loaded
    std::string pidText;       // "Kp=2 Ti=120 Td=30"
    std::string scheduleText;  // the gain schedule file's text, empty without one
    std::string settingsText;  // the settings that matter, one key=value a line
    std::string startedBy;     // "program", "tuning", "log", "manual"
    std::string source;        // who asked: "window", "command line", "broker", "test"
    friend bool operator==(const RunStart&, const RunStart&) = default;
};

// What the program was doing at a tick; kHoldback is a running program whose row waits for the
// process to come within the band.
enum class ProgramPhase : std::int8_t {
    kNone = -1,
    kStopped = 0,
    kRunning = 1,
    kHolding = 2,
    kHoldback = 3,
};

// One tick's values. relays: bit 0 relay 1 on, bit 1 relay 2 on. programRow is 1-based, 0 without
// a program.
struct RunSample {
    RunTime time;
    double ambient = 0.0;
    double process = 0.0;
    double setpoint = 0.0;
    double power = 0.0;  // percent
    std::int32_t relays = 0;
    std::int32_t programRow = 0;
    ProgramPhase phase = ProgramPhase::kNone;
    friend bool operator==(const RunSample&, const RunSample&) = default;
};

// The kinds of happening a run keeps, as stored.
namespace event {
inline constexpr std::string_view kRow = "row";             // a program row entered
inline constexpr std::string_view kHold = "hold";           // held (operator or row flag)
inline constexpr std::string_view kResume = "resume";       // started again after a hold
inline constexpr std::string_view kHoldback = "holdback";   // a row waits for the band
inline constexpr std::string_view kFault = "fault";         // a safety fault latched
inline constexpr std::string_view kAck = "ack";             // a fault acknowledged
inline constexpr std::string_view kLinkLost = "link-lost";  // the board stopped answering
inline constexpr std::string_view kLinkRestored = "link-restored";
inline constexpr std::string_view kSetpoint = "setpoint";  // the manual setpoint changed
inline constexpr std::string_view kMode = "mode";          // power or relay mode changed
inline constexpr std::string_view kLogStarted = "log-started";
inline constexpr std::string_view kLogStopped = "log-stopped";
inline constexpr std::string_view kTakenUp = "taken-up";  // continued after a crash
inline constexpr std::string_view kNote = "note";
}  // namespace event

// Something that happened during a run, with who caused it ("window", "command line", "broker",
// "test"; empty when the furnace itself) and the process temperature at the time.
struct RunEvent {
    RunTime time;
    std::string kind;
    std::string text;
    std::string source;
    double temperature = 0.0;
    friend bool operator==(const RunEvent&, const RunEvent&) = default;
};

// How a run ended.
enum class EndHow : std::int8_t {
    kFinished,      // the program reached its end
    kStopped,       // stopped by the operator
    kFault,         // a safety fault; the text says which
    kEnded,         // Thermokit ended while the run was on
    kCrashTakenUp,  // Thermokit was gone (crash, power cut) and the run was closed when it came
                    // back
};

struct RunEnd {
    RunTime time;
    EndHow how = EndHow::kStopped;
    std::string text;  // the fault's text, or an operator's note
    friend bool operator==(const RunEnd&, const RunEnd&) = default;
};

// Stored names and the words a person reads.
std::string_view EndHowName(EndHow how);  // "finished", "stopped", "fault", "ended", "crash"
std::optional<EndHow> EndHowFromName(std::string_view name);
std::string EndHowWords(EndHow how, std::string_view text);  // "Fault: over temperature"

// A run as the list shows it: the figures are kept up to date by the writer, so listing many
// runs reads no samples.
struct RunSummary {
    std::int64_t id = 0;
    RunStart start;
    std::optional<RunEnd> end;  // empty while the run is on (or was cut short)
    RunTime last;               // time of the last stored sample (start without samples)
    std::int64_t samples = 0;
    std::optional<double> topTemp;  // highest process temperature
    RunTime topTime;
    double powerPercentSeconds = 0.0;  // sum of power % times the interval it was applied, s

    std::int64_t DurationMs() const;
    // Energy in kWh for a heater of ratedWatts at 100 %.
    double EnergyKwh(double ratedWatts) const;
};

}  // namespace tk::runs
