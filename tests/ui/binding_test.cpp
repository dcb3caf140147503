// Controls bound to model fields: an operator's change reaches the model, a refresh reaches the
// control, and a refresh never changes the model through the control's own signals.
#include "ui/binding.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QWidget>
#include <string>

#include "ui/errorpresenter.h"

namespace tk::ui {
namespace {

enum class Mode { kFirst, kSecond, kThird };

TEST(BindingsTest, AnOperatorsChangeWritesTheFieldAndCallsItsFollower) {
    QWidget parent;
    auto* box = new QCheckBox(&parent);
    auto* list = new QComboBox(&parent);
    list->addItems({"a", "b", "c"});
    auto* text = new QLineEdit(&parent);
    std::vector<QAbstractButton*> options{new QRadioButton(&parent), new QRadioButton(&parent),
                                          new QRadioButton(&parent)};
    bool flag = false;
    int row = 0;
    std::string typed = "start";
    Mode mode = Mode::kFirst;
    int followed = 0;
    Bindings bindings;
    bindings.Bind(box, flag);
    bindings.Bind(list, row);
    bindings.Bind(text, typed);
    bindings.Bind(options, mode, [&] { ++followed; });
    // A bound control starts showing its field.
    EXPECT_EQ(text->text(), "start");
    EXPECT_TRUE(options[0]->isChecked());

    followed = 0;
    box->click();
    list->setCurrentIndex(2);
    text->setText("typed");
    options[2]->click();
    EXPECT_TRUE(flag);
    EXPECT_EQ(row, 2);
    EXPECT_EQ(typed, "typed");
    EXPECT_EQ(mode, Mode::kThird);
    EXPECT_EQ(followed, 1);  // the option turned off is no change of its own
}

TEST(BindingsTest, RefreshShowsTheFieldsAndRunsTheFollowers) {
    QWidget parent;
    auto* box = new QCheckBox(&parent);
    auto* list = new QComboBox(&parent);
    list->addItems({"a", "b"});
    std::vector<QAbstractButton*> options{new QRadioButton(&parent), new QRadioButton(&parent)};
    bool flag = false;
    int row = 0;
    Mode mode = Mode::kFirst;
    Mode followedMode = Mode::kFirst;
    Bindings bindings;
    bindings.Bind(box, flag);
    bindings.Bind(list, row);
    bindings.Bind(options, mode, [&] { followedMode = mode; });

    flag = true;
    row = 1;
    mode = Mode::kSecond;
    bindings.Refresh();
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(list->currentIndex(), 1);
    EXPECT_TRUE(options[1]->isChecked());
    EXPECT_FALSE(options[0]->isChecked());
    EXPECT_EQ(followedMode, Mode::kSecond);
}

TEST(BindingsTest, ARefreshTheControlCannotShowLeavesTheFieldAsItWas) {
    QWidget parent;
    auto* list = new QComboBox(&parent);
    list->addItems({"a", "b"});
    auto* text = new QLineEdit(&parent);
    text->setMaxLength(4);
    std::vector<QAbstractButton*> options{new QRadioButton(&parent), new QRadioButton(&parent)};
    int row = 1;
    std::string typed = "x";
    Mode mode = Mode::kFirst;
    Bindings bindings;
    bindings.Bind(list, row);
    bindings.Bind(text, typed);
    bindings.Bind(options, mode);

    // The list has no such row and the box takes four characters: the controls show what they
    // can, and their change signals write nothing back.
    row = 5;
    typed = "longer than four";
    mode = Mode::kThird;
    bindings.Refresh();
    EXPECT_EQ(row, 5);
    EXPECT_EQ(typed, "longer than four");
    EXPECT_EQ(mode, Mode::kThird);
    EXPECT_EQ(text->text(), "long");
    // The operator's next change is taken as ever.
    list->setCurrentIndex(0);
    EXPECT_EQ(row, 0);
}

TEST(ErrorPresenterTest, EachFailureShowsTheWayItAsks) {
    QWidget window;
    ErrorPresenter errors(window);
    QStringList shown;
    QObject::connect(
        &errors, &ErrorPresenter::messageShown,
        [&](const QString& title, const QString& text) { shown << title + ": " + text; });

    common::ActionError notice;
    notice.message = "The board on ttyUSB0 is not answering.";
    notice.show = common::ActionError::Show::kNotice;
    window.show();
    errors.Show(notice);
    EXPECT_EQ(errors.NoticeText(), "The board on ttyUSB0 is not answering.");
    EXPECT_TRUE(shown.isEmpty());
    EXPECT_TRUE(window.findChildren<QMessageBox*>().isEmpty());

    errors.Show(Failure("save the screenshot", "/x/y.bmp", "Cannot write /x/y.bmp."));
    EXPECT_EQ(shown, QStringList{"Error: Cannot write /x/y.bmp."});
    const auto boxes = window.findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.front()->text(), "Cannot write /x/y.bmp.");
    EXPECT_EQ(boxes.front()->windowModality(), Qt::NonModal);
    // A message box leaves the notice as it was.
    EXPECT_EQ(errors.NoticeText(), "The board on ttyUSB0 is not answering.");

    errors.ClearNotice();
    EXPECT_TRUE(errors.NoticeText().isEmpty());
    delete boxes.front();
}

}  // namespace
}  // namespace tk::ui
