#pragma once

#include <QString>
#include <optional>
#include <string>

#include "common/actionerror.h"
#include "station/events.h"

namespace tk::furnace {

/// The furnace's safety record: every fault, condition cleared, acknowledgement, lost and
/// restored link and control that was away, one line each with the local time, appended to a file
/// beside the settings file whether or not the data log runs. Each line reaches the disk before
/// the call returns; a file that cannot be written is said once and tried again at the next line.
class SafetyLog {
public:
    explicit SafetyLog(QString path) : m_path(std::move(path)) {}

    /// The settings file's safety log: its path with ".safety.log" appended.
    static QString PathFor(const QString& settingsPath);
    const QString& Path() const { return m_path; }

    /// Writes the event's line if it is one the record keeps; the error the first time a line
    /// could not be written.
    std::optional<common::ActionError> Note(const station::Event& event);
    /// Writes a line as it is given (with the local time in front).
    std::optional<common::ActionError> Write(const std::string& text);

    /// The line an event gives in the record; empty for events it does not keep.
    static std::string LineFor(const station::Event& event);

private:
    QString m_path;
    bool m_failing = false;
};

}  // namespace tk::furnace
