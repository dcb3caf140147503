#pragma once

#include <QObject>
#include <functional>
#include <optional>

#include "chart/chartmodel.h"
#include "chart/chartsettings.h"
#include "common/actionerror.h"
#include "common/clock.h"
#include "control/controlcycle.h"
#include "control/operatorvalues.h"
#include "control/supervisor.h"
#include "control/tickresult.h"
#include "logging/datalog.h"
#include "station/events.h"

namespace tk::station {

/// One furnace as the program runs it, without a window: the control cycle, the data log and the
/// chart model with the chart's settings texts. Every tick that completes goes to the log, then
/// to the chart model, then out as tickCompleted; a failure of the log comes out as failed.
///
/// Two places take further steps of a tick:
/// - SetPowerGuard: called in every tick once the temperatures, the relays and the power are
///   decided and before the power goes to the board; it may lower the power it is given.
/// - tickCompleted: after the board has the power and the log and chart have the tick.
class Station final : public QObject {
    Q_OBJECT

public:
    /// A step of the tick before the power is sent; it may change result.outputPower.
    using PowerGuard = std::function<void(control::TickResult& result)>;

    /// fields and choices are the operator's values the cycle reads; they must outlive this.
    /// A commit of the manual setpoint field (the window's editor, a remote command, the command
    /// line) is taken by the next tick without a program.
    Station(const common::Clock& clock, control::OperatorFields& fields,
            control::OperatorChoices& choices, QObject* parent = nullptr);
    ~Station() override;

    /// The start-up: the cycle's shared values and an empty chart sweep at clock 0.
    void Load();

    control::ControlCycle& Cycle() { return m_cycle; }
    const control::ControlCycle& Cycle() const { return m_cycle; }
    logging::DataLog& Log() { return m_log; }
    const logging::DataLog& Log() const { return m_log; }
    const chart::ChartModel& Chart() const { return m_chart; }
    /// The chart's settings as the operator typed them; the chart reads them at every tick.
    chart::ChartSettingsText& ChartTexts() { return m_chartTexts; }
    const chart::ChartSettingsText& ChartTexts() const { return m_chartTexts; }

    /// "Clear chart": a new sweep from the latest tick with the current settings.
    void ClearChart();
    /// The chart takes a tick's sample (with the current settings), as every completed tick does.
    void SampleChart(const control::TickResult& result);

    /// A guard may replace itself (or remove itself) while it runs.
    void SetPowerGuard(PowerGuard guard) { m_powerGuard = std::move(guard); }
    bool HasPowerGuard() const { return static_cast<bool>(m_powerGuard); }

    /// The operator's choices the cycle reads (power mode, thermocouple, safety settings).
    control::OperatorChoices& Choices() { return m_choices; }
    const control::OperatorChoices& Choices() const { return m_choices; }

    // --- The furnace's safety watch (stationsafety.cpp) ---
    // Every tick, once the temperatures and the relay conditions are known and before anything
    // is sent, the supervisor reads the tick with the operator's safety settings. A fault latches
    // in that same tick: the power mode goes to Off and 0 goes to the board, a running program
    // holds, relays in Temperature or Programmed mode open, the safety relay opens, and the log
    // (while logging) gets a fault line.

    /// The operator's "Acknowledge": clears the latched fault once its condition has gone. The
    /// power stays Off and the program held. False (and nothing changes) otherwise.
    bool AcknowledgeFault(Source source = Source::kWindow);
    const control::Supervisor& Safety() const { return m_supervisor; }
    /// A fault the run journal kept from the last session, latched again: the power mode goes
    /// to Off, a running program holds, and it is told as latched (by source).
    void RestoreLatchedFault(const std::string& text, Source source);
    /// While set, the safety watch judges each reading against this setpoint in place of the
    /// tick's own: a tuning run heats towards its target whatever the manual setpoint says, and
    /// the heat-up and heating-while-off checks must look at that target.
    void SetSupervisedSetpoint(std::optional<double> setpoint) { m_supervisedSetpoint = setpoint; }
    /// What is known of the furnace on the board (its measured models, learnt rates): the safety
    /// watch sizes its windows and expected rises from it. Call when the board's knowledge is
    /// loaded and whenever it learns more.
    void SetFurnaceKnowledge(const control::FurnaceKnowledge& knowledge);
    /// The furnace's own maximum temperature (part of its knowledge): the over-temperature
    /// limit where it is the lowest. From the next tick.
    void SetFurnaceMaximum(std::optional<double> maximumC);
    /// The reading's calibration (ADC zero, gain, "<- Update") changed: the next reading is
    /// trusted as the new reference instead of being judged a jump.
    void CalibrationChanged();
    /// The watch let the latest tick's reading be used (false for an invalid one).
    bool ReadingUsable() const { return m_readingUsable; }

    // --- The stream of events ---
    /// Sends an event to every listener.
    void Emit(Event event);
    /// The program's state or row changed (by a command of source, or by the tick itself when
    /// source is kFurnace): the matching events go out. A running program that stops in a tick
    /// finished; one stopped by a command was stopped by whoever sent it. why qualifies a hold.
    void NoteProgram(Source source, const std::string& why = {});
    /// Logging started or stopped (by a command of source, or a failure): the event goes out.
    void NoteLog(Source source, std::optional<common::ActionError> error = {});
    /// Logging goes on in the file of a run taken up after a restart.
    void NoteLogResumed(Source source);
    /// The link to the board was lost (reason in words); told once until a tick completes again,
    /// which tells that it was restored and how long it was down.
    void NoteLinkLost(const std::string& reason);
    /// The link is down: lost, and no tick has completed since.
    bool LinkDown() const { return m_linkDown; }

signals:
    /// A tick is whole: its power is on the board, the log and the chart have it.
    void tickCompleted(const tk::control::TickResult& result);
    /// A step of a tick is done (result.step): its readings so far, for the readouts.
    void tickProgressed(const tk::control::TickResult& result);
    /// The log could not be written; logging has stopped.
    void failed(const tk::common::ActionError& error);

    /// Something happened to the furnace: a program's, the log's, the safety watch's, the link's
    /// or a tuning run's change of state, or an operator's change of values (with who asked).
    void event(const tk::station::Event& event);

private:
    void OnTickDone(const control::TickResult& result);
    control::SupervisorVerdict Supervise(const control::SupervisorInputs& in);

    control::ControlCycle m_cycle;
    logging::DataLog m_log;
    chart::ChartSettingsText m_chartTexts;
    chart::ChartModel m_chart;
    PowerGuard m_powerGuard;

    control::OperatorFields& m_fields;
    control::OperatorChoices& m_choices;
    control::Supervisor m_supervisor;
    bool m_clearedTold = false;  // faultConditionCleared went out for the latched fault
    std::optional<double> m_supervisedSetpoint;
    std::optional<std::pair<double, double>> m_calibration;  // zero and gain the watch last saw
    bool m_readingUsable = true;
    // What the events last told of the program and the log.
    control::ProgramState m_programState = control::ProgramState::kNotLoaded;
    std::int32_t m_programRow = 0;
    bool m_logging = false;
    bool m_linkDown = false;
    std::int64_t m_linkLostAt = 0;  // wall-clock ms
};

/// A failure of the log as it leaves the station.
common::ActionError LogFailure(const logging::LogError& error);

}  // namespace tk::station
