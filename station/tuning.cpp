// A tuning run on a station: the relay experiment (or the assistant's series of them) decides the
// power in every tick through the station's power guard, after the safety watch.
//
// The run and the power mode: Start sets the mode to Off and the run leaves it there. While the
// run heats, the cycle's own output is that of the Off mode and the run's relay power takes its
// place; once the run has ended, the Off mode keeps the heater off, so no PID or manual power the
// operator left behind comes back by itself. The safety watch sees the power actually sent, so
// its heating checks judge the relay's power, and it judges the reading against the run's target
// in place of the manual setpoint. An operator who picks a power mode during the run takes the
// furnace back: the run ends. A latched fault sets the mode to Off as always and ends the run.

#include "station/tuning.h"

#include <algorithm>
#include <utility>

#include "common/numbers.h"
#include "control/thermocouple.h"
#include "station/station.h"

namespace tk::station {

namespace {

control::ThermocoupleType TypeOf(const control::OperatorChoices& choices) {
    const int type = choices.thermocoupleIndex;
    return type >= 0 && type <= 4 ? static_cast<control::ThermocoupleType>(type)
                                  : control::ThermocoupleType::K;
}

}  // namespace

struct Tuning::Impl {
    TuningRequest request;
    std::vector<double> targets;  // one for each autotune of the run
    bool running = false;
    Source source = Source::kWindow;
    // The run has ended outside a tick (Abort): the next tick still goes through the guard,
    // which sends 0 and lets go. The output the tick before left in the cycle is the relay's,
    // and a tick with an unusable reading would send it again.
    bool zeroPending = false;
    std::optional<control::Autotune> tune;
    std::optional<control::GainScheduleAssistant> assistant;
};

Tuning::Tuning(Station& station, QObject* parent)
    : QObject(parent), m_station(station), m_impl(new Impl) {}

Tuning::~Tuning() {
    // The mode is Off: without the guard the next tick sends 0, unless its reading is unusable,
    // and then the output holds; the run's own guard goes with it all the same.
    if (m_impl->running || m_impl->zeroPending) {
        m_station.SetPowerGuard({});
        m_station.SetSupervisedSetpoint(std::nullopt);
    }
    delete m_impl;
}

bool Tuning::Running() const { return m_impl->running; }

Source Tuning::StartedBy() const { return m_impl->source; }

std::optional<common::ActionError> Tuning::Start(const TuningRequest& request, Source source) {
    Impl& d = *m_impl;
    if (d.running) return control::AutotuneRefusal("An autotune is already running.");
    control::ControlCycle& cycle = m_station.Cycle();
    if (cycle.Link() == nullptr) return control::AutotuneRefusal("No board is connected.");
    if (cycle.State().firstTick)
        return control::AutotuneRefusal("The board has not given a reading yet.");
    if (m_station.HasPowerGuard() && !d.zeroPending) {
        return control::AutotuneRefusal("Another run decides the heater's power.");
    }
    if (const auto& fault = m_station.Safety().LatchedFault()) {
        return control::AutotuneRefusal("A safety fault is latched (" + fault->text +
                                        "); acknowledge it first.");
    }
    if (cycle.Program().State() == control::ProgramState::kRunning) {
        return control::AutotuneRefusal("A program is running; stop it before the autotune.");
    }
    // The limit in force is the one the watch will apply from the next tick: the operator's
    // setting as it stands now, capped at the thermocouple's range.
    control::OperatorChoices& choices = m_station.Choices();
    const double limit = control::Supervisor(choices.safety).MaxTemperature(TypeOf(choices));
    const double ambient = cycle.State().ambientTemp;
    if (request.temperatures.empty()) {
        if (auto error = control::CheckAutotuneSettings(request.settings, ambient, limit)) {
            return error;
        }
    } else {
        if (auto error = control::CheckScheduleTemperatures(request.temperatures, request.settings,
                                                            ambient, limit)) {
            return error;
        }
        if (auto error = control::CheckScheduleOutput(request.schedulePath)) return error;
    }

    d.request = request;
    d.targets = request.temperatures.empty() ? std::vector<double>{request.settings.targetC}
                                             : request.temperatures;
    d.running = true;
    d.source = source;
    d.zeroPending = false;
    d.tune.reset();
    d.assistant.reset();
    choices.powerMode = control::PowerMode::kOff;
    m_station.SetSupervisedSetpoint(d.targets.front());
    m_station.SetPowerGuard([this](control::TickResult& result) { OnTick(result); });
    Event started{EventKind::kTuningStarted, source};
    started.value = d.targets.front();
    m_station.Emit(std::move(started));
    Event mode{EventKind::kModeChanged, source};
    mode.mode = control::PowerMode::kOff;
    m_station.Emit(std::move(mode));
    return std::nullopt;
}

void Tuning::Abort(const std::string& reason) {
    Impl& d = *m_impl;
    if (!d.running) return;
    d.zeroPending = true;
    Finish(reason);
}

void Tuning::Finish(const std::string& reason, std::optional<control::TuneResult> result,
                    std::optional<control::ProposedSchedule> schedule) {
    Impl& d = *m_impl;
    d.running = false;
    d.tune.reset();
    d.assistant.reset();
    m_station.SetSupervisedSetpoint(std::nullopt);
    if (!d.zeroPending) m_station.SetPowerGuard({});
    TuningOutcome outcome;
    outcome.ok = result.has_value() || schedule.has_value();
    outcome.reason = reason;
    outcome.result = std::move(result);
    outcome.schedule = std::move(schedule);
    if (outcome.result) {
        if (outcome.result->model) outcome.models.push_back(*outcome.result->model);
        outcome.predicted = control::PredictProposedStep(*outcome.result);
    }
    if (outcome.schedule) {
        for (const control::TuneResult& r : outcome.schedule->results) {
            if (r.model) outcome.models.push_back(*r.model);
        }
    }
    Event endedEvent{EventKind::kTuningEnded, d.source};
    endedEvent.ok = outcome.ok;
    endedEvent.text = reason;
    m_station.Emit(std::move(endedEvent));
    emit ended(outcome);
}

void Tuning::OnTick(control::TickResult& result) {
    Impl& d = *m_impl;
    if (!d.running) {
        // The tick after an Abort: 0 goes out, and the guard lets go.
        result.outputPower = 0.0;
        d.zeroPending = false;
        m_station.SetPowerGuard({});
        return;
    }
    result.outputPower = 0.0;

    std::optional<std::string> stop;
    if (const auto& fault = m_station.Safety().LatchedFault()) {
        stop = fault->text;
    } else if (m_station.Choices().powerMode != control::PowerMode::kOff) {
        stop = "The autotune stopped: a power mode was chosen.";
    } else if (result.programState == control::ProgramState::kRunning) {
        stop = "The autotune stopped: a program was started.";
    }
    if (stop) {
        Finish(*stop);
        return;
    }

    const control::AutotuneInputs in{result.tickTime, result.processTemp, m_station.ReadingUsable(),
                                     result.ambientTemp};
    TuningProgress progress;
    progress.count = d.targets.size();
    if (d.request.temperatures.empty()) {
        if (!d.tune) d.tune.emplace(d.request.settings, result.tickTime);
        progress.step = d.tune->Tick(in);
        progress.targetC = d.targets.front();
        progress.powerPct = progress.step.powerPct;
        result.outputPower = progress.powerPct;
        // The readouts, the log, the chart and the telemetry show what the run aims at.
        result.setpoint = progress.targetC;
        emit progressed(progress);
        if (!d.running) {  // aborted by a listener of the progress
            result.outputPower = 0.0;
            return;
        }
        const control::AutotuneStep& step = progress.step;
        if (step.end == control::TuneEnd::kNone) return;
        result.outputPower = 0.0;
        if (step.end == control::TuneEnd::kFinished && step.result) {
            Finish({}, step.result);
        } else {
            Finish(step.reason);
        }
        return;
    }

    if (!d.assistant) d.assistant.emplace(d.targets, d.request.settings, result.tickTime);
    const control::AssistantStep step = d.assistant->Tick(in);
    progress.step = step.tune;
    progress.index = std::min(step.index, d.targets.size() - 1);
    progress.targetC = d.targets[progress.index];
    progress.powerPct = step.tune.powerPct;
    result.outputPower = progress.powerPct;
    result.setpoint = progress.targetC;
    // From the next tick on the watch judges against the temperature now being tuned.
    m_station.SetSupervisedSetpoint(progress.targetC);
    emit progressed(progress);
    if (!d.running) {
        result.outputPower = 0.0;
        return;
    }
    if (!step.done) return;
    result.outputPower = 0.0;
    if (!step.schedule) {
        Finish(step.tune.reason);
        return;
    }
    // The file is written whole or not at all; a run whose file cannot be written has no result.
    if (auto error = control::WriteGainScheduleFile(d.request.schedulePath, step.schedule->rows)) {
        Finish(error->message);
        return;
    }
    Finish({}, std::nullopt, step.schedule);
}

std::string TunedValueCaption(double value) {
    // Three decimals are more than a furnace can tell apart (the scheduled gains are cut to
    // three as well).
    return common::GeneralNumberText(static_cast<double>(common::RoundHalfEven(value * 1000.0)) /
                                     1000.0);
}

void ApplyTuneResult(const control::TuneResult& result, control::OperatorFields& fields,
                     control::OperatorChoices& choices) {
    fields.kp.Commit(TunedValueCaption(result.kp));
    fields.ti.Commit(TunedValueCaption(result.ti));
    fields.td.Commit(TunedValueCaption(result.td));
    choices.useP = choices.useI = choices.useD = true;
}

void ApplySchedule(const control::ProposedSchedule& schedule, control::OperatorFields& fields,
                   control::OperatorChoices& choices) {
    // The factors are ratios: six decimals keep the tuned times to a thousandth.
    const auto factor = [](double value) {
        return common::GeneralNumberText(static_cast<double>(common::RoundHalfEven(value * 1e6)) /
                                         1e6);
    };
    fields.gsKp.Commit(factor(schedule.factors.kp));
    fields.gsTi.Commit(factor(schedule.factors.ti));
    fields.gsTd.Commit(factor(schedule.factors.td));
    choices.useP = choices.useI = choices.useD = true;
}

}  // namespace tk::station
