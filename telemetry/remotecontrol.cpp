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

constexpr std::string_view kLatched =
    "a fault is latched: acknowledge it once its condition has cleared";

std::string ShortNumber(double value) {
    std::array<char, 32> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return ec == std::errc() ? std::string(buffer.data(), end) : std::string("?");
}

std::string QuotedKey(std::string_view key) { return JsonString(key, kQuotedKeyCodePoints); }

const char* TypeName(control::ThermocoupleType type) {
    static constexpr const char* kNames[] = {"E", "J", "K", "N", "T"};
    return kNames[static_cast<int>(type)];
}

}  // namespace

struct RemoteControl::Arguments {
    const CommandPayload& payload;

    // Present and checked by Handle before the command runs.
    const PayloadValue& operator[](std::string_view key) const { return *payload.Find(key); }
};

struct RemoteControl::Outcome {
    bool ok = false;
    std::string reason;
    bool changed = false;

    static Outcome Refused(std::string reason) { return {false, std::move(reason), false}; }
    static Outcome Done(bool changed, std::string note = {}) {
        return {true, std::move(note), changed};
    }
};

RemoteControl::RemoteControl(station::Station& station, control::OperatorFields& fields,
                             control::OperatorChoices& choices, LogPath logPath, QObject* parent)
    : QObject(parent),
      m_station(station),
      m_fields(fields),
      m_choices(choices),
      m_logPath(std::move(logPath)) {}

namespace {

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
    if (command.size() <= kMaxCommandBytes) {
        for (const CommandSpec& s : Specs()) {
            if (s.name == command) spec = &s;
        }
    }
    if (!spec) return Reply(command, false, "unknown command", std::nullopt);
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
    if (const PayloadValue* given = parsed.Find("id")) {
        if (given->kind == PayloadValue::Kind::kNumber) {
            id = given->text;
        } else if (given->kind == PayloadValue::Kind::kString) {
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

    for (const PayloadEntry& entry : parsed.entries) {
        if (entry.key == "id") continue;
        bool known = false;
        for (const Parameter& p : spec->parameters) known = known || p.key == entry.key;
        if (!known) return Reply(command, false, "unknown key " + QuotedKey(entry.key), id);
    }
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

    const Arguments args{parsed};
    Outcome outcome;
    switch (spec->id) {
        case CommandId::kSetpoint:
            outcome = Setpoint(args);
            break;
        case CommandId::kMode:
            outcome = Mode(args);
            break;
        case CommandId::kPower:
            outcome = Power(args);
            break;
        case CommandId::kProgramStart:
            outcome = ProgramStart(args);
            break;
        case CommandId::kProgramResume:
            outcome = ProgramResume(args);
            break;
        case CommandId::kProgramStop:
            outcome = ProgramStop(args);
            break;
        case CommandId::kProgramHold:
            outcome = ProgramHold(args);
            break;
        case CommandId::kLogStart:
            outcome = LogStart(args);
            break;
        case CommandId::kLogStop:
            outcome = LogStop(args);
            break;
        case CommandId::kAck:
            outcome = Acknowledge(args);
            break;
    }
    std::string reply = Reply(command, outcome.ok, outcome.reason, id);
    if (outcome.changed) emit changed();
    return reply;
}

bool RemoteControl::FaultLatched() const { return m_station.Safety().LatchedFault().has_value(); }

RemoteControl::Outcome RemoteControl::Setpoint(const Arguments& args) {
    const double value = args["value"].number;
    const int index = m_choices.thermocoupleIndex;
    if (index < 0 || index > 4) return Outcome::Refused("no thermocouple type is selected");
    // A setpoint the thermocouple cannot measure is never a furnace's target.
    const auto type = static_cast<control::ThermocoupleType>(index);
    const control::TemperatureRange range = control::PublishedRange(type);
    if (!(value >= range.lowest && value <= range.highest)) {
        return Outcome::Refused("\"value\" must lie from " + ShortNumber(range.lowest) + " to " +
                                ShortNumber(range.highest) + " \u00b0C (type " + TypeName(type) +
                                ")");
    }
    // As Enter in the field's editor: the next tick without a program takes it.
    m_fields.manualSetpoint.Commit(common::NumberText(value));
    const control::ProgramState program = m_station.Cycle().Program().State();
    if (program == control::ProgramState::kRunning || program == control::ProgramState::kHolding) {
        return Outcome::Done(true, "kept: the program sets the setpoint until it stops");
    }
    return Outcome::Done(true);
}

RemoteControl::Outcome RemoteControl::Mode(const Arguments& args) {
    const std::string& text = args["mode"].text;
    control::PowerMode mode;
    if (text == "off") {
        mode = control::PowerMode::kOff;
    } else if (text == "pid") {
        mode = control::PowerMode::kPid;
    } else if (text == "manual") {
        mode = control::PowerMode::kManual;
    } else {
        return Outcome::Refused("\"mode\" must be \"off\", \"pid\" or \"manual\"");
    }
    // While a fault is latched the power stays off; only "off" is taken then.
    if (mode != control::PowerMode::kOff && FaultLatched()) {
        return Outcome::Refused(std::string(kLatched));
    }
    const bool differs = m_choices.powerMode != mode;
    m_choices.powerMode = mode;
    return Outcome::Done(differs);
}

RemoteControl::Outcome RemoteControl::Power(const Arguments& args) {
    const double value = args["value"].number;
    if (!(value >= 0.0 && value <= 100.0)) {
        return Outcome::Refused("\"value\" must lie from 0 to 100 %");
    }
    m_fields.manualPower.Commit(common::NumberText(value));
    return Outcome::Done(true);
}

RemoteControl::Outcome RemoteControl::ProgramStart(const Arguments&) {
    control::SetpointProgram& program = m_station.Cycle().Program();
    switch (program.State()) {
        case control::ProgramState::kNotLoaded:
            return Outcome::Refused("no program is loaded");
        case control::ProgramState::kRunning:
            return Outcome::Refused("the program is already running");
        case control::ProgramState::kStopped:
        case control::ProgramState::kHolding:
            break;
    }
    if (FaultLatched()) return Outcome::Refused(std::string(kLatched));
    // As the window's Start: from Stopped row 1, from Holding on from the current setpoint.
    program.Start(m_station.Cycle().State().setpoint);
    return Outcome::Done(true);
}

RemoteControl::Outcome RemoteControl::ProgramResume(const Arguments& args) {
    if (m_station.Cycle().Program().State() != control::ProgramState::kHolding) {
        return Outcome::Refused("the program is not holding");
    }
    return ProgramStart(args);
}

RemoteControl::Outcome RemoteControl::ProgramStop(const Arguments&) {
    control::SetpointProgram& program = m_station.Cycle().Program();
    const control::ProgramState state = program.State();
    if (state != control::ProgramState::kRunning && state != control::ProgramState::kHolding) {
        return Outcome::Refused("the program is not running");
    }
    program.Stop();
    return Outcome::Done(true);
}

RemoteControl::Outcome RemoteControl::ProgramHold(const Arguments&) {
    control::SetpointProgram& program = m_station.Cycle().Program();
    switch (program.State()) {
        case control::ProgramState::kRunning:
            program.Hold();
            return Outcome::Done(true);
        case control::ProgramState::kHolding:
            return Outcome::Refused("the program is already holding");
        default:
            return Outcome::Refused("the program is not running");
    }
}

RemoteControl::Outcome RemoteControl::LogStart(const Arguments&) {
    logging::DataLog& log = m_station.Log();
    if (log.IsLogging()) return Outcome::Refused("logging is already on");
    if (!log.Columns().Any()) return Outcome::Refused("no log column is ticked in the window");
    // The file the operator chose; a command never names one.
    const QString path = m_logPath ? m_logPath() : QString();
    if (path.isEmpty()) return Outcome::Refused("no log file is chosen in the window");
    if (const auto error = log.Start(path)) {
        emit failed(station::LogFailure(*error));
        const bool opening = error->action == logging::LogError::Action::kOpen;
        return Outcome::Refused(std::string("the log file could not be ") +
                                (opening ? "opened: " : "written: ") + error->reason.toStdString());
    }
    return Outcome::Done(true);
}

RemoteControl::Outcome RemoteControl::LogStop(const Arguments&) {
    logging::DataLog& log = m_station.Log();
    if (!log.IsLogging()) return Outcome::Refused("logging is not on");
    // The log is stopped even when its stop line cannot be written.
    if (const auto error = log.Stop()) {
        emit failed(station::LogFailure(*error));
        return Outcome::Done(true, "logging stopped; the stop line could not be written: " +
                                       error->reason.toStdString());
    }
    return Outcome::Done(true);
}

RemoteControl::Outcome RemoteControl::Acknowledge(const Arguments&) {
    if (!FaultLatched()) return Outcome::Refused("no fault is latched");
    if (!m_station.AcknowledgeFault()) return Outcome::Refused("the fault's condition persists");
    return Outcome::Done(true);
}

}  // namespace tk::telemetry
