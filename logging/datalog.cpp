#include "logging/datalog.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <limits>

namespace tk::logging {

LogControls ControlsFor(LogState state) {
    const bool logging = state != LogState::kNotLogging;
    LogControls c;
    c.start = !logging;
    c.stop = logging;
    c.clearFile = !logging;
    c.browse = true;
    c.path = true;
    c.skipValues = true;
    c.columns = !logging;
    c.status = logging ? "Logging..." : "Not logging.";
    return c;
}

QString LogError::Message() const {
    switch (action) {
        case Action::kOpen:
            return QStringLiteral("The log file %1 cannot be opened: %2.").arg(path, reason);
        case Action::kWrite:
            return QStringLiteral("The log file %1 cannot be written: %2. Logging has stopped.")
                .arg(path, reason);
        case Action::kClear:
            return QStringLiteral("The log file %1 cannot be cleared: %2.").arg(path, reason);
    }
    return {};
}

std::string LocalDateTimeText() {
    return QDateTime::currentDateTime()
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        .toStdString();
}

namespace {

QString Reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Opens a file for writing; flags add O_APPEND or O_TRUNC. Gives -1 with errno set on failure.
int OpenForWriting(const QString& path, int flags) {
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do {
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

DataLog::DataLog(const common::ValueField& skipValues, DateTimeText dateTime)
    : m_skipValues(skipValues), m_dateTime(std::move(dateTime)) {}

DataLog::~DataLog() { CloseFile(); }

std::optional<LogError> DataLog::Start(const QString& path) {
    return OpenRun(path, [this] { return StartLine(m_dateTime()); });
}

std::optional<LogError> DataLog::Resume(const QString& path) {
    return OpenRun(path, [this] { return "Logging resumed at " + m_dateTime(); });
}

std::optional<LogError> DataLog::OpenRun(const QString& path,
                                         const std::function<std::string()>& firstLine) {
    if (m_state != LogState::kNotLogging) return std::nullopt;
    if (!m_columns.Any() || path.isEmpty()) return std::nullopt;

    m_fd = OpenForWriting(path, O_APPEND);
    if (m_fd < 0) {
        LogError error{LogError::Action::kOpen, path, Reason(errno)};
        return error;
    }
    m_path = path;
    m_runColumns = m_columns;
    m_skipCounter = 1;
    if (auto error = WriteLine(firstLine())) return error;
    m_state = LogState::kHeaderPending;
    return std::nullopt;
}

std::optional<LogError> DataLog::Stop() {
    if (m_state == LogState::kNotLogging) return std::nullopt;
    m_state = LogState::kNotLogging;
    auto error = WriteLine(StopLine(m_dateTime()));
    CloseFile();
    return error;
}

std::optional<LogError> DataLog::FaultLine(std::string_view text) {
    if (m_state == LogState::kNotLogging) return std::nullopt;
    // One line whatever the text holds: a line break in it would start a false row.
    std::string line = "Fault at " + m_dateTime() + ": ";
    for (const char c : text) line += (c == '\r' || c == '\n') ? ' ' : c;
    return WriteLine(std::move(line));
}

std::optional<LogError> DataLog::RemoteCommandLine(std::string_view text) {
    if (m_state == LogState::kNotLogging) return std::nullopt;
    std::string line = "Remote command at " + m_dateTime() + ": ";
    for (const char c : text) line += (c == '\r' || c == '\n') ? ' ' : c;
    return WriteLine(std::move(line));
}

std::optional<LogError> DataLog::ClearFile(const QString& path) {
    if (path.isEmpty() || m_state != LogState::kNotLogging) return std::nullopt;
    const int fd = OpenForWriting(path, O_TRUNC);
    if (fd < 0) {
        LogError error{LogError::Action::kClear, path, Reason(errno)};
        return error;
    }
    ::close(fd);
    return std::nullopt;
}

std::optional<LogError> DataLog::Step(const LogSample& sample) {
    if (m_state == LogState::kNotLogging) return std::nullopt;

    if (m_state == LogState::kHeaderPending) {
        m_lastTickTime = sample.tickTime;
        m_elapsedMs = 0;
        m_state = LogState::kLogging;
        const std::string header = HeaderLine(m_runColumns);
        if (!header.empty()) {
            if (auto error = WriteLine(header)) return error;
        }
    }
    // The time column adds up the intervals between logged ticks, each taken modulo 2^32, so it
    // crosses the wrap of the millisecond counter and keeps counting past 2^31 ms (24.8 days).
    m_elapsedMs += common::ElapsedMs(m_lastTickTime, sample.tickTime);
    m_lastTickTime = sample.tickTime;

    // The counter is compared with the operator's number as it stands, so a fractional N acts
    // like the next whole number and a change takes effect at this tick.
    const double skipValues = m_skipValues.Value();
    if (skipValues <= m_skipCounter) {
        const std::string row =
            DataRow(m_runColumns, static_cast<double>(m_elapsedMs) / 1000.0, sample);
        if (!row.empty()) {
            if (auto error = WriteLine(row)) return error;
        }
        m_skipCounter = 1;
    }
    if (m_skipCounter < std::numeric_limits<std::int32_t>::max()) ++m_skipCounter;
    return std::nullopt;
}

std::optional<LogError> DataLog::WriteLine(std::string line) {
    line += kLineEnd;
    // The file's length before the line: a line the disk took only in part is cut off again, so
    // the file never ends in half a row. Not every file can seek (a pipe); then it stays.
    const off_t before = ::lseek(m_fd, 0, SEEK_END);
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(m_fd, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            if (done > 0 && before >= 0) {
                [[maybe_unused]] const int cut = ::ftruncate(m_fd, before);
            }
            return Fail(LogError::Action::kWrite, error);
        }
        if (n == 0) return Fail(LogError::Action::kWrite, ENOSPC);
        done += static_cast<std::size_t>(n);
    }
    // Every line goes to the disk at once, so a killed program or a lost machine keeps all the
    // rows written before. Files that cannot be synchronised (a terminal, /dev/null) say EINVAL.
    if (::fdatasync(m_fd) != 0 && errno != EINVAL && errno != EROFS) {
        return Fail(LogError::Action::kWrite, errno);
    }
    return std::nullopt;
}

LogError DataLog::Fail(LogError::Action action, int error) {
    LogError result{action, m_path, Reason(error)};
    m_state = LogState::kNotLogging;
    CloseFile();
    return result;
}

void DataLog::CloseFile() {
    if (m_fd < 0) return;
    ::close(m_fd);
    m_fd = -1;
}

}  // namespace tk::logging
