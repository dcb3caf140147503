#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <optional>
#include <string>
#include <vector>

#include "common/networksettings.h"
#include "control/supervisor.h"
#include "control/tickresult.h"

namespace tk::telemetry {

/// A message as it goes to the broker.
struct Message {
    std::string topic;
    QByteArray payload;
    bool retain = false;
};

/// Local time with its offset from UTC and milliseconds: "2026-12-16T09:30:00.250+01:00".
QString IsoTime(const QDateTime& when);

/// A published tick: the numbers exactly as the tick computed them (a reading that is not a
/// number is null), the relays as [relay 1, relay 2], the PID's saturation ("none", "low",
/// "high"), the program's state ("not loaded", "stopped", "running", "holding") and row.
QByteArray ReadingPayload(const control::TickResult& tick, const QDateTime& when);

/// What the retained state says about the furnace; published whenever any of it changes.
struct StationState {
    std::string connection;  // "not connected", "connecting", "connected", "lost", ...
    control::PowerMode powerMode = control::PowerMode::kOff;
    std::string programFile;  // the loaded program's name; empty: none
    control::ProgramState programState = control::ProgramState::kNotLoaded;
    std::int32_t programRow = 0;
    bool logging = false;
    std::optional<control::Fault> fault;  // the latched fault
    friend bool operator==(const StationState& a, const StationState& b);
};
QByteArray StatePayload(const StationState& state);

/// An event: {"time": ..., "event": name, ...fields}.
QByteArray EventPayload(const QDateTime& when, const QString& event, QJsonObject fields = {});
/// A fault's fields for an event: kind, text, the process temperature that caused it.
QJsonObject FaultFields(const control::Fault& fault);

QString ProgramStateName(control::ProgramState state);
QString FaultKindName(control::FaultKind kind);

/// The prefix every topic of this furnace begins with: the setting, or "thermokit/<serial>"
/// with the serial number made safe for a topic level.
std::string TopicPrefix(const common::NetworkSettings& settings, const std::string& serial);

/// The home-automation hub's discovery messages (retained): sensors for the process, ambient,
/// setpoint and power readings and a problem sensor for a latched fault, all of one device.
std::vector<Message> DiscoveryMessages(const std::string& prefix, const std::string& serial);

/// Whether commands may be taken: the setting is on, we log in to the broker with a user name,
/// and the link to it is encrypted or stays on this machine.
bool CommandsPermitted(const common::NetworkSettings& settings);

}  // namespace tk::telemetry
