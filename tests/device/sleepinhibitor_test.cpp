// The sleep inhibitor against stand-ins for logind and the desktop portal on a private bus that
// the test starts itself (the real services are not on test machines).

#include "device/sleepinhibitor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QVariantMap>
#include <memory>

#include "support/eventloop.h"

namespace tk::device::stand_in {

// A dbus-daemon of the test's own, with a configuration that lets anyone own any name.
class PrivateBus {
public:
    // The address stays empty if the configuration file cannot be opened, or if the daemon does
    // not start or prints nothing within five seconds. A constructor cannot use ASSERT, so each
    // test checks the address before it connects anything.
    PrivateBus() {
        const QString config = m_dir.filePath("bus.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) return;
        file.write(
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:dir=" +
            m_dir.path().toUtf8() +
            "</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
            "    <allow eavesdrop=\"true\"/>\n"
            "    <allow own=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n");
        // Closing the file flushes the buffered text to disk, so the daemon finds a complete
        // configuration when it starts.
        file.close();
        // --nofork keeps the daemon as the direct child of m_daemon, so terminate() in the
        // destructor reaches it. The unix:dir form lets the daemon choose its own socket name,
        // which is why the address must be read back from its output.
        m_daemon.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--print-address"});
        if (!m_daemon.waitForStarted(5000) || !m_daemon.waitForReadyRead(5000)) return;
        address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    // The connections go before the daemon, while there is still a bus to leave. Qt keeps named
    // connections in a process-wide table, so they would otherwise outlive this object.
    ~PrivateBus() {
        for (const QString& name : m_names) QDBusConnection::disconnectFromBus(name);
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }

    // A new connection to the bus, as a separate client.
    QDBusConnection Connect() {
        // Names are numbered from zero for each bus: Services takes private-0 and private-1, and
        // the client then becomes private-2. The next PrivateBus starts at private-0 again, which
        // relies on the destructor having removed the old names, because connectToBus hands back
        // an existing connection of the same name.
        const QString name = QStringLiteral("private-%1").arg(m_names.size());
        m_names << name;
        return QDBusConnection::connectToBus(address, name);
    }

    QString address;

private:
    // Declared before the process so that it is destroyed after it: the daemon's socket and
    // configuration live in this directory.
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QStringList m_names;
};

// logind's manager: Inhibit hands out the write end of a pipe, whose read end the test keeps to
// see when the lock's last descriptor is closed.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    ~FakeLogind() override {
        if (readEnd >= 0) ::close(readEnd);
    }

    QString what, who, why, mode;
    int calls = 0;
    int readEnd = -1;

    // Whether every copy of the last lock's descriptor has been closed.
    bool LockClosed() const {
        // A zero timeout makes this a snapshot. The kernel reports POLLHUP on the read end once no
        // write end is open anywhere. Before the first Inhibit the descriptor is -1, which poll
        // ignores, so the answer is false.
        pollfd p{readEnd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& w, const QString& wh, const QString& y,
                                    const QString& m) {
        what = w;
        who = wh;
        why = y;
        mode = m;
        ++calls;
        int fds[2];
        // O_CLOEXEC keeps programs started by this process from inheriting the write end, which
        // would make a released lock look held.
        if (::pipe2(fds, O_CLOEXEC) != 0) return {};
        // Only the newest lock is followed; the read end of an earlier one is given up here.
        if (readEnd >= 0) ::close(readEnd);
        readEnd = fds[0];
        // The wrapper duplicates the descriptor, so the original is closed straight after. Left
        // open, it would keep the pipe's write side alive and LockClosed() could never become
        // true.
        QDBusUnixFileDescriptor lock(fds[1]);  // a copy goes out with the reply
        ::close(fds[1]);
        return lock;
    }
};

class FakeRequest : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")

public:
    int closes = 0;

public slots:
    void Close() { ++closes; }
};

class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Inhibit")

public:
    explicit FakePortal(QDBusConnection connection) : m_connection(connection) {
        m_connection.registerObject(kRequestPath, &request, QDBusConnection::ExportAllSlots);
    }

    static constexpr const char* kRequestPath = "/org/freedesktop/portal/desktop/request/1";
    FakeRequest request;
    uint flags = 0;
    QString reason;
    int calls = 0;

public slots:
    // The arguments are kept for the tests to compare. Each call returns the same path, so closes
    // on the one request object counts the releases of them all.
    QDBusObjectPath Inhibit(const QString& /*window*/, uint f, const QVariantMap& options) {
        flags = f;
        reason = options.value("reason").toString();
        ++calls;
        return QDBusObjectPath(kRequestPath);
    }

private:
    QDBusConnection m_connection;
};

}  // namespace tk::device::stand_in

namespace tk::device {
namespace {

using namespace stand_in;
using testing::PumpUntil;

// Each service gets a connection of its own and so looks like a separate peer. The objects live in
// the test's thread, so their slots run only while the test pumps events. portalBus must stay
// declared before portal, which is constructed from it.
struct Services {
    explicit Services(PrivateBus& bus, bool logindThere, bool portalThere)
        : logindBus(bus.Connect()), portalBus(bus.Connect()), portal(portalBus) {
        if (logindThere) {
            // The object is exported before the name is claimed, so a client that sees the name
            // can already call the object.
            logindBus.registerObject("/org/freedesktop/login1", &logind,
                                     QDBusConnection::ExportAllSlots);
            logindBus.registerService("org.freedesktop.login1");
        }
        if (portalThere) {
            portalBus.registerObject("/org/freedesktop/portal/desktop", &portal,
                                     QDBusConnection::ExportAllSlots);
            portalBus.registerService("org.freedesktop.portal.Desktop");
        }
    }
    QDBusConnection logindBus;
    QDBusConnection portalBus;
    FakeLogind logind;
    FakePortal portal;
};

// Counts a signal's emissions.
struct Count {
    template <class Signal>
    Count(SleepInhibitor* sender, Signal signal) {
        // The lambda keeps the address of this Count, so it must stay where it was constructed and
        // not be copied or moved.
        QObject::connect(sender, signal, [this] { ++n; });
    }
    int count() const { return n; }
    int n = 0;
};

constexpr const char* kReason = "Thermokit controls the furnace on board 12-34567-8901";

TEST(SleepInhibitor, HoldsLogindsSleepLockAndClosesItsDescriptorToRelease) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "no private dbus-daemon";
    Services services(bus, true, true);
    QDBusConnection client = bus.Connect();
    SleepInhibitor inhibitor(client, client);
    Count held(&inhibitor, &SleepInhibitor::heldChanged);
    Count unavailable(&inhibitor, &SleepInhibitor::unavailable);

    inhibitor.SetWanted(true, kReason);
    // The lock cannot be there straight after SetWanted: the call and its reply both need the
    // event loop.
    ASSERT_TRUE(PumpUntil([&] { return inhibitor.Held(); }));
    EXPECT_EQ(inhibitor.HeldBy(), SleepInhibitor::Holder::kLogind);
    EXPECT_EQ(services.logind.what, "sleep");
    EXPECT_EQ(services.logind.mode, "block");
    EXPECT_EQ(services.logind.who, "Thermokit");
    EXPECT_EQ(services.logind.why, kReason);
    // Both services are present here, so zero portal calls shows that logind is preferred and not
    // merely tried as well.
    EXPECT_EQ(services.portal.calls, 0);
    EXPECT_FALSE(services.logind.LockClosed());
    inhibitor.SetWanted(true, kReason);  // already held: no second lock
    testing::PumpFor(100);
    EXPECT_EQ(services.logind.calls, 1);

    inhibitor.SetWanted(false);
    // Held() turns false without any event being pumped, while the closing of the descriptor is
    // given time to show at the pipe.
    EXPECT_FALSE(inhibitor.Held());
    EXPECT_TRUE(PumpUntil([&] { return services.logind.LockClosed(); }));
    // One change on acquiring and one on releasing; the repeated SetWanted(true) in between added
    // none.
    EXPECT_EQ(held.count(), 2);
    EXPECT_EQ(unavailable.count(), 0);
}

TEST(SleepInhibitor, ReleasedBeforeLogindAnsweredLeavesNoLock) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "no private dbus-daemon";
    Services services(bus, true, false);
    QDBusConnection client = bus.Connect();
    SleepInhibitor inhibitor(client, client);
    inhibitor.SetWanted(true, kReason);
    inhibitor.SetWanted(false);  // the call is still on its way
    // Waiting for the call first proves that logind really handed out a lock, so the next wait is
    // about a descriptor that arrived after the request had been withdrawn.
    ASSERT_TRUE(PumpUntil([&] { return services.logind.calls == 1; }));
    EXPECT_TRUE(PumpUntil([&] { return services.logind.LockClosed(); }));
    EXPECT_FALSE(inhibitor.Held());
}

TEST(SleepInhibitor, UsesThePortalWhereLogindIsAbsent) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "no private dbus-daemon";
    // Without logind its name has no owner on this bus, which is what sends the request on to the
    // portal.
    Services services(bus, false, true);
    QDBusConnection client = bus.Connect();
    SleepInhibitor inhibitor(client, client);
    inhibitor.SetWanted(true, kReason);
    ASSERT_TRUE(PumpUntil([&] { return inhibitor.Held(); }));
    EXPECT_EQ(inhibitor.HeldBy(), SleepInhibitor::Holder::kPortal);
    EXPECT_EQ(services.portal.flags, 4u);  // suspend
    EXPECT_EQ(services.portal.reason, kReason);
    inhibitor.SetWanted(false);
    EXPECT_TRUE(PumpUntil([&] { return services.portal.request.closes == 1; }));
    EXPECT_FALSE(inhibitor.Held());
}

TEST(SleepInhibitor, SaysOnceThatNeitherServiceExists) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty()) << "no private dbus-daemon";
    // No Services object is built, so neither service name has an owner although the bus itself
    // works.
    QDBusConnection client = bus.Connect();
    SleepInhibitor inhibitor(client, client);
    Count unavailable(&inhibitor, &SleepInhibitor::unavailable);
    for (int i = 0; i < 3; ++i) {
        inhibitor.SetWanted(true, kReason);
        PumpUntil([&] { return unavailable.count() > 0; }, 2000);
        inhibitor.SetWanted(false);
    }
    EXPECT_EQ(unavailable.count(), 1);
    EXPECT_FALSE(inhibitor.Held());
    // No bus at all is the same answer.
    SleepInhibitor alone(QDBusConnection(QStringLiteral("none")), QDBusConnection("none"));
    Count told(&alone, &SleepInhibitor::unavailable);
    // The name "none" was never opened, so both connections are disconnected. No events are pumped
    // before the check, so the signal has to be emitted inside SetWanted itself.
    alone.SetWanted(true, kReason);
    EXPECT_EQ(told.count(), 1);
}

}  // namespace
}  // namespace tk::device

#include "sleepinhibitor_test.moc"
