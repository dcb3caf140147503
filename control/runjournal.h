#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/actionerror.h"
#include "control/loadresult.h"
#include "control/pid.h"
#include "control/program.h"

namespace tk::control {

// The log columns in the log file's fixed order, by the names the command line and the journal
// use for them.
inline constexpr std::array<std::string_view, 5> kLogColumnNames = {"time", "ambient", "process",
                                                                    "setpoint", "power"};
using LogColumnSet = std::array<bool, 5>;

// A comma-separated list of column names ("time,process"): each name once, at least one; blanks
// around names are ignored. Empty with the reason in why when the list is not one.
std::optional<LogColumnSet> ParseLogColumnList(std::string_view list, std::string& why);
// The ticked columns as such a list, in the file's order; empty with none ticked.
std::string LogColumnListText(const LogColumnSet& columns);

// A board serial number as the search shows it, "12-34567-8901": 13 printable characters other
// than blank and "=", with hyphens after the 2nd and the 7th.
bool IsBoardSerial(std::string_view text);

// What the program does in the journal: nothing (only logging runs), running or holding.
enum class JournalRun { kNone, kRunning, kHolding };

// Everything needed to take an interrupted run up again after a crash or a power cut.
struct RunJournal {
    std::string boardSerial;
    std::string programPath;  // empty when no program runs
    std::string programHash;  // ProgramHash of the file's bytes when the run began
    JournalRun run = JournalRun::kNone;
    std::int32_t row = 0;         // 1-based row of the program
    double rowElapsedMs = 0.0;    // row time counted so far
    double rowRemainingMs = 0.0;  // row time still to run
    double setpoint = 0.0;        // degrees C, where the program or the manual setpoint stood
    PowerMode powerMode = PowerMode::kOff;
    double manualPower = 0.0;  // percent
    double kp = 0.0;
    double ti = 0.0;
    double td = 0.0;
    std::string logPath;  // empty when not logging
    LogColumnSet logColumns{};
    std::vector<std::string> faults;  // latched safety faults, as the operator reads them
    // A start that waits for its time (run is kNone; the program's path and hash are given):
    // wall-clock ms since 1970 UTC, 0 when none waits; and whether it starts at the furnace's
    // temperature.
    std::int64_t startAtMs = 0;
    bool startAtTemperature = false;

    friend bool operator==(const RunJournal&, const RunJournal&) = default;
};

// The most faults a journal holds and the longest text of any field, in bytes.
inline constexpr std::size_t kMaxJournalFaults = 32;
inline constexpr std::size_t kMaxJournalField = 4096;
// The largest journal file read.
inline constexpr std::size_t kMaxJournalBytes = 256 * 1024;

// A hash of a program file's contents that names its method: "fnv1a64:" and 16 hex digits.
// It tells an edited file from the one a run began with; it is no defence against forgery.
std::string ProgramHash(std::string_view bytes);

// The journal as text: a first line naming the format and its version, then one "key=value" per
// line, LF ends. Empty with the reason in why when a value cannot be written (a line break or a
// NUL in a path or a fault, a number that is not finite, a bad serial, too many faults).
std::optional<std::string> FormatRunJournal(const RunJournal& journal, std::string& why);

// Reads a journal as untrusted bytes (LF or CR LF ends): every key once, in any order, faults
// repeated; every value checked. A fault gives the line and what is wrong; never a half journal.
LoadResult<RunJournal> ParseRunJournal(std::string_view bytes, std::string_view fileTitle);

// Writes the journal so that path holds either the old file or the new one whole, even across a
// crash or power cut: a temporary file in the same folder, flushed to the disk, renamed over
// path, and the folder flushed.
std::optional<common::ActionError> WriteRunJournal(const std::filesystem::path& path,
                                                   const RunJournal& journal);
// Reads and parses path; a file larger than kMaxJournalBytes is refused unread.
LoadResult<RunJournal> LoadRunJournal(const std::filesystem::path& path);
// Removes the journal when the run ends or the operator stops or discards it; a missing file is
// no error.
std::optional<common::ActionError> RemoveRunJournal(const std::filesystem::path& path);

// A journal that does not read, found where a new one is to be written or where the operator
// discards it: it is moved aside (common::KeepAside), never replaced or removed. What the
// operator is told, and whether it is out of the way (when not, nothing may write at path).
struct UnreadJournal {
    common::ActionError said;
    bool keptAside = false;
};
// Nothing when no file stands at path or it reads as a journal.
std::optional<UnreadJournal> KeepUnreadJournalAside(const std::filesystem::path& path);

// What to do with a journal at start.
struct ResumeDecision {
    enum class Kind {
        kRefuse,    // keep the journal until the operator discards it; reason says why
        kContinue,  // the row goes on where it stood; the time the program was down not counted
        kCatchUp,   // the furnace cooled beyond the band: the ramp restarts from the measurement
    };
    Kind kind = Kind::kRefuse;
    std::string reason;
    // For a program: the row to go on in, its remaining time, the setpoint the ramp goes on
    // from with the row's own slope (SetpointProgram::Resume), and whether it comes back held.
    std::int32_t row = 0;
    double remainingMs = 0.0;
    double startTemp = 0.0;
    bool holding = false;
};

// The resume rule. currentHash is ProgramHash of the program file as it is now, empty when the
// file is gone or unreadable; table is that file parsed (used only when the hashes agree). A
// different board or program file refuses. Within band of the journal's setpoint the row goes on
// where it stood; otherwise the ramp that leads to the row's temperature restarts from the
// measured temperature with its own slope (for a soak row the ramp before it; without one the
// soak starts again in full). A held run comes back held. A journal without a program continues
// (only logging is taken up again).
ResumeDecision DecideResume(const RunJournal& journal,
                            const std::optional<std::string>& currentHash,
                            const ProgramTable& table, std::string_view boardSerial,
                            double measuredTemp, double band);

// A waiting start found in a journal at start: still ahead (wait on), come while Thermokit was
// down but at most graceMs ago (start now), or longer ago (missed: the program is loaded and not
// started, the operator decides; a furnace does not fire hours late with nobody expecting it).
enum class DelayedStartDecision { kWait, kStartNow, kMissed };
inline constexpr std::int64_t kDelayedStartGraceMs = 10 * 60 * 1000;
DelayedStartDecision DecideDelayedStart(std::int64_t startAtMs, std::int64_t nowMs,
                                        std::int64_t graceMs = kDelayedStartGraceMs);

}  // namespace tk::control
