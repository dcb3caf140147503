#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/clock.h"
#include "control/controlcycle.h"
#include "device/boardconnection.h"
#include "device/boardlink.h"
#include "support/eventloop.h"
#include "support/furnacelimit.h"
#include "support/privateruntime.h"
#include "support/simprocess.h"
#include "support/simtransport.h"
#include "support/timing.h"
#include "ui/controller.h"
#include "ui/filerequestclient.h"
#include "ui/mainwindow.h"
#include "ui_mainwindow.h"

namespace tk::ui {
namespace {

using namespace std::chrono_literals;
using testing::PumpFor;
using testing::PumpUntil;
using testing::ReadBytes;
using testing::SimProcess;
using testing::WriteBytes;

using testing::kPatienceMs;
// The window must serve its events this soon, whatever the board does. A waiting tick shows as
// seconds; a machine loaded by another build delays a healthy loop by up to about 100 ms.
constexpr qint64 kLoopDelayLimitMs = testing::DelayLimitMs(200);
// A board that is gone or without power is retried without spinning: at most this share of a core.
constexpr double kRetryCpuShare = testing::CpuShareLimit(0.2);
// Manual power 30 % and relay 1 on, relay 2 off: what the board must hold after every recovery.
const QString kPowerWord = QStringLiteral("power 1228");
const QString kRelays = QStringLiteral("relays=1");
const QString kServerPath = QStringLiteral(THERMOKIT_BINARY_DIR "/dialogserver/zelDialogForQM5");

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A 10 ms timer on the window's thread: how late it fires is how long the window could not
// serve an event. It also notes every notice the window shows, in order.
class LoopProbe {
public:
    explicit LoopProbe(const Controller& controller) : m_controller(controller) {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kPeriodMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Sample(); });
        m_since.start();
        m_timer.start();
    }

    qint64 WorstDelayMs() const { return m_worstMs; }
    const std::vector<QString>& Notices() const { return m_notices; }
    bool Saw(const QString& part) const {
        return std::any_of(m_notices.begin(), m_notices.end(),
                           [&](const QString& n) { return n.contains(part); });
    }

private:
    static constexpr qint64 kPeriodMs = 10;

    void Sample() {
        const qint64 gap = m_since.restart();
        m_worstMs = std::max(m_worstMs, gap - kPeriodMs);
        const QString notice = m_controller.NoticeText();
        if (!notice.isEmpty() && (m_notices.empty() || m_notices.back() != notice)) {
            m_notices.push_back(notice);
        }
    }

    const Controller& m_controller;
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_worstMs = 0;
    std::vector<QString> m_notices;
};

struct LogCheck {
    int rows = 0;
    bool wholeLines = false;  // every line ends with CR LF, the last one too
    bool rowsWellFormed = false;
};

// A data log as the program writes it: a start line, the header, rows of five numbers, a stop
// line; the same again for every run.
LogCheck CheckLog(const QByteArray& bytes, int columns = 5) {
    LogCheck check;
    check.wholeLines = bytes.endsWith("\r\n");
    QList<QByteArray> lines = bytes.split('\n');
    lines.removeLast();  // after the last line end
    check.rowsWellFormed = true;
    for (const QByteArray& line : lines) {
        if (!line.endsWith('\r') || line.count('\r') != 1) check.wholeLines = false;
        const QByteArray text = line.chopped(line.endsWith('\r') ? 1 : 0);
        if (text.startsWith("Logging started at ") || text.startsWith("Logging stopped at ") ||
            text.startsWith("Time\t")) {
            continue;
        }
        ++check.rows;
        const QList<QByteArray> fields = text.split('\t');
        if (fields.size() != columns) check.rowsWellFormed = false;
        for (const QByteArray& field : fields) {
            bool number = false;
            field.trimmed().toDouble(&number);
            if (!number) check.rowsWellFormed = false;
        }
    }
    return check;
}

// The whole program against a virtual board that runs as its own process on a pseudo-terminal
// and is told through its control FIFO to misbehave: manual power and relays are set, every tick
// is logged into a file, and a probe watches the event loop.
class FaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_runtime.isValid());
        m_fifo = m_runtime.filePath("control");
        m_logPath = m_runtime.filePath("furnace.log");
        m_settingsPath = m_runtime.filePath("config.ini");
        ASSERT_TRUE(WriteBytes(m_settingsPath,
                               ReadBytes(THERMOKIT_TEST_DATA "/settings/default-config.ini")));
        m_board = std::make_unique<SimProcess>(
            QStringList{"--name", "vboard-faults", "--serial", "12345678901", "--cycle-index", "3",
                        "--relays", "2", "--adc-us-per-sample", "200", "--control", m_fifo});
        ASSERT_TRUE(m_board->Ok());
    }

    void TearDown() override {
        m_probe.reset();
        if (m_controller && !m_controller->ShutDownComplete()) {
            m_window.close();
            PumpUntil([&] { return m_controller->ShutDownComplete(); });
        }
        m_controller.reset();
        m_board.reset();
    }

    void Start(bool useDialogServer = false) {
        Controller::Options options;
        options.useDialogServer = useDialogServer;
        options.dialogServerPath = kServerPath;
        options.settingsPath = m_settingsPath;
        m_controller = std::make_unique<Controller>(m_window, m_clock, options);
        control::ControlCycle& cycle = m_controller->Cycle();
        QObject::connect(&cycle, &control::ControlCycle::tickCompleted, [this] {
            ++m_ticks;
            m_ambients.push_back(m_controller->Cycle().State().ambientTemp);
            m_processes.push_back(m_controller->Cycle().State().processTemp);
        });
        QObject::connect(&m_controller->Connection(), &device::BoardConnection::exchangeGivenUp,
                         [this] { ++m_abandoned; });
        m_controller->Load();
        tk::testing::SetRigFurnaceLimit(m_controller->Furnace());
        m_window.show();
    }

    // Search, connect, and the operator's settings: manual power 30 %, relay 1 on, relay 2 off,
    // every tick logged with all five columns. The probe starts once the cycle runs.
    void StartRunning(bool useDialogServer = false) {
        Start(useDialogServer);
        QCoro::waitFor(m_controller->Search());
        Ui::MainWindow& ui = m_window.Form();
        ASSERT_EQ(ui.List1->count(), 2);
        ui.List1->setCurrentRow(1);
        m_controller->ConnectSelected();
        ASSERT_TRUE(PumpUntil([&] { return m_controller->Connected(); }));

        ui.Option3->setChecked(true);
        m_window.Fields().manualPower.SetCaption("30");
        ui.Option6->setChecked(true);
        ui.Option9->setChecked(true);
        ui.Command10->click();  // relay 1 on
        ui.Command13->click();  // relay 2 off
        for (QCheckBox* box : {ui.Check2, ui.Check3, ui.Check4, ui.Check5, ui.Check6}) {
            box->setChecked(true);
        }
        m_window.Fields().logSkip.SetCaption("1");
        ui.Text4->setText(m_logPath);
        // A tick in flight logs when it completes, so rows and completed ticks count together.
        ui.Command3->click();
        ASSERT_TRUE(m_controller->Log().IsLogging());
        m_ticks = 0;
        m_ambients.clear();
        m_processes.clear();
        ASSERT_TRUE(WaitForTicks(3));
        EXPECT_EQ(Ask("power?"), kPowerWord);
        EXPECT_TRUE(Ask("state?").contains(kRelays));
        m_probe = std::make_unique<LoopProbe>(*m_controller);
    }

    bool WaitForTicks(int more, int limitMs = kPatienceMs) {
        const int target = m_ticks + more;
        return PumpUntil([&] { return m_ticks >= target; }, limitMs);
    }

    // Writes a control command to the board and waits for its answer with the event loop
    // running, so the window is never held up by the test itself. Line events are passed over.
    QString Ask(const QString& command) {
        QFile fifo(m_fifo);
        if (!fifo.open(QIODevice::WriteOnly)) return {};
        fifo.write((command + "\n").toUtf8());
        fifo.close();
        QProcess& board = m_board->Process();
        QString answer;
        PumpUntil([&] {
            while (board.canReadLine()) {
                const QString line = QString::fromUtf8(board.readLine()).trimmed();
                if (!line.startsWith("line ")) {
                    answer = line;
                    return true;
                }
            }
            return false;
        });
        return answer;
    }

    // The window has no notice up and the board holds the commanded power and relays again.
    void ExpectRecovered() {
        ASSERT_TRUE(PumpUntil([&] { return m_controller->NoticeText().isEmpty(); }, 20000))
            << m_controller->NoticeText().toStdString();
        ASSERT_TRUE(WaitForTicks(3));
        EXPECT_EQ(Ask("power?"), kPowerWord);
        EXPECT_TRUE(Ask("state?").contains(kRelays));
    }

    // Stops the log and checks it against the completed ticks; reports the figures.
    void FinishAndReport(const char* fault) {
        const qint64 worst = m_probe->WorstDelayMs();
        m_window.Form().Command4->click();
        ASSERT_FALSE(m_controller->Log().IsLogging());
        const LogCheck log = CheckLog(ReadBytes(m_logPath));
        std::printf("[ fault ] %s: worst event-loop delay %lld ms, %d ticks, %d rows, %d lost\n",
                    fault, static_cast<long long>(worst), m_ticks, log.rows, m_ticks - log.rows);
        RecordProperty("worst_loop_delay_ms", static_cast<int>(worst));
        RecordProperty("rows_lost", m_ticks - log.rows);
        EXPECT_TRUE(log.wholeLines);
        EXPECT_TRUE(log.rowsWellFormed);
        EXPECT_EQ(log.rows, m_ticks) << "a row for every completed tick, and no other";
        EXPECT_LT(worst, kLoopDelayLimitMs);
    }

    testing::PrivateRuntime m_runtime;
    QString m_fifo;
    QString m_logPath;
    QString m_settingsPath;
    std::unique_ptr<SimProcess> m_board;
    common::SteadyClock m_clock;
    MainWindow m_window;
    std::unique_ptr<Controller> m_controller;
    std::unique_ptr<LoopProbe> m_probe;
    int m_ticks = 0;
    int m_abandoned = 0;
    std::vector<double> m_ambients;
    std::vector<double> m_processes;
};

TEST_F(FaultsTest, TheLineDroppedInTheMiddleOfATickAndRestored) {
    ASSERT_NO_FATAL_FAILURE(StartRunning());
    ASSERT_TRUE(PumpUntil([&] { return m_controller->Cycle().State().inTick; }));
    EXPECT_EQ(Ask("drop 3000"), "ok");
    ASSERT_TRUE(PumpUntil([&] { return m_probe->Saw("was lost"); }));
    EXPECT_TRUE(m_probe->Saw("vboard-faults"));
    ASSERT_NO_FATAL_FAILURE(ExpectRecovered());
    EXPECT_EQ(m_abandoned, 0);
    FinishAndReport("line dropped mid-tick, restored after 3 s");
}

TEST_F(FaultsTest, TheBoardSilentForTenSecondsThenAnswering) {
    ASSERT_NO_FATAL_FAILURE(StartRunning());
    EXPECT_EQ(m_controller->Connection().NoAnswerLimit(), device::kNoAnswerLimit);
    const int before = m_ticks;
    EXPECT_EQ(Ask("silent 10000"), "ok");
    // The lost request is waited for through the notice, then given up at the limit.
    ASSERT_TRUE(PumpUntil([&] { return m_probe->Saw("is not answering."); }, 5000));
    EXPECT_EQ(m_abandoned, 0);
    ASSERT_TRUE(PumpUntil([&] { return m_probe->Saw("Re-establishing"); }, 15000));
    EXPECT_LE(m_ticks - before, 1) << "no tick completes while the board is silent";
    ASSERT_NO_FATAL_FAILURE(ExpectRecovered());
    EXPECT_EQ(m_abandoned, 1);
    FinishAndReport("board silent for 10 s");
}

TEST_F(FaultsTest, RepliesByteByByteWithGapsAreSlowNotLost) {
    ASSERT_NO_FATAL_FAILURE(StartRunning());
    // Gaps of 150 ms between reply bytes, and a limit of 400 ms: every reply takes longer than
    // the limit, but the board is never quiet that long, so nothing is given up.
    m_controller->Connection().SetNoAnswerLimit(400ms);
    EXPECT_EQ(Ask("split 150000"), "ok");
    const int before = m_ticks;
    PumpFor(5000);
    EXPECT_GE(m_ticks - before, 4) << "ticks go on back to back";
    EXPECT_TRUE(m_probe->Notices().empty()) << m_probe->Notices().front().toStdString();
    EXPECT_EQ(m_abandoned, 0);
    EXPECT_EQ(Ask("whole"), "ok");
    m_controller->Connection().SetNoAnswerLimit(device::kNoAnswerLimit);
    ASSERT_NO_FATAL_FAILURE(ExpectRecovered());
    // Every reading came out right: the ambient is 22 degrees C exactly.
    for (const double ambient : m_ambients) EXPECT_EQ(ambient, 22.0);
    FinishAndReport("replies byte by byte, 150 ms gaps");
}

// Surplus bytes shift every reply: a shifted reply does not begin with the command code it answers,
// so it is refused and never decoded, the link is brought back in step, and once the surplus stops
// the cycle goes on with every row logged.
TEST_F(FaultsTest, SurplusBytesAreNeverReadAsReadings) {
    ASSERT_NO_FATAL_FAILURE(StartRunning());
    EXPECT_EQ(Ask("surplus 3"), "ok");
    const std::size_t first = m_ambients.size();
    PumpFor(3000);
    // Whatever tick completed during the fault completed with the board's own readings.
    for (std::size_t i = first; i < m_ambients.size(); ++i) EXPECT_EQ(m_ambients[i], 22.0);
    std::printf("[ fault ] surplus 3: %zu ticks completed during the fault\n",
                m_ambients.size() - first);
    EXPECT_EQ(Ask("surplus 0"), "ok");
    EXPECT_EQ(m_abandoned, 0);
    ASSERT_NO_FATAL_FAILURE(ExpectRecovered());
    FinishAndReport("3 surplus bytes after every reply");
}

TEST_F(FaultsTest, AReplyOneByteShortAndThenSilence) {
    ASSERT_NO_FATAL_FAILURE(StartRunning());
    m_controller->Connection().SetNoAnswerLimit(3500ms);
    EXPECT_EQ(Ask("short once"), "ok");
    // The board thinks it has answered; the program waits for the missing byte, which never
    // comes: the notice, then the exchange given up and the port reopened.
    ASSERT_TRUE(PumpUntil([&] { return m_probe->Saw("is not answering."); }, 5000));
    ASSERT_TRUE(PumpUntil([&] { return m_probe->Saw("Re-establishing"); }, 5000));
    ASSERT_NO_FATAL_FAILURE(ExpectRecovered());
    EXPECT_EQ(m_abandoned, 1);
    FinishAndReport("reply one byte short, then silence");
}

TEST_F(FaultsTest, TheBoardResetToItsDefaultsWhileConnected) {
    ASSERT_NO_FATAL_FAILURE(StartRunning());
    // A reset in the middle of an exchange loses the reply: the limit covers that case too.
    m_controller->Connection().SetNoAnswerLimit(3000ms);
    ASSERT_TRUE(PumpUntil([&] { return m_controller->Cycle().State().inTick; }));
    EXPECT_EQ(Ask("reset"), "ok");
    ASSERT_NO_FATAL_FAILURE(ExpectRecovered());
    // The cycle time is only sent when the operator asks ("Update"); the reset board is at 0.
    EXPECT_TRUE(Ask("state?").contains("cycle=0"));
    ASSERT_EQ(m_window.Form().Combo1->currentIndex(), 3);
    m_window.Form().Command7->click();
    ASSERT_TRUE(WaitForTicks(2));
    EXPECT_TRUE(Ask("state?").contains("cycle=3"));
    std::printf("[ fault ] reset: %d exchange(s) given up\n", m_abandoned);
    FinishAndReport("board reset to its defaults");
}

TEST_F(FaultsTest, ABusyBoardThatAnswersLateIsWaitedFor) {
    ASSERT_NO_FATAL_FAILURE(StartRunning());
    EXPECT_EQ(Ask("stall 3000"), "ok");
    ASSERT_TRUE(PumpUntil([&] { return m_probe->Saw("is not answering."); }, 5000));
    ASSERT_NO_FATAL_FAILURE(ExpectRecovered());
    EXPECT_EQ(m_abandoned, 0) << "a late answer is still an answer";
    EXPECT_FALSE(m_probe->Saw("Re-establishing"));
    for (const double ambient : m_ambients) EXPECT_EQ(ambient, 22.0);
    FinishAndReport("board busy for 3 s");
}

TEST_F(FaultsTest, ALongReadingAtASlowSampleRateCompletesEveryTick) {
    ASSERT_NO_FATAL_FAILURE(StartRunning());
    // 15000 samples at 200 us each: the board acknowledges the count, then is silent for 3 s,
    // twice the limit and beyond the 2 s notice, in every tick.
    m_controller->Connection().SetNoAnswerLimit(1500ms);
    m_window.Fields().adcSamples.SetCaption("15000");
    const int before = m_ticks;
    PumpFor(8000);
    EXPECT_GE(m_ticks - before, 2) << "ticks complete, each after its reading";
    EXPECT_TRUE(m_probe->Notices().empty()) << m_probe->Notices().front().toStdString();
    EXPECT_EQ(m_abandoned, 0);
    m_window.Fields().adcSamples.SetCaption("500");
    m_controller->Connection().SetNoAnswerLimit(device::kNoAnswerLimit);
    ASSERT_NO_FATAL_FAILURE(ExpectRecovered());
    FinishAndReport("15000 samples at 200 us per sample");
}

TEST_F(FaultsTest, ABoardBusyLongerThanTheLimitIsReconnected) {
    ASSERT_NO_FATAL_FAILURE(StartRunning());
    // The busy board's late replies can still land in the first tick after the reconnect and
    // read as a wild temperature once, which the safety watch rightly latches; here only the
    // link is on trial.
    m_controller->Choices().safety.sensorCheck = false;
    m_controller->Choices().safety.overTemperatureCheck = false;
    m_controller->Connection().SetNoAnswerLimit(2500ms);
    EXPECT_EQ(Ask("stall 6000"), "ok");
    ASSERT_TRUE(PumpUntil([&] { return m_probe->Saw("Re-establishing"); }, 5000));
    ASSERT_NO_FATAL_FAILURE(ExpectRecovered());
    EXPECT_GE(m_abandoned, 1);
    FinishAndReport("board busy for 6 s, limit 2.5 s");
}

TEST_F(FaultsTest, TheRestOfAGivenUpReplyIsDrainedBeforeTheCycleTalksAgain) {
    ASSERT_NO_FATAL_FAILURE(StartRunning());
    // A reply of 11 bytes 400 ms apart, given up at its first gap: the board goes on sending it
    // for 4 s, across the reopening of the port 2 s later.
    m_controller->Connection().SetNoAnswerLimit(300ms);
    ASSERT_TRUE(PumpUntil([&] { return !m_controller->Cycle().State().inTick; }));
    EXPECT_EQ(Ask("surplus 8"), "ok");
    EXPECT_EQ(Ask("split 400000"), "ok");
    ASSERT_TRUE(PumpUntil([&] { return m_abandoned == 1; }, 5000));
    EXPECT_EQ(Ask("whole"), "ok");
    EXPECT_EQ(Ask("surplus 0"), "ok");
    const std::size_t before = m_ambients.size();
    m_controller->Connection().SetNoAnswerLimit(device::kNoAnswerLimit);
    ASSERT_NO_FATAL_FAILURE(ExpectRecovered());
    EXPECT_EQ(m_abandoned, 1);
    // Not one stale byte (0xA5) reached a tick: an ambient made of them would read 1068 °C.
    ASSERT_GT(m_ambients.size(), before);
    for (std::size_t i = before; i < m_ambients.size(); ++i) EXPECT_EQ(m_ambients[i], 22.0) << i;
    FinishAndReport("rest of a given-up reply drained");
}

TEST_F(FaultsTest, ABoardThatIsGoneIsRetriedWithoutSpinning) {
    ASSERT_NO_FATAL_FAILURE(StartRunning());
    // The cable is pulled and stays out: the port cannot be opened.
    EXPECT_EQ(Ask("drop"), "ok");
    ASSERT_TRUE(PumpUntil([&] { return m_probe->Saw("was lost"); }));
    const double cpu = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    PumpFor(6000);
    const double share = (CpuSeconds() - cpu) / (wall.elapsed() / 1000.0);
    std::printf("[ fault ] board gone: %.1f %% of one core while retrying\n", share * 100.0);
    EXPECT_LT(share, kRetryCpuShare);
    EXPECT_TRUE(m_controller->NoticeText().contains("was lost"));
    EXPECT_EQ(Ask("restore"), "ok");
    ASSERT_NO_FATAL_FAILURE(ExpectRecovered());
    FinishAndReport("board gone for 6 s");
}

TEST_F(FaultsTest, ABoardThatNeverAnswersIsRetriedAtTheLimitWithoutSpinning) {
    ASSERT_NO_FATAL_FAILURE(StartRunning());
    // The port opens every time, but the board has no power: each attempt costs the limit, the
    // 2 s before reopening and the quiet period.
    m_controller->Connection().SetNoAnswerLimit(1000ms);
    EXPECT_EQ(Ask("silent"), "ok");
    const double cpu = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    PumpFor(9000);
    const double share = (CpuSeconds() - cpu) / (wall.elapsed() / 1000.0);
    std::printf("[ fault ] board without power: %d attempts in 9 s, %.1f %% of one core\n",
                m_abandoned, share * 100.0);
    EXPECT_GE(m_abandoned, 2);
    EXPECT_LE(m_abandoned, 3);
    EXPECT_LT(share, kRetryCpuShare);
    EXPECT_EQ(Ask("answer"), "ok");
    ASSERT_NO_FATAL_FAILURE(ExpectRecovered());
    FinishAndReport("board without power for 9 s");
}

TEST_F(FaultsTest, ClosingWhileThePortIsDownEndsAtOnce) {
    ASSERT_NO_FATAL_FAILURE(StartRunning());
    m_controller->Connection().SetNoAnswerLimit(1000ms);
    EXPECT_EQ(Ask("silent"), "ok");
    ASSERT_TRUE(PumpUntil([&] { return m_abandoned == 1; }, 5000));
    QElapsedTimer closing;
    closing.start();
    m_window.close();
    ASSERT_TRUE(PumpUntil([&] { return m_controller->ShutDownComplete(); }, 5000));
    EXPECT_LT(closing.elapsed(), testing::DelayLimitMs(500));
    EXPECT_FALSE(m_window.isVisible());
    EXPECT_FALSE(m_controller->Log().IsLogging());
    EXPECT_TRUE(CheckLog(ReadBytes(m_logPath)).wholeLines);
}

TEST_F(FaultsTest, ExitBeforeConnectingClosesTheWindow) {
    // Nothing to wait for: the shut-down runs to its end inside the close request itself.
    Start();
    ASSERT_TRUE(m_window.isVisible());
    m_window.Form().Command23->click();  // "Exit" on the connection panel
    ASSERT_TRUE(PumpUntil([&] { return m_controller->ShutDownComplete(); }, 5000));
    EXPECT_FALSE(m_window.isVisible());
}

TEST_F(FaultsTest, ClosingOnceThePortIsOpenAgainLeavesTheHeaterOff) {
    ASSERT_NO_FATAL_FAILURE(StartRunning());
    m_controller->Connection().SetNoAnswerLimit(1000ms);
    EXPECT_EQ(Ask("silent 1500"), "ok");
    ASSERT_TRUE(PumpUntil([&] { return m_abandoned == 1; }, 5000));
    // Reopened, and the cycle not yet started while the line must stay quiet.
    ASSERT_TRUE(PumpUntil(
        [&] { return m_controller->Connection().State() == device::LinkState::kDraining; }, 5000));
    EXPECT_FALSE(m_controller->Cycle().TimerActive());
    m_window.close();
    ASSERT_TRUE(PumpUntil([&] { return m_controller->ShutDownComplete(); }, 5000));
    EXPECT_EQ(Ask("power?"), "power 0");
}

// The dialog server killed with SIGKILL while its "Choose file" window is open: the cycle goes
// on, and the next request is served (by the program's own dialog or a new server).
TEST_F(FaultsTest, TheDialogServerKilledWithItsWindowOpen) {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
    qputenv("ZELDIALOGFORQM5_TEST_CONTROL", "1");
    const QString program = m_runtime.filePath("anneal.txt");
    ASSERT_TRUE(WriteBytes(program,
                           "Step,Temperature,Duration,Flags\r\n1,25,30,1\r\n"
                           "2,150,60,0\r\n3,100,0,2\r\n"));
    ASSERT_NO_FATAL_FAILURE(StartRunning(true));
    FileRequestClient* files = m_controller->Files();
    ASSERT_NE(files, nullptr);
    ASSERT_TRUE(PumpUntil([&] { return files->ServerReady(); }));
    const auto state = [&] {
        QDBusMessage call = QDBusMessage::createMethodCall(
            files->ServerUniqueName(), QStringLiteral("/TestControl"),
            QStringLiteral("org.thermokit.zelDialogForQM5.TestControl"), QStringLiteral("State"));
        const QDBusMessage reply =
            QDBusConnection(files->BusConnectionName()).call(call, QDBus::BlockWithGui, 2000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return QVariantMap();
        }
        return qdbus_cast<QVariantMap>(reply.arguments().at(0));
    };
    Ui::MainWindow& ui = m_window.Form();
    ui.Command14->click();  // "Load program"
    ASSERT_TRUE(PumpUntil([&] { return state().value("visible").toBool(); }));

    const qint64 killed = files->ServerProcessId();
    ASSERT_GT(killed, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(killed), SIGKILL), 0);
    const int before = m_ticks;
    PumpFor(3000);
    EXPECT_GE(m_ticks - before, 5) << "the cycle goes on";

    ui.Command14->click();
    const auto fallback = [&] {
        QFileDialog* dialog = files->FallbackDialog();
        return dialog && dialog->isVisible() ? dialog : nullptr;
    };
    ASSERT_TRUE(PumpUntil([&] {
        return fallback() || (files->ServerReady() && files->ServerProcessId() != killed &&
                              state().value("visible").toBool());
    }));
    if (QFileDialog* dialog = fallback()) {
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(program);
        static_cast<QDialog*>(dialog)->accept();
    } else {
        QDBusMessage type = QDBusMessage::createMethodCall(
            files->ServerUniqueName(), QStringLiteral("/TestControl"),
            QStringLiteral("org.thermokit.zelDialogForQM5.TestControl"),
            QStringLiteral("TypePath"));
        type.setArguments({program});
        QDBusConnection bus(files->BusConnectionName());
        ASSERT_EQ(bus.call(type, QDBus::BlockWithGui, 2000).type(), QDBusMessage::ReplyMessage);
        QDBusMessage ok = QDBusMessage::createMethodCall(
            files->ServerUniqueName(), QStringLiteral("/TestControl"),
            QStringLiteral("org.thermokit.zelDialogForQM5.TestControl"), QStringLiteral("Click"));
        ok.setArguments({QStringLiteral("Command2")});
        ASSERT_EQ(bus.call(ok, QDBus::BlockWithGui, 2000).type(), QDBusMessage::ReplyMessage);
    }
    ASSERT_TRUE(PumpUntil([&] { return m_controller->Cycle().Program().Table().size() == 3; }));
    std::printf("[ fault ] dialog server killed: next request served by %s\n",
                fallback() ? "the program's own dialog" : "a new server");
    ASSERT_NO_FATAL_FAILURE(ExpectRecovered());
    FinishAndReport("dialog server killed with its window open");
}

// A log whose writer is killed with SIGKILL keeps every row written before and no torn line.
TEST(LogKilled, EveryRowWrittenBeforeTheKillIsWholeInTheFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("killed.log");
    int reported = 0;
    // Several runs appended to one file, each killed after a different number of rows.
    for (const int after : {1, 7, 40, 150, 400}) {
        QProcess writer;
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start(QStringLiteral(FAULTS_LOGWRITER), {path});
        ASSERT_TRUE(writer.waitForStarted(kPatienceMs));
        int rows = 0;
        QElapsedTimer patience;
        patience.start();
        while (rows < after && patience.elapsed() < 30000) {
            if (!writer.canReadLine()) writer.waitForReadyRead(1000);
            while (writer.canReadLine()) rows = writer.readLine().trimmed().toInt();
            ASSERT_EQ(writer.state(), QProcess::Running);
        }
        ASSERT_GE(rows, after);
        ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
        ASSERT_TRUE(writer.waitForFinished(kPatienceMs));
        // What it said it wrote before it died.
        writer.waitForReadyRead(0);
        while (writer.canReadLine()) rows = writer.readLine().trimmed().toInt();
        reported += rows;

        const LogCheck log = CheckLog(ReadBytes(path));
        EXPECT_TRUE(log.wholeLines) << "killed after " << rows << " rows";
        EXPECT_TRUE(log.rowsWellFormed);
        // Every reported row is there; at most the one it was writing when killed is extra.
        EXPECT_GE(log.rows, reported);
        EXPECT_LE(log.rows, reported + 1);
        reported = log.rows;
    }
}

}  // namespace
}  // namespace tk::ui

namespace tk::control {
namespace {

using namespace std::chrono_literals;
using testing::SimTransport;

// The give-up of a lost exchange by the connection, with the cycle on its link, against the
// virtual board in this process.
class CycleGiveUpTest : public ::testing::Test {
protected:
    CycleGiveUpTest() : connection(MakeBoard()), cycle(clock, fields, choices) {
        cycle.Load();
        connection.SetNoAnswerLimit(200ms);
        QObject::connect(&cycle, &ControlCycle::tickCompleted, [this] { ++ticks; });
        QObject::connect(&connection, &device::BoardConnection::exchangeGivenUp,
                         [this] { ++abandoned; });
        QObject::connect(&connection, &device::BoardConnection::silent, [this] { ++silences; });
        QObject::connect(&cycle, &ControlCycle::linkLost, [this] { ++lost; });
        // As the window does: the cycle stops talking on a lost connection.
        QObject::connect(&connection, &device::BoardConnection::lost, [this] {
            cycle.StopTimer();
            cycle.SetLink(nullptr);
        });
        ControlCycle::Hooks hooks;
        hooks.tickDone = [this](const TickResult&) { ++tickDones; };
        cycle.SetHooks(hooks);
    }

    void SetUp() override {
        ASSERT_TRUE(QCoro::waitFor(connection.Connect({QStringLiteral("vboard"), QString()})));
        link = connection.Link();
        cycle.SetLink(link);
        board->writes.clear();
    }

    std::unique_ptr<SimTransport> MakeBoard() {
        auto made = std::make_unique<SimTransport>();
        board = made.get();
        return made;
    }

    // Holds the reply of the next ADC count back: the board samples for as long as the test
    // likes.
    void HoldTheReadingFor(std::chrono::milliseconds sampling) {
        board->onWrite = [this, sampling](const QByteArray& request) {
            if (request.size() != 2 || board->writes.size() < 2) return;
            if (board->writes.at(board->writes.size() - 2) != QByteArray(1, 0x02)) return;
            board->onWrite = nullptr;
            board->holdReplies = true;
            QTimer::singleShot(sampling, [this] { board->Release(); });
        };
    }

    common::ManualClock clock{1000};
    SimTransport* board = nullptr;
    device::BoardConnection connection;
    device::BoardLink* link = nullptr;
    OperatorFields fields;
    OperatorChoices choices;
    ControlCycle cycle;
    int ticks = 0;
    int abandoned = 0;
    int silences = 0;
    int lost = 0;
    int tickDones = 0;
};

TEST_F(CycleGiveUpTest, ALostRequestEndsTheTickAtTheLimitWithNothingAfterIt) {
    board->onWrite = [&](const QByteArray& request) {
        if (request == QByteArray(1, 0x0A)) board->model.SetSilent();  // relay 1 is lost
    };
    QElapsedTimer elapsed;
    elapsed.start();
    QCoro::waitFor(cycle.RunTicks());
    EXPECT_GE(elapsed.elapsed(), 180);  // a coarse timer may fire 5 % early
    EXPECT_LT(elapsed.elapsed(), testing::DelayLimitMs(2000));
    EXPECT_EQ(abandoned, 1);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(tickDones, 0);
    EXPECT_FALSE(cycle.State().inTick);
    EXPECT_FALSE(cycle.TicksRunning());
    EXPECT_EQ(board->WritesHex().last(), "0a") << "no relay 2 and no power after the lost one";
    // The link is finished with: nothing more goes out on it.
    EXPECT_TRUE(link->IsClosing());
    EXPECT_EQ(connection.State(), device::LinkState::kDown);
    const int writes = board->writes.size();
    cycle.OnTimer();
    ui::PumpFor(50);
    EXPECT_EQ(board->writes.size(), writes);
}

TEST_F(CycleGiveUpTest, AZeroCalibrationGivenUpKeepsTheZeroAndIsAskedAgain) {
    fields.adcZero.SetCaption("12345");
    cycle.RequestZeroCalibration();
    board->onWrite = [&](const QByteArray& request) {
        if (request == QByteArray(1, 0x02)) board->model.SetSilent();  // the zero read is lost
    };
    QCoro::waitFor(cycle.RunTicks());
    ASSERT_EQ(abandoned, 1);
    EXPECT_EQ(fields.adcZero.Caption(), "12345") << "the zero must not be left blank";
    EXPECT_TRUE(cycle.State().zeroCalibrationPending);
    EXPECT_EQ(board->WritesHex(), QStringList{"02"});
}

TEST_F(CycleGiveUpTest, ACycleTimeUpdateGivenUpIsAskedAgain) {
    choices.cycleTimeIndex = 2;
    cycle.RequestCycleTimeUpdate();
    board->onWrite = [&](const QByteArray& request) {
        if (request == QByteArray(1, 0x08)) board->model.SetSilent();
    };
    QCoro::waitFor(cycle.RunTicks());
    ASSERT_EQ(abandoned, 1);
    EXPECT_TRUE(cycle.State().cycleTimeUpdatePending);
}

TEST_F(CycleGiveUpTest, ADeferredTickDoesNotOutliveAGivenUpExchange) {
    board->holdReplies = true;
    auto running = cycle.RunTicks();
    cycle.OnTimer();  // a timer event during the tick
    EXPECT_EQ(cycle.State().deferredCall, "Timer1_Timer");
    QCoro::waitFor(std::move(running));
    EXPECT_EQ(abandoned, 1);
    EXPECT_TRUE(cycle.State().deferredCall.empty());
    EXPECT_EQ(board->writes.size(), 1);
}

TEST_F(CycleGiveUpTest, ClosingBeforeTheLimitIsAClosingNotAGiveUp) {
    board->holdReplies = true;
    auto running = cycle.RunTicks();
    ui::PumpFor(50);
    connection.SetClosing();
    cycle.SetClosing();
    QCoro::waitFor(std::move(running));
    ui::PumpFor(300);  // past the limit
    EXPECT_EQ(abandoned, 0);
    EXPECT_EQ(lost, 0);
    EXPECT_TRUE(cycle.State().inTick);  // a closed-down tick is never finished
}

TEST_F(CycleGiveUpTest, TicksThatCompleteAreNeverGivenUp) {
    for (int i = 0; i < 3; ++i) {
        QCoro::waitFor(cycle.RunTicks());
        clock.Advance(500);
    }
    ui::PumpFor(300);  // past the limit, between ticks
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(abandoned, 0);
    EXPECT_FALSE(link->IsClosing());
}

// The board acknowledges the ADC count and then sends nothing until it has sampled: at a slow
// sample rate that is far beyond the limit, and it is neither given up nor reported.
TEST_F(CycleGiveUpTest, ALongReadingIsWaitedForWithoutANotice) {
    fields.adcSamples.SetCaption("3000");  // 3 s of allowance over the 200 ms limit
    HoldTheReadingFor(2500ms);             // beyond the 2 s notice and the 200 ms limit
    QCoro::waitFor(cycle.RunTicks());
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(abandoned, 0);
    EXPECT_EQ(silences, 0);
    EXPECT_EQ(tickDones, 1);
    EXPECT_EQ(connection.State(), device::LinkState::kRunning);
}

// Everything but the sampling keeps the ordinary limit.
TEST_F(CycleGiveUpTest, TheAcknowledgementOfAReadingKeepsTheOrdinaryLimit) {
    fields.adcSamples.SetCaption("3000");
    board->onWrite = [&](const QByteArray& request) {
        if (request == QByteArray(1, 0x02)) board->holdReplies = true;  // no acknowledgement
    };
    QElapsedTimer elapsed;
    elapsed.start();
    QCoro::waitFor(cycle.RunTicks());
    EXPECT_LT(elapsed.elapsed(), 2000);
    EXPECT_EQ(abandoned, 1);
    EXPECT_EQ(ticks, 0);
}

}  // namespace
}  // namespace tk::control
