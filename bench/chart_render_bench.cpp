// One control tick's chart redraw: clear the canvas and draw grid, sweep line, traces, masks,
// titles, ticks, labels and frames. Reports the time per redraw and the heap allocations per
// redraw (every malloc, which also counts operator new, inside Qt included).

#include <benchmark/benchmark.h>

#include <QGuiApplication>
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

void RunRedraws(benchmark::State& state, const ChartModel& model) {
    ChartRenderer renderer;
    renderer.Render(model);  // the first redraw lays out the texts
    const long before = g_allocations.load();
    for (auto _ : state) {
        renderer.Render(model);
        benchmark::DoNotOptimize(renderer.Image().constBits());
    }
    state.counters["allocs_per_redraw"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before) /
                           static_cast<double>(state.iterations()));
    state.counters["points"] = static_cast<double>(model.DisplayList().size());
}

// The empty chart: frames, titles, labels and the sweep line only.
void BM_RenderEmpty(benchmark::State& state) {
    ChartModel model;
    RunRedraws(state, model);
}
BENCHMARK(BM_RenderEmpty)->Unit(benchmark::kMicrosecond);

// 500 points per trace, default settings (no grid, pen width 2).
void BM_Render500Points(benchmark::State& state) {
    ChartSettingsText texts;
    texts.Text31 = "5";  // 500 ticks fill 4.2 of the 5 minutes
    ChartModel model;
    Fill(model, texts, 500);
    RunRedraws(state, model);
}
BENCHMARK(BM_Render500Points)->Unit(benchmark::kMicrosecond);

// The heaviest redraw the settings allow: 500 points, pen width 10, every grid shown at 50
// intervals (204 grid lines, tick marks and labels).
void BM_Render500PointsWidestPenFullGrid(benchmark::State& state) {
    ChartSettingsText texts;
    texts.Text31 = "5";
    texts.Text36 = "10";
    texts.Text37 = texts.Text38 = texts.Text39 = "50";
    texts.Check1 = texts.Check10 = texts.Check12 = true;
    ChartModel model;
    Fill(model, texts, 500);
    RunRedraws(state, model);
}
BENCHMARK(BM_Render500PointsWidestPenFullGrid)->Unit(benchmark::kMicrosecond);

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
