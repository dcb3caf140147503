// Memory under a flood of large messages on the command topics: a client subscribed as the
// furnace subscribes (limit: the largest command with its topic) receives N messages of M MB,
// each published by a separate mosquitto_pub process into a mosquitto broker started for the
// run, then one small message that shows the flood has been delivered. The client's peak
// resident memory (VmHWM) before and after the flood is printed for three clients, each in a
// process of its own:
//
//   unbounded  no limit: every message is copied to the owner's thread as it arrives
//   3.1.1      the limit, the broker told nothing: libmosquitto reads each packet whole, the
//              client drops it unread (the peak grows by one packet, not by the flood)
//   MQTT 5     the limit told to the broker in CONNECT: nothing large is sent at all
//
// bench_mqtt_flood [--messages N] [--megabytes M]
// Exits with 2 when mosquitto or mosquitto_pub is missing or the broker does not start.

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/eventloop.h"
#include "telemetry/broker.h"
#include "telemetry/mqttclient.h"

namespace {

// A line of /proc/self/status in kB ("VmHWM", "VmRSS").
long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    }
    return -1;
}

// One client in this process: prints "hwm_before hwm_after rss_after received dropped".
int RunClient(const std::string& mode, int port, int messages, const QString& bigFile) {
    using tk::telemetry::MqttClient;
    MqttClient client;
    int received = 0;
    bool done = false;
    QObject::connect(&client, &MqttClient::messageReceived,
                     [&](const QString& topic, const QByteArray& payload, bool) {
                         ++received;
                         if (topic == QStringLiteral("thermokit/B1/cmd/done")) done = true;
                         (void)payload;
                     });
    tk::telemetry::MqttOptions o;
    o.host = "127.0.0.1";
    o.port = port;
    o.mqtt5 = mode != "3.1.1";
    // The furnace's own limit: the prefix, "/cmd/", a command name and a 1 KiB payload.
    o.maxIncomingBytes =
        mode == "unbounded" ? 0 : std::string("thermokit/B1/cmd/").size() + 64 + 1024;
    o.subscriptions = {"thermokit/B1/cmd/#"};
    client.Start(o);
    if (!tk::testing::PumpUntil([&] { return client.IsConnected(); }, 10000)) {
        std::fprintf(stderr, "%s: no connection\n", mode.c_str());
        return 2;
    }
    tk::testing::PumpFor(300);
    const long before = StatusKb("VmHWM");
    const QStringList common = {QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                                QStringLiteral("-p"), QString::number(port),
                                QStringLiteral("-q"), QStringLiteral("1")};
    for (int i = 0; i < messages; ++i) {
        QProcess pub;
        pub.start(
            QStringLiteral("mosquitto_pub"),
            common + QStringList{QStringLiteral("-t"), QStringLiteral("thermokit/B1/cmd/setpoint"),
                                 QStringLiteral("-f"), bigFile});
        if (!pub.waitForStarted(5000)) return 2;
        while (pub.state() != QProcess::NotRunning && !pub.waitForFinished(10)) {
            tk::testing::PumpFor(5);
        }
    }
    QProcess::execute(
        QStringLiteral("mosquitto_pub"),
        common + QStringList{QStringLiteral("-t"), QStringLiteral("thermokit/B1/cmd/done"),
                             QStringLiteral("-m"), QStringLiteral("{}")});
    tk::testing::PumpUntil([&] { return done; }, 120000);
    tk::testing::PumpFor(300);
    std::printf("%ld %ld %ld %d %llu\n", before, StatusKb("VmHWM"), StatusKb("VmRSS"), received,
                static_cast<unsigned long long>(client.OversizedDropped()));
    client.Stop();
    return done ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int messages = 20;
    int megabytes = 50;
    std::string mode;
    int port = 0;
    QString bigFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--messages") messages = std::atoi(argv[i + 1]);
        if (a == "--megabytes") megabytes = std::atoi(argv[i + 1]);
        if (a == "--mode") mode = argv[i + 1];
        if (a == "--port") port = std::atoi(argv[i + 1]);
        if (a == "--file") bigFile = QString::fromLocal8Bit(argv[i + 1]);
    }
    if (!mode.empty()) return RunClient(mode, port, messages, bigFile);

    if (!tk::testing::Broker::Available() ||
        QStandardPaths::findExecutable(QStringLiteral("mosquitto_pub")).isEmpty()) {
        std::fprintf(stderr, "mosquitto or mosquitto_pub is not installed\n");
        return 2;
    }
    tk::testing::Broker broker;
    if (!broker.Start()) return 2;
    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("big"));
    {
        std::ofstream out(big.toStdString(), std::ios::binary);
        const std::string mb(1024 * 1024, 'x');
        for (int i = 0; i < megabytes; ++i) out << mb;
    }
    std::printf("%d messages of %d MB on the command topic, broker on 127.0.0.1:%d\n", messages,
                megabytes, broker.Port());
    std::printf("%-10s %14s %14s %14s %9s %9s\n", "client", "peak before", "peak after",
                "RSS after", "received", "dropped");
    for (const char* mode : {"unbounded", "3.1.1", "MQTT 5"}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--mode"), QString::fromLatin1(mode), QStringLiteral("--port"),
                     QString::number(broker.Port()), QStringLiteral("--messages"),
                     QString::number(messages), QStringLiteral("--file"), big});
        child.waitForFinished(-1);
        long before = 0, after = 0, rss = 0;
        int received = 0;
        unsigned long long dropped = 0;
        const QByteArray out = child.readAllStandardOutput();
        if (std::sscanf(out.constData(), "%ld %ld %ld %d %llu", &before, &after, &rss, &received,
                        &dropped) != 5) {
            std::printf("%-10s failed (exit %d)\n", mode, child.exitCode());
            continue;
        }
        std::printf("%-10s %11.1f MB %11.1f MB %11.1f MB %9d %9llu\n", mode, before / 1024.0,
                    after / 1024.0, rss / 1024.0, received, dropped);
    }
    return 0;
}
