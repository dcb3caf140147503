/*
 * Drives a field widget that shows its model's caption in a label and, when clicked, puts a line
 * edit in the label's place. The fixture binds two widgets to two models with different checks,
 * and the tests send real mouse and key events, then compare the label, the editor and the model.
 * Typed text stays in the editor until Enter hands it to the model or Escape drops it. The window
 * must be active first, because several expectations depend on keyboard focus.
 */
#include "ui/valuefieldwidget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace tk::ui {
namespace {

using common::FieldCheck;
using common::ValueField;

// A window with two fields and an ordinary text box, shown and active so focus behaves.
class ValueFieldWidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_window.resize(300, 100);
        m_first.setGeometry(8, 8, 57, 17);
        m_second.setGeometry(8, 40, 57, 17);
        m_other.setGeometry(100, 8, 100, 19);
        m_first.SetModel(&m_kp);
        m_second.SetModel(&m_zero);
        m_window.show();
        m_window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_window));
    }

    // Keys go straight to the editor whichever widget has the focus, so a test must open the
    // editor with a click first.
    void Type(ValueFieldWidget& field, const char* text) { QTest::keyClicks(field.Editor(), text); }
    void Key(ValueFieldWidget& field, Qt::Key key) { QTest::keyClick(field.Editor(), key); }

    // Members are destroyed in reverse order: the widgets go before the window that is their
    // parent, which would otherwise delete them itself, and the models go last.
    ValueField m_kp{"0", FieldCheck::kNonNegative};
    ValueField m_zero{"16000", FieldCheck::kAdcZero};
    QWidget m_window;
    ValueFieldWidget m_first{&m_window};
    ValueFieldWidget m_second{&m_window};
    QLineEdit m_other{&m_window};
};

TEST_F(ValueFieldWidgetTest, ShowsItsModelsCaptionOnLightBlue) {
    EXPECT_EQ(m_second.Label()->text(), "16000");
    EXPECT_TRUE(m_second.Label()->isVisible());
    EXPECT_FALSE(m_second.Editor()->isVisible());
    EXPECT_EQ(m_second.Label()->palette().color(QPalette::Window), QColor(192, 192, 255));
    EXPECT_EQ(m_second.Editor()->palette().color(QPalette::Base), QColor(255, 192, 192));
    EXPECT_FALSE(m_second.Editor()->hasFrame());

    // Writers other than the editor (settings loader, zero calibration) set the model directly.
    m_zero.SetCaption(" 15872");
    EXPECT_EQ(m_second.Label()->text(), " 15872");
}

// The leading space belongs to the caption, so it must reach the editor and the selection
// untrimmed.
TEST_F(ValueFieldWidgetTest, ClickOpensTheEditorOverTheLabelWithTheCaptionSelected) {
    m_zero.SetCaption(" 472");
    QTest::mouseClick(&m_second, Qt::LeftButton);

    ASSERT_TRUE(m_second.IsEditing());
    EXPECT_FALSE(m_second.Label()->isVisible());
    EXPECT_TRUE(m_second.Editor()->isVisible());
    EXPECT_EQ(m_second.Editor()->geometry(), m_second.Label()->geometry());
    EXPECT_EQ(m_second.Editor()->geometry(), m_second.rect());
    EXPECT_EQ(m_second.Editor()->text(), " 472");
    EXPECT_EQ(m_second.Editor()->selectedText(), " 472");
    EXPECT_TRUE(m_second.Editor()->hasFocus());
}

// The editor closes on Enter even when the typed value is not taken as it stands: -3 leaves 0 in
// the non-negative field, and 70000 ends as 65535 in the other one.
TEST_F(ValueFieldWidgetTest, EnterCommitsThroughTheFieldsCheck) {
    QTest::mouseClick(&m_first, Qt::LeftButton);
    Type(m_first, "-3");  // replaces the selected caption
    Key(m_first, Qt::Key_Return);
    EXPECT_EQ(m_kp.Caption(), "0");
    EXPECT_FALSE(m_first.IsEditing());
    EXPECT_TRUE(m_first.Label()->isVisible());
    EXPECT_EQ(m_first.Label()->text(), "0");

    // The keypad's Enter commits too.
    QTest::mouseClick(&m_first, Qt::LeftButton);
    Type(m_first, "2.5");
    Key(m_first, Qt::Key_Enter);
    EXPECT_EQ(m_kp.Caption(), "2.5");

    QTest::mouseClick(&m_second, Qt::LeftButton);
    Type(m_second, "70000");
    Key(m_second, Qt::Key_Return);
    EXPECT_EQ(m_zero.Caption(), "65535");
}

TEST_F(ValueFieldWidgetTest, EscapeDropsTheTypedTextAndShowsTheOldCaption) {
    int commits = 0;
    // The hook counts commits in a local variable, so nothing may commit to this model after the
    // test body ends.
    m_zero.SetCommitHook([&commits] { ++commits; });
    QTest::mouseClick(&m_second, Qt::LeftButton);
    Type(m_second, "99");
    Key(m_second, Qt::Key_Escape);

    EXPECT_EQ(m_zero.Caption(), "16000");
    EXPECT_EQ(commits, 0);
    EXPECT_FALSE(m_second.IsEditing());
    EXPECT_EQ(m_second.Label()->text(), "16000");

    // Reopening must start from the model's 16000, not the abandoned 99. Enter on the unchanged
    // text still counts as a commit.
    QTest::mouseClick(&m_second, Qt::LeftButton);
    EXPECT_EQ(m_second.Editor()->text(), "16000");
    Key(m_second, Qt::Key_Return);
    EXPECT_EQ(commits, 1);
}

TEST_F(ValueFieldWidgetTest, OnlyEnterOrEscapeCloseAnEditorAndSeveralStayOpen) {
    QTest::mouseClick(&m_first, Qt::LeftButton);
    Type(m_first, "5");
    QTest::mouseClick(&m_second, Qt::LeftButton);
    Type(m_second, "7");
    QTest::mouseClick(&m_other, Qt::LeftButton);
    // Without this the test would prove nothing about losing the focus, since the editors stay
    // open only in spite of it.
    ASSERT_TRUE(m_other.hasFocus());

    for (ValueFieldWidget* field : {&m_first, &m_second}) {
        EXPECT_TRUE(field->IsEditing());
        EXPECT_FALSE(field->Label()->isVisible());
    }
    EXPECT_EQ(m_first.Editor()->text(), "5");
    EXPECT_EQ(m_second.Editor()->text(), "7");
    // The old captions stay the values in use until the operator confirms.
    EXPECT_EQ(m_kp.Caption(), "0");
    EXPECT_EQ(m_zero.Caption(), "16000");

    // A click into an open editor edits it; it does not reopen it and lose the typed text.
    QTest::mouseClick(m_first.Editor(), Qt::LeftButton);
    EXPECT_EQ(m_first.Editor()->text(), "5");
    Key(m_first, Qt::Key_Return);
    EXPECT_EQ(m_kp.Caption(), "5");
    // Confirming one field leaves the other one's pending edit alone.
    EXPECT_TRUE(m_second.IsEditing());
}

}  // namespace
}  // namespace tk::ui
