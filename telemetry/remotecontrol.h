#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/actionerror.h"
#include "control/operatorvalues.h"
#include "station/commands.h"

namespace tk::telemetry {

/// The longest command name and payload taken; longer ones are refused unread.
inline constexpr std::size_t kMaxCommandBytes = 64;
inline constexpr std::size_t kMaxPayloadBytes = 1024;
/// The longest "id" echoed back (bytes of a string id).
inline constexpr std::size_t kMaxIdBytes = 64;

/// What a remote command may do to one furnace: the few controls of the window a person away
/// from it may use, each carried out through the furnace's command door, which checks it as it
/// checks the window's own controls, and never more. Commands
/// and their payloads (JSON objects; every payload may add an "id", a string or a number that
/// the reply echoes):
///   setpoint {"value": 850}            the manual setpoint field
///   mode {"mode": "off"|"pid"|"manual"} the power mode's option buttons
///   power {"value": 40}                the manual power field
///   program/start, program/resume, program/stop, program/hold   the program's buttons, on the
///                                      program already loaded ("start" resumes a held program
///                                      as the window's Start does; "resume" only does that)
///   log/start, log/stop                the log's buttons, on the file and columns the furnace
///   holds ack                                "Acknowledge" of the latched fault
/// An empty payload stands for {}. A setpoint lies in the published range of the thermocouple
/// type chosen and under the over-temperature limit in force, a power from 0 to 100 %: out of
/// range is refused, not clamped. While a fault is
/// latched only "off" is taken as a mode, and a program neither starts nor resumes. A command
/// that is malformed or refused changes nothing. No command names a file, turns a safety check
/// off, clears a fault whose condition persists, or starts heating while a fault is latched.
class RemoteControl final : public QObject {
    Q_OBJECT

public:
    /// door is the furnace's command door; it must outlive this.
    explicit RemoteControl(station::Commands& door, QObject* parent = nullptr);

    /// Runs one command and returns the reply for the result topic:
    /// {"command": "...", "ok": true|false, "reason": "...", "id": ...}, "id" only when the
    /// payload gave a valid one. The reply quotes at most a bounded part of what it was sent.
    /// Call it on the thread this object lives in (the station's); a call from any other thread
    /// is refused and changes nothing.
    std::string Handle(std::string_view command, std::string_view payload);

    /// The command names Handle knows.
    static std::vector<std::string_view> Commands();

signals:
    /// A log file could not be opened or written by a command (the reply says so too).
    void failed(const tk::common::ActionError& error);

private:
    station::Commands& m_door;
};

}  // namespace tk::telemetry
