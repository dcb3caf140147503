#pragma once

#include <QObject>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/actionerror.h"
#include "runs/runstore.h"
#include "runs/runtypes.h"

Q_DECLARE_METATYPE(tk::common::ActionError)

namespace tk::runs {

/// Records runs into the run store without slowing the control thread: each call only appends to
/// a batch in memory under a short lock; a thread of its own writes the batch every half second in
/// one transaction. A write that fails (full disk, locked or read-only file) is retried with the
/// next batch, the batch kept up to a bound, and `notice` is emitted once until a write succeeds.
class Recorder : public QObject {
    Q_OBJECT
public:
    explicit Recorder(std::string path, QObject* parent = nullptr);
    // Writes what is pending and stops the writer.
    ~Recorder() override;

    // Opens the store (call once before recording, never from the tick): the next run id and the
    // runs left unfinished are read here. An error is also the notice's; recording then goes on
    // in memory and the writer tries the file again at each batch.
    std::optional<common::ActionError> Open();
    // Runs that had no end when the store was opened (a crash or a power cut), oldest first.
    const std::vector<std::int64_t>& UnfinishedAtOpen() const { return m_unfinishedAtOpen; }
    // The latest of them, the run a resume after a crash continues.
    std::optional<std::int64_t> LastUnfinished() const {
        if (m_unfinishedAtOpen.empty()) return std::nullopt;
        return m_unfinishedAtOpen.back();
    }
    // What the store held of that run at Open (its start, top and power so far), so a run taken
    // up goes on counting from where it was; empty without one.
    const std::optional<RunSummary>& LastUnfinishedSummary() const {
        return m_lastUnfinishedSummary;
    }

    // Starts a run (ending the current one as "stopped" if one is on) and returns its id. When
    // Open failed the id is provisional: the first batch that reaches the file may move it past
    // the runs already there.
    std::int64_t BeginRun(const RunStart& start);
    // Makes an unfinished run current again after a crash; its samples go on where they stopped
    // and a "taken-up" event marks the gap. False when id was not unfinished at Open.
    bool ContinueRun(std::int64_t id, const RunTime& now, std::string_view source = {});
    // Ends every run left unfinished at Open except the current one as "crash taken up".
    void CloseUnfinishedRuns();
    // The current run's id, 0 when none is on.
    std::int64_t CurrentRun() const;

    // The tick's values and the happenings of the current run (ignored without one).
    void Sample(const RunSample& sample);
    void Event(const RunEvent& event);
    void EndRun(const RunEnd& end);

    // Writes what is pending now and waits for it (the program's end, tests).
    std::optional<common::ActionError> Flush();

    // Bounds of what waits in memory while the file cannot be written: about two hours of ticks.
    static constexpr std::size_t kMaxPendingSamples = 14'400;
    static constexpr std::size_t kMaxPendingEvents = 10'000;
    static constexpr int kWriteIntervalMs = 500;

signals:
    // Once per spell of failed writes (and for a damaged store moved aside at Open).
    void notice(tk::common::ActionError error);
    // After each batch written: the runs that got new rows, for a window that follows a run.
    void written();

private:
    void WriterLoop();
    std::optional<common::ActionError> WriteOnce();
    void SettleProvisionalIds(RunBatch& batch);

    std::string m_path;
    std::vector<std::int64_t> m_unfinishedAtOpen;
    std::optional<RunSummary> m_lastUnfinishedSummary;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    RunBatch m_pending;
    std::int64_t m_current = 0;
    std::int64_t m_nextId = 1;
    bool m_stop = false;
    bool m_flushRequested = false;
    std::uint64_t m_flushSerial = 0;
    std::uint64_t m_flushDone = 0;
    std::optional<common::ActionError> m_flushResult;
    std::condition_variable m_flushed;

    // Ids handed out while the store could not be read start at 1; the first write that reaches
    // the file moves them past its runs (CurrentRun() then gives the new id).
    bool m_idsProvisional = false;
    std::int64_t m_firstProvisional = 1;

    // Writer thread only.
    std::unique_ptr<RunStore> m_store;
    bool m_failing = false;
    std::thread m_writer;
};

}  // namespace tk::runs
