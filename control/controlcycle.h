#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <string>

#include "common/clock.h"
#include "control/gainschedule.h"
#include "control/operatorvalues.h"
#include "control/pid.h"
#include "control/program.h"
#include "control/relays.h"
#include "control/supervisor.h"
#include "control/tickresult.h"
#include "device/boardlink.h"

namespace tk::control {

/// The cycle's own values from tick to tick; others read them, and change them only through the
/// cycle's commands.
struct CycleState {
    bool closing = false;
    bool inTick = false;
    std::string deferredCall;  // empty or "Timer1_Timer"
    bool firstTick = true;
    common::ClockMs tickTime = 0;
    common::ClockMs lastTickTime = 0;
    std::int32_t tickInterval = 0;
    double setpoint = 0.0;
    double ambientTemp = 0.0;
    double processTemp = 0.0;
    double outputPower = 0.0;
    PowerState power;  // IntegralSum, Saturation, PrevProcessTemp
    bool cycleTimeUpdatePending = false;
    bool zeroCalibrationPending = false;
    bool setpointChanged = true;
    RelayStates relays;
};

/// The power word the board receives for a power in percent: 0 to 4095, halves to even.
std::int64_t PowerWord(double outputPower);

/// The 500 ms control cycle: one tick serves the queued board requests, takes the time, works out
/// the setpoint, measures, converts, decides and sends the relays and the power, logs and charts.
/// Ticks never overlap: a timer event during a tick leaves one deferred tick that runs right
/// after it. Closing ends every wait at once.
class ControlCycle final : public QObject {
    Q_OBJECT

public:
    /// Steps that live in other parts of the program; empty ones are skipped.
    struct Hooks {
        /// The first tick's time is known: the chart starts its sweep there.
        std::function<void(common::ClockMs tickTime)> resetChart;
        /// The temperatures and the relay conditions are known and nothing of them is sent yet:
        /// the furnace's watch decides the relays to send, whether PID may act on the reading
        /// (otherwise the output holds its last value) and whether the power goes to 0.
        std::function<SupervisorVerdict(const SupervisorInputs& in)> supervise;
        /// The temperatures, the relays and the power are decided and the power is not yet sent:
        /// whatever is set into result.outputPower here is what the board receives.
        std::function<void(TickResult& result)> beforePower;
        /// The power is on the board: the log and the chart take the tick.
        std::function<void(const TickResult& result)> tickDone;
    };

    ControlCycle(const common::Clock& clock, OperatorFields& fields, OperatorChoices& choices,
                 QObject* parent = nullptr);
    ~ControlCycle() override;

    /// The start-up of the shared values, run by the window's load.
    void Load();
    void SetHooks(Hooks hooks) { m_hooks = std::move(hooks); }

    /// The link every tick talks through (not owned); null stops board talk.
    void SetLink(device::BoardLink* link) { m_link = link; }
    device::BoardLink* Link() const { return m_link; }

    void StartTimer();
    void StopTimer();
    bool TimerActive() const { return m_timer.isActive(); }

    /// Timer1's event: a tick, or the deferred call when one is running.
    void OnTimer();
    /// One tick and the deferred ticks after it, to its end (tests await it).
    QCoro::Task<> RunTicks();

    // The "Update" buttons: board requests served by the next tick.
    void RequestCycleTimeUpdate() { m_state.cycleTimeUpdatePending = true; }
    void RequestZeroCalibration() { m_state.zeroCalibrationPending = true; }
    // "Reset integral".
    void ResetIntegralSum() { ResetIntegral(m_state.power); }
    /// A relay's "On" or "Off" button: the next tick sends it unless the relay's mode decides.
    void SetRelay(int relay, bool on);
    /// The relays as the board reported them on connecting (bit 0 relay 1, bit 1 relay 2).
    void ApplyBoardRelays(int relayByte);
    /// The operator entered a manual setpoint: the next tick without a program takes it.
    void NoteSetpointEdit() { m_state.setpointChanged = true; }

    /// The window is closing: every board wait returns at once and a tick stops at its next check.
    void SetClosing();

    const CycleState& State() const { return m_state; }
    /// The latest tick as far as it has come (the start-up values before the first).
    const TickResult& Result() const { return m_result; }
    SetpointProgram& Program() { return m_program; }
    /// Puts the loaded, stopped program back at a row after a restart (SetpointProgram::Resume)
    /// and makes the setpoint it gives the cycle's, so a run that comes back held holds there.
    bool ResumeProgram(std::int32_t row, double remainingMs, double startTemp, bool holding);
    GainTable& Gains() { return m_gainTable; }
    /// True while a tick (or its deferred successor) is on its way; ticksIdle() ends it.
    bool TicksRunning() const { return m_running; }

signals:
    /// A tick has come one step further (result.step); its values up to there are new.
    void tickProgressed(const tk::control::TickResult& result);
    /// The port failed during a tick; the tick ended there. reason is for people.
    void linkLost(const QString& reason);
    /// The tick is whole: the board has its power, the log and the chart have the tick.
    void tickCompleted(const tk::control::TickResult& result);
    void ticksIdle();

private:
    enum class TickEnd { kCompleted, kClosing, kFailed, kAbandoned };

    QCoro::Task<TickEnd> Tick();
    bool Ends(device::LinkStatus status);
    void Progress(TickStep step);
    // Gain scheduling and PID (or the manual power) for this tick's reading.
    void ComputePower();
    std::int64_t SampleCount() const;

    const common::Clock& m_clock;
    OperatorFields& m_fields;
    OperatorChoices& m_choices;
    CycleState m_state;
    TickResult m_result;
    SetpointProgram m_program;
    GainTable m_gainTable;
    Hooks m_hooks;
    QPointer<device::BoardLink> m_link;
    QTimer m_timer;
    bool m_running = false;
    // The board exchange was given up by whoever watches the line.
    bool m_givenUp = false;
    QString m_failure;

    friend struct CycleProbe;  // tests put the cycle into states that take many ticks to reach
};

}  // namespace tk::control
