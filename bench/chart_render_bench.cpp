// One control tick's chart redraw. A whole redraw clears the canvas and draws grid, sweep line,
// traces, masks, titles, ticks, labels and frames; a tick draws over the layers cached at the
// last change of settings (a new sample each time). Reports the time per redraw and the heap
// allocations per redraw (every malloc, which also counts operator new, inside Qt included).

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "chart/chartmodel.h"
#include "chart/chartrenderer.h"

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

// Counting stand-ins for the C allocator; glibc's own entry points do the work. AddressSanitizer
// brings its own allocator, so a sanitizer build counts nothing.
#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);

void* malloc(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

void* realloc(void* p, std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
}
#endif

namespace {

using tk::chart::ChartModel;
using tk::chart::ChartRenderer;
using tk::chart::ChartSettingsText;

constexpr std::int32_t kTickMs = 500;

// A sweep of `samples` ticks, all drawn: a setpoint ramp, the process lagging behind it, and a
// slowly wandering ambient.
void Fill(ChartModel& model, const ChartSettingsText& texts, int samples) {
    model.ResetChart(texts, 0);
    model.ReadChartSettings(texts);
    double process = 20.0;
    for (int i = 0; i < samples; ++i) {
        const double setpoint = 20.0 + 0.15 * i;
        process += (setpoint - process) * 0.05;
        model.AddChartSample(i * kTickMs, process, setpoint, 15.0 + 2.0 * std::sin(i / 40.0));
    }
}

// Redraws from scratch, as after a change of settings.
void RunRedraws(benchmark::State& state, const ChartModel& model, std::size_t points) {
    if (model.DisplayList().size() != points) {
        state.SkipWithError("the model does not hold the points this benchmark is named for");
        return;
    }
    ChartRenderer renderer;
    renderer.Render(model);  // the first redraw lays out the texts
    const long before = g_allocations.load();
    for (auto _ : state) {
        renderer.Render(model, tk::chart::kAllLayers | tk::chart::kWholeRedraw);
        benchmark::DoNotOptimize(renderer.Image().constBits());
    }
    state.counters["allocs_per_redraw"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before) /
                           static_cast<double>(state.iterations()));
    state.counters["points"] = static_cast<double>(model.DisplayList().size());
}

// Ticks over the cached layers: each iteration adds a sample (not timed) and redraws. A sweep of
// 100 minutes, 50 of them behind: decimation keeps about 500 of the 6,000 samples, as at a
// tick of a long run.
void RunTicks(benchmark::State& state, ChartSettingsText texts) {
    constexpr int kFirstTick = 6000;
    texts.maxTime = "100";
    ChartModel model;
    Fill(model, texts, kFirstTick);
    ChartRenderer renderer;
    renderer.Render(model);
    int tick = kFirstTick;
    long allocations = 0;
    bool cached = true;
    std::size_t fewestPoints = model.DisplayList().size();
    for (auto _ : state) {
        state.PauseTiming();
        model.AddChartSample(tick * kTickMs, 20.0 + 0.1 * tick, 50.0, 15.0);
        ++tick;
        fewestPoints = std::min(fewestPoints, model.DisplayList().size());
        const long before = g_allocations.load();
        state.ResumeTiming();
        renderer.Render(model);
        allocations += g_allocations.load() - before;
        benchmark::DoNotOptimize(renderer.Image().constBits());
        // A tick on unchanged settings changes at most one area per panel, never the whole
        // canvas, or it did not draw over the cached layers.
        const auto changed = renderer.ChangedAreas();
        cached = cached && changed.size() <= 2 &&
                 (changed.empty() || changed[0] != renderer.Image().rect());
    }
    if (!cached) state.SkipWithError("a tick redrew the whole canvas");
    if (fewestPoints < 450) state.SkipWithError("fewer than 450 points drawn");
    state.counters["allocs_per_redraw"] = benchmark::Counter(
        static_cast<double>(allocations) / static_cast<double>(state.iterations()));
    state.counters["points"] = static_cast<double>(fewestPoints);
}

ChartSettingsText HeaviestSettings() {
    ChartSettingsText texts;
    texts.maxTime = "5";
    texts.drawWidth = "10";
    texts.xGridCount = texts.upperYGridCount = texts.lowerYGridCount = "50";
    texts.showXGrid = texts.showUpperYGrid = texts.showLowerYGrid = true;
    return texts;
}

// The empty chart: frames, titles, labels and the sweep line only.
void BM_RenderEmpty(benchmark::State& state) {
    ChartModel model;
    RunRedraws(state, model, 0);
}
BENCHMARK(BM_RenderEmpty)->Unit(benchmark::kMicrosecond);

// 500 points per trace, default settings (no grid, pen width 2).
void BM_Render500Points(benchmark::State& state) {
    ChartSettingsText texts;
    texts.maxTime = "5";  // 500 ticks fill 4.2 of the 5 minutes
    ChartModel model;
    Fill(model, texts, 500);
    RunRedraws(state, model, 500);
}
BENCHMARK(BM_Render500Points)->Unit(benchmark::kMicrosecond);

// The heaviest redraw the settings allow: 500 points, pen width 10, every grid shown at 50
// intervals (204 grid lines, tick marks and labels).
void BM_Render500PointsWidestPenFullGrid(benchmark::State& state) {
    ChartModel model;
    Fill(model, HeaviestSettings(), 500);
    RunRedraws(state, model, 500);
}
BENCHMARK(BM_Render500PointsWidestPenFullGrid)->Unit(benchmark::kMicrosecond);

// What the control tick costs: a new sample drawn over the cached layers, default settings.
void BM_Tick500Points(benchmark::State& state) { RunTicks(state, ChartSettingsText()); }
BENCHMARK(BM_Tick500Points)->Unit(benchmark::kMicrosecond);

void BM_Tick500PointsWidestPenFullGrid(benchmark::State& state) {
    RunTicks(state, HeaviestSettings());
}
BENCHMARK(BM_Tick500PointsWidestPenFullGrid)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Fonts need the GUI application; no window is shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
