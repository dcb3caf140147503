/*
 * Joins the control cycle, the data log, the chart model and the safety supervisor through hooks
 * that the cycle calls during a tick. A finished tick is written to the log, sampled by the chart
 * and then checked for changes worth telling. NoteProgram and NoteLog compare the present state
 * with the one last told and send an event only for a difference, so commands and ticks can both
 * call them without telling a change twice.
 */
#include "station/station.h"

#include <QDateTime>

#include "logging/logformat.h"

namespace tk::station {

Station::Station(const common::Clock& clock, control::OperatorFields& fields,
                 control::OperatorChoices& choices, QObject* parent)
    : QObject(parent),
      m_cycle(clock, fields, choices),
      m_log(fields.logSkip),
      m_fields(fields),
      m_choices(choices),
      m_supervisor(choices.safety) {
    control::ControlCycle::Hooks hooks;
    hooks.resetChart = [this](common::ClockMs tickTime) {
        m_chart.ResetChart(m_chartTexts, tickTime);
        m_chart.ReadChartSettings(m_chartTexts);
    };
    hooks.supervise = [this](const control::SupervisorInputs& in) { return Supervise(in); };
    // A tuning run clears the guard from inside its own call, which without the copy would destroy
    // the function object still executing. With no guard set, result.outputPower stays as the
    // cycle decided it.
    hooks.beforePower = [this](control::TickResult& result) {
        // A copy: the guard may take itself away while it runs.
        if (const PowerGuard guard = m_powerGuard) guard(result);
    };
    hooks.tickDone = [this](const control::TickResult& result) { OnTickDone(result); };
    m_cycle.SetHooks(std::move(hooks));
    connect(&m_cycle, &control::ControlCycle::tickProgressed, this, &Station::tickProgressed);
    connect(&m_cycle, &control::ControlCycle::tickCompleted, this, &Station::tickCompleted);
    connect(&m_cycle, &control::ControlCycle::linkLost, this,
            [this](const QString& reason) { NoteLinkLost(reason.toStdString()); });
    // Enter in the manual setpoint's editor: the next tick without a program takes it.
    fields.manualSetpoint.SetCommitHook([this] { m_cycle.NoteSetpointEdit(); });
}

// The hook captures this and the fields outlive the station, so a commit after destruction would
// otherwise call into a dead object.
Station::~Station() { m_fields.manualSetpoint.SetCommitHook({}); }

void Station::Load() {
    m_cycle.Load();
    m_chart.ResetChart(m_chartTexts, 0);
}

void Station::ClearChart() {
    m_chart.ResetChart(m_chartTexts, m_cycle.State().tickTime);
    m_chart.ReadChartSettings(m_chartTexts);
}

void Station::SampleChart(const control::TickResult& result) {
    m_chart.ReadChartSettings(m_chartTexts);
    m_chart.AddChartSample(result.tickTime, result.processTemp, result.setpoint,
                           result.ambientTemp);
}

void Station::OnTickDone(const control::TickResult& result) {
    // The log first: a row is on the disk before anything else hears of the tick.
    if (m_log.IsLogging()) {
        const logging::LogSample sample{result.tickTime, result.ambientTemp, result.processTemp,
                                        result.setpoint, result.outputPower};
        if (const auto error = m_log.Step(sample)) {
            const common::ActionError failure = LogFailure(*error);
            // This comes before the check at the end of the tick: if the failure ended logging,
            // the stop event carries the error, and the later NoteLog finds nothing new to tell.
            NoteLog(Source::kFurnace, failure);
            emit failed(failure);
        }
    }
    SampleChart(result);
    // A completed tick is the proof that the link works again. The outage is wall-clock time: lost
    // at 10000 and completed at 14500 gives a durationMs of 4500.
    if (m_linkDown) {
        m_linkDown = false;
        Event restored{EventKind::kLinkRestored};
        restored.durationMs = QDateTime::currentMSecsSinceEpoch() - m_linkLostAt;
        Emit(std::move(restored));
    }
    // A row entered, or the program's end, in this tick; a log changed outside a command.
    NoteProgram(Source::kFurnace);
    NoteLog(Source::kFurnace);
}

void Station::NoteLogResumed(Source source) {
    // Brought up to date first, so the next NoteLog sees no change and does not tell a log start
    // on top of the resumption.
    m_logging = m_log.IsLogging();
    Event e{EventKind::kLogResumed, source};
    e.path = e.text = m_log.Path().toStdString();
    Emit(std::move(e));
}

void Station::NoteLinkLost(const std::string& reason) {
    // Repeated reports during one outage are dropped, which also keeps the time of the first loss
    // for the duration.
    if (m_linkDown) return;
    m_linkDown = true;
    m_linkLostAt = QDateTime::currentMSecsSinceEpoch();
    Event lost{EventKind::kLinkLost};
    lost.text = reason;
    // The board keeps the last power word it was sent.
    lost.value = m_cycle.State().outputPower;
    Emit(std::move(lost));
}

// The parameter hides the signal of the same name, hence this->.
void Station::Emit(Event event) { emit this->event(event); }

void Station::NoteProgram(Source source, const std::string& why) {
    using control::ProgramState;
    control::SetpointProgram& program = m_cycle.Program();
    const ProgramState before = m_programState;
    const ProgramState after = program.State();
    const std::int32_t row = program.Segment();
    const bool rowChanged = row != m_programRow;
    // Stored before anything is emitted, so a listener that calls back into NoteProgram does not
    // get the same change again.
    m_programState = after;
    m_programRow = row;
    const auto emitKind = [&](EventKind kind, std::string text = {}) {
        Event e{kind, source};
        e.row = row;
        e.text = std::move(text);
        Emit(std::move(e));
    };
    if (before != after) {
        if (after == ProgramState::kRunning) {
            emitKind(before == ProgramState::kHolding ? EventKind::kProgramResumed
                                                      : EventKind::kProgramStarted);
        } else if (after == ProgramState::kHolding) {
            emitKind(EventKind::kProgramHeld, why);
        } else if (before == ProgramState::kRunning || before == ProgramState::kHolding) {
            // Only the tick ends a program by itself: at its terminating row.
            emitKind(source == Source::kFurnace ? EventKind::kProgramFinished
                                                : EventKind::kProgramStopped);
        }
        // A state change takes the place of the row event, since its event already carries the new
        // row: going from running at row 3 to holding at row 4 gives one kProgramHeld with row 4.
        // Changes between states that neither run nor hold pass silently.
        return;
    }
    if (rowChanged && (after == ProgramState::kRunning || after == ProgramState::kHolding)) {
        emitKind(EventKind::kProgramRow);
    }
}

void Station::NoteLog(Source source, std::optional<common::ActionError> error) {
    const bool logging = m_log.IsLogging();
    // Without a change of state the error given here is dropped; in OnTickDone it still goes out
    // through failed.
    if (logging == m_logging) return;
    m_logging = logging;
    Event e{logging ? EventKind::kLogStarted : EventKind::kLogStopped, source};
    e.text = m_log.Path().toStdString();
    e.error = std::move(error);
    Emit(std::move(e));
}

// Shared by the row written at each tick and the fault line of the safety watch, so both report a
// log failure in the same form.
common::ActionError LogFailure(const logging::LogError& error) {
    common::ActionError out;
    switch (error.action) {
        case logging::LogError::Action::kOpen:
            out.action = "open the log file";
            break;
        case logging::LogError::Action::kWrite:
            out.action = "write the log file";
            break;
        case logging::LogError::Action::kClear:
            out.action = "clear the log file";
            break;
    }
    out.subject = error.path.toStdString();
    out.reason = error.reason.toStdString();
    out.message = error.Message().toStdString();
    return out;
}

}  // namespace tk::station
