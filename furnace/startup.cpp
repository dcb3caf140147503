#include "furnace/startup.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QFileInfo>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "common/numbers.h"
#include "control/furnacemodel.h"
#include "furnace/furnace.h"

namespace tk::furnace {

namespace {

using namespace std::chrono_literals;
using station::Source;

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

void Say(const std::string& line) {
    std::fprintf(stderr, "Thermokit: %s\n", line.c_str());
    std::fflush(stderr);
}

}  // namespace

std::string FurnaceModelLine(const control::FurnaceModel& m) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "model at %s: gain %.3f C/%%, time constant %.1f s, lag %.1f s, dead time %.1f "
                  "s, heating %.0f C/h at full power, cooling %.0f C/h",
                  common::GeneralNumberText(m.atC).c_str(), m.gainCPerPct, m.timeConstantS, m.lagS,
                  m.deadTimeS, control::HeatRateCPerHour(m, m.atC),
                  control::CoolRateCPerHour(m, m.atC));
    return line;
}

std::string FurnaceKnowledgeLines(const control::FurnaceKnowledge& knowledge) {
    std::string text;
    for (const control::FurnaceModel& m : knowledge.Models()) text += FurnaceModelLine(m) + "\n";
    for (const control::FurnaceKnowledge::Rate& r : knowledge.Rates()) {
        char line[160];
        std::snprintf(
            line, sizeof line, "learnt from %d run(s) from %s C: heating %.0f C/h at full power\n",
            static_cast<int>(r.count), common::GeneralNumberText(r.bandC).c_str(), r.rateCPerHour);
        text += line;
    }
    if (knowledge.MaximumC()) {
        text += "furnace maximum: " + common::GeneralNumberText(*knowledge.MaximumC()) + " C\n";
    }
    return text;
}

Startup::Startup(Furnace& furnace, app::CommandLine commandLine,
                 std::optional<control::RunJournal> journal, QObject* parent)
    : QObject(parent),
      m_furnace(furnace),
      m_commandLine(std::move(commandLine)),
      m_journal(std::move(journal)) {
    // A board connected by the operator: an interrupted run is offered once.
    connect(&m_furnace, &Furnace::connected, this, [this] {
        if (!m_journalHandled) OfferJournal();
    });
    // Closed before a command-line tuning run ended (a signal, the window's close): no result,
    // and no success.
    connect(&m_furnace, &Furnace::shutDownFinished, this, [this] {
        if (!m_tuningFromCommandLine || !m_furnace.Tuning().Running()) return;
        const std::string option = m_commandLine.autotuneC ? "--autotune" : "--gain-schedule";
        Say(option + ": the program was closed before the run ended");
        m_exitStatus = kNoTuningResult;
    });
}

void Startup::Fail(int status, const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    m_exitStatus = status;
    emit quitRequested(status);
    emit finished(status);
}

QCoro::Task<bool> Startup::Connect() {
    const app::ConnectTarget target = *m_commandLine.connect;
    const QList<device::PortCandidate> ports = device::ListCandidatePorts();
    std::optional<device::PortCandidate> chosen;
    // A board still busy with an exchange a killed instance began, or one that is only just
    // starting, may miss one search: it is asked a few times before the start gives up.
    for (int attempt = 0; attempt < kSearches && !chosen; ++attempt) {
        if (attempt > 0) co_await QCoro::sleepFor(kSearchPause);
        const device::SearchResult found = co_await m_furnace.Search();
        if (found.closing) co_return false;
        for (const device::FoundBoard& board : found.boards) {
            const bool match = target.kind == app::ConnectTarget::Kind::kFirst ||
                               (target.kind == app::ConnectTarget::Kind::kPort &&
                                board.port.name == QString::fromStdString(target.value)) ||
                               (target.kind == app::ConnectTarget::Kind::kSerial &&
                                Bare(board.serial) == Bare(QString::fromStdString(target.value)));
            if (match) {
                chosen = board.port;
                break;
            }
        }
    }
    if (!chosen) {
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
    const bool connected = co_await m_furnace.Connect(*chosen);
    if (!connected) {
        Fail(kBoardNotFound, "Thermokit: --connect: the board on " + chosen->name.toStdString() +
                                 " did not complete the connection");
        co_return false;
    }
    co_return true;
}

void Startup::ApplyJournalValues(const control::RunJournal& journal) {
    station::Commands& door = m_furnace.Door();
    door.CommitField(&control::OperatorFields::kp, Caption(journal.kp), Source::kJournal);
    door.CommitField(&control::OperatorFields::ti, Caption(journal.ti), Source::kJournal);
    door.CommitField(&control::OperatorFields::td, Caption(journal.td), Source::kJournal);
    door.CommitField(&control::OperatorFields::manualPower, Caption(journal.manualPower),
                     Source::kJournal);
    if (journal.run == control::JournalRun::kNone) {
        door.CommitField(&control::OperatorFields::manualSetpoint, Caption(journal.setpoint),
                         Source::kJournal);
    }
}

QCoro::Task<bool> Startup::TakeUpJournal(control::RunJournal journal) {
    m_journalHandled = true;
    // The decision needs the furnace's temperature now: the first tick measures it.
    const auto tick =
        co_await qCoro(&m_furnace.Station(), &station::Station::tickCompleted, kFirstTickLimit);
    if (!tick) {
        m_refusal = "the board gave no measurement";
        co_return false;
    }
    const station::RunKeeper::TakeUpResult taken =
        m_furnace.Keeper().TakeUp(journal, tick->processTemp);
    if (taken.decision.kind == control::ResumeDecision::Kind::kRefuse) {
        m_refusal = taken.decision.reason;
        emit journalAnswered(QString::fromStdString(m_refusal));
        co_return false;
    }
    ApplyJournalValues(journal);
    if (taken.error) Say(taken.error->message);
    if (journal.startAtMs != 0) TakeUpWaitingStart(journal);
    emit journalAnswered(QString());
    co_return true;
}

void Startup::TakeUpWaitingStart(const control::RunJournal& journal) {
    station::Commands& door = m_furnace.Door();
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(journal.startAtMs, Qt::UTC);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const std::string at =
        when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
    // What the operator must read, in the window or on standard error.
    const auto tell = [this](const std::string& text) {
        common::ActionError error;
        error.action = "take up the waiting start";
        error.title = "Delayed start";
        error.message = text;
        emit m_furnace.failed(error);
    };
    switch (control::DecideDelayedStart(journal.startAtMs, now.toMSecsSinceEpoch())) {
        case control::DelayedStartDecision::kWait: {
            // The same start time as before the interruption, checked by the door again.
            const station::ActionResult set =
                door.StartProgramAt(when, journal.startAtTemperature, Source::kJournal, now);
            if (set.Ok()) {
                Say("the waiting start is kept: " + set.note);
            } else {
                tell("The start set for " + at + " cannot be kept: " + set.Reason() + ".");
            }
            break;
        }
        case control::DelayedStartDecision::kStartNow: {
            // Its time came while Thermokit was down, a short while ago: it starts now.
            const station::ActionResult started =
                journal.startAtTemperature ? door.StartProgramAtTemperature(Source::kJournal)
                                           : door.StartProgram(Source::kJournal);
            if (started.Ok()) {
                Say("the start set for " + at +
                    " came while Thermokit was not running; started now");
            } else {
                tell("The start set for " + at + " did not happen: " + started.Reason() + ".");
            }
            break;
        }
        case control::DelayedStartDecision::kMissed:
            // Long past: nobody expects the furnace to fire now. The program waits for Start.
            tell("The start set for " + at + " passed " +
                 std::to_string((now.toMSecsSinceEpoch() - journal.startAtMs) / 60000) +
                 " min ago while Thermokit was not running. The program is loaded and has not "
                 "started: start it by hand, or set a new start time.");
            break;
    }
}

QCoro::Task<> Startup::Run() {
    const app::CommandLine& c = m_commandLine;
    station::Commands& door = m_furnace.Door();

    if (m_journal) m_journalHandled = true;
    // The broker for this run: checked with the stored network settings before anything
    // connects or heats.
    if (c.broker) {
        const auto network = app::BrokerSettingsForRun(c, m_furnace.Choices().network);
        if (const auto* bad = std::get_if<std::string>(&network)) {
            Fail(app::kBadCommandLine, *bad);
            co_return;
        }
        if (auto refused = m_furnace.SetNetworkSettings(std::get<common::NetworkSettings>(network),
                                                        /*forThisRun=*/true)) {
            Fail(app::kBadCommandLine, "Thermokit: --broker: " + refused->message);
            co_return;
        }
    }
    // --max-temp: the furnace's maximum, kept for the board about to be connected, before
    // anything (the journal included) may ask for heat.
    if (c.maxTemperatureC) {
        const station::ActionResult set =
            door.SetFurnaceMaximum(*c.maxTemperatureC, Source::kCommandLine);
        if (!set.Ok()) {
            Fail(app::kBadCommandLine, "Thermokit: --max-temp: " + set.Reason());
            co_return;
        }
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
        const control::PowerMode stored = m_furnace.Choices().powerMode;
        if (!mode) mode = stored;
        door.SetMode(control::PowerMode::kOff, Source::kCommandLine);
        const bool connected = co_await Connect();
        if (!connected) {
            door.SetMode(stored, Source::kCommandLine);  // the stored mode stays the operator's
            co_return;
        }
        if (m_journal) {
            const bool taken = co_await TakeUpJournal(*m_journal);
            if (!taken && m_exitStatus == 0) {
                door.SetMode(stored, Source::kCommandLine);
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
                    Say("the interrupted run had a latched safety fault: " + fault +
                        "; it comes back held with the heater off");
                }
            }
        }
    }
    // The values before the mode, so the heater never sees a value that is then refused.
    if (c.power) {
        const station::ActionResult set =
            door.CommitField(&control::OperatorFields::manualPower, *c.power, Source::kCommandLine);
        if (!set.Ok()) {
            Fail(app::kBadCommandLine, "Thermokit: --power: " + set.Reason());
            co_return;
        }
    }
    if (c.setpoint) {
        const station::ActionResult set = door.CommitField(&control::OperatorFields::manualSetpoint,
                                                           *c.setpoint, Source::kCommandLine);
        if (!set.Ok()) {
            if (m_commandLine.connect) door.SetMode(control::PowerMode::kOff, Source::kCommandLine);
            Fail(app::kBadCommandLine, "Thermokit: --setpoint: " + set.Reason());
            co_return;
        }
    }
    // A tuning run heats from the mode Off, which it keeps.
    if (mode && !tuning) {
        const station::ActionResult set = door.SetMode(*mode, Source::kCommandLine);
        if (!set.Ok()) Say("--mode: " + set.Reason() + "; the power stays Off");
    }

    const bool programTakenUp =
        m_journal && (m_journal->run != control::JournalRun::kNone || m_journal->startAtMs != 0) &&
        m_furnace.Station().Cycle().Program().State() != control::ProgramState::kNotLoaded;
    if (c.programFile && !programTakenUp) {
        const QFileInfo info(QString::fromStdString(*c.programFile));
        const station::ActionResult loaded =
            door.LoadProgram(info.absoluteFilePath(), info.fileName(), Source::kCommandLine);
        if (!loaded.Ok()) {
            Fail(app::kBadCommandLine, "Thermokit: --program: " + loaded.error->message);
            co_return;
        }
        if (c.startAt) {
            // The time is read again now: "+2" counts from the start of the wait.
            const auto at = app::StartAtTime(*c.startAt, QDateTime::currentDateTime());
            if (const auto* why = std::get_if<std::string>(&at)) {
                Say("--start-at: " + *why);
            } else {
                const station::ActionResult set = door.StartProgramAt(
                    std::get<QDateTime>(at), c.startAtTemperature, Source::kCommandLine);
                Say("--start-at: " + (set.Ok() ? set.note : set.Reason()));
            }
        } else if (c.startAtTemperature) {
            // Where the curve meets the furnace needs the furnace's temperature: a tick reads it.
            if (m_furnace.Station().Cycle().Result().tickTime == 0) {
                co_await qCoro(&m_furnace.Station(), &station::Station::tickCompleted,
                               kFirstTickLimit);
            }
            const station::ActionResult started =
                door.StartProgramAtTemperature(Source::kCommandLine);
            if (!started.Ok()) {
                Say("--start-at-temperature: " + started.Reason());
            } else {
                Say("--start-at-temperature: " + started.note);
            }
        } else if (c.start) {
            const station::ActionResult started = door.StartProgram(Source::kCommandLine);
            if (!started.Ok()) Say("--start: " + started.Reason());
        }
    }
    if (c.logFile && !m_furnace.Station().Log().IsLogging()) {
        door.SetLogPath(QFileInfo(QString::fromStdString(*c.logFile)).absoluteFilePath(),
                        Source::kCommandLine);
        if (c.columns) {
            const control::LogColumnSet& set = *c.columns;
            door.SetLogColumns({set[0], set[1], set[2], set[3], set[4]}, Source::kCommandLine);
        }
        const station::ActionResult started = door.StartLog(Source::kCommandLine);
        if (!started.Ok()) emit m_furnace.failed(*started.error);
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
    station::Station& station = m_furnace.Station();
    control::ControlCycle& cycle = station.Cycle();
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
    station::Tuning& tuning = m_furnace.Tuning();
    const station::ActionResult started =
        m_furnace.Door().StartTuning(request, Source::kCommandLine);
    if (!started.Ok()) {
        Fail(app::kBadCommandLine, "Thermokit: " + option + ": " + started.error->message);
        co_return;
    }
    m_tuningFromCommandLine = true;
    // A run ends in a tick, never inside the start.
    const station::TuningOutcome outcome = co_await qCoro(&tuning, &station::Tuning::ended);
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
    station::Commands& door = m_furnace.Door();
    if (outcome.result) {
        std::printf("%s\n", gains(*outcome.result).c_str());
        // A model rule whose search proposed nothing says why the gains are the relay rule's.
        if (outcome.result->model && !outcome.result->modelReason.empty()) {
            std::printf("%s\n", outcome.result->modelReason.c_str());
        }
        if (c.apply) door.ApplyTuning(*outcome.result, Source::kCommandLine);
    } else if (outcome.schedule) {
        std::printf("%s\n", request.schedulePath.c_str());
        for (std::size_t i = 0; i < outcome.schedule->results.size(); ++i) {
            std::printf("%s: %s\n", common::GeneralNumberText(c.gainSchedule[i]).c_str(),
                        gains(outcome.schedule->results[i]).c_str());
        }
        if (c.apply) {
            const station::ActionResult applied =
                door.ApplySchedule(*outcome.schedule, schedulePath, Source::kCommandLine);
            if (!applied.Ok()) Say("--apply: " + applied.error->message);
        }
    }
    // The furnace as the run measured it, a line per temperature.
    for (const control::FurnaceModel& m : outcome.models) {
        std::printf("%s\n", FurnaceModelLine(m).c_str());
    }
    std::fflush(stdout);
    emit finished(0);
    emit quitRequested(0);
}

void Startup::OfferJournal() {
    m_journalHandled = true;
    station::RunKeeper& keeper = m_furnace.Keeper();
    if (!keeper.JournalExists()) {
        keeper.SetPending(false);
        return;
    }
    const auto loaded = control::LoadRunJournal(keeper.JournalPath());
    if (!loaded.Ok()) {
        Offer(tr("The journal of an interrupted run cannot be used: %1")
                  .arg(QString::fromStdString(loaded.Error().Message())),
              false, std::nullopt);
        return;
    }
    const control::RunJournal& journal = loaded.Value();
    if (auto why = station::CheckJournalFiles(journal)) {
        Offer(tr("The interrupted run cannot be taken up: %1").arg(QString::fromStdString(*why)),
              false, std::nullopt);
        return;
    }
    QString what = journal.run == control::JournalRun::kNone
                       ? tr("logging to %1").arg(QString::fromStdString(journal.logPath))
                       : tr("the program %1 in row %2")
                             .arg(QString::fromStdString(journal.programPath))
                             .arg(journal.row);
    if (journal.startAtMs != 0) {
        what = tr("the program %1 waiting to start at %2")
                   .arg(QString::fromStdString(journal.programPath),
                        QDateTime::fromMSecsSinceEpoch(journal.startAtMs)
                            .toString(QStringLiteral("yyyy-MM-dd HH:mm")));
        if (!journal.logPath.empty()) {
            what += tr(", logging to %1").arg(QString::fromStdString(journal.logPath));
        }
    }
    for (const std::string& fault : journal.faults) {
        what += tr(" (stopped by a safety fault: %1; it comes back held with the heater off)")
                    .arg(QString::fromStdString(fault));
    }
    Offer(tr("An interrupted run was found: %1. Take it up again?").arg(what), true, journal);
}

void Startup::Offer(const QString& text, bool canResume,
                    std::optional<control::RunJournal> journal) {
    m_offered = std::move(journal);
    emit journalOffered(JournalOffer{text, canResume});
}

void Startup::AnswerJournal(Answer answer) {
    std::optional<control::RunJournal> journal = std::move(m_offered);
    m_offered.reset();
    switch (answer) {
        case Answer::kDiscard:
            if (auto error = m_furnace.Keeper().Discard()) Say(error->message);
            break;
        case Answer::kResume:
            if (journal) ResumeOffered(std::move(*journal));
            break;
        case Answer::kLater:
            break;
    }
}

QCoro::Task<> Startup::ResumeOffered(control::RunJournal journal) {
    const bool taken = co_await TakeUpJournal(std::move(journal));
    if (!taken && m_exitStatus == 0) {
        Offer(
            tr("The interrupted run cannot be taken up: %1").arg(QString::fromStdString(m_refusal)),
            false, std::nullopt);
    }
}

}  // namespace tk::furnace
