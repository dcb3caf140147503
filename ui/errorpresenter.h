#pragma once

#include <QObject>
#include <QString>

#include "common/actionerror.h"

class QLabel;
class QWidget;

namespace tk::ui {

/// The one place a failed action is shown: as a message box (never modal, so the control cycle
/// goes on while the operator reads it) or on the notice strip over the foot of the chart,
/// as the error's `show` asks.
class ErrorPresenter final : public QObject {
    Q_OBJECT

public:
    explicit ErrorPresenter(QWidget& window, QObject* parent = nullptr);

    void Show(const common::ActionError& error);
    /// The same with a second text under the message (which lines of a file failed).
    void Show(const common::ActionError& error, const QString& detail);
    /// The notice strip empties and hides.
    void ClearNotice();
    /// The notice as it shows; empty while hidden.
    QString NoticeText() const;
    /// From now on a message box is not owned by the window: it stays up after the window has
    /// gone, and the program ends when it is closed.
    void DetachFromWindow() { m_detached = true; }

signals:
    /// A message box was shown (title, text).
    void messageShown(const QString& title, const QString& text);

private:
    QWidget& m_window;
    QLabel* m_notice;
    bool m_detached = false;
};

/// A failed action of ui itself (a screenshot, a loaded file): a message box titled "Error".
common::ActionError Failure(std::string action, const QString& subject, const QString& message);

}  // namespace tk::ui
