#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include "furnace/furnace.h"

class QLabel;
class QWidget;

namespace Ui {
class MainWindow;
}

namespace tk::ui {

class ErrorPresenter;

/// The connection panel (Frame9): "Search for devices", the found boards, "Use selected" and the
/// note on ports this user may not open; once connected, the window's caption names the board
/// and the panel goes. The connection's notices go to the presenter.
class ConnectionPanel final : public QObject {
    Q_OBJECT

public:
    ConnectionPanel(Ui::MainWindow& form, QWidget& window, furnace::Furnace& furnace,
                    ErrorPresenter& errors, QObject* parent = nullptr);

    QCoro::Task<> Search();
    QCoro::Task<> ConnectSelected();
    /// The ports of the list's rows after its header row.
    const QList<device::PortCandidate>& PortMap() const { return m_portMap; }
    /// The program is closing: the buttons do nothing any more.
    void SetClosing() { m_closing = true; }

private:
    Ui::MainWindow& m_form;
    QWidget& m_window;
    furnace::Furnace& m_furnace;
    QList<device::PortCandidate> m_portMap;
    QLabel* m_searchNote;
    QString m_baseCaption;
    bool m_closing = false;
};

}  // namespace tk::ui
