/*
 * Cuts the steady clock to a wrapping 32-bit count and does interval and step arithmetic on such
 * counts in unsigned form.
 */
#include "common/clock.h"

namespace tk::common {

// One millisecond across the signed wrap, from 2147483647 to -2147483648, gives 1.
std::int32_t ElapsedMs(ClockMs earlier, ClockMs later) {
    // Unsigned subtraction is the difference modulo 2^32 without signed overflow.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(later) -
                                     static_cast<std::uint32_t>(earlier));
}

ClockMs SteadyClock::NowMs() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    return static_cast<ClockMs>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms)));
}

// A negative ms steps back: -1 converts to 2^32 - 1, and adding that modulo 2^32 subtracts one.
void ManualClock::Advance(std::int64_t ms) {
    m_now = static_cast<ClockMs>(static_cast<std::uint32_t>(m_now) +
                                 static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms)));
}

}  // namespace tk::common
