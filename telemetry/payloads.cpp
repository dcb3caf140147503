/*
 * Turns ticks, station state, events and faults into compact JSON for the broker, and builds the
 * topic prefix and the hub's discovery messages. The payload builders share the name functions,
 * the time format and the rule for non-finite numbers, so a reading, a state and an event spell
 * the same thing alike. The discovery messages refer to JSON keys and topics by text: a key
 * renamed in the reading or state payload must be renamed there too, or the hub's sensor finds
 * nothing. No function here keeps state or sends anything; callers get bytes, strings or messages
 * back.
 */
#include "telemetry/payloads.h"

#include <arpa/inet.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

#include "telemetry/mqttclient.h"
#include "telemetry/networkcheck.h"

namespace tk::telemetry {

namespace {

QJsonValue Number(double value) {
    // JSON has no NaN or infinity: a reading that is not a number is null.
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

// A value other than the two saturation constants reads as "none", so the key carries one of three
// words whatever the tick holds.
QString SaturationName(std::int16_t saturation) {
    switch (saturation) {
        case control::kSaturatedLow:
            return QStringLiteral("low");
        case control::kSaturatedHigh:
            return QStringLiteral("high");
        default:
            return QStringLiteral("none");
    }
}

QByteArray Compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// An id the hub accepts in a topic level and as an entity id: letters, digits, "_" and "-".
std::string HubId(const std::string& prefix) {
    // TopicSafe runs first; a dot it leaves is then replaced, since the hub's ids take none:
    // "oven.2" ends as "oven_2".
    std::string id = TopicSafe(prefix);
    for (char& c : id) {
        if (c == '.') c = '_';
    }
    return id;
}

}  // namespace

// Qt writes no offset for a plain local time, so the value is converted to a fixed offset, the one
// in force at that instant; summer and winter times therefore both come out right. With one hour
// ahead of UTC, 08:30:00.250 UTC becomes 09:30:00.250+01:00.
QString IsoTime(const QDateTime& when) {
    const QDateTime local = when.toLocalTime();
    return local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QByteArray ReadingPayload(const control::TickResult& tick, const QDateTime& when) {
    QJsonObject o;
    o.insert(QStringLiteral("time"), IsoTime(when));
    o.insert(QStringLiteral("ambient"), Number(tick.ambientTemp));
    o.insert(QStringLiteral("process"), Number(tick.processTemp));
    o.insert(QStringLiteral("setpoint"), Number(tick.setpoint));
    o.insert(QStringLiteral("power"), Number(tick.outputPower));
    // The position in the array is the only thing that tells the relays apart, so relay 1 must
    // stay first.
    o.insert(QStringLiteral("relays"), QJsonArray{tick.relays.relay1On, tick.relays.relay2On});
    o.insert(QStringLiteral("saturation"), SaturationName(tick.saturation));
    o.insert(QStringLiteral("program"), ProgramStateName(tick.programState));
    o.insert(QStringLiteral("row"), tick.programRow);
    return Compact(o);
}

bool operator==(const StationState& a, const StationState& b) {
    // Two empty faults are equal. Once both are known to be set or both empty, testing x alone
    // makes reading y safe. The tick time counts too, so the same kind and text latched at another
    // tick is a change, although the state payload doesn't show that time.
    const auto sameFault = [](const std::optional<control::Fault>& x,
                              const std::optional<control::Fault>& y) {
        if (x.has_value() != y.has_value()) return false;
        return !x || (x->kind == y->kind && x->text == y->text && x->tickTime == y->tickTime);
    };
    return a.connection == b.connection && a.powerMode == b.powerMode &&
           a.programFile == b.programFile && a.programState == b.programState &&
           a.programRow == b.programRow && a.logging == b.logging && sameFault(a.fault, b.fault);
}

QByteArray StatePayload(const StationState& state) {
    QJsonObject o;
    o.insert(QStringLiteral("connection"), QString::fromStdString(state.connection));
    const std::string_view mode = control::PowerModeName(state.powerMode);
    // The length is passed along because a string_view need not end in a null character.
    o.insert(QStringLiteral("power_mode"),
             QString::fromLatin1(mode.data(), static_cast<qsizetype>(mode.size())));
    // With no program loaded this is an empty string, not null; only the fault below uses null for
    // "none".
    o.insert(QStringLiteral("program_file"), QString::fromStdString(state.programFile));
    o.insert(QStringLiteral("program"), ProgramStateName(state.programState));
    o.insert(QStringLiteral("row"), state.programRow);
    o.insert(QStringLiteral("logging"), state.logging);
    o.insert(QStringLiteral("fault"),
             state.fault ? QJsonValue(FaultFields(*state.fault)) : QJsonValue(QJsonValue::Null));
    return Compact(o);
}

// The time and name go in last, so a field called "time" or "event" is overwritten and can't
// disguise the event. The fields are taken by value, which leaves the caller's object as it was.
QByteArray EventPayload(const QDateTime& when, const QString& event, QJsonObject fields) {
    fields.insert(QStringLiteral("time"), IsoTime(when));
    fields.insert(QStringLiteral("event"), event);
    return Compact(fields);
}

// Serves both the retained state and events, so a fault has the same three keys in either. The
// temperature passes through Number and is null when it isn't finite.
QJsonObject FaultFields(const control::Fault& fault) {
    return QJsonObject{{QStringLiteral("kind"), FaultKindName(fault.kind)},
                       {QStringLiteral("text"), QString::fromStdString(fault.text)},
                       {QStringLiteral("process"), Number(fault.processTemp)}};
}

// The switch has no default, which lets a compiler that checks enum switches point out a state
// added later. A value outside the enum falls through to "not loaded".
QString ProgramStateName(control::ProgramState state) {
    switch (state) {
        case control::ProgramState::kStopped:
            return QStringLiteral("stopped");
        case control::ProgramState::kRunning:
            return QStringLiteral("running");
        case control::ProgramState::kHolding:
            return QStringLiteral("holding");
        case control::ProgramState::kNotLoaded:
            break;
    }
    return QStringLiteral("not loaded");
}

// Built like ProgramStateName: "sensor" is both the name of its own kind and the answer for a
// value outside the enum.
QString FaultKindName(control::FaultKind kind) {
    switch (kind) {
        case control::FaultKind::kOverTemperature:
            return QStringLiteral("over_temperature");
        case control::FaultKind::kHeatUp:
            return QStringLiteral("heat_up");
        case control::FaultKind::kHeatingWhileOff:
            return QStringLiteral("heating_while_off");
        case control::FaultKind::kColdJunction:
            return QStringLiteral("cold_junction");
        case control::FaultKind::kImplausible:
            return QStringLiteral("implausible");
        case control::FaultKind::kSensor:
            break;
    }
    return QStringLiteral("sensor");
}

// A prefix from the settings is used as it stands, slashes included; only the serial number goes
// through TopicSafe, so it can't add a topic level of its own.
std::string TopicPrefix(const common::NetworkSettings& settings, const std::string& serial) {
    if (!settings.topicPrefix.empty()) return settings.topicPrefix;
    return "thermokit/" + TopicSafe(serial);
}

std::vector<Message> DiscoveryMessages(const std::string& prefix, const std::string& serial) {
    const std::string id = HubId(prefix);
    const QString qPrefix = QString::fromStdString(prefix);
    // The same device object goes into each message, and its shared identifier is what makes the
    // hub group the sensors under one device.
    const QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{QString::fromStdString(id)}},
        {QStringLiteral("name"),
         QStringLiteral("Thermokit %1").arg(QString::fromStdString(serial))},
        {QStringLiteral("model"), QStringLiteral("Thermocouple controller")},
        {QStringLiteral("serial_number"), QString::fromStdString(serial)}};
    // The fields common to all sensors. The unique id joins the device id and the key: id "oven_2"
    // and key "process" give "oven_2_process". It must stay the same between runs, or the hub
    // takes the sensor for a new one.
    const auto common = [&](const QString& name, const QString& key, const QString& stateTopic) {
        return QJsonObject{
            {QStringLiteral("name"), name},
            {QStringLiteral("unique_id"), QString::fromStdString(id) + QLatin1Char('_') + key},
            {QStringLiteral("state_topic"), qPrefix + stateTopic},
            {QStringLiteral("availability_topic"), qPrefix + QStringLiteral("/status")},
            {QStringLiteral("payload_available"), QStringLiteral("online")},
            {QStringLiteral("payload_not_available"), QStringLiteral("offline")},
            {QStringLiteral("device"), device}};
    };

    std::vector<Message> out;
    struct Sensor {
        const char* key;
        const char* name;
        bool temperature;
    };
    // Each key must be one that ReadingPayload writes, because it becomes the value template:
    // "process" gives "{{ value_json.process }}".
    for (const Sensor& s :
         {Sensor{"process", "Process", true}, Sensor{"ambient", "Ambient", true},
          Sensor{"setpoint", "Setpoint", true}, Sensor{"power", "Power", false}}) {
        const QString key = QString::fromLatin1(s.key);
        QJsonObject o = common(QString::fromLatin1(s.name), key, QStringLiteral("/reading"));
        o.insert(QStringLiteral("value_template"), QStringLiteral("{{ value_json.%1 }}").arg(key));
        o.insert(QStringLiteral("state_class"), QStringLiteral("measurement"));
        if (s.temperature) {
            o.insert(QStringLiteral("device_class"), QStringLiteral("temperature"));
            o.insert(QStringLiteral("unit_of_measurement"), QStringLiteral("°C"));
        } else {
            o.insert(QStringLiteral("unit_of_measurement"), QStringLiteral("%"));
        }
        // Retained, so a hub that subscribes later still learns of the sensor.
        out.push_back({"homeassistant/sensor/" + id + "/" + s.key + "/config", Compact(o), true});
    }
    QJsonObject fault =
        common(QStringLiteral("Fault"), QStringLiteral("fault"), QStringLiteral("/state"));
    fault.insert(QStringLiteral("device_class"), QStringLiteral("problem"));
    // The state payload holds null without a fault, which the template counts as false and shows
    // as OFF; a fault object counts as true and shows as ON.
    fault.insert(QStringLiteral("value_template"),
                 QStringLiteral("{{ 'ON' if value_json.fault else 'OFF' }}"));
    out.push_back({"homeassistant/binary_sensor/" + id + "/fault/config", Compact(fault), true});
    return out;
}

// Only settings are looked at here; the password isn't read. With remote control on and a user
// named, "localhost" is accepted without TLS, while a broker on another machine needs it.
bool CommandsPermitted(const common::NetworkSettings& settings) {
    if (!settings.remoteControl || settings.user.empty()) return false;
    // The same rule as the settings' own check: TLS, or a broker on this machine.
    return settings.tls || IsLocalBroker(settings.host);
}

}  // namespace tk::telemetry
