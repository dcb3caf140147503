// The alarm list and its deliverers against real parts started here: a private D-Bus daemon with
// a stand-in notification service that records what it is sent and can click a notification, HTTP
// servers on 127.0.0.1 (one that answers, one that never does), ALSA's null device as the sound
// card, the virtual board in the test's own process and a real mosquitto broker.

#include "alarms/alarmcenter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <map>
#include <memory>

#include "common/clock.h"
#include "device/boardlink.h"
#include "station/commands.h"
#include "station/station.h"
#include "station/tuning.h"
#include "support/eventloop.h"
#include "support/simtransport.h"
#include "support/timing.h"
#include "telemetry/broker.h"
#include "telemetry/telemetry.h"

namespace tk::alarms {
namespace {

using testing::PumpFor;
using testing::PumpUntil;

// --- A private session bus, ended by its process id ---
class PrivateBus {
public:
    // With --fork the started process exits as soon as the daemon runs in the background, so
    // waiting for its end is enough to have both printed lines: the address first, then the
    // process id. If the program is missing, takes over 10 s or prints fewer than two lines, the
    // fields stay empty and zero, which Ok() reports.
    PrivateBus() {
        QProcess p;
        p.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--session"), QStringLiteral("--fork"),
                 QStringLiteral("--print-address=1"), QStringLiteral("--print-pid=1")});
        if (!p.waitForFinished(10000)) return;
        const QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
        if (lines.size() < 2) return;
        m_address = QString::fromUtf8(lines[0].trimmed());
        m_pid = lines[1].trimmed().toLongLong();
    }
    // The daemon has detached itself, so QProcess cannot end it and the printed id is the only
    // handle left. The id must be positive: kill() with 0 would signal the test's own process
    // group.
    ~PrivateBus() {
        if (m_pid > 0) ::kill(static_cast<pid_t>(m_pid), SIGTERM);
    }
    bool Ok() const { return !m_address.isEmpty() && m_pid > 0; }
    // Qt keeps bus connections by name and hands back the existing one when a name is used again.
    // Callers therefore need names of their own, or they would get the connection to an earlier
    // test's bus.
    QDBusConnection Connect(const QString& name) const {
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QString m_address;
    qint64 m_pid = 0;
};

// --- The desktop's notification service, as a stand-in that records every call ---
class StandInNotifications final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // An urgency of -1 means that the hint was not sent, which keeps it apart from 0, the low
    // level. replaces is 0 for a new notification and otherwise the id of the one it takes the
    // place of.
    struct Call {
        QString app, summary, body;
        QStringList actions;
        uint replaces = 0;
        int urgency = -1;
        int timeout = 0;
    };
    std::vector<Call> calls;

    // ExportAllSlots publishes Notify under the interface named in Q_CLASSINFO; without that entry
    // Qt would derive a name from the class and calls to the standard interface would find
    // nothing. The connection is kept because Click sends its signal over it.
    bool Register(QDBusConnection bus) {
        m_bus = std::make_unique<QDBusConnection>(bus);
        return bus.registerService(QStringLiteral("org.freedesktop.Notifications")) &&
               bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                  QDBusConnection::ExportAllSlots);
    }
    // The person clicks notification id.
    void Click(uint id, const QString& action = QStringLiteral("default")) {
        // The signal names no receiver, so it goes to whoever listens on this bus, whatever id it
        // carries. That lets a test click an id the centre was never given.
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
        signal << id << action;
        m_bus->send(signal);
    }

public slots:
    // The parameter types form the D-Bus signature of the standard Notify call, so a changed type
    // would make the callers' messages miss this slot. The unnamed string is the icon, which is
    // not recorded.
    uint Notify(const QString& app, uint replaces, const QString&, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout) {
        Call c{app, summary, body, actions, replaces, -1, timeout};
        if (hints.contains(QStringLiteral("urgency"))) {
            c.urgency = hints.value(QStringLiteral("urgency")).toInt();
        }
        calls.push_back(c);
        // The call is stored before the id is worked out, so the first notification gets 100 + 1 =
        // 101 and the second 102. Tests use 101 literally, both to click and to check which
        // notification is replaced.
        return static_cast<uint>(100 + calls.size());
    }

private:
    std::unique_ptr<QDBusConnection> m_bus;
};

// --- A push server on 127.0.0.1 ---
class HttpStandIn final : public QObject {
public:
    struct Request {
        QByteArray method, path, body;
        std::map<QByteArray, QByteArray> headers;  // names in lower case
        qint64 atMs = 0;                           // since the server started
    };
    // Leaving tls out gives a plain HTTP server. QSslServer is a QTcpServer as well, so everything
    // after the choice of server works the same for both, and only Url() still has to know which
    // one it is.
    explicit HttpStandIn(bool answers, int status = 200,
                         std::optional<QSslConfiguration> tls = std::nullopt)
        : m_answers(answers), m_status(status), m_tls(tls.has_value()) {
        m_clock.start();
        if (tls) {
            auto server = std::make_unique<QSslServer>();
            server->setSslConfiguration(*tls);
            m_server = std::move(server);
        } else {
            m_server = std::make_unique<QTcpServer>();
        }
        // The signal comes once a socket is in the pending queue, which for QSslServer is after
        // the handshake, so Read deals with decrypted bytes in both cases. The loop empties the
        // queue.
        QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket* s = m_server->nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { Read(s); });
                // Bytes that arrived before readyRead was connected bring no further signal of
                // their own. Without this call a request that was already there in full would wait
                // forever.
                if (s->bytesAvailable() > 0) Read(s);
            }
        });
        m_server->listen(QHostAddress::LocalHost);
    }
    QString Url(const QString& path = QStringLiteral("/thermokit")) const {
        return QStringLiteral("%1://127.0.0.1:%2%3")
            .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
            .arg(m_server->serverPort())
            .arg(path);
    }
    qint64 Now() const { return m_clock.elapsed(); }
    std::vector<Request> requests;

private:
    // A request may arrive in pieces, so the bytes gather per socket until the blank line and the
    // whole body are there; until then the method returns and the next readyRead carries on. With
    // the blank line found at 120 and a Content-Length of 30, the request is complete at 120 + 4 +
    // 30 = 154 bytes.
    void Read(QTcpSocket* s) {
        QByteArray& buffer = m_buffers[s];
        buffer += s->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) return;
        Request r;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines[0].trimmed().split(' ');
        r.method = first.value(0);
        r.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) {
                r.headers[lines[i].left(colon).trimmed().toLower()] =
                    lines[i].mid(colon + 1).trimmed();
            }
        }
        // For a request without this header the map inserts an empty value, which converts to 0,
        // and the request counts as complete at the blank line.
        const qsizetype length = r.headers["content-length"].toLongLong();
        if (buffer.size() < end + 4 + length) return;
        r.body = buffer.mid(end + 4, length);
        r.atMs = m_clock.elapsed();
        buffer.clear();
        requests.push_back(r);
        if (!m_answers) return;  // holds the connection open and says nothing
        // The length of 0 tells the client that no body follows, so it can finish its reply at
        // once. disconnectFromHost() closes the socket only after the written bytes have gone out.
        s->write(QByteArrayLiteral("HTTP/1.1 ") + QByteArray::number(m_status) +
                 QByteArrayLiteral(" X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
        s->disconnectFromHost();
    }

    std::unique_ptr<QTcpServer> m_server;
    // Started in the constructor and read for both Request::atMs and Now(), so a test can subtract
    // one from the other.
    QElapsedTimer m_clock;
    bool m_answers;
    int m_status;
    bool m_tls;
    std::map<QTcpSocket*, QByteArray> m_buffers;
};

// ALSA's null device as the default sound card of this process: the alarm sound is decoded and
// played for real, and nothing is heard. Set once, before the first sound.
void UseNullSoundCard() {
    // ALSA looks for .asoundrc in the home directory, which is why HOME is moved here. It stays
    // moved for the rest of the process, so the directory is static too and lasts until the
    // process ends.
    static QTemporaryDir home;
    static bool done = false;
    if (done) return;
    done = true;
    QFile rc(home.filePath(QStringLiteral(".asoundrc")));
    rc.open(QIODevice::WriteOnly);
    rc.write("pcm.!default { type null }\nctl.!default { type hw card 0 }\n");
    rc.close();
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("CANBERRA_DRIVER", "alsa");
}

// The mode matters for token files: ReadPushToken refuses one that others can read, so the default
// leaves access to the owner alone. Setting it explicitly keeps the result independent of the
// umask.
QString PrivateFile(const QTemporaryDir& dir, const QString& name, const QByteArray& text,
                    QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
    f.close();
    QFile::setPermissions(path, mode);
    return path;
}

// The sound interval defaults to 5 s, long enough to stay out of the way of tests about other
// deliverers. Those that count repeats pass 50 or 20 ms instead.
AlarmCenter::Options OptionsOn(const QDBusConnection& bus, int soundEveryMs = 5000) {
    AlarmCenter::Options o;
    o.bus = bus;
    o.soundEveryMs = soundEveryMs;
    return o;
}

// The key is left unset, so raising such alarms in a row makes a separate entry and a separate
// delivery of each one.
Alarm Critical(const std::string& text) {
    Alarm a;
    a.level = Level::kCritical;
    a.kind = "test";
    a.text = text;
    return a;
}

class AlarmCenterTest : public ::testing::Test {
protected:
    // The bus member is built before SetUp runs, so without dbus-daemon it has already come to
    // nothing. The skip has to precede the Ok() assertion, or a machine without the program would
    // report failures. After a skip or a failed assertion here the test body does not run.
    void SetUp() override {
        UseNullSoundCard();
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        ASSERT_TRUE(bus.Ok());
        client = bus.Connect(QStringLiteral("alarms-client-%1").arg(++s_made));
        ASSERT_TRUE(client.isConnected());
    }

    // Counts over the whole process: the fixture is made anew for each test, but Qt's table of
    // connection names is not.
    static inline int s_made = 0;
    PrivateBus bus;
    // QDBusConnection has no default constructor, so the member starts under a name that is not
    // connected until SetUp replaces it.
    QDBusConnection client{QStringLiteral("none")};
    QTemporaryDir dir;
};

// One furnace on the virtual board, on a manual clock, with its door, its telemetry and its
// alarms.
struct Furnace {
    // The members are built in the order of their declaration below, and later ones are handed
    // earlier ones: link the board, station the clock and the operator's fields, the rest the
    // station. That order has to stay as it is.
    explicit Furnace(AlarmCenter::Options options)
        : link(&board),
          station(clock, fields, choices),
          tuning(station),
          door(station, tuning, fields, choices),
          telemetry(station),
          alarms(std::move(options)) {
        station.Cycle().SetLink(&link);
        station.Load();
        alarms.Attach(station);
        // The centre is not given the telemetry, so this connection is what turns a raised alarm
        // into an "alarm" event on the broker.
        QObject::connect(&alarms, &AlarmCenter::raised, &telemetry, [this](const Alarm& a) {
            telemetry.PublishAlarm(LevelName(a.level), a.kind, a.text);
        });
    }
    // Furnace time moves by these steps alone. waitFor blocks until the coroutine is done, so the
    // effects of a tick on the station can be checked right after the call.
    void Tick() {
        clock.Advance(500);
        QCoro::waitFor(station.Cycle().RunTicks());
    }

    common::ManualClock clock{1000};
    testing::SimTransport board;
    device::BoardLink link;
    control::OperatorFields fields;
    control::OperatorChoices choices;
    station::Station station;
    station::Tuning tuning;
    station::Commands door;
    telemetry::Telemetry telemetry;
    AlarmCenter alarms;
};

// A payload that is not a JSON object yields an empty one, so a bad message shows up as empty
// strings in the comparisons and not as a crash.
QJsonObject Json(const std::string& payload) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(payload)).object();
}

std::vector<std::string> EventNames(const testing::Listener& sub) {
    std::vector<std::string> names;
    for (const auto& m : sub.Messages()) {
        names.push_back(Json(m.payload).value("event").toString().toStdString());
    }
    return names;
}

TEST_F(AlarmCenterTest, AnOpenThermocoupleReachesTheDesktopTheSoundThePhoneAndTheBroker) {
    if (!testing::Broker::Available()) GTEST_SKIP() << "mosquitto is not installed";
    StandInNotifications desktop;
    ASSERT_TRUE(desktop.Register(bus.Connect(QStringLiteral("standin-1"))));
    HttpStandIn phone(true);
    testing::Broker broker;
    ASSERT_TRUE(broker.Start());
    testing::Listener sub(broker.Port());
    sub.Subscribe("kiln/1/event");
    // The subscription has to stand before the furnace runs, or the first events could pass the
    // listener by.
    ASSERT_TRUE(PumpUntil([&] { return sub.Granted() == 1; }));

    Furnace f(OptionsOn(client));
    common::AlarmSettings s;
    s.pushUrl = phone.Url().toStdString();
    // The file ends in a line feed, as an editor would leave it, while the header expected further
    // down holds the bare token.
    s.pushTokenFile = PrivateFile(dir, QStringLiteral("token"), "tk_s3cret\n").toStdString();
    ASSERT_FALSE(f.alarms.SetSettings(s));
    f.alarms.SetFurnaceName(QStringLiteral("AB-12345-6789"));
    common::NetworkSettings n;
    n.publish = true;
    n.host = "127.0.0.1";
    n.port = broker.Port();
    n.topicPrefix = "kiln/1";
    f.telemetry.Restart(n, {});
    ASSERT_TRUE(PumpUntil([&] { return f.telemetry.Client().IsConnected(); }));
    bool raisedWindow = false;
    QObject::connect(&f.alarms, &AlarmCenter::activated, [&] { raisedWindow = true; });
    qint64 latchedAt = -1;
    QObject::connect(&f.station, &station::Station::event, [&](const station::Event& e) {
        // Taken from the phone's clock and not from the furnace's manual one, so that it can be
        // compared with the arrival time of the post.
        if (e.kind == station::EventKind::kFaultLatched) latchedAt = phone.Now();
    });

    for (int i = 0; i < 4; ++i) f.Tick();
    // Four healthy ticks first show that the alarms checked later come from the sensor fault and
    // not from starting up.
    EXPECT_TRUE(f.alarms.Alarms().empty());
    f.board.model.Plant().SetSensorFault(sim::SensorFault::kOpen);
    // Stops at the tick that latches the fault. The limit of ten turns a fault that never latches
    // into a failed assertion instead of an endless loop.
    for (int i = 0; i < 10 && latchedAt < 0; ++i) f.Tick();
    ASSERT_GE(latchedAt, 0) << "the open thermocouple latched no fault";

    // The phone, within 2 s of the fault.
    ASSERT_TRUE(PumpUntil([&] { return !phone.requests.empty(); }));
    // A reference into a vector that grows as requests arrive, so it must not be used once the
    // event loop has run again. The same holds for the desktop call below.
    const HttpStandIn::Request& post = phone.requests.front();
    EXPECT_LE(post.atMs - latchedAt, 2000);
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.path, "/thermokit");
    EXPECT_EQ(post.headers.at("authorization"), "Bearer tk_s3cret");
    EXPECT_EQ(post.headers.at("content-type"), "application/json");
    const QJsonObject body = QJsonDocument::fromJson(post.body).object();
    EXPECT_EQ(body.value("level").toString(), "critical");
    EXPECT_EQ(body.value("kind").toString(), "fault");
    EXPECT_EQ(body.value("furnace").toString(), "AB-12345-6789");
    EXPECT_TRUE(body.value("text").toString().contains("Sensor fault")) << post.body.toStdString();

    // The desktop: critical, with the action that raises the window.
    ASSERT_TRUE(PumpUntil([&] { return !desktop.calls.empty(); }));
    const StandInNotifications::Call& note = desktop.calls.front();
    EXPECT_EQ(note.app, "Thermokit");
    // In the desktop notification specification urgency 2 is critical and a timeout of 0 means
    // that the notification does not expire by itself. Actions come as pairs of id and label,
    // hence the size of at least 2 further down.
    EXPECT_EQ(note.urgency, 2);
    EXPECT_EQ(note.timeout, 0);
    EXPECT_TRUE(note.body.contains("Sensor fault")) << note.body.toStdString();
    ASSERT_GE(note.actions.size(), 2);
    EXPECT_EQ(note.actions[0], "default");
    // The centre learns the id 101 from the reply to Notify, so the clicks have to wait until the
    // notification counts as shown.
    ASSERT_TRUE(PumpUntil([&] { return f.alarms.Desktop().Shown() == 1; }));
    // Another program's notification clicked does nothing; ours raises the window.
    desktop.Click(7);
    PumpFor(100);
    EXPECT_FALSE(raisedWindow);
    desktop.Click(101);
    EXPECT_TRUE(PumpUntil([&] { return raisedWindow; }));

    // The sound, played on the null card, until acknowledged.
    EXPECT_TRUE(f.alarms.Sound().Sounding());
    EXPECT_GE(f.alarms.Sound().Played(), 1);
    f.alarms.Acknowledge();
    EXPECT_FALSE(f.alarms.Sound().Sounding());
    EXPECT_FALSE(f.alarms.CriticalWaiting());

    // The broker: the furnace's own "fault" event and the alarm.
    ASSERT_TRUE(PumpUntil([&] { return sub.Messages().size() >= 2; }));
    // The comparison below wants exactly two events, so the extra 100 ms gives an unwanted third
    // one time to arrive.
    PumpFor(100);
    const std::vector<std::string> names = EventNames(sub);
    EXPECT_EQ(names, (std::vector<std::string>{"fault", "alarm"}));
    const QJsonObject alarm = Json(sub.Messages().back().payload);
    EXPECT_EQ(alarm.value("level").toString(), "critical");
    EXPECT_EQ(alarm.value("kind").toString(), "fault");
}

TEST_F(AlarmCenterTest, AFinishedProgramAndAStoppedOneAreDifferentEventsOnTheBroker) {
    if (!testing::Broker::Available()) GTEST_SKIP() << "mosquitto is not installed";
    testing::Broker broker;
    ASSERT_TRUE(broker.Start());
    testing::Listener sub(broker.Port());
    sub.Subscribe("kiln/2/event");
    ASSERT_TRUE(PumpUntil([&] { return sub.Granted() == 1; }));
    StandInNotifications desktop;
    ASSERT_TRUE(desktop.Register(bus.Connect(QStringLiteral("standin-2"))));

    Furnace f(OptionsOn(client));
    f.alarms.SetSettings({});
    common::NetworkSettings n;
    n.publish = true;
    n.host = "127.0.0.1";
    n.port = broker.Port();
    n.topicPrefix = "kiln/2";
    f.telemetry.Restart(n, {});
    ASSERT_TRUE(PumpUntil([&] { return f.telemetry.Client().IsConnected(); }));
    // Step 1 lasts 0.02 min, which is 1.2 s, and step 2 no time at all, so the eight ticks after
    // the first start carry the run past its end. The second run gets a single tick before the
    // stop, too little to finish.
    const QString program =
        PrivateFile(dir, QStringLiteral("short.txt"),
                    "Step,Temperature (C),Duration (min),Flags\r\n1,25,0.02,0\r\n2,25,0,0\r\n");

    f.Tick();
    ASSERT_TRUE(
        f.door.LoadProgram(program, QStringLiteral("short.txt"), station::Source::kWindow).Ok());
    ASSERT_TRUE(f.door.StartProgram(station::Source::kWindow).Ok());
    for (int i = 0; i < 8; ++i) f.Tick();
    ASSERT_TRUE(f.door.StartProgram(station::Source::kWindow).Ok());
    f.Tick();
    ASSERT_TRUE(f.door.StopProgram(station::Source::kWindow).Ok());
    f.Tick();

    // Finished: an information alarm; stopped by the operator: none.
    ASSERT_EQ(f.alarms.Alarms().size(), 1u);
    EXPECT_EQ(f.alarms.Alarms().front().kind, "program_finished");
    EXPECT_EQ(f.alarms.Alarms().front().level, Level::kInformation);
    EXPECT_FALSE(f.alarms.Sound().Sounding());
    ASSERT_TRUE(PumpUntil([&] { return desktop.calls.size() == 1; }));
    EXPECT_EQ(desktop.calls[0].urgency, 0);

    // The stop is the last thing done to the furnace, so its event marks the point at which the
    // earlier ones should have arrived as well.
    ASSERT_TRUE(PumpUntil([&] {
        const auto names = EventNames(sub);
        return std::count(names.begin(), names.end(), "program_stopped") == 1;
    }));
    PumpFor(100);
    std::vector<std::string> program_events;
    std::string stoppedBy;
    for (const auto& m : sub.Messages()) {
        const QJsonObject o = Json(m.payload);
        const std::string name = o.value("event").toString().toStdString();
        // Other events may share the topic, so only the program's own and the alarms are kept.
        // rfind with position 0 tests for the prefix. The order then shows one alarm after the
        // finished run and none after the stopped one.
        if (name.rfind("program_", 0) == 0 || name == "alarm") program_events.push_back(name);
        if (name == "program_stopped") stoppedBy = o.value("source").toString().toStdString();
    }
    EXPECT_EQ(program_events,
              (std::vector<std::string>{"program_started", "program_finished", "alarm",
                                        "program_started", "program_stopped"}));
    EXPECT_EQ(stoppedBy, "window");
}

TEST_F(AlarmCenterTest, APushServerThatNeverAnswersIsToldOnceAndStallsNothing) {
    HttpStandIn silent(false);
    AlarmCenter center(OptionsOn(client));
    // With desktop and sound off, a failure counted here can only come from the push.
    common::AlarmSettings s;
    s.desktop = false;
    s.sound = false;
    s.pushUrl = silent.Url().toStdString();
    ASSERT_FALSE(center.SetSettings(s));
    // Short enough that all three posts run out within the 1000 ms pumped below, so the single
    // failure told stands for three that happened.
    center.Push().SetTimeoutMs(300);
    std::vector<std::string> failures;
    QObject::connect(&center, &AlarmCenter::failed,
                     [&](const common::ActionError& e) { failures.push_back(e.message); });

    // The event loop keeps its pace while the posts wait.
    QElapsedTimer beat;
    // The timer fires every 10 ms and restart() returns the time since its last turn. A post that
    // blocked the loop for its 300 ms would show up here as a gap of at least that length.
    qint64 longestGap = 0;
    QTimer pace;
    QObject::connect(&pace, &QTimer::timeout,
                     [&] { longestGap = std::max(longestGap, beat.restart()); });
    beat.start();
    pace.start(10);
    QElapsedTimer call;
    call.start();
    for (int i = 0; i < 3; ++i) center.Raise(Critical("test " + std::to_string(i)));
    // Raise has to return without waiting for the server: three posts waited out one after the
    // other would take 900 ms.
    EXPECT_LT(call.elapsed(), testing::DelayLimitMs(200));
    ASSERT_TRUE(PumpUntil([&] { return silent.requests.size() == 3; }));
    PumpFor(1000);
    EXPECT_EQ(failures.size(), 1u);
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(failures[0].find(silent.Url().toStdString()), std::string::npos) << failures[0];
    EXPECT_LT(longestGap, testing::DelayLimitMs(250));
    EXPECT_EQ(center.Alarms().size(), 3u);
    EXPECT_EQ(center.Push().Delivered(), 0);

    // A server that refuses is a failure too; one that answers ends the failing, so the next
    // failure is told again.
    HttpStandIn refusing(true, 403);
    s.pushUrl = refusing.Url().toStdString();
    ASSERT_FALSE(center.SetSettings(s));
    // The silent server's failure was already told, yet the count goes from 1 to 2: after the new
    // settings a failure is told again, this time with the HTTP status in its text.
    center.Raise(Critical("refused"));
    ASSERT_TRUE(PumpUntil([&] { return failures.size() == 2; }));
    EXPECT_NE(failures[1].find("403"), std::string::npos) << failures[1];
}

TEST_F(AlarmCenterTest, NoNotificationServiceIsToldOnce) {
    // The private bus runs, but nothing has registered the notification service on it, so the
    // calls fail at the bus itself. The alarms must still be listed.
    AlarmCenter center(OptionsOn(client));
    common::AlarmSettings s;
    s.sound = false;
    ASSERT_FALSE(center.SetSettings(s));
    int failures = 0;
    QObject::connect(&center, &AlarmCenter::failed,
                     [&](const common::ActionError&) { ++failures; });
    for (int i = 0; i < 3; ++i) center.Raise(Critical("nobody listens"));
    ASSERT_TRUE(PumpUntil([&] { return failures == 1; }));
    PumpFor(300);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(center.Alarms().size(), 3u);
}

TEST_F(AlarmCenterTest, TheSoundRepeatsUntilAcknowledgedAndOnlyForCritical) {
    AlarmCenter center(OptionsOn(client, 50));
    common::AlarmSettings s;
    s.desktop = false;
    ASSERT_FALSE(center.SetSettings(s));
    // The level is left at its default, which makes no sound; the test alarm sent after it does.
    Alarm info;
    info.kind = "program_finished";
    info.text = "Program finished";
    center.Raise(info);
    EXPECT_FALSE(center.Sound().Sounding());
    center.SendTest();
    ASSERT_EQ(center.Alarms().back().kind, "test");
    EXPECT_TRUE(center.Sound().Sounding());
    ASSERT_TRUE(PumpUntil([&] { return center.Sound().Played() >= 3; }))
        << "played " << center.Sound().Played();
    center.Acknowledge();
    // Read after Acknowledge, so a play that ended just before is counted in. The 300 ms that
    // follow would have room for about six more at 50 ms each.
    const int played = center.Sound().Played();
    PumpFor(300);
    EXPECT_EQ(center.Sound().Played(), played);

    // A sound that cannot be played is told once, however often it is tried.
    AlarmCenter missing([&] {
        AlarmCenter::Options o = OptionsOn(client, 20);
        o.soundFile = dir.filePath(QStringLiteral("no-such-sound.oga"));
        return o;
    }());
    missing.SetSettings(s);
    int failures = 0;
    QObject::connect(&missing, &AlarmCenter::failed,
                     [&](const common::ActionError&) { ++failures; });
    missing.SendTest();
    PumpFor(200);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(missing.Sound().Played(), 0);
}

TEST_F(AlarmCenterTest, ALastingConditionIsDeliveredAgainOnTheCentresClock) {
    StandInNotifications desktop;
    ASSERT_TRUE(desktop.Register(bus.Connect(QStringLiteral("standin-3"))));
    std::int64_t now = 0;
    AlarmCenter::Options o = OptionsOn(client);
    // The centre reads this variable through the reference, so its time stands still until the
    // test changes it, and two minutes pass without waiting.
    o.now = [&] { return now; };
    AlarmCenter center(o);
    common::AlarmSettings s;
    s.sound = false;
    s.repeatMinutes = 2;
    ASSERT_FALSE(center.SetSettings(s));
    station::Event lost{station::EventKind::kLinkLost};
    // The heater was on when the link was lost. With a value of 0 the rules raise no alarm and
    // there would be nothing to repeat.
    lost.value = 80.0;
    center.OnEvent(lost);
    ASSERT_TRUE(PumpUntil([&] { return center.Desktop().Shown() == 1; }));
    // Two minutes are 120 000 ms: this poll comes one second short of the interval, the next one
    // exactly on it.
    now = 119 * 1000;
    center.Poll();
    now = 120 * 1000;
    center.Poll();
    ASSERT_TRUE(PumpUntil([&] { return desktop.calls.size() == 2; }));
    // Told again, it replaces its own notification.
    EXPECT_EQ(desktop.calls[0].replaces, 0u);
    EXPECT_EQ(desktop.calls[1].replaces, 101u);
    center.Acknowledge();
    // Eight minutes after the last telling four more intervals have passed, so only the
    // acknowledgement keeps the desktop at two calls. The list holds both tellings, the first and
    // the repeated one.
    now = 600 * 1000;
    center.Poll();
    PumpFor(200);
    EXPECT_EQ(desktop.calls.size(), 2u);
    EXPECT_EQ(center.Alarms().size(), 2u);
}

TEST(PushSettings, ATokenIsSentOnlyWhereItCannotBeReadOnTheWay) {
    // The flag says whether the address is usable with a token. Plain HTTP passes for this machine
    // alone, where nothing crosses a network; for another host it passes only when no token goes
    // along, as the check after the loop shows.
    const std::pair<const char*, bool> cases[] = {
        {"https://ntfy.example.org/kiln", true},
        {"http://127.0.0.1:8080/hook", true},
        {"http://localhost/hook", true},
        {"http://ntfy.example.org/kiln", false},
        {"ftp://example.org/x", false},
        {"https://user:pw@example.org/", false},
        {"not a url", false},
    };
    for (const auto& [url, usable] : cases) {
        EXPECT_EQ(!PushUrlProblem(url, true).has_value(), usable) << url;
    }
    EXPECT_FALSE(PushUrlProblem("http://ntfy.example.org/kiln", false).has_value());

    QTemporaryDir dir;
    EXPECT_TRUE(ReadPushToken(dir.filePath(QStringLiteral("none")).toStdString()).error);
    const QString open = PrivateFile(dir, QStringLiteral("open"), "tok\n",
                                     QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    const PushToken refused = ReadPushToken(open.toStdString());
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->message.find("tok\n"), std::string::npos);
    EXPECT_NE(refused.error->message.find("chmod 600"), std::string::npos);
    // Only the first line counts, without its line ending, so "tok\r\nsecond\n" gives "tok".
    EXPECT_EQ(ReadPushToken(PrivateFile(dir, QStringLiteral("ok"), "tok\r\nsecond\n").toStdString())
                  .token,
              "tok");
}

TEST(PushSettings, NtfyStyleCarriesTheTextAsTheBodyAndTheLevelAsPriority) {
    HttpStandIn server(true);
    PushNotifier push;
    common::AlarmSettings s;
    // In this style the path names the topic, and the level and the furnace travel as headers,
    // here priority 4 for a warning. No token file is set, so there must be no authorization
    // header either.
    s.pushUrl = server.Url(QStringLiteral("/kiln-alarms")).toStdString();
    s.pushNtfy = true;
    ASSERT_FALSE(push.Configure(s));
    Alarm warning;
    warning.level = Level::kWarning;
    warning.kind = "holdback_waiting";
    warning.text = "Holdback has waited more than 30 min";
    push.Send(warning, QStringLiteral("AB-12345-6789"));
    ASSERT_TRUE(PumpUntil([&] { return push.Delivered() == 1; }));
    ASSERT_EQ(server.requests.size(), 1u);
    const HttpStandIn::Request& r = server.requests[0];
    EXPECT_EQ(r.path, "/kiln-alarms");
    EXPECT_EQ(r.body, "Holdback has waited more than 30 min");
    EXPECT_EQ(r.headers.at("priority"), "4");
    EXPECT_EQ(r.headers.at("title"), "Thermokit AB-12345-6789");
    EXPECT_EQ(r.headers.count("authorization"), 0u);
}

// A test CA and a certificate for 127.0.0.1 it signed, and a second CA that signed nothing here.
bool MakeCertificates(const QTemporaryDir& dir) {
    // Runs in the temporary directory, so the bare file names in the arguments land there. It
    // counts as a success only if the program started, ended by itself within 30 s and returned 0.
    const auto openssl = [&](QStringList args) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("openssl"), args);
        return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    };
    // -nodes leaves the keys without a passphrase, so QSslKey can read the server's key as it is.
    const QStringList ec = {
        QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    QFile ext(dir.filePath(QStringLiteral("ext")));
    ext.open(QIODevice::WriteOnly);
    ext.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    ext.close();
    // The order matters: the last step signs the server's request with the key and certificate of
    // the first. && stops at the first command that fails.
    return openssl(QStringList{"req", "-x509"} + ec +
                   QStringList{"-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj",
                               "/CN=Test CA"}) &&
           openssl(QStringList{"req", "-x509"} + ec +
                   QStringList{"-keyout", "other-ca.key", "-out", "other-ca.crt", "-days", "2",
                               "-subj", "/CN=Other CA"}) &&
           openssl(QStringList{"req"} + ec +
                   QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj",
                               "/CN=localhost"}) &&
           openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                    "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "ext"});
}

TEST(PushSettings, OverHttpsTheServersCertificateIsChecked) {
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) {
        GTEST_SKIP() << "openssl is not installed";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(MakeCertificates(dir));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    const auto chain = QSslCertificate::fromPath(dir.filePath(QStringLiteral("server.crt")));
    ASSERT_FALSE(chain.isEmpty());
    tls.setLocalCertificate(chain.front());
    QFile keyFile(dir.filePath(QStringLiteral("server.key")));
    ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
    tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
    // This concerns a certificate from the client, which has none to show. The client's check of
    // the server, the subject of this test, is not touched by it.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    HttpStandIn server(true, 200, tls);

    common::AlarmSettings s;
    s.pushUrl = server.Url().toStdString();
    s.pushTokenFile = PrivateFile(dir, QStringLiteral("token"), "tk_tls\n").toStdString();
    // Signed by a CA we do not trust: nothing is sent, the failure is told.
    {
        PushNotifier push;
        ASSERT_FALSE(push.Configure(s));
        push.SetCaCertificatesFile(dir.filePath(QStringLiteral("other-ca.crt")));
        std::string failure;
        QObject::connect(&push, &PushNotifier::failed,
                         [&](const common::ActionError& e) { failure = e.message; });
        push.Send(Critical("untrusted"));
        ASSERT_TRUE(PumpUntil([&] { return !failure.empty(); }));
        // The check happens during the handshake, so neither the text nor the token has left the
        // client.
        EXPECT_TRUE(server.requests.empty());
    }
    PushNotifier push;
    ASSERT_FALSE(push.Configure(s));
    push.SetCaCertificatesFile(dir.filePath(QStringLiteral("ca.crt")));
    push.Send(Critical("over TLS"));
    ASSERT_TRUE(PumpUntil([&] { return push.Delivered() == 1; }));
    // The same server has served both notifiers, so one request in all also shows that the refused
    // one did not turn up late.
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.requests[0].headers.at("authorization"), "Bearer tk_tls");
}

}  // namespace
}  // namespace tk::alarms

#include "alarmcenter_test.moc"
