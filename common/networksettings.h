#pragma once

#include <string>

namespace tk::common {

/// Publishing to an MQTT broker, kept in config.ini after the safety checks. The password is
/// never kept here: it comes from passwordFile (owner-only) or the THERMOKIT_BROKER_PASSWORD
/// environment variable.
struct NetworkSettings {
    bool publish = false;            // off by default
    std::string host = "localhost";  // the broker
    int port = 1883;                 // 8883 is usual with TLS
    bool tls = false;
    std::string caFile;          // with tls: the CA certificates; empty: the system's
    std::string user;            // empty: no credentials
    std::string passwordFile;    // empty: the environment variable, if set
    std::string topicPrefix;     // empty: "thermokit/<serial number>"
    int everyTicks = 1;          // a reading every N ticks
    bool discovery = false;      // the home-automation hub's discovery messages
    bool remoteControl = false;  // commands on <prefix>/cmd/...; TLS or a local broker only
};

/// The most ticks between two published readings (nearly six days of 500 ms ticks).
inline constexpr int kMostTicksPerReading = 1000000;

}  // namespace tk::common
