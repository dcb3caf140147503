// The station's safety watch: the supervisor in the tick, and what a latched fault does to the
// power, the program, the relays and the log.

#include <algorithm>

#include "station/station.h"

namespace tk::station {

control::SupervisorVerdict Station::Supervise(const control::SupervisorInputs& tickInputs) {
    // The operator's settings as they stand; a change starts the window checks afresh.
    if (!(m_supervisor.Settings() == m_choices.safety)) {
        m_supervisor.SetSettings(m_choices.safety);
    }
    // A new zero or gain moves the reading on purpose: the watch takes the next reading as its
    // reference instead of calling the step a jump.
    const std::pair<double, double> calibration{m_fields.adcZero.Value(), m_fields.adcGain.Value()};
    if (m_calibration && *m_calibration != calibration) m_supervisor.Rebase();
    m_calibration = calibration;
    control::SupervisorInputs in = tickInputs;
    if (m_supervisedSetpoint) in.setpoint = *m_supervisedSetpoint;
    const control::SupervisorVerdict verdict = m_supervisor.Tick(in);
    m_readingUsable = verdict.readingValid;
    if (verdict.awayMs) {
        Event away{EventKind::kControlAway};
        away.durationMs = *verdict.awayMs;
        Emit(std::move(away));
    }
    if (verdict.latchedNow) {
        // The heater off in this very tick; the mode stays Off until the operator chooses again.
        m_choices.powerMode = control::PowerMode::kOff;
        if (m_cycle.Program().State() == control::ProgramState::kRunning) m_cycle.Program().Hold();
        m_clearedTold = false;
        // Each fault that latched is logged and told on its own, in the order found.
        for (const control::Fault& fault : verdict.latched) {
            if (const auto error = m_log.FaultLine(fault.text)) emit failed(LogFailure(*error));
            Event latched{EventKind::kFaultLatched};
            latched.fault = fault;
            latched.text = fault.text;
            Emit(std::move(latched));
        }
        NoteProgram(Source::kFurnace, verdict.latched.front().text);
    }
    if (verdict.fault && verdict.someCleared && !m_clearedTold) {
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
    const std::vector<control::Fault> before = m_supervisor.LatchedFaults();
    if (before.empty() || !m_supervisor.Acknowledge()) return false;
    m_clearedTold = false;
    // One event for each fault that went; those whose condition stays remain latched.
    const std::vector<control::Fault>& left = m_supervisor.LatchedFaults();
    for (const control::Fault& fault : before) {
        const bool stays = std::any_of(left.begin(), left.end(), [&](const control::Fault& f) {
            return f.kind == fault.kind && f.tickTime == fault.tickTime;
        });
        if (stays) continue;
        Event acknowledged{EventKind::kFaultAcknowledged, source};
        acknowledged.fault = fault;
        acknowledged.text = fault.text;
        Emit(std::move(acknowledged));
    }
    return true;
}

void Station::SetFurnaceKnowledge(const control::FurnaceKnowledge& knowledge) {
    m_supervisor.SetKnowledge(knowledge);
}

void Station::SetFurnaceMaximum(std::optional<double> maximumC) {
    m_supervisor.SetFurnaceMaximum(maximumC);
}

void Station::CalibrationChanged() { m_supervisor.Rebase(); }

}  // namespace tk::station
