/*
 * Checks the file path window by itself and then through the ZelDialog that shows it. The tests
 * click and type into the real widgets and read the outcome from the Finished signal, which
 * carries the text of the path box and the file title. The fixture builds a new ZelDialog for each
 * test, but within a test state passes from one showing to the next: closing the window empties
 * the path box, while the file title stays. Show() comes first in each fixture test, because the
 * clicks and position checks need a window on the screen.
 */
#include "dialogserver/choosefilewindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "dialogserver/zeldialog.h"

namespace tk::dialogserver {
namespace {

// Upper limit in milliseconds for the system dialog to appear; the wait ends as soon as it is
// visible.
constexpr int kPatienceMs = 3000;

// What one control should look like: its object name, its text, and its x, y, width and height
// relative to the window.
struct ControlLayout {
    const char* name;
    const char* caption;
    QRect place;
};

TEST(ChooseFileWindow, LaysOutItsControlsInPixels) {
    const ChooseFileWindow window;
    const ControlLayout controls[] = {
        {"Label1", "File path:", {8, 8, 49, 17}},     {"Text1", "", {64, 8, 497, 19}},
        {"Command1", "Browse...", {152, 32, 89, 25}}, {"Command2", "OK", {248, 32, 89, 25}},
        {"Command3", "Cancel", {344, 32, 89, 25}},
    };
    for (const ControlLayout& control : controls) {
        SCOPED_TRACE(control.name);
        // Controls are found by object name, so renaming one breaks this lookup. The assertion
        // after it ends the test before a null pointer is used.
        const auto* widget = window.findChild<QWidget*>(QString::fromLatin1(control.name));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->geometry(), control.place);
        // qobject_cast gives null for a widget of another class, so the one matching cast supplies
        // the text. For Text1 that is the content of the box, expected to be empty at the start.
        QString caption;
        if (const auto* label = qobject_cast<const QLabel*>(widget)) caption = label->text();
        if (const auto* box = qobject_cast<const QLineEdit*>(widget)) caption = box->text();
        if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
            caption = button->text();
            // A push button inside a dialog is autoDefault unless told otherwise, and Enter would
            // then press it. Both properties must be off for the keyboard behaviour checked in
            // EnterAndEscapeDoNothingSpecial.
            EXPECT_FALSE(button->isDefault());
            EXPECT_FALSE(button->autoDefault());
        }
        EXPECT_EQ(caption, QString::fromLatin1(control.caption));
    }
    EXPECT_TRUE(window.Label1()->alignment().testFlag(Qt::AlignRight));
}

TEST(ChooseFileWindow, IsAFixedTopmostToolWindowWithoutMinimiseOrMaximise) {
    const ChooseFileWindow window;
    EXPECT_EQ(window.minimumSize(), QSize(ChooseFileWindow::kWidth, ChooseFileWindow::kHeight));
    // Equal minimum and maximum sizes are what keep the operator from resizing the window.
    EXPECT_EQ(window.maximumSize(), window.minimumSize());
    const Qt::WindowFlags flags = window.windowFlags();
    // The value of Qt::Tool shares bits with Qt::Dialog and Qt::Popup, so the masked type is
    // compared as a whole; testing single bits could not tell them apart.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);  // a tool window stays out of the task bar
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    // This hint switches off the default title bar buttons, so only those asked for by their own
    // flags appear.
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
}

// One zelDialog object with its window shown for an open request.
class ZelDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_files.isValid());
        m_dialog.SetDialogTitle(QStringLiteral("Open program file..."));
    }

    // Waits until the window system has really exposed the window, since its frame and position
    // are not settled before that. Returns void because the ASSERT macros need it.
    void Show(int dialogType) {
        m_dialog.ShowForm(dialogType);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Window()));
    }

    ChooseFileWindow& Window() { return m_dialog.Window(); }

    void ExpectCentredOnScreen() {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QRect frame = Window().frameGeometry();
        // Each half is rounded down separately, and the expected value must round the same way. On
        // a screen 1366 wide at x = 0, a frame 601 wide belongs at 683 - 300 = 383; halving the
        // difference would give 382.
        EXPECT_EQ(frame.x(), screen.x() + screen.width() / 2 - frame.width() / 2);
        EXPECT_EQ(frame.y(), screen.y() + screen.height() / 2 - frame.height() / 2);
    }

    // Creates an empty file in the fixture's temporary directory and returns its full path; the
    // directory removes it at the end of the test.
    QString MakeFile(const QString& name) {
        const QString path = m_files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }

    // Opens the system dialog by Browse... and chooses `path` in it, or cancels it when empty.
    void Browse(const QString& path) {
        // The click returns while the system dialog is still open, so the dialog can be driven
        // from here. A dialog run in its own blocking loop would hold the test at this line.
        Window().Command1()->click();
        QFileDialog* dialog = m_dialog.FileDialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isVisible(); }, kPatienceMs));
        if (path.isEmpty()) {
            dialog->reject();
        } else {
            // This is the object name of the name box in Qt's own widget dialog; a native platform
            // dialog has no such child.
            auto* box = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(box, nullptr);
            box->setText(path);
            // accept() is protected in QFileDialog but public in QDialog. The cast only gets past
            // the access rule: the call is virtual and still runs QFileDialog's version, which
            // checks and reports the selection.
            static_cast<QDialog*>(dialog)->accept();
        }
    }

    QTemporaryDir m_files;
    ZelDialog m_dialog;
};

TEST_F(ZelDialogTest, ShowFormShowsTheWindowTitledAndCentredOnTheScreen) {
    m_dialog.SetParenthWnd(0);
    Show(ZelDialog::kShowSave);
    EXPECT_TRUE(Window().isVisible());
    EXPECT_EQ(Window().windowTitle(), "Open program file...");
    EXPECT_EQ(m_dialog.DialogType(), ZelDialog::kShowSave);
    ExpectCentredOnScreen();

    // Where one program cannot read another's window, a parent handle centres on the screen too.
    Window().close();
    m_dialog.SetParenthWnd(0x2a00007);
    Show(ZelDialog::kShowOpen);
    ExpectCentredOnScreen();
}

TEST_F(ZelDialogTest, OkRaisesFinishedWithThePathBoxThenCloses) {
    QSignalSpy finished(&m_dialog, &ZelDialog::Finished);
    Show(ZelDialog::kShowOpen);
    QTest::keyClicks(Window().Text1(), "/no/such/folder/typed.txt");
    // Raised while the window is still up, closed once the event has been delivered.
    QObject::connect(&m_dialog, &ZelDialog::Finished, &m_dialog,
                     [&] { EXPECT_TRUE(Window().isVisible()); });
    // The signal is delivered within the click, so the count, the arguments and the closed window
    // can be checked without waiting.
    QTest::mouseClick(Window().Command2(), Qt::LeftButton);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toString(), "/no/such/folder/typed.txt");
    EXPECT_EQ(finished.at(0).at(1).toString(), "");  // typed by hand: no Browse has named a file
    EXPECT_FALSE(Window().isVisible());

    // Reopened, the window starts with an empty path box; OK then passes the empty path on.
    Show(ZelDialog::kShowOpen);
    EXPECT_EQ(Window().Text1()->text(), "");
    // The handler connected above is still in place, so the order of signal and closing is checked
    // for this second OK too.
    Window().Command2()->click();
    ASSERT_EQ(finished.count(), 2);
    EXPECT_EQ(finished.at(1).at(0).toString(), "");
}

TEST_F(ZelDialogTest, CancelAndTheCloseBoxCloseWithoutAnEvent) {
    QSignalSpy finished(&m_dialog, &ZelDialog::Finished);
    for (const bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "Cancel");
        Show(ZelDialog::kShowOpen);
        QTest::keyClicks(Window().Text1(), "/tmp/abandoned.txt");
        if (closeBox) {
            Window().close();
        } else {
            QTest::mouseClick(Window().Command3(), Qt::LeftButton);
        }
        EXPECT_FALSE(Window().isVisible());
        // Reopening shows that the abandoned text was dropped by the close and does not turn up in
        // the next request.
        Show(ZelDialog::kShowOpen);
        EXPECT_EQ(Window().Text1()->text(), "");
        Window().close();
    }
    EXPECT_EQ(finished.count(), 0);
}

TEST_F(ZelDialogTest, EnterAndEscapeDoNothingSpecial) {
    QSignalSpy finished(&m_dialog, &ZelDialog::Finished);
    Show(ZelDialog::kShowOpen);
    QTest::keyClicks(Window().Text1(), "/tmp/kept.txt");
    // Three widgets with three keys each make nine key presses, none of which may close the
    // window, change the text or raise Finished. The casts give the list elements one common type.
    for (QWidget* focus :
         {static_cast<QWidget*>(Window().Text1()), static_cast<QWidget*>(Window().Command2()),
          static_cast<QWidget*>(Window().Command3())}) {
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_Return);
        QTest::keyClick(focus, Qt::Key_Enter);
        QTest::keyClick(focus, Qt::Key_Escape);
    }
    EXPECT_TRUE(Window().isVisible());
    EXPECT_EQ(Window().Text1()->text(), "/tmp/kept.txt");
    EXPECT_EQ(finished.count(), 0);
}

TEST_F(ZelDialogTest, SecondShowFormRetitlesAndKeepsThePathBox) {
    Show(ZelDialog::kShowSave);
    QTest::keyClicks(Window().Text1(), "/tmp/run.log");
    m_dialog.SetDialogTitle(QStringLiteral("Open gain scheduling file..."));
    // The window is moved to the corner first, so the centring check passes only if ShowForm
    // places an already open window again.
    Window().move(0, 0);
    Show(ZelDialog::kShowOpen);
    EXPECT_EQ(Window().windowTitle(), "Open gain scheduling file...");
    // The path box is emptied by closing, not by ShowForm, so text typed before the second call
    // survives it.
    EXPECT_EQ(Window().Text1()->text(), "/tmp/run.log");
    EXPECT_EQ(m_dialog.DialogType(), ZelDialog::kShowOpen);
    ExpectCentredOnScreen();
}

// One request type with the accept mode and file mode that the system dialog should have for it.
struct BrowseCase {
    int dialogType;
    QFileDialog::AcceptMode mode;
    QFileDialog::FileMode fileMode;
};

TEST_F(ZelDialogTest, BrowseOpensTheSystemDialogOfTheRequestedKind) {
    const BrowseCase cases[] = {
        {ZelDialog::kShowOpen, QFileDialog::AcceptOpen, QFileDialog::ExistingFile},
        {ZelDialog::kShowSave, QFileDialog::AcceptSave, QFileDialog::AnyFile},
    };
    for (const BrowseCase& browse : cases) {
        SCOPED_TRACE(browse.dialogType);
        Show(browse.dialogType);
        Window().Command1()->click();
        QFileDialog* dialog = m_dialog.FileDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Open program file...");
        EXPECT_EQ(dialog->acceptMode(), browse.mode);
        EXPECT_EQ(dialog->fileMode(), browse.fileMode);
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);  // modal to the window only
        EXPECT_EQ(dialog->parentWidget(), &Window());
        // No filter, or Qt's default entry that matches everything, both mean that the operator
        // sees every file.
        EXPECT_TRUE(dialog->nameFilters().isEmpty() ||
                    dialog->nameFilters() == QStringList{"All Files (*)"});
        if (browse.mode == QFileDialog::AcceptSave) {
            // Logs are appended to: choosing an existing one asks nothing.
            EXPECT_TRUE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        }
        dialog->reject();
        Window().close();
    }
    // Any other type shows nothing.
    Show(7);
    // The window itself does open for type 7, as Show() has just waited for it; only Browse... has
    // nothing to offer. The null pointer also shows that the dialogs rejected in the loop are no
    // longer reported.
    Window().Command1()->click();
    EXPECT_EQ(m_dialog.FileDialog(), nullptr);
}

TEST_F(ZelDialogTest, BrowseFillsThePathBoxAndKeepsTheFileTitle) {
    QSignalSpy finished(&m_dialog, &ZelDialog::Finished);
    const QString program = MakeFile(QStringLiteral("ramp.txt"));
    Show(ZelDialog::kShowOpen);
    Browse(program);
    EXPECT_EQ(Window().Text1()->text(), program);
    // The file title is the last component of the chosen path, without its directory.
    EXPECT_EQ(m_dialog.FileTitle(), "ramp.txt");

    // A cancelled system dialog leaves what the operator had.
    Browse(QString());
    EXPECT_EQ(Window().Text1()->text(), program);
    EXPECT_EQ(m_dialog.FileTitle(), "ramp.txt");

    Window().Command2()->click();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toString(), program);
    EXPECT_EQ(finished.at(0).at(1).toString(), "ramp.txt");

    // The file title outlives the window: a path typed later still carries it.
    Show(ZelDialog::kShowOpen);
    QTest::keyClicks(Window().Text1(), "/tmp/by-hand.txt");
    // The two arguments now differ on purpose: the path is the one typed by hand, and the title is
    // still that of the last file chosen through Browse.
    Window().Command2()->click();
    ASSERT_EQ(finished.count(), 2);
    EXPECT_EQ(finished.at(1).at(0).toString(), "/tmp/by-hand.txt");
    EXPECT_EQ(finished.at(1).at(1).toString(), "ramp.txt");
}

}  // namespace
}  // namespace tk::dialogserver
