#include "telemetry/telemetry.h"

#include <unistd.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <algorithm>

#include "control/controlcycle.h"
#include "device/boardconnection.h"
#include "station/station.h"
#include "telemetry/networkcheck.h"
#include "telemetry/remotecontrol.h"

namespace tk::telemetry {

namespace {

QByteArray Refusal(const QString& command, const QString& reason) {
    const QJsonObject o{{QStringLiteral("command"), command},
                        {QStringLiteral("ok"), false},
                        {QStringLiteral("reason"), reason}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// A command as the log line quotes it: its name and at most a short, printable part of its
// payload (the log is plain text, one line per record).
std::string LoggedCommand(const QString& command, const QByteArray& payload) {
    constexpr qsizetype kMostQuoted = 200;
    std::string text = command.left(static_cast<qsizetype>(kMaxCommandBytes)).toStdString();
    if (!payload.isEmpty()) text += ' ';
    for (qsizetype i = 0; i < payload.size() && i < kMostQuoted; ++i) {
        const auto c = static_cast<unsigned char>(payload[i]);
        text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : ' ';
    }
    if (payload.size() > kMostQuoted) text += "...";
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = ' ';
    }
    return text;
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
    connect(&m_probe, &AnonymousProbe::finished, this, &Telemetry::OnProbeFinished);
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
    if (!m_password.empty()) ProtectSecretsFromCoreDumps();
    m_wanted = settings.publish;
    StartIfReady();
}

void Telemetry::Stop() {
    m_wanted = false;
    StartIfReady();
}

void Telemetry::StartIfReady() {
    m_client.Stop();
    m_probe.Cancel();
    m_published.reset();
    m_remoteWanted = false;
    m_remote = false;
    m_remoteOff.clear();
    m_clientText.clear();
    m_prefix.clear();
    if (!m_wanted) {
        SetStatus({});
        return;
    }
    if (auto problem = CredentialsProblem(m_settings)) {
        // The password would cross the network in clear: nothing is sent at all.
        SetStatus(tr("MQTT: not publishing (%1)").arg(QString::fromStdString(*problem)));
        return;
    }
    if (m_settings.topicPrefix.empty() && m_serial.empty()) {
        SetStatus(tr("MQTT: waiting for the board's serial number"));
        return;
    }
    m_prefix = TopicPrefix(m_settings, m_serial);
    // Commands only from a broker that knows who we are and whom it lets send them.
    m_remoteWanted = m_handler && CommandsPermitted(m_settings) && !m_password.empty();
    if (m_remoteWanted) {
        m_remoteOff = tr("checking that a client without a password cannot send commands");
    } else if (m_settings.remoteControl) {
        m_remoteOff = tr("needs credentials and TLS or a local broker");
    }

    MqttOptions o;
    o.host = m_settings.host;
    o.port = m_settings.port;
    o.tls = m_settings.tls;
    o.caFile = m_settings.caFile;
    o.user = m_settings.user;
    o.password = m_password;
    o.clientId = ClientId();
    o.statusTopic = m_prefix + "/status";
    // The largest command we take, with its topic; the broker sends nothing larger.
    o.maxIncomingBytes =
        m_prefix.size() + std::string_view("/cmd/").size() + kMaxCommandBytes + kMaxPayloadBytes;
    if (m_remoteWanted) o.subscriptions.push_back(m_prefix + "/cmd/#");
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
    if (state != MqttClient::State::kConnected && m_remoteWanted) {
        // The next connection is checked again before it takes a command.
        m_probe.Cancel();
        m_remote = false;
        m_remoteOff = tr("checking that a client without a password cannot send commands");
    }
    m_clientText = text;
    UpdateStatus();
}

void Telemetry::UpdateStatus() {
    if (m_clientText.isEmpty()) return;
    QString text = m_clientText;
    if (m_remote) {
        text += QLatin1Char('\n') + tr("Remote control on");
    } else if (!m_remoteOff.isEmpty()) {
        text += QLatin1Char('\n') + tr("Remote control off: %1").arg(m_remoteOff);
    }
    SetStatus(text);
}

void Telemetry::RemoteOff(QString reason) {
    m_remote = false;
    m_remoteOff = std::move(reason);
    UpdateStatus();
}

void Telemetry::OnProbeFinished(AnonymousProbe::Verdict verdict, const QString& detail) {
    if (!m_remoteWanted || !m_client.IsConnected()) return;
    if (m_anonymousSeen || verdict == AnonymousProbe::Verdict::kTaken) {
        return RemoteOff(
            tr("the broker lets a client without a user name or password publish on "
               "the command topics; give it an ACL that does not"));
    }
    if (verdict == AnonymousProbe::Verdict::kUnknown) {
        return RemoteOff(tr("it could not be checked that a client without a password cannot "
                            "send commands (%1)")
                             .arg(detail));
    }
    m_remote = true;
    m_remoteOff.clear();
    UpdateStatus();
}

void Telemetry::OnConnected() {
    if (m_remoteWanted) {
        m_remote = false;
        m_anonymousSeen = false;
        if (!m_client.SpeaksMqtt5()) {
            RemoteOff(
                tr("the broker speaks only MQTT 3.1.1, which cannot tell a retained "
                   "command from a live one"));
        } else {
            // A client without credentials tries our own command topic; only a broker that
            // refuses it gets our commands. The message names no command and is never run.
            m_probeTopic = m_prefix + "/cmd/probe";
            m_probeNonce = QByteArray::number(QRandomGenerator::system()->generate64(), 16);
            MqttOptions where;
            where.host = m_settings.host;
            where.port = m_settings.port;
            where.tls = m_settings.tls;
            where.caFile = m_settings.caFile;
            m_probe.Start(where, m_probeTopic, m_probeNonce.toStdString());
            RemoteOff(tr("checking that a client without a password cannot send commands"));
        }
    }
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
        case EventKind::kStartScheduled:
        case EventKind::kStartCancelled:
        case EventKind::kDelayedStartBegan:
            fields.insert(
                QStringLiteral("at"),
                QDateTime::fromMSecsSinceEpoch(e.timeMs, Qt::UTC).toString(Qt::ISODateWithMs));
            fields.insert(QStringLiteral("text"), QString::fromStdString(e.text));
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
    if (!m_remoteWanted || !m_handler) return;
    const QString commands = QString::fromStdString(m_prefix) + QStringLiteral("/cmd/");
    if (!topic.startsWith(commands)) return;
    const QString command = topic.mid(commands.size());
    // Our own answers come back on the subscription (over 3.1.1; MQTT 5 keeps them from us).
    if (command == QLatin1String("result")) return;
    if (topic.toStdString() == m_probeTopic) {
        // The probe's message arrived: a client without credentials reached our commands.
        if (!m_probeNonce.isEmpty() && payload == m_probeNonce) {
            m_anonymousSeen = true;
            RemoteOff(
                tr("the broker lets a client without a user name or password publish on "
                   "the command topics; give it an ACL that does not"));
        }
        return;
    }
    if (payload.size() > static_cast<qsizetype>(kMaxPayloadBytes)) {
        // The client bounds what the broker sends; this is the command's own limit.
        Answer(Refusal(command, tr("the payload is longer than %1 bytes").arg(kMaxPayloadBytes)));
        return;
    }
    if (retained) {
        // An empty retained message is someone clearing one: nothing to do.
        if (payload.isEmpty()) return;
        // A command kept by the broker would be carried out again at every reconnect: refused,
        // and cleared from the broker so it is not offered again.
        m_client.Publish(topic.toStdString(), QByteArray(), true, 1);
        Answer(Refusal(command, tr("a retained command is not taken; send it without retain")));
        return;
    }
    if (!m_remote) {
        Answer(Refusal(command, tr("remote control is off: %1").arg(m_remoteOff)));
        return;
    }
    const std::string answer = m_handler(command.toStdString(), payload.toStdString());
    const bool done = QJsonDocument::fromJson(QByteArray::fromStdString(answer))
                          .object()
                          .value(QStringLiteral("ok"))
                          .toBool(false);
    if (done) {
        // The record of who changed the furnace from afar. Neither MQTT 3.1.1 nor mosquitto's
        // MQTT 5 tells a subscriber which client sent a message, so the line cannot name it;
        // the broker's ACL is what limits the senders.
        const std::string line = LoggedCommand(command, payload) +
                                 " (from the broker; it does not name the sending client)";
        if (const auto error = m_station.Log().RemoteCommandLine(line)) {
            m_station.NoteLog(station::Source::kBroker, station::LogFailure(*error));
        }
    }
    Answer(QByteArray::fromStdString(answer));
}

void Telemetry::Answer(const QByteArray& answer) {
    // At least once: a sender waiting for the answer is not left guessing.
    m_client.Publish(m_prefix + "/cmd/result", answer, false, 1);
}

void Telemetry::SetStatus(QString text) {
    if (text == m_status) return;
    m_status = std::move(text);
    emit statusChanged(m_status);
}

}  // namespace tk::telemetry
