#pragma once

#include <QSqlDatabase>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/actionerror.h"
#include "runs/runtypes.h"

namespace tk::runs {

/// Writes gathered off the control thread and stored in one transaction: runs begun, their samples
/// and events, runs ended, runs continued after a crash and unfinished runs closed.
struct RunBatch {
    std::vector<std::pair<std::int64_t, RunStart>> begins;
    std::vector<std::int64_t> continues;
    std::vector<std::pair<std::int64_t, RunSample>> samples;
    std::vector<std::pair<std::int64_t, RunEvent>> events;
    std::vector<std::pair<std::int64_t, RunEnd>> ends;
    // Close every unfinished run but this one (0: all) as "crash taken up" at its last sample.
    std::optional<std::int64_t> closeUnfinishedExcept;

    bool Empty() const {
        return begins.empty() && continues.empty() && samples.empty() && events.empty() &&
               ends.empty() && !closeUnfinishedExcept;
    }
};

/// The result of opening a store: the store, or the reason it could not be opened. A damaged file
/// is never written over: it is renamed aside (movedAside names where it went), a new empty store
/// takes its place, and error says so as a notice.
struct RunStoreOpened;

/// Every run on record in one SQLite file (WAL journal). One object is one connection and belongs
/// to the thread that opened it; a writer thread and any number of readers may have the same file
/// open at once.
class RunStore {
public:
    enum class Mode { kReadWrite, kReadOnly };

    static RunStoreOpened Open(const std::string& path, Mode mode = Mode::kReadWrite);
    ~RunStore();
    RunStore(const RunStore&) = delete;
    RunStore& operator=(const RunStore&) = delete;

    const std::string& Path() const { return m_path; }

    // Writes a batch in one transaction: all of it or, on an error, none of it.
    std::optional<common::ActionError> Write(const RunBatch& batch);

    // The largest run id in the file, 0 for none.
    std::int64_t MaxRunId();
    // Runs without an end, oldest first.
    std::vector<std::int64_t> UnfinishedRuns();

    // Runs newest first whose list text (start, program, serial, how it ended, what started it)
    // holds every blank-separated word of filter, case ignored.
    std::vector<RunSummary> ListRuns(std::string_view filter = {});
    std::optional<RunSummary> Run(std::int64_t id);
    std::optional<std::int64_t> LatestRunId();
    std::vector<RunSample> Samples(std::int64_t id);
    std::vector<RunEvent> Events(std::int64_t id);
    // The values the chart draws, as columns.
    struct Columns {
        std::vector<std::int64_t> epochMs;
        std::vector<float> process, setpoint, power;
        std::vector<std::int32_t> row;
    };
    // From the sample with index `from` on (0: all), so a run being recorded is read in steps.
    Columns SampleColumns(std::int64_t id, std::int64_t from = 0);

    std::optional<common::ActionError> DeleteRun(std::int64_t id);
    // The file's size on disk with its journal, bytes.
    std::int64_t FileBytes() const;

    // The last error of a read, empty after a good one.
    const std::optional<common::ActionError>& ReadError() const { return m_readError; }

private:
    RunStore(std::string path, QString connection);
    std::optional<common::ActionError> Prepare(Mode mode);
    common::ActionError Failure(std::string action, const class QSqlError& error) const;
    struct Tally;
    Tally& TallyFor(std::int64_t id);
    void NoteRead(const class QSqlQuery& query, std::string action);

    std::string m_path;
    QString m_connection;
    std::map<std::int64_t, std::unique_ptr<Tally>> m_tallies;
    std::optional<common::ActionError> m_readError;
    bool m_damaged = false;  // the last failure was SQLite finding the file damaged
};

struct RunStoreOpened {
    std::unique_ptr<RunStore> store;
    std::optional<common::ActionError> error;
    std::string movedAside;
};

// Where the store lives unless the command line names another: the user's data folder,
// "~/.local/share/thermokit/runs.sqlite".
std::string DefaultStorePath();

// SQLite's result codes for a damaged file, as the driver reports them.
bool IsDamagedFileError(const QString& nativeCode);

}  // namespace tk::runs
