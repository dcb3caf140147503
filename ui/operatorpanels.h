#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "control/controlcycle.h"
#include "control/operatorvalues.h"
#include "control/tickresult.h"
#include "ui/binding.h"
#include "ui/filerequestclient.h"

namespace Ui {
class MainWindow;
}

namespace tk::ui {

class ErrorPresenter;

/// Asks the operator for a file; the answer comes back through the composition root.
using RequestFile = std::function<void(FileRequestClient::Purpose)>;

/// Power and PID (Frame4, Frame1, Frame6): the cycle time and its "Update", the thermocouple
/// type, the power mode, the P, I and D switches, the zero calibration, the integral reset and
/// the gain schedule.
class PowerPanel final : public QObject {
    Q_OBJECT

public:
    PowerPanel(Ui::MainWindow& form, control::OperatorChoices& choices,
               control::ControlCycle& cycle, RequestFile requestFile, ErrorPresenter& errors,
               QObject* parent = nullptr);

    /// The controls show the choices again (after loading settings).
    void Refresh() { m_bindings.Refresh(); }
    /// Loads the file into the cycle's gain table; false (and the failure shown) when it did not.
    bool LoadGainSchedule(const QString& path, const QString& title);

private:
    Ui::MainWindow& m_form;
    control::ControlCycle& m_cycle;
    ErrorPresenter& m_errors;
    Bindings m_bindings;
};

/// The two relays (Frame7, Frame8): mode, ON and OFF, the condition lists, and their lamps.
class RelaysPanel final : public QObject {
    Q_OBJECT

public:
    RelaysPanel(Ui::MainWindow& form, control::OperatorChoices& choices,
                control::ControlCycle& cycle, QObject* parent = nullptr);

    void Refresh() { m_bindings.Refresh(); }
    /// The lamps show the relays as the cycle has them (after a connect read the board's).
    void ShowRelays();
    void OnTickProgressed(const control::TickResult& result);

private:
    Ui::MainWindow& m_form;
    control::ControlCycle& m_cycle;
    Bindings m_bindings;
};

/// The setpoint program (Frame5): load, start, stop, hold, and its status and segment.
class ProgramPanel final : public QObject {
    Q_OBJECT

public:
    ProgramPanel(Ui::MainWindow& form, control::ControlCycle& cycle, RequestFile requestFile,
                 ErrorPresenter& errors, QObject* parent = nullptr);

    void LoadFile(const QString& path, const QString& title);
    void OnTickProgressed(const control::TickResult& result);
    /// The program's buttons and labels as its state stands (a remote command changed it).
    void ShowState();

private:
    Ui::MainWindow& m_form;
    control::ControlCycle& m_cycle;
    ErrorPresenter& m_errors;
};

/// The four readouts a tick fills, and the power readout's background.
class ReadoutsPanel final : public QObject {
    Q_OBJECT

public:
    explicit ReadoutsPanel(Ui::MainWindow& form, QObject* parent = nullptr);

    void OnTickProgressed(const control::TickResult& result);

private:
    Ui::MainWindow& m_form;
};

}  // namespace tk::ui
