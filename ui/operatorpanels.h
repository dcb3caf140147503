#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "control/tickresult.h"
#include "furnace/furnace.h"
#include "ui/binding.h"
#include "ui/filerequestclient.h"

namespace Ui {
class MainWindow;
}

class QTimer;

namespace tk::ui {

class ErrorPresenter;

/// Asks the operator for a file; the answer comes back through the composition root.
using RequestFile = std::function<void(FileRequestClient::Purpose)>;

/// A refused command's error, shown to the operator.
void Report(ErrorPresenter& errors, const station::ActionResult& result);

/// Power and PID (Frame4, Frame1, Frame6): the cycle time and its "Update", the thermocouple
/// type, the power mode, the P, I and D switches, the zero calibration, the integral reset and
/// the gain schedule.
class PowerPanel final : public QObject {
    Q_OBJECT

public:
    PowerPanel(Ui::MainWindow& form, furnace::Furnace& furnace, RequestFile requestFile,
               ErrorPresenter& errors, QObject* parent = nullptr);

    /// The controls show the furnace's choices again.
    void Refresh();

private:
    Ui::MainWindow& m_form;
    furnace::Furnace& m_furnace;
    Bindings m_bindings;
};

/// The two relays (Frame7, Frame8): mode, ON and OFF, the condition lists, and their lamps.
class RelaysPanel final : public QObject {
    Q_OBJECT

public:
    RelaysPanel(Ui::MainWindow& form, furnace::Furnace& furnace, ErrorPresenter& errors,
                QObject* parent = nullptr);

    /// The controls show the relays' settings again; the safety relay's are locked.
    void Refresh();
    /// The lamps show the relays as the cycle has them (after a connect read the board's).
    void ShowRelays();
    void OnTickProgressed(const control::TickResult& result);

private:
    Ui::MainWindow& m_form;
    furnace::Furnace& m_furnace;
    Bindings m_bindings;
};

/// The setpoint program (Frame5): load, start, stop, hold, and its status and segment.
class ProgramPanel final : public QObject {
    Q_OBJECT

public:
    ProgramPanel(Ui::MainWindow& form, furnace::Furnace& furnace, RequestFile requestFile,
                 ErrorPresenter& errors, QObject* parent = nullptr);

    void OnTickProgressed(const control::TickResult& result);
    /// The program's name and labels as its state stands, whoever changed it; while a start
    /// waits, the status label counts down to it (every second).
    void ShowState();

private:
    Ui::MainWindow& m_form;
    furnace::Furnace& m_furnace;
    QTimer* m_countdown = nullptr;
};

/// The four readouts a tick fills, and the power readout's background.
class ReadoutsPanel final : public QObject {
    Q_OBJECT

public:
    explicit ReadoutsPanel(Ui::MainWindow& form, QObject* parent = nullptr);

    void OnTickProgressed(const control::TickResult& result);
    /// The tick's last word on its setpoint: a tuning run puts its target in place of the manual
    /// setpoint after the setpoint's step was shown.
    void OnTickCompleted(const control::TickResult& result);

private:
    Ui::MainWindow& m_form;
};

}  // namespace tk::ui
