/*
 * Turns the state of a furnace run into a small text file and back, and decides how that run is
 * taken up again after an interruption. Writing goes from FormatRunJournal through an atomic file
 * write; reading goes from LoadRunJournal to ParseRunJournal, which checks the same rules again
 * and adds ranges. KeepUnreadJournalAside moves a file that fails to load out of the way before a
 * new journal is written. DecideResume and DecideDelayedStart touch no file: they work on values
 * already loaded. The functions share no mutable state, so the order of calls is the caller's to
 * keep.
 */
#include "control/runjournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <system_error>

#include "common/atomicfile.h"

namespace tk::control {

namespace {

constexpr std::string_view kMagic = "Thermokit run journal";
// The parser accepts this one number, so raising it makes journals already on disk unreadable to
// the new program.
constexpr int kVersion = 1;
constexpr std::string_view kEnd = "end";
constexpr double kMsPerMinute = 60000.0;
// Longer than any firing: a row time beyond it is a corrupt journal.
constexpr double kMaxRowMs = 1e12;

// The result is a view into the caller's text, so it must not outlive that text. Text made up of
// blanks comes back empty.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// std::to_chars without a precision gives the shortest text that reads back as the same double,
// whatever the locale, so a value survives a write and a read unchanged. That form fits well
// within 64 bytes.
std::string NumberToText(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::optional<double> TextToNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text: "12x" and "12 " stop before the end and are refused,
    // and a value too large for a double comes back as an error code.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    // std::from_chars also accepts "inf" and "nan", which would upset the range checks and time
    // sums later on.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// These words are file format: ParseRunJournal compares against the same three, so a change here
// needs the same change there.
const char* RunText(JournalRun run) {
    switch (run) {
        case JournalRun::kRunning:
            return "running";
        case JournalRun::kHolding:
            return "holding";
        case JournalRun::kNone:
            break;
    }
    return "none";
}

std::string ModeText(PowerMode mode) { return std::string(PowerModeName(mode)); }

// Requires the exact shape ProgramHash writes, 8 prefix characters and 16 lower-case digits.
// Upper-case hex is refused because DecideResume compares hashes as plain text.
bool IsHash(std::string_view text) {
    constexpr std::string_view kPrefix = "fnv1a64:";
    if (text.size() != kPrefix.size() + 16 || text.substr(0, kPrefix.size()) != kPrefix) {
        return false;
    }
    for (char c : text.substr(kPrefix.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// A value a line can hold: no byte below a blank other than TAB, no DEL.
bool IsLineText(std::string_view text) {
    // Taken as unsigned so that the bytes of UTF-8 text, 0x80 and up, are not negative and
    // mistaken for control characters in a path or fault.
    for (unsigned char c : text) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

bool IsAbsolutePath(std::string_view text) { return !text.empty() && text.front() == '/'; }

std::string Reason(int error) {
    return error != 0 ? std::strerror(error) : std::string("unknown error");
}

common::ActionError WriteError(const std::filesystem::path& path, const std::string& reason) {
    common::ActionError error;
    error.action = "write the run journal";
    error.subject = path.string();
    error.reason = reason;
    error.message = "The run journal " + path.string() + " could not be written: " + reason + ".";
    error.show = common::ActionError::Show::kNotice;
    return error;
}

}  // namespace

// Takes one name per turn from the front of the list and ticks its place in kLogColumnNames.
// "time, process" ticks places 0 and 2. The order in the list is not kept, so "process,time" gives
// the same set.
std::optional<LogColumnSet> ParseLogColumnList(std::string_view list, std::string& why) {
    LogColumnSet set{};
    bool any = false;
    while (true) {
        const std::size_t comma = list.find(',');
        // Without a further comma the position is npos, and substr then yields the rest of the
        // list. An empty list or a trailing comma as in "time," therefore gives an empty name,
        // which is refused below.
        const std::string_view name = Trim(list.substr(0, comma));
        std::size_t k = 0;
        while (k < kLogColumnNames.size() && kLogColumnNames[k] != name) ++k;
        if (k == kLogColumnNames.size()) {
            why = name.empty() ? std::string("an empty column name")
                               : "\"" + std::string(name) + "\" is not a column";
            why += " (columns: time, ambient, process, setpoint, power)";
            return std::nullopt;
        }
        if (set[k]) {
            why = "the column \"" + std::string(name) + "\" is named twice";
            return std::nullopt;
        }
        set[k] = true;
        any = true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    if (!any) why = "no column named";
    return any ? std::optional(set) : std::nullopt;
}

// Walks the columns in their fixed order, so equal sets give equal text: places 0 and 2 become
// "time,process".
std::string LogColumnListText(const LogColumnSet& columns) {
    std::string text;
    for (std::size_t k = 0; k < columns.size(); ++k) {
        if (!columns[k]) continue;
        if (!text.empty()) text += ',';
        text += kLogColumnNames[k];
    }
    return text;
}

bool IsBoardSerial(std::string_view text) {
    if (text.size() != 13) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Counted from 0: in "12-34567-8901" the hyphens stand at 2 and 8, with groups of 2, 5 and
        // 4 characters around them. The other places take printable characters, not just digits.
        if (i == 2 || i == 8) {
            if (c != '-') return false;
        } else if (c <= ' ' || c > '~' || c == '=') {
            return false;
        }
    }
    return true;
}

std::string ProgramHash(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        // FNV-1a mixes the byte in before it multiplies; the other order is a different hash
        // (FNV-1) and would no longer match journals already written. The product wraps modulo
        // 2^64, which is well defined for unsigned numbers.
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char buffer[32];
    // Padding with zeros keeps small hashes at 16 digits, the length IsHash insists on.
    std::snprintf(buffer, sizeof buffer, "fnv1a64:%016llx", static_cast<unsigned long long>(hash));
    return buffer;
}

// Checks the rules between fields first, then builds the lines, then checks every value as text.
// Nothing is returned until all of it has passed, so a caller never gets part of a journal.
std::optional<std::string> FormatRunJournal(const RunJournal& j, std::string& why) {
    if (!IsBoardSerial(j.boardSerial)) {
        why = "the board serial number \"" + j.boardSerial + "\" is not one";
        return std::nullopt;
    }
    // A negative time counts as waiting too, so that the next check refuses it instead of leaving
    // it out silently.
    const bool waiting = j.startAtMs != 0;
    if (waiting && (j.run != JournalRun::kNone || j.startAtMs < 0)) {
        why = "a waiting start needs a program that does not run yet and a time after 1970";
        return std::nullopt;
    }
    // A waiting start needs the path and hash like a running program, but no row, since none has
    // begun.
    const bool program = j.run != JournalRun::kNone || waiting;
    if (program && (!IsAbsolutePath(j.programPath) || !IsHash(j.programHash) ||
                    (j.run != JournalRun::kNone && j.row < 1))) {
        why = "a running program needs its absolute path, its hash and a row";
        return std::nullopt;
    }
    if (!j.logPath.empty() && !IsAbsolutePath(j.logPath)) {
        why = "the log path is not absolute";
        return std::nullopt;
    }
    if (j.faults.size() > kMaxJournalFaults) {
        why = "more than " + std::to_string(kMaxJournalFaults) + " faults";
        return std::nullopt;
    }
    // Fields that do not apply are written empty or as 0 whatever the struct holds: a path left
    // over from an ended run, for instance, would make the parser refuse the file, as it allows no
    // program when none runs or waits.
    std::vector<std::pair<std::string, std::string>> lines = {
        {"board", j.boardSerial},
        {"program", program ? j.programPath : std::string()},
        {"program-hash", program ? j.programHash : std::string()},
        {"run", RunText(j.run)},
        {"row", std::to_string(j.run != JournalRun::kNone ? j.row : 0)},
        {"row-elapsed-ms", NumberToText(j.rowElapsedMs)},
        {"row-remaining-ms", NumberToText(j.rowRemainingMs)},
        {"setpoint", NumberToText(j.setpoint)},
        {"power-mode", ModeText(j.powerMode)},
        {"manual-power", NumberToText(j.manualPower)},
        {"kp", NumberToText(j.kp)},
        {"ti", NumberToText(j.ti)},
        {"td", NumberToText(j.td)},
        {"log", j.logPath},
        {"log-columns", j.logPath.empty() ? std::string() : LogColumnListText(j.logColumns)},
    };
    for (const std::string& fault : j.faults) lines.emplace_back("fault", fault);
    // The parser takes the mere presence of start-at as a waiting start and refuses a time of 0,
    // so both lines are left out when nothing waits.
    if (waiting) {
        lines.emplace_back("start-at", std::to_string(j.startAtMs));
        lines.emplace_back("start-at-temperature", j.startAtTemperature ? "yes" : "no");
    }
    // NumberToText turns an infinity or NaN into text without complaint, and that text would pass
    // the line check below, yet TextToNumber would refuse it at the next start.
    for (const double number :
         {j.rowElapsedMs, j.rowRemainingMs, j.setpoint, j.manualPower, j.kp, j.ti, j.td}) {
        if (!std::isfinite(number)) {
            why = "a number that is not finite";
            return std::nullopt;
        }
    }
    std::string text = std::string(kMagic) + " " + std::to_string(kVersion) + "\n";
    for (const auto& [key, value] : lines) {
        // A line break inside a value would end its line early and let the rest read as another
        // entry. The length limit is the one the parser applies. With 32 faults of 4096 bytes,
        // about 128 KiB, the text also stays under kMaxJournalBytes.
        if (!IsLineText(value) || value.size() > kMaxJournalField) {
            why = "the " + key + " holds a line break, a control character or is too long";
            return std::nullopt;
        }
        text += key + "=" + value + "\n";
    }
    // The end line comes last so that a file cut off anywhere before it can be told from a whole
    // one.
    text += std::string(kEnd) + "\n";
    return text;
}

LoadResult<RunJournal> ParseRunJournal(std::string_view bytes, std::string_view fileTitle) {
    const std::string file(fileTitle);
    auto fail = [&](std::size_t line, std::string what) {
        return LoadError{file, line, std::move(what)};
    };
    if (bytes.size() > kMaxJournalBytes) return fail(0, "the file is too large for a run journal");

    // Split into lines; a CR before the LF belongs to the line end.
    std::vector<std::string_view> lines;
    // A final LF adds no empty line, because nothing is left after it: "a\nb\n" gives two lines.
    // The views point into the caller's bytes; only the local view moves on.
    while (!bytes.empty()) {
        const std::size_t lf = bytes.find('\n');
        std::string_view line = bytes.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        bytes.remove_prefix(lf + 1);
    }
    if (lines.empty()) return fail(0, "the file is empty");
    const std::string header = std::string(kMagic) + " ";
    if (lines[0].substr(0, header.size()) != header) {
        return fail(1, "this is not a Thermokit run journal");
    }
    // The first line is compared whole, so "1 " and "10" are refused as well as "2". Testing the
    // magic text beforehand lets a journal of another version get its own message instead of being
    // called a foreign file.
    if (lines[0] != header + std::to_string(kVersion)) {
        return fail(1, "the journal's version is not one this program reads");
    }

    // std::less<> lets find take a string_view without building a string. The line number is kept
    // beside the value so that checks made after the loop can still point at the line.
    std::map<std::string, std::pair<std::string, std::size_t>, std::less<>> values;
    std::vector<std::string> faults;
    bool ended = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t lineNo = i + 1;
        const std::string_view line = lines[i];
        if (ended) {
            // Empty lines after the end are tolerated; other text there means the file is not what
            // one write produced.
            if (!line.empty()) return fail(lineNo, "text after the end line");
            continue;
        }
        if (line == kEnd) {
            ended = true;
            continue;
        }
        if (!IsLineText(line)) return fail(lineNo, "a control character in the line");
        // Splits at the first "=", so a value may hold more of them: "log=/a=b" gives the key
        // "log" and the value "/a=b".
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return fail(lineNo, "a line without \"=\"");
        const std::string key(line.substr(0, eq));
        const std::string_view value = line.substr(eq + 1);
        if (value.size() > kMaxJournalField) return fail(lineNo, "the " + key + " is too long");
        // Faults are taken out before the duplicate check, as they may repeat; their order in the
        // file is kept.
        if (key == "fault") {
            if (value.empty()) return fail(lineNo, "an empty fault");
            if (faults.size() == kMaxJournalFaults) return fail(lineNo, "too many faults");
            faults.emplace_back(value);
            continue;
        }
        // The 15 required entries and the two of a waiting start. A new entry has to be added here
        // and in FormatRunJournal, and in the list after the loop if it is required.
        static constexpr std::array<std::string_view, 17> kKeys = {"start-at",
                                                                   "start-at-temperature",
                                                                   "board",
                                                                   "program",
                                                                   "program-hash",
                                                                   "run",
                                                                   "row",
                                                                   "row-elapsed-ms",
                                                                   "row-remaining-ms",
                                                                   "setpoint",
                                                                   "power-mode",
                                                                   "manual-power",
                                                                   "kp",
                                                                   "ti",
                                                                   "td",
                                                                   "log",
                                                                   "log-columns"};
        bool known = false;
        for (std::string_view k : kKeys) known = known || k == key;
        if (!known) return fail(lineNo, "unknown entry \"" + key + "\"");
        if (!values.emplace(key, std::pair(std::string(value), lineNo)).second) {
            return fail(lineNo, "the " + key + " is given twice");
        }
    }
    if (!ended) return fail(0, "the journal ends before its end line (cut short)");
    for (std::string_view k :
         {"board", "program", "program-hash", "run", "row", "row-elapsed-ms", "row-remaining-ms",
          "setpoint", "power-mode", "manual-power", "kp", "ti", "td", "log", "log-columns"}) {
        if (values.find(k) == values.end()) {
            return fail(0, "the entry \"" + std::string(k) + "\" is missing");
        }
    }
    // This and the next helper use the result of find unchecked. They may be called for the
    // required keys, proven present just above, or for an optional key once its presence has been
    // tested.
    auto text = [&](std::string_view key) -> const std::string& {
        return values.find(key)->second.first;
    };
    auto line = [&](std::string_view key) { return values.find(key)->second.second; };

    RunJournal j;
    // The number helper does not return from the parser: it notes the first fault here and yields
    // 0.0. The error must therefore be tested before a result is relied on or the journal is
    // returned.
    std::optional<LoadError> error;
    // A number within [low, high]; records the first fault.
    auto number = [&](std::string_view key, double low, double high) {
        const auto value = TextToNumber(text(key));
        if (!value || *value < low || *value > high) {
            if (!error) {
                error = fail(line(key), "the " + std::string(key) + " \"" + text(key) +
                                            "\" is not a number from " + NumberToText(low) +
                                            " to " + NumberToText(high));
            }
            return 0.0;
        }
        return *value;
    };

    j.boardSerial = text("board");
    if (!IsBoardSerial(j.boardSerial)) {
        return fail(line("board"), "\"" + j.boardSerial + "\" is not a board serial number");
    }
    const std::string& run = text("run");
    if (run == "none") {
        j.run = JournalRun::kNone;
    } else if (run == "running") {
        j.run = JournalRun::kRunning;
    } else if (run == "holding") {
        j.run = JournalRun::kHolding;
    } else {
        return fail(line("run"), "the run \"" + run + "\" is not none, running or holding");
    }
    j.programPath = text("program");
    j.programHash = text("program-hash");
    const double row = number("row", 0, 1e9);
    // Tested at once because the row is cast and compared next. The upper limit of 1e9 fits in an
    // int32, so the cast cannot overflow; "2.5" is refused below, while "1e3" reads as row 1000.
    if (error) return *error;
    if (row != std::floor(row)) return fail(line("row"), "the row is not a whole number");
    j.row = static_cast<std::int32_t>(row);
    // A waiting start (optional: journals without one do not name it).
    const bool waiting = values.find("start-at") != values.end();
    if (waiting) {
        const std::string& at = text("start-at");
        std::int64_t ms = 0;
        const auto parsed = std::from_chars(at.data(), at.data() + at.size(), ms);
        // Read as a whole number, so "1.5" leaves text over and is refused, and a value beyond 64
        // bits comes back as an error code.
        if (parsed.ec != std::errc() || parsed.ptr != at.data() + at.size() || ms <= 0) {
            return fail(line("start-at"), "the start time \"" + at + "\" is not a time");
        }
        j.startAtMs = ms;
        const auto temperature = values.find("start-at-temperature");
        if (temperature == values.end()) {
            return fail(0, "the entry \"start-at-temperature\" is missing");
        }
        if (temperature->second.first != "yes" && temperature->second.first != "no") {
            return fail(temperature->second.second, "start-at-temperature is not yes or no");
        }
        j.startAtTemperature = temperature->second.first == "yes";
        if (j.run != JournalRun::kNone) {
            return fail(line("start-at"), "a waiting start for a program that already runs");
        }
    } else if (values.find("start-at-temperature") != values.end()) {
        return fail(line("start-at-temperature"), "start-at-temperature without a start time");
    }
    // Three cases follow: nothing to run, which must name no program; a waiting start, with path
    // and hash but row 0; and a running or held program, with a row from 1. Whether that row
    // exists in the program is left to DecideResume, which has the table.
    if (j.run == JournalRun::kNone && !waiting) {
        if (!j.programPath.empty() || !j.programHash.empty() || j.row != 0) {
            return fail(line("run"), "a program is named but none runs");
        }
    } else if (j.run == JournalRun::kNone) {
        if (!IsAbsolutePath(j.programPath)) {
            return fail(line("program"), "the program path is empty or not absolute");
        }
        if (!IsHash(j.programHash)) {
            return fail(line("program-hash"), "the program hash is not fnv1a64: and 16 digits");
        }
        if (j.row != 0) return fail(line("row"), "a waiting program has no row yet");
    } else {
        if (!IsAbsolutePath(j.programPath)) {
            return fail(line("program"), "the program path is empty or not absolute");
        }
        if (!IsHash(j.programHash)) {
            return fail(line("program-hash"), "the program hash is not fnv1a64: and 16 digits");
        }
        if (j.row < 1) return fail(line("row"), "a running program needs a row from 1");
    }
    j.rowElapsedMs = number("row-elapsed-ms", 0, kMaxRowMs);
    j.rowRemainingMs = number("row-remaining-ms", 0, kMaxRowMs);
    j.setpoint = number("setpoint", -1e6, 1e6);
    const std::string& mode = text("power-mode");
    if (const std::optional<PowerMode> named = PowerModeFromName(mode)) {
        j.powerMode = *named;
    } else if (!error) {
        error =
            fail(line("power-mode"), "the power mode \"" + mode + "\" is not off, pid or manual");
    }
    j.manualPower = number("manual-power", 0, 100);
    j.kp = number("kp", 0, 1e12);
    j.ti = number("ti", 0, 1e12);
    j.td = number("td", 0, 1e12);
    if (error) return *error;
    j.logPath = text("log");
    // The columns are parsed just when there is a log; without one the entry must be present but
    // empty, as FormatRunJournal writes it.
    if (!j.logPath.empty()) {
        if (!IsAbsolutePath(j.logPath)) return fail(line("log"), "the log path is not absolute");
        std::string why;
        const auto columns = ParseLogColumnList(text("log-columns"), why);
        if (!columns) return fail(line("log-columns"), "log columns: " + why);
        j.logColumns = *columns;
    } else if (!text("log-columns").empty()) {
        return fail(line("log-columns"), "log columns without a log");
    }
    j.faults = std::move(faults);
    return j;
}

std::optional<common::ActionError> WriteRunJournal(const std::filesystem::path& path,
                                                   const RunJournal& journal) {
    std::string why;
    const auto text = FormatRunJournal(journal, why);
    // Formatting comes before any file access, so a journal that cannot be put into text leaves
    // the previous file as it was.
    if (!text) return WriteError(path, why);

    if (auto failed = common::WriteFileAtomically(path, *text)) return WriteError(path, *failed);
    return std::nullopt;
}

LoadResult<RunJournal> LoadRunJournal(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // Keeps a huge file from being read into memory. If the size cannot be had, as for a missing
    // file, the read below runs and supplies the error.
    if (!ec && size > kMaxJournalBytes) {
        return LoadError{path.string(), 0, "the file is too large for a run journal"};
    }
    auto bytes = ReadFileBytes(path);
    if (!bytes.Ok()) return bytes.Error();
    return ParseRunJournal(bytes.Value(), path.string());
}

std::optional<common::ActionError> RemoveRunJournal(const std::filesystem::path& path) {
    // unlink takes away a symbolic link itself, not the file it points to.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return std::nullopt;
    common::ActionError error;
    error.action = "remove the run journal";
    error.subject = path.string();
    error.reason = Reason(errno);
    error.message =
        "The run journal " + path.string() + " could not be removed: " + error.reason + ".";
    error.show = common::ActionError::Show::kNotice;
    return error;
}

std::optional<UnreadJournal> KeepUnreadJournalAside(const std::filesystem::path& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // something standing at path and goes through the load below.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::nullopt;
    const LoadResult<RunJournal> loaded = LoadRunJournal(path);
    // A journal that parses is left in place. Past this point the cause may be bad contents or a
    // failed read; both are handled alike.
    if (loaded.Ok()) return std::nullopt;
    UnreadJournal unread;
    common::ActionError& error = unread.said;
    error.subject = path.string();
    error.reason = loaded.Error().Message();
    const common::KeptFile kept = common::KeepAside(path);
    if (kept.Ok()) {
        unread.keptAside = true;
        error.action = "keep the unreadable run journal";
        error.message = "The run journal " + path.string() + " could not be read (" + error.reason +
                        "); it is kept as " + kept.path.string() + ".";
    } else {
        error.action = "move the unreadable run journal aside";
        error.message = "The run journal " + path.string() + " could not be read (" + error.reason +
                        ") and could not be moved aside (" + kept.error +
                        "); no new journal is written until it is moved.";
    }
    return unread;
}

// The grace time is inclusive: with a start at 1000000 and a grace of 600000, a clock at 1600000
// still starts and 1600001 is missed. The first test makes sure the difference is not negative.
DelayedStartDecision DecideDelayedStart(std::int64_t startAtMs, std::int64_t nowMs,
                                        std::int64_t graceMs) {
    if (nowMs < startAtMs) return DelayedStartDecision::kWait;
    if (nowMs - startAtMs <= graceMs) return DelayedStartDecision::kStartNow;
    return DelayedStartDecision::kMissed;
}

ResumeDecision DecideResume(const RunJournal& journal,
                            const std::optional<std::string>& currentHash,
                            const ProgramTable& table, std::string_view boardSerial,
                            double measuredTemp, double band) {
    // The kind starts as kRefuse, so an early return that sets just a reason refuses. The checks
    // run from board to program file to row to temperature, and the table is not looked at before
    // the hashes agree.
    ResumeDecision d;
    if (journal.boardSerial != boardSerial) {
        d.reason = "the run journal belongs to board " + journal.boardSerial +
                   ", not to the connected board " + std::string(boardSerial);
        return d;
    }
    if (journal.run == JournalRun::kNone) {
        d.kind = ResumeDecision::Kind::kContinue;  // only the log is taken up again
        return d;
    }
    if (!currentHash) {
        d.reason = "the program file " + journal.programPath + " has vanished or cannot be read";
        return d;
    }
    if (*currentHash != journal.programHash) {
        d.reason = "the program file " + journal.programPath + " has changed since the run began";
        return d;
    }
    const auto rowCount = static_cast<std::int32_t>(table.size());
    // The range test must come first, as it guards the index: rows count from 1, the table from 0.
    if (journal.row < 1 || journal.row > rowCount ||
        table[static_cast<std::size_t>(journal.row) - 1].durationMin == 0) {
        d.reason = "row " + std::to_string(journal.row) +
                   " of the journal is not a running row of " + journal.programPath;
        return d;
    }
    // A NaN would fail the band test below and catchUp would give nothing for it, so the row would
    // start over in full without a known temperature.
    if (!std::isfinite(measuredTemp)) {
        d.reason = "the furnace temperature is not known";
        return d;
    }
    // Set before the paths part, so a held run comes back held whether it continues or catches up.
    d.holding = journal.run == JournalRun::kHolding;
    // With a setpoint of 800 and a band of 10, a measured 791 goes on where it stood and 789
    // catches up. A negative band counts as 0.
    if (std::abs(measuredTemp - journal.setpoint) <= std::max(0.0, band)) {
        d.kind = ResumeDecision::Kind::kContinue;
        d.row = journal.row;
        d.remainingMs = journal.rowRemainingMs;
        d.startTemp = journal.setpoint;
        return d;
    }

    d.kind = ResumeDecision::Kind::kCatchUp;
    // The time a ramp from row r needs to reach its end from the measured temperature, or
    // nothing when it is flat or already past the measurement.
    auto catchUp = [&](std::int32_t r) -> std::optional<double> {
        const ProgramRow& row = table[static_cast<std::size_t>(r) - 1];
        // A row ramps from its own temperature to that of the next row. The last row has no next
        // one, so its target equals its start and it counts as flat.
        const double target =
            r < rowCount ? table[static_cast<std::size_t>(r)].temperature : row.temperature;
        const double rowMs = kMsPerMinute * row.durationMin;
        if (row.durationMin <= 0 || target == row.temperature) return std::nullopt;
        // The share of the ramp still ahead, times the row's length. From 200 to 800 in 60
        // minutes, a measured 500 leaves 30 minutes, and 140 gives 66, longer than the row itself,
        // because the slope is kept. A measured 860 gives minus 6 minutes, not an empty result, so
        // callers must test the sign. Falling ramps work the same, as both differences change
        // sign.
        const double remaining = (target - measuredTemp) / (target - row.temperature) * rowMs;
        if (!std::isfinite(remaining)) return std::nullopt;
        return remaining;
    };
    const ProgramRow& current = table[static_cast<std::size_t>(journal.row) - 1];
    if (const auto remaining = catchUp(journal.row)) {
        // The row's own ramp; beyond its end already, the row is over at the first step.
        d.row = journal.row;
        d.remainingMs = std::max(0.0, *remaining);
        // With no time left the row begins at the journal's setpoint, not at a measurement that
        // lies past the ramp's end.
        d.startTemp = *remaining > 0 ? measuredTemp : journal.setpoint;
        return d;
    }
    if (journal.row > 1) {
        // The row before ends at this row's temperature, so its ramp leads to the soak. With row 1
        // going from 200 to 800 in 60 minutes, a soak in row 2 and a measured 500, the run resumes
        // in row 1 with 30 minutes left.
        const auto remaining = catchUp(journal.row - 1);
        if (remaining && *remaining > 0) {
            // A soak: the ramp that led to it runs again from the measurement, then the soak is
            // entered afresh with its full time.
            d.row = journal.row - 1;
            d.remainingMs = *remaining;
            d.startTemp = measuredTemp;
            return d;
        }
    }
    // Reached when no ramp can be run again: the soak is the first row, the row before is flat
    // too, or the furnace is already at or past the soak's temperature. The time soaked before the
    // interruption is not credited.
    d.row = journal.row;
    d.remainingMs = kMsPerMinute * current.durationMin;
    d.startTemp = current.temperature;
    return d;
}

}  // namespace tk::control
