#pragma once

#include <string>
#include <string_view>

#include "sim/boardmodel.h"

namespace tk::sim {

/// Carries out one line of the control channel on the board and returns the one line to answer
/// with (without line end): "ok" for a switch, the value for a query, "error: ..." for a line that
/// is not understood. Commands (times in ms unless named):
///   silent [ms]  silent-after <n>  answer  split <gap-us>  whole  short once|always|off
///   surplus <n>  drop [ms]  restore  reset  temp <degC>  ambient <degC>  power?  state?
///   tc open|short|ok  heater dead|stuck|ok  door open|closed  stall <ms>
///   reading ok|frozen|pulled-out  drift <degC-per-min>  offset <degC>  cj ok|hold|<word>  faults?
/// Drop and restore only change the board's line state; the front end follows it.
std::string RunControlCommand(BoardModel& board, std::string_view line, SimTime now);

}  // namespace tk::sim
