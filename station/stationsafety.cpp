// The station's safety watch: the supervisor in the tick, and what a latched fault does to the
// power, the program, the relays and the log.

#include "station/station.h"

namespace tk::station {

namespace {

bool SameSettings(const control::SupervisorSettings& a, const control::SupervisorSettings& b) {
    return a.sensorCheck == b.sensorCheck && a.sensorInvalidCount == b.sensorInvalidCount &&
           a.sensorJumpC == b.sensorJumpC && a.overTemperatureCheck == b.overTemperatureCheck &&
           a.maxTemperatureC == b.maxTemperatureC && a.heatUpCheck == b.heatUpCheck &&
           a.heatUpMinPowerPct == b.heatUpMinPowerPct &&
           a.heatingWhileOffCheck == b.heatingWhileOffCheck && a.offBelowPct == b.offBelowPct &&
           a.windowS == b.windowS && a.minRiseC == b.minRiseC && a.safetyRelay == b.safetyRelay;
}

}  // namespace

control::SupervisorVerdict Station::Supervise(const control::SupervisorInputs& tickInputs) {
    // The operator's settings as they stand; a change starts the window checks afresh.
    if (!SameSettings(m_supervisor.Settings(), m_choices.safety)) {
        m_supervisor.SetSettings(m_choices.safety);
    }
    control::SupervisorInputs in = tickInputs;
    if (m_supervisedSetpoint) in.setpoint = *m_supervisedSetpoint;
    const control::SupervisorVerdict verdict = m_supervisor.Tick(in);
    m_readingUsable = verdict.readingValid;
    if (verdict.awayMs) {
        Event away{EventKind::kControlAway};
        away.durationMs = *verdict.awayMs;
        Emit(std::move(away));
    }
    if (verdict.latchedNow && verdict.fault) {
        // The heater off in this very tick; the mode stays Off until the operator chooses again.
        m_choices.powerMode = control::PowerMode::kOff;
        if (m_cycle.Program().State() == control::ProgramState::kRunning) m_cycle.Program().Hold();
        m_clearedTold = false;
        if (const auto error = m_log.FaultLine(verdict.fault->text))
            emit failed(LogFailure(*error));
        Event latched{EventKind::kFaultLatched};
        latched.fault = verdict.fault;
        latched.text = verdict.fault->text;
        Emit(std::move(latched));
        NoteProgram(Source::kFurnace, verdict.fault->text);
    }
    if (verdict.fault && verdict.conditionCleared && !m_clearedTold) {
        m_clearedTold = true;
        Event cleared{EventKind::kFaultConditionCleared};
        cleared.fault = verdict.fault;
        cleared.text = verdict.fault->text;
        Emit(std::move(cleared));
    }
    return verdict;
}

void Station::RestoreLatchedFault(const std::string& text, Source source) {
    control::Fault fault;
    fault.kind = control::FaultKindOfText(text);
    fault.text = text;
    fault.processTemp = m_cycle.State().processTemp;
    fault.tickTime = m_cycle.State().tickTime;
    m_supervisor.RestoreLatched(fault);
    m_choices.powerMode = control::PowerMode::kOff;
    if (m_cycle.Program().State() == control::ProgramState::kRunning) m_cycle.Program().Hold();
    m_clearedTold = false;
    Event latched{EventKind::kFaultLatched, source};
    latched.fault = fault;
    latched.text = text;
    Emit(std::move(latched));
    NoteProgram(source, text);
}

bool Station::AcknowledgeFault(Source source) {
    const std::optional<control::Fault> fault = m_supervisor.LatchedFault();
    if (!fault || !m_supervisor.Acknowledge()) return false;
    m_clearedTold = false;
    Event acknowledged{EventKind::kFaultAcknowledged, source};
    acknowledged.fault = fault;
    acknowledged.text = fault->text;
    Emit(std::move(acknowledged));
    return true;
}

}  // namespace tk::station
