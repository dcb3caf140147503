/*
 * Runs one worker thread that takes report jobs off a queue in the order they were asked for.
 * Request adds a job and wakes the worker, and the outcome leaves as either the written or the
 * notice signal, emitted on the worker's thread. One mutex guards the queue and the busy and stop
 * flags. It is not held during the flush, the file work or the signals, so a slow report does not
 * hold up Request.
 */
#include "runs/endreports.h"

#include <QDir>
#include <QFileInfo>

#include "runs/recorder.h"
#include "runs/runstore.h"

namespace tk::runs {

EndOfRunReports::EndOfRunReports(Recorder& recorder, std::string storePath, QObject* parent)
    : QObject(parent), m_recorder(recorder), m_storePath(std::move(storePath)) {
    // Started in the body, when the mutex, conditions and queue that Loop uses are already built.
    m_thread = std::thread([this] { Loop(); });
}

EndOfRunReports::~EndOfRunReports() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_jobs.clear();
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

std::string EndOfRunReports::DefaultFolderFor(const std::string& storePath) {
    // "/data/runs.db" gives "/data/reports"; a relative store path is resolved against the working
    // directory.
    return QFileInfo(QString::fromStdString(storePath))
        .absoluteDir()
        .filePath(QStringLiteral("reports"))
        .toStdString();
}

std::string EndOfRunReports::ReportPathFor(const std::string& folder, std::int64_t id) {
    return QDir(QString::fromStdString(folder))
        .filePath(QStringLiteral("run-%1.pdf").arg(id))
        .toStdString();
}

void EndOfRunReports::Request(std::int64_t id, const ReportOptions& options,
                              const std::string& folder) {
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back({id, options, folder});
    }
    m_wake.notify_all();
}

void EndOfRunReports::Drain() {
    std::unique_lock lock(m_mutex);
    // The queue alone is not enough: the last job has left it while its report is still being
    // written, so m_busy is tested too.
    m_done.wait(lock, [this] { return (m_jobs.empty() && !m_busy) || m_stop; });
}

void EndOfRunReports::Loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            // Stop is tested before the queue, so a job still waiting is dropped rather than
            // begun.
            if (m_stop) break;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            // Set under the same lock as the pop, so Drain cannot see an empty queue and an idle
            // worker in between.
            m_busy = true;
        }
        // The run's last rows and its end reach the file first.
        std::optional<common::ActionError> error = m_recorder.Flush();
        const std::string path = ReportPathFor(job.folder, job.id);
        if (!error && !QDir().mkpath(QString::fromStdString(job.folder)))
            error = common::ActionError{"write the report of run " + std::to_string(job.id),
                                        job.folder,
                                        "the folder cannot be made",
                                        {}};
        if (!error) {
            RunStoreOpened opened = RunStore::Open(m_storePath, RunStore::Mode::kReadOnly);
            if (!opened.store)
                error = opened.error;
            else
                error = WriteReport(*opened.store, job.id, path, job.options);
        }
        if (error) {
            error->show = common::ActionError::Show::kNotice;
            if (error->message.empty())
                error->message = "Could not write the report of run " + std::to_string(job.id) +
                                 (error->reason.empty() ? "" : ": " + error->reason);
            emit notice(*error);
        } else {
            emit written(static_cast<qint64>(job.id), QString::fromStdString(path));
        }
        {
            std::lock_guard lock(m_mutex);
            // Cleared only after the signal is emitted, so Drain returns with the outcome already
            // announced.
            m_busy = false;
        }
        m_done.notify_all();
    }
    m_done.notify_all();
}

}  // namespace tk::runs
