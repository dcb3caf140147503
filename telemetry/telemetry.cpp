#include "telemetry/telemetry.h"

#include <unistd.h>

#include <QJsonDocument>
#include <algorithm>

#include "control/controlcycle.h"
#include "device/boardconnection.h"
#include "station/station.h"

namespace tk::telemetry {

namespace {

QByteArray Refusal(const QString& command, const QString& reason) {
    const QJsonObject o{{QStringLiteral("command"), command},
                        {QStringLiteral("ok"), false},
                        {QStringLiteral("reason"), reason}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::string ClientId() {
    // Unique on the broker: two clients with one id would push each other off in turn.
    static int made = 0;
    return "thermokit-" + std::to_string(::getpid()) + "-" + std::to_string(++made);
}

}  // namespace

Telemetry::Telemetry(station::Station& station, QObject* parent)
    : QObject(parent), m_station(station), m_now([] { return QDateTime::currentDateTime(); }) {
    connect(&m_station, &station::Station::tickCompleted, this, &Telemetry::OnTick);
    connect(&m_station, &station::Station::event, this, &Telemetry::OnEvent);

    connect(&m_client, &MqttClient::stateChanged, this, &Telemetry::OnClientState);
    connect(&m_client, &MqttClient::connected, this, &Telemetry::OnConnected);
    connect(&m_client, &MqttClient::messageReceived, this, &Telemetry::OnMessage);
}

Telemetry::~Telemetry() {
    // The client says goodbye before the station's signals could reach a half-gone object.
    disconnect(&m_client, nullptr, this, nullptr);
    m_client.Stop();
}

void Telemetry::AttachConnection(device::BoardConnection& connection) {
    m_connection = &connection;
    connect(&connection, &device::BoardConnection::serialNumberRead, this,
            &Telemetry::SetSerialNumber);
    // The connection's own states show in the state as they come.
    connect(&connection, &device::BoardConnection::connected, this,
            [this] { PublishState(false); });
    connect(&connection, &device::BoardConnection::ready, this, [this] { PublishState(false); });
}

void Telemetry::SetSerialNumber(const QString& serial) {
    const std::string s = serial.toStdString();
    if (s == m_serial) return;
    m_serial = s;
    // The default prefix and the hub's device name carry it.
    if (m_wanted) StartIfReady();
}

void Telemetry::SetCommandHandler(CommandHandler handler) {
    m_handler = std::move(handler);
    if (m_wanted) StartIfReady();
}

void Telemetry::Restart(const common::NetworkSettings& settings, const std::string& password) {
    m_settings = settings;
    m_password = password;
    m_wanted = settings.publish;
    StartIfReady();
}

void Telemetry::Stop() {
    m_wanted = false;
    StartIfReady();
}

void Telemetry::StartIfReady() {
    m_client.Stop();
    m_published.reset();
    m_remote = false;
    m_prefix.clear();
    if (!m_wanted) {
        SetStatus({});
        return;
    }
    if (m_settings.topicPrefix.empty() && m_serial.empty()) {
        SetStatus(tr("MQTT: waiting for the board's serial number"));
        return;
    }
    m_prefix = TopicPrefix(m_settings, m_serial);
    // Commands only from a broker that knows who we are and whom it lets send them.
    m_remote = m_handler && CommandsPermitted(m_settings) && !m_password.empty();

    MqttOptions o;
    o.host = m_settings.host;
    o.port = m_settings.port;
    o.tls = m_settings.tls;
    o.caFile = m_settings.caFile;
    o.user = m_settings.user;
    o.password = m_password;
    o.clientId = ClientId();
    o.statusTopic = m_prefix + "/status";
    if (m_remote) o.subscriptions.push_back(m_prefix + "/cmd/#");
    m_client.Start(std::move(o));
}

void Telemetry::OnClientState(MqttClient::State state, int retryInS, const QString& reason) {
    if (!m_wanted) return;
    const QString broker =
        QStringLiteral("%1:%2").arg(QString::fromStdString(m_settings.host)).arg(m_settings.port);
    QString text;
    switch (state) {
        case MqttClient::State::kStopped:
            return;
        case MqttClient::State::kConnecting:
            text = tr("MQTT: connecting to %1").arg(broker);
            break;
        case MqttClient::State::kConnected:
            text = tr("MQTT: publishing to %1").arg(broker);
            break;
        case MqttClient::State::kRetrying:
            text = tr("MQTT: no connection to %1 (%2), retrying in %3 s")
                       .arg(broker, reason)
                       .arg(retryInS);
            break;
        case MqttClient::State::kFailed:
            text = tr("MQTT: not publishing (%1)").arg(reason);
            break;
    }
    if (m_remote) {
        text += QLatin1Char('\n') + tr("Remote control on");
    } else if (m_settings.remoteControl) {
        text += QLatin1Char('\n') + tr("Remote control off: needs credentials and TLS or a "
                                       "local broker");
    }
    SetStatus(text);
}

void Telemetry::OnConnected() {
    // A broker that restarted has forgotten what it held: the state and the hub's entities
    // go out again with every connection.
    if (m_settings.discovery) {
        for (const Message& m : DiscoveryMessages(m_prefix, m_serial)) {
            m_client.Publish(m.topic, m.payload, m.retain);
        }
    }
    PublishState(true);
}

void Telemetry::OnTick(const control::TickResult& tick) {
    m_ticked = true;
    PublishState(false);

    if (m_prefix.empty()) return;
    const int every = std::max(1, m_settings.everyTicks);
    // While the broker is away the client drops the reading (and counts it).
    if (++m_tickCount % every == 0) {
        if (m_client.Publish(m_prefix + "/reading", ReadingPayload(tick, m_now()))) ++m_readings;
    }
}

void Telemetry::OnEvent(const station::Event& e) {
    using station::EventKind;
    QJsonObject fields;
    switch (e.kind) {
        case EventKind::kFaultLatched:
        case EventKind::kFaultConditionCleared:
        case EventKind::kFaultAcknowledged:
            if (e.fault) fields = FaultFields(*e.fault);
            break;
        case EventKind::kProgramStarted:
        case EventKind::kProgramRow:
        case EventKind::kProgramHeld:
        case EventKind::kProgramResumed:
        case EventKind::kProgramFinished:
        case EventKind::kProgramStopped:
            fields.insert(QStringLiteral("row"), e.row);
            if (e.kind == EventKind::kProgramHeld && !e.text.empty()) {
                fields.insert(QStringLiteral("reason"), QString::fromStdString(e.text));
            }
            break;
        case EventKind::kLinkLost:
            fields.insert(QStringLiteral("reason"), QString::fromStdString(e.text));
            fields.insert(QStringLiteral("power"), e.value);
            break;
        case EventKind::kLinkRestored:
        case EventKind::kControlAway:
            fields.insert(QStringLiteral("seconds"), static_cast<double>(e.durationMs) / 1000.0);
            break;
        case EventKind::kTuningStarted:
            fields.insert(QStringLiteral("target"), e.value);
            break;
        case EventKind::kTuningEnded:
            fields.insert(QStringLiteral("ok"), e.ok);
            if (!e.ok) fields.insert(QStringLiteral("reason"), QString::fromStdString(e.text));
            break;
        case EventKind::kLogStarted:
        case EventKind::kLogStopped:
        case EventKind::kLogResumed:
            break;
        case EventKind::kProgramLoaded:
        case EventKind::kModeChanged:
        case EventKind::kSetpointChanged:
        case EventKind::kPowerChanged:
        case EventKind::kValuesChanged:
            // Values, not events: the state shows what they changed.
            PublishState(false);
            return;
    }
    if (e.source != station::Source::kFurnace) {
        const std::string_view by = station::SourceName(e.source);
        fields.insert(QStringLiteral("source"),
                      QString::fromLatin1(by.data(), static_cast<qsizetype>(by.size())));
    }
    const std::string_view name = station::EventName(e.kind);
    PublishEvent(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())),
                 std::move(fields));
    PublishState(false);
}

void Telemetry::PublishAlarm(std::string_view level, std::string_view kind, std::string_view text) {
    const auto q = [](std::string_view v) {
        return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
    };
    PublishEvent(QStringLiteral("alarm"), QJsonObject{{QStringLiteral("level"), q(level)},
                                                      {QStringLiteral("kind"), q(kind)},
                                                      {QStringLiteral("text"), q(text)}});
}

void Telemetry::PublishEvent(const QString& event, QJsonObject fields) {
    // While the broker is away the client drops it: the log file keeps what happened.
    if (m_prefix.empty()) return;
    m_client.Publish(m_prefix + "/event", EventPayload(m_now(), event, std::move(fields)));
}

void Telemetry::PublishState(bool force) {
    if (!m_client.IsConnected()) return;
    const StationState state = CurrentState();
    if (!force && m_published && *m_published == state) return;
    if (m_client.Publish(m_prefix + "/state", StatePayload(state), true)) m_published = state;
}

StationState Telemetry::CurrentState() const {
    StationState s;
    s.connection = ConnectionText();
    s.powerMode = m_station.Cycle().Result().powerMode;
    const control::SetpointProgram& program = m_station.Cycle().Program();
    s.programFile = program.FileTitle();
    s.programState = program.State();
    s.programRow = program.Segment();
    s.logging = m_station.Log().IsLogging();
    s.fault = m_station.Safety().LatchedFault();
    return s;
}

std::string Telemetry::ConnectionText() const {
    if (m_connection) {
        switch (m_connection->State()) {
            case device::LinkState::kIdle:
                return "not connected";
            case device::LinkState::kConnecting:
                return "connecting";
            case device::LinkState::kRunning:
                return "connected";
            case device::LinkState::kDown:
                return "lost";
            case device::LinkState::kDraining:
                return "reconnecting";
            case device::LinkState::kClosed:
                return "closed";
        }
    }
    if (m_station.LinkDown()) return "lost";
    return m_ticked ? "connected" : "not connected";
}

void Telemetry::OnMessage(const QString& topic, const QByteArray& payload, bool retained) {
    if (!m_remote || !m_handler) return;
    const QString commands = QString::fromStdString(m_prefix) + QStringLiteral("/cmd/");
    if (!topic.startsWith(commands)) return;
    const QString command = topic.mid(commands.size());
    // Our own answers come back on the subscription.
    if (command == QLatin1String("result")) return;
    QByteArray answer;
    if (retained) {
        // A command kept by the broker would be carried out again at every reconnect.
        answer = Refusal(command, tr("a retained command is not taken; send it without retain"));
    } else {
        answer = QByteArray::fromStdString(m_handler(command.toStdString(), payload.toStdString()));
    }
    m_client.Publish(m_prefix + "/cmd/result", answer);
}

void Telemetry::SetStatus(QString text) {
    if (text == m_status) return;
    m_status = std::move(text);
    emit statusChanged(m_status);
}

}  // namespace tk::telemetry
