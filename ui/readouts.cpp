/*
 * Turns readout values into text with their unit and picks the power readout's background.
 */
#include "ui/readouts.h"

#include "common/numbers.h"

namespace tk::ui {

std::string ReadoutText(double value, Readout which) {
    const char* unit = which == Readout::kPower ? " %" : " \u00B0C";
    return common::NumberText(common::FloorToHundredths(value)) + unit;
}

control::Rgb PowerBackground(control::PowerMode mode, std::int16_t saturation) {
    // The mode is tested first, so a saturation value cannot colour the readout outside PID.
    if (mode != control::PowerMode::kPid) return control::kPowerBlack;
    if (saturation == control::kSaturatedLow) return control::kPowerDarkBlue;
    if (saturation == control::kSaturatedHigh) return control::kPowerDarkRed;
    return control::kPowerBlack;
}

}  // namespace tk::ui
