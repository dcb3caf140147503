// The safety watch end to end: the whole window on a virtual board that runs as its own process,
// told to misbehave through its control commands. A thermocouple that comes loose while heating
// takes the board's power word to 0 within 2 s and shows the banner; a heater stuck on opens the
// safety relay.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <csignal>
#include <memory>

#include "common/clock.h"
#include "support/eventloop.h"
#include "support/privateruntime.h"
#include "support/simprocess.h"
#include "support/windowrig.h"
#include "ui/controller.h"
#include "ui/mainwindow.h"
#include "ui/safetypanel.h"
#include "ui_mainwindow.h"

namespace tk::ui {
namespace {

using testing::PumpUntil;
using testing::SimProcess;

class SafetyWindowTest : public testing::WindowRig {
protected:
    void SetUp() override { StartWindow({"--relays", "0", "--adc-us-per-sample", "500"}); }
};

TEST_F(SafetyWindowTest, ALooseThermocoupleWhileHeatingTakesThePowerToZeroAndShowsTheBanner) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    Ui::MainWindow& ui = m_window.Form();
    SafetyPanel& panel = m_controller->Safety();
    ui.Option3->setChecked(true);
    m_window.Fields().manualPower.SetCaption("50");
    ASSERT_NO_FATAL_FAILURE(WaitTicks(2));
    ASSERT_EQ(Ask("power?"), "power 2048");
    EXPECT_FALSE(panel.BannerShown());
    // Connected and heating: the computer must not sleep (the lock itself is the bus's affair).
    EXPECT_TRUE(m_controller->Furnace().SleepLock()->Wanted());

    QElapsedTimer since;
    since.start();
    ASSERT_EQ(Ask("tc open"), "ok");
    // Three readings at the rail, 500 ms apart: the power word is 0 well inside 2 s.
    ASSERT_TRUE(PumpUntil([&] { return panel.BannerShown(); }, 5000));
    // The banner comes up inside the detecting tick; the power goes out at that tick's end.
    ASSERT_NO_FATAL_FAILURE(WaitTicks(1));
    EXPECT_EQ(Ask("power?"), "power 0");
    EXPECT_LT(since.elapsed(), 2000) << "a loaded machine may add to this; rerun before chasing";
    EXPECT_TRUE(panel.BannerText().startsWith("Fault at "));
    EXPECT_TRUE(panel.BannerText().contains("ADC 65535")) << panel.BannerText().toStdString();
    EXPECT_TRUE(ui.Option1->isChecked());
    EXPECT_FALSE(panel.AcknowledgeButton()->isEnabled());
    ASSERT_FALSE(panel.History().isEmpty());
    EXPECT_TRUE(panel.History().back().contains("Fault"));
    // The cycle goes on under the banner.
    ASSERT_NO_FATAL_FAILURE(WaitTicks(2));
    Shot("safety-banner.png");

    // Mended: Acknowledge is offered, removes the banner, and the power stays Off.
    ASSERT_EQ(Ask("tc ok"), "ok");
    ASSERT_TRUE(PumpUntil([&] { return panel.AcknowledgeButton()->isEnabled(); }, 5000));
    panel.AcknowledgeButton()->click();
    EXPECT_FALSE(panel.BannerShown());
    EXPECT_TRUE(panel.History().back().contains("Acknowledged"));
    ASSERT_NO_FATAL_FAILURE(WaitTicks(2));
    EXPECT_TRUE(ui.Option1->isChecked());
    EXPECT_EQ(Ask("power?"), "power 0");
    // Power 0 and no program: sleeping is allowed again.
    EXPECT_FALSE(m_controller->Furnace().SleepLock()->Wanted());
}

TEST_F(SafetyWindowTest, AHeaterStuckOnOpensTheSafetyRelay) {
    Ui::MainWindow& ui = m_window.Form();
    SafetyPanel& panel = m_controller->Safety();
    control::SupervisorSettings safety = m_controller->Choices().safety;
    safety.safetyRelay = control::SafetyRelay::kRelay1;
    // A short window keeps the test short; the furnace at full power rises far more than this.
    safety.windowS = 10.0;
    safety.minRiseC = 0.5;
    ASSERT_TRUE(m_controller->Door().SetSafetySettings(safety, station::Source::kTest).Ok());
    // The safety relay's own controls are locked and say why.
    EXPECT_FALSE(ui.Option6->isEnabled());
    EXPECT_FALSE(ui.Command10->isEnabled());
    EXPECT_TRUE(ui.Command10->toolTip().contains("safety relay"));
    EXPECT_TRUE(ui.Option9->isEnabled());

    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_NO_FATAL_FAILURE(WaitTicks(2));
    EXPECT_TRUE(Ask("state?").contains("relays=1")) << "held on while no fault is latched";

    ASSERT_EQ(Ask("heater stuck"), "ok");
    ASSERT_TRUE(PumpUntil([&] { return panel.BannerShown(); }, 40000));
    ASSERT_NO_FATAL_FAILURE(WaitTicks(1));
    EXPECT_TRUE(Ask("state?").contains("relays=0"));
    EXPECT_EQ(Ask("power?"), "power 0");
    m_window.findChild<QPushButton*>(QStringLiteral("SafetyButton"))->click();
    EXPECT_TRUE(m_controller->SafetyWindow().isVisible());
    // Both columns of settings show whole: nothing to scroll.
    auto* scroll = m_controller->SafetyWindow().findChild<QScrollArea*>("SafetyScroll");
    ASSERT_NE(scroll, nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_GE(scroll->viewport()->width(), scroll->widget()->minimumSizeHint().width());
    if (qEnvironmentVariableIsSet("THERMOKIT_SHOTS")) {
        m_controller->SafetyWindow().grab().save(qEnvironmentVariable("THERMOKIT_SHOTS") +
                                                 "/safety-window.png");
    }
}

TEST_F(SafetyWindowTest, TurningACheckOffAsksAndLeavesAWarning) {
    SafetyPanel& panel = m_controller->Safety();
    auto* sensor = m_window.findChild<QCheckBox*>("SafetySensorcheck");
    ASSERT_NE(sensor, nullptr);
    QStringList asked;
    bool answer = false;
    panel.SetConfirm([&](const QString& question) {
        asked << question;
        return answer;
    });
    sensor->setChecked(false);  // refused: the check stays on
    EXPECT_EQ(asked.size(), 1);
    EXPECT_TRUE(sensor->isChecked());
    EXPECT_TRUE(m_controller->Choices().safety.sensorCheck);
    EXPECT_FALSE(panel.WarningText().contains("Sensor check off"));

    answer = true;
    sensor->setChecked(false);
    EXPECT_FALSE(m_controller->Choices().safety.sensorCheck);
    EXPECT_TRUE(panel.WarningText().contains("Sensor check off"))
        << panel.WarningText().toStdString();
    sensor->setChecked(true);  // turning it on asks nothing
    EXPECT_EQ(asked.size(), 2);
    EXPECT_FALSE(panel.WarningText().contains("Sensor check off"));
}

TEST_F(SafetyWindowTest, ALostLinkWithTheHeaterOnSaysSoInRed) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    m_window.Form().Option3->setChecked(true);
    m_window.Fields().manualPower.SetCaption("30");
    ASSERT_NO_FATAL_FAILURE(WaitTicks(2));
    m_board->Signal(SIGUSR1);  // the cable is pulled
    SafetyPanel& panel = m_controller->Safety();
    ASSERT_TRUE(PumpUntil([&] { return !panel.NoticeText().isEmpty(); }));
    EXPECT_TRUE(panel.NoticeText().contains("the heater may still be at 30.0 %"))
        << panel.NoticeText().toStdString();
    m_board->Signal(SIGUSR2);
}

}  // namespace
}  // namespace tk::ui
