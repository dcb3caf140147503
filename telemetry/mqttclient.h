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
    // The largest packet taken from the broker, in bytes (0: any). Over MQTT 5 the broker is
    // told so when we connect and does not send larger ones; a broker that speaks only 3.1.1
    // sends them anyway, and a message over the limit is dropped unread (unseen by the owner)
    // as soon as libmosquitto hands it over.
    std::size_t maxIncomingBytes = kDefaultMaxIncomingBytes;
    // Speak MQTT 5 first and fall back to 3.1.1 when the broker does not know it; false: 3.1.1
    // from the start.
    bool mqtt5 = true;

    static constexpr std::size_t kDefaultMaxIncomingBytes = 4096;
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

    /// Hands a message over to be sent (QoS 0, or 1 for what must arrive once at least). False,
    /// and the message is dropped, when the client is not connected or too much is still
    /// waiting for the socket (or, at QoS 1, for the broker's acknowledgement).
    bool Publish(const std::string& topic, const QByteArray& payload, bool retain = false,
                 int qos = 0);

    State CurrentState() const { return m_state; }
    bool IsConnected() const { return m_state == State::kConnected; }
    /// Messages handed over and not written to the socket yet.
    int Pending() const;
    /// Messages dropped since construction.
    std::uint64_t Dropped() const { return m_dropped; }
    /// Messages handed to the socket since construction.
    std::uint64_t Sent() const;
    /// Messages from the broker dropped unread because they were larger than maxIncomingBytes.
    std::uint64_t OversizedDropped() const;
    /// The connection speaks MQTT 5: subscriptions then keep the retain flag of live messages
    /// (so a retained command is told from a live one) and never return our own messages.
    /// False with a broker that speaks only 3.1.1, and while not connected.
    bool SpeaksMqtt5() const;

signals:
    /// The connection's state; retryInS is the wait before the next attempt (kRetrying) and
    /// reason the broker's or the system's word on the last failure (may be empty).
    void stateChanged(tk::telemetry::MqttClient::State state, int retryInS, const QString& reason);
    /// The broker accepted the connection and "online" is on its way.
    void connected();
    /// A message on a subscribed topic, never larger than maxIncomingBytes. retained: the broker
    /// kept it from before we subscribed or, over MQTT 5, its sender published it to be kept.
    void messageReceived(const QString& topic, const QByteArray& payload, bool retained);

private:
    struct Shared;
    void OnState(State state, int retryInS, const QString& reason);

    std::shared_ptr<Shared> m_shared;
    std::vector<std::shared_ptr<Shared>> m_retired;  // stopped, their threads perhaps still ending
    State m_state = State::kStopped;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_sentBefore = 0;  // by the workers of earlier Starts
    std::uint64_t m_oversizedBefore = 0;
};

/// The topic with every character that could change what it means (wildcards, level separators,
/// NUL, controls) turned into "_": for names from outside (a board's serial number).
std::string TopicSafe(std::string_view text);

}  // namespace tk::telemetry
