#pragma once

#include <cstdint>
#include <string>

#include "control/pid.h"

namespace tk::ui {

/// The four readouts a tick fills.
enum class Readout { kSetpoint, kAmbient, kProcess, kPower };

/// The text a readout shows: cut to two decimals toward minus infinity, then the number text and
/// the unit (" °C" or " %"), in UTF-8.
std::string ReadoutText(double value, Readout which);

/// The background of the power readout: dark blue while PID holds the output at 0 %, dark red
/// while it holds it at 100 %, black otherwise (and in every other mode).
control::Rgb PowerBackground(control::PowerMode mode, std::int16_t saturation);

}  // namespace tk::ui
