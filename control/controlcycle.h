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
#include "device/boardlink.h"

namespace tk::control {

/// The values one tick shares with the rest of the program.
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

/// The readouts the tick writes.
enum class Readout { kSetpoint, kAmbient, kProcess, kPower };

/// The text a readout shows: cut to two decimals toward minus infinity, then the number text and
/// the unit (" °C" or " %").
QString ReadoutText(double value, Readout which);

/// The power word the board receives for a power in percent: 0 to 4095, halves to even.
std::int64_t PowerWord(double outputPower);

/// The 500 ms control cycle: one tick serves the queued board requests, takes the time, works out
/// the setpoint, measures, converts, decides and sends the relays and the power, logs and charts.
/// Ticks never overlap: a timer event during a tick leaves one deferred tick that runs right
/// after it. Closing ends every wait at once.
class ControlCycle final : public QObject {
    Q_OBJECT

public:
    /// Steps that live in other parts of the program (the chart and the log); empty ones are
    /// skipped.
    struct Hooks {
        std::function<void(common::ClockMs tickTime)> resetChart;  // ResetChart, ReadChartSettings
        std::function<void(const CycleState&)> logStep;
        std::function<void(const CycleState&)> updateChart;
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

    /// The window is closing: every board wait returns at once and a tick stops at its next check.
    void SetClosing();

    CycleState& State() { return m_state; }
    const CycleState& State() const { return m_state; }
    SetpointProgram& Program() { return m_program; }
    GainTable& Gains() { return m_gainTable; }
    /// True while a tick (or its deferred successor) is on its way; ticksIdle() ends it.
    bool TicksRunning() const { return m_running; }

signals:
    void readoutChanged(tk::control::Readout which, const QString& text);
    void powerBackgroundChanged(tk::control::Rgb colour);
    void relayLampChanged(int relay, bool on);
    void programLabelsChanged();
    /// The port failed during a tick; the tick ended there. reason is for people. (An exchange
    /// that whoever watches the line gave up ends its tick the same way, without this signal:
    /// the watcher knows.)
    void linkLost(const QString& reason);
    void tickCompleted();
    void ticksIdle();

private:
    enum class TickEnd { kCompleted, kClosing, kFailed, kAbandoned };

    QCoro::Task<TickEnd> Tick();
    bool Ends(device::LinkStatus status);
    void ShowReadout(Readout which, double value);
    std::int64_t SampleCount() const;

    const common::Clock& m_clock;
    OperatorFields& m_fields;
    OperatorChoices& m_choices;
    CycleState m_state;
    SetpointProgram m_program;
    GainTable m_gainTable;
    Hooks m_hooks;
    QPointer<device::BoardLink> m_link;
    QTimer m_timer;
    bool m_running = false;
    // The board exchange was given up by whoever watches the line.
    bool m_givenUp = false;
    QString m_failure;
};

}  // namespace tk::control
