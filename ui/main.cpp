#include <QApplication>
#include <QCommandLineParser>
#include <cstring>

#include "app/installlayout.h"
#include "common/clock.h"
#include "ui/controller.h"
#include "ui/mainwindow.h"
#include "ui/terminationsignals.h"

namespace {

// --help and --version answer on standard output without a display; every other argument is
// left to the toolkit (-platform, -display and the like).
bool AsksForHelpOrVersion(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        for (const char* option :
             {"-h", "--help", "-help", "-?", "--help-all", "-v", "--version"}) {
            if (std::strcmp(argv[i], option) == 0) return true;
        }
    }
    return false;
}

void AnswerHelpOrVersion(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Controls a furnace or oven through a thermocouple controller board."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(app);  // prints the answer and ends the process
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("Thermokit"));
    QCoreApplication::setApplicationVersion(tk::app::ProgramVersion() +
                                            QStringLiteral(" (commit ") + tk::app::BuildCommit() +
                                            QLatin1Char(')'));
    if (AsksForHelpOrVersion(argc, argv)) AnswerHelpOrVersion(argc, argv);

    QApplication app(argc, argv);
    tk::common::SteadyClock clock;
    tk::ui::MainWindow window;
    tk::ui::Controller controller(window, clock, {});
    tk::ui::TerminationSignals termination(window);
    controller.Load();
    window.show();
    return app.exec();
}
