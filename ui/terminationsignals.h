#pragma once

#include <QObject>

class QSocketNotifier;
class QWidget;

namespace tk::ui {

// Turns SIGINT, SIGTERM and SIGHUP into a close of the main window, so a program stopped from a
// terminal or by the system still runs its shut-down (settings saved, heater off, log closed).
class TerminationSignals final : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QWidget& window, QObject* parent = nullptr);
    ~TerminationSignals() override;

private:
    static void OnSignal(int signal);

    QWidget& m_window;
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace tk::ui
