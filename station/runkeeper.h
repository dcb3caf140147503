#pragma once

#include <QObject>
#include <QString>
#include <filesystem>
#include <optional>
#include <string>

#include "common/actionerror.h"
#include "control/operatorvalues.h"
#include "control/runjournal.h"
#include "control/tickresult.h"
#include "logging/logformat.h"
#include "station/station.h"

namespace tk::station {

/// The run journal of one furnace: while a program runs or holds, or logging is on, a journal
/// beside the settings file says where the run stands, so that a crash or a power cut does not
/// lose the program's place. It is replaced whole at every row change, every change of the
/// program's or the log's state and once a minute, and removed when the run ends or the operator
/// stops it. A journal found at start is left as it is until the operator takes it up or
/// discards it; one that does not read is moved aside before anything is written in its place.
class RunKeeper final : public QObject {
    Q_OBJECT

public:
    /// How often a running journal is written when nothing else changes.
    static constexpr common::ClockMs kRefreshMs = 60'000;

    RunKeeper(Station& station, const control::OperatorFields& fields,
              const control::OperatorChoices& choices, std::filesystem::path journalPath,
              QObject* parent = nullptr);

    /// The journal of a settings file: its path with ".journal" appended.
    static std::filesystem::path JournalPathFor(const QString& settingsPath);
    const std::filesystem::path& JournalPath() const { return m_path; }
    bool JournalExists() const;

    /// The connected board's serial number, recorded in every journal.
    void SetBoardSerial(std::string serial) { m_boardSerial = std::move(serial); }
    /// The program file just loaded: its path and the hash of its bytes as they are now.
    void NoteProgramFile(const std::string& path);

    /// A journal from an earlier run waits for the operator: nothing is written over it.
    void SetPending(bool pending) { m_pending = pending; }
    bool Pending() const { return m_pending; }

    /// The operator discards the waiting journal; the keeper journals the runs from now on. A
    /// journal that does not read is kept aside, not removed: the result says where.
    std::optional<common::ActionError> Discard();

    /// A journal's waiting start is taken up by loading its program (the file must be the one
    /// the start was set for); the caller then sets the start through the door.
    /// Takes up the run of journal, measured the furnace's process temperature now: the
    /// program is loaded from its file and goes on at its row (held if it was), logging goes on
    /// in the same file after a resumed line. A refused journal leaves everything as it was and
    /// gives the reason (the journal is kept); a file that fails on the way gives its error.
    struct TakeUpResult {
        control::ResumeDecision decision;
        std::optional<common::ActionError> error;  // the log could not be opened again
    };
    TakeUpResult TakeUp(const control::RunJournal& journal, double measuredTemp);

    /// What the journal says now (the program's place, the operator's values, the log).
    control::RunJournal Snapshot();

    /// Thermokit is closing while a run is on: the journal is written once more, so a shut-down
    /// of the computer is taken up where the run stood, not where it stood at the last minute.
    void Flush();

    /// Every completed tick: writes or removes the journal as the run stands.
    void OnTick(const control::TickResult& result);

signals:
    /// The journal could not be written or removed; the run itself goes on.
    void failed(const tk::common::ActionError& error);

private:
    struct Mark {
        control::ProgramState state = control::ProgramState::kNotLoaded;
        std::int32_t row = 0;
        bool logging = false;
        bool faulted = false;        // a safety fault is latched
        std::int64_t startAtMs = 0;  // a start that waits
        bool operator==(const Mark&) const = default;
    };
    bool Active() const;
    void Write(common::ClockMs now);

    Station& m_station;
    const control::OperatorFields& m_fields;
    const control::OperatorChoices& m_choices;
    std::filesystem::path m_path;
    std::string m_boardSerial;
    std::string m_programPath;
    std::string m_programHash;
    // The start that waits, as the door's events told it (0: none).
    std::int64_t m_startAtMs = 0;
    bool m_startAtTemperature = false;
    bool m_pending = false;
    bool m_written = false;
    bool m_failing = false;
    Mark m_lastMark;
    common::ClockMs m_lastWrite = 0;
};

/// The columns of the log file as the journal names them, and back.
control::LogColumnSet JournalColumns(const logging::LogColumns& columns);
logging::LogColumns LogColumnsOf(const control::LogColumnSet& columns);

/// A program file's bytes, empty when it cannot be read.
std::optional<std::string> ReadProgramBytes(const std::string& path);

/// What a journal would meet before any board is connected: it must parse and its program file
/// must be the one the run began with. Empty when all is well, else the reason.
std::optional<std::string> CheckJournalFiles(const control::RunJournal& journal);

}  // namespace tk::station
