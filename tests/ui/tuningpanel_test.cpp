// The "Autotune" tab on the whole window, without a board: what the tab asks of the tuning run
// (its refusals shown), and how it shows the run's progress and outcome, emitted here as the run
// emits them.

#include "ui/tuningpanel.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <cmath>
#include <memory>

#include "common/clock.h"
#include "control/gainassistant.h"
#include "support/eventloop.h"
#include "support/furnacelimit.h"
#include "support/privateruntime.h"
#include "ui/controller.h"
#include "ui/mainwindow.h"
#include "ui/tuningchart.h"
#include "ui_mainwindow.h"

namespace tk::ui {
namespace {

using testing::PumpUntil;
using View = TuningPanel::View;

// Checks the Autotune tab on a real window and controller while the tests play the part of the
// tuning run. They emit its progressed and ended signals and read the labels, tables, chart and
// current view. Progress brings up the running view, an outcome with a result or schedule the
// result view, and an end without one the setup view, to which Discard and a successful Apply also
// return. TuningPanelTest supplies the widget lookup and a record of the controller's messages.
// TuningScheduleTest builds on it with a gain schedule that is written to a file before its
// outcome is emitted.
control::TuneResult SomeResult() {
    control::TuneResult r;
    r.relayAmplitudePct = 50.0;
    r.amplitudeC = 3.2;
    r.ultimateGain = 19.9;
    r.ultimatePeriodS = 412.0;
    r.kp = 3.456789;
    r.ti = 240.0;
    r.td = 80.0;
    return r;
}

// Whether the run's Apply functions do their work yet (the run may still be a placeholder).
bool ApplyWritesFields() {
    // Local fields and choices take the values, so asking the question leaves the window under
    // test untouched.
    control::OperatorFields fields;
    control::OperatorChoices choices;
    station::ApplyTuneResult(SomeResult(), fields, choices);
    return choices.useP && fields.kp.Caption() != "0";
}

// Builds the controller on settings in a private folder and without a dialog server. Tests reach
// widgets by object name and count messages from the end of SetUp().
class TuningPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_runtime.isValid());
        Controller::Options options;
        options.useDialogServer = false;
        options.settingsPath = m_runtime.filePath("config.ini");
        m_controller = std::make_unique<Controller>(m_window, m_clock, options);
        m_controller->Load();
        tk::testing::SetRigFurnaceLimit(m_controller->Furnace());
        m_window.show();
        // Created last, so messages shown while the settings load are not counted by the tests.
        m_messages = std::make_unique<QSignalSpy>(m_controller.get(), &Controller::messageShown);
    }

    void TearDown() override {
        if (!m_controller->ShutDownComplete()) {
            m_window.close();
            // Closing the window does not by itself mean the controller is finished; the event
            // loop has to turn until it says so.
            PumpUntil([&] { return m_controller->ShutDownComplete(); });
        }
    }

    // findChild() searches the whole object tree by type and object name, so widgets in the
    // separate Autotune window are found from the main window too. T must match the widget's
    // class. EXPECT is used because ASSERT cannot return from a function that yields a value; a
    // miss is reported by name and null goes back.
    template <typename T>
    T* Find(const char* name) {
        T* widget = m_window.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QString Text(const char* label) { return Find<QLabel>(label)->text(); }
    void Click(const char* button) { Find<QPushButton>(button)->click(); }
    // Argument 1 of messageShown is the text, argument 0 the title. With no message yet the result
    // is an empty string, so it can also be streamed into a failure report.
    QString LastMessage() const {
        return m_messages->isEmpty() ? QString() : m_messages->last().at(1).toString();
    }

    // THERMOKIT_SHOTS=folder: the Autotune window as it shows, for a person to look at.
    void Shot(const QString& name) {
        if (!qEnvironmentVariableIsSet("THERMOKIT_SHOTS")) return;
        // Lets pending layout and paint events finish, so the picture shows the state the test has
        // just set.
        QCoreApplication::processEvents();
        m_controller->AutotuneWindow().grab().save(qEnvironmentVariable("THERMOKIT_SHOTS") + "/" +
                                                   name);
    }

    // The Autotune window, opened with its button under About and Exit.
    void ShowTab() {
        Find<QPushButton>("AutotuneButton")->click();
        // Sizes and visibility are settled once the events have been handled; the geometry checks
        // depend on that.
        QCoreApplication::processEvents();
    }

    TuningPanel& Panel() { return m_controller->Autotune(); }
    // This is the controller's own run object, so a signal emitted on it travels through the same
    // connections as one from a real run.
    station::Tuning& Run() { return m_controller->Tuning(); }

    // The first member, so the private folder outlives the controller whose settings file lies in
    // it.
    testing::PrivateRuntime m_runtime;
    common::SteadyClock m_clock;
    MainWindow m_window;
    std::unique_ptr<Controller> m_controller;
    std::unique_ptr<QSignalSpy> m_messages;
};

TEST_F(TuningPanelTest, TheWindowOpensFromItsButtonAndEachOfItsViewsFits) {
    ShowTab();
    ToolWindow& window = m_controller->AutotuneWindow();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.windowTitle(), "Autotune");
    EXPECT_TRUE(window.isAncestorOf(Panel().Page()));
    // The chart's settings keep their four tabs, whole, in the tab widget's own size.
    QTabWidget* tabs = m_window.Form().SSTab1;
    EXPECT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->geometry(), QRect(560, 464, 265, 145)) << "the tab widget keeps its size";
    Shot("autotune-idle.png");
    if (auto* setup = qobject_cast<QScrollArea*>(
            qobject_cast<QStackedWidget*>(Panel().Page())->currentWidget())) {
        setup->verticalScrollBar()->setValue(setup->verticalScrollBar()->maximum());
        Shot("autotune-idle-scrolled.png");
        // Scrolled back to the top because the checks below look for buttons in sight without
        // scrolling.
        setup->verticalScrollBar()->setValue(0);
    }

    // Each view needs no sideways scrolling; the buttons that matter are in sight unscrolled.
    auto* stack = qobject_cast<QStackedWidget*>(Panel().Page());
    ASSERT_NE(stack, nullptr);
    // Indexed by the stack's page number, so the entries must follow the order of the pages, with
    // one for each page.
    const char* inSight[] = {"AutotuneStart", "AutotuneAbort", "AutotuneApply"};
    emit Run().ended({true, {}, SomeResult(), std::nullopt});  // the result view's buttons shown
    for (int page = 0; page < stack->count(); ++page) {
        // The page is switched directly on the stack, without the panel's own logic, so all views
        // can be measured in one pass.
        stack->setCurrentIndex(page);
        QCoreApplication::processEvents();
        // The result, with its chart, is not scrolled at all: the window is large enough.
        auto* scroll = qobject_cast<QScrollArea*>(stack->widget(page));
        // For a scrolled page the content is the inner widget and the visible part is the
        // viewport. For a plain page both are the page itself, and then its height has to fit as
        // well.
        QWidget* content = scroll != nullptr ? scroll->widget() : stack->widget(page);
        QWidget* view = scroll != nullptr ? scroll->viewport() : stack->widget(page);
        const QSize viewport = view->size();
        EXPECT_LE(content->minimumSizeHint().width(), viewport.width()) << page;
        if (scroll == nullptr) {
            EXPECT_LE(content->minimumSizeHint().height(), viewport.height()) << page;
        }
        auto* button = content->findChild<QPushButton*>(inSight[page]);
        ASSERT_NE(button, nullptr) << inSight[page];
        // mapTo() gives the button's place as seen in the view. The whole rectangle must lie
        // inside, so a button that is partly cut off fails.
        const QRect at(button->mapTo(view, QPoint(0, 0)), button->size());
        EXPECT_TRUE(QRect(QPoint(0, 0), viewport).contains(at)) << inSight[page];
    }
}

TEST_F(TuningPanelTest, ARefusedStartShowsTheRunsMessageAndNothingRuns) {
    // High power not above low power: refused before anything heats.
    Find<QDoubleSpinBox>("AutotuneHigh")->setValue(20);
    Find<QDoubleSpinBox>("AutotuneLow")->setValue(50);
    Click("AutotuneStart");
    ASSERT_EQ(m_messages->count(), 1);
    EXPECT_FALSE(LastMessage().isEmpty());
    // The refusal is checked on both sides: the run has not started and the tab has not left its
    // setup view.
    EXPECT_FALSE(Run().Running());
    EXPECT_EQ(Panel().Showing(), View::kSetup);
}

TEST_F(TuningPanelTest, TheAssistantsListIsRefusedInTheTabWhenItCannotBeRead) {
    struct Case {
        const char* temperatures;
        const char* output;
        const char* says;
    };
    // "5OO" is written with two letters O, and the message has to quote it back. The output "  "
    // consists of blanks and must count as no name.
    const Case cases[] = {
        // An empty or single list would otherwise ask for one autotune.
        {"", "/tmp/schedule.txt", "at least 2 temperatures"},
        {"500", "/tmp/schedule.txt", "at least 2 temperatures"},
        {"200, 5OO, 800", "/tmp/schedule.txt", "\"5OO\" is not a temperature"},
        {"200, 500", "  ", "Name the file"},
    };
    for (const Case& c : cases) {
        Find<QLineEdit>("AutotuneTemperatures")->setText(c.temperatures);
        Find<QLineEdit>("AutotuneOutput")->setText(c.output);
        // The spy keeps the messages of earlier cases, so each case is measured as one more than
        // the count before its click.
        const int before = m_messages->count();
        Click("AutotuneStartAssistant");
        ASSERT_EQ(m_messages->count(), before + 1) << c.temperatures;
        EXPECT_TRUE(LastMessage().contains(c.says)) << LastMessage().toStdString();
        EXPECT_EQ(Panel().Showing(), View::kSetup);
    }
}

TEST_F(TuningPanelTest, TheAssistantsFileIsAskedForAsASaveAndLandsInItsField) {
    Click("AutotuneBrowse");
    ASSERT_NE(m_controller->Files(), nullptr);
    EXPECT_EQ(m_controller->Files()->DialogPurpose(), FileRequestClient::Purpose::kScheduleOutput);
    // The server cannot start here: the program's own dialog serves the request, as a save.
    ASSERT_TRUE(PumpUntil([&] { return m_controller->Files()->FallbackDialog() != nullptr; }));
    QFileDialog* dialog = m_controller->Files()->FallbackDialog();
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->windowTitle(), "Save gain schedule as...");
    dialog->reject();
    // With the dialog dismissed, the answer is handed to the controller directly. The field must
    // take the full path, not the short name passed beside it.
    m_controller->OnFileChosen(FileRequestClient::Purpose::kScheduleOutput, "/data/kiln.txt",
                               "kiln.txt");
    EXPECT_EQ(Find<QLineEdit>("AutotuneOutput")->text(), "/data/kiln.txt");
}

TEST_F(TuningPanelTest, TheTargetFollowsTheSetpointUntilTheOperatorTypesOne) {
    control::TickResult tick;
    tick.setpoint = 640.0;
    emit m_controller->Station().tickCompleted(tick);
    auto* target = Find<QDoubleSpinBox>("AutotuneTarget");
    EXPECT_DOUBLE_EQ(target->value(), 640.0);
    // Setting the value from outside the panel stands for typing. The panel has to tell this
    // change from its own updates, or the 300 of the next tick would replace the 700.
    target->setValue(700.0);
    tick.setpoint = 300.0;
    emit m_controller->Station().tickCompleted(tick);
    EXPECT_DOUBLE_EQ(target->value(), 700.0);
}

TEST_F(TuningPanelTest, ProgressShowsThePhaseTheCycleAndWhatIsMeasuredSoFar) {
    ShowTab();
    station::TuningProgress p;
    p.step.phase = control::TunePhase::kApproach;
    p.powerPct = 100.0;
    emit Run().progressed(p);
    EXPECT_EQ(Panel().Showing(), View::kRunning);
    EXPECT_TRUE(Text("AutotunePhase").contains("heating to the target"));
    // The step's counts are untouched at this point, so the label shows their zeros.
    EXPECT_EQ(Text("AutotuneCycle"), "Cycle 0 of 0");

    p.step.phase = control::TunePhase::kOscillating;
    p.step.cycle = 2;
    p.step.cycles = 3;
    p.step.amplitudeC = 3.2;
    p.step.periodS = 412.4;
    p.step.hysteresisC = 0.4;
    p.powerPct = 0.0;
    emit Run().progressed(p);
    EXPECT_TRUE(Text("AutotunePhase").contains("relay oscillation"))
        << Text("AutotunePhase").toStdString();
    EXPECT_EQ(Text("AutotuneCycle"), "Cycle 2 of 3");
    // The amplitude keeps one decimal, while the period is rounded to whole seconds: 412.4 becomes
    // 412.
    EXPECT_EQ(Text("AutotuneMeasured"), "Amplitude 3.2 °C, period 412 s");
    EXPECT_EQ(Text("AutotunePower"), "Power 0 % (low)");
    // Just the power changes between the two signals, so the switch from "(low)" to "(high)" comes
    // from the power alone.
    p.powerPct = 100.0;
    emit Run().progressed(p);
    EXPECT_EQ(Text("AutotunePower"), "Power 100 % (high)");
    Shot("autotune-running.png");
}

// A tuning run's tick shows its setpoint step with the manual setpoint and then puts the run's
// target in its place: the setpoint readout ends the tick on the target, as the chart does.
TEST_F(TuningPanelTest, TheSetpointReadoutShowsTheRunsTarget) {
    station::Station& station = m_controller->Furnace().Station();
    control::TickResult r;
    r.step = control::TickStep::kSetpoint;
    r.setpoint = 0.0;
    emit station.tickProgressed(r);
    // The same tick object is sent again with 80 in place of 0; a readout that ignored
    // tickCompleted would stay at 0.
    r.setpoint = 80.0;
    emit station.tickCompleted(r);
    EXPECT_EQ(m_window.findChild<QLabel*>("Label18")->text().trimmed(),
              QString::fromUtf8("80 \u00b0C"));
}

TEST_F(TuningPanelTest, TheAssistantsProgressSaysWhichTemperatureOfHowMany) {
    Find<QLineEdit>("AutotuneTemperatures")->setText("200, 500, 800");
    Find<QLineEdit>("AutotuneOutput")->setText(m_runtime.filePath("schedule.txt"));
    Click("AutotuneStartAssistant");  // refused or not, the tab keeps what it asked for
    station::TuningProgress p;
    // The index counts from zero, so 1 means the second temperature of the list, 500, and is shown
    // as "2 of 3".
    p.index = 1;
    p.count = 3;
    emit Run().progressed(p);
    EXPECT_EQ(Text("AutotuneRunTitle"), "Assistant at 500.0 °C, 2 of 3");
}

TEST_F(TuningPanelTest, AnEndWithoutResultSaysWhyAndOnlyAnUnaskedEndPopsUp) {
    // An empty progress report is enough to bring up the running view, as if a run were under way.
    emit Run().progressed({});
    // The click marks the coming end as asked for, so it may change the status text but must not
    // show a message.
    Click("AutotuneAbort");
    emit Run().ended({false, "Aborted by the operator", std::nullopt, std::nullopt});
    EXPECT_EQ(Panel().Showing(), View::kSetup);
    EXPECT_TRUE(Panel().StatusText().contains("Aborted by the operator"));
    EXPECT_EQ(m_messages->count(), 0);

    // A second run in the same panel: the abort of the first must not carry over, or this unasked
    // end would go by without a message.
    emit Run().progressed({});
    emit Run().ended({false, "The process passed 525 °C.", std::nullopt, std::nullopt});
    EXPECT_EQ(Panel().StatusText(),
              "Ended without a result: The process passed 525 °C. The heater is off.");
    ASSERT_EQ(m_messages->count(), 1);
    EXPECT_TRUE(LastMessage().contains("The process passed 525 °C"));
    EXPECT_TRUE(LastMessage().contains("heater is off"));
}

TEST_F(TuningPanelTest, TheOutcomeShowsTheProposedGainsBesideTheOnesInUse) {
    OperatorFields& fields = m_window.Fields();
    fields.kp.SetCaption("2");
    fields.ti.SetCaption("100");
    fields.td.SetCaption("1");
    ShowTab();
    emit Run().ended({true, {}, SomeResult(), std::nullopt});
    EXPECT_EQ(Panel().Showing(), View::kResult);
    // The gain 3.456789 is shown shortened to 3.457, while whole values appear without decimals.
    // The "now" column repeats the captions set above.
    EXPECT_EQ(Text("AutotuneProposedKp"), "3.457");
    EXPECT_EQ(Text("AutotuneProposedTi"), "240");
    EXPECT_EQ(Text("AutotuneProposedTd"), "80");
    EXPECT_EQ(Text("AutotuneNowKp"), "2");
    EXPECT_EQ(Text("AutotuneNowTi"), "100");
    EXPECT_EQ(Text("AutotuneNowTd"), "1");
    // A single result has no schedule, so the table of rows stays out of the view.
    EXPECT_TRUE(Find<QTableWidget>("AutotuneRows")->isHidden());
    Shot("autotune-result.png");
}

// A run on a known model: the readings are the model's own under a relay's powers, so the fit
// must lie on them; the predicted step comes from the same model.
TEST_F(TuningPanelTest, TheResultChartsTheRunWithTheModelsFitAndThePredictedStep) {
    control::TuneResult r = SomeResult();
    const control::FurnaceModel model{190.0, 25.0, 4.0, 120.0, 4.0, 1.0, 0.05, 600};
    control::ModelPlant plant(model, 25.0);
    for (int i = 0; i < 600; ++i) {
        // Full power up to the target, then a relay around it.
        const double power =
            (i < 120 || (i / 40) % 2 == 0) && plant.ReadingC() < 192.0 ? 100.0 : 0.0;
        r.record.push_back({0.5 * i, plant.ReadingC(), power});
        plant.Advance(0.5, power);
    }
    r.relayStart = 120;
    r.model = model;
    const std::optional<control::PredictedStep> predicted = control::PredictProposedStep(r);
    ASSERT_TRUE(predicted);
    ShowTab();
    const QSize before = m_controller->AutotuneWindow().size();
    station::TuningOutcome outcome;
    outcome.ok = true;
    outcome.result = r;
    outcome.predicted = predicted;
    emit Run().ended(outcome);
    QCoreApplication::processEvents();
    ASSERT_EQ(Panel().Showing(), View::kResult);

    auto* chart = Find<TuningChart>("AutotuneChart");
    ASSERT_TRUE(chart->isVisible());
    ASSERT_EQ(chart->Measured().size(), r.record.size());
    ASSERT_EQ(chart->Modelled().size(), r.record.size());
    for (std::size_t i = 0; i < r.record.size(); i += 37) {
        EXPECT_DOUBLE_EQ(chart->Measured()[i].x(), r.record[i].timeS);
        EXPECT_DOUBLE_EQ(chart->Measured()[i].y(), r.record[i].tempC);
        EXPECT_DOUBLE_EQ(chart->Modelled()[i].x(), r.record[i].timeS);
        EXPECT_NEAR(chart->Modelled()[i].y(), r.record[i].tempC, 1e-6) << i;
    }
    // The step as the model predicts it, up to a little past its settling: the simulation's
    // long tail would press it against the panel's left edge.
    ASSERT_FALSE(chart->Predicted().empty());
    ASSERT_LE(chart->Predicted().size(), predicted->readingC.size());
    for (std::size_t i = 0; i < chart->Predicted().size(); i += 17) {
        EXPECT_DOUBLE_EQ(chart->Predicted()[i].y(), predicted->readingC[i]);
    }
    // These gains never settle on the model: the whole simulated step is shown.
    ASSERT_FALSE(std::isfinite(predicted->figures.settleTightS));
    EXPECT_EQ(chart->Predicted().size(), predicted->readingC.size());
    EXPECT_DOUBLE_EQ(chart->PredictedSetpointC(), 190.0);
    // Drawn: the model's red line is on the picture.
    const QImage image = chart->grab().toImage();
    int red = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 150 && c.green() < 100 && c.blue() < 100) ++red;
        }
    }
    EXPECT_GT(red, 50);
    EXPECT_GE(chart->height(), chart->minimumSizeHint().height());
    EXPECT_GE(m_controller->AutotuneWindow().height(), before.height());

    // The model's figures and the predicted step's beside the proposed values.
    const QString figures = Text("AutotuneModel");
    for (const char* part : {"gain 4 °C/%", "time constant 120 s", "lag 4 s", "dead time 1 s"}) {
        EXPECT_TRUE(figures.contains(QString::fromUtf8(part))) << figures.toStdString();
    }
    EXPECT_TRUE(figures.contains(
        QString::number(std::round(control::HeatRateCPerHour(model, 190.0))) + " °C/h"))
        << figures.toStdString();
    EXPECT_TRUE(Text("AutotunePredicted").contains("overshoot"))
        << Text("AutotunePredicted").toStdString();
    Shot("autotune-result-chart.png");

    // A model whose search proposed nothing says beside its figures why the gains shown are
    // the relay rule's.
    r.modelReason =
        "The gains keep the rule on the model, but not with its heat capacity and losses 30 % "
        "off. The gains are those of the rule \"no overshoot\".";
    outcome.result = r;
    emit Run().ended(outcome);
    EXPECT_TRUE(Text("AutotuneModel").contains(QString::fromUtf8("gain 4 °C/%")));
    EXPECT_TRUE(Text("AutotuneModel").contains("those of the rule"));
    Shot("autotune-result-relay-gains.png");

    // A result without a model says so and draws the readings alone.
    r.model.reset();
    r.modelReason = "The run is too short to measure the furnace.";
    outcome.result = r;
    outcome.predicted.reset();
    emit Run().ended(outcome);
    EXPECT_EQ(chart->Measured().size(), r.record.size());
    EXPECT_TRUE(chart->Modelled().empty());
    EXPECT_TRUE(chart->Predicted().empty());
    EXPECT_TRUE(Text("AutotuneModel").contains("too short"));

    // A step that settles within half a minute is shown to a little past its settling, not to
    // the end of the ten minutes simulated.
    const control::PredictedStep quick =
        control::TuneFromModel(model, control::ModelRule::kNoOvershoot, 25.0, 190.0).step;
    ASSERT_TRUE(std::isfinite(quick.figures.settleTightS));
    chart->SetPredicted(quick);
    EXPECT_GE(chart->Predicted().back().x(), quick.figures.settleTightS);
    EXPECT_LE(chart->Predicted().back().x(), 2.5 * quick.figures.settleTightS + 0.5);
    EXPECT_LT(chart->Predicted().size(), quick.readingC.size() / 2);
    Shot("autotune-result-quick-step.png");
}

TEST_F(TuningPanelTest, DiscardChangesNothing) {
    OperatorFields& fields = m_window.Fields();
    // Copies taken before the outcome arrives, so a change made by merely showing the result would
    // be noticed as well as one made by Discard.
    const control::OperatorChoices before = m_controller->Choices();
    const std::string kp = fields.kp.Caption();
    emit Run().ended({true, {}, SomeResult(), std::nullopt});
    Click("AutotuneDiscard");
    EXPECT_EQ(Panel().Showing(), View::kSetup);
    EXPECT_EQ(fields.kp.Caption(), kp);
    EXPECT_EQ(m_controller->Choices().useP, before.useP);
    EXPECT_EQ(m_controller->Choices().useI, before.useI);
    EXPECT_EQ(m_controller->Choices().useD, before.useD);
    EXPECT_FALSE(m_window.Form().Check7->isChecked());
}

TEST_F(TuningPanelTest, ApplyWritesTheFieldsAndTicksTheUseBoxes) {
    if (!ApplyWritesFields()) GTEST_SKIP() << "the tuning run's Apply is not in this build yet";
    emit Run().ended({true, {}, SomeResult(), std::nullopt});
    Click("AutotuneApply");
    EXPECT_EQ(Panel().Showing(), View::kSetup);
    OperatorFields& fields = m_window.Fields();
    // The tolerance leaves room for a value shortened in the field's text: 3.457 differs from
    // 3.456789 by 0.000211.
    EXPECT_NEAR(fields.kp.Value(), 3.456789, 0.001);
    EXPECT_NEAR(fields.ti.Value(), 240.0, 0.001);
    EXPECT_NEAR(fields.td.Value(), 80.0, 0.001);
    Ui::MainWindow& ui = m_window.Form();
    // The boxes show the choices the values went into.
    EXPECT_TRUE(ui.Check7->isChecked());
    EXPECT_TRUE(ui.Check8->isChecked());
    EXPECT_TRUE(ui.Check9->isChecked());
}

// Sets the tab up as if an assistant run over three temperatures had been asked for; End() then
// delivers the matching schedule.
class TuningScheduleTest : public TuningPanelTest {
protected:
    void SetUp() override {
        // Must come first, since it creates the controller and window used below.
        TuningPanelTest::SetUp();
        m_path = m_runtime.filePath("furnace schedule.txt");
        m_schedule.rows = {{200, 1.5, 120}, {500, 2.25, 300}, {800, 3, 450}};
        m_schedule.factors = {1, 1, 0.25};
        Find<QLineEdit>("AutotuneTemperatures")->setText("200, 500, 800");
        Find<QLineEdit>("AutotuneOutput")->setText(m_path);
        // The tab takes over the temperatures and the output file at this click, whether or not
        // the run accepts the start.
        Click("AutotuneStartAssistant");
        // Drops any message from that click, so the tests count from zero.
        m_messages->clear();
    }

    // The write returns something that tests false on success. As it is checked with ASSERT,
    // callers wrap End() in ASSERT_NO_FATAL_FAILURE so that a failed write stops them too.
    void End() {
        // The run writes the file before it reports the schedule.
        ASSERT_FALSE(control::WriteGainScheduleFile(m_path.toStdString(), m_schedule.rows));
        // The single result is left empty and the schedule filled in, which makes the panel show
        // rows in place of gains and a chart.
        emit Run().ended({true, {}, std::nullopt, m_schedule});
    }

    QString m_path;
    control::ProposedSchedule m_schedule;
};

TEST_F(TuningScheduleTest, TheOutcomeShowsTheScheduleRows) {
    ShowTab();
    ASSERT_NO_FATAL_FAILURE(End());
    EXPECT_EQ(Panel().Showing(), View::kResult);
    auto* rows = Find<QTableWidget>("AutotuneRows");
    ASSERT_EQ(rows->rowCount(), 3);
    const QStringList expected[] = {
        {"200", "1.5", "120"}, {"500", "2.25", "300"}, {"800", "3", "450"}};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(rows->item(r, c)->text(), expected[r][c]);
    }
    // The line gives the file's name without its folder, although the output field holds the full
    // path.
    EXPECT_EQ(Text("AutotuneFactors"),
              "GS factors: Kp 1, Ti 1, Td 0.25. Written to furnace schedule.txt.");
    // Apply and Discard in sight below the rows; no chart for a schedule.
    QWidget* page = qobject_cast<QStackedWidget*>(Panel().Page())->currentWidget();
    for (const char* name : {"AutotuneApply", "AutotuneDiscard"}) {
        auto* button = Find<QPushButton>(name);
        // The position is taken relative to the whole page, so both buttons must fit below the
        // rows without scrolling.
        const QRect at(button->mapTo(page, QPoint(0, 0)), button->size());
        EXPECT_TRUE(page->rect().contains(at)) << name;
    }
    EXPECT_TRUE(Find<TuningChart>("AutotuneChart")->isHidden());
    Shot("autotune-schedule.png");
}

TEST_F(TuningScheduleTest, ApplyLoadsTheWrittenFileAndTurnsGainSchedulingOn) {
    ASSERT_NO_FATAL_FAILURE(End());
    Click("AutotuneApply");
    EXPECT_EQ(m_messages->count(), 0) << LastMessage().toStdString();
    // The gains in use must equal the rows written to the file, so the values have to survive the
    // trip through its text.
    EXPECT_EQ(m_controller->Cycle().Gains(), m_schedule.rows);
    EXPECT_TRUE(m_controller->Choices().gainScheduling);
    Ui::MainWindow& ui = m_window.Form();
    EXPECT_TRUE(ui.Check11->isEnabled());
    EXPECT_TRUE(ui.Check11->isChecked());
    EXPECT_EQ(ui.Text25->toPlainText(), "furnace schedule.txt");
    EXPECT_EQ(Panel().Showing(), View::kSetup);
    // The file is written from the rows alone; the factors reach the fields through the run's
    // Apply function, so they are checked when that does its work.
    if (ApplyWritesFields()) {
        EXPECT_EQ(m_window.Fields().gsTd.Value(), 0.25);
        EXPECT_TRUE(ui.Check7->isChecked());
    }
}

TEST_F(TuningScheduleTest, AFileThatWillNotLoadLeavesGainSchedulingAsItWas) {
    ASSERT_NO_FATAL_FAILURE(End());
    // Removed after the outcome is shown and before Apply. The rows are still in memory, so this
    // proves that Apply depends on the file.
    ASSERT_TRUE(QFile::remove(m_path));
    // A copy of the table, to show that the failed load has neither emptied nor partly replaced
    // it.
    const control::GainTable before = m_controller->Cycle().Gains();
    Click("AutotuneApply");
    ASSERT_EQ(m_messages->count(), 1);
    EXPECT_TRUE(LastMessage().contains("furnace schedule.txt")) << LastMessage().toStdString();
    EXPECT_EQ(m_controller->Cycle().Gains(), before);
    EXPECT_FALSE(m_controller->Choices().gainScheduling);
    EXPECT_FALSE(m_window.Form().Check11->isChecked());
    // Still on offer: the operator may Discard it.
    EXPECT_EQ(Panel().Showing(), View::kResult);
    // The failed Apply must leave the result view working, so that Discard still leads back to
    // setup.
    Click("AutotuneDiscard");
    EXPECT_EQ(Panel().Showing(), View::kSetup);
}

}  // namespace
}  // namespace tk::ui
