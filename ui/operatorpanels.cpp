#include "ui/operatorpanels.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

#include "control/gainschedule.h"
#include "control/program.h"
#include "control/relays.h"
#include "ui/errorpresenter.h"
#include "ui/led.h"
#include "ui/readouts.h"
#include "ui_mainwindow.h"

namespace tk::ui {

namespace {

QString Latin(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

PowerPanel::PowerPanel(Ui::MainWindow& form, control::OperatorChoices& choices,
                       control::ControlCycle& cycle, RequestFile requestFile,
                       ErrorPresenter& errors, QObject* parent)
    : QObject(parent), m_form(form), m_cycle(cycle), m_errors(errors) {
    m_bindings.Bind(form.Combo1, choices.cycleTimeIndex);
    m_bindings.Bind(form.Combo8, choices.thermocoupleIndex);
    m_bindings.Bind({form.Option1, form.Option2, form.Option3}, choices.powerMode);
    m_bindings.Bind(form.Check7, choices.useP);
    m_bindings.Bind(form.Check8, choices.useI);
    m_bindings.Bind(form.Check9, choices.useD);
    m_bindings.Bind(form.Check11, choices.gainScheduling);

    connect(form.Command7, &QPushButton::clicked, &cycle,
            &control::ControlCycle::RequestCycleTimeUpdate);
    connect(form.Command1, &QPushButton::clicked, &cycle,
            &control::ControlCycle::RequestZeroCalibration);
    connect(form.Command8, &QPushButton::clicked, &cycle, &control::ControlCycle::ResetIntegralSum);
    connect(form.Command9, &QPushButton::clicked, this, [requestFile = std::move(requestFile)] {
        requestFile(FileRequestClient::Purpose::kGainSchedule);
    });
}

bool PowerPanel::LoadGainSchedule(const QString& path, const QString& title) {
    auto loaded = control::LoadGainScheduleFile(path.toStdString(), title.toStdString());
    if (!loaded.Ok()) {
        m_errors.Show(Failure("load the gain schedule", path, Latin(loaded.Error().Message())));
        return false;
    }
    m_cycle.Gains() = std::move(loaded.Value());
    m_form.Check11->setEnabled(true);
    m_form.Text25->setPlainText(title);
    return true;
}

RelaysPanel::RelaysPanel(Ui::MainWindow& form, control::OperatorChoices& choices,
                         control::ControlCycle& cycle, QObject* parent)
    : QObject(parent), m_form(form), m_cycle(cycle) {
    struct Relay {
        control::RelaySettings& settings;
        std::vector<QAbstractButton*> modes;
        QPushButton* on;
        QPushButton* off;
        QComboBox* first;
        QComboBox* join;
        QComboBox* second;
        int number;
    };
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
    for (const Relay& r : relays) {
        // ON and OFF follow the mode's enable rule.
        m_bindings.Bind(r.modes, r.settings.mode,
                        [mode = &r.settings.mode, on = r.on, off = r.off] {
                            const bool enabled = control::RelayButtonsEnabled(*mode);
                            on->setEnabled(enabled);
                            off->setEnabled(enabled);
                        });
        m_bindings.Bind(r.first, r.settings.condition.firstComparison);
        m_bindings.Bind(r.join, r.settings.condition.combination);
        m_bindings.Bind(r.second, r.settings.condition.secondComparison);
        connect(r.on, &QPushButton::clicked, this,
                [this, n = r.number] { m_cycle.SetRelay(n, true); });
        connect(r.off, &QPushButton::clicked, this,
                [this, n = r.number] { m_cycle.SetRelay(n, false); });
    }
}

void RelaysPanel::ShowRelays() {
    m_form.LED1->SetState(m_cycle.State().relays.relay1On);
    m_form.LED2->SetState(m_cycle.State().relays.relay2On);
}

void RelaysPanel::OnTickProgressed(const control::TickResult& r) {
    if (r.step == control::TickStep::kRelay1) m_form.LED1->SetState(r.relays.relay1On);
    if (r.step == control::TickStep::kRelay2) m_form.LED2->SetState(r.relays.relay2On);
}

ProgramPanel::ProgramPanel(Ui::MainWindow& form, control::ControlCycle& cycle,
                           RequestFile requestFile, ErrorPresenter& errors, QObject* parent)
    : QObject(parent), m_form(form), m_cycle(cycle), m_errors(errors) {
    connect(form.Command14, &QPushButton::clicked, this, [requestFile = std::move(requestFile)] {
        requestFile(FileRequestClient::Purpose::kProgram);
    });
    connect(form.Command15, &QPushButton::clicked, this, [this] {
        m_cycle.Program().Start(m_cycle.State().setpoint);
        ShowState();
    });
    connect(form.Command16, &QPushButton::clicked, this, [this] {
        m_cycle.Program().Stop();
        ShowState();
    });
    connect(form.Command17, &QPushButton::clicked, this, [this] {
        m_cycle.Program().Hold();
        ShowState();
    });
}

void ProgramPanel::LoadFile(const QString& path, const QString& title) {
    auto loaded = control::LoadProgramFile(path.toStdString(), title.toStdString());
    if (!loaded.Ok()) {
        m_errors.Show(Failure("load the program file", path, Latin(loaded.Error().Message())));
        return;
    }
    m_cycle.Program().Load(std::move(loaded.Value()), title.toStdString());
    m_form.Text17->setPlainText(title);
    ShowState();
}

void ProgramPanel::OnTickProgressed(const control::TickResult& r) {
    if (r.step == control::TickStep::kSetpoint && r.programStepped) ShowState();
}

void ProgramPanel::ShowState() {
    m_form.Label54->setText(Latin(m_cycle.Program().StatusText()));
    m_form.Label56->setText(Latin(m_cycle.Program().SegmentText()));
}

ReadoutsPanel::ReadoutsPanel(Ui::MainWindow& form, QObject* parent)
    : QObject(parent), m_form(form) {}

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
            QPalette palette = m_form.Label20->palette();
            palette.setColor(QPalette::Window, QColor(c.red, c.green, c.blue));
            m_form.Label20->setPalette(palette);
            show(m_form.Label20, r.outputPower, Readout::kPower);
            break;
        }
        default:
            break;
    }
}

}  // namespace tk::ui
