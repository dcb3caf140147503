#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>

namespace tk::device::testing {

// Runs the event loop until done() holds or the operation has finished. False when it is still
// waiting after a guard time far beyond any wait in these tests, so a wait that never ends fails
// the test instead of hanging it.
template <class Done>
bool RunUntil(Done done, int guardMs = 5000) {
    QDeadlineTimer guard(guardMs);
    while (!done() && !guard.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return done();
}

template <class T>
bool Settle(const QCoro::Task<T>& task, int guardMs = 5000) {
    return RunUntil([&task] { return task.isReady(); }, guardMs);
}

}  // namespace tk::device::testing
