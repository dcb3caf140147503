#include "ui/startup.h"

#include <QCheckBox>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QFileInfo>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "common/numbers.h"
#include "device/boardsearch.h"
#include "station/boardwiring.h"
#include "ui/controller.h"
#include "ui/mainwindow.h"
#include "ui_mainwindow.h"

namespace tk::ui {

namespace {

using namespace std::chrono_literals;

// A board that connected gives its first tick within a few cycles; a loaded machine is allowed
// plenty more.
constexpr auto kFirstTickLimit = 30s;
constexpr int kSearches = 3;
// A board that is not there (yet) is no fault of the command line: a service manager may try
// again later, which it does not for status 2.
constexpr int kBoardNotFound = 1;
constexpr auto kSearchPause = 1500ms;
// A tuning run that ended without a result.
constexpr int kNoTuningResult = 1;

std::string Caption(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// The serial number without its hyphens, to compare the forms the command line accepts.
QString Bare(QString serial) { return serial.remove(QLatin1Char('-')); }

}  // namespace

Startup::Startup(Controller& controller, MainWindow& window, app::CommandLine commandLine,
                 station::RunKeeper& keeper, std::optional<control::RunJournal> journal,
                 QObject* parent)
    : QObject(parent),
      m_controller(controller),
      m_window(window),
      m_commandLine(std::move(commandLine)),
      m_keeper(keeper),
      m_journal(std::move(journal)) {
    // A journal left by an earlier run stays as it is until it is taken up or discarded.
    if (m_keeper.JournalExists()) m_keeper.SetPending(true);

    connect(&m_controller.Station(), &station::Station::tickCompleted, &m_keeper,
            &station::RunKeeper::OnTick);
    connect(&m_controller.Connection(), &device::BoardConnection::serialNumberRead, this,
            [this](const QString& serial) { m_keeper.SetBoardSerial(serial.toStdString()); });
    if (FileRequestClient* files = m_controller.Files()) {
        connect(
            files, &FileRequestClient::fileChosen, this,
            [this](FileRequestClient::Purpose purpose, const QString& path, const QString& title) {
                if (purpose != FileRequestClient::Purpose::kProgram) return;
                if (m_controller.Cycle().Program().FileTitle() == title.toStdString()) {
                    m_keeper.NoteProgramFile(path.toStdString());
                }
            });
    }
    connect(&m_keeper, &station::RunKeeper::failed, this, [this](const common::ActionError& e) {
        std::fprintf(stderr, "Thermokit: %s\n", e.message.c_str());
        m_window.setStatusTip(QString::fromStdString(e.message));
    });
    // A board connected by the operator's clicks: an interrupted run is offered once.
    connect(&m_controller, &Controller::connected, this, [this] {
        if (!m_journalHandled) OfferJournal();
    });
}

void Startup::Fail(int status, const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    m_exitStatus = status;
    m_window.close();
    emit finished(status);
}

void Startup::ApplyMode(control::PowerMode mode) {
    Ui::MainWindow& ui = m_window.Form();
    switch (mode) {
        case control::PowerMode::kOff:
            ui.Option1->setChecked(true);
            break;
        case control::PowerMode::kPid:
            ui.Option2->setChecked(true);
            break;
        case control::PowerMode::kManual:
            ui.Option3->setChecked(true);
            break;
    }
}

int Startup::FindRow(const app::ConnectTarget& target) const {
    const QList<device::PortCandidate>& found = m_controller.PortMap();
    QListWidget* list = m_window.Form().List1;
    for (int i = 0; i < found.size() && i + 1 < list->count(); ++i) {
        const QString serial = list->item(i + 1)->text().section(QLatin1Char('\t'), 1);
        const bool match = target.kind == app::ConnectTarget::Kind::kFirst ||
                           (target.kind == app::ConnectTarget::Kind::kPort &&
                            found.at(i).name == QString::fromStdString(target.value)) ||
                           (target.kind == app::ConnectTarget::Kind::kSerial &&
                            Bare(serial) == Bare(QString::fromStdString(target.value)));
        if (match) return i + 1;
    }
    return -1;
}

QCoro::Task<bool> Startup::Connect() {
    const app::ConnectTarget target = *m_commandLine.connect;
    const QList<device::PortCandidate> ports = device::ListCandidatePorts();
    const QList<device::PortCandidate>& found = m_controller.PortMap();
    QListWidget* list = m_window.Form().List1;
    int row = -1;
    // A board still busy with an exchange a killed instance began, or one that is only just
    // starting, may miss one search: it is asked a few times before the start gives up.
    for (int attempt = 0; attempt < kSearches && row < 0; ++attempt) {
        if (attempt > 0) co_await QCoro::sleepFor(kSearchPause);
        co_await m_controller.Search();
        row = FindRow(target);
    }
    if (row < 0) {
        QStringList tried;
        for (const device::PortCandidate& port : ports) tried << port.name;
        const std::string what = target.kind == app::ConnectTarget::Kind::kFirst
                                     ? std::string("no board")
                                     : "no board " + target.value;
        Fail(kBoardNotFound,
             "Thermokit: --connect: " + what + " was found; ports tried: " +
                 (tried.isEmpty() ? std::string("none")
                                  : tried.join(QStringLiteral(", ")).toStdString()));
        co_return false;
    }
    list->setCurrentRow(row);
    co_await m_controller.ConnectSelected();
    if (!m_controller.Connected()) {
        Fail(kBoardNotFound, "Thermokit: --connect: the board on " +
                                 found.at(row - 1).name.toStdString() +
                                 " did not complete the connection");
        co_return false;
    }
    co_return true;
}

void Startup::ApplyJournalValues(const control::RunJournal& journal) {
    control::OperatorFields& fields = m_window.Fields();
    fields.kp.Commit(Caption(journal.kp));
    fields.ti.Commit(Caption(journal.ti));
    fields.td.Commit(Caption(journal.td));
    fields.manualPower.Commit(Caption(journal.manualPower));
    if (journal.run == control::JournalRun::kNone) {
        fields.manualSetpoint.Commit(Caption(journal.setpoint));
    }
}

QCoro::Task<bool> Startup::TakeUpJournal(const control::RunJournal& journal) {
    m_journalHandled = true;
    // The decision needs the furnace's temperature now: the first tick measures it.
    const auto tick =
        co_await qCoro(&m_controller.Station(), &station::Station::tickCompleted, kFirstTickLimit);
    if (!tick) {
        m_refusal = "the board gave no measurement";
        co_return false;
    }
    const station::RunKeeper::TakeUpResult taken = m_keeper.TakeUp(journal, tick->processTemp);
    if (taken.decision.kind == control::ResumeDecision::Kind::kRefuse) {
        m_refusal = taken.decision.reason;
        emit journalAnswered(QString::fromStdString(m_refusal));
        co_return false;
    }
    ApplyJournalValues(journal);
    if (taken.error) std::fprintf(stderr, "Thermokit: %s\n", taken.error->message.c_str());
    emit journalAnswered(QString());
    co_return true;
}

QCoro::Task<> Startup::Run() {
    Ui::MainWindow& ui = m_window.Form();
    control::OperatorFields& fields = m_window.Fields();
    const app::CommandLine& c = m_commandLine;

    if (m_journal) m_journalHandled = true;
    // The broker for this run: checked with the stored network settings before anything
    // connects or heats.
    if (c.broker) {
        const auto network = app::BrokerSettingsForRun(c, m_controller.Choices().network);
        if (const auto* bad = std::get_if<std::string>(&network)) {
            Fail(app::kBadCommandLine, *bad);
            co_return;
        }
        m_controller.Network().SetRunSettings(std::get<common::NetworkSettings>(network));
    }
    // Tuning from the command line connects to the first board found unless told otherwise.
    const bool tuning = c.autotuneC || !c.gainSchedule.empty();
    if (tuning && !c.connect) {
        m_commandLine.connect = app::ConnectTarget{app::ConnectTarget::Kind::kFirst, {}};
    }
    // --resume without --connect goes to the board of its journal.
    if (!c.connect && m_journal && !m_journal->boardSerial.empty()) {
        m_commandLine.connect =
            app::ConnectTarget{app::ConnectTarget::Kind::kSerial, m_journal->boardSerial};
    }
    // Nothing heats until every check of the command line has passed: the heater stays off
    // through the connection and the journal, then gets the mode asked for (or the stored one).
    std::optional<control::PowerMode> mode = c.mode;
    if (m_commandLine.connect) {
        const control::PowerMode stored = m_controller.Choices().powerMode;
        if (!mode) mode = stored;
        ApplyMode(control::PowerMode::kOff);
        const bool connected = co_await Connect();
        if (!connected) {
            ApplyMode(stored);  // the stored mode stays the operator's
            co_return;
        }
        if (m_journal) {
            const bool taken = co_await TakeUpJournal(*m_journal);
            if (!taken && m_exitStatus == 0) {
                ApplyMode(stored);
                Fail(app::kBadCommandLine,
                     "Thermokit: --resume: the interrupted run cannot be taken up: " + m_refusal);
                co_return;
            }
            if (m_exitStatus != 0) co_return;
            if (!c.mode) mode = m_journal->powerMode;
            // A run that stopped with a latched safety fault comes back held with the heater
            // off, whatever the command line asks: the operator looks at the furnace first.
            if (!m_journal->faults.empty()) {
                mode = control::PowerMode::kOff;
                for (const std::string& fault : m_journal->faults) {
                    std::fprintf(stderr,
                                 "Thermokit: the interrupted run had a latched safety fault: %s; "
                                 "it comes back held with the heater off\n",
                                 fault.c_str());
                }
            }
        }
    }
    // A tuning run heats from the mode Off, which it keeps.
    if (mode && !tuning) ApplyMode(*mode);
    if (c.power) fields.manualPower.Commit(*c.power);
    if (c.setpoint) fields.manualSetpoint.Commit(*c.setpoint);

    const bool programTakenUp =
        m_journal && m_journal->run != control::JournalRun::kNone &&
        m_controller.Cycle().Program().State() != control::ProgramState::kNotLoaded;
    if (c.programFile && !programTakenUp) {
        const QFileInfo info(QString::fromStdString(*c.programFile));
        m_controller.OnFileChosen(FileRequestClient::Purpose::kProgram, info.absoluteFilePath(),
                                  info.fileName());
        m_keeper.NoteProgramFile(info.absoluteFilePath().toStdString());
        if (c.start) ui.Command15->click();
    }
    if (c.logFile && !m_controller.Log().IsLogging()) {
        ui.Text4->setText(QFileInfo(QString::fromStdString(*c.logFile)).absoluteFilePath());
        if (c.columns) {
            const control::LogColumnSet& set = *c.columns;
            QCheckBox* boxes[] = {ui.Check2, ui.Check3, ui.Check4, ui.Check5, ui.Check6};
            for (int i = 0; i < 5; ++i) boxes[i]->setChecked(set[static_cast<std::size_t>(i)]);
        }
        ui.Command3->click();
    }
    if (tuning) {
        co_await RunTuning();
        co_return;
    }
    emit finished(0);
}

QCoro::Task<> Startup::RunTuning() {
    const app::CommandLine& c = m_commandLine;
    const std::string option = c.autotuneC ? "--autotune" : "--gain-schedule";
    station::Station& station = m_controller.Station();
    control::ControlCycle& cycle = m_controller.Cycle();
    // The request is checked against the ambient temperature: the first tick measures it.
    if (cycle.State().firstTick) {
        const auto tick =
            co_await qCoro(&station, &station::Station::tickCompleted, kFirstTickLimit);
        if (!tick) {
            Fail(kBoardNotFound, "Thermokit: " + option + ": the board gave no measurement");
            co_return;
        }
    }
    station::TuningRequest request;
    if (c.autotuneC) request.settings.targetC = *c.autotuneC;
    if (c.tuneRule) request.settings.rule = *c.tuneRule;
    request.temperatures = c.gainSchedule;
    QString schedulePath;
    if (c.outputFile) {
        schedulePath = QFileInfo(QString::fromStdString(*c.outputFile)).absoluteFilePath();
        request.schedulePath = schedulePath.toStdString();
    }
    // The window's own run: its Autotune tab shows the progress as for a run started there.
    m_tuning = &m_controller.Tuning();
    m_controller.Autotune().NoteCommandLineRun();
    if (const auto refused = m_tuning->Start(request)) {
        Fail(app::kBadCommandLine, "Thermokit: " + option + ": " + refused->message);
        co_return;
    }
    // Closed before the run ended (a signal, the window's close): no result, and no success.
    connect(&m_controller, &Controller::shutDownFinished, this, [this, option] {
        if (!m_tuning || !m_tuning->Running()) return;
        std::fprintf(stderr, "Thermokit: %s: the program was closed before the run ended\n",
                     option.c_str());
        std::fflush(stderr);
        m_exitStatus = kNoTuningResult;
    });
    const station::TuningOutcome outcome = co_await qCoro(m_tuning, &station::Tuning::ended);
    // The tick that ended the run sends 0 to the board: it finishes before the shut-down.
    if (cycle.TicksRunning()) {
        co_await qCoro(&cycle, &control::ControlCycle::ticksIdle, kFirstTickLimit);
    }
    if (!outcome.ok) {
        Fail(kNoTuningResult, "Thermokit: " + option + ": " + outcome.reason);
        co_return;
    }

    const auto gains = [](const control::TuneResult& r) {
        return "Kp=" + station::TunedValueCaption(r.kp) +
               " Ti=" + station::TunedValueCaption(r.ti) +
               " Td=" + station::TunedValueCaption(r.td);
    };
    Ui::MainWindow& ui = m_window.Form();
    control::OperatorFields& fields = m_window.Fields();
    if (outcome.result) {
        std::printf("%s\n", gains(*outcome.result).c_str());
        if (c.apply) station::ApplyTuneResult(*outcome.result, fields, m_controller.Choices());
    } else if (outcome.schedule) {
        std::printf("%s\n", request.schedulePath.c_str());
        for (std::size_t i = 0; i < outcome.schedule->results.size(); ++i) {
            std::printf("%s: %s\n", common::GeneralNumberText(c.gainSchedule[i]).c_str(),
                        gains(outcome.schedule->results[i]).c_str());
        }
        if (c.apply) {
            station::ApplySchedule(*outcome.schedule, fields, m_controller.Choices());
            m_controller.OnFileChosen(FileRequestClient::Purpose::kGainSchedule, schedulePath,
                                      QFileInfo(schedulePath).fileName());
            ui.Check11->setChecked(true);
        }
    }
    std::fflush(stdout);
    if (c.apply) {
        // The window's boxes show what Apply ticked; the shut-down saves the settings file.
        ui.Check7->setChecked(true);
        ui.Check8->setChecked(true);
        ui.Check9->setChecked(true);
    }
    emit finished(0);
    m_window.close();
}

QCoro::Task<> Startup::OfferJournal() {
    m_journalHandled = true;
    if (!m_keeper.JournalExists()) {
        m_keeper.SetPending(false);
        co_return;
    }
    const auto loaded = control::LoadRunJournal(m_keeper.JournalPath());
    if (!loaded.Ok()) {
        AskAboutJournal(tr("The journal of an interrupted run cannot be used: %1")
                            .arg(QString::fromStdString(loaded.Error().Message())),
                        false, std::nullopt);
        co_return;
    }
    const control::RunJournal& journal = loaded.Value();
    if (auto why = station::CheckJournalFiles(journal)) {
        AskAboutJournal(
            tr("The interrupted run cannot be taken up: %1").arg(QString::fromStdString(*why)),
            false, std::nullopt);
        co_return;
    }
    QString what = journal.run == control::JournalRun::kNone
                       ? tr("logging to %1").arg(QString::fromStdString(journal.logPath))
                       : tr("the program %1 in row %2")
                             .arg(QString::fromStdString(journal.programPath))
                             .arg(journal.row);
    for (const std::string& fault : journal.faults) {
        what += tr(" (stopped by a safety fault: %1; it comes back held with the heater off)")
                    .arg(QString::fromStdString(fault));
    }
    AskAboutJournal(tr("An interrupted run was found: %1. Take it up again?").arg(what), true,
                    journal);
}

QCoro::Task<> Startup::ResumeFromQuestion(control::RunJournal journal) {
    const bool taken = co_await TakeUpJournal(journal);
    if (!taken && m_exitStatus == 0) {
        AskAboutJournal(
            tr("The interrupted run cannot be taken up: %1").arg(QString::fromStdString(m_refusal)),
            false, std::nullopt);
    }
}

void Startup::AskAboutJournal(const QString& text, bool canResume,
                              std::optional<control::RunJournal> journal) {
    auto* box = new QMessageBox(QMessageBox::Question, tr("Interrupted run"), text,
                                QMessageBox::NoButton, &m_window);
    box->setObjectName(QStringLiteral("JournalQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    QPushButton* resume =
        canResume ? box->addButton(tr("Resume"), QMessageBox::AcceptRole) : nullptr;
    QPushButton* discard = box->addButton(tr("Discard"), QMessageBox::DestructiveRole);
    box->addButton(canResume ? tr("Later") : tr("Keep"), QMessageBox::RejectRole);
    m_question = box;
    connect(box, &QMessageBox::buttonClicked, this,
            [this, resume, discard, journal](QAbstractButton* button) {
                m_question = nullptr;
                if (button == discard) {
                    if (auto error = m_keeper.Discard()) {
                        std::fprintf(stderr, "Thermokit: %s\n", error->message.c_str());
                    }
                } else if (button == resume && journal) {
                    ResumeFromQuestion(*journal);
                }
            });
    box->show();
}

}  // namespace tk::ui
