/*
 * Decides how a broker treats a client that gives no user name, with one connection attempt and at
 * most one publish on a detached thread. Start hands that thread copies of its inputs and a shared
 * Run, whose callbacks note the broker's two answers while the thread turns the network loop
 * itself. Each way out ends in a Report, which queues the verdict to the owner's thread. Cancel
 * cuts the link by clearing the owner under the mutex, so the thread can outlive the probe object
 * without touching it.
 */
#include "telemetry/anonymousprobe.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QMetaObject>
#include <mutex>
#include <thread>

namespace tk::telemetry {

namespace {

// Drops full stops and spaces from the end so the library's sentence fits inside brackets: "Not
// authorized. " becomes "Not authorized".
std::string Clause(std::string text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

// What the probe's thread and the owner share; the owner lets go by clearing owner.
struct AnonymousProbe::Run {
    // Guards owner, which Cancel clears on one thread while Report reads it on another.
    std::mutex mutex;
    AnonymousProbe* owner = nullptr;
    std::uint64_t generation = 0;

    // The probe's thread only.
    int connack = -1;
    // Both answers start at -1, which no broker sends, so a negative value means "still waiting"
    // in the loops below.
    int pubackReason = -1;
    int publishMid = -1;

    // The lock is held until the call is queued. The destructor goes through Cancel, which needs
    // the same lock, so the owner cannot vanish between the check and invokeMethod.
    void Report(Verdict verdict, const std::string& detail) {
        std::lock_guard lock(mutex);
        if (!owner) return;
        AnonymousProbe* o = owner;
        const QString text = QString::fromStdString(detail);
        QMetaObject::invokeMethod(
            o,
            [o, g = generation, verdict, text] {
                // A Cancel or a new Start may come after the verdict was queued; the number then
                // differs or m_run is empty, and the old verdict is dropped.
                if (o->m_run && o->m_run->generation == g) {
                    // Reset before the signal: a slot may call Start at once, and a later reset
                    // would throw that new run away.
                    o->m_run.reset();
                    emit o->finished(verdict, text);
                }
            },
            Qt::QueuedConnection);
    }
};

AnonymousProbe::AnonymousProbe(QObject* parent) : QObject(parent) {}

AnonymousProbe::~AnonymousProbe() { Cancel(); }

// Does not wait for the thread, which holds its own reference to Run and finds no owner when it
// reports.
void AnonymousProbe::Cancel() {
    if (!m_run) return;
    {
        std::lock_guard lock(m_run->mutex);
        m_run->owner = nullptr;
    }
    m_run.reset();
}

void AnonymousProbe::Start(const MqttOptions& where, const std::string& topic,
                           const std::string& payload, std::chrono::milliseconds timeout) {
    Cancel();
    static std::uint64_t generations = 0;
    auto run = std::make_shared<Run>();
    run->owner = this;
    // Counted across all probes in the process, so no two runs share a number.
    run->generation = ++generations;
    m_run = run;
    std::thread([run, host = where.host, port = where.port, tls = where.tls, caFile = where.caFile,
                 topic, payload, timeout] {
        mosquitto_lib_init();
        // The null id with a clean session lets the library pick an id. The raw Run pointer
        // reaches the callbacks and stays valid because the lambda holds run.
        mosquitto* mosq = mosquitto_new(nullptr, true, run.get());
        if (!mosq) return run->Report(Verdict::kUnknown, "no memory for a second client");
        // Frees the handle on every return below.
        struct Destroy {
            mosquitto* m;
            ~Destroy() { mosquitto_destroy(m); }
        } destroy{mosq};
        mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_connect_v5_callback_set(
            mosq, [](mosquitto*, void* obj, int rc, int, const mosquitto_property*) {
                static_cast<Run*>(obj)->connack = rc;
            });
        mosquitto_publish_v5_callback_set(
            mosq, [](mosquitto*, void* obj, int mid, int reason, const mosquitto_property*) {
                auto* r = static_cast<Run*>(obj);
                // Only the acknowledgement of our own message counts.
                if (mid == r->publishMid) r->pubackReason = reason;
            });
        if (tls) {
            mosquitto_tls_set(mosq, caFile.empty() ? nullptr : caFile.c_str(),
                              caFile.empty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr,
                              nullptr);
        }
        // One deadline for both waits: time spent on connecting is no longer there for the
        // acknowledgement.
        const auto until = std::chrono::steady_clock::now() + timeout;
        const auto timeLeft = [&] { return std::chrono::steady_clock::now() < until; };
        int rc = mosquitto_connect(mosq, host.c_str(), port, 10);
        if (rc != MOSQ_ERR_SUCCESS) {
            return run->Report(Verdict::kUnknown,
                               "the broker cannot be reached: " + Clause(mosquitto_strerror(rc)));
        }
        // Each pass waits up to 50 ms, so the deadline is noticed soon after it passes. An error
        // ends the wait with connack still negative unless the answer had come.
        while (run->connack < 0 && timeLeft()) {
            if (mosquitto_loop(mosq, 50, 1) != MOSQ_ERR_SUCCESS) break;
        }
        const int c = run->connack;
        // 4 and 5 are the MQTT 3.1.1 numbers for bad credentials and not authorised, for a broker
        // that answers in the older numbering.
        if (c == MQTT_RC_BAD_USERNAME_OR_PASSWORD || c == MQTT_RC_NOT_AUTHORIZED ||
            c == MQTT_RC_BAD_AUTHENTICATION_METHOD || c == 4 || c == 5) {
            return run->Report(Verdict::kRefused,
                               "the broker turns anonymous clients away (" +
                                   Clause(mosquitto_reason_string(run->connack)) + ")");
        }
        if (c != 0) {
            return run->Report(Verdict::kUnknown,
                               c < 0 ? std::string("the broker did not answer an anonymous client")
                                     : "the broker did not take an MQTT 5 client (" +
                                           Clause(mosquitto_reason_string(c)) + ")");
        }
        int mid = 0;
        // QoS 1 makes the broker answer with a reason code; without the retain flag the message is
        // not kept for later subscribers.
        rc = mosquitto_publish_v5(mosq, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                  payload.data(), 1, false, nullptr);
        // Set in time for the callback to compare, since acknowledgements are read only in the
        // mosquitto_loop calls below.
        run->publishMid = mid;
        if (rc != MOSQ_ERR_SUCCESS) {
            return run->Report(Verdict::kUnknown, "the test message could not be sent: " +
                                                      Clause(mosquitto_strerror(rc)));
        }
        while (run->pubackReason < 0 && timeLeft()) {
            if (mosquitto_loop(mosq, 50, 1) != MOSQ_ERR_SUCCESS) break;
        }
        mosquitto_disconnect(mosq);
        if (run->pubackReason < 0) {
            // mosquitto closes the connection of a client it does not let publish at all.
            return run->Report(Verdict::kUnknown,
                               "the broker did not acknowledge an anonymous client's message");
        }
        // MQTT 5 reason codes from 0x80 up are failures. 0x87 (not authorised) is a refusal, while
        // 0x10 (no matching subscribers) still means the message was taken.
        if (run->pubackReason >= 0x80) {
            return run->Report(Verdict::kRefused,
                               "the broker refuses anonymous clients' commands (" +
                                   Clause(mosquitto_reason_string(run->pubackReason)) + ")");
        }
        run->Report(Verdict::kTaken,
                    "the broker lets a client without a user name or password "
                    "publish on the command topics");
    }).detach();
}

}  // namespace tk::telemetry
