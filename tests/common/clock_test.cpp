/*
 * Checks that time differences stay right when the signed 32-bit millisecond counter wraps, for
 * fixed pairs, a hand-driven clock and the real one.
 */
#include "common/clock.h"

#include <gtest/gtest.h>

#include <limits>

namespace tk::common {
namespace {

TEST(ElapsedMs, DifferenceModuloTwoToThe32) {
    const struct {
        ClockMs earlier;
        ClockMs later;
        std::int32_t expected;
    } cases[] = {
        {2147483000, -2147483000, 1296},  // across the signed wrap
        {0, 500, 500},
        {-500, 0, 500},
        {-1, 0, 1},
        {std::numeric_limits<ClockMs>::max(), std::numeric_limits<ClockMs>::min(), 1},
        {1000, 1000, 0},
    };
    // In the first case the later reading is the smaller number: 4294967296 - 2 * 2147483000 =
    // 1296 ms.
    for (const auto& c : cases) {
        EXPECT_EQ(ElapsedMs(c.earlier, c.later), c.expected) << c.earlier << " -> " << c.later;
    }
}

TEST(ManualClock, AdvancesAndWrapsLikeTheRealCounter) {
    ManualClock clock(std::numeric_limits<ClockMs>::max() - 100);
    const ClockMs start = clock.NowMs();
    // Starting 100 below the maximum, 500 ms carry the counter past the wrap to its minimum plus
    // 399, hence the negative reading below.
    clock.Advance(500);
    EXPECT_EQ(ElapsedMs(start, clock.NowMs()), 500);
    EXPECT_LT(clock.NowMs(), 0);
    clock.Advance(4294967296LL);  // a full turn of the counter
    EXPECT_EQ(ElapsedMs(start, clock.NowMs()), 500);
}

TEST(SteadyClock, NeverRunsBackward) {
    SteadyClock clock;
    const ClockMs a = clock.NowMs();
    const ClockMs b = clock.NowMs();
    // Both readings may fall in the same millisecond, so zero is allowed.
    EXPECT_GE(ElapsedMs(a, b), 0);
}

}  // namespace
}  // namespace tk::common
