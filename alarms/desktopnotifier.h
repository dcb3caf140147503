#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QSet>

#include "alarms/alarm.h"
#include "common/actionerror.h"

namespace tk::alarms {

/// Alarms as the desktop's notifications (org.freedesktop.Notifications on the session bus),
/// each with the default action that brings Thermokit's window forward. Nothing here waits for
/// the bus: a call is sent and its answer taken when it comes.
class DesktopNotifier final : public QObject {
    Q_OBJECT

public:
    explicit DesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(),
                             QObject* parent = nullptr);

    void Show(const Alarm& alarm);
    /// Notifications the service took (their ids came back).
    int Shown() const { return m_shown; }

signals:
    /// The person chose a notification of ours: the window comes forward.
    void activated();
    /// The service is not there or refused; told once until a notification goes through again.
    void failed(const tk::common::ActionError& error);

private slots:
    void OnActionInvoked(uint id, const QString& action);

private:
    void Fail(const std::string& reason);

    QDBusConnection m_bus;
    QSet<uint> m_ids;
    QHash<QString, uint> m_byKey;  // a lasting condition's notification, replaced when told again
    int m_shown = 0;
    bool m_failing = false;
};

}  // namespace tk::alarms
