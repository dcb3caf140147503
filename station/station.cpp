#include "station/station.h"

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
    hooks.beforePower = [this](control::TickResult& result) {
        // A copy: the guard may take itself away while it runs.
        if (const PowerGuard guard = m_powerGuard) guard(result);
    };
    hooks.tickDone = [this](const control::TickResult& result) { OnTickDone(result); };
    m_cycle.SetHooks(std::move(hooks));
    connect(&m_cycle, &control::ControlCycle::tickProgressed, this, &Station::tickProgressed);
    connect(&m_cycle, &control::ControlCycle::tickCompleted, this, &Station::tickCompleted);
    // Enter in the manual setpoint's editor: the next tick without a program takes it.
    fields.manualSetpoint.SetCommitHook([this] { m_cycle.NoteSetpointEdit(); });
}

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
        if (const auto error = m_log.Step(sample)) emit failed(LogFailure(*error));
    }
    SampleChart(result);
}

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
