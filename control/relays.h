#pragma once

namespace tk::control {

// The three mode option buttons of a relay, numbered as the settings file stores them.
enum class RelayMode { kManual = 0, kTemperature = 1, kProgrammed = 2 };

// Row indexes of the condition lists: first and second comparison ("Less than"/"less than" is
// row 0, any other row compares "greater than or equal"), combination ("and" is row 0, any
// other row is "or").
inline constexpr int kLessThanRow = 0;
inline constexpr int kGreaterThanRow = 1;
inline constexpr int kAndRow = 0;
inline constexpr int kOrRow = 1;

// A relay's temperature condition, read left to right: Greater than 100 and less than 150.
struct RelayCondition {
    int firstComparison = kLessThanRow;
    double firstThreshold = 0.0;  // degrees C
    int combination = kAndRow;
    int secondComparison = kLessThanRow;
    double secondThreshold = 0.0;
};

// One relay's mode and condition as the operator has set them.
struct RelaySettings {
    RelayMode mode = RelayMode::kManual;
    RelayCondition condition;
};

// The commanded states of both relays (true = on).
struct RelayStates {
    bool relay1On = false;
    bool relay2On = false;
    friend bool operator==(const RelayStates&, const RelayStates&) = default;
};

// Whether the condition holds at processTemp. "Greater than" includes equality, "Less than"
// does not; there is no hysteresis.
bool RelayConditionHolds(const RelayCondition& condition, double processTemp);

// The relay-conditions step of the tick: each relay in "Temperature" mode takes the state of its
// condition; relays in the other modes are left alone.
void EvaluateRelayConditions(const RelaySettings& relay1, const RelaySettings& relay2,
                             double processTemp, RelayStates& states);

// Whether a relay's "ON" and "OFF" buttons are enabled in this mode (only in "Manual").
bool RelayButtonsEnabled(RelayMode mode);

// The row flag rule, applied once when a program row is entered: for a relay in "Programmed"
// mode, bit 1 (relay 1) or 4 (relay 2) switches it on, then bit 2 or 8 switches it off, so with
// both bits it ends off. A relay in another mode ignores the row's bits.
void ApplyRowFlags(int flags, RelayMode relay1Mode, RelayMode relay2Mode, RelayStates& states);

}  // namespace tk::control
