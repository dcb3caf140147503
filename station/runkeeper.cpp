#include "station/runkeeper.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "control/program.h"

namespace tk::station {

namespace {

// A fault's text as one journal line: line breaks become blanks and a text longer than a journal
// field is cut, so that no fault text can stop the journal from being written.
std::string JournalText(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r' || c == '\0') c = ' ';
    }
    if (text.size() > control::kMaxJournalField) text.resize(control::kMaxJournalField);
    return text;
}

std::string FileTitleOf(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

// The program file as it is now: its hash and its table, or no hash when it is gone, unreadable
// or no longer a program.
struct ProgramNow {
    std::optional<std::string> hash;
    control::ProgramTable table;
};

ProgramNow ReadProgramNow(const std::string& path) {
    ProgramNow now;
    if (path.empty()) return now;
    const auto bytes = ReadProgramBytes(path);
    if (!bytes) return now;
    auto parsed = control::ParseProgram(*bytes, FileTitleOf(path));
    if (!parsed.Ok()) return now;
    now.hash = control::ProgramHash(*bytes);
    now.table = std::move(parsed.Value());
    return now;
}

}  // namespace

control::LogColumnSet JournalColumns(const logging::LogColumns& c) {
    return {c.time, c.ambient, c.process, c.setpoint, c.power};
}

logging::LogColumns LogColumnsOf(const control::LogColumnSet& c) {
    logging::LogColumns columns;
    columns.time = c[0];
    columns.ambient = c[1];
    columns.process = c[2];
    columns.setpoint = c[3];
    columns.power = c[4];
    return columns;
}

std::optional<std::string> ReadProgramBytes(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return bytes.str();
}

std::optional<std::string> CheckJournalFiles(const control::RunJournal& journal) {
    if (journal.programPath.empty()) return std::nullopt;
    const ProgramNow now = ReadProgramNow(journal.programPath);
    if (!now.hash) {
        return "the program file " + journal.programPath +
               " of the interrupted run is gone or "
               "cannot be read";
    }
    if (*now.hash != journal.programHash) {
        return "the program file " + journal.programPath +
               " has changed since the interrupted run began";
    }
    return std::nullopt;
}

RunKeeper::RunKeeper(Station& station, const control::OperatorFields& fields,
                     const control::OperatorChoices& choices, std::filesystem::path journalPath,
                     QObject* parent)
    : QObject(parent),
      m_station(station),
      m_fields(fields),
      m_choices(choices),
      m_path(std::move(journalPath)) {
    // Every program loaded, whoever loaded it: its path and the hash of its bytes as they are.
    connect(&station, &Station::event, this, [this](const Event& e) {
        if (e.kind == EventKind::kProgramLoaded && e.source != Source::kJournal) {
            NoteProgramFile(e.path);
        }
        if (e.kind == EventKind::kStartScheduled) {
            m_startAtMs = e.timeMs;
            m_startAtTemperature = e.ok;
        } else if (e.kind == EventKind::kStartCancelled ||
                   e.kind == EventKind::kDelayedStartBegan) {
            m_startAtMs = 0;
            m_startAtTemperature = false;
        }
    });
}

std::filesystem::path RunKeeper::JournalPathFor(const QString& settingsPath) {
    return std::filesystem::path((settingsPath + QStringLiteral(".journal")).toStdString());
}

bool RunKeeper::JournalExists() const {
    std::error_code error;
    return std::filesystem::exists(m_path, error);
}

void RunKeeper::NoteProgramFile(const std::string& path) {
    const auto bytes = ReadProgramBytes(path);
    m_programPath = std::filesystem::absolute(path).lexically_normal().string();
    m_programHash = bytes ? control::ProgramHash(*bytes) : std::string();
}

std::optional<common::ActionError> RunKeeper::Discard() {
    m_pending = false;
    m_written = false;
    // A journal that does not read is not the operator's to lose by a click: it is kept aside.
    if (auto unread = control::KeepUnreadJournalAside(m_path)) return unread->said;
    return control::RemoveRunJournal(m_path);
}

RunKeeper::TakeUpResult RunKeeper::TakeUp(const control::RunJournal& journal, double measuredTemp) {
    TakeUpResult out;
    const ProgramNow now = ReadProgramNow(journal.programPath);
    out.decision = control::DecideResume(journal, now.hash, now.table, m_boardSerial, measuredTemp,
                                         m_choices.holdbackBand);
    if (out.decision.kind == control::ResumeDecision::Kind::kRefuse) return out;
    // A run that stopped with a latched safety fault comes back held: the operator looks at the
    // furnace before it heats again.
    if (!journal.faults.empty()) out.decision.holding = true;

    control::ControlCycle& cycle = m_station.Cycle();
    // The journal's program shows as if the operator had loaded it.
    const auto tookUpProgram = [&] {
        m_programPath = journal.programPath;
        m_programHash = journal.programHash;
        Event loaded{EventKind::kProgramLoaded, Source::kJournal};
        loaded.text = FileTitleOf(journal.programPath);
        loaded.path = journal.programPath;
        m_station.Emit(std::move(loaded));
    };
    if (journal.run == control::JournalRun::kNone && journal.startAtMs != 0) {
        // A start that waited: its program is loaded as it was; the door sets the start again.
        const control::ProgramState state = cycle.Program().State();
        if (state == control::ProgramState::kRunning || state == control::ProgramState::kHolding) {
            out.decision.kind = control::ResumeDecision::Kind::kRefuse;
            out.decision.reason = "a program is already running";
            return out;
        }
        if (!now.hash || *now.hash != journal.programHash) {
            out.decision.kind = control::ResumeDecision::Kind::kRefuse;
            out.decision.reason = "the program file " + journal.programPath +
                                  " of the waiting start has changed or cannot be read";
            return out;
        }
        cycle.Program().Load(now.table, FileTitleOf(journal.programPath));
        tookUpProgram();
    }
    if (journal.run != control::JournalRun::kNone) {
        control::SetpointProgram& program = cycle.Program();
        // A run the operator had going in this very session is never replaced.
        if (program.State() == control::ProgramState::kRunning ||
            program.State() == control::ProgramState::kHolding) {
            out.decision.kind = control::ResumeDecision::Kind::kRefuse;
            out.decision.reason = "a program is already running";
            return out;
        }
        program.Load(now.table, FileTitleOf(journal.programPath));
        if (!cycle.ResumeProgram(out.decision.row, out.decision.remainingMs, out.decision.startTemp,
                                 out.decision.holding)) {
            out.decision.kind = control::ResumeDecision::Kind::kRefuse;
            out.decision.reason = "row " + std::to_string(out.decision.row) +
                                  " of the journal is not a row the program can go on in";
            return out;
        }
        // The program shows as if the operator had loaded and started it.
        tookUpProgram();
        m_station.NoteProgram(Source::kJournal);
    }
    logging::DataLog& log = m_station.Log();
    if (!journal.logPath.empty() && !log.IsLogging()) {
        log.SetColumns(LogColumnsOf(journal.logColumns));
        if (auto error = log.Resume(QString::fromStdString(journal.logPath))) {
            out.error = LogFailure(*error);
        } else {
            m_station.NoteLogResumed(Source::kJournal);
        }
    }
    // The journal from now on is this run's: written at the next tick.
    m_pending = false;
    m_written = false;
    return out;
}

control::RunJournal RunKeeper::Snapshot() {
    control::RunJournal j;
    j.boardSerial = m_boardSerial;
    control::ControlCycle& cycle = m_station.Cycle();
    control::SetpointProgram& program = cycle.Program();
    const control::ProgramState state = program.State();
    j.setpoint = cycle.State().setpoint;
    if (state == control::ProgramState::kRunning || state == control::ProgramState::kHolding) {
        const control::ProgramPosition at = program.Position();
        j.programPath = m_programPath;
        j.programHash = m_programHash;
        j.run = at.holding ? control::JournalRun::kHolding : control::JournalRun::kRunning;
        j.row = at.segment;
        j.rowElapsedMs = at.elapsedMs;
        j.rowRemainingMs = at.remainingMs;
        j.setpoint = at.setpoint;
    } else if (m_startAtMs != 0 && state == control::ProgramState::kStopped) {
        j.programPath = m_programPath;
        j.programHash = m_programHash;
        j.startAtMs = m_startAtMs;
        j.startAtTemperature = m_startAtTemperature;
    }
    j.powerMode = m_choices.powerMode;
    j.manualPower = m_fields.manualPower.Value();
    j.kp = m_fields.kp.Value();
    j.ti = m_fields.ti.Value();
    j.td = m_fields.td.Value();
    // Every fault latched, each to come back latched at the next start.
    for (const control::Fault& fault : m_station.Safety().LatchedFaults()) {
        j.faults.push_back(JournalText(fault.text));
    }
    const logging::DataLog& log = m_station.Log();
    if (log.IsLogging()) {
        j.logPath = log.Path().toStdString();
        j.logColumns = JournalColumns(log.RunColumns());
    }
    return j;
}

bool RunKeeper::Active() const {
    const control::ProgramState state = m_station.Cycle().Program().State();
    return state == control::ProgramState::kRunning || state == control::ProgramState::kHolding ||
           m_station.Log().IsLogging() ||
           (m_startAtMs != 0 && state == control::ProgramState::kStopped);
}

void RunKeeper::OnTick(const control::TickResult& result) {
    if (m_pending) return;
    if (!Active()) {
        if (m_written) {
            m_written = false;
            if (auto error = control::RemoveRunJournal(m_path)) emit failed(*error);
        }
        return;
    }
    const Mark mark{m_station.Cycle().Program().State(), m_station.Cycle().Program().Segment(),
                    m_station.Log().IsLogging(), m_station.Safety().LatchedFault().has_value(),
                    m_startAtMs};
    if (!m_written || mark != m_lastMark ||
        common::ElapsedMs(m_lastWrite, result.tickTime) >= kRefreshMs) {
        m_lastMark = mark;
        Write(result.tickTime);
    }
}

void RunKeeper::Flush() {
    if (m_pending || !m_written || !Active()) return;
    Write(m_station.Cycle().State().tickTime);
}

void RunKeeper::Write(common::ClockMs now) {
    m_lastWrite = now;
    // A journal this session has not written yet may be one that does not read: it goes aside
    // first, and while it cannot, nothing is written over it.
    if (!m_written) {
        if (auto unread = control::KeepUnreadJournalAside(m_path)) {
            if (!m_failing) emit failed(unread->said);
            if (!unread->keptAside) {
                m_failing = true;
                return;
            }
        }
    }
    if (auto error = control::WriteRunJournal(m_path, Snapshot())) {
        // Said once; every tick tries again until it works.
        if (!m_failing) emit failed(*error);
        m_failing = true;
        m_written = false;
        return;
    }
    m_failing = false;
    m_written = true;
}

}  // namespace tk::station
