// Telemetry against a real mosquitto broker started by the test: the readings a subscriber gets
// are the numbers the ticks computed; the retained status falls to "offline" when the publisher
// is killed; a broker killed and restarted is reconnected to without the event loop waiting; a
// broker that requires credentials keeps a client without them from the readings and the
// commands; a broker that stops reading never makes the client queue without bound.

#include "telemetry/telemetry.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <thread>

#include "common/clock.h"
#include "device/boardlink.h"
#include "station/station.h"
#include "support/eventloop.h"
#include "support/simtransport.h"
#include "support/timing.h"
#include "telemetry/broker.h"

namespace tk::telemetry {
namespace {

using testing::Broker;
using testing::Listener;
using testing::PumpFor;
using testing::PumpUntil;

QJsonObject Json(const std::string& payload) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
}

// One furnace on the in-process virtual board, on a manual clock, with its telemetry.
class Furnace {
public:
    Furnace() : link(&board), station(clock, fields, choices), telemetry(station) {
        station.Cycle().SetLink(&link);
        station.Load();
        QObject::connect(&station, &station::Station::tickCompleted,
                         [this](const control::TickResult& r) { ticks.push_back(r); });
    }
    void Tick() {
        clock.Advance(500);
        QCoro::waitFor(station.Cycle().RunTicks());
    }

    common::ManualClock clock{1000};
    testing::SimTransport board;
    device::BoardLink link;
    control::OperatorFields fields;
    control::OperatorChoices choices;
    station::Station station;
    Telemetry telemetry;
    std::vector<control::TickResult> ticks;
};

common::NetworkSettings Settings(int port) {
    common::NetworkSettings s;
    s.publish = true;
    s.host = "127.0.0.1";
    s.port = port;
    return s;
}

class TelemetryBrokerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Broker::Available()) GTEST_SKIP() << "mosquitto is not installed";
    }
};

TEST_F(TelemetryBrokerTest, ReadingsArriveWithTheNumbersTheTickComputed) {
    Broker broker;
    ASSERT_TRUE(broker.Start());
    Listener sub(broker.Port());
    ASSERT_TRUE(sub.Ok());
    sub.Subscribe("thermokit/#");
    ASSERT_TRUE(PumpUntil([&] { return sub.Granted() == 1; }));

    Furnace f;
    f.choices.powerMode = control::PowerMode::kManual;
    f.fields.manualPower.SetCaption("37.5");
    f.fields.manualSetpoint.SetCaption("61.25");
    common::NetworkSettings settings = Settings(broker.Port());
    settings.everyTicks = 2;
    f.telemetry.SetSerialNumber(QStringLiteral("AB-12345-6789"));
    f.telemetry.Restart(settings, {});
    const std::string prefix = "thermokit/AB-12345-6789";
    EXPECT_EQ(f.telemetry.Prefix(), prefix);
    ASSERT_TRUE(PumpUntil([&] { return f.telemetry.Client().IsConnected(); }))
        << f.telemetry.StatusText().toStdString();
    EXPECT_TRUE(f.telemetry.StatusText().contains(QStringLiteral("publishing to 127.0.0.1")))
        << f.telemetry.StatusText().toStdString();

    for (int i = 0; i < 4; ++i) f.Tick();
    ASSERT_TRUE(PumpUntil([&] { return sub.On(prefix + "/reading").size() == 2; }));
    PumpFor(100);
    const auto readings = sub.On(prefix + "/reading");
    ASSERT_EQ(readings.size(), 2u);  // every second tick
    const QRegularExpression iso(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}([+-]\d\d:\d\d|Z)$)"));
    for (std::size_t i = 0; i < readings.size(); ++i) {
        const control::TickResult& tick = f.ticks[2 * i + 1];
        const QJsonObject r = Json(readings[i].payload);
        SCOPED_TRACE(readings[i].payload);
        // Exactly the tick's doubles, not a rounded text of them.
        EXPECT_EQ(r.value("process").toDouble(), tick.processTemp);
        EXPECT_EQ(r.value("ambient").toDouble(), tick.ambientTemp);
        EXPECT_EQ(r.value("setpoint").toDouble(), 61.25);
        EXPECT_EQ(r.value("power").toDouble(), 37.5);
        EXPECT_TRUE(iso.match(r.value("time").toString()).hasMatch());
        EXPECT_TRUE(r.value("relays").isArray());
        EXPECT_EQ(r.value("saturation").toString(), "none");
        EXPECT_EQ(r.value("program").toString(), "not loaded");
        EXPECT_EQ(r.value("row").toInt(-1), 0);
    }

    // The status came first, the state is retained and says what the furnace does.
    const auto status = sub.On(prefix + "/status");
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back().payload, "online");
    const auto states = sub.On(prefix + "/state");
    ASSERT_FALSE(states.empty());
    const QJsonObject state = Json(states.back().payload);
    EXPECT_EQ(state.value("connection").toString(), "connected");
    EXPECT_EQ(state.value("power_mode").toString(), "manual");
    EXPECT_EQ(state.value("logging").toBool(true), false);
    EXPECT_TRUE(state.value("fault").isNull());
    // On change only: four ticks that changed nothing after the first gave no further state.
    EXPECT_LE(states.size(), 2u);

    // A new subscriber gets the retained status and state at once.
    Listener late(broker.Port());
    late.Subscribe(prefix + "/#");
    ASSERT_TRUE(PumpUntil([&] { return !late.On(prefix + "/state").empty(); }));
    EXPECT_TRUE(late.On(prefix + "/state").front().retained);
    ASSERT_FALSE(late.On(prefix + "/status").empty());
    EXPECT_EQ(late.On(prefix + "/status").front().payload, "online");

    // Stopping on purpose leaves "offline" behind.
    f.telemetry.Stop();
    ASSERT_TRUE(PumpUntil([&] {
        return !sub.On(prefix + "/status").empty() &&
               sub.On(prefix + "/status").back().payload == "offline";
    }));
}

TEST_F(TelemetryBrokerTest, EventsFollowTheFurnace) {
    Broker broker;
    ASSERT_TRUE(broker.Start());
    Listener sub(broker.Port());
    sub.Subscribe("kiln/3/event");
    ASSERT_TRUE(PumpUntil([&] { return sub.Granted() == 1; }));

    Furnace f;
    common::NetworkSettings settings = Settings(broker.Port());
    settings.topicPrefix = "kiln/3";
    f.telemetry.Restart(settings, {});
    ASSERT_TRUE(PumpUntil([&] { return f.telemetry.Client().IsConnected(); }));
    QTemporaryDir dir;
    f.station.Log().SetColumns({true, true, true, true, true});

    f.Tick();
    ASSERT_FALSE(f.station.Log().Start(dir.filePath(QStringLiteral("log.txt"))));
    f.Tick();
    emit f.station.Cycle().linkLost(QStringLiteral("Input/output error"));
    f.Tick();
    ASSERT_FALSE(f.station.Log().Stop());
    f.Tick();

    const std::vector<std::string> expected = {"logging_started", "link_lost", "link_restored",
                                               "logging_stopped"};
    ASSERT_TRUE(PumpUntil([&] { return sub.Messages().size() >= expected.size(); }));
    PumpFor(100);
    std::vector<std::string> events;
    for (const auto& m : sub.Messages()) {
        events.push_back(Json(m.payload).value("event").toString().toStdString());
    }
    EXPECT_EQ(events, expected);
    EXPECT_EQ(Json(sub.Messages()[1].payload).value("reason").toString(), "Input/output error");
}

// Killed without a chance to say goodbye: the broker's last will says "offline".
TEST_F(TelemetryBrokerTest, StatusFallsToOfflineWhenThePublisherIsKilled) {
    Broker broker;
    ASSERT_TRUE(broker.Start());
    Listener sub(broker.Port());
    sub.Subscribe("killed/1/status");
    ASSERT_TRUE(PumpUntil([&] { return sub.Granted() == 1; }));

    QProcess helper;
    helper.start(QStringLiteral(TELEMETRY_HELPER),
                 {QString::number(broker.Port()), QStringLiteral("killed/1")});
    ASSERT_TRUE(helper.waitForStarted());
    ASSERT_TRUE(PumpUntil([&] {
        const auto s = sub.Messages();
        return !s.empty() && s.back().payload == "online";
    }));
    ::kill(static_cast<pid_t>(helper.processId()), SIGKILL);
    ASSERT_TRUE(helper.waitForFinished());
    ASSERT_TRUE(PumpUntil([&] {
        const auto s = sub.Messages();
        return !s.empty() && s.back().payload == "offline";
    }));
    EXPECT_TRUE(sub.Messages().back().retained == false);  // live, to a subscriber already there
    Listener late(broker.Port());
    late.Subscribe("killed/1/status");
    ASSERT_TRUE(PumpUntil([&] { return !late.Messages().empty(); }));
    EXPECT_EQ(late.Messages().front().payload, "offline");
    EXPECT_TRUE(late.Messages().front().retained);
}

// The client's password is wrong: the broker's own reason shows, and it tries again later.
TEST_F(TelemetryBrokerTest, ARefusedConnectionShowsTheBrokersReasonAndIsRetried) {
    Broker broker(Broker::Config{false, {{"furnace", "right"}}, {}});
    ASSERT_TRUE(broker.Start());
    Furnace f;
    common::NetworkSettings settings = Settings(broker.Port());
    settings.topicPrefix = "f/1";
    settings.user = "furnace";
    f.telemetry.Restart(settings, "wrong");
    ASSERT_TRUE(PumpUntil(
        [&] { return f.telemetry.Client().CurrentState() == MqttClient::State::kRetrying; }));
    const QString status = f.telemetry.StatusText();
    EXPECT_TRUE(status.contains(QStringLiteral("not authorised"))) << status.toStdString();
    EXPECT_TRUE(status.contains(QStringLiteral("retrying in 1 s"))) << status.toStdString();
    EXPECT_FALSE(status.contains(QStringLiteral("wrong")));  // the password is never shown

    // The right one: connected.
    f.telemetry.Restart(settings, "right");
    ASSERT_TRUE(PumpUntil([&] { return f.telemetry.Client().IsConnected(); }));
}

// With a password file and an ACL the broker decides who reads and who commands: a client
// without credentials gets no readings and its commands never reach the furnace; the operator
// gets both, and each command is answered.
TEST_F(TelemetryBrokerTest, WithoutCredentialsNoReadingsAndNoCommands) {
    Broker broker(Broker::Config{true,
                                 {{"furnace", "f-secret"}, {"operator", "o-secret"}},
                                 "user furnace\ntopic readwrite thermokit/#\n"
                                 "user operator\ntopic readwrite thermokit/#\n"});
    ASSERT_TRUE(broker.Start());
    Furnace f;
    std::vector<std::pair<std::string, std::string>> commands;
    f.telemetry.SetCommandHandler([&](std::string_view command, std::string_view payload) {
        commands.emplace_back(command, payload);
        return R"({"ok":true})";
    });
    common::NetworkSettings settings = Settings(broker.Port());
    settings.topicPrefix = "thermokit/K1";
    settings.user = "furnace";
    settings.remoteControl = true;
    f.telemetry.Restart(settings, "f-secret");
    // Connected, and the broker seen to refuse a client without credentials on the commands.
    ASSERT_TRUE(PumpUntil([&] { return f.telemetry.RemoteControlOn(); }));
    EXPECT_TRUE(f.telemetry.StatusText().contains(QStringLiteral("Remote control on")));

    Listener stranger(broker.Port());
    Listener op(broker.Port(), "operator", "o-secret");
    stranger.Subscribe("thermokit/#");
    op.Subscribe("thermokit/#");
    ASSERT_TRUE(PumpUntil([&] { return stranger.Granted() == 1 && op.Granted() == 1; }));
    EXPECT_EQ(stranger.Connack(), 0);  // the broker lets it in, the ACL gives it nothing

    for (int i = 0; i < 3; ++i) f.Tick();
    ASSERT_TRUE(PumpUntil([&] { return op.On("thermokit/K1/reading").size() == 3; }));

    stranger.Publish("thermokit/K1/cmd/setpoint", "900");
    PumpFor(200);
    op.Publish("thermokit/K1/cmd/setpoint", "120");
    ASSERT_TRUE(PumpUntil([&] { return !op.On("thermokit/K1/cmd/result").empty(); }));
    PumpFor(200);

    EXPECT_TRUE(stranger.Messages().empty());
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].first, "setpoint");
    EXPECT_EQ(commands[0].second, "120");
    EXPECT_EQ(op.On("thermokit/K1/cmd/result").size(), 1u);  // answered once, not looped
    EXPECT_EQ(op.On("thermokit/K1/cmd/result")[0].payload, R"({"ok":true})");

    // A retained command would be carried out again at each reconnect: it is refused, live.
    op.Publish("thermokit/K1/cmd/power", "50", true);
    ASSERT_TRUE(PumpUntil([&] { return op.On("thermokit/K1/cmd/result").size() == 2; }));
    PumpFor(100);
    EXPECT_EQ(commands.size(), 1u);
    const QJsonObject refusal = Json(op.On("thermokit/K1/cmd/result")[1].payload);
    EXPECT_EQ(refusal.value("ok").toBool(true), false);
    EXPECT_EQ(refusal.value("command").toString(), "power");
}

TEST_F(TelemetryBrokerTest, NoCommandsWithoutCredentialsOrWhereTheyCouldBeReadOnTheWay) {
    Broker broker;
    ASSERT_TRUE(broker.Start());
    Furnace f;
    int commands = 0;
    f.telemetry.SetCommandHandler([&](std::string_view, std::string_view) {
        ++commands;
        return std::string("{}");
    });
    common::NetworkSettings settings = Settings(broker.Port());
    settings.topicPrefix = "thermokit/K2";
    settings.remoteControl = true;  // but no user name
    f.telemetry.Restart(settings, {});
    ASSERT_TRUE(PumpUntil([&] { return f.telemetry.Client().IsConnected(); }));
    EXPECT_FALSE(f.telemetry.RemoteControlOn());
    EXPECT_FALSE(f.telemetry.StatusText().contains(QStringLiteral("Remote control on")));
    Listener sub(broker.Port());
    sub.Publish("thermokit/K2/cmd/setpoint", "900");
    PumpFor(300);
    EXPECT_EQ(commands, 0);
}

// Over TLS the broker must prove itself with a certificate from the CA file: from the test's
// CA it is published to; from another CA's point of view it is a stranger and nothing is sent.
TEST_F(TelemetryBrokerTest, OverTlsTheBrokersCertificateIsChecked) {
    Broker::Config config;
    config.tls = true;
    Broker broker(config);
    ASSERT_TRUE(broker.Start());
    Furnace f;
    common::NetworkSettings settings = Settings(broker.Port());
    settings.tls = true;
    settings.topicPrefix = "tls/1";

    settings.caFile = broker.OtherCaFile();
    f.telemetry.Restart(settings, {});
    ASSERT_TRUE(PumpUntil(
        [&] { return f.telemetry.Client().CurrentState() == MqttClient::State::kRetrying; }));
    EXPECT_FALSE(f.telemetry.Client().IsConnected());

    settings.caFile = broker.CaFile();
    for (const char* host : {"127.0.0.1", "localhost"}) {
        settings.host = host;
        f.telemetry.Restart(settings, {});
        ASSERT_TRUE(PumpUntil([&] { return f.telemetry.Client().IsConnected(); }))
            << host << ": " << f.telemetry.StatusText().toStdString();
    }

    settings.caFile = "/nonexistent/ca.crt";
    f.telemetry.Restart(settings, {});
    EXPECT_EQ(f.telemetry.Client().CurrentState(), MqttClient::State::kFailed);
    EXPECT_TRUE(f.telemetry.StatusText().contains(QStringLiteral("/nonexistent/ca.crt")))
        << f.telemetry.StatusText().toStdString();
}

// The event loop while the broker is killed and started again: ticks run every 100 ms and a
// probe timer every 5 ms; the client reconnects by itself and publishes again.
TEST_F(TelemetryBrokerTest, ReconnectsByItselfAndTheEventLoopNeverWaits) {
    Broker broker;
    ASSERT_TRUE(broker.Start());
    Furnace f;
    f.choices.powerMode = control::PowerMode::kManual;
    f.fields.manualPower.SetCaption("10");
    common::NetworkSettings settings = Settings(broker.Port());
    settings.topicPrefix = "thermokit/R1";
    f.telemetry.Restart(settings, {});
    ASSERT_TRUE(PumpUntil([&] { return f.telemetry.Client().IsConnected(); }));

    std::vector<std::int64_t> lateness;
    QElapsedTimer since;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] { lateness.push_back(since.restart() - 5); });
    // The test's own waits (killing and starting the broker, its own subscriber's connect) are
    // not the program's: the probe starts afresh after each.
    const auto unprobed = [&](auto&& f) {
        f();
        since.restart();
    };
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        f.clock.Advance(500);
        f.station.Cycle().OnTimer();
    });
    since.start();
    probe.start(5);
    ticker.start(100);

    PumpFor(300);
    unprobed([&] { broker.Kill(); });
    ASSERT_TRUE(PumpUntil(
        [&] { return f.telemetry.Client().CurrentState() == MqttClient::State::kRetrying; }));
    EXPECT_TRUE(f.telemetry.StatusText().contains(QStringLiteral("retrying")));
    PumpFor(300);  // ticks while the broker is away: their readings are dropped
    bool restarted = false;
    unprobed([&] { restarted = broker.Start(); });
    ASSERT_TRUE(restarted);
    ASSERT_TRUE(PumpUntil([&] { return f.telemetry.Client().IsConnected(); }, 15000));
    std::unique_ptr<Listener> listener;
    unprobed([&] { listener = std::make_unique<Listener>(broker.Port()); });
    Listener& sub = *listener;
    sub.Subscribe("thermokit/R1/#");
    ASSERT_TRUE(PumpUntil([&] { return !sub.On("thermokit/R1/reading").empty(); }));
    probe.stop();
    ticker.stop();

    // The broker restarted without its memory: status and state are there again.
    ASSERT_FALSE(sub.On("thermokit/R1/status").empty());
    EXPECT_EQ(sub.On("thermokit/R1/status").front().payload, "online");
    EXPECT_FALSE(sub.On("thermokit/R1/state").empty());
    EXPECT_GT(f.telemetry.Client().Dropped(), 0u);

    // The probe's gaps: none long enough to hide a wait for the network (a connect or a name
    // lookup takes seconds), and nearly all within 20 ms. Loose enough for a loaded machine.
    ASSERT_GT(lateness.size(), 100u);
    std::vector<std::int64_t> sorted = lateness;
    std::sort(sorted.begin(), sorted.end());
    const std::int64_t worst = sorted.back();
    const std::int64_t p99 = sorted[sorted.size() * 99 / 100];
    std::printf("event loop lateness over %zu probes: p99 %lld ms, worst %lld ms\n", sorted.size(),
                static_cast<long long>(p99), static_cast<long long>(worst));
    EXPECT_LE(p99, tk::testing::DelayLimitMs(20));
    EXPECT_LE(worst, tk::testing::DelayLimitMs(200));
}

// A broker that accepts us and then stops reading: the client hands the socket what it takes
// and drops the rest, it never queues without bound.
TEST(MqttClientTest, ABrokerThatStopsReadingNeverMakesTheQueueGrow) {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    const int small = 4096;
    ::setsockopt(server, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);
    ASSERT_EQ(::listen(server, 1), 0);
    std::atomic<bool> done{false};
    std::thread stalled([&] {
        const int peer = ::accept(server, nullptr, nullptr);
        char buffer[256];
        ::read(peer, buffer, sizeof buffer);  // the CONNECT
        const unsigned char connack[] = {0x20, 0x02, 0x00, 0x00};
        ::write(peer, connack, sizeof connack);
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::close(peer);
    });

    MqttClient client;
    MqttOptions o;
    o.host = "127.0.0.1";
    o.port = ntohs(a.sin_port);
    o.maxPending = 64;
    o.mqtt5 = false;  // the stand-in answers as a 3.1.1 broker does
    client.Start(o);
    ASSERT_TRUE(PumpUntil([&] { return client.IsConnected(); }));

    const QByteArray payload(1024, 'x');
    int most = 0;
    QElapsedTimer slowest;
    std::int64_t longestCallMs = 0;
    for (int i = 0; i < 20000 && client.Dropped() < 1000; ++i) {
        slowest.start();
        client.Publish("t/reading", payload);
        longestCallMs = std::max<std::int64_t>(longestCallMs, slowest.elapsed());
        most = std::max(most, client.Pending());
        if (i % 100 == 0) PumpFor(1);
    }
    EXPECT_GE(client.Dropped(), 1000u);
    EXPECT_LE(most, 64);
    EXPECT_LE(longestCallMs, tk::testing::DelayLimitMs(100));
    done = true;
    client.Stop();
    stalled.join();
    ::close(server);
}

TEST(MqttClientTest, NothingIsQueuedWhileTheBrokerIsAway) {
    MqttClient client;
    MqttOptions o;
    o.host = "127.0.0.1";
    o.port = testing::FreePort();  // nobody listens
    client.Start(o);
    ASSERT_TRUE(PumpUntil([&] { return client.CurrentState() == MqttClient::State::kRetrying; }));
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(client.Publish("t", "x"));
    EXPECT_EQ(client.Dropped(), 100u);
    EXPECT_EQ(client.Pending(), 0);
}

}  // namespace
}  // namespace tk::telemetry
