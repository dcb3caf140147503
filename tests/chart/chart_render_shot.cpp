// Renders a chart of a few hundred samples of a setpoint ramp with the process following it and
// writes it as a PNG, to look at the drawing as a whole: chart_render_shot <file.png> [--no-grid]

#include <QGuiApplication>
#include <QImage>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "chart/chartmodel.h"
#include "chart/chartrenderer.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <file.png> [--no-grid]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const bool grid = !(argc > 2 && std::strcmp(argv[2], "--no-grid") == 0);

    tk::chart::ChartSettingsText texts;
    texts.showXGrid = texts.showUpperYGrid = texts.showLowerYGrid = grid;
    tk::chart::ChartModel model;
    model.ResetChart(texts, 0);
    model.ReadChartSettings(texts);

    // 400 samples 10 s apart: the setpoint ramps from 20 to 80 degrees over 40 minutes and then
    // holds; the process follows with a lag; the ambient drifts around 15 degrees.
    double process = 20.0;
    for (int i = 0; i < 400; ++i) {
        const double minutes = i / 6.0;
        const double setpoint = minutes < 40.0 ? 20.0 + 1.5 * minutes : 80.0;
        process += (setpoint - process) * 0.08;
        const double ambient = 15.0 + 2.0 * std::sin(minutes / 7.0) + 0.002 * i;
        model.AddChartSample(i * 10000, process, setpoint, ambient);
    }

    tk::chart::ChartRenderer renderer;
    renderer.Render(model);
    if (!renderer.Image().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
