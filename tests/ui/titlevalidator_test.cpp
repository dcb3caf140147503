#include "ui/titlevalidator.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

namespace tk::ui {
namespace {

TEST(TitleValidator, TypedAndPastedDoubleQuotesAreRefused) {
    QLineEdit box;
    TitleValidator validator;
    box.setValidator(&validator);

    QTest::keyClicks(&box, "Kiln \"A\", 1200");
    EXPECT_EQ(box.text(), "Kiln A, 1200");

    QApplication::clipboard()->setText("\"zone 2\"");
    box.paste();
    EXPECT_EQ(box.text(), "Kiln A, 1200zone 2");
    EXPECT_EQ(box.cursorPosition(), box.text().size());

    // The cursor stays after the text it was after.
    QString text = "a\"b\"c";
    int pos = 4;  // after the second quote
    EXPECT_EQ(validator.validate(text, pos), QValidator::Acceptable);
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(pos, 2);
}

}  // namespace
}  // namespace tk::ui
