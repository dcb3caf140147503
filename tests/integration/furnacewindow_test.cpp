// The window shows the furnace as it is, whoever changed it: a program held by a safety fault
// reads "Holding" (also after Acknowledge), a run taken up after a restart shows its log and its
// program as if the operator had started them, and the tool windows open from their buttons
// while the chart's settings keep their four tabs.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <memory>

#include "control/runjournal.h"
#include "furnace/startup.h"
#include "station/runkeeper.h"
#include "support/windowrig.h"
#include "ui/safetypanel.h"

namespace tk::ui {
namespace {

using testing::PumpUntil;

class FurnaceWindowTest : public testing::WindowRig {
protected:
    void SetUp() override {
        StartWindow({"--relays", "0", "--adc-us-per-sample", "500"},
                    [this](Controller::Options& options) {
                        options.runStore = m_runtime.filePath(QStringLiteral("runs.sqlite"));
                    });
    }

    // Ten minutes at 25 degrees C, then the end.
    QString WriteProgram() {
        const QString path = m_runtime.filePath("flat.txt");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Step,Temperature,Duration,Flags\r\n1,25,10,0\r\n2,25,0,0\r\n");
        return path;
    }
};

TEST_F(FurnaceWindowTest, AProgramHeldByAFaultShowsHoldingAlsoAfterAcknowledge) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    Ui::MainWindow& ui = m_window.Form();
    ASSERT_TRUE(m_controller->Door()
                    .LoadProgram(WriteProgram(), QStringLiteral("flat.txt"), station::Source::kTest)
                    .Ok());
    EXPECT_EQ(ui.Text17->toPlainText(), "flat.txt");
    ui.Command15->click();  // Start
    ASSERT_NO_FATAL_FAILURE(WaitTicks(2));
    EXPECT_EQ(ui.Label54->text(), "Running...");
    EXPECT_EQ(ui.Label56->text(), "Segment 1");

    SafetyPanel& safety = m_controller->Safety();
    ASSERT_EQ(Ask("tc open"), "ok");
    ASSERT_TRUE(PumpUntil([&] { return safety.BannerShown(); }, 5000));
    EXPECT_EQ(ui.Label54->text(), "Holding");
    EXPECT_EQ(ui.Label56->text(), "Segment 1");

    ASSERT_EQ(Ask("tc ok"), "ok");
    // The mended thermocouple is trusted after a run of readings that fit (about 5 s of ticks).
    ASSERT_TRUE(PumpUntil([&] { return safety.AcknowledgeButton()->isEnabled(); }, 20000));
    safety.AcknowledgeButton()->click();
    ASSERT_NO_FATAL_FAILURE(WaitTicks(2));
    EXPECT_EQ(ui.Label54->text(), "Holding");
    EXPECT_EQ(ui.Label56->text(), "Segment 1");
    EXPECT_TRUE(ui.Option1->isChecked());
}

TEST_F(FurnaceWindowTest, ARunTakenUpShowsItsLogAndProgramAsIfStartedByTheOperator) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    Ui::MainWindow& ui = m_window.Form();
    constexpr station::Source kTest = station::Source::kTest;
    station::Commands& door = m_controller->Door();
    const QString log = m_runtime.filePath("run.log");
    ASSERT_TRUE(door.LoadProgram(WriteProgram(), QStringLiteral("flat.txt"), kTest).Ok());
    ASSERT_TRUE(door.StartProgram(kTest).Ok());
    ASSERT_TRUE(door.SetLogPath(log, kTest).Ok());
    ASSERT_TRUE(door.SetLogColumns({true, false, true, false, true}, kTest).Ok());
    ASSERT_TRUE(door.StartLog(kTest).Ok());
    ASSERT_NO_FATAL_FAILURE(WaitTicks(3));
    // Thermokit ends with the run on: its journal stays for the next start.
    m_window.close();
    ASSERT_TRUE(PumpUntil([&] { return m_controller->ShutDownComplete(); }));
    const auto journalPath = station::RunKeeper::JournalPathFor(m_runtime.filePath("config.ini"));
    auto journal = control::LoadRunJournal(journalPath);
    ASSERT_TRUE(journal.Ok()) << journal.Error().Message();
    // The next start's columns are the defaults: only the journal brings the run's back.
    QFile::remove(m_runtime.filePath("config.ini"));

    MainWindow window;
    Controller::Options options;
    options.useDialogServer = false;
    options.settingsPath = m_runtime.filePath("config.ini");
    Controller controller(window, m_clock, options);
    controller.Load();
    window.show();
    app::CommandLine resume;
    resume.resume = true;
    furnace::Startup startup(controller.Furnace(), resume, journal.Value());
    bool done = false;
    QObject::connect(&startup, &furnace::Startup::finished, [&](int status) {
        EXPECT_EQ(status, 0);
        done = true;
    });
    startup.Run();
    ASSERT_TRUE(PumpUntil([&] { return done; }, 15000));

    Ui::MainWindow& again = window.Form();
    EXPECT_TRUE(controller.Log().IsLogging());
    EXPECT_EQ(again.Label15->text(), "Logging...");
    EXPECT_TRUE(again.Command4->isEnabled()) << "Stop";
    EXPECT_FALSE(again.Command3->isEnabled()) << "Start";
    EXPECT_EQ(again.Text4->text(), log);
    EXPECT_TRUE(again.Check2->isChecked());
    EXPECT_FALSE(again.Check3->isChecked());
    EXPECT_TRUE(again.Check4->isChecked());
    EXPECT_FALSE(again.Check5->isChecked());
    EXPECT_TRUE(again.Check6->isChecked());
    EXPECT_EQ(again.Text17->toPlainText(), "flat.txt");
    EXPECT_EQ(again.Label54->text(), "Running...");
    EXPECT_EQ(again.Label56->text(), "Segment 1");
    (void)ui;

    window.close();
    ASSERT_TRUE(PumpUntil([&] { return controller.ShutDownComplete(); }));
}

TEST_F(FurnaceWindowTest, ToolWindowsOpenFromTheirButtonsAndTheChartKeepsItsFourTabs) {
    QTabWidget* tabs = m_window.Form().SSTab1;
    ASSERT_EQ(tabs->count(), 4);
    QTabBar* bar = tabs->tabBar();
    for (int i = 0; i < tabs->count(); ++i) {
        SCOPED_TRACE(tabs->tabText(i).toStdString());
        EXPECT_GE(bar->tabRect(i).width(), bar->fontMetrics().horizontalAdvance(tabs->tabText(i)));
        EXPECT_LE(bar->tabRect(i).right(), tabs->width());
    }
    const struct {
        const char* button;
        ToolWindow* window;
        const char* title;
    } tools[] = {
        {"SafetyButton", &m_controller->SafetyWindow(), "Safety"},
        {"AutotuneButton", &m_controller->AutotuneWindow(), "Autotune"},
        {"NetworkButton", &m_controller->NetworkWindow(), "Network"},
    };
    for (const auto& tool : tools) {
        SCOPED_TRACE(tool.button);
        auto* button = m_window.findChild<QPushButton*>(QString::fromLatin1(tool.button));
        ASSERT_NE(button, nullptr);
        // Under About and Exit, inside the window, its name whole.
        EXPECT_TRUE(m_window.rect().contains(button->geometry()));
        EXPECT_GT(button->y(), m_window.Form().Command19->geometry().bottom());
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->width() - 4);
        EXPECT_FALSE(tool.window->isVisible());
        button->click();
        EXPECT_TRUE(tool.window->isVisible());
        EXPECT_EQ(tool.window->windowTitle(), tool.title);
    }
    // The program editor, made when it is first asked for.
    auto* programs = m_window.findChild<QPushButton*>(QStringLiteral("ProgramsButton"));
    ASSERT_NE(programs, nullptr);
    EXPECT_EQ(m_controller->Editor(), nullptr);
    programs->click();
    ASSERT_NE(m_controller->Editor(), nullptr);
    EXPECT_TRUE(m_controller->Editor()->isVisible());
    EXPECT_TRUE(m_controller->Editor()->isWindow());
    // The runs window, made when it is first asked for, on the furnace's run store.
    auto* runs = m_window.findChild<QPushButton*>(QStringLiteral("RunsButton"));
    ASSERT_NE(runs, nullptr);
    EXPECT_EQ(m_controller->Runs(), nullptr);
    runs->click();
    ASSERT_NE(m_controller->Runs(), nullptr);
    EXPECT_TRUE(m_controller->Runs()->isVisible());
    EXPECT_TRUE(m_controller->Runs()->isWindow());
    // No two buttons overlap, and all lie inside the window.
    const QList<QPushButton*> buttons = m_window.findChildren<QPushButton*>(
        QRegularExpression(QStringLiteral("^(Safety|Autotune|Network|Programs|Runs)Button$")));
    ASSERT_EQ(buttons.size(), 5);
    for (QPushButton* a : buttons) {
        for (QPushButton* b : buttons) {
            if (a != b) EXPECT_FALSE(a->geometry().intersects(b->geometry()));
        }
        EXPECT_TRUE(m_window.rect().contains(a->geometry())) << a->objectName().toStdString();
    }
}

}  // namespace
}  // namespace tk::ui
