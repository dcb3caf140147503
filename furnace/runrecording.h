#pragma once

#include <QObject>
#include <QString>
#include <optional>
#include <string>

#include "common/actionerror.h"
#include "control/supervisor.h"
#include "control/tickresult.h"
#include "runs/endreports.h"
#include "runs/recorder.h"
#include "station/events.h"

namespace tk::furnace {

class Furnace;

/// A run that ended, with its figures as the ticks gave them.
struct EndedRun {
    std::int64_t id = 0;
    runs::EndHow how = runs::EndHow::kStopped;
    std::string text;
    std::int64_t durationMs = 0;
    std::optional<double> topC;
    double powerPercentSeconds = 0.0;  // sum of power % times the interval it was applied
    std::optional<double> energyKwh;   // empty while the heater's rated power is not set
};

/// Every run of one furnace into the run store, from its events and ticks: a run begins when a
/// program starts, a tuning run starts or the operator starts the log, and, with none of these,
/// when the board is heated by hand (a "manual" run); it ends when that ends, with how. A run
/// taken up from the journal after a crash goes on as the same run. Nothing here writes in the
/// tick: the recorder batches the rows on a thread of its own.
class RunRecording final : public QObject {
    Q_OBJECT

public:
    /// storePath: the run store (a SQLite file). The furnace must outlive this.
    RunRecording(Furnace& furnace, const QString& storePath, QObject* parent = nullptr);
    ~RunRecording() override;

    /// Opens the store; an error is also the recorder's notice, and recording goes on in
    /// memory until the file can be written.
    std::optional<common::ActionError> Open();

    /// Thermokit ends in order: the current run ends as "ended", runs a crash left open are
    /// closed, and everything is written.
    void Finish();

    const QString& StorePath() const { return m_storePath; }
    runs::Recorder& Recorder() { return m_recorder; }
    /// The current run's id, 0 when none is on.
    std::int64_t CurrentRun() const { return m_recorder.CurrentRun(); }

    /// Milliseconds since the current run's first sample, as its samples count them; 0 without
    /// a run or before its first sample.
    std::int64_t CurrentRunElapsedMs() const {
        return CurrentRun() != 0 && m_firstSampleMs ? Now().epochMs - *m_firstSampleMs : 0;
    }

    /// The stored run the operator chose as the reference (0: none); a report compares its run
    /// with it when both ran the same program.
    void SetReferenceRun(std::int64_t id) { m_referenceRun = id; }
    std::int64_t ReferenceRun() const { return m_referenceRun; }

    /// What a report of this furnace's runs says beyond the run: heater power, price, version,
    /// settings file and the reference run.
    runs::ReportOptions ReportOptions() const;
    /// Where reports written at a run's end go: "reports" beside the run store.
    std::string ReportFolder() const;
    runs::EndOfRunReports& EndReports() { return m_endReports; }

signals:
    /// The store could not be written (once per spell) or was moved aside as damaged.
    void notice(const tk::common::ActionError& error);
    /// A run ended: its id, how, and its figures.
    void runEnded(const tk::furnace::EndedRun& run);
    /// The report asked for at a run's end was written.
    void reportWritten(qint64 id, const QString& path);

private:
    void OnEvent(const station::Event& event);
    void OnTick(const control::TickResult& tick);
    void Begin(const std::string& startedBy, station::Source source);
    void End(runs::EndHow how, const std::string& text = {});
    // Ends a run a program, tuning or the log did not start (manual) before one they start.
    void EndLesserRun();
    void ResetFigures();
    void Note(std::string_view kind, std::string text, station::Source source);
    runs::RunStart Describe(const std::string& startedBy, station::Source source) const;
    // The time a sample or event is stored with: the wall clock at the session's first tick
    // plus the control clock's time since, so a step back of the wall clock (a time server, a
    // hand-set clock) never bends a run, and the times follow the ticks the control loop ran.
    // A wall clock more than a minute ahead (the computer slept) is taken over.
    runs::RunTime Now() const;
    void FollowClock(common::ClockMs tickTime);

    Furnace& m_furnace;
    QString m_storePath;
    runs::Recorder m_recorder;
    runs::EndOfRunReports m_endReports;
    std::int64_t m_referenceRun = 0;
    std::string m_startedBy;  // of the current run: "program", "tuning", "log", "manual"
    std::string m_programPath;
    std::string m_programText;
    bool m_takingUp = false;  // a program is being put back from the journal
    bool m_unfinishedClosed = false;
    std::optional<control::Fault> m_lastFault;  // latched during the current run, not acked
    double m_lastTemperature = 0.0;
    bool m_anchored = false;
    runs::RunTime m_anchorWall;
    common::ClockMs m_lastTickClock = 0;
    std::int64_t m_sinceAnchorMs = 0;
    // The current run's figures.
    std::int64_t m_beganMs = 0;
    std::optional<std::int64_t> m_firstSampleMs;
    std::optional<double> m_topC;
    double m_powerPercentSeconds = 0.0;
    double m_lastPower = 0.0;
};

}  // namespace tk::furnace
