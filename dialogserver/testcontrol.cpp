/*
 * Lets the starting client read and work the dialog window over D-Bus. Each slot first calls
 * FromClient(), which sends the error reply itself, so a refused slot simply returns. State()
 * takes a snapshot, while the other slots act on the live widgets, so the window's own handlers
 * run as they would for an operator.
 */
#include "dialogserver/testcontrol.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include "dialogserver/choosefilewindow.h"
#include "dialogserver/zeldialog.h"

namespace tk::dialogserver {

TestControl::TestControl(ZelDialog& dialog, const QString& client, QObject* parent)
    : QObject(parent), m_dialog(dialog), m_client(client) {}

// Outside a D-Bus call there is no message to look at, so calledFromDBus() is tested first.
// sendErrorReply() also stops Qt from sending the slot's normal reply, which is why State() can
// return an empty map after a refusal without it reaching the caller.
bool TestControl::FromClient() {
    if (calledFromDBus() && message().service() == m_client) return true;
    sendErrorReply(QDBusError::AccessDenied,
                   QStringLiteral("Only the starting client may drive the window."));
    return false;
}

QVariantMap TestControl::State() {
    if (!FromClient()) return {};
    const ChooseFileWindow& window = m_dialog.Window();
    // The frame includes the title bar and borders that the window manager adds, whereas
    // "clientHeight" below is the inner height alone.
    const QRect frame = window.frameGeometry();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect screenRect = screen ? screen->geometry() : QRect();
    const QFileDialog* fileDialog = m_dialog.FileDialog();
    // Without a primary screen the screen values describe an empty rectangle. "windowId" uses
    // internalWinId(), which yields 0 while no native window exists; winId() would create one just
    // by being asked.
    return {
        {QStringLiteral("visible"), window.isVisible()},
        {QStringLiteral("title"), window.windowTitle()},
        {QStringLiteral("path"), window.Text1()->text()},
        {QStringLiteral("x"), frame.x()},
        {QStringLiteral("y"), frame.y()},
        {QStringLiteral("width"), frame.width()},
        {QStringLiteral("height"), frame.height()},
        {QStringLiteral("screenX"), screenRect.x()},
        {QStringLiteral("screenY"), screenRect.y()},
        {QStringLiteral("screenWidth"), screenRect.width()},
        {QStringLiteral("screenHeight"), screenRect.height()},
        {QStringLiteral("topmost"), window.windowFlags().testFlag(Qt::WindowStaysOnTopHint)},
        {QStringLiteral("clientHeight"), window.height()},
        {QStringLiteral("windowId"), static_cast<qulonglong>(window.internalWinId())},
        {QStringLiteral("dialogType"), m_dialog.DialogType()},
        {QStringLiteral("dialogTitle"), m_dialog.DialogTitle()},
        {QStringLiteral("parenthWnd"), m_dialog.ParenthWnd()},
        {QStringLiteral("fileTitle"), m_dialog.FileTitle()},
        {QStringLiteral("fileDialog"), fileDialog != nullptr && fileDialog->isVisible()},
        {QStringLiteral("fileDialogTitle"), fileDialog ? fileDialog->windowTitle() : QString()},
        {QStringLiteral("fileDialogSave"),
         fileDialog && fileDialog->acceptMode() == QFileDialog::AcceptSave},
    };
}

// With everything selected, insert() replaces the old text as typing would, so an empty path
// leaves the box empty.
void TestControl::TypePath(const QString& path) {
    if (!FromClient()) return;
    QLineEdit* box = m_dialog.Window().Text1();
    box->setFocus();
    box->selectAll();
    box->insert(path);
}

void TestControl::Click(const QString& control) {
    if (!FromClient()) return;
    ChooseFileWindow& window = m_dialog.Window();
    // While the system file dialog is open it is modal to the window: the operator reaches nothing
    // else.
    if (const QFileDialog* dialog = m_dialog.FileDialog(); dialog && dialog->isVisible()) {
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("The system file dialog is open."));
        return;
    }
    // close() goes through the window's closeEvent(), so the path is cleared and closed() is
    // emitted as with the real close box.
    if (control == QLatin1String("close box")) {
        window.close();
        return;
    }
    for (QPushButton* button : {window.Command1(), window.Command2(), window.Command3()}) {
        if (button->objectName() == control) {
            // click() ignores a disabled button by itself but not a hidden one, hence the
            // visibility test. A known button that cannot be pressed is passed over without an
            // error; only an unknown name gets InvalidArgs.
            if (button->isVisible() && button->isEnabled()) button->click();
            return;
        }
    }
    sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No control %1").arg(control));
}

void TestControl::AnswerFileDialog(const QString& path) {
    if (!FromClient()) return;
    QFileDialog* dialog = m_dialog.FileDialog();
    if (!dialog) {
        sendErrorReply(QDBusError::Failed, QStringLiteral("No system file dialog is open."));
        return;
    }
    // An empty path stands for Cancel and must be handled before anything is written into the
    // dialog.
    if (path.isEmpty()) {
        dialog->reject();
        return;
    }
    // Typed into the dialog's own file name box: selectFile() leaves a focused box alone.
    if (auto* box = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
        box->setText(path);
    } else {
        dialog->selectFile(path);
    }
    // accept() is protected in QFileDialog but public in QDialog, so the cast makes the call
    // possible; being virtual, it still runs the file dialog's own version.
    static_cast<QDialog*>(dialog)->accept();  // as the dialog's own Open or Save button does
}

}  // namespace tk::dialogserver
