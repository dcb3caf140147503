// One control tick's chart work on a full history: the walk of all 49,999 slots, the
// supersede scan and the decimation to about 500 points. Also counts heap allocations per tick,
// which must be zero.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "chart/chartmodel.h"

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

// All kept out of line: inlined into a caller, g++ takes malloc/free for a mismatch with new.
[[gnu::noinline]] void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using tk::chart::ChartModel;
using tk::chart::ChartSettingsText;

constexpr std::int32_t kTickMs = 500;

void BM_AddChartSampleFullHistory(benchmark::State& state) {
    ChartModel model;
    ChartSettingsText texts;
    texts.maxTime = "1000";  // a sweep ends only when the history is full
    model.ResetChart(texts, 0);
    model.ReadChartSettings(texts);

    // One full sweep, then half of the next: the walk covers every slot from here on.
    std::uint32_t now = 0;
    for (std::int32_t i = 0; i < ChartModel::kLastSampleSlot * 3 / 2; ++i, now += kTickMs) {
        model.AddChartSample(static_cast<std::int32_t>(now), 20.0 + i % 100, 50.0, 21.0);
    }

    // Counted around the call only: the benchmark library allocates now and then on its own.
    long allocations = 0;
    for (auto _ : state) {
        const long before = g_allocations.load(std::memory_order_relaxed);
        model.AddChartSample(static_cast<std::int32_t>(now), 25.0, 50.0, 21.0);
        allocations += g_allocations.load(std::memory_order_relaxed) - before;
        now += kTickMs;
        benchmark::DoNotOptimize(model.DisplayList().data());
    }
    state.counters["allocs_per_tick"] = benchmark::Counter(static_cast<double>(allocations) /
                                                           static_cast<double>(state.iterations()));
    state.counters["points"] = static_cast<double>(model.DisplayList().size());
    if (allocations != 0) {
        state.SkipWithError("a tick allocated on the heap");
    } else if (model.DisplayList().size() < 450 || model.DisplayList().size() > 1000) {
        state.SkipWithError("the display list does not hold about 500 points");
    }
}
BENCHMARK(BM_AddChartSampleFullHistory)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
