// The furnace's remote control against real mosquitto brokers started by the test: a broker
// where anyone may publish gets no command taken; a retained command is refused live and at a
// reconnect and cleared from the broker; messages larger than the client takes never reach it
// (MQTT 5: the broker keeps them back; 3.1.1: dropped unread); credentials go nowhere but over
// TLS or to this machine; every command carried out is in the data log; answers go at QoS 1.

#include <gtest/gtest.h>
#include <netdb.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <fstream>
#include <sstream>

#include "station/commands.h"
#include "station/tuning.h"
#include "support/eventloop.h"
#include "support/stationrig.h"
#include "telemetry/broker.h"
#include "telemetry/networkcheck.h"
#include "telemetry/remotecontrol.h"
#include "telemetry/telemetry.h"

namespace tk::telemetry {
namespace {

using testing::Broker;
using testing::Listener;
using testing::PumpFor;
using testing::PumpUntil;

constexpr char kPrefix[] = "thermokit/H1";

QJsonObject Json(const std::string& payload) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
}

std::string ExampleAcl() {
    std::ifstream file(THERMOKIT_EXAMPLES "/mosquitto/thermokit.acl");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

const std::map<std::string, std::string> kUsers = {{"furnace", "f-secret"},
                                                   {"operator", "o-secret"}};

// One furnace with its command door, the remote control on it and its telemetry.
struct Furnace : testing::StationRig {
    Furnace() : tuning(station), door(station, tuning, fields, choices), remote(door) {
        board.FollowClock(clock);
        station.Load();
        telemetry.SetCommandHandler([this](std::string_view command, std::string_view payload) {
            ++handled;
            return remote.Handle(command, payload);
        });
    }

    common::NetworkSettings Settings(int port) const {
        common::NetworkSettings s;
        s.publish = true;
        s.host = "127.0.0.1";
        s.port = port;
        s.user = "furnace";
        s.topicPrefix = kPrefix;
        s.remoteControl = true;
        return s;
    }

    // Connected, and the check of the broker has come to its verdict.
    bool Settled() {
        return PumpUntil([&] {
            return telemetry.Client().IsConnected() &&
                   (telemetry.RemoteControlOn() ||
                    !telemetry.RemoteControlOffReason().contains(QStringLiteral("checking")));
        });
    }

    station::Tuning tuning;
    station::Commands door;
    RemoteControl remote;
    Telemetry telemetry{station};
    int handled = 0;
};

class BrokerHardeningTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Broker::Available()) GTEST_SKIP() << "mosquitto is not installed";
    }
};

// Commands are taken only where a client without an account cannot publish on the command
// topics; readings go out either way.
TEST_F(BrokerHardeningTest, CommandsOnlyWhereStrangersCannotSendThem) {
    struct Case {
        const char* what;
        Broker::Config config;
        bool commandsTaken;
    };
    const Case cases[] = {
        {"anonymous clients may publish anywhere", {true, kUsers, ""}, false},
        {"anonymous clients get in, the example ACL gives them nothing",
         {true, kUsers, ExampleAcl()},
         true},
        {"anonymous clients are turned away", {false, kUsers, ExampleAcl()}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Broker broker(c.config);
        ASSERT_TRUE(broker.Start());
        Furnace f;
        f.telemetry.Restart(f.Settings(broker.Port()), "f-secret");
        ASSERT_TRUE(f.Settled());
        EXPECT_EQ(f.telemetry.RemoteControlOn(), c.commandsTaken);
        if (!c.commandsTaken) {
            EXPECT_TRUE(f.telemetry.StatusText().contains(
                QStringLiteral("Remote control off: the broker lets a client without a user name "
                               "or password publish")))
                << f.telemetry.StatusText().toStdString();
        }

        Listener op(broker.Port(), "operator", "o-secret");
        op.Subscribe(std::string(kPrefix) + "/#");
        ASSERT_TRUE(PumpUntil([&] { return op.Granted() == 1; }));
        f.Ticks(1);
        EXPECT_TRUE(PumpUntil([&] { return !op.On(std::string(kPrefix) + "/reading").empty(); }));

        if (c.config.allowAnonymous) {
            Listener stranger(broker.Port());
            ASSERT_TRUE(PumpUntil([&] { return stranger.Connack() == 0; }));
            stranger.Publish(std::string(kPrefix) + "/cmd/setpoint", R"({"value": 900})");
            PumpFor(300);
        }
        op.Publish(std::string(kPrefix) + "/cmd/setpoint", R"({"value": 120})");
        ASSERT_TRUE(
            PumpUntil([&] { return !op.On(std::string(kPrefix) + "/cmd/result").empty(); }));
        PumpFor(100);
        // The probe's message is never run as a command, the stranger's never where it arrives.
        EXPECT_EQ(f.handled, c.commandsTaken ? 1 : 0);
        const QJsonObject answer = Json(op.On(std::string(kPrefix) + "/cmd/result").back().payload);
        EXPECT_EQ(answer.value("ok").toBool(), c.commandsTaken);
        if (!c.commandsTaken) {
            EXPECT_TRUE(answer.value("reason").toString().contains("remote control is off"));
        }
    }
}

// A retained command is refused when it arrives live and when a reconnect offers it, is never
// carried out, and is cleared from the broker.
TEST_F(BrokerHardeningTest, RetainedCommandsAreRefusedLiveAndAtConnectAndCleared) {
    Broker broker({false, kUsers, ExampleAcl()});
    ASSERT_TRUE(broker.Start());
    const std::string cmd = std::string(kPrefix) + "/cmd/";
    Listener op(broker.Port(), "operator", "o-secret");
    ASSERT_TRUE(PumpUntil([&] { return op.Connack() == 0; }));
    // Kept by the broker before Thermokit connects.
    op.Publish(cmd + "mode", R"({"mode": "manual"})", true, 1);
    PumpFor(200);

    Furnace f;
    op.Subscribe(cmd + "result");
    ASSERT_TRUE(PumpUntil([&] { return op.Granted() == 1; }));
    f.telemetry.Restart(f.Settings(broker.Port()), "f-secret");
    ASSERT_TRUE(f.Settled());
    ASSERT_TRUE(f.telemetry.RemoteControlOn()) << f.telemetry.StatusText().toStdString();
    ASSERT_TRUE(PumpUntil([&] { return op.On(cmd + "result").size() == 1; }));

    // Published to be retained while Thermokit listens.
    op.Publish(cmd + "power", R"({"value": 50})", true, 1);
    ASSERT_TRUE(PumpUntil([&] { return op.On(cmd + "result").size() == 2; }));
    EXPECT_EQ(f.handled, 0);
    for (const auto& m : op.On(cmd + "result")) {
        const QJsonObject answer = Json(m.payload);
        EXPECT_FALSE(answer.value("ok").toBool(true));
        EXPECT_TRUE(answer.value("reason").toString().contains("retained"));
    }

    // The broker holds neither any more: a new subscriber gets nothing kept.
    PumpFor(200);
    Listener late(broker.Port(), "operator", "o-secret");
    late.Subscribe(cmd + "#");
    ASSERT_TRUE(PumpUntil([&] { return late.Granted() == 1; }));
    PumpFor(300);
    for (const auto& m : late.Messages()) {
        EXPECT_FALSE(m.retained && !m.payload.empty()) << m.topic << " " << m.payload;
    }

    // A reconnect finds nothing to refuse, and a live command still works.
    f.telemetry.Restart(f.Settings(broker.Port()), "f-secret");
    ASSERT_TRUE(f.Settled());
    PumpFor(300);
    EXPECT_EQ(op.On(cmd + "result").size(), 2u);
    op.Publish(cmd + "setpoint", R"({"value": 130})");
    ASSERT_TRUE(PumpUntil([&] { return op.On(cmd + "result").size() == 3; }));
    EXPECT_EQ(f.handled, 1);
}

// Every command carried out is a line of the data log, between the rows, in the file's own
// line form; a refused one is not. The answers come at QoS 1.
TEST_F(BrokerHardeningTest, CommandsCarriedOutAreLoggedAndAnsweredAtQos1) {
    Broker broker({false, kUsers, ExampleAcl()});
    ASSERT_TRUE(broker.Start());
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("furnace.log"));
    Furnace f;
    f.station.Log().SetColumns({true, false, true, true, true});
    ASSERT_TRUE(f.door.SetLogPath(logPath, station::Source::kTest).Ok());
    ASSERT_TRUE(f.door.StartLog(station::Source::kTest).Ok());
    f.Ticks(1);
    f.telemetry.Restart(f.Settings(broker.Port()), "f-secret");
    ASSERT_TRUE(f.Settled());
    ASSERT_TRUE(f.telemetry.RemoteControlOn());

    const std::string cmd = std::string(kPrefix) + "/cmd/";
    Listener op(broker.Port(), "operator", "o-secret");
    op.Subscribe(cmd + "result", 1);
    ASSERT_TRUE(PumpUntil([&] { return op.Granted() == 1; }));
    op.Publish(cmd + "setpoint", "{\"value\": 120,\n \"id\": 7}", false, 1);
    op.Publish(cmd + "power", R"({"value": 150})", false, 1);  // refused: over 100 %
    op.Publish(cmd + "mode", R"({"mode": "off"})", false, 1);
    ASSERT_TRUE(PumpUntil([&] { return op.On(cmd + "result").size() == 3; }));
    for (const auto& m : op.On(cmd + "result")) EXPECT_EQ(m.qos, 1) << m.payload;
    f.Ticks(1);
    ASSERT_TRUE(f.door.StopLog(station::Source::kTest).Ok());

    QFile file(logPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    const QList<QByteArray> lines = text.split('\n');
    QList<QByteArray> remote;
    for (const QByteArray& line : lines) {
        if (line.startsWith("Remote command at ")) remote.push_back(line);
    }
    ASSERT_EQ(remote.size(), 2) << text.toStdString();
    EXPECT_TRUE(remote[0].contains(": setpoint {\"value\": 120,  \"id\": 7}")) << remote[0].data();
    EXPECT_TRUE(remote[0].contains("does not name the sending client")) << remote[0].data();
    EXPECT_TRUE(remote[1].contains(": mode {\"mode\": \"off\"}")) << remote[1].data();
    // Every line of the file still ends with CR LF; the rows and the header are untouched.
    EXPECT_TRUE(text.endsWith("\r\n"));
    EXPECT_EQ(text.count("\r\n"), text.count('\n'));
    EXPECT_TRUE(text.contains("Time\tProcess\tSetpoint\tPower\r\n"));
}

// Messages larger than the client takes never reach the owner's thread: over MQTT 5 the broker
// is told and keeps them back, from a client speaking 3.1.1 they are dropped unread.
TEST_F(BrokerHardeningTest, MessagesOverTheLimitNeverReachTheOwner) {
    for (const bool mqtt5 : {true, false}) {
        SCOPED_TRACE(mqtt5 ? "MQTT 5" : "MQTT 3.1.1");
        Broker broker;
        ASSERT_TRUE(broker.Start());
        MqttClient client;
        std::vector<std::pair<QString, qsizetype>> got;
        QObject::connect(&client, &MqttClient::messageReceived,
                         [&](const QString& topic, const QByteArray& payload, bool) {
                             got.emplace_back(topic, payload.size());
                         });
        MqttOptions o;
        o.host = "127.0.0.1";
        o.port = broker.Port();
        o.mqtt5 = mqtt5;
        o.maxIncomingBytes = 1024;
        o.subscriptions = {"big/#"};
        client.Start(o);
        ASSERT_TRUE(PumpUntil([&] { return client.IsConnected(); }));
        EXPECT_EQ(client.SpeaksMqtt5(), mqtt5);
        PumpFor(200);  // the subscription is in place

        Listener sender(broker.Port());
        ASSERT_TRUE(PumpUntil([&] { return sender.Connack() == 0; }));
        const std::string large(4 * 1024 * 1024, 'x');
        for (int i = 0; i < 3; ++i) sender.Publish("big/large", large, false, 1);
        sender.Publish("big/edge", std::string(1024 - 8, 'y'), false, 1);  // topic + payload
        sender.Publish("big/small", "ok", false, 1);
        ASSERT_TRUE(PumpUntil([&] { return got.size() >= 2; }, 20000));
        PumpFor(200);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].first, QStringLiteral("big/edge"));
        EXPECT_EQ(got[1].first, QStringLiteral("big/small"));
        EXPECT_EQ(client.OversizedDropped(), mqtt5 ? 0u : 3u);
        EXPECT_TRUE(client.IsConnected());
    }
}

// A user name and password go only over TLS or to this machine: the publisher refuses what the
// settings' check refuses, by the same rule, and sends nothing.
TEST_F(BrokerHardeningTest, CredentialsGoOnlyOverTlsOrToThisMachine) {
    Broker broker({false, kUsers, ExampleAcl()});
    ASSERT_TRUE(broker.Start());
    std::vector<std::string> hosts = {"127.0.0.1", "localhost"};
    addrinfo* found = nullptr;
    if (::getaddrinfo("localhost.", nullptr, nullptr, &found) == 0) {
        ::freeaddrinfo(found);
        hosts.push_back("localhost.");  // where the resolver takes the trailing dot
    }
    for (const std::string& host : hosts) {
        SCOPED_TRACE(host);
        Furnace f;
        common::NetworkSettings s = f.Settings(broker.Port());
        s.host = host;
        EXPECT_FALSE(CheckNetworkSettings(s, [](const char*) { return "f-secret"; }));
        f.telemetry.Restart(s, "f-secret");
        ASSERT_TRUE(f.Settled());
        EXPECT_TRUE(f.telemetry.RemoteControlOn()) << f.telemetry.StatusText().toStdString();
    }

    Furnace f;
    common::NetworkSettings s = f.Settings(broker.Port());
    s.host = "192.0.2.10";  // another host, and no TLS
    s.remoteControl = false;
    const auto refusal = CheckNetworkSettings(s, [](const char*) { return "f-secret"; });
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->reason.find("only over TLS or to a broker on this machine"),
              std::string::npos);
    f.telemetry.Restart(s, "f-secret");
    EXPECT_EQ(f.telemetry.Client().CurrentState(), MqttClient::State::kStopped);
    EXPECT_TRUE(f.telemetry.StatusText().contains(
        QStringLiteral("MQTT: not publishing (a user name and password are sent only over TLS")))
        << f.telemetry.StatusText().toStdString();
    // Without credentials the same host is fine to publish to.
    s.user.clear();
    EXPECT_FALSE(CheckNetworkSettings(s, [](const char*) { return nullptr; }));
}

}  // namespace
}  // namespace tk::telemetry
