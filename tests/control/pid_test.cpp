#include "control/pid.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tk::control {
namespace {

// One tick of the power step from a given carried state.
struct PowerCase {
    const char* name;
    PowerInputs in;
    PowerState before;
    double power;
    double integralSum;
    std::int16_t saturation;
    Rgb background;
};

void PrintTo(const PowerCase& c, std::ostream* os) { *os << c.name; }

// PID inputs with every term in use, 500 ms since the last tick, not the first tick.
PowerInputs Pid(double kp, double ti, double td, double setpoint, double processTemp) {
    PowerInputs in;
    in.mode = PowerMode::kPid;
    in.kp = kp;
    in.ti = ti;
    in.td = td;
    in.useP = in.useI = in.useD = true;
    in.setpoint = setpoint;
    in.processTemp = processTemp;
    in.tickIntervalMs = 500;
    return in;
}

PowerInputs With(PowerInputs in, void (*change)(PowerInputs&)) {
    change(in);
    return in;
}

class PowerTest : public testing::TestWithParam<PowerCase> {};

TEST_P(PowerTest, OneTick) {
    const PowerCase& c = GetParam();
    PowerState state = c.before;
    const PowerOutput out = ComputeOutputPower(c.in, state);
    EXPECT_NEAR(out.outputPower, c.power, 1e-9);
    EXPECT_NEAR(state.integralSum, c.integralSum, 1e-9);
    EXPECT_EQ(state.saturation, c.saturation);
    EXPECT_EQ(out.background, c.background);
    EXPECT_EQ(state.prevProcessTemp, c.in.processTemp) << "follows the measurement in every mode";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Pid, PowerTest,
    testing::Values(
        // Kp 2, e 40: P 80. Td 1.25 and a rise of 1 degree in 500 ms: D -5. The integral
        // 3730 + 20 gives I 75, so u = 150: clamped, integral back-calculated to 50 * 25.
        PowerCase{"clamped_high_back_calculates", Pid(2, 100, 1.25, 140, 100), {3730, 0, 99},
                  100, 1250, kSaturatedHigh, kPowerDarkRed},
        // e -15: P -30, D 0, integral 507.5 - 7.5 gives I 10, so u = -20.
        PowerCase{"clamped_low_back_calculates", Pid(2, 100, 0, 85, 100), {507.5, 0, 100}, 0,
                  1500, kSaturatedLow, kPowerDarkBlue},
        // The back-calculation sets the integral even with the I term unused.
        PowerCase{"clamped_high_without_i_term",
                  With(Pid(2, 100, 0, 160, 100), [](PowerInputs& in) { in.useI = false; }),
                  {0, 0, 100}, 100, -1000, kSaturatedHigh, kPowerDarkRed},
        // Exactly at a limit is not a saturation; an earlier clamp is cleared.
        PowerCase{"exactly_100_is_not_saturated",
                  With(Pid(2, 100, 0, 150, 100), [](PowerInputs& in) { in.useI = false; }),
                  {0, kSaturatedHigh, 100}, 100, 25, kNotSaturated, kPowerBlack},
        PowerCase{"exactly_0_is_not_saturated", Pid(2, 100, 0, 100, 100),
                  {0, kSaturatedLow, 100}, 0, 0, kNotSaturated, kPowerBlack},
        PowerCase{"between_limits", Pid(2, 100, 0, 110, 100), {1000, 0, 100}, 20 + 0.02 * 1005,
                  1005, kNotSaturated, kPowerBlack},
        // No term in use: 0 % with no clamp while the error still accumulates.
        PowerCase{"all_use_boxes_off_accumulates",
                  With(Pid(2, 100, 10, 120, 100),
                       [](PowerInputs& in) { in.useP = in.useI = in.useD = false; }),
                  {10, kSaturatedHigh, 90}, 0, 20, kNotSaturated, kPowerBlack},
        // Floors: Kp <= 0 makes every term 0 (and nothing is divided by it)...
        PowerCase{"negative_kp_gives_zero", Pid(-3, 100, 10, 500, 100), {0, 0, 50}, 0, 200,
                  kNotSaturated, kPowerBlack},
        // ...Ti <= 0 works as 0.0001 s...
        PowerCase{"zero_ti_is_a_tenth_of_a_millisecond",
                  With(Pid(1, 0, 0, 100.01, 100), [](PowerInputs& in) { in.useP = false; }),
                  {0, 0, 100}, 50, 0.005, kNotSaturated, kPowerBlack},
        // ...and Td <= 0 switches the derivative off.
        PowerCase{"negative_td_gives_no_derivative",
                  With(Pid(2, 100, -5, 100, 100), [](PowerInputs& in) { in.useI = false; }),
                  {0, 0, 90}, 0, 0, kNotSaturated, kPowerBlack},
        // The derivative acts on the measurement: a falling temperature raises the output...
        PowerCase{"derivative_on_falling_measurement",
                  With(Pid(2, 100, 10, 100, 99.5),
                       [](PowerInputs& in) { in.useP = in.useI = false; }),
                  {0, 0, 100}, 20, 0.25, kNotSaturated, kPowerBlack},
        // ...while a setpoint step with a steady measurement gives no derivative kick.
        PowerCase{"no_kick_from_setpoint_step",
                  With(Pid(2, 100, 10, 180, 100),
                       [](PowerInputs& in) { in.useP = in.useI = false; }),
                  {0, 0, 100}, 0, 40, kNotSaturated, kPowerBlack},
        // The first tick has no derivative although PrevProcessTemp is still 0.
        PowerCase{"first_tick_has_no_derivative",
                  With(Pid(2, 100, 10, 100, 100),
                       [](PowerInputs& in) { in.firstTick = true; }),
                  {0, 0, 0}, 0, 0, kNotSaturated, kPowerBlack},
        // A tick interval of 0 gives no derivative and adds nothing to the integral.
        PowerCase{"zero_interval_has_no_derivative",
                  With(Pid(2, 100, 10, 100, 100),
                       [](PowerInputs& in) { in.tickIntervalMs = 0; }),
                  {0, 0, 50}, 0, 0, kNotSaturated, kPowerBlack},
        // Off and Manual neither accumulate nor touch Saturation.
        PowerCase{"off", With(Pid(2, 100, 10, 200, 100), [](PowerInputs& in) {
                                 in.mode = PowerMode::kOff;
                             }),
                  {300, kSaturatedHigh, 50}, 0, 300, kSaturatedHigh, kPowerBlack},
        PowerCase{"manual", With(Pid(2, 100, 10, 200, 100), [](PowerInputs& in) {
                                    in.mode = PowerMode::kManual;
                                    in.manualPower = 37.5;
                                }),
                  {300, kSaturatedLow, 50}, 37.5, 300, kSaturatedLow, kPowerBlack}),
    [](const testing::TestParamInfo<PowerCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(PowerSequence, SwitchingFromOffToPidGivesNoDerivativeKick) {
    PowerState state;
    PowerInputs off = Pid(2, 100, 10, 100, 100);
    off.mode = PowerMode::kOff;
    off.firstTick = true;
    ComputeOutputPower(off, state);

    // The process has sat at 100 degrees while the power was off: no stale 0 in the derivative.
    PowerInputs pid = Pid(2, 100, 10, 100, 100);
    EXPECT_EQ(ComputeOutputPower(pid, state).terms.d, 0.0);

    pid.processTemp = 101;
    EXPECT_NEAR(ComputeOutputPower(pid, state).terms.d, -40, 1e-9);
}

TEST(PowerSequence, ResetIntegralRestartsTheSumAtTheNextTick) {
    PowerState state{800, kNotSaturated, 100};
    ResetIntegral(state);
    const PowerInputs in = Pid(2, 100, 0, 110, 100);
    const PowerOutput out = ComputeOutputPower(in, state);
    EXPECT_DOUBLE_EQ(state.integralSum, 5);
    EXPECT_DOUBLE_EQ(out.terms.i, 0.1);
}

}  // namespace
}  // namespace tk::control
