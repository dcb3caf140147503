// The program editor on the whole window and a virtual board process, driven by the keyboard as
// an operator without a mouse does: three segments typed into the table, "Use", the program
// frame's Start, and the setpoint following the program; then a start set for later from the
// editor, shown counting down in the program frame and the editor, and taken when it comes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>

#include "control/program.h"
#include "support/eventloop.h"
#include "support/windowrig.h"
#include "ui/programeditor.h"

namespace tk::ui {
namespace {

using testing::PumpUntil;

class ProgramEditorWindowTest : public testing::WindowRig {
protected:
    void SetUp() override {
        // The operator's programs folder goes into the test's own folder.
        ASSERT_TRUE(m_data.isValid());
        qputenv("XDG_DATA_HOME", m_data.path().toUtf8());
        StartWindow({"--speed", "20"});
    }

    // The editor as the window's "Programs" button opens it.
    ProgramEditor* OpenEditor() {
        for (QPushButton* button : m_window.findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("Programs")) button->click();
        }
        ProgramEditor* editor = m_controller->Editor();
        if (!editor) return nullptr;
        QApplication::setActiveWindow(editor);
        EXPECT_TRUE(QTest::qWaitForWindowActive(editor));
        return editor;
    }
    // Text into the table's current cell, then Tab, as the operator does.
    static void TypeCell(QTableWidget* table, const QString& text) {
        if (!text.isEmpty()) {
            if (QApplication::focusWidget() == table) QTest::keyClick(table, Qt::Key_F2);
            if (!qobject_cast<QComboBox*>(QApplication::focusWidget())) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
            }
            QTest::keyClicks(QApplication::focusWidget(), text);
        }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCoreApplication::processEvents();
    }
    static void Press(QWidget* button) {
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        QCoreApplication::processEvents();
    }

    QTemporaryDir m_data;
};

TEST_F(ProgramEditorWindowTest, ProgramTypedByKeyboardRunsOnTheBoardAndStartsLater) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    WaitTicks(2);
    ProgramEditor* editor = OpenEditor();
    ASSERT_TRUE(editor);
    auto* name = editor->findChild<QLineEdit*>(QStringLiteral("nameEdit"));
    auto* table = editor->findChild<QTableWidget*>(QStringLiteral("segmentTable"));
    ASSERT_TRUE(name && table);

    name->setFocus();
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Window firing"));
    QTest::keyClick(name, Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);  // past "Start from" to the table
    // 20 -> 200 in a minute, 200 -> 250 in a minute, down to 100 in a minute.
    for (const auto& [target, time] :
         {std::pair{"200", "0:01"}, std::pair{"250", "0:01"}, std::pair{"100", "0:01"}}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Insert, Qt::ControlModifier);
        TypeCell(table, QString::fromLatin1(target));
        TypeCell(table, QStringLiteral("T"));  // Time
        TypeCell(table, QString::fromLatin1(time));
    }
    ASSERT_EQ(editor->Document().segments.size(), 3u);

    // "Use" saves the program into the operator's folder and loads it into the program frame;
    // Start there runs it.
    Press(editor->findChild<QPushButton*>(QStringLiteral("useButton")));
    const QString saved = editor->FilePath();
    ASSERT_FALSE(saved.isEmpty());
    EXPECT_TRUE(saved.startsWith(m_data.path())) << saved.toStdString();
    auto loaded = control::LoadProgramFile(saved.toStdString(), "saved");
    ASSERT_TRUE(loaded.Ok()) << loaded.Error().Message();
    const control::ProgramTable expected = {{20, 1, 0}, {200, 1, 0}, {250, 1, 0}, {100, 0, 0}};
    EXPECT_EQ(loaded.Value(), expected);
    Ui::MainWindow& form = m_window.Form();
    EXPECT_EQ(form.Text17->toPlainText(), QFileInfo(saved).fileName());

    ASSERT_TRUE(
        m_controller->Door().SetMode(control::PowerMode::kPid, station::Source::kTest).Ok());
    QApplication::setActiveWindow(&m_window);
    Press(form.Command15);
    QElapsedTimer since;
    since.start();
    ASSERT_EQ(m_controller->Cycle().Program().State(), control::ProgramState::kRunning);
    // Row 1 climbs 180 C a minute from 20: the setpoint each tick is on that ramp (a tick late
    // at most), tick after tick.
    for (int look = 0; look < 3; ++look) {
        WaitTicks(3);
        const double setpoint = m_controller->Cycle().State().setpoint;
        const double onTheRamp = 20.0 + 3.0 * static_cast<double>(since.elapsed()) / 1000.0;
        EXPECT_LE(setpoint, onTheRamp + 0.5) << look;
        EXPECT_GE(setpoint, onTheRamp - 3.0 * 1.5) << look;
    }
    EXPECT_GT(m_controller->Cycle().State().setpoint, 25.0);

    // A start for later from the editor: the program stops waiting, both windows count down.
    Press(form.Command16);
    QApplication::setActiveWindow(editor);
    auto* time = editor->findChild<QTimeEdit*>(QStringLiteral("startAtTime"));
    ASSERT_TRUE(time);
    // The field offers an hour from now; the operator makes it two: Up on the hours.
    const QTime offered = time->time();
    time->setFocus();
    time->setCurrentSection(QDateTimeEdit::HourSection);
    QTest::keyClick(time, Qt::Key_Up);
    ASSERT_EQ(time->time(), offered.addSecs(3600));
    QDateTime inTwoHours(QDate::currentDate(), time->time());
    if (inTwoHours <= QDateTime::currentDateTime()) inTwoHours = inTwoHours.addDays(1);
    // The editor sees the program stopped at its next look (once a second).
    auto* startAt = editor->findChild<QPushButton*>(QStringLiteral("startAtButton"));
    ASSERT_TRUE(PumpUntil([&] { return startAt->isEnabled(); }));
    Press(startAt);
    const auto& waiting = m_controller->Door().WaitingStart();
    ASSERT_TRUE(waiting)
        << editor->findChild<QLabel*>(QStringLiteral("messageLabel"))->text().toStdString();
    EXPECT_EQ(waiting->when.toLocalTime().toString(QStringLiteral("HH:mm")),
              inTwoHours.toString(QStringLiteral("HH:mm")));
    WaitTicks(3);
    EXPECT_EQ(m_controller->Cycle().Program().State(), control::ProgramState::kStopped);
    const QString countdown = form.Label54->text();
    const bool today = inTwoHours.date() == QDate::currentDate();
    EXPECT_EQ(countdown,
              (today ? QStringLiteral("Starts at ")
                     : QStringLiteral("Starts ") + QLocale::c().toString(inTwoHours, "ddd ")) +
                  inTwoHours.toString(QStringLiteral("HH:mm")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^in (1:5\\d|2:00):\\d\\d$"))
                    .match(form.Label56->text())
                    .hasMatch())
        << form.Label56->text().toStdString();
    // The countdown moves on with the clock.
    const QString left = form.Label56->text();
    ASSERT_TRUE(PumpUntil([&] { return form.Label56->text() != left; }));
    auto* waitingLabel = editor->findChild<QLabel*>(QStringLiteral("waitingLabel"));
    ASSERT_TRUE(PumpUntil([&] { return waitingLabel->text().startsWith("Starts at "); }));
    EXPECT_TRUE(editor->findChild<QPushButton*>(QStringLiteral("cancelStartButton"))->isEnabled());

    // The time comes (the furnace's own look, a little early in the test): the program runs.
    EXPECT_TRUE(m_controller->Door().TakeDueStart(m_controller->Door().WaitingStart()->when));
    EXPECT_EQ(m_controller->Cycle().Program().State(), control::ProgramState::kRunning);
    ASSERT_TRUE(PumpUntil([&] { return form.Label54->text() == QStringLiteral("Running..."); }));
    EXPECT_TRUE(PumpUntil([&] { return form.Label56->text().startsWith("Segment"); }));
    ASSERT_TRUE(PumpUntil([&] { return waitingLabel->text().isEmpty(); }));
}

}  // namespace
}  // namespace tk::ui
