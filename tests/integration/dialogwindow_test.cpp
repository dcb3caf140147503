#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QApplication>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "support/eventloop.h"
#include "support/filesizelimit.h"
#include "support/furnacelimit.h"
#include "support/privateruntime.h"
#include "support/simprocess.h"
#include "support/timing.h"
#include "ui/controller.h"
#include "ui/mainwindow.h"
#include "ui_mainwindow.h"

using tk::testing::FileSizeLimit;

namespace tk::ui {
namespace {

using testing::PumpFor;
using testing::PumpUntil;
using testing::ReadBytes;
using testing::SimProcess;
using testing::WriteBytes;

using testing::kPatienceMs;
constexpr int kWatchMs = 3000;
// A tick every 500 ms, none more than 100 ms late (the slack grows under the sanitizers).
constexpr qint64 kLongestGapMs = 500 + testing::DelayLimitMs(100);

const QString kServerPath = QStringLiteral(THERMOKIT_BINARY_DIR "/dialogserver/zelDialogForQM5");
const QString kTestControl = QStringLiteral("org.thermokit.zelDialogForQM5.TestControl");
const QString kServerNamePrefix = QStringLiteral("org.thermokit.zelDialogForQM5.client");

struct TickGaps {
    qint64 worstMs = 0;
    int ticks = 0;
};

// The whole window on a virtual board process and a private session bus, with the file-dialog
// server the program starts for itself: the cycle while the operator chooses a file, where the
// chosen file goes, and a shut-down whose settings file cannot be written.
class DialogWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The server exports its test driver only with this switch, and only to its own client.
        qputenv("ZELDIALOGFORQM5_TEST_CONTROL", "1");
    }

    void SetUp() override {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
        ASSERT_TRUE(m_runtime.isValid());
        ASSERT_TRUE(m_files.isValid());
        m_fifo = m_runtime.filePath("control");
        m_board = std::make_unique<SimProcess>(
            QStringList{"--name", "vboard-dialog", "--serial", "12345678901", "--control", m_fifo});
        ASSERT_TRUE(m_board->Ok());
        // A settings file that reads back whole, so no start-up message is in the way.
        m_settingsPath = m_files.filePath("config.ini");
        ASSERT_TRUE(WriteBytes(m_settingsPath,
                               ReadBytes(THERMOKIT_TEST_DATA "/settings/default-config.ini")));
    }

    void TearDown() override {
        if (m_controller && !m_controller->ShutDownComplete()) {
            m_window.close();
            PumpUntil([&] { return m_controller->ShutDownComplete(); });
        }
        m_controller.reset();
        CloseMessageBoxes();
        m_board.reset();
    }

    void Start(bool useDialogServer) {
        Controller::Options options;
        options.dialogServerPath = kServerPath;
        options.useDialogServer = useDialogServer;
        options.settingsPath = m_settingsPath;
        m_controller = std::make_unique<Controller>(m_window, m_clock, options);
        QObject::connect(m_controller.get(), &Controller::messageShown,
                         [this](const QString& title, const QString& text) {
                             m_messages.emplace_back(title, text);
                         });
        m_controller->Load();
        tk::testing::SetRigFurnaceLimit(m_controller->Furnace());
        m_window.show();
    }

    // The operator's way in: "Search for devices" finds the virtual board, its row is used.
    void SearchAndConnect() {
        QCoro::waitFor(m_controller->Search());
        Ui::MainWindow& ui = m_window.Form();
        ASSERT_EQ(ui.List1->count(), 2);
        ASSERT_TRUE(ui.List1->item(1)->text().startsWith("vboard-dialog\t"));
        ui.List1->setCurrentRow(1);
        m_controller->ConnectSelected();
        ASSERT_TRUE(PumpUntil([&] { return m_controller->Connected(); }));
        // The first tick comes one period after connecting.
        ASSERT_TRUE(WatchTicks(1200).ticks >= 1);
    }

    // Writes a control command to the board and returns its answer.
    QString Ask(const QString& command) {
        QFile fifo(m_fifo);
        if (!fifo.open(QIODevice::WriteOnly)) return {};
        fifo.write((command + "\n").toUtf8());
        fifo.close();
        return m_board->ReadLine();
    }

    // The gaps between completed ticks on the steady clock while the event loop runs for `ms`,
    // with nothing else going on in this process.
    TickGaps WatchTicks(int ms) {
        TickGaps gaps;
        std::optional<std::chrono::steady_clock::time_point> last;
        const QMetaObject::Connection watch =
            QObject::connect(&m_controller->Cycle(), &control::ControlCycle::tickCompleted, [&] {
                const auto now = std::chrono::steady_clock::now();
                if (last) {
                    const auto gap =
                        std::chrono::duration_cast<std::chrono::milliseconds>(now - *last);
                    gaps.worstMs = std::max<qint64>(gaps.worstMs, gap.count());
                }
                last = now;
                ++gaps.ticks;
            });
        PumpFor(ms);
        QObject::disconnect(watch);
        return gaps;
    }

    void ExpectSteadyTicks(const char* scene) {
        const TickGaps gaps = WatchTicks(kWatchMs);
        std::printf("[ tick gaps ] %s: worst %lld ms over %d ticks\n", scene,
                    static_cast<long long>(gaps.worstMs), gaps.ticks);
        RecordProperty(std::string("worst_gap_ms_") + scene, static_cast<int>(gaps.worstMs));
        EXPECT_GE(gaps.ticks, kWatchMs / 500 - 1) << scene;
        EXPECT_LE(gaps.worstMs, kLongestGapMs) << scene;
    }

    // The program's file-request client has a bus connection of its own, and the server it
    // started serves that connection alone. The server's private bus name is made from the
    // client's unique name; the client's connection is found by the name it goes by.
    bool FindServer() {
        const QStringList names =
            QDBusConnection::sessionBus().interface()->registeredServiceNames().value();
        for (int n = 1; n <= 64; ++n) {
            const QString connectionName = QStringLiteral("thermokit-file-requests-%1").arg(n);
            const QDBusConnection bus(connectionName);
            if (!bus.isConnected()) continue;
            QString id = bus.baseService().mid(1);
            id.replace(QLatin1Char('.'), QLatin1Char('_'));
            for (const QString& name : names) {
                if (!name.startsWith(kServerNamePrefix + id + QStringLiteral(".server"))) continue;
                const QString owner =
                    QDBusConnection::sessionBus().interface()->serviceOwner(name).value();
                if (owner.isEmpty()) continue;
                m_clientConnection = connectionName;
                m_serverUniqueName = owner;
                return true;
            }
        }
        return false;
    }

    // Drives the server's window as the operator would; only the program's own connection may.
    QDBusMessage Control(const QString& member, const QVariantList& arguments = {}) const {
        QDBusMessage call = QDBusMessage::createMethodCall(
            m_serverUniqueName, QStringLiteral("/TestControl"), kTestControl, member);
        call.setArguments(arguments);
        return QDBusConnection(m_clientConnection).call(call, QDBus::Block, kPatienceMs);
    }

    QVariantMap ServerState() const {
        const QDBusMessage reply = Control(QStringLiteral("State"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
        return qdbus_cast<QVariantMap>(reply.arguments().at(0));
    }

    bool Drive(const QString& member, const QVariantList& arguments = {}) const {
        return Control(member, arguments).type() == QDBusMessage::ReplyMessage;
    }

    // "Load program" in the main window, answered in the server's window through Browse...
    void ChooseProgramByBrowsing(const QString& path) {
        m_window.Form().Command14->click();
        ASSERT_TRUE(PumpUntil([&] {
            const QVariantMap state = ServerState();
            return state.value("visible").toBool() &&
                   state.value("title").toString() == "Open program file...";
        }));
        ASSERT_TRUE(Drive(QStringLiteral("Click"), {QStringLiteral("Command1")}));
        ASSERT_TRUE(PumpUntil([&] { return ServerState().value("fileDialog").toBool(); }));
        ASSERT_TRUE(Drive(QStringLiteral("AnswerFileDialog"), {path}));
        ASSERT_TRUE(PumpUntil([&] { return ServerState().value("path").toString() == path; }));
        ASSERT_TRUE(Drive(QStringLiteral("Click"), {QStringLiteral("Command2")}));
    }

    QFileDialog* FallbackDialog() const {
        auto* dialog = m_window.findChild<QFileDialog*>();
        return dialog && dialog->isVisible() ? dialog : nullptr;
    }

    QString MakeFile(const QString& name, const QByteArray& bytes) {
        const QString path = m_files.filePath(name);
        EXPECT_TRUE(WriteBytes(path, bytes));
        return path;
    }

    static std::vector<QMessageBox*> MessageBoxes() {
        std::vector<QMessageBox*> boxes;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box && box->isVisible()) boxes.push_back(box);
        }
        return boxes;
    }

    static void CloseMessageBoxes() {
        for (QMessageBox* box : MessageBoxes()) box->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    testing::PrivateRuntime m_runtime;
    QTemporaryDir m_files;
    QString m_fifo;
    QString m_settingsPath;
    std::unique_ptr<SimProcess> m_board;
    common::SteadyClock m_clock;
    MainWindow m_window;
    std::unique_ptr<Controller> m_controller;
    std::vector<std::pair<QString, QString>> m_messages;
    QString m_clientConnection;
    QString m_serverUniqueName;
};

const QByteArray kGoodProgram =
    "Step,Temperature,Duration,Flags\r\n"
    "1,25,30,1\r\n"
    "2,150,60,0\r\n"
    "3,100,0,2\r\n";
const QByteArray kBadProgram =
    "Step,Temperature,Duration,Flags\r\n"
    "1,25,30,1\r\n"
    "2,hot,60,0\r\n"
    "3,100,0,2\r\n";

TEST_F(DialogWindowTest, TheCycleTicksOnWhileTheServersWindowsAreOpenAndAChosenProgramLoads) {
    const QString good = MakeFile("anneal.txt", kGoodProgram);
    const QString bad = MakeFile("broken.txt", kBadProgram);
    Start(true);
    ASSERT_TRUE(PumpUntil([&] { return FindServer(); })) << "the program started no server";
    ASSERT_NO_FATAL_FAILURE(SearchAndConnect());
    Ui::MainWindow& ui = m_window.Form();
    const QString logPath = ui.Text4->text();

    ui.Command14->click();  // "Load program"
    ASSERT_TRUE(PumpUntil([&] {
        const QVariantMap state = ServerState();
        return state.value("visible").toBool() &&
               state.value("title").toString() == "Open program file...";
    }));
    ExpectSteadyTicks("choose_file_window");

    ASSERT_TRUE(Drive(QStringLiteral("Click"), {QStringLiteral("Command1")}));  // Browse...
    ASSERT_TRUE(PumpUntil([&] { return ServerState().value("fileDialog").toBool(); }));
    ExpectSteadyTicks("system_file_dialog");

    // The system dialog's choice goes into the path box, and OK sends it to the program.
    ASSERT_TRUE(Drive(QStringLiteral("AnswerFileDialog"), {good}));
    ASSERT_TRUE(PumpUntil([&] { return ServerState().value("path").toString() == good; }));
    ASSERT_TRUE(Drive(QStringLiteral("Click"), {QStringLiteral("Command2")}));
    ASSERT_TRUE(PumpUntil([&] { return ui.Text17->toPlainText() == "anneal.txt"; }));
    const control::SetpointProgram& program = m_controller->Cycle().Program();
    EXPECT_EQ(program.State(), control::ProgramState::kStopped);
    EXPECT_EQ(program.FileTitle(), "anneal.txt");
    const control::ProgramTable loaded = program.Table();
    ASSERT_EQ(loaded.size(), 3U);
    EXPECT_EQ(loaded[1], (control::ProgramRow{150, 60, 0}));
    // Routed as a program: the log path and the gain schedule are untouched.
    EXPECT_EQ(ui.Text4->text(), logPath);
    EXPECT_TRUE(ui.Text25->toPlainText().isEmpty());
    EXPECT_TRUE(m_messages.empty());

    // A file the loader refuses is reported, and the program loaded before stays.
    ASSERT_NO_FATAL_FAILURE(ChooseProgramByBrowsing(bad));
    ASSERT_TRUE(PumpUntil([&] { return !m_messages.empty(); }));
    ASSERT_EQ(m_messages.size(), 1U);
    EXPECT_EQ(m_messages[0].first, "Error");
    EXPECT_TRUE(m_messages[0].second.startsWith("broken.txt, line 3"))
        << m_messages[0].second.toStdString();
    EXPECT_EQ(ui.Text17->toPlainText(), "anneal.txt");
    EXPECT_EQ(program.FileTitle(), "anneal.txt");
    EXPECT_EQ(program.Table(), loaded);
    // The message is not modal: the cycle goes on behind it.
    EXPECT_GE(WatchTicks(1200).ticks, 2);
}

TEST_F(DialogWindowTest, TheCycleTicksOnWhileTheProgramsOwnDialogIsOpen) {
    const QString good = MakeFile("anneal.txt", kGoodProgram);
    Start(false);  // no server: the program's own dialog serves the request
    ASSERT_NO_FATAL_FAILURE(SearchAndConnect());
    Ui::MainWindow& ui = m_window.Form();

    ui.Command14->click();
    ASSERT_TRUE(PumpUntil([&] { return FallbackDialog() != nullptr; }));
    EXPECT_EQ(FallbackDialog()->windowTitle(), "Open program file...");
    EXPECT_FALSE(FallbackDialog()->isModal());
    ExpectSteadyTicks("own_fallback_dialog");

    QFileDialog* dialog = FallbackDialog();
    ASSERT_NE(dialog, nullptr);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(good);
    static_cast<QDialog*>(dialog)->accept();
    ASSERT_TRUE(PumpUntil([&] { return ui.Text17->toPlainText() == "anneal.txt"; }));
    EXPECT_EQ(m_controller->Cycle().Program().Table().size(), 3U);
}

TEST_F(DialogWindowTest, ASaveThatFailsAtShutDownIsReportedAndKeepsThePreviousFile) {
    const QByteArray previous = ReadBytes(THERMOKIT_TEST_DATA "/settings/changed-config.ini");
    ASSERT_GT(previous.size(), 200);
    ASSERT_TRUE(WriteBytes(m_settingsPath, previous));
    Start(false);
    ASSERT_TRUE(m_messages.empty()) << "the previous file reads back whole";
    ASSERT_NO_FATAL_FAILURE(SearchAndConnect());

    // The heater is on, and a setting differs from the file, so the save would change it.
    Ui::MainWindow& ui = m_window.Form();
    ui.Option3->setChecked(true);
    m_window.Fields().manualPower.SetCaption("50");
    ASSERT_GE(WatchTicks(1200).ticks, 2);
    ASSERT_EQ(Ask("power?"), "power 2048");

    // The disk fills up just as the window closes: the new file cannot be written whole. The
    // limit holds until the message is up, so nothing else of the shut-down meets it.
    auto limit = std::make_optional<FileSizeLimit>(100);
    ASSERT_TRUE(limit->Ok());
    QObject::connect(m_controller.get(), &Controller::messageShown, [&limit] { limit.reset(); });
    m_window.close();
    ASSERT_TRUE(PumpUntil([&] { return m_controller->ShutDownComplete(); }, 5000));
    limit.reset();

    ASSERT_EQ(m_messages.size(), 1U);
    EXPECT_EQ(m_messages[0].first, "Error");
    EXPECT_EQ(m_messages[0].second, "Error saving to config.ini.");
    const std::vector<QMessageBox*> boxes = MessageBoxes();
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0]->windowTitle(), "Error");
    EXPECT_EQ(boxes[0]->text(), "Error saving to config.ini.");
    EXPECT_EQ(boxes[0]->standardButtons(), QMessageBox::Ok);

    // Shut-down went on: the heater is off and the window is gone.
    EXPECT_EQ(Ask("power?"), "power 0");
    EXPECT_FALSE(m_window.isVisible());
    // The previous file is whole, and nothing half-written lies beside it: only the safety
    // record and the board's knowledge file (the furnace maximum the rig set).
    EXPECT_EQ(ReadBytes(m_settingsPath), previous);
    furnace::Furnace& furnace = m_controller->Furnace();
    QStringList expected{QStringLiteral("config.ini"),
                         QFileInfo(furnace.SafetyRecord().Path()).fileName(),
                         QString::fromStdString(furnace::Furnace::KnowledgePathFor(
                                                    m_settingsPath, furnace.BoardSerial())
                                                    .filename()
                                                    .string())};
    expected.sort();
    EXPECT_EQ(QDir(m_files.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
}

}  // namespace
}  // namespace tk::ui
