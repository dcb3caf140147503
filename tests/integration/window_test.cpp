#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QTimer>
#include <csignal>
#include <memory>

#include "app/terminationsignals.h"
#include "common/clock.h"
#include "support/eventloop.h"
#include "support/privateruntime.h"
#include "support/simprocess.h"
#include "support/windowrig.h"
#include "ui/controller.h"
#include "ui/led.h"
#include "ui/mainwindow.h"
#include "ui_mainwindow.h"

namespace tk::ui {
namespace {

using testing::PumpUntil;
using testing::SimProcess;

// The whole program on a virtual board that runs as its own process on a pseudo-terminal:
// search, connect, ticks, a pulled line, and shut-down.
class WindowTest : public testing::WindowRig {
protected:
    void SetUp() override {
        StartWindow({"--cycle-index", "3", "--relays", "2", "--adc-us-per-sample", "500"});
    }

    void SearchAndConnect() { Connect(); }

    // Connected, in "Manual" power mode at the given power, two ticks done.
    void HeatManually(const char* power) {
        ASSERT_NO_FATAL_FAILURE(Connect());
        m_window.Form().Option3->setChecked(true);
        m_window.Fields().manualPower.SetCaption(power);
        const int seen = Ticks();
        ASSERT_TRUE(PumpUntil([&] { return Ticks() >= seen + 2; }));
    }
};

TEST_F(WindowTest, SearchConnectAndWatchTheReadoutsFollowTheBoard) {
    Ui::MainWindow& ui = m_window.Form();
    QCoro::waitFor(m_controller->Search());
    ASSERT_EQ(ui.List1->count(), 2);
    EXPECT_EQ(ui.List1->item(0)->text(), "Port\tSerial number");
    EXPECT_EQ(ui.List1->item(1)->text(), "vboard-1\t12-34567-8901");

    ui.List1->setCurrentRow(0);  // the header row connects nothing
    QCoro::waitFor(m_controller->ConnectSelected());
    EXPECT_FALSE(m_controller->Connected());

    ui.List1->setCurrentRow(1);
    QCoro::waitFor(m_controller->ConnectSelected());
    ASSERT_TRUE(m_controller->Connected());
    EXPECT_EQ(m_window.windowTitle(),
              "Thermokit v1.4.2                 Device serial number: 12-34567-8901");
    EXPECT_EQ(ui.Combo1->currentText(), "3.64");
    EXPECT_FALSE(ui.LED1->State());
    EXPECT_TRUE(ui.LED2->State());
    EXPECT_FALSE(ui.Frame9->isVisible());

    ASSERT_TRUE(PumpUntil([&] { return Ticks() >= 3; }));
    EXPECT_EQ(ui.Label3->text(), QString::fromUtf8(" 22 \u00B0C"));
    EXPECT_TRUE(ui.Label4->text().endsWith(QString::fromUtf8(" \u00B0C")));
    EXPECT_EQ(ui.Label20->text(), " 0 %");
    EXPECT_EQ(Ask("state?").contains("relays=2"), true) << "the lamps' states go back out";

    // Manual power reaches the board as its word.
    ui.Option3->setChecked(true);
    m_window.Fields().manualPower.SetCaption("30");
    const int seen = Ticks();
    ASSERT_TRUE(PumpUntil([&] { return Ticks() >= seen + 2; }));
    EXPECT_EQ(Ask("power?"), "power 1228");

    if (qEnvironmentVariableIsSet("THERMOKIT_SHOTS")) {
        m_window.grab().save(qEnvironmentVariable("THERMOKIT_SHOTS") + "/running.png");
    }
}

TEST_F(WindowTest, APulledLineShowsANoticeAndTheCycleResumesWhenItIsBack) {
    SearchAndConnect();
    ASSERT_TRUE(PumpUntil([&] { return Ticks() >= 1; }));
    m_board->Signal(SIGUSR1);  // the cable is pulled
    ASSERT_TRUE(PumpUntil([&] { return m_controller->NoticeText().contains("was lost"); }));
    EXPECT_TRUE(m_controller->NoticeText().contains("vboard-1"));
    m_board->Signal(SIGUSR2);  // and plugged in again
    ASSERT_TRUE(PumpUntil([&] { return m_controller->NoticeText().isEmpty(); }, 15000));
    const int seen = Ticks();
    ASSERT_TRUE(PumpUntil([&] { return Ticks() >= seen + 2; }));
}

TEST_F(WindowTest, ASilentBoardIsReportedAndClosingStillLeavesTheHeaterOff) {
    ASSERT_NO_FATAL_FAILURE(HeatManually("100"));
    EXPECT_EQ(Ask("power?"), "power 4095");
    // The board goes quiet: the request it was sent is lost and the tick waits, as it must.
    EXPECT_EQ(Ask("silent 3000"), "ok");
    ASSERT_TRUE(PumpUntil([&] { return m_controller->NoticeText().contains("not answering"); }));
    EXPECT_TRUE(m_controller->Cycle().State().inTick);
    // Once it listens again, closing the window still turns the heater off.
    ASSERT_TRUE(PumpUntil([&] { return Ask("state?").contains("silent=no"); }, 8000));
    m_window.close();
    ASSERT_TRUE(PumpUntil([&] { return m_controller->ShutDownComplete(); }, 5000));
    EXPECT_EQ(Ask("power?"), "power 0");
}

TEST_F(WindowTest, ClosingWhileATickWaitsEndsAtOnceAndLeavesTheHeaterOff) {
    ASSERT_NO_FATAL_FAILURE(HeatManually("50"));
    EXPECT_EQ(Ask("power?"), "power 2048");
    // Wait until a tick is inside its ADC read (250 ms of sampling), then close.
    ASSERT_TRUE(PumpUntil([&] { return m_controller->Cycle().State().inTick; }));
    QElapsedTimer closing;
    closing.start();
    m_window.close();
    ASSERT_TRUE(PumpUntil([&] { return m_controller->ShutDownComplete(); }, 5000));
    // The tick lets go at once; the heater-off exchange then waits for the board to end the
    // sampling it was asked for (at most 250 ms) and is given up after 1 s in any case. Past
    // that, a loaded machine gets another second: a shut-down that waited on anything else (the
    // 2 s notice, the 10 s no-answer limit) fails here.
    EXPECT_LT(closing.elapsed(), 2000);
    EXPECT_FALSE(m_window.isVisible());
    EXPECT_EQ(Ask("power?"), "power 0");
}

TEST_F(WindowTest, ChoosingTheBoardAgainReplacesAConnectThatWaitsForEver) {
    QCoro::waitFor(m_controller->Search());
    Ui::MainWindow& ui = m_window.Form();
    ASSERT_EQ(ui.List1->count(), 2);
    // The board falls silent between the search and the connect: its request is lost.
    EXPECT_EQ(Ask("silent"), "ok");
    ui.List1->setCurrentRow(1);
    m_controller->ConnectSelected();
    ASSERT_TRUE(PumpUntil([&] { return m_controller->NoticeText().contains("not answering"); }));
    EXPECT_FALSE(m_controller->Connected());
    EXPECT_EQ(Ask("answer"), "ok");
    // Nothing comes of the lost request; choosing the board again starts afresh.
    m_controller->ConnectSelected();
    ASSERT_TRUE(PumpUntil([&] { return m_controller->Connected(); }));
    EXPECT_EQ(m_window.windowTitle(),
              "Thermokit v1.4.2                 Device serial number: 12-34567-8901");
    EXPECT_TRUE(m_controller->NoticeText().isEmpty());
}

TEST_F(WindowTest, ATerminationSignalRunsTheShutDown) {
    ASSERT_NO_FATAL_FAILURE(HeatManually("100"));
    EXPECT_EQ(Ask("power?"), "power 4095");
    app::TerminationSignals termination([this] { m_window.close(); });
    ::raise(SIGTERM);
    ASSERT_TRUE(PumpUntil([&] { return m_controller->ShutDownComplete(); }, 5000));
    EXPECT_EQ(Ask("power?"), "power 0");
    EXPECT_TRUE(QFile::exists(m_runtime.filePath("config.ini")));
}

}  // namespace
}  // namespace tk::ui
