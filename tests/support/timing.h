#pragma once

#include <cstdint>

namespace tk::testing {

// Limits on a delay hold as they stand in the normal build, where the timing tests run one at a
// time. The sanitizers make every step several times slower, so there a limit grows by this
// factor: what it then checks is that nothing waits for a timeout or spins, not the latency.
#if defined(THERMOKIT_SANITIZED)
inline constexpr bool kSanitized = true;
inline constexpr std::int64_t kDelayScale = 5;
#else
inline constexpr bool kSanitized = false;
inline constexpr std::int64_t kDelayScale = 1;
#endif

// A limit of `ms` on a delay, as it holds in this build.
constexpr std::int64_t DelayLimitMs(std::int64_t ms) { return ms * kDelayScale; }

// A limit on the share of one core a test may use, as it holds in this build (at most 1).
constexpr double CpuShareLimit(double share) {
    return share * static_cast<double>(kDelayScale) < 1.0 ? share * static_cast<double>(kDelayScale)
                                                          : 1.0;
}

}  // namespace tk::testing
