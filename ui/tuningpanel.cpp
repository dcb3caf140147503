/*
 * Runs the autotune's window page as a stack of three views: setup, running and result. StartRun
 * reads the form into m_request and hands it to the furnace's door; from then on the tuning
 * object's signals drive the page, OnProgressed filling the running view and OnEnded choosing
 * between the result and a return to setup. A usable outcome is kept in m_outcome until Apply or
 * Discard answers it. The signals also arrive for runs started elsewhere, such as from the command
 * line, so the handlers can't assume that m_request describes the run in progress.
 */
#include "ui/tuningpanel.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

#include "common/numbers.h"
#include "common/units.h"
#include "control/autotune.h"
#include "ui/errorpresenter.h"
#include "ui/maxtemperature.h"
#include "ui/tuningchart.h"
#include "ui_mainwindow.h"

namespace tk::ui {

namespace {

// Every rule, the model-based ones last.
constexpr const auto& kRules = control::kTuneRules;

// A gain as the window shows it, exactly as Apply writes it into the fields.
QString Gain(double value) { return QString::fromStdString(station::TunedValueCaption(value)); }

// Callers add no unit to this text, whereas those of Gain write the unit themselves.
QString Degrees(double value) { return QString::fromStdString(common::TemperatureText(value)); }

// There is no default case, so a compiler can warn when a phase is added and not named here. The
// return at the end covers a value outside the enumeration.
QString PhaseText(control::TunePhase phase) {
    switch (phase) {
        case control::TunePhase::kApproach:
            return QStringLiteral("heating to the target");
        case control::TunePhase::kOscillating:
            return QStringLiteral("relay oscillation");
        case control::TunePhase::kFinished:
            return QStringLiteral("finished");
        case control::TunePhase::kEnded:
            return QStringLiteral("ended");
    }
    return {};
}

// A page of the tab: scrolls up and down when the font makes it taller than the tab, never
// sideways.
QScrollArea* Scrolled(QWidget* content) {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the view, so with sideways scrolling off its labels wrap
    // instead of being cut. The scroll area takes ownership of the content.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    return scroll;
}

// Wrapping lets a long text grow downwards instead of forcing the window wider.
QLabel* Line(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    return label;
}

}  // namespace

// Keeps references to the furnace and its parts, so these must outlive the panel. The pages are
// built before anything is connected or shown, because the handlers and Show use the widgets made
// there.
TuningPanel::TuningPanel(QWidget& page, furnace::Furnace& furnace, ErrorPresenter& errors,
                         RequestFile requestFile, QObject* parent)
    : QObject(parent),
      m_furnace(furnace),
      m_station(furnace.Station()),
      m_tuning(furnace.Tuning()),
      m_fields(furnace.Fields()),
      m_errors(errors),
      m_requestFile(std::move(requestFile)),
      m_page(&page) {
    m_stack = new QStackedWidget;
    m_stack->setObjectName(QStringLiteral("AutotunePage"));
    m_setupPage = Scrolled(BuildSetup());
    m_runningPage = Scrolled(BuildRunning());
    // The result is seen whole: its chart needs the room, and the window grows to give it.
    m_resultPage = BuildResult();
    m_stack->addWidget(m_setupPage);
    m_stack->addWidget(m_runningPage);
    m_stack->addWidget(m_resultPage);

    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(0, 0, 0, 0);
    // The stack was made without a parent; adding it to the page's layout gives it to the page.
    layout->addWidget(m_stack);

    connect(&m_tuning, &station::Tuning::progressed, this, &TuningPanel::OnProgressed);
    connect(&m_tuning, &station::Tuning::ended, this, &TuningPanel::OnEnded);
    // Each tick offers the current setpoint to the target box, which takes it until the operator
    // has changed the box.
    connect(&m_station, &station::Station::tickCompleted, this,
            [this](const control::TickResult& result) { FollowSetpoint(result.setpoint); });
    // The box would otherwise show 0 until the first tick completes.
    FollowSetpoint(m_station.Cycle().State().setpoint);
    Show(View::kSetup);
}

TuningPanel::~TuningPanel() = default;

QWidget* TuningPanel::BuildSetup() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("AutotuneSetup"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(2);

    // The buttons first: in sight without scrolling.
    auto* buttons = new QHBoxLayout;
    m_start = new QPushButton(QStringLiteral("Start"), content);
    m_start->setObjectName(QStringLiteral("AutotuneStart"));
    m_start->setToolTip(QStringLiteral("Autotune at the target"));
    m_startAssistant = new QPushButton(QStringLiteral("Start assistant"), content);
    m_startAssistant->setObjectName(QStringLiteral("AutotuneStartAssistant"));
    m_startAssistant->setToolTip(
        QStringLiteral("Autotune at each temperature in turn and write a gain schedule"));
    for (QPushButton* button : {m_start, m_startAssistant}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    column->addLayout(buttons);
    m_status = Line(content, "AutotuneStatus");
    m_status->hide();
    column->addWidget(m_status);

    auto* form = new QFormLayout;
    form->setVerticalSpacing(2);
    // The order of calls matters: a spin box clamps and rounds a value to the range and decimals
    // it has at that moment. Set before its range, a time limit of 120 would be cut to the default
    // maximum of 99.99.
    const auto number = [&](const char* name, double low, double high, int decimals,
                            const QString& suffix, double value) {
        auto* spin = new QDoubleSpinBox(content);
        spin->setObjectName(QString::fromLatin1(name));
        spin->setRange(low, high);
        spin->setDecimals(decimals);
        spin->setSuffix(suffix);
        spin->setValue(value);
        return spin;
    };
    const control::AutotuneSettings defaults;
    m_target = number("AutotuneTarget", -270, 2000, 1, QStringLiteral(" °C"), 0);
    m_target->setToolTip(QStringLiteral("Follows the setpoint until changed here"));
    form->addRow(QStringLiteral("Target:"), m_target);
    // valueChanged also fires when the program sets the value. m_showing marks those changes,
    // without which the first setpoint followed would count as an edit and end the following.
    connect(m_target, &QDoubleSpinBox::valueChanged, this, [this] {
        if (!m_showing) m_targetEdited = true;
    });

    m_high = number("AutotuneHigh", 0, 100, 1, QStringLiteral(" %"), defaults.highPowerPct);
    m_low = number("AutotuneLow", 0, 100, 1, QStringLiteral(" %"), defaults.lowPowerPct);
    auto* powers = new QHBoxLayout;
    powers->addWidget(m_high);
    powers->addWidget(m_low);
    form->addRow(QStringLiteral("High, low:"), powers);

    m_rule = new QComboBox(content);
    m_rule->setObjectName(QStringLiteral("AutotuneRule"));
    // ReadRequest uses the box's index as an index into kRules, so the items must be added in that
    // order, with none left out or sorted.
    for (control::TuneRule rule : kRules) {
        m_rule->addItem(QString::fromLatin1(control::TuneRuleName(rule)));
    }
    form->addRow(QStringLiteral("Rule:"), m_rule);

    // The box is in whole minutes, the settings in seconds: 7200 s shows as 120 min, and
    // ReadRequest multiplies by 60 again.
    m_timeLimit =
        number("AutotuneTimeLimit", 1, 6000, 0, QStringLiteral(" min"), defaults.timeLimitS / 60.0);
    form->addRow(QStringLiteral("Time limit:"), m_timeLimit);
    m_margin = number("AutotuneMargin", 0.1, 500, 1, QStringLiteral(" °C"), defaults.marginC);
    m_margin->setToolTip(QStringLiteral("The run ends with the heater off above target + margin"));
    form->addRow(QStringLiteral("Margin:"), m_margin);

    form->addRow(new QLabel(QStringLiteral("Assistant:"), content));
    m_temperatures = new QLineEdit(content);
    m_temperatures->setObjectName(QStringLiteral("AutotuneTemperatures"));
    m_temperatures->setPlaceholderText(QStringLiteral("200, 500, 800, 1100"));
    m_temperatures->setToolTip(QStringLiteral("Temperatures (°C), ascending"));
    form->addRow(QStringLiteral("At (°C):"), m_temperatures);
    m_output = new QLineEdit(content);
    m_output->setObjectName(QStringLiteral("AutotuneOutput"));
    m_output->setPlaceholderText(QStringLiteral("/path/to/schedule.txt"));
    m_output->setToolTip(QStringLiteral("The gain-schedule file the assistant writes"));
    m_browse = new QPushButton(QStringLiteral("..."), content);
    m_browse->setObjectName(QStringLiteral("AutotuneBrowse"));
    m_browse->setAutoDefault(false);
    m_browse->setFixedWidth(24);
    m_browse->setToolTip(QStringLiteral("Choose the file"));
    auto* file = new QHBoxLayout;
    file->addWidget(m_output, 1);
    file->addWidget(m_browse);
    form->addRow(QStringLiteral("File:"), file);
    // Without a callback the button does nothing. The click itself leaves the path field alone;
    // SetScheduleOutput is what writes a path into it.
    connect(m_browse, &QPushButton::clicked, this, [this] {
        if (m_requestFile) m_requestFile(FileRequestClient::Purpose::kScheduleOutput);
    });
    column->addLayout(form);
    column->addStretch(1);

    // Both buttons share one path; the flag decides whether the temperature list and the file are
    // read as well.
    connect(m_start, &QPushButton::clicked, this, [this] { StartRun(false); });
    connect(m_startAssistant, &QPushButton::clicked, this, [this] { StartRun(true); });
    return content;
}

QWidget* TuningPanel::BuildRunning() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("AutotuneRunning"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(2);
    auto* top = new QHBoxLayout;
    m_runTitle = Line(content, "AutotuneRunTitle");
    m_runTitle->setStyleSheet(QStringLiteral("font-weight: bold;"));
    top->addWidget(m_runTitle, 1);
    m_abort = new QPushButton(QStringLiteral("Abort"), content);
    m_abort->setObjectName(QStringLiteral("AutotuneAbort"));
    m_abort->setAutoDefault(false);
    m_abort->setToolTip(QStringLiteral("Ends the run; the heater goes off"));
    top->addWidget(m_abort);
    column->addLayout(top);
    m_phase = Line(content, "AutotunePhase");
    m_cycle = Line(content, "AutotuneCycle");
    m_measured = Line(content, "AutotuneMeasured");
    m_power = Line(content, "AutotunePower");
    for (QLabel* line : {m_phase, m_cycle, m_measured, m_power}) column->addWidget(line);
    column->addStretch(1);

    connect(m_abort, &QPushButton::clicked, this, [this] {
        // Set before the call, so that OnEnded finds it even if the run's end is signalled from
        // inside AbortTuning. It keeps an end the operator asked for from raising an error
        // message.
        m_abortRequested = true;
        m_furnace.Door().AbortTuning(station::Source::kWindow);
    });
    return content;
}

// Both kinds of result share this page. ShowResult and ShowSchedule each show their own widgets
// and hide the other's, so a widget added here has to be handled in both.
QWidget* TuningPanel::BuildResult() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("AutotuneResult"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(2);
    m_resultTitle = Line(content, "AutotuneResultTitle");
    m_resultTitle->setStyleSheet(QStringLiteral("font-weight: bold;"));
    column->addWidget(m_resultTitle);

    // One autotune: the proposed gains beside the ones in the fields now.
    m_gains = new QWidget(content);
    auto* grid = new QGridLayout(m_gains);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(0);
    grid->addWidget(new QLabel(QStringLiteral("Proposed"), m_gains), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Now"), m_gains), 0, 2);
    const QString names[] = {QStringLiteral("Kp (%/°C)"), QStringLiteral("Ti (s)"),
                             QStringLiteral("Td (s)")};
    const char* proposed[] = {"AutotuneProposedKp", "AutotuneProposedTi", "AutotuneProposedTd"};
    const char* inUse[] = {"AutotuneNowKp", "AutotuneNowTi", "AutotuneNowTd"};
    // Row 0 holds the column headings, so gain i goes into row i + 1. The three arrays and
    // ShowResult keep the same order: Kp, Ti, Td.
    for (int i = 0; i < 3; ++i) {
        grid->addWidget(new QLabel(names[i], m_gains), i + 1, 0);
        m_proposed[i] = Line(m_gains, proposed[i]);
        m_proposed[i]->setStyleSheet(QStringLiteral("font-weight: bold;"));
        m_inUse[i] = Line(m_gains, inUse[i]);
        grid->addWidget(m_proposed[i], i + 1, 1);
        grid->addWidget(m_inUse[i], i + 1, 2);
    }
    column->addWidget(m_gains);
    m_prediction = Line(content, "AutotunePredicted");
    column->addWidget(m_prediction);
    m_model = Line(content, "AutotuneModel");
    column->addWidget(m_model);
    m_chart = new TuningChart(content);
    column->addWidget(m_chart, 1);

    // The assistant: the schedule's rows and its factors.
    m_rows = new QTableWidget(0, 3, content);
    m_rows->setObjectName(QStringLiteral("AutotuneRows"));
    m_rows->setHorizontalHeaderLabels(
        {QStringLiteral("°C"), QStringLiteral("A (Kp)"), QStringLiteral("B (Ti)")});
    m_rows->verticalHeader()->hide();
    m_rows->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_rows->verticalHeader()->setDefaultSectionSize(16);
    m_rows->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Three rows in sight, Apply and Discard below them; more rows scroll in the table.
    m_rows->setFixedHeight(66);
    column->addWidget(m_rows);

    auto* buttons = new QHBoxLayout;
    m_apply = new QPushButton(QStringLiteral("Apply"), content);
    m_apply->setObjectName(QStringLiteral("AutotuneApply"));
    m_discard = new QPushButton(QStringLiteral("Discard"), content);
    m_discard->setObjectName(QStringLiteral("AutotuneDiscard"));
    for (QPushButton* button : {m_apply, m_discard}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    column->addLayout(buttons);
    m_ultimate = Line(content, "AutotuneUltimate");
    column->addWidget(m_ultimate);
    m_factors = Line(content, "AutotuneFactors");
    column->addWidget(m_factors);
    column->addStretch(1);

    connect(m_apply, &QPushButton::clicked, this, &TuningPanel::Apply);
    connect(m_discard, &QPushButton::clicked, this, &TuningPanel::Discard);
    return content;
}

// The view's numeric value picks the page, so this array must list the pages in the order of the
// View enumerators.
void TuningPanel::Show(View view) {
    QWidget* pages[] = {m_setupPage, m_runningPage, m_resultPage};
    m_stack->setCurrentWidget(pages[static_cast<int>(view)]);
}

// Read back from the stack, so there is no second record of the view that could disagree with it.
TuningPanel::View TuningPanel::Showing() const {
    if (m_stack->currentWidget() == m_runningPage) return View::kRunning;
    if (m_stack->currentWidget() == m_resultPage) return View::kResult;
    return View::kSetup;
}

QWidget* TuningPanel::Page() const { return m_stack; }

// isHidden tells only whether the label itself was hidden. isVisible would also be false while the
// tool window is closed, and the status would then seem to be empty.
QString TuningPanel::StatusText() const {
    return m_status->isHidden() ? QString() : m_status->text();
}

void TuningPanel::SetScheduleOutput(const QString& path) { m_output->setText(path); }

// An empty text hides the line, and StatusText then returns an empty string. The style is set each
// time so that the red of an earlier problem doesn't stay on an ordinary message.
void TuningPanel::SetStatus(const QString& text, bool problem) {
    m_status->setText(text);
    m_status->setStyleSheet(problem ? QStringLiteral("color: rgb(200, 0, 0);") : QString());
    m_status->setVisible(!text.isEmpty());
}

// Once the operator has changed the target, no later setpoint overwrites it. m_showing is true
// just around setValue, because the change signal is handled inside that call.
void TuningPanel::FollowSetpoint(double setpoint) {
    if (m_targetEdited) return;
    m_showing = true;
    m_target->setValue(setpoint);
    m_showing = false;
}

// For input turned down while the form is being read, before anything has been asked of the
// furnace.
void TuningPanel::Refuse(const QString& message) {
    common::ActionError error;
    error.action = "start the autotune";
    error.message = message.toStdString();
    error.title = "Autotune";
    m_errors.Show(error);
}

// An empty return means that the operator has already been told why, so the caller only has to
// stop. Without the assistant the temperature list and the file are ignored, even if they are
// filled in.
std::optional<station::TuningRequest> TuningPanel::ReadRequest(bool assistant) {
    station::TuningRequest request;
    control::AutotuneSettings& s = request.settings;
    s.targetC = m_target->value();
    s.highPowerPct = m_high->value();
    s.lowPowerPct = m_low->value();
    // A combo box without a selection has index -1, which is taken as the first rule.
    s.rule = kRules[std::max(0, m_rule->currentIndex())];
    s.timeLimitS = m_timeLimit->value() * 60.0;
    s.marginC = m_margin->value();
    if (!assistant) return request;

    // An empty list would ask for one autotune: the assistant needs its temperatures.
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    // Commas, semicolons and spaces all separate, and empty parts are dropped, so "200, 500; 800,"
    // gives three temperatures. A comma is never a decimal sign here: "200,5" is read as 200 and
    // 5, while "200.5" is one value.
    const QStringList parts = m_temperatures->text().split(separators, Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        bool ok = false;
        const double value = part.toDouble(&ok);
        if (!ok || !std::isfinite(value)) {
            Refuse(QStringLiteral("\"%1\" is not a temperature. List the assistant's "
                                  "temperatures in °C, ascending, as in 200, 500, 800, 1100.")
                       .arg(part));
            return std::nullopt;
        }
        request.temperatures.push_back(value);
    }
    if (request.temperatures.size() < 2) {
        Refuse(
            QStringLiteral("The assistant needs at least 2 temperatures, ascending, as in "
                           "200, 500, 800, 1100."));
        return std::nullopt;
    }
    const QString output = m_output->text().trimmed();
    if (output.isEmpty()) {
        Refuse(QStringLiteral("Name the file the assistant writes the gain schedule to."));
        return std::nullopt;
    }
    // Needed again after the run: ShowSchedule names this file, and Apply passes it on with the
    // schedule.
    request.schedulePath = output.toStdString();
    // The first temperature is where the assistant heats to first.
    s.targetC = request.temperatures.front();
    return request;
}

// The request is stored and the abort flag cleared before the start, so that a signal sent during
// StartTuning already finds them in place for this run.
void TuningPanel::StartRun(bool assistant) {
    std::optional<station::TuningRequest> request = ReadRequest(assistant);
    if (!request) return;
    m_request = *request;
    m_abortRequested = false;
    const station::ActionResult started =
        m_furnace.Door().StartTuning(m_request, station::Source::kWindow);
    // Tested before the general failure, because this one is answered by a question and not by an
    // error message. The callback runs StartRun again from the beginning, so the form is read anew
    // and may have changed in the meantime.
    if (started.Reason() == station::kFurnaceLimitUnsetReason) {
        // Asked for first; the run starts once the furnace's maximum is set.
        AskFurnaceMaximum(*m_page->window(), m_furnace, [this, assistant] { StartRun(assistant); });
        return;
    }
    if (!started.Ok()) {
        m_errors.Show(*started.error);
        return;
    }
    // Takes away the message an earlier run left, such as the reason it ended without a result.
    SetStatus(QString(), false);
    // The running view at once, before the first tick reports.
    station::TuningProgress first;
    // The form has no box for the cycles, so this is the settings' own default. The count is at
    // least 1, since a single autotune has an empty temperature list.
    first.step.cycles = m_request.settings.cycles;
    first.count = std::max<std::size_t>(1, m_request.temperatures.size());
    OnProgressed(first);
}

// Fills the running view afresh from each report and keeps nothing from the one before. StartRun
// also calls it, with a report of its own making.
void TuningPanel::OnProgressed(const station::TuningProgress& progress) {
    const control::AutotuneStep& step = progress.step;
    m_runShown = true;
    // An assistant run started elsewhere is known only by a count above 1, since its temperatures
    // aren't in m_request.
    const bool assistant = !m_request.temperatures.empty() || progress.count > 1;
    // The index counts from 0 and must lie within the list before it is used. With 200, 500, 800,
    // 1100 and index 1 the title names 500 and says "2 of 4"; without a known temperature the next
    // branch gives the position alone.
    if (assistant && progress.index < m_request.temperatures.size()) {
        m_runTitle->setText(QStringLiteral("Assistant at %1, %2 of %3")
                                .arg(Degrees(m_request.temperatures[progress.index]))
                                .arg(progress.index + 1)
                                .arg(std::max(progress.count, m_request.temperatures.size())));
    } else if (assistant) {
        m_runTitle->setText(
            QStringLiteral("Assistant, %1 of %2").arg(progress.index + 1).arg(progress.count));
    } else {
        // A run started from the command line names its own target.
        const double target =
            progress.targetC != 0.0 ? progress.targetC : m_request.settings.targetC;
        m_runTitle->setText(QStringLiteral("Autotune at %1").arg(Degrees(target)));
    }
    QString phase = QStringLiteral("Phase: ") + PhaseText(step.phase);
    // A band of 0 is left out of the text.
    if (step.hysteresisC > 0.0) {
        phase += QStringLiteral(", band ±%1").arg(Degrees(step.hysteresisC));
    }
    m_phase->setText(phase);
    // The total is raised to the current cycle if that has gone past it: cycle 6 of a planned 5
    // reads "Cycle 6 of 6".
    m_cycle->setText(
        QStringLiteral("Cycle %1 of %2").arg(step.cycle).arg(std::max(step.cycles, step.cycle)));
    m_measured->setText(step.cycle > 0 ? QStringLiteral("Amplitude %1, period %2 s")
                                             .arg(Degrees(step.amplitudeC))
                                             .arg(std::round(step.periodS))
                                       : QStringLiteral("Amplitude and period: not yet"));
    // The relay's state as the board gets it: the power readout follows the same value.
    const double high = m_request.settings.highPowerPct;
    // With equal high and low powers the relay has no high side to show, so the second test makes
    // the text "(low)". With 60 and 20, a power of 60 reads "(high)" and 20 reads "(low)".
    const QString side = progress.powerPct >= high && high > m_request.settings.lowPowerPct
                             ? QStringLiteral(" (high)")
                             : QStringLiteral(" (low)");
    // The side is named only during the oscillation; in the other phases the power stands alone.
    m_power->setText(QStringLiteral("Power %1 %").arg(Gain(progress.powerPct)) +
                     (step.phase == control::TunePhase::kOscillating ? side : QString()));
    // A report brings the running view up whatever page was showing, which is how a run started
    // elsewhere appears here.
    if (Showing() != View::kRunning) Show(View::kRunning);
}

void TuningPanel::OnEnded(const station::TuningOutcome& outcome) {
    // Copied before the flag is cleared below, so that an abort doesn't silence the message for a
    // later run.
    const bool operatorAbort = m_abortRequested;
    // A run from the command line says on standard error how it ended.
    const bool commandLineRun = m_tuning.StartedBy() != station::Source::kWindow;
    m_abortRequested = false;
    m_runShown = false;
    // A run that reports success but brings neither a result nor a schedule is treated as one that
    // failed. When both are there, the schedule is shown, and Apply makes the same choice.
    if (outcome.ok && (outcome.result || outcome.schedule)) {
        m_outcome = outcome;
        if (outcome.schedule) {
            ShowSchedule(*outcome.schedule);
        } else {
            ShowResult(*outcome.result, outcome.predicted);
        }
        Show(View::kResult);
        return;
    }
    QString reason = outcome.reason.empty() ? QStringLiteral("no result")
                                            : QString::fromStdString(outcome.reason);
    // The reason is a sentence of its own or a phrase: it goes into one sentence here.
    while (reason.endsWith(QLatin1Char('.'))) reason.chop(1);
    // This line is set for each kind of failed end, an abort included; only the separate error
    // message further down depends on who started or stopped the run.
    SetStatus(QStringLiteral("Ended without a result: %1. The heater is off.").arg(reason), true);
    Show(View::kSetup);
    // An end the operator did not ask for is said where it is seen, whichever tab is on top (a
    // run from the command line says it on standard error).
    if (!operatorAbort && !commandLineRun) {
        common::ActionError error;
        error.action = "run the autotune";
        // The reason is passed on as it came; only the text for reading has its full stops
        // removed.
        error.reason = outcome.reason;
        error.message = QStringLiteral(
                            "The autotune ended without a result: %1. The heater is "
                            "off.")
                            .arg(reason)
                            .toStdString();
        error.title = "Autotune";
        m_errors.Show(error);
    }
}

// Fills the widgets, then settles which are visible, and only then lets the window grow, since the
// height needed depends on what is shown.
void TuningPanel::ShowResult(const control::TuneResult& r,
                             const std::optional<control::PredictedStep>& predicted) {
    m_resultTitle->setText(
        QStringLiteral("Proposed (%1):")
            .arg(QString::fromLatin1(control::TuneRuleName(m_request.settings.rule))));
    // Both arrays follow the order of the grid's rows. "Now" is the fields' text at the moment the
    // run ends and isn't refreshed while the result stays open.
    const double proposed[] = {r.kp, r.ti, r.td};
    const common::ValueField* now[] = {&m_fields.kp, &m_fields.ti, &m_fields.td};
    for (int i = 0; i < 3; ++i) {
        m_proposed[i]->setText(Gain(proposed[i]));
        m_inUse[i]->setText(QString::fromStdString(now[i]->Caption()).trimmed());
    }
    m_ultimate->setText(QStringLiteral("Ku %1 %/°C, Pu %2 s, amplitude %3")
                            .arg(Gain(r.ultimateGain))
                            .arg(std::round(r.ultimatePeriodS))
                            .arg(Degrees(r.amplitudeC)));
    if (predicted) {
        const control::StepFigures& f = predicted->figures;
        // A settling time that isn't finite means that the step never stays within the band.
        const auto seconds = [](double s) {
            return std::isfinite(s) ? QStringLiteral("%1 s").arg(std::round(s))
                                    : QStringLiteral("never");
        };
        m_prediction->setText(
            QStringLiteral("Predicted step %1 → %2: overshoot %3, within ±0.5 °C after %4")
                .arg(Degrees(predicted->fromC), Degrees(predicted->toC), Degrees(f.overshootC),
                     seconds(f.settleTightS)));
    } else {
        m_prediction->setText(QStringLiteral("No predicted step: there is no furnace model."));
    }
    if (r.model) {
        const control::FurnaceModel& m = *r.model;
        m_model->setText(
            QStringLiteral("Model at %1: gain %2 °C/%, time constant %3 s, lag %4 s, dead time "
                           "%5 s; full power heats %6 °C/h, cools %7 °C/h with the heater off")
                .arg(Degrees(m.atC), Gain(m.gainCPerPct), Gain(m.timeConstantS), Gain(m.lagS),
                     Gain(m.deadTimeS))
                .arg(std::round(control::HeatRateCPerHour(m, m.atC)))
                .arg(std::round(control::CoolRateCPerHour(m, m.atC))));
        // A model rule whose search proposed nothing says why the gains are the relay rule's.
        if (!r.modelReason.empty()) {
            m_model->setText(m_model->text() + QLatin1Char('\n') +
                             QString::fromStdString(r.modelReason));
        }
    } else {
        m_model->setText(
            QStringLiteral("No furnace model: %1").arg(QString::fromStdString(r.modelReason)));
    }
    m_chart->SetRun(r.record, r.model);
    m_chart->SetPredicted(predicted);
    m_gains->show();
    m_ultimate->show();
    m_prediction->show();
    m_model->show();
    m_chart->show();
    m_rows->hide();
    m_factors->hide();
    GrowToShow();
}

// Makes the window taller by what the chart lacks to reach its hinted height, and never makes it
// smaller. With a hint of 200 and a chart 150 high, the window gets 50 more.
void TuningPanel::GrowToShow() {
    QWidget* window = m_page->window();
    // When the page is itself the top-level window there is no surrounding window to resize.
    if (window == nullptr || window == m_page) return;
    // OnEnded switches the view only after ShowResult, but a page behind another in the stack has
    // no up-to-date layout to measure, so the switch is made here already.
    if (Showing() != View::kResult) Show(View::kResult);
    // Layout changes normally wait for the event loop. Activating the layout applies them now, so
    // that the chart's height below isn't an old one.
    if (QLayout* layout = window->layout()) layout->activate();
    const int missing = m_chart->sizeHint().height() - m_chart->height();
    if (missing > 0 && window->isVisible()) {
        window->resize(window->width(), window->height() + missing);
    }
}

void TuningPanel::ShowSchedule(const control::ProposedSchedule& schedule) {
    m_resultTitle->setText(
        QStringLiteral("Schedule (%1):")
            .arg(QString::fromLatin1(control::TuneRuleName(m_request.settings.rule))));
    // Also removes rows left from a longer schedule. The table owns its items and deletes those
    // that setItem replaces.
    m_rows->setRowCount(static_cast<int>(schedule.rows.size()));
    for (std::size_t i = 0; i < schedule.rows.size(); ++i) {
        const control::GainRow& row = schedule.rows[i];
        const int n = static_cast<int>(i);
        m_rows->setItem(n, 0, new QTableWidgetItem(Gain(row.temperature)));
        m_rows->setItem(n, 1, new QTableWidgetItem(Gain(row.a)));
        m_rows->setItem(n, 2, new QTableWidgetItem(Gain(row.b)));
    }
    // The values go in with a single arg call, so a file name that contains something like "%1"
    // isn't taken for a place to fill.
    m_factors->setText(
        QStringLiteral("GS factors: Kp %1, Ti %2, Td %3. Written to %4.")
            .arg(Gain(schedule.factors.kp), Gain(schedule.factors.ti), Gain(schedule.factors.td),
                 QFileInfo(QString::fromStdString(m_request.schedulePath)).fileName()));
    m_gains->hide();
    m_ultimate->hide();
    m_prediction->hide();
    m_model->hide();
    m_chart->hide();
    // The curves of an earlier single run would otherwise stay in the hidden chart.
    m_chart->Clear();
    m_rows->show();
    m_factors->show();
}

// Hands the kept outcome to the furnace's door and returns to setup. With no outcome, as after an
// earlier Apply or Discard, it does nothing.
void TuningPanel::Apply() {
    if (!m_outcome) return;
    if (m_outcome->schedule) {
        // The written file goes into the gain table as the operator would load it, so what runs
        // is what any later start reads from that file.
        const QString path = QString::fromStdString(m_request.schedulePath);
        const station::ActionResult applied =
            m_furnace.Door().ApplySchedule(*m_outcome->schedule, path, station::Source::kWindow);
        // On a refusal the outcome and the result view stay, so the operator can try again or
        // discard.
        if (!applied.Ok()) {
            m_errors.Show(*applied.error);
            return;
        }
        SetStatus(QStringLiteral("Gain schedule applied; gain scheduling is on."), false);
    } else {
        // With no schedule there must be a result, because OnEnded keeps an outcome only when it
        // has one or the other.
        m_furnace.Door().ApplyTuning(*m_outcome->result, station::Source::kWindow);
        SetStatus(QStringLiteral("Applied: Kp %1, Ti %2, Td %3.")
                      .arg(Gain(m_outcome->result->kp), Gain(m_outcome->result->ti),
                           Gain(m_outcome->result->td)),
                  false);
    }
    m_outcome.reset();
    Show(View::kSetup);
}

// Drops only the copy kept here: the gains in the fields stay as they are, and a schedule file
// already written isn't touched.
void TuningPanel::Discard() {
    m_outcome.reset();
    SetStatus(QStringLiteral("The proposed values were discarded."), false);
    Show(View::kSetup);
}

}  // namespace tk::ui
