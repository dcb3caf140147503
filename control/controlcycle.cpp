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

QString ReadoutText(double value, Readout which) {
    const char* unit = which == Readout::kPower ? " %" : " \u00B0C";
    return QString::fromStdString(common::NumberText(common::FloorToHundredths(value))) +
           QString::fromUtf8(unit);
}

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
        emit tickCompleted();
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

void ControlCycle::ShowReadout(Readout which, double value) {
    emit readoutChanged(which, ReadoutText(value, which));
}

std::int64_t ControlCycle::SampleCount() const {
    // The link clamps the count into 1 to 65535.
    return common::RoundHalfEven(m_fields.adcSamples.Value());
}

QCoro::Task<ControlCycle::TickEnd> ControlCycle::Tick() {
    CycleState& s = m_state;
    const auto stop = [this] {
        if (m_state.closing) return TickEnd::kClosing;
        return m_givenUp ? TickEnd::kAbandoned : TickEnd::kFailed;
    };

    // Cycle-time request from "Update".
    if (s.cycleTimeUpdatePending) {
        s.cycleTimeUpdatePending = false;
        if (m_choices.cycleTimeIndex >= 0) {
            const auto status = co_await m_link->SetCycleTimeIndex(m_choices.cycleTimeIndex);
            if (Ends(status)) co_return stop();
        }
    }

    // Zero calibration from "<- Update": the field shows blank while the board measures, and
    // this tick's own measurement already uses the new zero.
    if (s.zeroCalibrationPending) {
        s.zeroCalibrationPending = false;
        m_fields.adcZero.SetCaption("");
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (s.closing) co_return TickEnd::kClosing;
        const auto zero = co_await m_link->ReadAdc(SampleCount());
        if (Ends(zero.status)) co_return stop();
        m_fields.adcZero.SetCaption(std::to_string(zero.value));
    }

    // The time of this tick's sample, for the setpoint, the log and the chart.
    s.tickTime = m_clock.NowMs();
    if (s.firstTick && m_hooks.resetChart) m_hooks.resetChart(s.tickTime);
    s.tickInterval = common::ElapsedMs(s.lastTickTime, s.tickTime);
    s.lastTickTime = s.tickTime;

    // Setpoint: the running program's, the held one, or the manual field.
    switch (m_program.State()) {
        case ProgramState::kRunning: {
            const ProgramTick tick{s.tickTime, m_fields.manualSetpoint.Value(),
                                   m_choices.relay1.mode, m_choices.relay2.mode};
            m_program.Step(tick, s.setpoint, s.relays);
            emit programLabelsChanged();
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
    ShowReadout(Readout::kSetpoint, s.setpoint);

    const auto ambient = co_await m_link->ReadAmbient();
    if (Ends(ambient.status)) co_return stop();
    s.ambientTemp = ambient.value;
    ShowReadout(Readout::kAmbient, s.ambientTemp);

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
    ShowReadout(Readout::kProcess, s.processTemp);

    RelaySettings relay1 = m_choices.relay1;
    relay1.condition.firstThreshold = m_fields.relay1Threshold1.Value();
    relay1.condition.secondThreshold = m_fields.relay1Threshold2.Value();
    RelaySettings relay2 = m_choices.relay2;
    relay2.condition.firstThreshold = m_fields.relay2Threshold1.Value();
    relay2.condition.secondThreshold = m_fields.relay2Threshold2.Value();
    EvaluateRelayConditions(relay1, relay2, s.processTemp, s.relays);

    // Both relays go out every tick, whatever their modes.
    const auto sent1 = co_await m_link->SetRelay(1, s.relays.relay1On);
    if (Ends(sent1)) co_return stop();
    emit relayLampChanged(1, s.relays.relay1On);
    const auto sent2 = co_await m_link->SetRelay(2, s.relays.relay2On);
    if (Ends(sent2)) co_return stop();
    emit relayLampChanged(2, s.relays.relay2On);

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
    emit powerBackgroundChanged(out.background);
    ShowReadout(Readout::kPower, s.outputPower);

    const auto powered = co_await m_link->SetPower(PowerWord(s.outputPower));
    if (Ends(powered)) co_return stop();

    if (m_hooks.logStep) m_hooks.logStep(s);
    if (m_hooks.updateChart) m_hooks.updateChart(s);

    s.firstTick = false;
    s.inTick = false;
    co_return TickEnd::kCompleted;
}

}  // namespace tk::control
