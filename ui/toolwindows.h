#pragma once

#include <QString>
#include <QWidget>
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

/// The buttons that open the tool windows, one under another below About and Exit.
std::vector<QPushButton*> AddToolButtons(MainWindow& window,
                                         const std::vector<std::pair<QString, ToolWindow*>>& tools);

}  // namespace tk::ui
