/*
 * Carries out commands that arrive from the broker and answers each with one JSON reply. Handle
 * checks the thread, the command name, the payload's size and form, the request id and then the
 * parameters against a table, and only after that makes a single call on the station's door,
 * marked as coming from the broker. A refusal at any check returns before the door is called, so
 * nothing has changed. The table also supplies the list of command names, while a switch on its
 * ids picks the door call.
 */
#include "telemetry/remotecontrol.h"

#include <QThread>
#include <array>
#include <charconv>
#include <optional>

#include "common/numbers.h"
#include "control/supervisor.h"
#include "telemetry/commandpayload.h"

namespace tk::telemetry {

namespace {

// How much of a key the sender chose a reason quotes, and how long a reason may grow.
constexpr std::size_t kQuotedKeyCodePoints = 32;
constexpr std::size_t kMaxReasonCodePoints = 300;

std::string QuotedKey(std::string_view key) { return JsonString(key, kQuotedKeyCodePoints); }

}  // namespace

// A QObject belongs to the thread that creates it unless it is moved, and Handle refuses calls
// from any other thread, so build this on the control's thread.
RemoteControl::RemoteControl(station::Commands& door, QObject* parent)
    : QObject(parent), m_door(door) {}

namespace {

// A new command needs an id here, a row in Specs and a case in Handle's switch.
enum class CommandId {
    kSetpoint,
    kMode,
    kPower,
    kProgramStart,
    kProgramResume,
    kProgramStop,
    kProgramHold,
    kLogStart,
    kLogStop,
    kAck,
};

enum class ValueType { kNumber, kString };

struct Parameter {
    std::string_view key;
    ValueType type;
};

struct CommandSpec {
    std::string_view name;
    CommandId id;
    std::vector<Parameter> parameters;  // each required, none other taken
};

// Built on the first call and kept until the program ends, so pointers and views into it stay
// valid. "id" appears in no row because Handle accepts it with every command.
const std::vector<CommandSpec>& Specs() {
    static const std::vector<CommandSpec> kSpecs = {
        {"setpoint", CommandId::kSetpoint, {{"value", ValueType::kNumber}}},
        {"mode", CommandId::kMode, {{"mode", ValueType::kString}}},
        {"power", CommandId::kPower, {{"value", ValueType::kNumber}}},
        {"program/start", CommandId::kProgramStart, {}},
        {"program/resume", CommandId::kProgramResume, {}},
        {"program/stop", CommandId::kProgramStop, {}},
        {"program/hold", CommandId::kProgramHold, {}},
        {"log/start", CommandId::kLogStart, {}},
        {"log/stop", CommandId::kLogStop, {}},
        {"ack", CommandId::kAck, {}},
    };
    return kSpecs;
}

// The id is appended as it is, so it must already be JSON text: a number's own text or a string
// that went through JsonString. An "ack" with id 7 and no note gives {"command": "ack", "ok":
// true, "reason": "", "id": 7}. The other texts are escaped here and must be passed in raw.
std::string Reply(std::string_view command, bool ok, std::string_view reason,
                  const std::optional<std::string>& id) {
    std::string out = "{\"command\": ";
    out += JsonString(command, kMaxCommandBytes);
    out += ", \"ok\": ";
    out += ok ? "true" : "false";
    out += ", \"reason\": ";
    out += JsonString(reason, kMaxReasonCodePoints);
    if (id) {
        out += ", \"id\": ";
        out += *id;
    }
    out += '}';
    return out;
}

}  // namespace

// The names come in table order and are views of string literals, so they outlive the returned
// vector.
std::vector<std::string_view> RemoteControl::Commands() {
    std::vector<std::string_view> names;
    for (const CommandSpec& spec : Specs()) names.push_back(spec.name);
    return names;
}

std::string RemoteControl::Handle(std::string_view command, std::string_view payload) {
    // The tick reads these values between its awaits: a command from another thread would race
    // it. The network side hands commands over with a queued call.
    if (QThread::currentThread() != thread()) {
        return Reply(command, false,
                     "not taken: the command came on a thread other than the control's",
                     std::nullopt);
    }
    const CommandSpec* spec = nullptr;
    // An overlong name skips the search and is answered as an unknown command.
    if (command.size() <= kMaxCommandBytes) {
        for (const CommandSpec& s : Specs()) {
            if (s.name == command) spec = &s;
        }
    }
    if (!spec) return Reply(command, false, "unknown command", std::nullopt);
    // Checked before parsing, so the parser never works on more than the limit; a payload of
    // exactly the limit is accepted.
    if (payload.size() > kMaxPayloadBytes) {
        return Reply(command, false,
                     "the payload is longer than " + std::to_string(kMaxPayloadBytes) + " bytes",
                     std::nullopt);
    }
    const CommandPayload parsed = ParseCommandPayload(payload);
    if (!parsed.Ok()) {
        return Reply(command, false,
                     "the payload is not a JSON object of plain values: " + parsed.error,
                     std::nullopt);
    }

    // The id first, so that every later refusal can be matched to its request.
    std::optional<std::string> id;
    // The id is optional, and without one the reply has none. It goes back in the type it came in:
    // 7 returns as 7 and "7" as "7", so the sender can compare it directly. True, false and null
    // are refused.
    if (const PayloadValue* given = parsed.Find("id")) {
        if (given->kind == PayloadValue::Kind::kNumber) {
            id = given->text;
        } else if (given->kind == PayloadValue::Kind::kString) {
            // The limit counts bytes, and a text never has more code points than bytes, so an
            // accepted id is returned whole.
            if (given->text.size() > kMaxIdBytes) {
                return Reply(command, false,
                             "\"id\" is longer than " + std::to_string(kMaxIdBytes) + " bytes",
                             std::nullopt);
            }
            id = JsonString(given->text, kMaxIdBytes);
        } else {
            return Reply(command, false, "\"id\" must be a string or a number", std::nullopt);
        }
    }

    // Extra keys are refused rather than ignored, and before missing ones are looked for: {"valu":
    // 5} sent to "setpoint" is answered with unknown key "valu", which shows the typing error, not
    // with "value" is missing.
    for (const PayloadEntry& entry : parsed.entries) {
        if (entry.key == "id") continue;
        bool known = false;
        for (const Parameter& p : spec->parameters) known = known || p.key == entry.key;
        if (!known) return Reply(command, false, "unknown key " + QuotedKey(entry.key), id);
    }
    // After this loop each parameter of the command is present and of the right type; the switch
    // below relies on that when it uses the result of Find without a null check.
    for (const Parameter& p : spec->parameters) {
        const PayloadValue* value = parsed.Find(p.key);
        const std::string key = QuotedKey(p.key);
        if (!value) return Reply(command, false, key + " is missing", id);
        if (p.type == ValueType::kNumber && value->kind != PayloadValue::Kind::kNumber) {
            return Reply(command, false, key + " must be a number", id);
        }
        if (p.type == ValueType::kString && value->kind != PayloadValue::Kind::kString) {
            return Reply(command, false, key + " must be a string", id);
        }
    }

    constexpr station::Source kBroker = station::Source::kBroker;
    station::ActionResult result;
    // Numbers are passed on without a range check here; if the door refuses one, its error becomes
    // the reply.
    switch (spec->id) {
        case CommandId::kSetpoint:
            result = m_door.SetSetpoint(parsed.Find("value")->number, kBroker);
            break;
        case CommandId::kMode: {
            const auto mode = control::PowerModeFromName(parsed.Find("mode")->text);
            if (!mode) {
                return Reply(command, false, "\"mode\" must be \"off\", \"pid\" or \"manual\"", id);
            }
            result = m_door.SetMode(*mode, kBroker);
            // A successful mode change is answered with an empty reason, whatever note the door
            // returned.
            if (result.Ok()) result.note.clear();
            break;
        }
        case CommandId::kPower:
            result = m_door.SetPower(parsed.Find("value")->number, kBroker);
            break;
        case CommandId::kProgramStart:
            result = m_door.StartProgram(kBroker);
            break;
        case CommandId::kProgramResume:
            result = m_door.ResumeProgram(kBroker);
            break;
        case CommandId::kProgramStop:
            result = m_door.StopProgram(kBroker);
            break;
        case CommandId::kProgramHold:
            result = m_door.HoldProgram(kBroker);
            break;
        case CommandId::kLogStart:
            result = m_door.StartLog(kBroker);
            break;
        case CommandId::kLogStop:
            result = m_door.StopLog(kBroker);
            break;
        case CommandId::kAck:
            result = m_door.Acknowledge(kBroker);
            break;
    }
    // On success the reason carries the door's note, so a reply with "ok" true may still have text
    // there.
    if (result.Ok()) return Reply(command, true, result.note, id);
    const common::ActionError& error = *result.error;
    // A file the command could not use: the system's reason, never the operator's path.
    if (error.action == "open the log file" || error.action == "write the log file") {
        // The full error goes out by signal, since the reply holds only part of it. Slots
        // connected directly run before the reply is returned.
        emit failed(error);
        if (spec->id == CommandId::kLogStop) {
            // The log is stopped even when its stop line could not be written.
            return Reply(command, true,
                         "logging stopped; the stop line could not be written: " + error.reason,
                         id);
        }
        // A refused open gives, for example, "the log file could not be opened: " followed by the
        // system's reason.
        return Reply(command, false,
                     std::string("the log file could not be ") +
                         (error.action == "open the log file" ? "opened: " : "written: ") +
                         error.reason,
                     id);
    }
    // The message stands in when there is no reason, so the sender isn't left with a blank refusal
    // while the error has text.
    return Reply(command, false, error.reason.empty() ? error.message : error.reason, id);
}

}  // namespace tk::telemetry
