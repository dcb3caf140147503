// A publisher that can be killed: connects to the broker at 127.0.0.1:<port> with
// <prefix>/status as its status topic, says "connected" on its output once the broker has
// accepted it, and runs until it is ended.
//
// telemetry_helper <port> <prefix>

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

#include "telemetry/mqttclient.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PORT PREFIX\n", argv[0]);
        return 2;
    }
    tk::telemetry::MqttClient client;
    QObject::connect(&client, &tk::telemetry::MqttClient::connected, [] {
        std::printf("connected\n");
        std::fflush(stdout);
    });
    tk::telemetry::MqttOptions options;
    options.host = "127.0.0.1";
    options.port = std::atoi(argv[1]);
    options.clientId = "telemetry-helper";
    options.statusTopic = std::string(argv[2]) + "/status";
    client.Start(options);
    return app.exec();
}
