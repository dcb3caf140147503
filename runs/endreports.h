#pragma once

#include <QObject>
#include <QString>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "common/actionerror.h"
#include "runs/recorder.h"
#include "runs/runreport.h"

namespace tk::runs {

class Recorder;

/// Writes a run's report when it ends, on a thread of its own so the control thread never waits
/// for the store or the PDF: each request first waits for the recorder to have written the run,
/// then reads it through a connection of its own. A report that cannot be written is a notice,
/// never a stop.
class EndOfRunReports : public QObject {
    Q_OBJECT
public:
    /// recorder: the one that records the runs (it must outlive this); storePath: its file.
    EndOfRunReports(Recorder& recorder, std::string storePath, QObject* parent = nullptr);
    /// Finishes the report being written, drops the ones not begun, and stops the thread.
    ~EndOfRunReports() override;

    /// Where reports go unless told otherwise: "reports" beside the run store.
    static std::string DefaultFolderFor(const std::string& storePath);
    /// The file of run id's report in folder: "run-14.pdf".
    static std::string ReportPathFor(const std::string& folder, std::int64_t id);

    /// Asks for run id's report in folder (made when missing); returns at once.
    void Request(std::int64_t id, const ReportOptions& options, const std::string& folder);

    /// Waits until every request made so far is done (tests, the program's end).
    void Drain();

signals:
    void written(qint64 id, const QString& path);
    void notice(const tk::common::ActionError& error);

private:
    struct Job {
        std::int64_t id = 0;
        ReportOptions options;
        std::string folder;
    };
    void Loop();

    Recorder& m_recorder;
    std::string m_storePath;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<Job> m_jobs;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace tk::runs
