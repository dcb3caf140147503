/*
 * Collects the beginnings, samples, events and ends of runs in memory and lets one writer thread
 * move them to the run store in batches. The recording calls only append to m_pending under
 * m_mutex, tagged with the run in m_current; Open reads the store itself and Flush waits for the
 * writer. The writer swaps the pending batch out, writes it without holding the lock, and puts it
 * back in front of newer rows when the write fails. Open has to be called before anything reaches
 * the file, since it starts the writer.
 */
#include "runs/recorder.h"

#include <chrono>

namespace tk::runs {

namespace {
template <typename T>
void PrependKept(std::vector<T>& into, std::vector<T>&& older, std::size_t bound) {
    // The older rows go first; past the bound the oldest are dropped.
    older.insert(older.end(), std::make_move_iterator(into.begin()),
                 std::make_move_iterator(into.end()));
    // With a bound of 5, 4 older rows and 3 newer ones make 7, so the 2 oldest go.
    if (older.size() > bound)
        older.erase(older.begin(),
                    older.begin() + static_cast<std::ptrdiff_t>(older.size() - bound));
    into = std::move(older);
}
}  // namespace

Recorder::Recorder(std::string path, QObject* parent) : QObject(parent), m_path(std::move(path)) {
    // Needed for notice to cross threads: a queued connection can only carry a registered type,
    // and the writer emits it too.
    qRegisterMetaType<tk::common::ActionError>();
}

Recorder::~Recorder() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // The writer makes one last write pass after it sees m_stop, so the join also waits for the
    // rows still pending.
    if (m_writer.joinable()) m_writer.join();
}

std::optional<common::ActionError> Recorder::Open() {
    std::optional<common::ActionError> error;
    {
        RunStoreOpened opened = RunStore::Open(m_path);
        error = opened.error;
        std::lock_guard lock(m_mutex);
        if (opened.store) {
            // Never moves backwards, so opening again cannot hand out an id already given in this
            // session.
            m_nextId = std::max(m_nextId, opened.store->MaxRunId() + 1);
            m_unfinishedAtOpen = opened.store->UnfinishedRuns();
            if (!m_unfinishedAtOpen.empty())
                m_lastUnfinishedSummary = opened.store->Run(m_unfinishedAtOpen.back());
            m_idsProvisional = false;
        } else {
            // The highest stored id is unknown, so ids given from here on may clash with stored
            // runs. SettleProvisionalIds moves them once the store opens.
            m_idsProvisional = true;
            m_firstProvisional = m_nextId;
        }
        // The connection belongs to this thread; the writer opens its own.
    }
    // Emitted after the lock is released: a directly connected slot may call back into the
    // recorder, and m_mutex is not recursive.
    if (error) emit notice(*error);
    // Started even when the store did not open, so that runs are kept and the opening is tried
    // again. A second Open keeps the running thread.
    if (!m_writer.joinable()) m_writer = std::thread([this] { WriterLoop(); });
    return error;
}

std::int64_t Recorder::BeginRun(const RunStart& start) {
    std::lock_guard lock(m_mutex);
    // At most one run is current: one still open is ended as stopped at the moment the new one
    // starts.
    if (m_current != 0)
        m_pending.ends.push_back({m_current, RunEnd{start.time, EndHow::kStopped, {}}});
    m_current = m_nextId++;
    m_pending.begins.push_back({m_current, start});
    return m_current;
}

bool Recorder::ContinueRun(std::int64_t id, const RunTime& now, std::string_view source) {
    std::lock_guard lock(m_mutex);
    // Only a run found unfinished by Open, and not yet taken up or closed, can be continued. A
    // second call for the same id therefore returns false.
    if (std::find(m_unfinishedAtOpen.begin(), m_unfinishedAtOpen.end(), id) ==
        m_unfinishedAtOpen.end())
        return false;
    if (m_current != 0 && m_current != id)
        m_pending.ends.push_back({m_current, RunEnd{now, EndHow::kStopped, {}}});
    m_current = id;
    m_pending.continues.push_back(id);
    m_pending.events.push_back(
        {id, RunEvent{now, std::string(event::kTakenUp), "Taken up after Thermokit was gone",
                      std::string(source), 0.0}});
    std::erase(m_unfinishedAtOpen, id);
    return true;
}

void Recorder::CloseUnfinishedRuns() {
    std::lock_guard lock(m_mutex);
    // Only noted here, for the writer to carry out with the next batch; 0 means that no run is
    // current and none is excepted.
    m_pending.closeUnfinishedExcept = m_current;
    std::erase_if(m_unfinishedAtOpen, [this](std::int64_t id) { return id != m_current; });
}

std::int64_t Recorder::CurrentRun() const {
    std::lock_guard lock(m_mutex);
    return m_current;
}

void Recorder::Sample(const RunSample& sample) {
    std::lock_guard lock(m_mutex);
    if (m_current == 0) return;
    m_pending.samples.push_back({m_current, sample});
}

void Recorder::Event(const RunEvent& e) {
    std::lock_guard lock(m_mutex);
    if (m_current == 0) return;
    m_pending.events.push_back({m_current, e});
}

void Recorder::EndRun(const RunEnd& end) {
    std::lock_guard lock(m_mutex);
    if (m_current == 0) return;
    m_pending.ends.push_back({m_current, end});
    // Samples and events that come after this are ignored until a run is begun or continued.
    m_current = 0;
}

std::optional<common::ActionError> Recorder::Flush() {
    std::unique_lock lock(m_mutex);
    // Without a writer nothing would ever raise m_flushDone, and the wait below would not end.
    if (!m_writer.joinable())
        return common::ActionError{
            "write to the run store", m_path, "the store was not opened", {}};
    // Each caller waits for its own number, so a pass that began before this request cannot
    // satisfy it.
    const std::uint64_t serial = ++m_flushSerial;
    m_flushRequested = true;
    m_wake.notify_all();
    m_flushed.wait(lock, [&] { return m_flushDone >= serial || m_stop; });
    return m_flushResult;
}

std::optional<common::ActionError> Recorder::WriteOnce() {
    RunBatch batch;
    // The next batch starts with room, so the control thread's appends do not allocate.
    batch.samples.reserve(16);
    batch.events.reserve(8);
    {
        std::lock_guard lock(m_mutex);
        // The lock is held only for the swap, so recording goes on while the file is written.
        std::swap(batch, m_pending);
    }
    if (batch.Empty()) return std::nullopt;
    std::optional<common::ActionError> error;
    if (!m_store) {
        RunStoreOpened opened = RunStore::Open(m_path);
        m_store = std::move(opened.store);
        if (!m_store) error = opened.error;
        // A file found damaged now was moved aside and a new one started: say so.
        else if (opened.error)
            emit notice(*opened.error);
    }
    if (m_store) {
        // Must come before the write, or provisional ids would go into the store beside runs that
        // already have them.
        SettleProvisionalIds(batch);
        error = m_store->Write(batch);
    }
    if (!error) {
        m_failing = false;
        emit written();
        return std::nullopt;
    }
    // Kept for the next try, oldest first, within the bounds.
    m_store.reset();
    {
        std::lock_guard lock(m_mutex);
        RunBatch& p = m_pending;
        batch.begins.insert(batch.begins.end(), p.begins.begin(), p.begins.end());
        p.begins = std::move(batch.begins);
        batch.continues.insert(batch.continues.end(), p.continues.begin(), p.continues.end());
        p.continues = std::move(batch.continues);
        PrependKept(p.samples, std::move(batch.samples), kMaxPendingSamples);
        PrependKept(p.events, std::move(batch.events), kMaxPendingEvents);
        batch.ends.insert(batch.ends.end(), p.ends.begin(), p.ends.end());
        p.ends = std::move(batch.ends);
        // A newer request to close unfinished runs wins over the one in the failed batch.
        if (!p.closeUnfinishedExcept) p.closeUnfinishedExcept = batch.closeUnfinishedExcept;
    }
    // One notice for each spell of failures: the retries stay silent until a write succeeds and
    // clears m_failing.
    if (!m_failing) {
        m_failing = true;
        common::ActionError e = *error;
        e.message += " Runs are kept in memory and written when the store can be written again.";
        emit notice(e);
    }
    return error;
}

void Recorder::SettleProvisionalIds(RunBatch& batch) {
    std::lock_guard lock(m_mutex);
    if (!m_idsProvisional) return;
    const std::int64_t stored = m_store->MaxRunId();
    m_idsProvisional = false;
    // The stored ids all lie below the provisional ones, so there is no clash and the ids stay.
    if (stored < m_firstProvisional) return;
    // If provisional ids began at 1 and the store's highest is 41, the shift is 41: run 1 becomes
    // 42, and a next id of 3 becomes 44.
    const std::int64_t shift = stored + 1 - m_firstProvisional;
    auto move = [&](std::int64_t& id) {
        if (id >= m_firstProvisional) id += shift;
    };
    // Rows recorded since the swap are in m_pending under the old ids, so both batches move under
    // one lock, together with m_current and m_nextId.
    for (RunBatch* b : {&batch, &m_pending}) {
        for (auto& item : b->begins) move(item.first);
        for (auto& item : b->samples) move(item.first);
        for (auto& item : b->events) move(item.first);
        for (auto& item : b->ends) move(item.first);
        if (b->closeUnfinishedExcept && *b->closeUnfinishedExcept != 0)
            move(*b->closeUnfinishedExcept);
    }
    if (m_current != 0) move(m_current);
    m_nextId += shift;
}

void Recorder::WriterLoop() {
    using namespace std::chrono;
    for (;;) {
        bool stopping = false;
        std::uint64_t flushSerial = 0;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait_for(lock, milliseconds(kWriteIntervalMs),
                            [this] { return m_stop || m_flushRequested; });
            stopping = m_stop;
            // Cleared before the write, so a flush asked for during it sets the flag again and the
            // next pass starts without waiting out the interval.
            m_flushRequested = false;
            flushSerial = m_flushSerial;
        }
        auto result = WriteOnce();
        {
            std::lock_guard lock(m_mutex);
            m_flushResult = result;
            // The number read before the write, not the current one: if request 6 arrives while
            // the pass for 5 is writing, 5 is reported done and 6 waits for the next pass.
            m_flushDone = flushSerial;
        }
        m_flushed.notify_all();
        // Tested after WriteOnce, so what was pending at the stop still gets its try.
        if (stopping) break;
    }
    m_store.reset();
}

}  // namespace tk::runs
