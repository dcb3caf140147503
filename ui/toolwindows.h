#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QPushButton;

namespace tk::ui {

class MainWindow;

/// A window of its own for what goes beyond the main window's frames (safety, autotune,
/// network): non-modal, kept above its owner, opened and raised by its button. Closing it only
/// hides it; what it shows goes on being kept up to date.
class ToolWindow final : public QWidget {
    Q_OBJECT

public:
    ToolWindow(QWidget& owner, const QString& title, const QString& name, QSize size);

    /// The window's name ("Safety"): the window is "<name>Window", its button "<name>Button".
    const QString& Name() const { return m_name; }
    /// Where a panel puts its controls.
    QWidget& Page() { return *m_page; }
    /// Shows the window (beside its owner the first time) and brings it to the front.
    void ShowOnTop();

private:
    QWidget& m_owner;
    QString m_name;
    QWidget* m_page;
    bool m_placed = false;
};

/// A button under About and Exit that opens a window of its own.
struct ToolButton {
    QString text;  // "Safety"
    QString name;  // the button is "<name>Button"
    std::function<void()> open;
};

/// The buttons that open the tool windows, in two columns below About and Exit, row by row.
std::vector<QPushButton*> AddToolButtons(MainWindow& window, const std::vector<ToolButton>& tools);

/// The Safety, Autotune and Network windows over window, and the buttons under About and Exit that
/// open them and, beside them, the program editor (openPrograms).
struct ToolWindows {
    ToolWindow* safety;
    ToolWindow* autotune;
    ToolWindow* network;
    ToolWindow* alarms;
};
ToolWindows AddToolWindows(MainWindow& window, std::function<void()> openPrograms,
                           std::function<void()> openRuns);

}  // namespace tk::ui
