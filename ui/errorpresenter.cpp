/*
 * Shows a failed action on a label laid over the window or in a message box, as the error's show
 * value picks. The label holds one text, which a later notice replaces and ClearNotice() removes,
 * while each message box is a new object that deletes itself when closed.
 */
#include "ui/errorpresenter.h"

#include <QLabel>
#include <QMessageBox>
#include <QWidget>

namespace tk::ui {

ErrorPresenter::ErrorPresenter(QWidget& window, QObject* parent)
    : QObject(parent), m_window(window), m_notice(new QLabel(&window)) {
    // A lost or silent board is never silent here.
    m_notice->setObjectName(QStringLiteral("NoticeLabel"));
    m_notice->setGeometry(416, 429, 529, 20);
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->setStyleSheet(
        QStringLiteral("background: rgb(255, 255, 192); color: rgb(160, 0, 0);"));
    // Hidden explicitly, since a child widget would otherwise appear together with its window.
    m_notice->hide();
}

void ErrorPresenter::Show(const common::ActionError& error) { Show(error, QString()); }

void ErrorPresenter::Show(const common::ActionError& error, const QString& detail) {
    const QString title = QString::fromStdString(error.title);
    const QString text = QString::fromStdString(error.message);
    if (error.show == common::ActionError::Show::kNotice) {
        m_notice->setText(text);
        m_notice->setVisible(!text.isEmpty());
        return;
    }
    emit messageShown(title, text);
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok,
                                m_detached ? nullptr : &m_window);
    if (!detail.isEmpty()) box->setInformativeText(detail);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Modality has to be set before show(); on a visible window a change takes no effect until it
    // is hidden and shown again.
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void ErrorPresenter::ClearNotice() {
    m_notice->clear();
    m_notice->hide();
}

QString ErrorPresenter::NoticeText() const {
    // isVisible() is also false while the window itself is not shown, so a notice set then reads
    // as empty.
    return m_notice->isVisible() ? m_notice->text() : QString();
}

common::ActionError Failure(std::string action, const QString& subject, const QString& message) {
    common::ActionError error;
    error.action = std::move(action);
    error.subject = subject.toStdString();
    error.message = message.toStdString();
    return error;
}

}  // namespace tk::ui
