// Pictures for looking at: two 30-hour kiln firings recorded into a run store from the virtual
// kiln's thermal model in this process (the second with a heater that has lost a fifth of its
// power), the runs window zoomed out, zoomed in and with an overlay (grabbed from the screen, so
// run it under a window manager), the second firing's report as PDF, and the sweep chart ten
// hours into the second firing with the first drawn as its reference.
//
//   runs_shots FOLDER
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QThread>
#include <algorithm>
#include <cstdio>

#include "chart/chartmodel.h"
#include "chart/chartrenderer.h"
#include "runs/recorder.h"
#include "runs/runcompare.h"
#include "runs/runreport.h"
#include "runs/runstore.h"
#include "sim/furnaceplant.h"
#include "ui/runswindow.h"

namespace {

using namespace tk;

constexpr std::int64_t kT0 = 1'781'000'000'000;
constexpr std::int64_t kTicks = 216'000;  // 30 hours at two ticks a second
constexpr char kProgram[] =
    "Bisque and glaze\r\n\"candle\",20,348,0\r\n\"ramp\",600,256,32\r\n\"soak\",1240,20,0\r\n"
    "\"end\",1240,0,0\r\n";

// The program's setpoint and row at an hour of the firing (the holdback is left out).
std::pair<double, int> Planned(double h) {
    if (h < 5.8) return {20 + 100 * h, 1};
    if (h < 10.0667) return {600 + 150 * (h - 5.8), 2};
    if (h < 10.4) return {1240, 3};
    return {20, 0};
}

// A firing through the kiln's thermal model and a PI controller, one sample every 500 ms.
std::vector<runs::CurvePoint> Fire(runs::Recorder& recorder, std::int64_t t0, double heaterWatts) {
    sim::PlantSettings settings;
    sim::ApplyPlantProfile("kiln", settings);
    settings.heaterWatts = heaterWatts;
    settings.ambientC = 21;
    sim::FurnacePlant plant(settings);
    plant.SetTemperatureC(21);
    runs::RunStart start;
    start.time = {t0, 3600};
    start.boardSerial = "12-34567-8901";
    start.thermocouple = "K";
    start.programTitle = "bisque.prg";
    start.programPath = "/home/op/kiln/bisque.prg";
    start.programText = kProgram;
    start.pidText = "Kp=6 Ti=900 Td=0";
    start.startedBy = "program";
    start.source = "window";
    recorder.BeginRun(start);
    double integral = 0;
    std::vector<runs::CurvePoint> curve;
    for (std::int64_t i = 0; i < kTicks; ++i) {
        const double h = static_cast<double>(i) / 7200.0;
        const auto [sp, row] = Planned(h);
        plant.AdvanceTo(std::chrono::milliseconds(i * 500));
        const double pv = plant.SensorC();
        double power = 0;
        if (row != 0) {
            const double error = sp - pv;
            integral = std::clamp(integral + error * 0.5 * 6.0 / 900.0, 0.0, 100.0);
            power = std::clamp(6.0 * error + integral, 0.0, 100.0);
        }
        plant.SetPowerWord(static_cast<int>(power / 100.0 * 4095.0));
        runs::RunSample s;
        s.time = {t0 + i * 500, 3600};
        s.ambient = 21 + 4 * std::sin(h / 4);
        s.process = pv;
        s.setpoint = row != 0 ? sp : 20;
        s.power = power;
        s.relays = row != 0 ? 1 : 0;
        s.programRow = row != 0 ? row : 4;
        s.phase = row != 0 ? runs::ProgramPhase::kRunning : runs::ProgramPhase::kStopped;
        recorder.Sample(s);
        if (i % 60 == 0) curve.push_back({static_cast<double>(i) / 120.0, pv});
        if (i == static_cast<std::int64_t>(10.4 * 7200)) {
            recorder.Event({s.time, "row", "Row 4", "", pv});
        }
        if (i == 3 * 7200) recorder.Event({s.time, "link-lost", "no answer", "", pv});
        if (i == 3 * 7200 + 30) recorder.Event({s.time, "link-restored", "after 15 s", "", pv});
    }
    recorder.EndRun({{t0 + kTicks * 500, 3600}, runs::EndHow::kFinished, {}});
    return curve;
}

void Settle(int ms) {
    for (int i = 0; i < ms / 20; ++i) {
        QApplication::processEvents();
        QThread::msleep(20);
    }
}

bool Grab(const QString& path) {
    return QGuiApplication::primaryScreen()->grabWindow(0).save(path);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fputs("usage: runs_shots FOLDER\n", stderr);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const std::string store = out.filePath(QStringLiteral("runs.sqlite")).toStdString();
    QFile::remove(QString::fromStdString(store));
    std::vector<runs::CurvePoint> first;
    {
        runs::Recorder recorder(store);
        if (recorder.Open()) return 1;
        first = Fire(recorder, kT0, 6000);
        Fire(recorder, kT0 + 7 * 86'400'000LL, 4800);
        if (recorder.Flush()) return 1;
    }
    auto opened = runs::RunStore::Open(store);
    if (!opened.store) return 1;
    runs::ReportOptions options;
    options.ratedWatts = 6000;
    options.pricePerKwh = 0.32;
    options.currency = "EUR";
    options.version = "shots";
    options.settingsPath = "/home/op/.config/thermokit/config.ini";
    if (auto error = runs::WriteReport(*opened.store, 2, out.filePath("report.pdf").toStdString(),
                                       options)) {
        std::fprintf(stderr, "%s\n", error->message.c_str());
        return 1;
    }

    ui::RunsWindow window(*opened.store, options);
    window.SetCostSettings(6000, 0.32, true);
    window.resize(1300, 760);
    window.move(40, 40);
    window.show();
    window.SelectRun(2);
    Settle(1500);
    Grab(out.filePath("runs-whole.png"));
    ui::RunChartWidget* chart = window.Chart();
    chart->ZoomAt(0.04, chart->width() * 0.34);
    Settle(800);
    Grab(out.filePath("runs-zoomed.png"));
    chart->ShowWholeRun();
    window.SelectRun(1);
    Settle(500);
    for (QPushButton* b : window.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Overlay")) b->setChecked(true);
    window.SelectRun(2);
    Settle(1000);
    Grab(out.filePath("runs-overlay.png"));

    // The sweep chart 10 hours into the second firing over 12 hours, the first as its reference.
    chart::ChartModel model;
    chart::ChartSettingsText texts;
    texts.maxTime = "720";
    texts.upperMax = "1300";
    texts.lowerMin = "0";
    texts.lowerMax = "40";
    model.ResetChart(texts, 0);
    model.ReadChartSettings(texts);
    const auto samples = opened.store->Samples(2);
    const std::size_t upTo = 10 * 7200;
    for (std::size_t i = 60; i <= upTo; i += 60) {
        const runs::RunSample& s = samples[i];
        model.AddChartSample(static_cast<common::ClockMs>(i * 500), s.process, s.setpoint,
                             s.ambient);
    }
    chart::ChartRenderer renderer;
    chart::ReferenceTrace trace;
    for (const auto& p : first) trace.points.emplace_back(p.minutes, p.temperature);
    trace.origin = 0;
    const auto lead = runs::CompareWithReference(first, static_cast<double>(upTo) / 120.0,
                                                 samples[upTo].process, 1);
    if (lead) trace.readout = runs::ReferenceLeadText(*lead);
    renderer.SetReference(trace);
    renderer.Render(model);
    renderer.Image()
        .scaled(renderer.Image().size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation)
        .save(out.filePath("sweep-reference.png"));
    std::printf("readout: %s\n", trace.readout.c_str());
    if (auto note = runs::EffortNoteFor(*opened.store, 2)) std::printf("note: %s\n", note->c_str());
    return 0;
}
