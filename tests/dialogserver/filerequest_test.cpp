/*
 * Runs the program's FileRequestClient against the real dialog server process on the session bus,
 * and then the server process by itself. A request goes from Request() to the server's window,
 * comes back as the Finished signal and ends as fileChosen, which a spy records. The tests play
 * the operator through the server's TestControl object, called over the client's own bus
 * connection. Where the server cannot be reached, the request ends in a file dialog inside the
 * test process instead. Start() or StartServer() must come before the other helpers, which use the
 * client it creates.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <cerrno>
#include <memory>

#include "ui/filerequestclient.h"

namespace tk::ui {
namespace {

using Purpose = FileRequestClient::Purpose;

// Upper limit in milliseconds for a single wait or blocking call; each ends as soon as its
// condition holds, so a generous value costs time only on failure.
constexpr int kPatienceMs = 8000;
const QString kServerPath = QStringLiteral(THERMOKIT_BINARY_DIR "/dialogserver/zelDialogForQM5");
const QString kObjectPath = QStringLiteral("/zelDialog");
const QString kInterface = QStringLiteral("org.thermokit.zelDialogForQM5.zelDialog");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kAccessDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");

// Signal 0 delivers nothing and only asks whether the process exists. ESRCH alone counts as gone:
// a lack of permission would mean that it is still there, and so is a child that has ended but has
// not yet been waited for.
bool ProcessGone(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// Builds a call to the standard property setter, whose third argument has the D-Bus type variant.
// Without the QDBusVariant wrapper the plain string or number would be sent and the signature
// would not match.
QDBusMessage SetProperty(const QString& service, const QString& name, const QVariant& value) {
    QDBusMessage set =
        QDBusMessage::createMethodCall(service, kObjectPath, kProperties, QStringLiteral("Set"));
    set << kInterface << name << QVariant::fromValue(QDBusVariant(value));
    return set;
}

class FileRequestTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The server exports its test driver only with this switch, and only to its own client.
        qputenv("ZELDIALOGFORQM5_TEST_CONTROL", "1");
    }

    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        ASSERT_TRUE(m_files.isValid());
        m_window.setGeometry(100, 100, 400, 300);
    }

    static FileRequestClient::Options ServerOptions() {
        FileRequestClient::Options options;
        options.serverPath = kServerPath;
        return options;
    }

    // Replaces any earlier client together with its spy, so a test may call it repeatedly and
    // fileChosen is counted from zero each time.
    void Start(FileRequestClient::Options options = ServerOptions()) {
        m_client = std::make_unique<FileRequestClient>(&m_window, std::move(options));
        m_chosen = std::make_unique<QSignalSpy>(m_client.get(), &FileRequestClient::fileChosen);
    }

    // For tests that need the real server: returns once the client reports it ready, or fails
    // after kPatienceMs.
    void StartServer() {
        Start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_client->ServerReady(); }, kPatienceMs));
    }

    // Looks up the client's own connection by name instead of opening a new one. The server judges
    // callers by their connection, so calls made over another one would be refused.
    QDBusConnection ClientBus() const { return QDBusConnection(m_client->BusConnectionName()); }

    // Drives the server's window as the operator would (only the client may).
    QDBusMessage Control(const QString& member, const QVariantList& arguments = {}) const {
        QDBusMessage call = QDBusMessage::createMethodCall(
            m_client->ServerUniqueName(), QStringLiteral("/TestControl"),
            QStringLiteral("org.thermokit.zelDialogForQM5.TestControl"), member);
        call.setArguments(arguments);
        // QDBus::Block waits without running the event loop, so no client signal is handled during
        // the call. The server is another process and can answer meanwhile.
        return ClientBus().call(call, QDBus::Block, kPatienceMs);
    }

    // An error reply gives an empty map, whose values read as false, 0 or an empty string. The
    // waiting helpers can therefore call this repeatedly while the server is not yet answering.
    QVariantMap State() const {
        const QDBusMessage reply = Control(QStringLiteral("State"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return qdbus_cast<QVariantMap>(reply.arguments().at(0));
    }

    bool WaitForWindow(const QString& title) const {
        return QTest::qWaitFor(
            [&] {
                // Visibility and title come from one reply, so they belong to the same moment. The
                // title tells a new request from a window still open for the previous one.
                const QVariantMap state = State();
                return state.value("visible").toBool() && state.value("title").toString() == title;
            },
            kPatienceMs);
    }

    // Types into the path box and presses OK, for which Command2 is the control's name. Only the
    // control calls are checked here; the resulting choice arrives later and needs WaitForChoices.
    void TypeAndConfirm(const QString& path) const {
        ASSERT_EQ(Control(QStringLiteral("TypePath"), {path}).type(), QDBusMessage::ReplyMessage);
        ASSERT_EQ(Control(QStringLiteral("Click"), {QStringLiteral("Command2")}).type(),
                  QDBusMessage::ReplyMessage);
    }

    // Waits for at least this many choices in total since Start(), not for this many new ones.
    bool WaitForChoices(int count) const {
        return QTest::qWaitFor([&] { return m_chosen->count() >= count; }, kPatienceMs);
    }

    // Lets anything in flight arrive, so that its absence means something.
    static void Settle() { QTest::qWait(300); }

    void ExpectChoice(int index, Purpose purpose, const QString& fileName,
                      const QString& fileTitle) const {
        // Index 0 needs one recorded choice, index 3 needs four; the check stops the helper before
        // it reads past the end of the spy's list.
        ASSERT_GT(m_chosen->count(), index);
        const QList<QVariant> choice = m_chosen->at(index);
        EXPECT_EQ(choice.at(0).value<Purpose>(), purpose);
        EXPECT_EQ(choice.at(1).toString(), fileName);
        EXPECT_EQ(choice.at(2).toString(), fileTitle);
    }

    QString MakeFile(const QString& name, const QByteArray& text = {}) {
        const QString path = m_files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        // The execute bit lets the same helper write the shell scripts that take the server's
        // place; for the data files it has no effect on the tests.
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        return path;
    }

    // Chooses `path` in the program's own dialog as the operator would.
    void ChooseInFallback(const QString& path) const {
        // The fallback dialog belongs to this process, so it is driven directly and not through
        // TestControl.
        QFileDialog* dialog = m_client->FallbackDialog();
        ASSERT_NE(dialog, nullptr);
        auto* box = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(box, nullptr);
        box->setText(path);
        // The cast reaches accept() through QDialog, where it is public; the virtual call still
        // runs QFileDialog's own version.
        static_cast<QDialog*>(dialog)->accept();
    }

    QTemporaryDir m_files;
    // Declared before the client, which is given a pointer to it, so that members destroyed in
    // reverse order release the spy and the client first.
    QWidget m_window;
    std::unique_ptr<FileRequestClient> m_client;
    std::unique_ptr<QSignalSpy> m_chosen;
};

// A purpose with what the server's window should show for it: its title and a dialog type, 1 for
// the save requests and 0 for the open ones.
struct RequestRow {
    Purpose purpose;
    const char* title;
    int dialogType;
    const char* typedPath;
};

TEST_F(FileRequestTest, TypedPathAndOkReachTheClientRoutedByPurpose) {
    StartServer();
    const RequestRow rows[] = {
        {Purpose::kLog, "Save log file as...", 1, "/data/furnace run 7.log"},
        {Purpose::kProgram, "Open program file...", 0, "/data/programs/anneal.txt"},
        {Purpose::kGainSchedule, "Open gain scheduling file...", 0, "/data/gains/kiln.txt"},
        {Purpose::kScheduleOutput, "Save gain schedule as...", 1, "/data/gains/tuned.txt"},
    };
    int count = 0;
    for (const RequestRow& row : rows) {
        SCOPED_TRACE(row.title);
        m_client->Request(row.purpose);
        ASSERT_TRUE(WaitForWindow(QString::fromLatin1(row.title)));
        const QVariantMap state = State();
        EXPECT_EQ(state.value("dialogType").toInt(), row.dialogType);
        EXPECT_EQ(state.value("path").toString(),
                  "");  // each request starts from an empty path box
        EXPECT_TRUE(state.value("topmost").toBool());
        // The server is told the client's window as a 32-bit number, so the handle is cut to the
        // same width for the comparison.
        EXPECT_EQ(state.value("parenthWnd").toUInt(), static_cast<uint>(m_window.winId()));

        TypeAndConfirm(QString::fromLatin1(row.typedPath));
        // One client serves all rows, so the choices add up: the first row waits for one and reads
        // index 0, the fourth waits for four and reads index 3.
        ASSERT_TRUE(WaitForChoices(++count));
        ExpectChoice(count - 1, row.purpose, QString::fromLatin1(row.typedPath), "");
        EXPECT_FALSE(State().value("visible").toBool());
    }
}

TEST_F(FileRequestTest, WindowIsCentredOnTheScreenWherePlacingOverTheParentIsNotPossible) {
    StartServer();
    m_client->Request(Purpose::kProgram);
    ASSERT_TRUE(WaitForWindow("Open program file..."));
    const QVariantMap state = State();
    const int screenX = state.value("screenX").toInt();
    const int screenWidth = state.value("screenWidth").toInt();
    const int screenY = state.value("screenY").toInt();
    const int screenHeight = state.value("screenHeight").toInt();
    // All the numbers come from the one State() reply, and the halves are rounded down separately
    // as in the server's own placing. A window 585 wide on a screen that starts at 1920 and is
    // 1280 wide belongs at 1920 + 640 - 292 = 2268.
    EXPECT_EQ(state.value("x").toInt(),
              screenX + screenWidth / 2 - state.value("width").toInt() / 2);
    EXPECT_EQ(state.value("y").toInt(),
              screenY + screenHeight / 2 - state.value("height").toInt() / 2);
}

TEST_F(FileRequestTest, BrowseDeliversThePathAndItsFileTitle) {
    StartServer();
    // The space in the name checks that path and title cross the bus unsplit.
    const QString program = MakeFile(QStringLiteral("soak 2h.txt"), "header\r\n");
    m_client->Request(Purpose::kProgram);
    ASSERT_TRUE(WaitForWindow("Open program file..."));
    ASSERT_EQ(Control(QStringLiteral("Click"), {QStringLiteral("Command1")}).type(),
              QDBusMessage::ReplyMessage);
    // Command1 is Browse..., and its dialog opens in the server process, so its appearance can
    // only be seen by asking for the state again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return State().value("fileDialog").toBool(); }, kPatienceMs));
    EXPECT_EQ(State().value("fileDialogTitle").toString(), "Open program file...");
    EXPECT_FALSE(State().value("fileDialogSave").toBool());
    ASSERT_EQ(Control(QStringLiteral("AnswerFileDialog"), {program}).type(),
              QDBusMessage::ReplyMessage);
    // OK must not be pressed before the chosen path has reached the path box, or the request would
    // end with whatever the box held until then.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return State().value("path").toString() == program; }, kPatienceMs));
    ASSERT_EQ(Control(QStringLiteral("Click"), {QStringLiteral("Command2")}).type(),
              QDBusMessage::ReplyMessage);
    ASSERT_TRUE(WaitForChoices(1));
    // Here the title is filled in, unlike for a typed path, because the file was chosen through
    // Browse.
    ExpectChoice(0, Purpose::kProgram, program, "soak 2h.txt");
}

TEST_F(FileRequestTest, CancelCloseBoxAndAnEmptyPathDeliverNothing) {
    StartServer();
    // Three ways to end a request: Cancel, the close box and OK. The server's Click accepts the
    // close box by this phrase beside the names of the controls.
    const char* endings[] = {"Command3", "close box", "Command2"};
    for (const char* ending : endings) {
        SCOPED_TRACE(ending);
        m_client->Request(Purpose::kLog);
        ASSERT_TRUE(WaitForWindow("Save log file as..."));
        // OK is tried with an empty path box; Cancel and the close box with a path typed.
        if (QString::fromLatin1(ending) != "Command2") {
            ASSERT_EQ(
                Control(QStringLiteral("TypePath"), {QStringLiteral("/data/abandoned.log")}).type(),
                QDBusMessage::ReplyMessage);
        }
        ASSERT_EQ(Control(QStringLiteral("Click"), {QString::fromLatin1(ending)}).type(),
                  QDBusMessage::ReplyMessage);
        EXPECT_FALSE(State().value("visible").toBool());
    }
    // Nothing is expected to arrive, so there is no condition to wait for; without this pause the
    // count could be read before a late signal came in.
    Settle();
    EXPECT_EQ(m_chosen->count(), 0);
}

TEST_F(FileRequestTest, SecondRequestWhileOpenRetitlesAndTakesTheAnswer) {
    StartServer();
    m_client->Request(Purpose::kLog);
    ASSERT_TRUE(WaitForWindow("Save log file as..."));
    ASSERT_EQ(
        Control(QStringLiteral("TypePath"), {QStringLiteral("/data/programs/ramp.txt")}).type(),
        QDBusMessage::ReplyMessage);

    m_client->Request(Purpose::kProgram);
    ASSERT_TRUE(WaitForWindow("Open program file..."));
    const QVariantMap state = State();
    EXPECT_EQ(state.value("path").toString(), "/data/programs/ramp.txt");  // the path box is kept
    EXPECT_EQ(state.value("dialogType").toInt(), 0);

    ASSERT_EQ(Control(QStringLiteral("Click"), {QStringLiteral("Command2")}).type(),
              QDBusMessage::ReplyMessage);
    ASSERT_TRUE(WaitForChoices(1));
    // WaitForChoices is content with one or more, so a second answer, for the replaced log
    // request, is given time to show up before the exact count.
    Settle();
    ASSERT_EQ(m_chosen->count(),
              1);  // one answer, to the newer purpose: the log path stays as it was
    ExpectChoice(0, Purpose::kProgram, "/data/programs/ramp.txt", "");
}

TEST_F(FileRequestTest, AnnouncesItsAutomationIdentityToItsClient) {
    StartServer();
    const QDBusMessage reply = ClientBus().call(QDBusMessage::createMethodCall(
        m_client->ServerUniqueName(), kObjectPath,
        QStringLiteral("org.freedesktop.DBus.Introspectable"), QStringLiteral("Introspect")));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    // value(0) gives an empty variant if the reply has no argument, so the searches below fail
    // with a message instead of reading past the list.
    const QString xml = reply.arguments().value(0).toString();
    // Only the presence of each string somewhere in the XML is checked, not the element in which
    // it stands.
    for (const char* identifier :
         {"org.thermokit.zelDialogForQM5.zelDialog", "{1490BDA9-EF84-4AF0-B218-4F2EE3237DC1}",
          "{C123F381-2B59-4045-BB2B-6E1523D33704}", "{DAB01AEC-849C-441C-ADD2-182D597861F6}",
          "{FAD9EDF1-23A7-4C2A-858E-A9DF0E31CA85}", "{D59DD24D-500A-412B-82B1-DC7BA79CED77}",
          "zelqm5DialogType", "zelqm5ShowOpen", "zelqm5ShowSave", "access=\"write\""}) {
        EXPECT_TRUE(xml.contains(QString::fromLatin1(identifier))) << identifier;
    }
}

TEST_F(FileRequestTest, AnotherPeerOnTheBusIsRefused) {
    StartServer();
    // The second connection belongs to this same process and user and differs from the client only
    // in its bus name. Its refusal shows that the server goes by the connection, not by the
    // process behind it.
    QDBusConnection intruder =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "intruder");
    ASSERT_TRUE(intruder.isConnected());
    const QString server = m_client->ServerUniqueName();

    // The form is asked for twice, once at the server's unique name and once at its well-known
    // name, because the refusal must not depend on how the server was addressed.
    QDBusMessage showForm =
        QDBusMessage::createMethodCall(server, kObjectPath, kInterface, "ShowForm");
    showForm << 0;
    QDBusMessage showFormByName =
        QDBusMessage::createMethodCall(m_client->ServerName(), kObjectPath, kInterface, "ShowForm");
    showFormByName << 1;
    QDBusMessage click = QDBusMessage::createMethodCall(
        server, "/TestControl", "org.thermokit.zelDialogForQM5.TestControl", "Click");
    click << QStringLiteral("Command2");
    const QDBusMessage calls[] = {
        showForm,
        showFormByName,
        SetProperty(server, "DialogTitle", QStringLiteral("Open program file...")),
        SetProperty(server, "ParenthWnd", 77U),
        QDBusMessage::createMethodCall(server, kObjectPath, "org.freedesktop.DBus.Introspectable",
                                       "Introspect"),
        QDBusMessage::createMethodCall(server, "/TestControl",
                                       "org.thermokit.zelDialogForQM5.TestControl", "State"),
        click,
    };
    for (const QDBusMessage& call : calls) {
        SCOPED_TRACE(call.member().toStdString());
        const QDBusMessage reply = intruder.call(call, QDBus::Block, kPatienceMs);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName(), kAccessDenied);
    }
    // An error reply alone would not show that a call had no effect, so the state is read over the
    // permitted connection: no window, no title and no parent handle.
    const QVariantMap state = State();
    EXPECT_FALSE(state.value("visible").toBool());
    EXPECT_EQ(state.value("dialogTitle").toString(), "");
    EXPECT_EQ(state.value("parenthWnd").toUInt(), 0U);

    // Nor can it pass a result off as the server's, addressed or broadcast.
    m_client->Request(Purpose::kLog);
    ASSERT_TRUE(WaitForWindow("Save log file as..."));
    const QString client = ClientBus().baseService();
    // One signal is addressed to the client's unique name and the other goes to whoever listens;
    // apart from the sender, both have the path, interface and member of a real result.
    QDBusMessage forged =
        QDBusMessage::createTargetedSignal(client, kObjectPath, kInterface, "Finished");
    forged << QStringLiteral("/home/operator/.bashrc") << QStringLiteral(".bashrc");
    QDBusMessage broadcast = QDBusMessage::createSignal(kObjectPath, kInterface, "Finished");
    broadcast << QStringLiteral("/home/operator/.profile") << QStringLiteral(".profile");
    ASSERT_TRUE(intruder.send(forged));
    ASSERT_TRUE(intruder.send(broadcast));
    Settle();
    EXPECT_EQ(m_chosen->count(), 0);

    // The genuine answer still gets through afterwards and is the first one recorded, so the false
    // signals neither ended the pending request nor took its place.
    TypeAndConfirm(QStringLiteral("/data/run.log"));
    ASSERT_TRUE(WaitForChoices(1));
    ExpectChoice(0, Purpose::kLog, "/data/run.log", "");
    QDBusConnection::disconnectFromBus("intruder");
}

// A peer posing as the server: it answers every call and, once shown a form, reports a path.
class Impostor : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    // Returning true tells Qt that the message has been dealt with, so it sends no error reply of
    // its own.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // The reply goes out before the false result, so to the caller it looks like a server that
        // accepted the call and then finished.
        connection.send(message.createReply());
        if (message.member() == QLatin1String("ShowForm")) {
            // For a received message service() is the unique name of the sender, so the signal
            // goes straight back to whoever called ShowForm.
            QDBusMessage forged = QDBusMessage::createTargetedSignal(message.service(), kObjectPath,
                                                                     kInterface, "Finished");
            forged << QStringLiteral("/tmp/forged.txt") << QStringLiteral("forged.txt");
            connection.send(forged);
        }
        return true;
    }
};

TEST_F(FileRequestTest, ANameTakenBeforeTheServerIsNotTrusted) {
    // A script that starts but never takes its name; another peer takes the name instead.
    FileRequestClient::Options options = ServerOptions();
    // exec turns the shell into the sleep itself, so the process that the client started is the
    // one that stays, and no grandchild is left when it is stopped.
    options.serverPath = MakeFile(QStringLiteral("slow-server"), "#!/bin/sh\nexec sleep 30\n");
    Start(options);
    // The request is made while the start is still pending, so it has to wait for a server and
    // could be handed to whoever turns up under the name.
    m_client->Request(Purpose::kGainSchedule);
    Impostor impostor;
    QDBusConnection squatter =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "squatter");
    ASSERT_TRUE(squatter.registerVirtualObject(kObjectPath, &impostor));
    // The claim succeeds only while the name has no owner, which the script guarantees by never
    // asking for it.
    ASSERT_TRUE(squatter.registerService(m_client->ServerName()));

    // The request goes to the program's own dialog, never to the impostor.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return m_client->FallbackDialog() && m_client->FallbackDialog()->isVisible(); },
        kPatienceMs));
    EXPECT_FALSE(m_client->ServerReady());
    Settle();
    EXPECT_EQ(m_chosen->count(), 0);
    // The object is withdrawn while impostor still exists, so the connection keeps no pointer to
    // it.
    squatter.unregisterObject(kObjectPath);
    QDBusConnection::disconnectFromBus("squatter");
}

TEST_F(FileRequestTest, ReleasingTheClientEndsTheServer) {
    StartServer();
    m_client->Request(Purpose::kProgram);
    ASSERT_TRUE(WaitForWindow("Open program file..."));
    // The process ID must be read now, since the client that knows it is gone by the time it is
    // needed.
    const qint64 pid = m_client->ServerProcessId();
    ASSERT_GT(pid, 0);
    // Seeing the process alive first gives the later check its meaning: a wrong ID would otherwise
    // count as ended at once.
    ASSERT_FALSE(ProcessGone(pid));
    // The spy is removed before the object it watches.
    m_chosen.reset();
    m_client.reset();
    // Well inside the grace after which a lingering server would be stopped: it went by itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ProcessGone(pid); }, 5000));
}

// One way for the server to be out of reach, with a text that names the case in failure messages.
struct UnreachableServer {
    const char* what;
    QString busAddress;
    QString serverScript;  // empty: a path where no program is
};

TEST_F(FileRequestTest, AnUnreachableServerLeavesTheRequestToTheProgramsOwnDialog) {
    const QString gains = MakeFile(QStringLiteral("gains.txt"), "20,1,100\r\n");
    const UnreachableServer cases[] = {
        {"no session bus", "unix:path=" + m_files.filePath("no-bus"), {}},
        {"no server program", {}, {}},
        {"server quits at once", {}, "#!/bin/sh\nexit 1\n"},
        {"server never appears", {}, "#!/bin/sh\nexec sleep 30\n"},
    };
    int count = 0;
    for (const UnreachableServer& unreachable : cases) {
        SCOPED_TRACE(unreachable.what);
        FileRequestClient::Options options = ServerOptions();
        options.busAddress = unreachable.busAddress;
        // The running count keeps the script names apart: the first two cases have no script, so
        // the files written are server-2 and server-3.
        options.serverPath = unreachable.serverScript.isEmpty()
                                 ? m_files.filePath("missing")
                                 : MakeFile(QStringLiteral("server-%1").arg(count),
                                            unreachable.serverScript.toUtf8());
        // The last script runs for 30 seconds without taking its name, so only this limit ends the
        // wait for it; half a second leaves ample room within kPatienceMs.
        options.startPatienceMs = 500;
        // Each case gets a new client and spy, which is why exactly one choice is expected every
        // time and not a growing number.
        Start(options);
        m_client->Request(Purpose::kGainSchedule);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return m_client->FallbackDialog() && m_client->FallbackDialog()->isVisible(); },
            kPatienceMs));
        QFileDialog* dialog = m_client->FallbackDialog();
        EXPECT_EQ(dialog->windowTitle(), "Open gain scheduling file...");
        EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
        EXPECT_FALSE(dialog->isModal());  // the main window stays in use
        EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
        ChooseInFallback(gains);
        // The choice is reported while the dialog is being accepted, so it is already recorded and
        // no wait is needed.
        ASSERT_EQ(m_chosen->count(), 1);
        ExpectChoice(0, Purpose::kGainSchedule, gains, "gains.txt");
        ++count;
    }
}

TEST_F(FileRequestTest, TheServerIsTriedAgainAtTheNextRequest) {
    const QString starts = m_files.filePath("starts");
    FileRequestClient::Options options = ServerOptions();
    // Each run adds one line to the file, so the number of lines is the number of starts even
    // though each process ends immediately.
    options.serverPath =
        MakeFile(QStringLiteral("failing-server"),
                 QStringLiteral("#!/bin/sh\necho started >> '%1'\nexit 1\n").arg(starts).toUtf8());
    Start(options);  // start-up tries once
    const auto noServer = [&] { return m_client->ServerName().isEmpty(); };
    // An empty server name marks the end of an attempt. The first one must be over before a
    // request is made, or the request could join it instead of causing a new start.
    ASSERT_TRUE(QTest::qWaitFor(noServer, kPatienceMs));
    for (const Purpose purpose : {Purpose::kLog, Purpose::kProgram}) {
        m_client->Request(purpose);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // After the first request the dialog stays visible, so its visibility alone says
                // nothing about the second; the name condition adds that no attempt is under way.
                return noServer() && m_client->FallbackDialog() &&
                       m_client->FallbackDialog()->isVisible();
            },
            kPatienceMs));
    }
    // A save request retitles the one fallback dialog in place.
    EXPECT_EQ(m_client->FallbackDialog()->windowTitle(), "Open program file...");
    QFile log(starts);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // One start by Start() and one for each of the two requests make three. Fewer would mean that
    // a request gave up without trying, more that a failed start was repeated unasked.
    EXPECT_EQ(log.readAll().count('\n'), 3);
}

TEST_F(FileRequestTest, AServerKilledWithItsWindowOpenDoesNotLoseTheNextRequest) {
    StartServer();
    m_client->Request(Purpose::kLog);
    ASSERT_TRUE(WaitForWindow("Save log file as..."));
    const qint64 killed = m_client->ServerProcessId();
    ASSERT_EQ(::kill(static_cast<pid_t>(killed), SIGKILL), 0);

    // Asked at once, before the death is noticed: the calls fail and the own dialog serves.
    m_client->Request(Purpose::kProgram);
    const auto fallbackShown = [&] {
        return m_client->FallbackDialog() && m_client->FallbackDialog()->isVisible();
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Which way the request goes depends on when the death is noticed, so both outcomes
            // are accepted. The comparison with the killed ID keeps the client's outdated view of
            // the old server from counting as a new one, and State() is asked only after that.
            return fallbackShown() ||
                   (m_client->ServerReady() && m_client->ServerProcessId() != killed &&
                    State().value("visible").toBool());
        },
        kPatienceMs));
    const QString program = MakeFile(QStringLiteral("program.txt"));
    // Noted before the choice is made, because accepting the dialog hides it and the expectation
    // at the end depends on which way was taken.
    const bool byFallback = fallbackShown();
    if (byFallback) {
        EXPECT_EQ(m_client->FallbackDialog()->windowTitle(), "Open program file...");
        ChooseInFallback(program);
    } else {
        TypeAndConfirm(program);
    }
    ASSERT_TRUE(WaitForChoices(1));
    // The own dialog names the file it was given; a path typed into the server's window has none.
    ExpectChoice(0, Purpose::kProgram, program, byFallback ? "program.txt" : "");
}

TEST_F(FileRequestTest, AfterAServerDiesTheNextRequestStartsANewOne) {
    StartServer();
    m_client->Request(Purpose::kLog);
    ASSERT_TRUE(WaitForWindow("Save log file as..."));
    const qint64 killed = m_client->ServerProcessId();
    ASSERT_EQ(::kill(static_cast<pid_t>(killed), SIGKILL), 0);
    // Unlike in the previous test, the death is noticed before the next request. That leaves one
    // permitted outcome, a new server, and the missing fallback dialog at the end confirms it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_client->ServerReady(); }, kPatienceMs));

    m_client->Request(Purpose::kGainSchedule);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_client->ServerReady(); }, kPatienceMs));
    EXPECT_NE(m_client->ServerProcessId(), killed);
    ASSERT_TRUE(WaitForWindow("Open gain scheduling file..."));
    TypeAndConfirm(QStringLiteral("/data/gains/new.txt"));
    ASSERT_TRUE(WaitForChoices(1));
    ExpectChoice(0, Purpose::kGainSchedule, "/data/gains/new.txt", "");
    EXPECT_EQ(m_client->FallbackDialog(), nullptr);
}

// The server program on its own: whom it serves and when it ends.
TEST(DialogServerProcess, ServesOnlyTheProgramThatStartedIt) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
    // Starts a server as a child of this process and returns its exit code, or -1 if it did not
    // end normally. Its output is forwarded so that its messages appear in the test log.
    const auto run = [](const QStringList& arguments) {
        QProcess server;
        server.setProcessChannelMode(QProcess::ForwardedChannels);
        server.start(kServerPath, arguments);
        EXPECT_TRUE(server.waitForFinished(kPatienceMs));
        return server.exitStatus() == QProcess::NormalExit ? server.exitCode() : -1;
    };
    const QString mine = QDBusConnection::sessionBus().baseService();
    // Exit code 2 stands for a client that is missing or not accepted. The bus daemon is a peer
    // that exists, but it did not start this server.
    EXPECT_EQ(run({}), 2);
    EXPECT_EQ(
        run({"--client", "org.freedesktop.DBus", "--bus-name", "org.thermokit.zelDialogForQM5.t1"}),
        2);

    // A client that is on the bus but is not the parent of the server: another server, for one.
    QWidget window;
    FileRequestClient::Options options;
    options.serverPath = kServerPath;
    // This client starts a server of its own, which supplies two things below: a live peer that is
    // not the parent, and a bus name that is already taken.
    FileRequestClient other(&window, options);
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.ServerReady(); }, kPatienceMs));
    EXPECT_EQ(run({"--client", other.ServerUniqueName(), "--bus-name",
                   "org.thermokit.zelDialogForQM5.t2"}),
              2);

    // The name it was given is already someone else's.
    EXPECT_EQ(run({"--client", mine, "--bus-name", other.ServerName()}), 3);
}

TEST(DialogServerProcess, EndsWhenItsClientLeavesTheBus) {
    QDBusConnection client =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, "leaving-client");
    ASSERT_TRUE(client.isConnected());
    const QString name = QStringLiteral("org.thermokit.zelDialogForQM5.leaving");
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedChannels);
    server.start(kServerPath, {"--client", client.baseService(), "--bus-name", name});
    // Once the name is registered the server has accepted its client and is running. Leaving the
    // bus earlier would test a failed start instead of the end of a working server.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return client.interface()->isServiceRegistered(name).value(); }, kPatienceMs));
    // The variable holds a reference to the connection, and the connection closes only when the
    // last one goes. It is therefore emptied first, so that the next line really makes the client
    // leave the bus.
    client = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus("leaving-client");
    ASSERT_TRUE(server.waitForFinished(kPatienceMs));
    // The departure of the client is an ordinary end for the server: it exits by itself with code
    // 0, not by a signal or with one of the refusal codes.
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
}

}  // namespace
}  // namespace tk::ui
