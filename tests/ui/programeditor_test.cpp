/*
 * Drives the program editor through its widgets and checks the document behind them, the list of
 * issues and the files it writes. The fixture supplies limits, folders and two callbacks: one
 * tells the editor which program is running, the other records the file that "Use" hands over.
 * Edits go from a table cell into the document, where they are checked against the limits; a
 * refused document can still be edited and undone, but not saved or used. Tests that type need
 * Show first, because the keys go to the widget that has the focus.
 */
#include "ui/programeditor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>
#include <optional>

#include "control/program.h"

namespace tk::ui {
namespace {

using control::ProgramTable;

class ProgramEditorTest : public ::testing::Test {
protected:
    // The limits are chosen for the tests: 1200 degrees lies below the glaze template's 1222, and
    // cooling at 200 C/h gives round times. The callbacks capture the fixture, so a test can
    // change m_running while its editor is open.
    ProgramEditor::Options MakeOptions() {
        ProgramEditor::Options options;
        options.limits.overTemperatureLimit = 1200;
        options.limits.maxCoolRate = 200;
        options.libraryFolder = QStringLiteral(THERMOKIT_EXAMPLES "/programs");
        options.userFolder = m_dir.path() + QStringLiteral("/programs");
        options.runningProgram = [this] { return m_running; };
        options.use = [this](const QString& path) { m_used = path; };
        return options;
    }
    // Without an active window QApplication::focusWidget() may be null and the typed keys would
    // have nowhere to go. A failed ASSERT here leaves only this helper, not the test that called
    // it.
    void Show(ProgramEditor& editor) {
        editor.show();
        QApplication::setActiveWindow(&editor);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    }
    // Types text into the table's current cell and leaves it with Tab, as an operator does: F2
    // opens the cell unless Tab already did, Ctrl+A selects what a text cell holds.
    static void TypeCell(QTableWidget* table, const QString& text) {
        // An empty text leaves the cell as it is and only moves on with Tab.
        if (!text.isEmpty()) {
            // Focus on the table itself means that no cell editor is open. After F2 the focus
            // widget is the editor, so it is asked for again on the lines below.
            if (QApplication::focusWidget() == table) QTest::keyClick(table, Qt::Key_F2);
            // A combo box picks its entry by the typed letter and has no text to select.
            if (!qobject_cast<QComboBox*>(QApplication::focusWidget())) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
            }
            QTest::keyClicks(QApplication::focusWidget(), text);
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Lets pending events run, so that the next call finds the focus where Tab has taken it.
        QCoreApplication::processEvents();
    }
    // Reads the texts from the list widget, as the operator sees them. An empty list means that
    // nothing is refused or remarked on.
    static QStringList Issues(ProgramEditor& editor) {
        QStringList texts;
        auto* list = editor.findChild<QListWidget*>(QStringLiteral("issueList"));
        for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
        return texts;
    }

    QTemporaryDir m_dir;
    // Empty while no program runs; the editor gets it through the runningProgram callback.
    std::optional<RunningProgram> m_running;
    // Stays empty until "Use" has accepted the program and hands its path over.
    QString m_used;
};

TEST_F(ProgramEditorTest, ThreeSegmentsByKeyboardSaveToWhatTheLoaderReads) {
    ProgramEditor editor(MakeOptions());
    Show(editor);
    auto* table = editor.findChild<QTableWidget*>(QStringLiteral("segmentTable"));
    auto* name = editor.findChild<QLineEdit*>(QStringLiteral("nameEdit"));
    ASSERT_TRUE(table && name);

    name->setFocus();
    // Selects the name already there, so that typing replaces it.
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Keyboard firing"));
    QTest::keyClick(name, Qt::Key_Return);
    QTest::keyClick(name, Qt::Key_Tab);  // editing finished

    QTest::keyClick(name, Qt::Key_Tab);                         // on to the start temperature
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);  // and on to the table
    // Row 1: 600 degrees at 100 C/h, an hour's soak, relay 1 on, holdback.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Insert, Qt::ControlModifier);
    // The new row must also become current at its first column, since TypeCell types wherever the
    // current cell is.
    ASSERT_EQ(table->rowCount(), 1);
    ASSERT_EQ(table->currentColumn(), 0);
    TypeCell(table, QStringLiteral("600"));
    TypeCell(table, QStringLiteral("R"));  // Rate
    TypeCell(table, QStringLiteral("100"));
    TypeCell(table, QString());  // "Ramp takes" is worked out
    TypeCell(table, QStringLiteral("1:00"));
    TypeCell(table, QStringLiteral("On"));
    TypeCell(table, QString());             // relay 2 unchanged
    // Sent to the table, not to an editor: the holdback cell is switched with Space and needs no
    // text.
    QTest::keyClick(table, Qt::Key_Space);  // holdback
    // Row 2: to 1000 in 2:00.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Insert, Qt::ControlModifier);
    ASSERT_EQ(table->rowCount(), 2);
    TypeCell(table, QStringLiteral("1000"));
    TypeCell(table, QStringLiteral("T"));  // Time
    TypeCell(table, QStringLiteral("2:00"));
    // Row 3: down to 100 as fast as the furnace cools (200 C/h: 4:30).
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Insert, Qt::ControlModifier);
    ASSERT_EQ(table->rowCount(), 3);
    TypeCell(table, QStringLiteral("100"));
    TypeCell(table, QStringLiteral("A"));  // As fast as possible

    const auto& document = editor.Document();
    ASSERT_EQ(document.segments.size(), 3u);
    EXPECT_EQ(document.header, "Keyboard firing");
    EXPECT_TRUE(document.segments[0].Holdback());
    // Column 3 holds the worked-out ramp time. For a row given by time it repeats the 2:00 that
    // was typed.
    EXPECT_EQ(table->item(1, 3)->text(), QStringLiteral("2:00"));
    // From 1000 down to 100 is 900 degrees, which at the 200 C/h limit takes 4.5 hours.
    EXPECT_EQ(table->item(2, 3)->text(), QStringLiteral("4:30"));
    EXPECT_TRUE(Issues(editor).isEmpty()) << Issues(editor).join('\n').toStdString();

    // "Use" saves into the operator's folder and hands the file over.
    editor.findChild<QPushButton*>(QStringLiteral("useButton"))->click();
    ASSERT_FALSE(m_used.isEmpty());
    EXPECT_EQ(m_used, m_dir.path() + QStringLiteral("/programs/Keyboard firing.txt"));
    auto loaded = control::LoadProgramFile(m_used.toStdString(), "Keyboard firing.txt");
    ASSERT_TRUE(loaded.Ok()) << loaded.Error().Message();
    // A file row holds a starting temperature and the minutes until the next row. From 20 to 600
    // at 100 C/h is 5.8 hours or 348 minutes; then come the 60 minute soak, 120 minutes up to 1000
    // and 270 minutes of cooling. The last row only gives the end temperature.
    const ProgramTable expected = {
        {20, 348, 33}, {600, 60, 32}, {600, 120, 0}, {1000, 270, 0}, {100, 0, 0}};
    EXPECT_EQ(loaded.Value(), expected);

    // The operator's programs list shows it by name with its total time and top temperature.
    auto* mine = editor.findChild<QListWidget*>(QStringLiteral("myPrograms"));
    ASSERT_EQ(mine->count(), 1);
    // The total is 348 + 60 + 120 + 270 = 798 minutes, which is 13:18.
    EXPECT_EQ(mine->item(0)->text(), QStringLiteral("Keyboard firing   13:18   1000 \u00B0C"));
}

TEST_F(ProgramEditorTest, RefusalsStopSavingAndUndoRestores) {
    ProgramEditor editor(MakeOptions());
    Show(editor);
    ASSERT_TRUE(
        editor.OpenFile(QStringLiteral(THERMOKIT_EXAMPLES "/programs/steel-temper-200.txt")));
    auto* table = editor.findChild<QTableWidget*>(QStringLiteral("segmentTable"));
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(table->item(0, 2)->text(), QStringLiteral("200"));  // shown as its rate
    // Changing the item's text takes the same way into the document as a finished cell edit, and
    // makes one undo step.
    table->item(0, 0)->setText(QStringLiteral("1250"));
    // The document takes the value although it is over the limit; the refusal stops saving and
    // using, not editing.
    EXPECT_EQ(editor.Document().segments[0].target, 1250);
    ASSERT_FALSE(Issues(editor).isEmpty());
    EXPECT_TRUE(Issues(editor).front().startsWith(QStringLiteral(
        "Refused: Row 1: the target 1250 \u00B0C is above the over-temperature limit")));
    const QString path = m_dir.path() + QStringLiteral("/hot.txt");
    EXPECT_FALSE(editor.SaveTo(path));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(editor.findChild<QLabel*>(QStringLiteral("messageLabel"))
                    ->text()
                    .startsWith(QStringLiteral("Not saved. Row 1:")));
    // "Use" has to save first, so the same refusal keeps the callback from being called.
    editor.findChild<QPushButton*>(QStringLiteral("useButton"))->click();
    EXPECT_TRUE(m_used.isEmpty());

    editor.UndoStack()->undo();
    EXPECT_EQ(editor.Document().segments[0].target, 200);
    EXPECT_EQ(table->item(0, 0)->text(), QStringLiteral("200"));
    EXPECT_TRUE(editor.SaveTo(path));
    // Redo still works after the save in between, so saving must not clear the undo stack.
    editor.UndoStack()->redo();
    EXPECT_EQ(editor.Document().segments[0].target, 1250);

    // Duplicate, move and remove work on the current row and undo as one step each.
    editor.UndoStack()->undo();
    // The row buttons act on the current row, so it is set explicitly.
    table->setCurrentCell(0, 0);
    // The copy goes in below and becomes the current row. That is why "up" then moves the copy,
    // now 150, above the 200, and "remove" takes the 150 away.
    editor.findChild<QPushButton*>(QStringLiteral("duplicateButton"))->click();
    table->item(1, 0)->setText(QStringLiteral("150"));
    editor.findChild<QPushButton*>(QStringLiteral("upButton"))->click();
    ASSERT_EQ(editor.Document().segments.size(), 2u);
    EXPECT_EQ(editor.Document().segments[0].target, 150);
    EXPECT_EQ(editor.Document().segments[1].target, 200);
    editor.findChild<QPushButton*>(QStringLiteral("removeButton"))->click();
    EXPECT_EQ(editor.Document().segments.size(), 1u);
    // The first undo brings the removed row back (150, 200), the second takes back the move (200,
    // 150).
    editor.UndoStack()->undo();
    editor.UndoStack()->undo();
    EXPECT_EQ(editor.Document().segments[0].target, 200);
    EXPECT_EQ(editor.Document().segments[1].target, 150);
}

TEST_F(ProgramEditorTest, RunningProgramIsShownAndNotChanged) {
    // Row 1 is the first row, so rows are counted from one. With 15 minutes left in it and 30 in
    // the second row, the banner must say 0:45 left in all.
    m_running = RunningProgram{QStringLiteral("firing.txt"),
                               {{20, 60, 0}, {600, 30, 0}, {600, 0, 0}},
                               1,
                               15 * 60000.0,
                               false};
    ProgramEditor::Options options = MakeOptions();
    // A fixed time keeps the result independent of when the test is run.
    options.now = [] { return QDateTime(QDate(2026, 1, 2), QTime(10, 0)); };
    ProgramEditor editor(options);
    Show(editor);
    auto* banner = editor.findChild<QLabel*>(QStringLiteral("runningLabel"));
    EXPECT_TRUE(banner->isVisible());
    EXPECT_TRUE(
        banner->text().contains(QStringLiteral("firing.txt, row 1, 0:15 left in the row, "
                                               "0:45 left in all")))
        << banner->text().toStdString();
    EXPECT_TRUE(banner->text().contains(QStringLiteral("cannot be edited")));
    EXPECT_FALSE(editor.findChild<QPushButton*>(QStringLiteral("useButton"))->isEnabled());

    ASSERT_TRUE(
        editor.OpenFile(QStringLiteral(THERMOKIT_EXAMPLES "/programs/steel-temper-200.txt")));
    const QString running = m_dir.path() + QStringLiteral("/firing.txt");
    // The running program is known here by its name alone, so a file called firing.txt is refused
    // in this folder too, while firing-copy.txt may be written.
    EXPECT_FALSE(editor.SaveTo(running));
    EXPECT_FALSE(QFile::exists(running));
    EXPECT_TRUE(editor.SaveTo(m_dir.path() + QStringLiteral("/firing-copy.txt")));

    m_running.reset();
    // Asks the runningProgram callback again; with nothing running the banner goes and "Use" is
    // enabled.
    editor.RefreshRunning();
    EXPECT_FALSE(banner->isVisible());
    EXPECT_TRUE(editor.findChild<QPushButton*>(QStringLiteral("useButton"))->isEnabled());
}

TEST_F(ProgramEditorTest, TemplatesOpenAsCopies) {
    // The window is not shown, since click() and setCurrentIndex() work without focus.
    ProgramEditor editor(MakeOptions());
    auto* templates = editor.findChild<QComboBox*>(QStringLiteral("templateCombo"));
    ASSERT_GE(templates->count(), 6);
    const int glaze =
        templates->findText(QStringLiteral("Cone 6 glaze firing (about 1222 \u00B0C) "
                                           "with a slow cool"));
    // findText gives -1 when no entry matches, which must not be used as an index.
    ASSERT_GE(glaze, 0);
    templates->setCurrentIndex(glaze);
    editor.findChild<QPushButton*>(QStringLiteral("openTemplateButton"))->click();
    EXPECT_EQ(editor.Document().segments.size(), 5u);
    EXPECT_TRUE(editor.FilePath().isEmpty());  // saving never writes into the library
    // Over this furnace's 1200 degree limit: the template is refused until it is changed.
    EXPECT_TRUE(Issues(editor).join('\n').contains(QStringLiteral("Row 3: the target 1222")));
}

}  // namespace
}  // namespace tk::ui
namespace tk::ui {
namespace {
TEST_F(ProgramEditorTest, TypingIntoACellReplacesItWhole) {
    ProgramEditor editor(MakeOptions());
    Show(editor);
    auto* table = editor.findChild<QTableWidget*>(QStringLiteral("segmentTable"));
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Insert, Qt::ControlModifier);
    ASSERT_EQ(table->rowCount(), 1);
    // The first key opens the cell's editor with that key in place of the old text; the others
    // go to the editor, which has the focus from then on.
    for (const QChar c : QStringLiteral("100")) {
        // The focus widget is asked for anew at each key: the table gets the "1" and the opened
        // editor the two zeros. If the first key only opened the editor, 00 would be left.
        QTest::keyClicks(QApplication::focusWidget(), QString(c));
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(editor.Document().segments[0].target, 100);
}
}  // namespace
}  // namespace tk::ui
