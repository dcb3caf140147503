#pragma once

#include <cstdint>

#include "common/clock.h"
#include "control/pid.h"
#include "control/program.h"
#include "control/relays.h"

namespace tk::control {

/// How far a tick has come: the values up to and including this step are this tick's, the
/// later ones still those of the tick before.
enum class TickStep : std::int16_t {
    kSetpoint,  // the setpoint is worked out
    kAmbient,   // the board's own temperature is read
    kProcess,   // the thermocouple is read and converted
    kRelay1,    // relay 1 has gone out to the board
    kRelay2,    // relay 2 has gone out to the board
    kPower,     // the power is decided (not yet sent)
    kComplete,  // the power is on the board: the tick is whole
};

/// What one tick measured and decided, as plain numbers: the window, the log, the chart and
/// whatever watches the furnace read a tick from here. Texts and colours are made by whoever
/// shows them.
struct TickResult {
    TickStep step = TickStep::kSetpoint;
    common::ClockMs tickTime = 0;
    std::int32_t tickInterval = 0;  // ms since the tick before
    bool firstTick = true;          // the first tick since start-up
    double setpoint = 0.0;          // degrees C
    double ambientTemp = 0.0;       // degrees C
    double processTemp = 0.0;       // degrees C
    double outputPower = 0.0;       // %, as sent to the board
    PowerMode powerMode = PowerMode::kOff;
    std::int16_t saturation = kNotSaturated;  // of the last PID result
    RelayStates relays;
    ProgramState programState = ProgramState::kNotLoaded;
    std::int32_t programRow = 0;  // the program's current row, 0 before the first
    bool programStepped = false;  // a running program stepped in this tick
};

}  // namespace tk::control
