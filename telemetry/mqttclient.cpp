#include "telemetry/mqttclient.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QMetaObject>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace tk::telemetry {

namespace {

// How long the loop waits on the socket when nothing happens: the longest a stop waits to be
// seen while a connection attempt is still on its way (anything handed over wakes it at once).
constexpr int kLoopWaitMs = 100;
// What a PUBLISH packet holds besides its topic and payload: fixed header, lengths, packet id
// and MQTT 5 properties.
constexpr std::size_t kPacketOverhead = 64;
// How long the destructor waits for the connection's thread to say goodbye to the broker.
constexpr auto kGoodbyeWait = std::chrono::milliseconds(500);

void InitLibrary() {
    static const int once = [] { return mosquitto_lib_init(); }();
    (void)once;
}

// The library's sentences end with a full stop; ours are put inside other sentences.
std::string Clause(std::string text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text;
}

std::string ReasonFor(int rc, int savedErrno) {
    if (rc == MOSQ_ERR_ERRNO) return std::system_category().message(savedErrno);
    return Clause(mosquitto_strerror(rc));
}

// The broker's refusal in the words of MQTT 3.1.1's answers, whichever protocol was spoken.
std::string RefusalText(int rc) {
    switch (rc) {
        case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION:
            return Clause(mosquitto_connack_string(1));
        case MQTT_RC_CLIENTID_NOT_VALID:
            return Clause(mosquitto_connack_string(2));
        case MQTT_RC_SERVER_UNAVAILABLE:
            return Clause(mosquitto_connack_string(3));
        case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
            return Clause(mosquitto_connack_string(4));
        case MQTT_RC_NOT_AUTHORIZED:
            return Clause(mosquitto_connack_string(5));
        default:
            return Clause(rc >= 128 ? mosquitto_reason_string(rc) : mosquitto_connack_string(rc));
    }
}

int Seconds(std::chrono::milliseconds ms) { return static_cast<int>((ms.count() + 999) / 1000); }

}  // namespace

std::string TopicSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const bool plain = (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') ||
                           (u >= 'a' && u <= 'z') || c == '-' || c == '_' || c == '.';
        out.push_back(plain ? c : '_');
    }
    return out;
}

// What the caller's thread and the connection's thread share. The handle is made and set up on
// the caller's thread, then the connection's thread connects and moves the bytes; the caller
// only publishes (libmosquitto locks its queues, and in threaded mode a publish only queues the
// packet and wakes the loop). Whoever lets go of this last destroys the handle.
struct MqttClient::Shared {
    MqttOptions options;
    std::uint64_t generation = 0;
    mosquitto* mosq = nullptr;

    std::mutex mutex;  // owner, finished and the waits below
    std::condition_variable wake;
    MqttClient* owner = nullptr;
    bool finished = false;
    std::thread thread;

    std::atomic<bool> stop{false};
    std::atomic<bool> connected{false};
    std::atomic<int> pending{0};
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> oversized{0};
    std::atomic<bool> mqtt5{false};  // the accepted connection speaks MQTT 5
    // Written and read on the connection's thread only.
    std::string refusal;
    bool tryMqtt5 = true;   // the next attempt speaks MQTT 5
    bool fallBack = false;  // the broker does not know MQTT 5: try again at once with 3.1.1

    ~Shared() {
        if (mosq) mosquitto_destroy(mosq);
    }

    // Runs f on the owner's thread, unless the owner has let go of this connection.
    template <class F>
    void Post(F f) {
        std::lock_guard lock(mutex);
        if (owner) QMetaObject::invokeMethod(owner, std::move(f), Qt::QueuedConnection);
    }

    void PostState(State state, int retryInS, const std::string& reason) {
        std::lock_guard lock(mutex);
        if (!owner) return;
        MqttClient* o = owner;
        const std::uint64_t g = generation;
        const QString why = QString::fromStdString(reason);
        QMetaObject::invokeMethod(
            o,
            [o, g, state, retryInS, why] {
                if (o->m_shared && o->m_shared->generation == g) o->OnState(state, retryInS, why);
            },
            Qt::QueuedConnection);
    }

    static void Run(std::shared_ptr<Shared> s);
    static void OnConnect(mosquitto* mosq, void* obj, int rc, int flags,
                          const mosquitto_property* props);
    static void OnDisconnect(mosquitto* mosq, void* obj, int rc);
    static void OnPublish(mosquitto* mosq, void* obj, int mid, int reason,
                          const mosquitto_property* props);
    static void OnMessage(mosquitto* mosq, void* obj, const mosquitto_message* message,
                          const mosquitto_property* props);
};

void MqttClient::Shared::OnConnect(mosquitto* mosq, void* obj, int rc, int,
                                   const mosquitto_property*) {
    auto* s = static_cast<Shared*>(obj);
    if (rc != 0) {
        // A broker that knows only 3.1.1 answers an MQTT 5 hello with "unacceptable protocol
        // version" (1 in its own numbering, 132 in MQTT 5's).
        if (s->tryMqtt5 && (rc == 1 || rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION)) {
            s->fallBack = true;
        }
        s->refusal = RefusalText(rc);
        return;
    }
    s->mqtt5 = s->tryMqtt5;
    // Nothing handed over before this connection is still waiting: libmosquitto drops the
    // unsent QoS 0 packets of a lost connection when it connects again.
    s->pending = 0;
    // The broker hears "online" before anything else we say.
    static constexpr char kOnline[] = "online";
    if (!s->options.statusTopic.empty()) {
        s->pending.fetch_add(1);
        if (mosquitto_publish(mosq, nullptr, s->options.statusTopic.c_str(), sizeof kOnline - 1,
                              kOnline, 1, true) != MOSQ_ERR_SUCCESS) {
            s->pending.fetch_sub(1);
        }
    }
    // Over MQTT 5 a live message keeps its retain flag, so a retained command is told from a
    // live one, and what we publish ourselves never comes back to us.
    const int subscribeOptions =
        s->tryMqtt5 ? (MQTT_SUB_OPT_NO_LOCAL | MQTT_SUB_OPT_RETAIN_AS_PUBLISHED) : 0;
    for (const std::string& filter : s->options.subscriptions) {
        mosquitto_subscribe_v5(mosq, nullptr, filter.c_str(), 0, subscribeOptions, nullptr);
    }
    s->connected = true;
    s->PostState(State::kConnected, 0, {});
    std::lock_guard lock(s->mutex);
    if (MqttClient* o = s->owner) {
        const std::uint64_t g = s->generation;
        QMetaObject::invokeMethod(
            o,
            [o, g] {
                if (o->m_shared && o->m_shared->generation == g) emit o->connected();
            },
            Qt::QueuedConnection);
    }
}

void MqttClient::Shared::OnDisconnect(mosquitto*, void* obj, int) {
    static_cast<Shared*>(obj)->connected = false;
}

void MqttClient::Shared::OnPublish(mosquitto*, void* obj, int, int, const mosquitto_property*) {
    // A QoS 0 message has been written to the socket whole, or the broker has acknowledged a
    // QoS 1 one.
    auto* s = static_cast<Shared*>(obj);
    s->pending.fetch_sub(1);
    s->sent.fetch_add(1);
}

void MqttClient::Shared::OnMessage(mosquitto*, void* obj, const mosquitto_message* message,
                                   const mosquitto_property*) {
    auto* s = static_cast<Shared*>(obj);
    // libmosquitto has read the whole packet; one over the limit (a broker that does not know
    // the limit) is let go here, before anything copies it.
    const std::size_t limit = s->options.maxIncomingBytes;
    const std::size_t topicBytes = message->topic ? std::strlen(message->topic) : 0;
    const std::size_t payloadBytes =
        message->payloadlen > 0 ? static_cast<std::size_t>(message->payloadlen) : 0;
    if (limit != 0 && topicBytes + payloadBytes > limit) {
        s->oversized.fetch_add(1);
        return;
    }
    const QString topic = QString::fromUtf8(message->topic);
    const QByteArray payload(static_cast<const char*>(message->payload),
                             message->payloadlen > 0 ? message->payloadlen : 0);
    const bool retained = message->retain;
    std::lock_guard lock(s->mutex);
    if (MqttClient* o = s->owner) {
        const std::uint64_t g = s->generation;
        QMetaObject::invokeMethod(
            o,
            [o, g, topic, payload, retained] {
                if (o->m_shared && o->m_shared->generation == g) {
                    emit o->messageReceived(topic, payload, retained);
                }
            },
            Qt::QueuedConnection);
    }
}

// The connection's thread: connect, run the loop while connected, and after every failure wait
// before the next attempt, 1 s at first and twice as long after each attempt that fails, up to
// the limit. A connection that the broker had accepted is tried again after the first wait.
void MqttClient::Shared::Run(std::shared_ptr<Shared> s) {
    mosquitto* mosq = s->mosq;
    const MqttOptions& o = s->options;
    std::chrono::milliseconds delay = o.firstRetry;
    while (!s->stop) {
        s->PostState(State::kConnecting, 0, {});
        s->refusal.clear();
        bool accepted = false;
        s->fallBack = false;
        mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION,
                             s->tryMqtt5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
        mosquitto_property* props = nullptr;
        if (s->tryMqtt5 && o.maxIncomingBytes != 0) {
            // The broker sends nothing larger (mosquitto drops such a message for this client).
            const auto most = static_cast<std::uint32_t>(
                std::min<std::size_t>(o.maxIncomingBytes + kPacketOverhead, UINT32_MAX));
            mosquitto_property_add_int32(&props, MQTT_PROP_MAXIMUM_PACKET_SIZE, most);
        }
        // Resolving the host name may take long; it happens here, never on the caller's thread.
        int rc =
            mosquitto_connect_bind_v5(mosq, o.host.c_str(), o.port, o.keepAliveS, nullptr, props);
        int savedErrno = errno;
        mosquitto_property_free_all(&props);
        if (rc == MOSQ_ERR_SUCCESS) {
            while (!s->stop) {
                rc = mosquitto_loop(mosq, kLoopWaitMs, 1);
                savedErrno = errno;
                if (s->connected) accepted = true;
                if (rc != MOSQ_ERR_SUCCESS || !s->refusal.empty()) break;
            }
        }
        s->connected = false;
        s->mqtt5 = false;
        s->pending = 0;
        if (s->stop) break;
        // A broker that knows only 3.1.1 may also answer MQTT 5 with what it cannot parse.
        if (s->tryMqtt5 && !accepted &&
            (rc == MOSQ_ERR_PROTOCOL || rc == MOSQ_ERR_MALFORMED_PACKET)) {
            s->fallBack = true;
        }
        if (s->fallBack) {
            // The broker knows only 3.1.1: the next attempt, at once, speaks it.
            s->tryMqtt5 = false;
            mosquitto_disconnect(mosq);
            continue;
        }
        const std::string reason = !s->refusal.empty() ? s->refusal : ReasonFor(rc, savedErrno);
        if (accepted) delay = o.firstRetry;
        s->PostState(State::kRetrying, Seconds(delay), reason);
        {
            std::unique_lock lock(s->mutex);
            s->wake.wait_for(lock, delay, [&] { return s->stop.load(); });
        }
        delay = std::min(delay * 2, o.maxRetry);
    }
    // A stop while connected: the owner has handed over "offline"; the broker gets it and a
    // clean goodbye (so it does not publish the last will on top of it).
    if (mosquitto_disconnect(mosq) == MOSQ_ERR_SUCCESS) {
        for (int i = 0; i < 10; ++i) {
            if (mosquitto_loop(mosq, 50, 1) != MOSQ_ERR_SUCCESS) break;
        }
    }
    s->connected = false;
    std::lock_guard lock(s->mutex);
    s->finished = true;
    s->wake.notify_all();
}

MqttClient::MqttClient(QObject* parent) : QObject(parent) { InitLibrary(); }

MqttClient::~MqttClient() {
    Stop();
    // Each stopped connection gets a moment to say goodbye to the broker; one still stuck in a
    // name lookup or a connect ends by itself and lets go of its handle then.
    const auto until = std::chrono::steady_clock::now() + kGoodbyeWait;
    for (const std::shared_ptr<Shared>& s : m_retired) {
        std::unique_lock lock(s->mutex);
        if (s->wake.wait_until(lock, until, [&] { return s->finished; })) {
            lock.unlock();
            s->thread.join();
        } else {
            s->thread.detach();
        }
    }
}

void MqttClient::Start(MqttOptions options) {
    Stop();
    static std::uint64_t generations = 0;
    auto s = std::make_shared<Shared>();
    s->options = std::move(options);
    s->generation = ++generations;
    s->owner = this;
    const MqttOptions& o = s->options;

    const auto fail = [this](const std::string& reason) {
        m_shared.reset();
        OnState(State::kFailed, 0, QString::fromStdString(reason));
    };
    s->mosq = mosquitto_new(o.clientId.empty() ? nullptr : o.clientId.c_str(), true, s.get());
    if (!s->mosq) return fail(std::system_category().message(errno));
    // The loop runs on our own thread: a publish from here only queues and wakes it.
    mosquitto_threaded_set(s->mosq, true);
    s->tryMqtt5 = o.mqtt5;
    mosquitto_connect_v5_callback_set(s->mosq, &Shared::OnConnect);
    mosquitto_disconnect_callback_set(s->mosq, &Shared::OnDisconnect);
    mosquitto_publish_v5_callback_set(s->mosq, &Shared::OnPublish);
    mosquitto_message_v5_callback_set(s->mosq, &Shared::OnMessage);

    int rc = MOSQ_ERR_SUCCESS;
    if (!o.statusTopic.empty()) {
        static constexpr char kOffline[] = "offline";
        rc = mosquitto_will_set(s->mosq, o.statusTopic.c_str(), sizeof kOffline - 1, kOffline, 1,
                                true);
        if (rc != MOSQ_ERR_SUCCESS) return fail("status topic: " + ReasonFor(rc, errno));
    }
    if (!o.user.empty()) {
        rc = mosquitto_username_pw_set(s->mosq, o.user.c_str(), o.password.c_str());
        if (rc != MOSQ_ERR_SUCCESS) return fail("user name: " + ReasonFor(rc, errno));
    }
    if (o.tls) {
        // Without a CA file the system's certificates vouch for the broker; the broker's name is
        // checked against its certificate either way.
        rc = mosquitto_tls_set(s->mosq, o.caFile.empty() ? nullptr : o.caFile.c_str(),
                               o.caFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr,
                               nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            return fail("CA file " + (o.caFile.empty() ? std::string("/etc/ssl/certs") : o.caFile) +
                        ": " + ReasonFor(rc, errno));
        }
    }

    m_shared = s;
    m_state = State::kConnecting;
    s->thread = std::thread(&Shared::Run, s);
}

void MqttClient::Stop() {
    std::shared_ptr<Shared> s = std::move(m_shared);
    if (!s) {
        if (m_state != State::kStopped) OnState(State::kStopped, 0, {});
        return;
    }
    m_sentBefore += s->sent;
    m_oversizedBefore += s->oversized;
    if (s->connected && !s->options.statusTopic.empty()) {
        // Leaving on purpose: the retained status says so before the goodbye.
        static constexpr char kOffline[] = "offline";
        mosquitto_publish(s->mosq, nullptr, s->options.statusTopic.c_str(), sizeof kOffline - 1,
                          kOffline, 1, true);
    }
    {
        std::lock_guard lock(s->mutex);
        s->owner = nullptr;
        s->stop = true;
        s->wake.notify_all();
    }
    // The thread ends by itself and holds the handle until then. The ones that have ended are
    // joined here; the others wait for the destructor.
    std::erase_if(m_retired, [](const std::shared_ptr<Shared>& r) {
        std::unique_lock lock(r->mutex);
        if (!r->finished) return false;
        lock.unlock();
        r->thread.join();
        return true;
    });
    m_retired.push_back(std::move(s));
    OnState(State::kStopped, 0, {});
}

bool MqttClient::Publish(const std::string& topic, const QByteArray& payload, bool retain,
                         int qos) {
    Shared* s = m_shared.get();
    if (!s || !s->connected || s->pending.load() >= s->options.maxPending) {
        ++m_dropped;
        return false;
    }
    s->pending.fetch_add(1);
    const int rc = mosquitto_publish(s->mosq, nullptr, topic.c_str(), int(payload.size()),
                                     payload.constData(), qos == 1 ? 1 : 0, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        s->pending.fetch_sub(1);
        ++m_dropped;
        return false;
    }
    return true;
}

int MqttClient::Pending() const { return m_shared ? std::max(0, m_shared->pending.load()) : 0; }

std::uint64_t MqttClient::Sent() const {
    return m_sentBefore + (m_shared ? m_shared->sent.load() : 0);
}

std::uint64_t MqttClient::OversizedDropped() const {
    return m_oversizedBefore + (m_shared ? m_shared->oversized.load() : 0);
}

bool MqttClient::SpeaksMqtt5() const { return m_shared && m_shared->connected && m_shared->mqtt5; }

void MqttClient::OnState(State state, int retryInS, const QString& reason) {
    m_state = state;
    emit stateChanged(state, retryInS, reason);
}

}  // namespace tk::telemetry
