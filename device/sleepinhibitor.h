#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

namespace tk::device {

/// Keeps the computer from suspending while a furnace is under control: logind's Inhibit on the
/// system bus ("sleep", "block"), or the desktop portal's Inhibit on the session bus where logind
/// is absent. logind hands back a file descriptor that holds the lock until it is closed; the
/// portal a request object whose Close ends it. Every call is asynchronous, so the control
/// cycle never waits for a bus. Where neither service answers, unavailable() is emitted once.
class SleepInhibitor final : public QObject {
    Q_OBJECT

public:
    enum class Holder { kNone, kLogind, kPortal };

    /// The machine's system and session buses.
    explicit SleepInhibitor(QObject* parent = nullptr);
    /// Chosen buses (tests pass a private one for both).
    SleepInhibitor(QDBusConnection system, QDBusConnection session, QObject* parent = nullptr);
    ~SleepInhibitor() override;

    /// Wanted: hold the lock with `reason` (it names the furnace); not wanted: release it.
    /// Repeating the same wish does nothing; a new reason while held keeps the lock held.
    void SetWanted(bool wanted, const QString& reason = {});
    bool Wanted() const { return m_wanted; }
    Holder HeldBy() const { return m_holder; }
    bool Held() const { return m_holder != Holder::kNone; }

signals:
    void heldChanged(bool held);
    /// Neither logind nor the desktop portal could take the lock; `message` is for people.
    void unavailable(const QString& message);

private:
    void Acquire();
    void AskLogind();
    void AskPortal();
    void OnLogindReply(QDBusPendingCallWatcher* watcher);
    void OnPortalReply(QDBusPendingCallWatcher* watcher);
    void Release();
    void CloseRequest();
    void NoService();

    QDBusConnection m_system;
    QDBusConnection m_session;
    bool m_wanted = false;
    bool m_pending = false;
    bool m_toldUnavailable = false;
    QString m_reason;
    Holder m_holder = Holder::kNone;
    QDBusUnixFileDescriptor m_lock;  // logind's
    QDBusObjectPath m_request;       // the portal's
};

}  // namespace tk::device
