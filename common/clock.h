#pragma once

#include <chrono>
#include <cstdint>

namespace tk::common {

// A 32-bit millisecond count that wraps after 2^32 ms (about 49.7 days). Held as a signed value,
// as the board's clients always have; use ElapsedMs for intervals.
using ClockMs = std::int32_t;

// Milliseconds from earlier to later, modulo 2^32, so an interval across the wrap is still right.
// Intervals are expected below 2^31 ms.
std::int32_t ElapsedMs(ClockMs earlier, ClockMs later);

// The millisecond clock every timed part takes as a parameter.
class Clock {
public:
    virtual ~Clock() = default;
    virtual ClockMs NowMs() const = 0;
};

// The monotonic clock of the machine, cut to 32 bits.
class SteadyClock final : public Clock {
public:
    ClockMs NowMs() const override;
};

// A clock that moves only when told to: tests run hours of ticks in microseconds with it.
class ManualClock final : public Clock {
public:
    explicit ManualClock(ClockMs start = 0) : m_now(start) {}
    ClockMs NowMs() const override { return m_now; }
    void Set(ClockMs now) { m_now = now; }
    // Moves the clock on by ms, wrapping at 2^32 like the real counter.
    void Advance(std::int64_t ms);

private:
    ClockMs m_now;
};

}  // namespace tk::common
