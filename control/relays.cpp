/*
 * Sets the commanded relay states in place, from temperature conditions or from a program row's
 * flag bits, and each of the two paths touches only relays in its own mode.
 */
#include "control/relays.h"

namespace tk::control {

namespace {

bool Compare(int comparison, double processTemp, double threshold) {
    return comparison == kLessThanRow ? processTemp < threshold : processTemp >= threshold;
}

}  // namespace

bool RelayConditionHolds(const RelayCondition& condition, double processTemp) {
    const bool c1 = Compare(condition.firstComparison, processTemp, condition.firstThreshold);
    const bool c2 = Compare(condition.secondComparison, processTemp, condition.secondThreshold);
    // With "at least 100" and "less than 150", 120 holds and 150 does not.
    return condition.combination == kAndRow ? c1 && c2 : c1 || c2;
}

void EvaluateRelayConditions(const RelaySettings& relay1, const RelaySettings& relay2,
                             double processTemp, RelayStates& states) {
    if (relay1.mode == RelayMode::kTemperature) {
        states.relay1On = RelayConditionHolds(relay1.condition, processTemp);
    }
    if (relay2.mode == RelayMode::kTemperature) {
        states.relay2On = RelayConditionHolds(relay2.condition, processTemp);
    }
}

bool RelayButtonsEnabled(RelayMode mode) { return mode == RelayMode::kManual; }

void ApplyRowFlags(int flags, RelayMode relay1Mode, RelayMode relay2Mode, RelayStates& states) {
    if (relay1Mode == RelayMode::kProgrammed) {
        // With neither bit set the relay keeps its state. Swapping these two tests would leave
        // flags 3 on, while RelayActionOf shows them as off.
        if (flags & 1) states.relay1On = true;
        if (flags & 2) states.relay1On = false;
    }
    if (relay2Mode == RelayMode::kProgrammed) {
        if (flags & 4) states.relay2On = true;
        if (flags & 8) states.relay2On = false;
    }
}

}  // namespace tk::control
