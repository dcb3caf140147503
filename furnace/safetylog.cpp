/*
 * Words station events as single lines and appends them, with the time, to a text file. Note gets
 * the wording from LineFor and passes it to Write, which does all the file work. m_failing lasts
 * between calls, so a spell of failed writes returns one error and the next good write ends the
 * spell.
 */
#include "furnace/safetylog.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDateTime>
#include <cerrno>
#include <cstring>

#include "common/units.h"

namespace tk::furnace {

namespace {

// Empty for the furnace's own events, so a line names a source only when something else acted.
std::string By(const station::Event& e) {
    return e.source == station::Source::kFurnace
               ? std::string()
               : " (" + std::string(station::SourceName(e.source)) + ")";
}

}  // namespace

QString SafetyLog::PathFor(const QString& settingsPath) {
    return settingsPath + QStringLiteral(".safety.log");
}

std::string SafetyLog::LineFor(const station::Event& e) {
    using station::EventKind;
    switch (e.kind) {
        case EventKind::kFaultLatched: {
            std::string line = "Fault: " + e.text;
            if (e.fault) line += " (reading " + common::TemperatureText(e.fault->processTemp) + ")";
            if (e.source == station::Source::kJournal) {
                line += "; latched again from the run journal of the last session";
            }
            return line;
        }
        case EventKind::kFaultConditionCleared:
            return "Condition cleared: " + e.text;
        case EventKind::kFaultAcknowledged:
            return "Acknowledged" + By(e) + ": " + e.text;
        case EventKind::kLinkLost:
            return "Link to the board lost with the heater at " + common::PowerText(e.value) +
                   (e.text.empty() ? std::string() : ": " + e.text);
        case EventKind::kLinkRestored:
            return "Link to the board restored after " + common::DurationText(e.durationMs);
        case EventKind::kControlAway:
            return "Control was away for " + common::DurationText(e.durationMs);
        // A new event kind stays out of the record until it gets a case here.
        default:
            return {};
    }
}

std::optional<common::ActionError> SafetyLog::Note(const station::Event& event) {
    const std::string line = LineFor(event);
    if (line.empty()) return std::nullopt;
    return Write(line);
}

std::optional<common::ActionError> SafetyLog::Write(const std::string& text) {
    std::string line =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString() +
        " " + text;
    // One line, whatever the text held.
    for (char& c : line) {
        // Runs before the line end is added, so only breaks inside the text become spaces.
        if (c == '\r' || c == '\n') c = ' ';
    }
    line += "\r\n";
    const QByteArray path = m_path.toLocal8Bit();
    // Opened anew for each line, so a file removed in between is created again; O_APPEND puts the
    // line at the end.
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    bool ok = fd >= 0;
    int error = ok ? 0 : errno;
    if (ok) {
        // fsync is what makes the line reach the disk before the return.
        ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
             ::fsync(fd) == 0;
        if (!ok) error = errno;
        // Closed even after a failed write, but then the earlier error is the one kept.
        if (::close(fd) != 0 && ok) {
            ok = false;
            error = errno;
        }
    }
    if (ok) {
        m_failing = false;
        return std::nullopt;
    }
    if (m_failing) return std::nullopt;  // said once
    m_failing = true;
    common::ActionError failure;
    failure.action = "write the safety log";
    failure.subject = path.toStdString();
    failure.reason = std::strerror(error);
    failure.message =
        "The safety log " + failure.subject + " could not be written: " + failure.reason + ".";
    failure.show = common::ActionError::Show::kNotice;
    return failure;
}

}  // namespace tk::furnace
