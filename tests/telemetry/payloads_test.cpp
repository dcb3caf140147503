// What goes to the broker, without one: the reading's numbers as the tick computed them, times
// with their offset, topics made safe from names that come from outside, the hub's discovery
// messages, and when commands may be taken at all.

#include "telemetry/payloads.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <limits>

#include "telemetry/mqttclient.h"

namespace tk::telemetry {
namespace {

// A parse error is recorded with the payload text, but the test goes on: a helper that returns a
// value cannot use ASSERT. The caller then gets an empty object, so its lookups fail as well. A
// payload that is valid JSON but not an object also comes back empty, without a parse error.
QJsonObject Json(const QByteArray& payload) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << payload.toStdString();
    return doc.object();
}

TEST(PayloadsTest, AReadingCarriesTheTicksNumbersExactly) {
    control::TickResult tick;
    tick.ambientTemp = 21.123456789012345;
    tick.processTemp = 0.1 + 0.2;  // not a short decimal
    tick.setpoint = -12.5;
    tick.outputPower = 100.0 / 3.0;
    tick.relays = {true, false};
    tick.saturation = control::kSaturatedHigh;
    tick.programState = control::ProgramState::kHolding;
    tick.programRow = 4;
    // The offset is in seconds, so this is 09:30:00.250 at +01:00, or 08:30:00.250 UTC. The 250 ms
    // are there so that a time written in whole seconds fails the comparison of instants below.
    const QDateTime when(QDate(2026, 12, 16), QTime(9, 30, 0, 250), QTimeZone(3600));
    const QJsonObject r = Json(ReadingPayload(tick, when));
    // These compare doubles with no tolerance, so the payload needs enough digits to read back the
    // same value. 0.1 + 0.2 is 0.30000000000000004; written with six digits it would come back as
    // 0.3 and fail.
    EXPECT_EQ(r.value("ambient").toDouble(), tick.ambientTemp);
    EXPECT_EQ(r.value("process").toDouble(), tick.processTemp);
    EXPECT_EQ(r.value("setpoint").toDouble(), -12.5);
    EXPECT_EQ(r.value("power").toDouble(), tick.outputPower);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(r.value("relays").toArray(), (QJsonArray{true, false}));
    EXPECT_EQ(r.value("saturation").toString(), "high");
    EXPECT_EQ(r.value("program").toString(), "holding");
    EXPECT_EQ(r.value("row").toInt(), 4);
    // The same instant, written in local time with the local offset.
    const QDateTime back = QDateTime::fromString(r.value("time").toString(), Qt::ISODateWithMs);
    EXPECT_EQ(back.toMSecsSinceEpoch(), when.toMSecsSinceEpoch());
    // The comparison of instants cannot catch a missing offset: Qt reads such a text as local
    // time, which gives the right instant on the machine that wrote it. The text itself must
    // therefore end in an offset or Z.
    EXPECT_TRUE(r.value("time").toString().contains(QRegularExpression("([+-]\\d\\d:\\d\\d|Z)$")))
        << r.value("time").toString().toStdString();
}

TEST(PayloadsTest, AReadingThatIsNotANumberIsNull) {
    control::TickResult tick;
    tick.processTemp = std::numeric_limits<double>::quiet_NaN();
    tick.ambientTemp = std::numeric_limits<double>::infinity();
    const QByteArray payload = ReadingPayload(tick, QDateTime::currentDateTime());
    const QJsonObject r = Json(payload);
    // JSON has no NaN or infinity. A key left out altogether would fail here too, because its
    // value is undefined, not null.
    EXPECT_TRUE(r.value("process").isNull()) << payload.toStdString();
    EXPECT_TRUE(r.value("ambient").isNull()) << payload.toStdString();
}

TEST(PayloadsTest, NamesFromOutsideCannotChangeWhatATopicMeans) {
    // A slash would add a topic level, and + and # are MQTT wildcards. Each such character becomes
    // one underscore, so "+#" gives "__". An empty serial leaves the prefix ending in its slash.
    struct Case {
        const char* serial;
        const char* prefix;
    };
    for (const Case& c :
         {Case{"AB-12345-6789", "thermokit/AB-12345-6789"}, Case{"A/B", "thermokit/A_B"},
          Case{"+#", "thermokit/__"}, Case{"x\ny", "thermokit/x_y"}, Case{"", "thermokit/"}}) {
        common::NetworkSettings settings;
        EXPECT_EQ(TopicPrefix(settings, c.serial), c.prefix) << c.serial;
    }
    common::NetworkSettings own;
    own.topicPrefix = "lab/kiln 2";  // the operator's own prefix is taken as given
    EXPECT_EQ(TopicPrefix(own, "AB"), "lab/kiln 2");
}

TEST(PayloadsTest, DiscoveryDescribesOneDeviceWithFourSensorsAndAProblemSensor) {
    // The dot in the serial tells two rules apart: the topic prefix keeps it, while the
    // identifier, which also forms a level of the discovery topics, turns it into an underscore.
    const auto messages = DiscoveryMessages("thermokit/AB-1.2", "AB-1.2");
    std::vector<std::string> topics;
    for (const Message& m : messages) {
        topics.push_back(m.topic);
        EXPECT_TRUE(m.retain);
        const QJsonObject o = Json(m.payload);
        EXPECT_EQ(o.value("availability_topic").toString(), "thermokit/AB-1.2/status");
        // The same identifier in each message is what makes Home Assistant group the entities
        // under one device.
        EXPECT_EQ(o.value("device").toObject().value("identifiers").toArray().first().toString(),
                  "thermokit_AB-1_2");
    }
    // Order counts as well as content, since messages 0 and 4 are picked by index below.
    EXPECT_EQ(topics, (std::vector<std::string>{
                          "homeassistant/sensor/thermokit_AB-1_2/process/config",
                          "homeassistant/sensor/thermokit_AB-1_2/ambient/config",
                          "homeassistant/sensor/thermokit_AB-1_2/setpoint/config",
                          "homeassistant/sensor/thermokit_AB-1_2/power/config",
                          "homeassistant/binary_sensor/thermokit_AB-1_2/fault/config"}));
    const QJsonObject process = Json(messages[0].payload);
    EXPECT_EQ(process.value("state_topic").toString(), "thermokit/AB-1.2/reading");
    // The template names a key of the reading's JSON, so renaming "process" in the reading payload
    // means changing it here too.
    EXPECT_EQ(process.value("value_template").toString(), "{{ value_json.process }}");
    EXPECT_EQ(process.value("unit_of_measurement").toString(), "°C");
    const QJsonObject fault = Json(messages[4].payload);
    EXPECT_EQ(fault.value("device_class").toString(), "problem");
    // The fault is read from the state topic, unlike the process sensor, which follows the
    // readings.
    EXPECT_EQ(fault.value("state_topic").toString(), "thermokit/AB-1.2/state");
}

TEST(PayloadsTest, CommandsOnlyWithCredentialsAndOverTlsOrOnThisMachine) {
    struct Case {
        const char* host;
        bool tls;
        const char* user;
        bool remote;
        bool allowed;
    };
    for (const Case& c : {
             Case{"localhost", false, "op", true, true}, Case{"LOCALHOST", false, "op", true, true},
             Case{"127.0.0.1", false, "op", true, true},
             Case{"127.8.9.10", false, "op", true, true}, Case{"::1", false, "op", true, true},
             Case{"::ffff:127.0.0.1", false, "op", true, true},
             Case{"broker.lab", true, "op", true, true},
             Case{"broker.lab", false, "op", true, false},  // readable on the way
             Case{"10.0.0.5", false, "op", true, false},
             Case{"localhost.evil.example", false, "op", true, false},
             Case{"128.0.0.1", false, "op", true, false},
             Case{"localhost", false, "", true, false},    // no credentials
             Case{"localhost", true, "op", false, false},  // not switched on
         }) {
        common::NetworkSettings s;
        s.host = c.host;
        s.tls = c.tls;
        s.user = c.user;
        s.remoteControl = c.remote;
        EXPECT_EQ(CommandsPermitted(s), c.allowed) << c.host << " tls " << c.tls;
    }
}

TEST(PayloadsTest, StateAndEvents) {
    StationState s;
    s.connection = "connected";
    s.powerMode = control::PowerMode::kPid;
    s.programFile = "ramp.txt";
    s.programState = control::ProgramState::kRunning;
    s.programRow = 2;
    s.logging = true;
    control::Fault fault;
    fault.kind = control::FaultKind::kOverTemperature;
    fault.text = "Over temperature";
    fault.processTemp = 1301.5;
    s.fault = fault;
    const QJsonObject o = Json(StatePayload(s));
    EXPECT_EQ(o.value("power_mode").toString(), "pid");
    EXPECT_EQ(o.value("program_file").toString(), "ramp.txt");
    EXPECT_EQ(o.value("program").toString(), "running");
    EXPECT_EQ(o.value("logging").toBool(), true);
    // The kind is a fixed identifier for programs to match on, separate from the readable text set
    // above.
    EXPECT_EQ(o.value("fault").toObject().value("kind").toString(), "over_temperature");
    EXPECT_EQ(o.value("fault").toObject().value("process").toDouble(), 1301.5);

    StationState t = s;
    EXPECT_EQ(s, t);
    // Only the copy's tick time changes; kind, text and temperature stay equal, so the comparison
    // has to look at the time to tell the two apart.
    t.fault->tickTime = 5;  // a new fault of the same kind is a change
    EXPECT_NE(s, t);

    // The extra fields land at the top level beside "event" and "time", not in an object of their
    // own.
    const QJsonObject e =
        Json(EventPayload(QDateTime::currentDateTime(), "program_row", {{"row", 3}}));
    EXPECT_EQ(e.value("event").toString(), "program_row");
    EXPECT_EQ(e.value("row").toInt(), 3);
    EXPECT_FALSE(e.value("time").toString().isEmpty());
}

}  // namespace
}  // namespace tk::telemetry
