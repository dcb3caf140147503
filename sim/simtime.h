#pragma once

#include <chrono>

namespace tk::sim {

// Time on the board's side: nanoseconds from a fixed origin (the start of the board). Tests pass
// any values they like; the pty front end passes the monotonic clock.
using SimTime = std::chrono::nanoseconds;

// One character at 9600 baud with 8N1 framing: start bit, 8 data bits, stop bit = 10 bit times.
inline constexpr SimTime kByteTime{1'041'667};

}  // namespace tk::sim
