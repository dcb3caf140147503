#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/networksettings.h"
#include "control/tickresult.h"
#include "station/events.h"
#include "telemetry/anonymousprobe.h"
#include "telemetry/mqttclient.h"
#include "telemetry/payloads.h"

namespace tk::device {
class BoardConnection;
}
namespace tk::station {
class Station;
}

namespace tk::telemetry {

/// One furnace on an MQTT broker: its readings every N ticks, its state (retained, whenever it
/// changes), its events, the hub's discovery messages, and, where the settings allow it, the
/// commands sent to it, each handed to the command handler and answered on <prefix>/cmd/result.
/// Nothing here waits for the broker: a broker that is away or slow costs the ticks nothing and
/// what cannot go is dropped (the log file is the record).
class Telemetry final : public QObject {
    Q_OBJECT

public:
    /// Takes a command (the topic after "<prefix>/cmd/") and its payload, and gives the answer
    /// published on "<prefix>/cmd/result". Runs on this object's thread, between ticks.
    using CommandHandler =
        std::function<std::string(std::string_view command, std::string_view payload)>;

    explicit Telemetry(station::Station& station, QObject* parent = nullptr);
    ~Telemetry() override;

    /// Link lost and restored, the connection in the state, and the board's serial number for
    /// the default prefix come from here.
    void AttachConnection(device::BoardConnection& connection);
    /// The board's serial number ("XX-XXXXX-XXXX"), for the default prefix and the hub's device.
    void SetSerialNumber(const QString& serial);
    /// Commands are taken only with a handler, only where CommandsPermitted holds, only with a
    /// password, only from a broker that speaks MQTT 5 (so a retained command is told from a
    /// live one) and only once a client without credentials has been seen unable to publish on
    /// the command topics of that broker (checked at every connect). A retained command is
    /// refused and cleared from the broker. Every command carried out is written to the data
    /// log while it logs, and every answer goes out at QoS 1.
    void SetCommandHandler(CommandHandler handler);

    /// Takes new settings: stops publishing, and starts again when settings.publish is on. The
    /// password is the one for settings.user (never kept anywhere but in memory).
    void Restart(const common::NetworkSettings& settings, const std::string& password);
    /// Stops publishing ("offline" goes out first).
    void Stop();

    /// Publishes a happening on the event topic that is not one of the station's own events
    /// (a run finished, with its figures); dropped while the broker is away.
    void Announce(const QString& event, const QJsonObject& fields) { PublishEvent(event, fields); }

    /// The topics' prefix in use; empty while not started.
    const std::string& Prefix() const { return m_prefix; }
    /// Commands are being taken now.
    bool RemoteControlOn() const { return m_remote; }
    /// Why they are not (empty while they are, or when the settings do not ask for them).
    const QString& RemoteControlOffReason() const { return m_remoteOff; }
    /// A short line for the window; empty while publishing is off.
    const QString& StatusText() const { return m_status; }
    MqttClient& Client() { return m_client; }
    const MqttClient& Client() const { return m_client; }
    /// Readings handed to the client since construction.
    std::uint64_t ReadingsPublished() const { return m_readings; }

    /// An alarm as an "alarm" event: its level ("critical", "warning", "information"), its kind
    /// and its text. Dropped while the broker is away, as every event is.
    void PublishAlarm(std::string_view level, std::string_view kind, std::string_view text);

    /// The wall clock the time stamps come from (tests fix it).
    void SetWallClock(std::function<QDateTime()> now) { m_now = std::move(now); }

signals:
    void statusChanged(const QString& text);

private:
    void StartIfReady();
    void OnTick(const control::TickResult& tick);
    void OnClientState(MqttClient::State state, int retryInS, const QString& reason);
    void OnConnected();
    void OnMessage(const QString& topic, const QByteArray& payload, bool retained);
    void OnEvent(const station::Event& event);
    void PublishEvent(const QString& event, QJsonObject fields = {});
    void PublishState(bool force);
    StationState CurrentState() const;
    std::string ConnectionText() const;
    void SetStatus(QString text);
    void UpdateStatus();
    void OnProbeFinished(AnonymousProbe::Verdict verdict, const QString& detail);
    void RemoteOff(QString reason);
    void Answer(const QByteArray& answer);

    station::Station& m_station;
    QPointer<device::BoardConnection> m_connection;
    MqttClient m_client;
    common::NetworkSettings m_settings;
    std::string m_password;
    std::string m_serial;
    std::string m_prefix;
    CommandHandler m_handler;
    std::function<QDateTime()> m_now;
    bool m_wanted = false;        // the settings say publish
    bool m_remoteWanted = false;  // the settings allow commands: subscribed to them
    bool m_remote = false;        // taking commands now
    QString m_remoteOff;          // why not
    AnonymousProbe m_probe;
    std::string m_probeTopic;
    QByteArray m_probeNonce;
    bool m_anonymousSeen = false;  // the probe's message reached us on this connection
    QString m_clientText;          // the connection's own line of the status
    QString m_status;

    bool m_ticked = false;  // a tick has completed
    std::int64_t m_tickCount = 0;
    std::uint64_t m_readings = 0;
    std::optional<StationState> m_published;  // the state the broker holds from us
};

}  // namespace tk::telemetry
