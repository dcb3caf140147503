/*
 * Posts alarms to a push server over HTTP, as plain text with headers or as JSON. Configure checks
 * the token file and the URL and keeps them only if both pass, so it has to succeed before Send
 * has anywhere to post to. Send does not wait: the outcome arrives in the reply's finished
 * handler, which counts a delivery or calls Fail. Fail reports the first failure and then stays
 * silent until a delivery succeeds or Configure runs again.
 */
#include "alarms/pushnotifier.h"

#include <sys/stat.h>

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSslConfiguration>

#include "telemetry/networkcheck.h"

namespace tk::alarms {

// Returns either a token or an error. The checks run from existence to type to permissions, and
// the file is opened only after they pass.
PushToken ReadPushToken(const std::string& path) {
    PushToken result;
    // Fills in the error and returns a copy of the result, whose token is still empty at this
    // point.
    const auto refuse = [&](const std::string& reason) {
        common::ActionError e;
        e.action = "read the push token";
        e.subject = path;
        e.reason = reason;
        e.message = "The push token cannot be read from " + path + ": " + reason + ".";
        e.title = "Alarms";
        result.error = e;
        return result;
    };
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return refuse("no such file");
    if (!S_ISREG(info.st_mode)) return refuse("not a file");
    // Any permission bit for group or others refuses the file: 0640 leaves 040 and is refused,
    // 0600 leaves 0 and passes.
    if ((info.st_mode & 077) != 0) {
        return refuse("group or others may read it; make it private with chmod 600 " + path);
    }
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return refuse(file.errorString().toStdString());
    // Only the first line counts, up to 4096 bytes. Trimming takes off the newline, which must not
    // get into the Authorization header; a blank first line is refused as empty.
    QByteArray line = file.readLine(4096).trimmed();
    if (line.isEmpty()) return refuse("the file is empty");
    result.token = line.toStdString();
    return result;
}

// Returns the reason as a phrase that Configure puts into its message, or nothing if the URL can
// be used.
std::optional<std::string> PushUrlProblem(const std::string& text, bool withToken) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return "not a URL with a host";
    const QString scheme = url.scheme();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
        return "only http and https URLs are used";
    }
    if (!url.userInfo().isEmpty()) return "put the credentials in the token file, not the URL";
    // Plain http is refused only when a token goes with it and IsLocalBroker does not accept the
    // host; without a token, http may go to any host.
    if (withToken && scheme == QLatin1String("http") &&
        !telemetry::IsLocalBroker(url.host().toStdString())) {
        return "the token would travel in the clear: use https for a server on another machine";
    }
    return std::nullopt;
}

PushNotifier::PushNotifier(QObject* parent) : QObject(parent) {}

std::optional<common::ActionError> PushNotifier::Configure(const common::AlarmSettings& s) {
    // Cleared first, so an early return leaves nothing of the previous settings in use.
    m_url = QUrl();
    m_token.clear();
    m_ntfy = s.pushNtfy;
    // New settings may report a failure of their own, even if the old ones had already done so.
    m_failing = false;
    if (s.pushUrl.empty()) return std::nullopt;
    std::string token;
    // Read before the URL is judged, because the URL rules depend on whether there is a token.
    if (!s.pushTokenFile.empty()) {
        PushToken read = ReadPushToken(s.pushTokenFile);
        if (read.error) return read.error;
        token = std::move(read.token);
    }
    if (auto problem = PushUrlProblem(s.pushUrl, !token.empty())) {
        common::ActionError e;
        e.action = "use the push URL";
        e.subject = s.pushUrl;
        e.reason = *problem;
        e.message = "The push URL " + s.pushUrl + " cannot be used: " + *problem + ".";
        e.title = "Alarms";
        return e;
    }
    m_url = QUrl(QString::fromStdString(s.pushUrl));
    m_token = QByteArray::fromStdString(token);
    return std::nullopt;
}

void PushNotifier::Send(const Alarm& alarm, const QString& furnace) {
    if (!Enabled()) return;
    QNetworkRequest request(m_url);
    // A server that stalls ends the request with an error, so it still reaches the finished
    // handler and Fail.
    request.setTransferTimeout(m_timeoutMs);
    // A push server that redirects elsewhere does not get the token.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    if (!m_caFile.isEmpty() && m_url.scheme() == QLatin1String("https")) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // These certificates replace the system's list for this request rather than adding to it.
        ssl.setCaCertificates(QSslCertificate::fromPath(m_caFile));
        request.setSslConfiguration(ssl);
    }
    if (!m_token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + m_token);
    const QString text = QString::fromStdString(alarm.text);
    QByteArray body;
    if (m_ntfy) {
        // The server's scale ends at 5, the most urgent, and 3 is its normal level, so information
        // is not sent below normal.
        const int priority = alarm.level == Level::kCritical  ? 5
                             : alarm.level == Level::kWarning ? 4
                                                              : 3;
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("text/plain; charset=utf-8"));
        QString title = QStringLiteral("Thermokit");
        if (!furnace.isEmpty()) title += QLatin1Char(' ') + furnace;
        // Header values are Latin-1 lines: nothing of the text may end them.
        title.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        request.setRawHeader("Title", title.toUtf8());
        request.setRawHeader("Priority", QByteArray::number(priority));
        request.setRawHeader("Tags",
                             QByteArray::fromStdString(std::string(LevelName(alarm.level))));
        body = text.toUtf8();
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
        const std::string_view level = LevelName(alarm.level);
        // The time is in UTC with milliseconds: a timeMs of 0 gives 1970-01-01T00:00:00.000Z. It
        // relies on the caller having set timeMs before Send.
        QJsonObject o{
            {QStringLiteral("source"), QStringLiteral("Thermokit")},
            {QStringLiteral("level"), QString::fromLatin1(level.data(), qsizetype(level.size()))},
            {QStringLiteral("kind"), QString::fromStdString(alarm.kind)},
            {QStringLiteral("text"), text},
            {QStringLiteral("time"),
             QDateTime::fromMSecsSinceEpoch(alarm.timeMs, Qt::UTC).toString(Qt::ISODateWithMs)},
        };
        // Left out altogether when unnamed, rather than sent as an empty string.
        if (!furnace.isEmpty()) o.insert(QStringLiteral("furnace"), furnace);
        body = QJsonDocument(o).toJson(QJsonDocument::Compact);
    }
    QNetworkReply* reply = m_network.post(request, body);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // The reply is ours to free, but not directly inside its own signal, hence deleteLater.
        reply->deleteLater();
        // Stays 0 when no HTTP answer came, such as after a refused connection or a timeout; the
        // error check below handles that case.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Tested before the error so that the message names the status. It also catches redirects:
        // they are not followed, and a 302 is not a network error in itself, so it would otherwise
        // count as delivered.
        if (status != 0 && (status < 200 || status > 299)) {
            Fail("the server answered " + std::to_string(status));
            return;
        }
        if (reply->error() != QNetworkReply::NoError) {
            Fail(reply->errorString().toStdString());
            return;
        }
        m_failing = false;
        ++m_delivered;
        emit delivered();
    });
}

void PushNotifier::Fail(const std::string& reason) {
    if (m_failing) return;
    m_failing = true;
    common::ActionError e;
    e.action = "push an alarm";
    // The address goes into a message on screen, so user details and the query, which can carry
    // keys, are left out.
    e.subject = m_url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery).toStdString();
    e.reason = reason;
    e.message = "An alarm could not be pushed to " + e.subject + " (" + reason + ").";
    e.title = "Alarms";
    e.show = common::ActionError::Show::kNotice;
    emit failed(e);
}

}  // namespace tk::alarms
