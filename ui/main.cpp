#include <QApplication>

#include "common/clock.h"
#include "ui/controller.h"
#include "ui/mainwindow.h"
#include "ui/terminationsignals.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Thermokit"));
    tk::common::SteadyClock clock;
    tk::ui::MainWindow window;
    tk::ui::Controller controller(window, clock, {});
    tk::ui::TerminationSignals termination(window);
    controller.Load();
    window.show();
    return app.exec();
}
