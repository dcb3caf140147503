// The question before a furnace first heats, in the whole window on a virtual board process: a
// heat request on a furnace whose maximum was never set opens "Furnace maximum temperature" with
// the keyboard in its field; Enter on a value above the thermocouple's top confirms nothing, Enter
// on a good one keeps it for the board and carries out the request that asked.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

#include "support/eventloop.h"
#include "support/windowrig.h"
#include "ui/maxtemperature.h"
#include "ui_mainwindow.h"

namespace tk::ui {
namespace {

using testing::PumpUntil;

class MaxTemperatureWindowTest : public testing::WindowRig {
protected:
    void SetUp() override {
        m_setFurnaceLimit = false;
        StartWindow({"--relays", "0", "--adc-us-per-sample", "500"});
    }

    MaxTemperatureWindow* Question() {
        auto* open = m_window.findChild<MaxTemperatureWindow*>();
        return open && open->isVisible() ? open : nullptr;
    }

    static void Enter(QLineEdit* field, const QString& text) {
        field->setText(text);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(field, &press);
    }
};

TEST_F(MaxTemperatureWindowTest, PidAsksForTheMaximumThenHeatsWithIt) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    Ui::MainWindow& ui = m_window.Form();
    furnace::Furnace& furnace = m_controller->Furnace();
    ui.Option2->setChecked(true);  // PID
    ASSERT_TRUE(PumpUntil([&] { return Question() != nullptr; }, 5000));
    MaxTemperatureWindow* ask = Question();
    EXPECT_EQ(ask->windowTitle(), QStringLiteral("Furnace maximum temperature"));
    EXPECT_EQ(ask->focusWidget(), ask->Field());
    EXPECT_FALSE(ask->isModal());
    EXPECT_EQ(furnace.Choices().powerMode, control::PowerMode::kOff);
    ASSERT_NO_FATAL_FAILURE(WaitTicks(2));
    EXPECT_EQ(Ask("power?"), "power 0");

    // Above the type K's top: Enter confirms nothing.
    Enter(ask->Field(), QStringLiteral("1400"));
    QCoreApplication::processEvents();
    ASSERT_EQ(Question(), ask);
    EXPECT_FALSE(furnace.Knowledge().MaximumC());
    EXPECT_EQ(furnace.Choices().powerMode, control::PowerMode::kOff);

    Enter(ask->Field(), QStringLiteral("400"));
    ASSERT_TRUE(PumpUntil([&] { return Question() == nullptr; }, 5000));
    EXPECT_EQ(furnace.Knowledge().MaximumC(), std::optional<double>(400.0));
    EXPECT_EQ(furnace.Door().TemperatureLimit(), 400.0);
    // The request that asked is carried out.
    EXPECT_EQ(furnace.Choices().powerMode, control::PowerMode::kPid);
    EXPECT_TRUE(ui.Option2->isChecked());
}

TEST_F(MaxTemperatureWindowTest, ALittleManualPowerIsNotAskedForButMoreIs) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    Ui::MainWindow& ui = m_window.Form();
    furnace::Furnace& furnace = m_controller->Furnace();
    ASSERT_TRUE(furnace.Door().SetPower(3.0, station::Source::kTest).Ok());
    ui.Option3->setChecked(true);  // Manual at 3 %
    QCoreApplication::processEvents();
    EXPECT_EQ(Question(), nullptr);
    EXPECT_EQ(furnace.Choices().powerMode, control::PowerMode::kManual);

    // Cancel leaves the furnace as it was.
    ui.Option1->setChecked(true);  // Off
    ASSERT_EQ(furnace.Choices().powerMode, control::PowerMode::kOff);
    ASSERT_TRUE(furnace.Door().SetPower(50.0, station::Source::kTest).Ok());
    ui.Option3->setChecked(true);
    ASSERT_TRUE(PumpUntil([&] { return Question() != nullptr; }, 5000));
    Question()->reject();
    ASSERT_TRUE(PumpUntil([&] { return Question() == nullptr; }, 5000));
    ASSERT_NO_FATAL_FAILURE(WaitTicks(2));
    EXPECT_EQ(furnace.Choices().powerMode, control::PowerMode::kOff);
    EXPECT_EQ(Ask("power?"), "power 0");
    EXPECT_FALSE(furnace.Knowledge().MaximumC());
}

}  // namespace
}  // namespace tk::ui
