#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tk::telemetry {

/// Where a client connects and what it says when it comes and goes.
struct MqttOptions {
    std::string host = "localhost";
    int port = 1883;
    bool tls = false;
    std::string caFile;  // with tls: the CA certificates; empty: the system's
    std::string user;    // empty: no credentials
    std::string password;
    std::string clientId;
    // The status topic: "online" (retained) once connected, "offline" (retained) as the broker's
    // last will and when the client stops.
    std::string statusTopic;
    // Topic filters subscribed to at every connect.
    std::vector<std::string> subscriptions;
    int keepAliveS = 30;
    std::chrono::milliseconds firstRetry{1000};  // doubles after every failed attempt
    std::chrono::milliseconds maxRetry{60000};
    // Messages handed over and not yet written to the socket; beyond this a message is dropped.
    int maxPending = 256;
};

/// An MQTT connection that never makes its caller wait for the network. One thread of its own
/// per Start resolves the host, connects, reconnects with backoff and moves the bytes; the
/// caller's thread only hands messages over and hears of the connection through queued signals.
/// Messages are never kept for a broker that is away or slow: whatever cannot go at once is
/// dropped and counted.
class MqttClient final : public QObject {
    Q_OBJECT

public:
    enum class State {
        kStopped,     // not started, or stopped
        kConnecting,  // resolving the host, connecting, waiting for the broker's answer
        kConnected,   // the broker accepted us; "online" is published
        kRetrying,    // the last attempt failed or the connection was lost: next try in N s
        kFailed,      // the options cannot work (a CA file that cannot be read): no retries
    };
    Q_ENUM(State)

    explicit MqttClient(QObject* parent = nullptr);
    /// Stops; waits a moment for the connection's thread to say goodbye to the broker, and
    /// leaves it to finish by itself when it is stuck in a name lookup.
    ~MqttClient() override;

    /// Connects in the background; returns at once. A running connection is stopped first.
    void Start(MqttOptions options);
    /// Publishes "offline" and disconnects in the background; returns at once.
    void Stop();

    /// Hands a message over to be sent (QoS 0). False, and the message is dropped, when the
    /// client is not connected or too much is still waiting for the socket.
    bool Publish(const std::string& topic, const QByteArray& payload, bool retain = false);

    State CurrentState() const { return m_state; }
    bool IsConnected() const { return m_state == State::kConnected; }
    /// Messages handed over and not written to the socket yet.
    int Pending() const;
    /// Messages dropped since construction.
    std::uint64_t Dropped() const { return m_dropped; }
    /// Messages handed to the socket since construction.
    std::uint64_t Sent() const;

signals:
    /// The connection's state; retryInS is the wait before the next attempt (kRetrying) and
    /// reason the broker's or the system's word on the last failure (may be empty).
    void stateChanged(tk::telemetry::MqttClient::State state, int retryInS, const QString& reason);
    /// The broker accepted the connection and "online" is on its way.
    void connected();
    /// A message on a subscribed topic. retained: the broker kept it from before we subscribed.
    void messageReceived(const QString& topic, const QByteArray& payload, bool retained);

private:
    struct Shared;
    void OnState(State state, int retryInS, const QString& reason);

    std::shared_ptr<Shared> m_shared;
    std::vector<std::shared_ptr<Shared>> m_retired;  // stopped, their threads perhaps still ending
    State m_state = State::kStopped;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_sentBefore = 0;  // by the workers of earlier Starts
};

/// The topic with every character that could change what it means (wildcards, level separators,
/// NUL, controls) turned into "_": for names from outside (a board's serial number).
std::string TopicSafe(std::string_view text);

}  // namespace tk::telemetry
