#include <QCoreApplication>
#include <csignal>
#include <cstdio>

#include "guard/guard.h"

// thermokit-guard: started by Thermokit once a board is connected, with a pipe on its standard
// input. It outlives Thermokit: when the pipe ends without "bye", it switches the heater off.
int main(int argc, char** argv) {
    // Only the pipe decides: the signals that end a program from its terminal or its service
    // manager are for Thermokit, which says goodbye when it ends in order. The guard's own life
    // is bounded by the pipe and by its time to give up.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication app(argc, argv);
    QString why;
    const auto options = tk::guard::ParseGuardOptions(app.arguments(), &why);
    if (!options) {
        std::fprintf(stderr,
                     "thermokit-guard: %s\nusage: thermokit-guard --port PATH --serial "
                     "XX-XXXXX-XXXX --safety-log PATH --pid PID [--give-up-after-ms MS]\n",
                     qPrintable(why));
        return 2;
    }
    tk::guard::Guard guard(*options);
    QObject::connect(&guard, &tk::guard::Guard::finished, &app, &QCoreApplication::exit,
                     Qt::QueuedConnection);
    guard.Start();
    return app.exec();
}
