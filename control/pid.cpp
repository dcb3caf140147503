/*
 * Turns one tick's inputs into heater power and maps power modes to and from their names.
 * ComputeOutputPower works from the inputs and the caller's PowerState, which carries the
 * integral, the last temperature and the saturation code to the next call. Calls therefore have to
 * follow tick order, with one state per control loop.
 */
#include "control/pid.h"

namespace tk::control {

namespace {

// Stands in for a Ti of 0 or below so that kp / ti stays finite; a positive Ti is used as given.
constexpr double kMinIntegralTime = 0.0001;

double Use(bool checked) { return checked ? 1.0 : 0.0; }

}  // namespace

PowerOutput ComputeOutputPower(const PowerInputs& in, PowerState& state) {
    PowerOutput out;
    if (in.mode == PowerMode::kPid) {
        const double kp = in.kp <= 0 ? 0.0 : in.kp;
        const double ti = in.ti <= 0 ? kMinIntegralTime : in.ti;
        const double td = in.td <= 0 ? 0.0 : in.td;
        const double e = in.setpoint - in.processTemp;
        // Milliseconds over 1000 give degree-seconds: 500 ms at an error of 4 adds 2.
        state.integralSum += in.tickIntervalMs * e / 1000.0;

        PidTerms& t = out.terms;
        t.p = kp * e * Use(in.useP);
        t.i = kp / ti * state.integralSum * Use(in.useI);
        // No derivative without a previous sample, nor over an interval of no time.
        if (!in.firstTick && in.tickIntervalMs != 0) {
            // Minus because a rising temperature must lower the power; using the measurement keeps
            // a setpoint change from causing a spike.
            t.d = -(kp * td * 1000.0 / in.tickIntervalMs) *
                  (in.processTemp - state.prevProcessTemp) * Use(in.useD);
        }
        const double u = t.p + t.i + t.d;
        out.outputPower = u;
        // Back-calculation: the integral becomes the one for which P + I + D meets the limit.
        // u < 0 or u > 100 needs kp > 0, so the division is safe.
        if (u < 0) {
            out.outputPower = 0.0;
            // With kp 10, ti 100, P 150 and D 0, the upper branch stores 100 / 10 * (100 - 150) =
            // -500, which gives I = -50 and a sum of 100.
            state.integralSum = ti / kp * (0.0 - (t.p + t.d));
            state.saturation = kSaturatedLow;
        } else if (u > 100) {
            out.outputPower = 100.0;
            state.integralSum = ti / kp * (100.0 - (t.p + t.d));
            state.saturation = kSaturatedHigh;
        } else {
            state.saturation = kNotSaturated;
        }
        out.background = state.saturation == kSaturatedLow    ? kPowerDarkBlue
                         : state.saturation == kSaturatedHigh ? kPowerDarkRed
                                                              : kPowerBlack;
    }
    // Kept up outside PID mode too, so a switch to PID differentiates over one tick only.
    state.prevProcessTemp = in.processTemp;
    if (in.mode == PowerMode::kManual) out.outputPower = in.manualPower;
    return out;
}

void ResetIntegral(PowerState& state) { state.integralSum = 0.0; }

namespace {

struct ModeName {
    PowerMode mode;
    std::string_view name;
};
constexpr ModeName kModeNames[] = {
    {PowerMode::kOff, "off"},
    {PowerMode::kPid, "pid"},
    {PowerMode::kManual, "manual"},
};

}  // namespace

std::string_view PowerModeName(PowerMode mode) {
    for (const ModeName& m : kModeNames) {
        if (m.mode == mode) return m.name;
    }
    // Reached only by a value outside the enumeration.
    return "off";
}

std::optional<PowerMode> PowerModeFromName(std::string_view name) {
    for (const ModeName& m : kModeNames) {
        if (m.name == name) return m.mode;
    }
    return std::nullopt;
}

}  // namespace tk::control
