/*
 * Keeps the computer from sleeping through D-Bus, asking logind first and the desktop portal when
 * logind cannot be reached or refuses. Calls are asynchronous, so the state is split: m_wanted is
 * the caller's latest wish, m_pending covers a request through both services, and m_holder names
 * the service whose grant is in force. Each granting reply is checked against m_wanted before it
 * is kept.
 */
#include "device/sleepinhibitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace tk::device {

namespace {

const QString kLogindService = QStringLiteral("org.freedesktop.login1");
const QString kLogindPath = QStringLiteral("/org/freedesktop/login1");
const QString kLogindManager = QStringLiteral("org.freedesktop.login1.Manager");
const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalInhibit = QStringLiteral("org.freedesktop.portal.Inhibit");
const QString kPortalRequest = QStringLiteral("org.freedesktop.portal.Request");
constexpr uint kPortalSuspend = 4;

}  // namespace

SleepInhibitor::SleepInhibitor(QObject* parent)
    : SleepInhibitor(QDBusConnection::systemBus(), QDBusConnection::sessionBus(), parent) {}

SleepInhibitor::SleepInhibitor(QDBusConnection system, QDBusConnection session, QObject* parent)
    : QObject(parent), m_system(std::move(system)), m_session(std::move(session)) {}

SleepInhibitor::~SleepInhibitor() { Release(); }

void SleepInhibitor::SetWanted(bool wanted, const QString& reason) {
    // An empty reason keeps the earlier text. A new one is stored even when the wish is unchanged,
    // but reaches a service only with the next request.
    if (!reason.isEmpty()) m_reason = reason;
    if (wanted == m_wanted) return;
    m_wanted = wanted;
    if (wanted) {
        Acquire();
    } else {
        Release();  // a reply still on its way is released when it comes
    }
}

void SleepInhibitor::Acquire() {
    // On, off and on again during one call sends no second request: the pending reply finds
    // m_wanted true and is kept.
    if (m_pending || Held()) return;
    m_pending = true;
    AskLogind();
}

void SleepInhibitor::AskLogind() {
    if (!m_system.isConnected()) {
        AskPortal();
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kLogindService, kLogindPath, kLogindManager, "Inhibit");
    // "block" holds sleep off for as long as the lock lasts; logind's other mode, "delay", only
    // postpones it for a short time.
    call << QStringLiteral("sleep") << QStringLiteral("Thermokit") << m_reason
         << QStringLiteral("block");
    auto* watcher = new QDBusPendingCallWatcher(m_system.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &SleepInhibitor::OnLogindReply);
}

void SleepInhibitor::OnLogindReply(QDBusPendingCallWatcher* watcher) {
    watcher->deleteLater();
    QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
    // m_pending stays true across the fallback, so no second request can start between the two
    // services.
    if (reply.isError() || !reply.value().isValid()) {
        AskPortal();
        return;
    }
    m_pending = false;
    if (!m_wanted) return;  // given up while the call was on its way: the reply's copy closes
    // The lock lasts while a copy of the descriptor is open, so this member keeps it alive after
    // the reply is gone.
    m_lock = reply.value();
    m_holder = Holder::kLogind;
    emit heldChanged(true);
}

void SleepInhibitor::AskPortal() {
    if (!m_session.isConnected()) {
        NoService();
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalInhibit, "Inhibit");
    QVariantMap options;
    options.insert(QStringLiteral("reason"), m_reason);
    call << QString() << kPortalSuspend << options;
    auto* watcher = new QDBusPendingCallWatcher(m_session.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &SleepInhibitor::OnPortalReply);
}

void SleepInhibitor::OnPortalReply(QDBusPendingCallWatcher* watcher) {
    watcher->deleteLater();
    QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError() || reply.value().path().isEmpty()) {
        NoService();
        return;
    }
    m_pending = false;
    // Stored before the wish is checked, because CloseRequest takes the object path from
    // m_request.
    m_request = reply.value();
    if (!m_wanted) {  // given up while the call was on its way
        CloseRequest();
        return;
    }
    m_holder = Holder::kPortal;
    emit heldChanged(true);
}

void SleepInhibitor::NoService() {
    // Cleared even after the notice was given, so switching the wish off and on tries both
    // services again; the notice itself is sent once per object.
    m_pending = false;
    if (m_toldUnavailable) return;
    m_toldUnavailable = true;
    emit unavailable(
        tr("Neither logind nor the desktop portal can keep this computer from sleeping: "
           "do not let it suspend while the furnace is under control."));
}

void SleepInhibitor::CloseRequest() {
    QDBusMessage close =
        QDBusMessage::createMethodCall(kPortalService, m_request.path(), kPortalRequest, "Close");
    // The answer is not awaited, which lets the destructor come through here without blocking.
    m_session.asyncCall(close);
    m_request = QDBusObjectPath();
}

void SleepInhibitor::Release() {
    const Holder was = m_holder;
    // Reset before the signal, so a slot that calls back in finds nothing held. With no holder the
    // whole method does nothing, and repeated calls emit no extra signal.
    m_holder = Holder::kNone;
    if (was == Holder::kLogind) {
        m_lock = QDBusUnixFileDescriptor();  // closing the descriptor ends the lock
    } else if (was == Holder::kPortal) {
        CloseRequest();
    }
    if (was != Holder::kNone) emit heldChanged(false);
}

}  // namespace tk::device
