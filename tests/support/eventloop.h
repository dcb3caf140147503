#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace tk::testing {

inline constexpr int kPatienceMs = 10000;

// Runs the event loop until done() holds or limitMs has passed; sleeps between checks instead of
// spinning, so tests running side by side keep their share of the machine.
template <class Pred>
bool PumpUntil(Pred done, int limitMs = kPatienceMs) {
    QTimer wake;
    wake.start(10);
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return done();
}

inline void PumpFor(int ms) {
    PumpUntil([] { return false; }, ms);
}

}  // namespace tk::testing
