#include "control/controlcycle.h"

#include <QCoro/QCoroTimer>
#include <chrono>

#include "common/numbers.h"
#include "control/thermocouple.h"

namespace tk::control {

namespace {

constexpr std::chrono::milliseconds kTickPeriod{500};
constexpr const char* kDeferredTick = "Timer1_Timer";

}  // namespace

std::int64_t PowerWord(double outputPower) {
    // The link clamps the word into 0 to 4095; a NaN power (a broken gain field) sends 0.
    return common::RoundHalfEven(outputPower * 4095.0 / 100.0);
}

ControlCycle::ControlCycle(const common::Clock& clock, OperatorFields& fields,
                           OperatorChoices& choices, QObject* parent)
    : QObject(parent), m_clock(clock), m_fields(fields), m_choices(choices), m_program(clock) {
    m_timer.setInterval(kTickPeriod);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &ControlCycle::OnTimer);
}

ControlCycle::~ControlCycle() = default;

void ControlCycle::Load() {
    m_state = CycleState{};
    m_state.lastTickTime = m_clock.NowMs();
    m_result = TickResult{};
}

void ControlCycle::SetRelay(int relay, bool on) {
    (relay == 1 ? m_state.relays.relay1On : m_state.relays.relay2On) = on;
}

void ControlCycle::ApplyBoardRelays(int relayByte) {
    m_state.relays.relay1On = (relayByte & 1) != 0;
    m_state.relays.relay2On = (relayByte & 2) != 0;
    m_result.relays = m_state.relays;
}

void ControlCycle::StartTimer() { m_timer.start(); }

void ControlCycle::StopTimer() { m_timer.stop(); }

void ControlCycle::OnTimer() {
    if (m_state.inTick) {
        // Several timer events during one tick collapse into one deferred tick.
        m_state.deferredCall = kDeferredTick;
        return;
    }
    RunTicks();
}

bool ControlCycle::ResumeProgram(std::int32_t row, double remainingMs, double startTemp,
                                 bool holding) {
    double setpoint = m_state.setpoint;
    if (!m_program.Resume(row, remainingMs, startTemp, holding, setpoint)) return false;
    m_state.setpoint = setpoint;
    return true;
}

void ControlCycle::SetClosing() {
    m_state.closing = true;
    m_timer.stop();
    if (m_link) m_link->SetClosing();
}

QCoro::Task<> ControlCycle::RunTicks() {
    if (m_state.inTick) {
        m_state.deferredCall = kDeferredTick;
        co_return;
    }
    if (!m_link || m_state.closing) co_return;
    // Tells a closing window when the last tick has let go of the link.
    struct Running {
        ControlCycle* cycle;
        explicit Running(ControlCycle* c) : cycle(c) { cycle->m_running = true; }
        ~Running() {
            cycle->m_running = false;
            emit cycle->ticksIdle();
        }
    } running(this);
    for (;;) {
        if (!m_link || m_state.closing) co_return;
        m_state.inTick = true;
        m_givenUp = false;
        const TickEnd end = co_await Tick();
        if (end == TickEnd::kClosing) co_return;  // the half-done tick is never resumed
        if (end == TickEnd::kFailed || end == TickEnd::kAbandoned) {
            // The port failed or the board lost the exchange: this tick ends here, without its
            // later steps; whoever owns the port reconnects.
            m_state.inTick = false;
            m_state.deferredCall.clear();
            if (end == TickEnd::kFailed) emit linkLost(m_failure);
            co_return;
        }
        emit tickCompleted(m_result);
        if (m_state.deferredCall.empty()) co_return;
        m_state.deferredCall.clear();  // the tick asked for during this one runs now
    }
}

bool ControlCycle::Ends(device::LinkStatus status) {
    if (status == device::LinkStatus::GivenUp) m_givenUp = true;
    if (status == device::LinkStatus::Failed && !m_state.closing) {
        m_failure = m_link ? m_link->FailureText() : QString();
        return true;
    }
    return m_state.closing || status != device::LinkStatus::Ok;
}

void ControlCycle::Progress(TickStep step) {
    const CycleState& s = m_state;
    m_result.step = step;
    switch (step) {
        case TickStep::kSetpoint:
            m_result.tickTime = s.tickTime;
            m_result.tickInterval = s.tickInterval;
            m_result.firstTick = s.firstTick;
            m_result.setpoint = s.setpoint;
            m_result.programState = m_program.State();
            m_result.programRow = m_program.Segment();
            break;
        case TickStep::kAmbient:
            m_result.ambientTemp = s.ambientTemp;
            break;
        case TickStep::kProcess:
            m_result.processTemp = s.processTemp;
            break;
        case TickStep::kRelay1:
            m_result.relays.relay1On = s.relays.relay1On;
            break;
        case TickStep::kRelay2:
            m_result.relays.relay2On = s.relays.relay2On;
            break;
        case TickStep::kPower:
            m_result.outputPower = s.outputPower;
            m_result.powerMode = m_choices.powerMode;
            m_result.saturation = s.power.saturation;
            break;
        case TickStep::kComplete:
            break;
    }
    emit tickProgressed(m_result);
}

std::int64_t ControlCycle::SampleCount() const {
    // The link clamps the count into 1 to 65535.
    return common::RoundHalfEven(m_fields.adcSamples.Value());
}

void ControlCycle::ComputePower() {
    CycleState& s = m_state;
    const GainFactors factors{m_fields.gsKp.Value(), m_fields.gsTi.Value(), m_fields.gsTd.Value()};
    if (const auto gains =
            ApplyGainSchedule(m_choices.gainScheduling, s.processTemp, m_gainTable, factors)) {
        WriteScheduledGains(*gains, m_fields.kp, m_fields.ti, m_fields.td);
    }

    PowerInputs in;
    in.mode = m_choices.powerMode;
    in.kp = m_fields.kp.Value();
    in.ti = m_fields.ti.Value();
    in.td = m_fields.td.Value();
    in.useP = m_choices.useP;
    in.useI = m_choices.useI;
    in.useD = m_choices.useD;
    in.manualPower = m_fields.manualPower.Value();
    in.setpoint = s.setpoint;
    in.processTemp = s.processTemp;
    in.tickIntervalMs = s.tickInterval;
    in.firstTick = s.firstTick;
    const PowerOutput out = ComputeOutputPower(in, s.power);
    s.outputPower = out.outputPower;
}

QCoro::Task<ControlCycle::TickEnd> ControlCycle::Tick() {
    CycleState& s = m_state;
    const auto stop = [this] {
        if (m_state.closing) return TickEnd::kClosing;
        return m_givenUp ? TickEnd::kAbandoned : TickEnd::kFailed;
    };

    // Cycle-time request from "Update". A request whose exchange does not complete stays
    // asked for: the next tick, on the reopened port, sends it again.
    if (s.cycleTimeUpdatePending) {
        s.cycleTimeUpdatePending = false;
        if (m_choices.cycleTimeIndex >= 0) {
            const auto status = co_await m_link->SetCycleTimeIndex(m_choices.cycleTimeIndex);
            if (Ends(status)) {
                s.cycleTimeUpdatePending = true;
                co_return stop();
            }
        }
    }

    // Zero calibration from "<- Update": the field shows blank while the board measures, and
    // this tick's own measurement already uses the new zero. A measurement that does not
    // complete leaves the zero it replaced (a blank zero would read every later sample against
    // 0 and be saved so) and is asked for again by the next tick.
    if (s.zeroCalibrationPending) {
        s.zeroCalibrationPending = false;
        const std::string previousZero = m_fields.adcZero.Caption();
        m_fields.adcZero.SetCaption("");
        const auto keepZero = [&] {
            m_fields.adcZero.SetCaption(previousZero);
            s.zeroCalibrationPending = true;
        };
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (s.closing) {
            keepZero();
            co_return TickEnd::kClosing;
        }
        const auto zero = co_await m_link->ReadAdc(SampleCount());
        if (Ends(zero.status)) {
            keepZero();
            co_return stop();
        }
        m_fields.adcZero.SetCaption(std::to_string(zero.value));
    }

    // The time of this tick's sample, for the setpoint, the log and the chart.
    s.tickTime = m_clock.NowMs();
    if (s.firstTick && m_hooks.resetChart) m_hooks.resetChart(s.tickTime);
    s.tickInterval = common::ElapsedMs(s.lastTickTime, s.tickTime);
    s.lastTickTime = s.tickTime;

    // Setpoint: the running program's, the held one, or the manual field.
    bool stepped = false;
    switch (m_program.State()) {
        case ProgramState::kRunning: {
            const ProgramTick tick{s.tickTime,
                                   m_fields.manualSetpoint.Value(),
                                   m_choices.relay1.mode,
                                   m_choices.relay2.mode,
                                   s.firstTick ? std::nullopt : std::optional(s.processTemp),
                                   m_choices.holdbackBand};
            m_program.Step(tick, s.setpoint, s.relays);
            stepped = true;
            break;
        }
        case ProgramState::kHolding:
            break;
        case ProgramState::kNotLoaded:
        case ProgramState::kStopped:
            if (s.setpointChanged) {
                s.setpointChanged = false;
                // A new setpoint while the output is clamped starts the integral afresh.
                if (s.power.saturation > 0) s.power.integralSum = 0.0;
            }
            s.setpoint = m_fields.manualSetpoint.Value();
            break;
    }
    m_result.programStepped = stepped;
    Progress(TickStep::kSetpoint);

    const auto ambient = co_await m_link->ReadAmbient();
    if (Ends(ambient.status)) co_return stop();
    s.ambientTemp = ambient.value;
    Progress(TickStep::kAmbient);

    const auto adc = co_await m_link->ReadAdc(SampleCount());
    if (Ends(adc.status)) co_return stop();

    // Cold-junction compensation: the board's temperature becomes the EMF the thermocouple would
    // give at that temperature, added to the measured EMF.
    const int type = m_choices.thermocoupleIndex;
    if (type >= 0 && type <= 4) {
        const auto tc = static_cast<ThermocoupleType>(type);
        const double emf = ThermocoupleEmf(tc, s.ambientTemp) +
                           (adc.value - m_fields.adcZero.Value()) / m_fields.adcGain.Value();
        s.processTemp = ThermocoupleTemperature(tc, emf);
    }
    Progress(TickStep::kProcess);

    RelaySettings relay1 = m_choices.relay1;
    relay1.condition.firstThreshold = m_fields.relay1Threshold1.Value();
    relay1.condition.secondThreshold = m_fields.relay1Threshold2.Value();
    RelaySettings relay2 = m_choices.relay2;
    relay2.condition.firstThreshold = m_fields.relay2Threshold1.Value();
    relay2.condition.secondThreshold = m_fields.relay2Threshold2.Value();
    EvaluateRelayConditions(relay1, relay2, s.processTemp, s.relays);

    // The furnace's watch sees this tick's reading before anything of it reaches the board.
    bool readingUsable = true;
    bool forceOff = false;
    if (m_hooks.supervise) {
        SupervisorInputs watch;
        watch.tickTime = s.tickTime;
        watch.tickIntervalMs = s.tickInterval;
        watch.adcCount = adc.value;
        watch.processTemp = s.processTemp;
        watch.type =
            type >= 0 && type <= 4 ? static_cast<ThermocoupleType>(type) : ThermocoupleType::K;
        watch.setpoint = s.setpoint;
        watch.appliedPower = s.outputPower;  // still the power the previous tick sent
        watch.relay1Mode = m_choices.relay1.mode;
        watch.relay2Mode = m_choices.relay2.mode;
        watch.relays = s.relays;
        watch.ambientTemp = s.ambientTemp;
        const SupervisorVerdict verdict = m_hooks.supervise(watch);
        s.relays = verdict.relays;
        readingUsable = verdict.readingValid;
        forceOff = verdict.powerOff;
    }

    // Both relays go out every tick, whatever their modes.
    const auto sent1 = co_await m_link->SetRelay(1, s.relays.relay1On);
    if (Ends(sent1)) co_return stop();
    Progress(TickStep::kRelay1);
    const auto sent2 = co_await m_link->SetRelay(2, s.relays.relay2On);
    if (Ends(sent2)) co_return stop();
    Progress(TickStep::kRelay2);

    if (forceOff) {
        // A latched fault: nothing but 0 goes to the heater until the operator acts.
        s.outputPower = 0.0;
    } else if (readingUsable) {
        ComputePower();
    }
    // An unusable reading leaves the output at its last value and PID's state untouched.

    m_result.step = TickStep::kPower;
    m_result.outputPower = s.outputPower;
    m_result.powerMode = m_choices.powerMode;
    m_result.saturation = s.power.saturation;
    if (m_hooks.beforePower) {
        // A watcher of the furnace may hold the power back; the board gets what it leaves.
        m_hooks.beforePower(m_result);
        s.outputPower = m_result.outputPower;
    }
    Progress(TickStep::kPower);

    const auto powered = co_await m_link->SetPower(PowerWord(s.outputPower));
    if (Ends(powered)) co_return stop();

    m_result.step = TickStep::kComplete;
    if (m_hooks.tickDone) m_hooks.tickDone(m_result);

    s.firstTick = false;
    s.inTick = false;
    co_return TickEnd::kCompleted;
}

}  // namespace tk::control
