#pragma once

#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>
#include <optional>

#include "alarms/alarm.h"
#include "common/actionerror.h"
#include "common/alarmsettings.h"

namespace tk::alarms {

/// The push token from its file: the first line; refused when the file is not a regular file or
/// group or others may read it, as the broker's password file is. The token is never put into a
/// message.
struct PushToken {
    std::string token;
    std::optional<common::ActionError> error;
};
PushToken ReadPushToken(const std::string& path);

/// Why a push URL may not be used, or nullopt when it may: http or https with a host, and a
/// token only over https or to a server on this machine (it would travel in the clear).
std::optional<std::string> PushUrlProblem(const std::string& url, bool withToken);

/// Alarms as an HTTP POST to a phone's push server: ntfy-style (the text as the body, title and
/// priority as headers) or a generic web hook (a JSON body). Nothing waits for the server: a
/// post that gets no answer in time is dropped and told.
class PushNotifier final : public QObject {
    Q_OBJECT

public:
    explicit PushNotifier(QObject* parent = nullptr);

    /// Takes the URL, the style and the token file; an error leaves pushing off.
    std::optional<common::ActionError> Configure(const common::AlarmSettings& settings);
    bool Enabled() const { return m_url.isValid() && !m_url.isEmpty(); }
    /// Posts the alarm; furnace names the board ("XX-XXXXX-XXXX"), may be empty.
    void Send(const Alarm& alarm, const QString& furnace = {});
    /// How long a post may take before it is given up.
    void SetTimeoutMs(int ms) { m_timeoutMs = ms; }
    /// The CA certificates a https server is checked against, in place of the system's (tests).
    void SetCaCertificatesFile(const QString& path) { m_caFile = path; }
    int Delivered() const { return m_delivered; }

signals:
    void delivered();
    /// A post failed; told once until one goes through again.
    void failed(const tk::common::ActionError& error);

private:
    void Fail(const std::string& reason);

    QNetworkAccessManager m_network;
    QUrl m_url;
    bool m_ntfy = false;
    QByteArray m_token;
    QString m_caFile;
    int m_timeoutMs = 10000;
    int m_delivered = 0;
    bool m_failing = false;
};

}  // namespace tk::alarms
