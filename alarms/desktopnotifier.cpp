/*
 * Sends alarms to the desktop's notification service over D-Bus and listens for the person
 * choosing one. Show posts a call and returns; the reply brings the id that m_ids uses to
 * recognise our own notifications and m_byKey uses to replace one told again. OnActionInvoked
 * turns a click on a known id into activated. Failures go through Fail, which reports once until a
 * reply succeeds.
 */
#include "alarms/desktopnotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace tk::alarms {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QString Summary(const Alarm& alarm) {
    switch (alarm.level) {
        case Level::kCritical:
            return QObject::tr("Thermokit: critical alarm");
        case Level::kWarning:
            return QObject::tr("Thermokit: warning");
        case Level::kInformation:
            break;
    }
    return QObject::tr("Thermokit");
}

}  // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)) {
    // The string-based form is what QDBusConnection takes, so the slot's name and argument types
    // are matched at run time: renaming OnActionInvoked would still compile but lose the clicks.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(OnActionInvoked(uint, QString)));
}

void DesktopNotifier::Show(const Alarm& alarm) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    // 0 low, 1 normal, 2 critical: a critical notification stays until the person closes it.
    const uchar urgency = alarm.level == Level::kCritical  ? 2
                          : alarm.level == Level::kWarning ? 1
                                                           : 0;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(urgency));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("thermokit"));
    // 0 means that it does not expire, -1 leaves the time to the desktop.
    const int expire = alarm.level == Level::kCritical ? 0 : -1;
    const QString key = QString::fromStdString(alarm.key);
    // A lasting condition told again replaces its own notification rather than piling up.
    const uint replaces = key.isEmpty() ? 0 : m_byKey.value(key, 0);
    // Order and types make up the Notify signature, so replaces must stay unsigned and expire a
    // signed int. If "fault" was shown as id 7, its next telling sends 7 here; 0 asks for a new
    // notification.
    call << QStringLiteral("Thermokit") << replaces << QStringLiteral("dialog-warning")
         << Summary(alarm) << QString::fromStdString(alarm.text)
         << QStringList{QStringLiteral("default"), tr("Show Thermokit")} << hints << expire;
    if (!m_bus.isConnected()) {
        Fail(tr("no session bus").toStdString());
        return;
    }
    // The answer may take up to 10 seconds, then the call ends as an error and reaches Fail. The
    // lambda takes the key by value, as the alarm may be gone by then.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 10000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, key](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isError()) {
                    Fail(reply.error().message().toStdString());
                    return;
                }
                m_failing = false;
                m_ids.insert(reply.value());
                if (!key.isEmpty()) m_byKey.insert(key, reply.value());
                ++m_shown;
            });
}

void DesktopNotifier::Fail(const std::string& reason) {
    // Without this latch a missing service would raise a notice for each alarm.
    if (m_failing) return;
    m_failing = true;
    common::ActionError e;
    e.action = "show a desktop notification";
    e.subject = kService.toStdString();
    e.reason = reason;
    e.message = "The desktop's notifications cannot be shown (" + reason + ").";
    e.title = "Alarms";
    e.show = common::ActionError::Show::kNotice;
    emit failed(e);
}

void DesktopNotifier::OnActionInvoked(uint id, const QString& action) {
    // Other programs' notifications share the signal.
    if (!m_ids.contains(id)) return;
    // "default" must match the action name sent in Show.
    if (action == QLatin1String("default")) emit activated();
}

}  // namespace tk::alarms
