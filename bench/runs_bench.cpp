// The run store with a 30-hour kiln firing (216,000 ticks): what recording costs the control
// thread and the writer, the file's size, listing 1,000 runs, opening the run and drawing its
// whole-run chart, a zoom redraw, and its PDF report. The store is built once per program run in a
// temporary folder (a few seconds).

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <cmath>
#include <memory>

#include "chart/chartmodel.h"
#include "chart/chartrenderer.h"
#include "runs/recorder.h"
#include "runs/runchart.h"
#include "runs/runcompare.h"
#include "runs/runreport.h"
#include "runs/runstore.h"

namespace {

using namespace tk::runs;

constexpr std::int64_t kT0 = 1'781'000'000'000;
constexpr std::int64_t kTicks = 216'000;  // 30 hours at 2 ticks a second

// A kiln firing: 100 degrees an hour to 600, 150 an hour to 1240, a 20-minute soak, then power off
// and a slow cool; the process lags the setpoint and the power wanders.
RunSample KilnSample(std::int64_t i) {
    const double h = static_cast<double>(i) / 7200.0;
    double sp = 0.0;
    std::int32_t row = 0;
    if (h < 5.8) {
        sp = 20 + 100 * h;
        row = 1;
    } else if (h < 10.07) {
        sp = 600 + 150 * (h - 5.8);
        row = 2;
    } else if (h < 10.4) {
        sp = 1240;
        row = 3;
    } else {
        sp = 1240 - 60 * (h - 10.4);
        row = 4;
    }
    RunSample s;
    s.time = {kT0 + i * 500, 3600};
    s.setpoint = std::max(sp, 20.0);
    s.process = s.setpoint - 3.0 + 2.0 * std::sin(static_cast<double>(i) / 90.0);
    s.ambient = 22.0 + 6.0 * std::sin(h / 5.0);
    s.power =
        row == 4 ? 0.0 : std::clamp(45 + 30 * std::sin(static_cast<double>(i) / 37.0), 0.0, 100.0);
    s.relays = row < 4 ? 1 : 0;
    s.programRow = row;
    s.phase = row == 4 ? ProgramPhase::kStopped : ProgramPhase::kRunning;
    return s;
}

struct Fixture {
    QTemporaryDir dir;
    std::string firing;  // one 30-hour firing
    std::string many;    // 1,000 short runs
    std::int64_t bytes = 0;
    std::int64_t id = 1;

    Fixture() {
        firing = dir.filePath(QStringLiteral("firing.sqlite")).toStdString();
        many = dir.filePath(QStringLiteral("many.sqlite")).toStdString();
        auto store = RunStore::Open(firing).store;
        RunStart start;
        start.time = {kT0, 3600};
        start.boardSerial = "12-34567-8901";
        start.thermocouple = "K";
        start.programTitle = "cone6.prg";
        start.programText =
            "Cone 6\r\n\"a\",20,348,0\r\n\"b\",600,256,0\r\n\"c\",1240,20,0\r\n\"d\",1240,0,0\r\n";
        start.pidText = "Kp=4 Ti=200 Td=20";
        start.startedBy = "program";
        RunBatch begin;
        begin.begins.push_back({id, start});
        store->Write(begin);
        // Written as the recorder writes it: a batch every half second is one tick; here 1,000
        // ticks a batch to build the file quickly (the file's size does not depend on it).
        for (std::int64_t i = 0; i < kTicks; i += 1000) {
            RunBatch batch;
            for (std::int64_t k = i; k < std::min(i + 1000, kTicks); ++k)
                batch.samples.push_back({id, KilnSample(k)});
            if (i % 36'000 == 0)
                batch.events.push_back({id, {KilnSample(i).time, "note", "a note", "test", 500}});
            store->Write(batch);
        }
        RunBatch end;
        end.events.push_back(
            {id, {KilnSample(100'000).time, "fault", "Over temperature", "", 1250}});
        end.events.push_back({id, {KilnSample(100'100).time, "ack", "", "window", 1248}});
        end.ends.push_back({id, {KilnSample(kTicks - 1).time, EndHow::kFinished, {}}});
        store->Write(end);
        store.reset();
        auto reader = RunStore::Open(firing).store;  // checkpoints on close
        reader.reset();
        bytes = RunStore::Open(firing, RunStore::Mode::kReadOnly).store->FileBytes();

        auto list = RunStore::Open(many).store;
        RunBatch batch;
        for (std::int64_t r = 1; r <= 1000; ++r) {
            RunStart s = start;
            s.time.epochMs = kT0 + r * 86'400'000LL;
            s.programTitle = r % 3 ? "cone6.prg" : "bisque.prg";
            batch.begins.push_back({r, s});
            for (std::int64_t k = 0; k < 20; ++k) {
                RunSample sample = KilnSample(k * 1000);
                sample.time.epochMs = s.time.epochMs + k * 500;
                batch.samples.push_back({r, sample});
            }
            batch.ends.push_back({r, {{s.time.epochMs + 10'000, 3600}, EndHow::kFinished, {}}});
        }
        list->Write(batch);
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

// The control thread's share: one tick handed to the recorder while its writer runs.
void BM_RecorderSample(benchmark::State& state) {
    QTemporaryDir dir;
    Recorder recorder(dir.filePath(QStringLiteral("r.sqlite")).toStdString());
    recorder.Open();
    recorder.BeginRun(RunStart{});
    std::int64_t i = 0;
    for (auto _ : state) recorder.Sample(KilnSample(i++ % kTicks));
    recorder.Flush();
}
BENCHMARK(BM_RecorderSample);

// The writer's share: one half-second batch (one tick, its run's figures, commit) into a file
// that already holds a 30-hour run; two of these make a second of recording.
void BM_WriterBatchOfOneTick(benchmark::State& state) {
    QTemporaryDir dir;
    auto store = RunStore::Open(dir.filePath(QStringLiteral("w.sqlite")).toStdString()).store;
    RunBatch begin;
    begin.begins.push_back({1, RunStart{}});
    store->Write(begin);
    std::int64_t i = 0;
    for (auto _ : state) {
        RunBatch batch;
        batch.samples.push_back({1, KilnSample(i++)});
        store->Write(batch);
    }
}
BENCHMARK(BM_WriterBatchOfOneTick)->MeasureProcessCPUTime();

void BM_FiringFileSize(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) benchmark::DoNotOptimize(f.bytes);
    state.counters["MB"] = static_cast<double>(f.bytes) / 1e6;
    state.counters["bytes_per_tick"] = static_cast<double>(f.bytes) / kTicks;
}
BENCHMARK(BM_FiringFileSize)->Iterations(1);

void BM_ListThousandRuns(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) {
        // Opening the store is part of opening the list.
        auto store = RunStore::Open(f.many, RunStore::Mode::kReadOnly).store;
        auto runs = store->ListRuns();
        if (runs.size() != 1000) state.SkipWithError("not 1,000 runs");
        benchmark::DoNotOptimize(runs);
    }
}
BENCHMARK(BM_ListThousandRuns)->Unit(benchmark::kMillisecond);

// Opening the 30-hour run from the file and drawing its whole-run chart at 1600 x 900.
void BM_OpenAndDrawFiring(benchmark::State& state) {
    Fixture& f = Shared();
    QImage image(1600, 900, QImage::Format_RGB32);
    RunChartRenderer renderer;
    for (auto _ : state) {
        auto store = RunStore::Open(f.firing, RunStore::Mode::kReadOnly).store;
        const RunSeries series = LoadSeries(*store, f.id);
        QPainter p(&image);
        renderer.Draw(p, QRectF(0, 0, 1600, 900), series, RunChartView{});
    }
}
BENCHMARK(BM_OpenAndDrawFiring)->Unit(benchmark::kMillisecond);

// A redraw of the loaded run: the whole run, and zoomed to two hours (a pan is the same).
void BM_Redraw(benchmark::State& state) {
    Fixture& f = Shared();
    auto store = RunStore::Open(f.firing, RunStore::Mode::kReadOnly).store;
    const RunSeries series = LoadSeries(*store, f.id);
    QImage image(1600, 900, QImage::Format_RGB32);
    RunChartRenderer renderer;
    RunChartView view;
    if (state.range(0) > 0) {
        view.t0 = 10 * 3'600'000LL;
        view.t1 = view.t0 + state.range(0) * 60'000LL;
    }
    std::int64_t shift = 0;
    for (auto _ : state) {
        RunChartView v = view;
        if (v.t1 > v.t0) {
            v.t0 += shift;
            v.t1 += shift;
            shift = (shift + 60'000) % 3'600'000;  // panning
        }
        QPainter p(&image);
        renderer.Draw(p, QRectF(0, 0, 1600, 900), series, v);
    }
}
BENCHMARK(BM_Redraw)->Arg(0)->Arg(120)->ArgName("zoom_min")->Unit(benchmark::kMillisecond);

void BM_ReportFiring(benchmark::State& state) {
    Fixture& f = Shared();
    QTemporaryDir out;
    const std::string path = out.filePath(QStringLiteral("report.pdf")).toStdString();
    ReportOptions options;
    options.ratedWatts = 11'000;
    options.pricePerKwh = 0.3;
    options.currency = "EUR";
    options.version = "bench";
    for (auto _ : state) {
        auto store = RunStore::Open(f.firing, RunStore::Mode::kReadOnly).store;
        if (auto error = WriteReport(*store, f.id, path, options))
            state.SkipWithError(error->message.c_str());
    }
    if (!qEnvironmentVariableIsEmpty("RUNS_BENCH_KEEP"))
        QFile::copy(QString::fromStdString(path), qEnvironmentVariable("RUNS_BENCH_KEEP"));
}
BENCHMARK(BM_ReportFiring)->Unit(benchmark::kMillisecond);

// The main window's sweep chart at a tick with the 30-hour firing as its reference (drawn whole
// every tick while a reference is chosen), and the readout's comparison.
void BM_SweepChartWithReference(benchmark::State& state) {
    tk::chart::ChartModel model;
    tk::chart::ChartSettingsText texts;
    texts.upperMax = "1300";
    model.ResetChart(texts, 0);
    model.ReadChartSettings(texts);
    std::vector<std::pair<double, double>> points;
    std::vector<CurvePoint> curve;
    // As the runs link keeps a stored run: at most 20,000 points.
    for (std::int64_t i = 0; i < kTicks; i += kTicks / 20'000) {
        const RunSample s = KilnSample(i);
        points.emplace_back(static_cast<double>(i) / 120.0, s.process);
        curve.push_back({static_cast<double>(i) / 120.0, s.process});
    }
    tk::chart::ReferenceTrace trace;
    trace.points = points;
    // Ten hours into the live run: the reference's minutes 550 to 650 lie on the sweep.
    trace.origin = -550 * 60'000;
    tk::chart::ChartRenderer renderer;
    renderer.SetReference(trace);
    std::int64_t tick = 0;
    for (auto _ : state) {
        const RunSample s = KilnSample(72'000 + tick);
        model.AddChartSample(static_cast<tk::common::ClockMs>(tick * 500), s.process, s.setpoint,
                             s.ambient);
        const auto lead = CompareWithReference(curve, 600.0 + tick / 120.0, s.process, 1);
        if (lead) renderer.SetReferenceReadout(ReferenceLeadText(*lead));
        renderer.Render(model);
        ++tick;
    }
}
BENCHMARK(BM_SweepChartWithReference)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
