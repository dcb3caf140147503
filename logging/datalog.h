#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/valuefield.h"
#include "logging/logformat.h"

namespace tk::logging {

/// Where the log stands: not logging, logging, or started with the header still to be written
/// at the next tick. The numbers are the ones the log has always used.
enum class LogState : std::int16_t { kNotLogging = 0, kLogging = 1, kHeaderPending = 2 };

/// Which controls of the "Logging" frame are usable, and the status text beside them.
struct LogControls {
    bool start = false;
    bool stop = false;
    bool clearFile = false;
    bool browse = false;
    bool path = false;
    bool skipValues = false;
    bool columns = false;          // the five column boxes
    std::string_view status = "";  // compared by its text, not by where the literal lives

    bool operator==(const LogControls&) const = default;
};

/// The enable rules of the "Logging" frame for a state: while logging, Start, Clear file and the
/// column boxes are off and Stop is on; Browse, the path box and "Skip values" are always usable.
LogControls ControlsFor(LogState state);

/// Why the log failed: what was being done, the path as the operator gave it and the system's
/// reason ("No space left on device").
struct LogError {
    enum class Action { kOpen, kWrite, kClear };
    Action action = Action::kOpen;
    QString path;
    QString reason;

    /// One sentence for a message box, naming the path and the reason.
    QString Message() const;
};

/// The local date and time as "2026-12-15 22:32:54".
std::string LocalDateTimeText();

/// The data log: the Start, Stop and Clear file buttons, the logging step of each control tick
/// and the exit hook. Every line is written whole and reaches the disk before the call returns.
/// A file that cannot be opened, written or cleared comes back as a LogError; logging is then
/// stopped (the file closed, the state not logging), as after Stop.
class DataLog final {
public:
    using DateTimeText = std::function<std::string()>;

    /// skipValues is the "Skip values" field, read at every tick; it must outlive the log.
    /// dateTime gives the local date and time for the start and stop lines.
    explicit DataLog(const common::ValueField& skipValues,
                     DateTimeText dateTime = &LocalDateTimeText);
    ~DataLog();
    DataLog(const DataLog&) = delete;
    DataLog& operator=(const DataLog&) = delete;

    /// The column boxes. A change while logging is kept for the next run; the running one
    /// keeps the columns it started with.
    void SetColumns(const LogColumns& columns) { m_columns = columns; }
    const LogColumns& Columns() const { return m_columns; }

    LogState State() const { return m_state; }
    /// The open file and the columns of the running log (while logging).
    const QString& Path() const { return m_path; }
    const LogColumns& RunColumns() const { return m_runColumns; }
    bool IsLogging() const { return m_state != LogState::kNotLogging; }
    LogControls Controls() const { return ControlsFor(m_state); }

    /// "Start": opens path for appending (created if missing) and writes the start line. Does
    /// nothing while logging, with no column ticked or with an empty path.
    std::optional<LogError> Start(const QString& path);

    /// Takes up logging after a restart: like Start, on the file the interrupted run wrote, but
    /// the first line is "Logging resumed at <local time>".
    std::optional<LogError> Resume(const QString& path);

    /// "Stop": writes the stop line and closes the file. Does nothing when not logging. The log
    /// is stopped afterwards even when the stop line could not be written.
    std::optional<LogError> Stop();

    /// The exit hook of the window's unload: the stop line and the file closed if logging.
    std::optional<LogError> Exit() { return Stop(); }

    /// "Clear file": empties the file at path, creating it if missing. Does nothing with an
    /// empty path or while logging.
    std::optional<LogError> ClearFile(const QString& path);

    /// A fault of the furnace while logging: the whole line "Fault at <local time>: <text>",
    /// written like the start and stop lines. Does nothing when not logging.
    std::optional<LogError> FaultLine(std::string_view text);

    /// A command from the broker carried out while logging: the whole line
    /// "Remote command at <local time>: <text>", written like the fault line. Does nothing when
    /// not logging.
    std::optional<LogError> RemoteCommandLine(std::string_view text);

    /// The logging step of a control tick: the header at the first tick after Start, then a
    /// data row at the ticks the "Skip values" pacing picks. Does nothing when not logging.
    std::optional<LogError> Step(const LogSample& sample);

private:
    // Start and Resume: opens the file for appending and writes the run's first line.
    std::optional<LogError> OpenRun(const QString& path,
                                    const std::function<std::string()>& firstLine);
    std::optional<LogError> WriteLine(std::string line);
    LogError Fail(LogError::Action action, int error);
    void CloseFile();

    const common::ValueField& m_skipValues;
    DateTimeText m_dateTime;
    LogColumns m_columns;
    LogColumns m_runColumns;  // the columns of the open run
    LogState m_state = LogState::kNotLogging;
    QString m_path;  // of the open file
    int m_fd = -1;
    common::ClockMs m_lastTickTime = 0;
    std::int64_t m_elapsedMs = 0;  // since the header's tick
    std::int32_t m_skipCounter = 1;
};

}  // namespace tk::logging
