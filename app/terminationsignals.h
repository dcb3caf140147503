#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace tk::app {

// Turns SIGINT, SIGTERM and SIGHUP into a call on the event loop (the main window's close, or
// the furnace's shut-down without a window), so a program stopped from a terminal or by the
// system still runs its shut-down (settings saved, heater off, log closed).
class TerminationSignals final : public QObject {
    Q_OBJECT

public:
    // A second signal while shutting down calls again; the call must allow for that.
    explicit TerminationSignals(std::function<void()> shutDown, QObject* parent = nullptr);
    ~TerminationSignals() override;

private:
    static void OnSignal(int signal);

    std::function<void()> m_shutDown;
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace tk::app
