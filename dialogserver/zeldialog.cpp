#include "dialogserver/zeldialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include "dialogserver/choosefilewindow.h"
#include "dialogserver/windowplacement.h"

namespace tk::dialogserver {

ZelDialog::ZelDialog(QObject* parent)
    : QObject(parent), m_window(std::make_unique<ChooseFileWindow>()) {
    connect(m_window->Command1(), &QPushButton::clicked, this, &ZelDialog::Browse);
    connect(m_window->Command2(), &QPushButton::clicked, this, &ZelDialog::Confirm);
    connect(m_window->Command3(), &QPushButton::clicked, m_window.get(), &QWidget::close);
    connect(m_window.get(), &ChooseFileWindow::closed, this, &ZelDialog::DropFileDialog);
}

ZelDialog::~ZelDialog() { DropFileDialog(); }

QFileDialog* ZelDialog::FileDialog() const { return m_fileDialog.data(); }

void ZelDialog::ShowForm(int dialogType) {
    m_window->setWindowTitle(m_dialogTitle);
    const bool wasHidden = m_window->isHidden();
    m_window->show();
    // Centred on the window's outer rectangle, which a window manager gives it only once it has
    // framed the window: placed now, and again then.
    PlaceNowAndOnceFramed(*m_window, [this, window = m_window.get()] {
        CentreOuterRectOn(*window, CentreToShowOver(m_parenthWnd));
    });
    m_window->raise();
    m_window->activateWindow();
    if (wasHidden) m_window->Text1()->setFocus();
    m_dialogType = dialogType;
}

void ZelDialog::Browse() {
    if (m_dialogType != kShowOpen && m_dialogType != kShowSave) return;
    DropFileDialog();
    // Modal to the "Choose file" window only; no filter and no starting folder.
    auto* dialog = new QFileDialog(m_window.get(), m_dialogTitle);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    if (m_dialogType == kShowOpen) {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
    } else {
        // The log is appended to, never overwritten: an existing file is a normal choice.
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
    }
    connect(dialog, &QFileDialog::fileSelected, this, &ZelDialog::TakeChosenFile);
    m_fileDialog = dialog;
    dialog->open();
}

void ZelDialog::TakeChosenFile(const QString& path) {
    // A cancelled system dialog reports nothing and leaves the path box and file title as they
    // were.
    if (path.isEmpty()) return;
    m_window->Text1()->setText(QDir::toNativeSeparators(path));
    m_fileTitle = QFileInfo(path).fileName();
}

void ZelDialog::Confirm() {
    emit Finished(m_window->Text1()->text(), m_fileTitle);
    m_window->close();
}

void ZelDialog::DropFileDialog() {
    if (m_fileDialog) {
        QFileDialog* dialog = m_fileDialog;
        m_fileDialog.clear();
        dialog->disconnect(this);
        dialog->reject();
    }
}

}  // namespace tk::dialogserver
