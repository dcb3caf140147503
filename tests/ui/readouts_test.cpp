/*
 * Checks the text shown for a reading and the background colour chosen for the power display.
 */
#include "ui/readouts.h"

#include <gtest/gtest.h>

namespace tk::ui {
namespace {

TEST(Readouts, TextsAreCutToHundredthsTowardMinusInfinityWithTheirUnit) {
    const struct {
        double value;
        Readout which;
        const char* text;
    } cases[] = {
        {25.456, Readout::kProcess, " 25.45 \u00B0C"},
        {-0.004, Readout::kProcess, "-.01 \u00B0C"},
        {-3.251, Readout::kAmbient, "-3.26 \u00B0C"},
        {150.5, Readout::kSetpoint, " 150.5 \u00B0C"},
        {99.999, Readout::kPower, " 99.99 %"},
        {0.0, Readout::kPower, " 0 %"},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadoutText(c.value, c.which), c.text) << c.value;
}

TEST(Readouts, ThePowerBackgroundShowsAClampedPidOutputOnly) {
    using control::PowerMode;
    EXPECT_EQ(PowerBackground(PowerMode::kPid, control::kSaturatedLow), control::kPowerDarkBlue);
    EXPECT_EQ(PowerBackground(PowerMode::kPid, control::kSaturatedHigh), control::kPowerDarkRed);
    EXPECT_EQ(PowerBackground(PowerMode::kPid, control::kNotSaturated), control::kPowerBlack);
    // The last PID clamp is remembered, but Manual and Off show black.
    EXPECT_EQ(PowerBackground(PowerMode::kManual, control::kSaturatedHigh), control::kPowerBlack);
    EXPECT_EQ(PowerBackground(PowerMode::kOff, control::kSaturatedLow), control::kPowerBlack);
}

}  // namespace
}  // namespace tk::ui
