#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/actionerror.h"
#include "common/networksettings.h"

namespace tk::telemetry {

/// The environment variable that holds the broker password when no password file is named.
inline constexpr std::string_view kBrokerPasswordVariable = "THERMOKIT_BROKER_PASSWORD";

inline constexpr int kMqttPort = 1883;
inline constexpr int kMqttsPort = 8883;

/// Reads one environment variable: nullptr when it is not set (std::getenv, or a test's table).
using GetEnv = std::function<const char*(const char*)>;
/// The process environment; THERMOKIT_BROKER_PASSWORD as it was when the program started, though
/// it has been taken out of the environment since.
const char* SystemEnv(const char* name);

/// Takes THERMOKIT_BROKER_PASSWORD out of the process environment and keeps it in memory only,
/// so that no child process inherits it. Runs by itself before main; calling it again is
/// harmless (a value set since is taken as well).
void TakeBrokerPasswordFromEnvironment();

/// Turns core dumps off for this process (and makes it unreadable to other processes of the
/// user): called whenever a password is held.
void ProtectSecretsFromCoreDumps();

/// A broker as a URL names it.
struct BrokerAddress {
    std::string host;  // a name, a dotted IPv4 address or an IPv6 address (without brackets)
    int port = kMqttPort;
    bool tls = false;
    friend bool operator==(const BrokerAddress&, const BrokerAddress&) = default;
};

/// The broker, or why the URL was refused (a sentence that names what is wrong).
struct BrokerUrlResult {
    std::optional<BrokerAddress> address;
    std::string reason;  // empty when address is set
};

/// "mqtt://HOST[:PORT]" or "mqtts://HOST[:PORT]" (ports 1883 and 8883 when none is given); an
/// IPv6 address goes in brackets ("mqtt://[::1]:1883"). A user or password inside the URL, a
/// path, a query or any other scheme is refused.
BrokerUrlResult ParseBrokerUrl(std::string_view url);

/// What is wrong with a broker host, or nullopt when it is a host name, an IPv4 address or an
/// IPv6 address.
std::optional<std::string> BrokerHostProblem(std::string_view host);

/// True for a broker on this machine, whose traffic never leaves it: "localhost" (with or
/// without a trailing dot, and names under it), 127.0.0.0/8, ::1, this machine's own host name
/// and the addresses of its own interfaces. The one rule for everything that asks "local?".
bool IsLocalBroker(std::string_view host);

/// Why the user name and password may not be sent to this broker, or nullopt: they go only
/// over TLS or to a broker on this machine.
std::optional<std::string> CredentialsProblem(const common::NetworkSettings& settings);

/// The settings' faults before they are used: host, port 1 to 65535, a reading every N >= 1
/// ticks, a topic prefix that is a valid topic without wildcards or a leading "/", a readable CA
/// file with TLS, texts config.ini can keep, and remote control only where it is allowed.
/// nullopt when they may be used.
std::optional<common::ActionError> CheckNetworkSettings(const common::NetworkSettings& settings,
                                                        const GetEnv& env = SystemEnv);

/// Why remote control may not be turned on, or nullopt when it may: the broker must be reached
/// over TLS or run on this machine, and the connection must carry a user name and a password
/// (which is read here to be sure it can be used).
std::optional<std::string> RemoteControlAllowed(const common::NetworkSettings& settings,
                                                const GetEnv& env = SystemEnv);

/// The broker password: from the password file when one is named (its first line; refused when
/// it is not a regular file or group or others may access it, as a private key file is), else
/// from THERMOKIT_BROKER_PASSWORD. A password is never put into a message.
struct BrokerPassword {
    std::optional<std::string> password;       // nullopt: none is given anywhere
    std::optional<common::ActionError> error;  // the named file cannot be used
    bool Ok() const { return !error.has_value(); }
};
BrokerPassword ReadBrokerPassword(const common::NetworkSettings& settings,
                                  const GetEnv& env = SystemEnv);

}  // namespace tk::telemetry
