/*
 * Connects the main window's power, relay, program and readout controls to the furnace. Values
 * shown come from the furnace's choices, its cycle state or a tick's result; what the operator
 * changes goes out as a command through furnace.Door(), tagged with the window as its source, and
 * refusals are passed by Report to the ErrorPresenter. Refresh pulls the stored choices back into
 * the bound controls, while the OnTickProgressed methods update single lamps and labels as a tick
 * passes its steps. The handlers hold references to the form, the furnace and the presenter, so
 * these have to outlive the panels.
 */
#include "ui/operatorpanels.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "control/gainschedule.h"
#include "control/program.h"
#include "control/relays.h"
#include "ui/errorpresenter.h"
#include "ui/led.h"
#include "ui/maxtemperature.h"
#include "ui/readouts.h"
#include "ui_mainwindow.h"

namespace tk::ui {

namespace {

// QString::fromStdString reads the bytes as UTF-8, so a text with characters outside ASCII has to
// arrive in that encoding.
QString Latin(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

namespace {

constexpr station::Source kWindow = station::Source::kWindow;

}  // namespace

void Report(ErrorPresenter& errors, const station::ActionResult& result) {
    // A success shows nothing. The error is dereferenced only for a failed result, so a result
    // that is not Ok must carry one.
    if (!result.Ok()) errors.Show(*result.error);
}

// Each binding pairs a getter that reads the furnace's choices with a setter that sends a command.
// The choices are captured by reference, so a getter sees the value of the moment and not the one
// at construction.
PowerPanel::PowerPanel(Ui::MainWindow& form, furnace::Furnace& furnace, RequestFile requestFile,
                       ErrorPresenter& errors, QObject* parent)
    : QObject(parent), m_form(form), m_furnace(furnace) {
    station::Commands& door = furnace.Door();
    const control::OperatorChoices& choices = furnace.Choices();
    ErrorPresenter* shown = &errors;
    m_bindings.Bind(
        form.Combo1, [&choices] { return choices.cycleTimeIndex; },
        [&door, shown](int row) { Report(*shown, door.SetCycleTime(row, kWindow)); });
    m_bindings.Bind(
        form.Combo8, [&choices] { return choices.thermocoupleIndex; },
        [&door, shown](int row) { Report(*shown, door.SetThermocouple(row, kWindow)); });
    // The buttons' order has to match the values of control::PowerMode: the getter casts the mode
    // to a button number and the setter casts the number back.
    m_bindings.Bind(
        {form.Option1, form.Option2, form.Option3},
        [&choices] { return static_cast<int>(choices.powerMode); },
        [&door, &furnace, &form, shown](int n) {
            // Heat before the furnace's maximum is set asks for it, then tries again.
            HeatOrAsk(*form.Option1->window(), furnace, *shown, [&door, n] {
                return door.SetMode(static_cast<control::PowerMode>(n), kWindow);
            });
        });
    const auto use = [&door, &choices, shown](bool p, bool i, bool d) {
        Report(*shown, door.SetUse(p, i, d, kWindow));
        (void)choices;
    };
    m_bindings.Bind(
        form.Check7, [&choices] { return choices.useP; },
        [use, &choices](bool on) { use(on, choices.useI, choices.useD); });
    m_bindings.Bind(
        form.Check8, [&choices] { return choices.useI; },
        [use, &choices](bool on) { use(choices.useP, on, choices.useD); });
    m_bindings.Bind(
        form.Check9, [&choices] { return choices.useD; },
        [use, &choices](bool on) { use(choices.useP, choices.useI, on); });
    m_bindings.Bind(
        form.Check11, [&choices] { return choices.gainScheduling; },
        [&door, shown](bool on) { Report(*shown, door.SetGainScheduling(on, kWindow)); });

    connect(form.Command7, &QPushButton::clicked, this,
            [&door] { door.RequestCycleTimeUpdate(kWindow); });
    connect(form.Command1, &QPushButton::clicked, this,
            [&door] { door.RequestZeroCalibration(kWindow); });
    connect(form.Command8, &QPushButton::clicked, this, [&door] { door.ResetIntegral(kWindow); });
    // The callback is moved into the handler, which owns it from here on; the constructor's
    // parameter is empty afterwards.
    connect(form.Command9, &QPushButton::clicked, this, [requestFile = std::move(requestFile)] {
        requestFile(FileRequestClient::Purpose::kGainSchedule);
    });
    Refresh();
}

// Called at the end of the constructor and again whenever the choices may have changed elsewhere.
// The gain scheduling box is enabled here once the door has a schedule title; an empty title
// leaves both the box and the text as they are.
void PowerPanel::Refresh() {
    m_bindings.Refresh();
    const QString& title = m_furnace.Door().GainScheduleTitle();
    if (!title.isEmpty()) {
        m_form.Check11->setEnabled(true);
        // Setting the same text again would throw away the operator's cursor, selection and scroll
        // position, so the text is compared first.
        if (m_form.Text25->toPlainText() != title) m_form.Text25->setPlainText(title);
    }
}

RelaysPanel::RelaysPanel(Ui::MainWindow& form, furnace::Furnace& furnace, ErrorPresenter& errors,
                         QObject* parent)
    : QObject(parent), m_form(form), m_furnace(furnace) {
    // Gathers what differs between the two relays, so that one loop can wire both. It lives only
    // as long as the constructor, and the handlers must not capture it.
    struct Relay {
        const control::RelaySettings& settings;
        std::vector<QAbstractButton*> modes;
        QPushButton* on;
        QPushButton* off;
        QComboBox* first;
        QComboBox* join;
        QComboBox* second;
        int number;
    };
    const control::OperatorChoices& choices = furnace.Choices();
    const Relay relays[] = {
        {choices.relay1,
         {form.Option6, form.Option7, form.Option8},
         form.Command10,
         form.Command11,
         form.Combo2,
         form.Combo3,
         form.Combo4,
         1},
        {choices.relay2,
         {form.Option9, form.Option10, form.Option11},
         form.Command12,
         form.Command13,
         form.Combo5,
         form.Combo6,
         form.Combo7,
         2},
    };
    station::Commands& door = furnace.Door();
    ErrorPresenter* shown = &errors;
    for (const Relay& r : relays) {
        // Points into the furnace's choices and not into the local table, so the handlers can
        // still use it after the constructor has returned.
        const control::RelaySettings* settings = &r.settings;
        const int n = r.number;
        // A change of one part of the relay's settings: the others as they stand.
        const auto change = [&door, shown, settings, n](auto edit) {
            // Works on a copy: the settings are read when the operator makes the change, one part
            // is edited and the whole goes to the door. A refusal therefore leaves the stored
            // settings untouched, and the parts not edited keep their latest values.
            control::RelaySettings wanted = *settings;
            edit(wanted);
            Report(*shown, door.SetRelaySettings(n, wanted, kWindow));
        };
        // As with the power mode, the three buttons must stand in the order of the
        // control::RelayMode values, because the number is cast both ways.
        m_bindings.Bind(
            r.modes, [settings] { return static_cast<int>(settings->mode); },
            [change](int mode) {
                change([mode](control::RelaySettings& s) {
                    s.mode = static_cast<control::RelayMode>(mode);
                });
            });
        m_bindings.Bind(
            r.first, [settings] { return settings->condition.firstComparison; },
            [change](int row) {
                change([row](control::RelaySettings& s) { s.condition.firstComparison = row; });
            });
        m_bindings.Bind(
            r.join, [settings] { return settings->condition.combination; },
            [change](int row) {
                change([row](control::RelaySettings& s) { s.condition.combination = row; });
            });
        m_bindings.Bind(
            r.second, [settings] { return settings->condition.secondComparison; },
            [change](int row) {
                change([row](control::RelaySettings& s) { s.condition.secondComparison = row; });
            });
        connect(r.on, &QPushButton::clicked, this,
                [&door, shown, n] { Report(*shown, door.SetRelay(n, true, kWindow)); });
        connect(r.off, &QPushButton::clicked, this,
                [&door, shown, n] { Report(*shown, door.SetRelay(n, false, kWindow)); });
    }
    Refresh();
}

// The bindings are refreshed first, then the locks are worked out from the same choices. If relay
// 1 is the safety relay, its mode, ON and OFF buttons are disabled with an explaining tooltip,
// while relay 2's ON and OFF follow its own mode.
void RelaysPanel::Refresh() {
    m_bindings.Refresh();
    const control::OperatorChoices& choices = m_furnace.Choices();
    struct Relay {
        QRadioButton* modes[3];
        QPushButton* on;
        QPushButton* off;
        const control::RelaySettings& settings;
        control::SafetyRelay which;
    };
    const Relay relays[] = {
        {{m_form.Option6, m_form.Option7, m_form.Option8},
         m_form.Command10,
         m_form.Command11,
         choices.relay1,
         control::SafetyRelay::kRelay1},
        {{m_form.Option9, m_form.Option10, m_form.Option11},
         m_form.Command12,
         m_form.Command13,
         choices.relay2,
         control::SafetyRelay::kRelay2},
    };
    for (const Relay& r : relays) {
        // The safety relay is the watch's: on while no fault is latched, off on a fault.
        const bool safety = choices.safety.safetyRelay == r.which;
        // The empty text for an ordinary relay matters: it removes the tooltip left over when the
        // safety role moves to the other relay or is given up.
        const QString why = safety ? QStringLiteral(
                                         "The safety relay: on while no fault is latched, off on a "
                                         "fault (Safety window)")
                                   : QString();
        for (QRadioButton* mode : r.modes) {
            mode->setEnabled(!safety);
            mode->setToolTip(why);
        }
        // ON and OFF need both conditions: the relay is not the safety relay, and its mode is one
        // that takes the buttons.
        const bool buttons = !safety && control::RelayButtonsEnabled(r.settings.mode);
        r.on->setEnabled(buttons);
        r.off->setEnabled(buttons);
        r.on->setToolTip(why);
        r.off->setToolTip(why);
    }
}

// Sets both lamps from the cycle's state at any time, without waiting for a tick to reach the
// relay steps.
void RelaysPanel::ShowRelays() {
    const control::RelayStates& relays = m_furnace.Station().Cycle().State().relays;
    m_form.LED1->SetState(relays.relay1On);
    m_form.LED2->SetState(relays.relay2On);
}

// A lamp is touched at its own relay's step and left alone at the other steps of the tick.
void RelaysPanel::OnTickProgressed(const control::TickResult& r) {
    if (r.step == control::TickStep::kRelay1) m_form.LED1->SetState(r.relays.relay1On);
    if (r.step == control::TickStep::kRelay2) m_form.LED2->SetState(r.relays.relay2On);
}

// The constructor does not call ShowState, so the name and labels keep the form's texts until the
// first call from outside or the first program step.
ProgramPanel::ProgramPanel(Ui::MainWindow& form, furnace::Furnace& furnace, RequestFile requestFile,
                           ErrorPresenter& errors, QObject* parent)
    : QObject(parent), m_form(form), m_furnace(furnace) {
    station::Commands& door = furnace.Door();
    ErrorPresenter* shown = &errors;
    connect(form.Command14, &QPushButton::clicked, this, [requestFile = std::move(requestFile)] {
        requestFile(FileRequestClient::Purpose::kProgram);
    });
    connect(form.Command15, &QPushButton::clicked, this, [&door, &furnace, &form, shown] {
        HeatOrAsk(*form.Command15->window(), furnace, *shown,
                  [&door] { return door.StartProgram(kWindow); });
    });
    connect(form.Command16, &QPushButton::clicked, this,
            [&door, shown] { Report(*shown, door.StopProgram(kWindow)); });
    connect(form.Command17, &QPushButton::clicked, this,
            [&door, shown] { Report(*shown, door.HoldProgram(kWindow)); });
    // Created idle; ShowState starts it while a start is waiting and stops it otherwise. As a
    // child of the panel it is deleted with it.
    m_countdown = new QTimer(this);
    m_countdown->setInterval(1000);
    connect(m_countdown, &QTimer::timeout, this, &ProgramPanel::ShowState);
}

void ProgramPanel::OnTickProgressed(const control::TickResult& r) {
    // The setpoint step comes with a tick whether or not the program moved; programStepped keeps
    // the labels from being rebuilt when it did not.
    if (r.step == control::TickStep::kSetpoint && r.programStepped) ShowState();
}

void ProgramPanel::ShowState() {
    const control::SetpointProgram& program = m_furnace.Station().Cycle().Program();
    const QString title = Latin(program.FileTitle());
    // With no program loaded the name field keeps its text. The comparison avoids resetting the
    // field on a call that brings no new name.
    if (program.State() != control::ProgramState::kNotLoaded &&
        m_form.Text17->toPlainText() != title) {
        m_form.Text17->setPlainText(title);
    }
    const auto& waiting = m_furnace.Door().WaitingStart();
    // The countdown shows only while the program is stopped. Once it runs or the waiting start is
    // gone, the next call falls through to the normal labels below.
    if (waiting && program.State() == control::ProgramState::kStopped) {
        // The two narrow labels of the frame: when, and how long until then (a stopped program
        // has no segment to show).
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const station::DelayedStartCountdown c = station::CountdownTo(waiting->when, now);
        // The "at " is left out when the time text is longer than 8 characters, to fit the label:
        // "14:30" gives "Starts at 14:30", while a nine-character text follows "Starts " directly.
        m_form.Label54->setText(QStringLiteral("Starts %1%2")
                                    .arg(c.atShort.size() > 8 ? QString() : QStringLiteral("at "),
                                         QString::fromStdString(c.atShort)));
        m_form.Label56->setText(QStringLiteral("in %1").arg(QString::fromStdString(c.left)));
        const QString whole = QString::fromStdString(
            station::DelayedStartText(waiting->when, waiting->atTemperature, now));
        m_form.Label54->setToolTip(whole);
        m_form.Label56->setToolTip(whole);
        // ShowState is also the timer's own handler; calling start on an active timer would begin
        // its interval anew.
        if (!m_countdown->isActive()) m_countdown->start();
        return;
    }
    // Reached when nothing waits any more: ends the countdown and clears the tooltips, which would
    // otherwise still describe the old start.
    m_countdown->stop();
    m_form.Label54->setToolTip(QString());
    m_form.Label56->setToolTip(QString());
    m_form.Label54->setText(Latin(program.StatusText()));
    m_form.Label56->setText(Latin(program.SegmentText()));
}

ReadoutsPanel::ReadoutsPanel(Ui::MainWindow& form, QObject* parent)
    : QObject(parent), m_form(form) {}

void ReadoutsPanel::OnTickCompleted(const control::TickResult& r) {
    const QString text = QString::fromStdString(ReadoutText(r.setpoint, Readout::kSetpoint));
    // This runs after each completed tick, so the label is set only when the text differs from
    // what the setpoint step showed.
    if (m_form.Label18->text() != text) m_form.Label18->setText(text);
}

// Shows a value as soon as its step of the tick is done, so the readouts fill one after the other
// and not all at the end.
void ReadoutsPanel::OnTickProgressed(const control::TickResult& r) {
    const auto show = [](QLabel* label, double value, Readout which) {
        label->setText(QString::fromStdString(ReadoutText(value, which)));
    };
    switch (r.step) {
        case control::TickStep::kSetpoint:
            show(m_form.Label18, r.setpoint, Readout::kSetpoint);
            break;
        case control::TickStep::kAmbient:
            show(m_form.Label3, r.ambientTemp, Readout::kAmbient);
            break;
        case control::TickStep::kProcess:
            show(m_form.Label4, r.processTemp, Readout::kProcess);
            break;
        case control::TickStep::kPower: {
            const control::Rgb c = PowerBackground(r.powerMode, r.saturation);
            // Starts from the label's own palette so that the background changes and its other
            // colours stay.
            QPalette palette = m_form.Label20->palette();
            palette.setColor(QPalette::Window, QColor(c.red, c.green, c.blue));
            m_form.Label20->setPalette(palette);
            show(m_form.Label20, r.outputPower, Readout::kPower);
            break;
        }
        // Other steps have no readout here; the relay steps are shown by
        // RelaysPanel::OnTickProgressed.
        default:
            break;
    }
}

}  // namespace tk::ui
