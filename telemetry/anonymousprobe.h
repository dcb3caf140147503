#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>
#include <string>

#include "telemetry/mqttclient.h"

namespace tk::telemetry {

/// Whether a client without credentials may publish on a topic of a broker: it connects to the
/// broker as an anonymous client would (no user name, the same TLS settings) and publishes one
/// harmless message at QoS 1 over MQTT 5, whose acknowledgement says whether the broker took
/// it. Runs on a thread of its own; the caller hears the verdict through a queued signal.
class AnonymousProbe final : public QObject {
    Q_OBJECT

public:
    enum class Verdict {
        kRefused,  // the broker turns anonymous clients away, or refuses their publish
        kTaken,    // the broker took the anonymous publish: anyone may send on the topic
        kUnknown,  // no answer (the broker cannot be reached, no MQTT 5, no acknowledgement)
    };
    Q_ENUM(Verdict)

    explicit AnonymousProbe(QObject* parent = nullptr);
    /// Lets go of a probe still running; its thread ends by itself within the timeout.
    ~AnonymousProbe() override;

    /// Starts a probe of the broker in where (host, port, TLS and CA file; its credentials are
    /// not used); a probe still running is let go. Returns at once.
    void Start(const MqttOptions& where, const std::string& topic, const std::string& payload,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));
    /// Lets go of a probe still running: its verdict is never reported.
    void Cancel();

signals:
    /// The verdict and, in words, what the broker did ("the broker refused the anonymous
    /// client: not authorised").
    void finished(tk::telemetry::AnonymousProbe::Verdict verdict, const QString& detail);

private:
    struct Run;
    std::shared_ptr<Run> m_run;
};

}  // namespace tk::telemetry
