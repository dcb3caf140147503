#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tk::control {

// The power mode option buttons "Off", "PID", "Manual".
enum class PowerMode { kOff, kPid, kManual };

// The power mode's name in files, on the command line and on the broker: "off", "pid", "manual".
std::string_view PowerModeName(PowerMode mode);
// The mode of one of those names; empty for any other text.
std::optional<PowerMode> PowerModeFromName(std::string_view name);

// A background colour of the power display.
struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Off, Manual and an unclamped PID output.
inline constexpr Rgb kPowerBlack{0, 0, 0};
// PID output clamped at 0 %.
inline constexpr Rgb kPowerDarkBlue{0, 0, 50};
// PID output clamped at 100 %.
inline constexpr Rgb kPowerDarkRed{50, 0, 0};

// Saturation codes of the last PID result.
inline constexpr std::int16_t kNotSaturated = 0;
inline constexpr std::int16_t kSaturatedLow = 1;
inline constexpr std::int16_t kSaturatedHigh = 2;

// What the power step reads in one tick: the operator's choices and fields as their values,
// and the cycle's live values.
struct PowerInputs {
    PowerMode mode = PowerMode::kOff;
    double kp = 0.0;    // % per degree C, as the Kp field reads (after any gain scheduling)
    double ti = 0.0;    // s
    double td = 0.0;    // s
    bool useP = false;  // the "Use?" boxes
    bool useI = false;
    bool useD = false;
    double manualPower = 0.0;  // %, as the manual power field reads
    double setpoint = 0.0;
    double processTemp = 0.0;
    std::int32_t tickIntervalMs = 0;
    bool firstTick = false;
};

// The values the power step carries from tick to tick; the cycle owns one and initialises it to
// zeros at start-up.
struct PowerState {
    double integralSum = 0.0;  // degree C * s
    std::int16_t saturation = kNotSaturated;
    double prevProcessTemp = 0.0;
};

// The terms of one PID computation, for display and tests; all 0 outside PID mode.
struct PidTerms {
    double p = 0.0;
    double i = 0.0;
    double d = 0.0;
};

// What the power step gives the cycle.
struct PowerOutput {
    double outputPower = 0.0;  // %
    Rgb background = kPowerBlack;
    PidTerms terms;
};

// The heater power of one tick by the power mode. In PID mode: floors on the gains, the integral
// accumulates even with I unused, the derivative acts on the measurement (0 in the first tick
// and for a tick interval of 0), and a result outside 0..100 % is clamped with the integral
// back-calculated to the value that reaches the limit. prevProcessTemp follows processTemp in
// every mode; saturation changes only in PID mode.
PowerOutput ComputeOutputPower(const PowerInputs& in, PowerState& state);

// The "Reset integral" button: the integral restarts from 0 at the next tick.
void ResetIntegral(PowerState& state);

}  // namespace tk::control
