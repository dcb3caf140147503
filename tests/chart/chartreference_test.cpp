#include <gtest/gtest.h>

#include <QImage>
#include <memory>
#include <vector>

#include "chart/chartgeometry.h"
#include "chart/chartmodel.h"
#include "chart/chartrenderer.h"

namespace tk::chart {
namespace {

constexpr QRgb kAmber = qRgb(230, 150, 30);
constexpr QRgb kRed = qRgb(255, 0, 0);

// A model over the default 100 minutes, 0 to 500 °C, with 30 minutes of a process rising 2 °C a
// minute from 100 °C and a setpoint 300 °C above it, a tick every 30 s from clock 1000.
std::unique_ptr<ChartModel> RampModel() {
    auto model = std::make_unique<ChartModel>();
    ChartSettingsText texts;
    texts.upperMax = "500";
    model->ResetChart(texts, 1000);
    model->ReadChartSettings(texts);
    for (int i = 1; i <= 60; ++i) model->AddChartSample(1000 + i * 30'000, 100 + i, 400 + i, 21);
    return model;
}

int AmberInColumns(const QImage& image, int from, int to) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = from; x <= to; ++x)
            if (image.pixel(x, y) == kAmber) ++count;
    return count;
}

TEST(ChartReference, WithoutOneOrAfterItIsClearedTheCanvasIsUnchanged) {
    const auto model = RampModel();
    ChartRenderer plain;
    plain.Render(*model);
    const QImage expected = plain.Image().copy();

    ChartRenderer renderer;
    renderer.Render(*model);
    renderer.SetReference(ReferenceTrace{{{0, 300}, {100, 300}}, 1000, "+1.0 °C"});
    renderer.Render(*model);
    EXPECT_NE(renderer.Image(), expected);
    renderer.SetReference(std::nullopt);
    renderer.Render(*model);
    EXPECT_EQ(renderer.Image(), expected);
    // And the tick after that, drawn in part, as well.
    model->AddChartSample(1000 + 61 * 30'000, 161, 461, 21);
    plain.Render(*model);
    renderer.Render(*model);
    EXPECT_EQ(renderer.Image(), plain.Image());
}

TEST(ChartReference, DrawnFromTheLiveRunsStartBehindTheTraces) {
    const auto model = RampModel();
    ChartRenderer renderer;
    // The reference rose as the live process does, then held 160 °C; aligned 10 minutes into the
    // sweep: nothing of it left of minute 10.
    const common::ClockMs origin = 1000 + 10 * 60'000;
    renderer.SetReference(ReferenceTrace{{{0, 120}, {20, 160}, {80, 160}}, origin, {}});
    renderer.Render(*model);
    const QImage& image = renderer.Image();
    const int x10 = CanvasColumn(model->TraceX(10));
    const int x42 = CanvasColumn(model->TraceX(42));
    EXPECT_EQ(AmberInColumns(image, 0, x10 - 2), 0);
    // At minute 42 (its minute 32) it holds 160 °C.
    EXPECT_EQ(image.pixel(x42, CanvasRow(model->UpperTraceY(160))), kAmber);
    // Where it crosses the process trace (minute 25: both 150 °C) the trace lies on top.
    const int x25 = CanvasColumn(model->TraceX(25));
    ChartRenderer plain;
    plain.Render(*model);
    const int y150 = CanvasRow(model->UpperTraceY(150));
    EXPECT_EQ(plain.Image().pixel(x25, y150), kRed);
    EXPECT_EQ(image.pixel(x25, y150), kRed);
    // Nothing beyond the sweep's right edge: the reference ends inside it, at minute 90.
    const int x91 = CanvasColumn(model->TraceX(91));
    EXPECT_EQ(AmberInColumns(image, x91, kCanvasWidth - 1), 0);
}

TEST(ChartReference, TheReadoutIsWrittenInThePanelCorner) {
    const auto model = RampModel();
    ChartRenderer renderer;
    renderer.SetReference(ReferenceTrace{{}, 1000, {}});
    renderer.Render(*model);
    const QImage without = renderer.Image().copy();
    renderer.SetReferenceReadout("+3.2 °C, 4 min ahead of reference");
    renderer.Render(*model);
    const int left = CanvasColumn(kInteriorLeft);
    const int top = CanvasRow(kUpperInteriorTop);
    const QImage corner = renderer.Image().copy(left, top, 200, 20);
    EXPECT_NE(corner, without.copy(left, top, 200, 20));
    EXPECT_GT(AmberInColumns(corner, 0, 199), 0);
}

}  // namespace
}  // namespace tk::chart
