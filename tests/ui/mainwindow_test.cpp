/*
 * Constructs the real main window for each test and checks its start state: positions, captions,
 * list entries, defaults, colours, and the way the About box opens and closes. Widgets are looked
 * up by object name through the fixture's lookup, so those names are part of what the tests pin
 * down. Most tests read the window without showing it; the ones about what covers what and about
 * the About box show it first. The table-driven tests report a mismatch and carry on with the next
 * row, so one run lists every control that is off.
 */
#include "ui/mainwindow.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>

#include "ui/aboutbox.h"
#include "ui/led.h"
#include "ui/valuefieldwidget.h"

namespace tk::ui {
namespace {

// Collects the item texts in list order, so comparing the result with a QStringList checks order,
// count and spelling at once. A list without items gives an empty result.
QStringList Entries(const QComboBox* list) {
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) entries << list->itemText(i);
    return entries;
}

// Check boxes, radio buttons and push buttons are all reached through QAbstractButton, so one
// branch serves the three. Label and line edit texts come back raw: a mnemonic ampersand written
// as && stays doubled in a title, which is why the Frame5 row expects two.
QString CaptionOf(const QWidget* widget) {
    if (auto* frame = qobject_cast<const QGroupBox*>(widget)) return frame->title();
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    if (auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    if (auto* box = qobject_cast<const QLineEdit*>(widget)) return box->text();
    // A null QString compares equal to an empty one, so widgets without text of their own, such as
    // the lamps and the tab widget, match an expected caption of "".
    return {};
}

// Google Test constructs a fresh fixture for each TEST_F, so a test may move the window, hide the
// panel or overwrite a model without affecting the next.
class MainWindowTest : public ::testing::Test {
protected:
    // Searches the whole widget tree below the window, at any depth. The type counts as well as
    // the name: a widget with the right name but another class is reported as not found.
    template <typename T = QWidget>
    T* Find(const char* name) {
        T* widget = m_window.findChild<T*>(QString::fromLatin1(name));
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void.
        // The caller therefore goes on with a null pointer after the failure is recorded.
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    MainWindow m_window;
};

struct ControlCase {
    const char* name;
    QRect geometry;  // relative to the control's container
    const char* caption;
};

TEST_F(MainWindowTest, ControlsSitWhereTheLayoutPutsThemWithTheirCaptions) {
    // Positions count from the parent widget, so equal rectangles in different frames, as with
    // LED1 and LED2, do not overlap. When a control moves to another container, its row changes
    // even if it looks unmoved on screen.
    const ControlCase cases[] = {
        {"Frame9", {8, 8, 937, 601}, ""},
        {"Image1", {216, 160, 572, 76}, ""},
        {"Command20", {352, 248, 81, 25}, "About"},
        {"List1", {352, 280, 257, 82}, ""},
        {"Command24", {352, 368, 113, 25}, "Search for devices"},
        {"Command22", {472, 368, 81, 25}, "Use selected"},
        {"Command23", {560, 368, 49, 25}, "Exit"},
        {"Frame4", {8, 8, 209, 81}, "Power control"},
        {"Frame1", {8, 96, 209, 105}, "ADC settings"},
        {"Frame2", {8, 208, 169, 241}, "Logging"},
        {"Frame6", {184, 208, 225, 241}, "PID parameters"},
        {"Frame5", {8, 456, 185, 153}, "Setpoint && program control"},
        {"Frame7", {200, 456, 353, 73}, "Relay 1"},
        {"Frame8", {200, 536, 353, 73}, "Relay 2"},
        {"Label3", {280, 8, 129, 33}, ""},
        {"Label4", {280, 48, 129, 33}, ""},
        {"Label18", {280, 88, 129, 33}, ""},
        {"Label20", {280, 128, 129, 33}, ""},
        {"Picture1", {416, 8, 529, 441}, ""},
        {"SSTab1", {560, 464, 265, 145}, ""},
        {"Command18", {864, 464, 81, 25}, "About"},
        {"Command19", {864, 496, 81, 25}, "Exit"},
        {"LED1", {324, 14, 25, 25}, ""},
        {"LED2", {324, 14, 25, 25}, ""},
        {"Option3", {88, 18, 61, 17}, "Manual"},
        {"Command1", {120, 18, 73, 21}, "<- Update"},
        {"Check11", {8, 114, 209, 17}, "Enable gain scheduling"},
        {"Command9", {8, 136, 209, 23}, "Load gain sched file"},
        {"Command8", {8, 210, 209, 23}, "Reset integral"},
        {"Command14", {8, 42, 169, 23}, "Load program"},
        {"Command17", {120, 104, 57, 23}, "Hold"},
        {"Option8", {152, 18, 81, 17}, "Programmed"},
        {"Command13", {280, 16, 41, 21}, "OFF"},
        {"Check6", {8, 150, 153, 17}, "Output power"},
        {"Command5", {8, 196, 153, 21}, "Clear file"},
        {"Label15", {8, 220, 153, 17}, "Not logging."},
        {"Label43", {4, 45, 49, 17}, "Y upper:"},
        {"Text28", {56, 44, 197, 19}, "Process & setpoint temperature (°C)"},
        {"Command21", {8, 78, 113, 25}, "Reset display"},
        {"Command25", {136, 78, 113, 25}, "Screenshot"},
    };
    for (const auto& c : cases) {
        const QWidget* control = Find(c.name);
        // The lookup has already recorded the failure, so the row is skipped and the rest are
        // still checked.
        if (!control) continue;
        EXPECT_EQ(control->geometry(), c.geometry) << c.name;
        // The table holds UTF-8; read as Latin-1, the degree sign in Text28 would become two
        // characters and the comparison would fail.
        EXPECT_EQ(CaptionOf(control), QString::fromUtf8(c.caption)) << c.name;
    }
    // Only the corner is compared, which leaves the width and height of this list free.
    EXPECT_EQ(Find("Combo8")->geometry().topLeft(), QPoint(360, 176));
    EXPECT_EQ(Find("Frame9")->parentWidget(), &m_window);
    EXPECT_EQ(Find("LED2")->parentWidget(), Find("Frame8"));
    EXPECT_NE(qobject_cast<Led*>(Find("LED1")), nullptr);
}

TEST_F(MainWindowTest, ChartSettingsStartWithTheirDefaultsAndTooltips) {
    const std::pair<const char*, const char*> boxes[] = {
        {"Text31", "100"},
        {"Text26", "My chart title (00/00/00)"},
        {"Text27", "Time (minutes)"},
        {"Text29", "Time (minutes)"},
        {"Text30", "Ambient (°C)"},
        {"Text32", "0"},
        {"Text33", "100"},
        {"Text34", "10"},
        {"Text35", "20"},
        {"Text37", "10"},
        {"Text38", "5"},
        {"Text39", "2"},
        {"Text36", "2"},
        {"Text4", ""},
    };
    for (const auto& [name, text] : boxes) {
        if (auto* box = Find<QLineEdit>(name)) {
            EXPECT_EQ(box->text(), QString::fromUtf8(text)) << name;
        }
    }
    // The count is asserted before the titles are read, so a missing tab stops the test here.
    auto* tabs = Find<QTabWidget>("SSTab1");
    // The chart's own four; what goes beyond them has windows of its own.
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(0), "Display");
    EXPECT_EQ(tabs->tabText(1), "Titles");
    EXPECT_EQ(tabs->tabText(2), "Scale");
    EXPECT_EQ(tabs->tabText(3), "Lines");
    EXPECT_EQ(tabs->currentIndex(), 0);
    for (const char* name : {"Check1", "Check10", "Check12"}) {
        EXPECT_EQ(Find<QCheckBox>(name)->text(), "Show") << name;
    }
    EXPECT_EQ(Find("Command21")->toolTip(), "Reset the display (erase it and start a new scan)");
    EXPECT_EQ(Find("Command25")->toolTip(),
              "Saves a BMP screenshot of the chart to the program directory");
}

TEST_F(MainWindowTest, ListsHoldTheirEntriesAndStartSelections) {
    struct ListCase {
        const char* name;
        QStringList entries;
        // Index into the entries, or -1 when nothing is selected. For Combo8, 2 means "K".
        int selected;
    };
    // These two lists differ from each other only in the capital letter. The comparison is
    // case-sensitive, so they cannot be merged.
    const QStringList comparison{"Less than", "Greater than"};
    const QStringList joining{"and", "or"};
    const QStringList second{"less than", "greater than"};
    // The Combo1 values double at each step, from 0.455 up to 0.455 * 128 = 58.24; an inserted or
    // dropped entry would shift the index of those after it.
    const ListCase cases[] = {
        {"Combo8", {"E", "J", "K", "N", "T"}, 2},
        {"Combo1", {"0.455", "0.91", "1.82", "3.64", "7.28", "14.56", "29.12", "58.24"}, -1},
        {"Combo2", comparison, 0},
        {"Combo5", comparison, 0},
        {"Combo3", joining, 0},
        {"Combo6", joining, 0},
        {"Combo4", second, 0},
        {"Combo7", second, 0},
    };
    for (const auto& c : cases) {
        auto* list = Find<QComboBox>(c.name);
        if (!list) continue;
        EXPECT_EQ(Entries(list), c.entries) << c.name;
        EXPECT_EQ(list->currentIndex(), c.selected) << c.name;
        EXPECT_FALSE(list->isEditable()) << c.name;
    }
    EXPECT_EQ(Find<QListWidget>("List1")->count(), 0);
}

TEST_F(MainWindowTest, StartStateOfOptionsButtonsAndDisplays) {
    for (const char* name : {"Option1", "Option6", "Option9"}) {
        EXPECT_TRUE(Find<QRadioButton>(name)->isChecked()) << name;
    }
    for (const char* name : {"Option2", "Option3", "Option7", "Option8", "Option10", "Option11"}) {
        EXPECT_FALSE(Find<QRadioButton>(name)->isChecked()) << name;
    }
    for (const char* name : {"Check7", "Check8", "Check9"}) {
        EXPECT_TRUE(Find<QCheckBox>(name)->text().isEmpty()) << name;
    }
    EXPECT_FALSE(Find("Check11")->isEnabled());
    EXPECT_FALSE(Find("Command4")->isEnabled());
    EXPECT_FALSE(Find("Text17")->isEnabled());
    EXPECT_FALSE(Find("Text25")->isEnabled());
    EXPECT_TRUE(Find<QLabel>("Label54")->text().isEmpty());
    EXPECT_TRUE(Find<QLabel>("Label56")->text().isEmpty());
    // The window is not shown in this test, so isVisible() would be false for every child.
    // isVisibleTo() asks whether the widget would appear if the window were shown, which tells a
    // hidden one apart.
    EXPECT_FALSE(Find("Picture2")->isVisibleTo(&m_window));
    EXPECT_EQ(Find("Picture1")->palette().color(QPalette::Window), QColor(0, 0, 0));
    EXPECT_EQ(Find("Picture1")->cursor().shape(), Qt::CrossCursor);
    EXPECT_EQ(Find("Frame9")->palette().color(QPalette::Window), QColor(236, 233, 216));
}

TEST_F(MainWindowTest, ReadoutsAreBoldOnBlackInTheirColours) {
    const std::pair<const char*, QColor> readouts[] = {
        {"Label3", QColor(255, 0, 0)},
        {"Label4", QColor(255, 0, 0)},
        {"Label18", QColor(0, 255, 0)},
        {"Label20", QColor(255, 255, 0)},
    };
    for (const auto& [name, colour] : readouts) {
        auto* readout = Find<QLabel>(name);
        EXPECT_EQ(readout->palette().color(QPalette::WindowText), colour) << name;
        EXPECT_EQ(readout->palette().color(QPalette::Window), QColor(0, 0, 0)) << name;
        // A child widget does not paint its palette's window colour unless this is set, so without
        // it the black checked above would not show.
        EXPECT_TRUE(readout->autoFillBackground()) << name;
        EXPECT_TRUE(readout->font().bold()) << name;
        // pixelSize() is -1 for a font sized in points, so the readouts must set their size in
        // pixels.
        EXPECT_EQ(readout->font().pixelSize(), 20) << name;  // 15 point at 96 dpi
        EXPECT_EQ(readout->font().family(), "Liberation Sans") << name;
    }
    EXPECT_EQ(Find("Command24")->font().family(), "Liberation Sans");
    EXPECT_FALSE(Find("Command24")->font().bold());
}

// Ties each label and editor to one model in the operator fields. Comparing the model by address
// catches two fields wired crosswise even where their captions are equal, as with the many that
// start at "0".
TEST_F(MainWindowTest, EveryValueFieldShowsAndEditsItsOwnModel) {
    OperatorFields& f = m_window.Fields();
    struct FieldCase {
        const char* label;
        const char* editor;
        common::ValueField* model;
        const char* caption;
        common::FieldCheck check;
    };
    using C = common::FieldCheck;
    const FieldCase cases[] = {
        {"Label32", "Text13", &f.manualPower, "0", C::kManualPower},
        {"Label10", "Text1", &f.adcZero, "16000", C::kAdcZero},
        {"Label11", "Text2", &f.adcGain, "472", C::kAdcGain},
        {"Label12", "Text3", &f.adcSamples, "500", C::kAdcSamples},
        {"Label17", "Text5", &f.logSkip, "1", C::kLogSkip},
        {"Label33", "Text6", &f.manualSetpoint, "0", C::kNone},
        {"Label39", "Text14", &f.kp, "0", C::kNonNegative},
        {"Label40", "Text15", &f.ti, "100", C::kIntegralTime},
        {"Label41", "Text16", &f.td, "1", C::kNonNegative},
        {"Label45", "Text18", &f.gsKp, "0", C::kNonNegative},
        {"Label46", "Text19", &f.gsTi, ".01", C::kIntegralTime},
        {"Label47", "Text20", &f.gsTd, "0.1", C::kNonNegative},
        {"Label48", "Text21", &f.relay1Threshold1, "0", C::kNone},
        {"Label49", "Text22", &f.relay1Threshold2, "0", C::kNone},
        {"Label50", "Text23", &f.relay2Threshold1, "0", C::kNone},
        {"Label52", "Text24", &f.relay2Threshold2, "0", C::kNone},
    };
    for (const auto& c : cases) {
        auto* field = Find<ValueFieldWidget>(c.label);
        if (!field) continue;
        EXPECT_EQ(field->Model(), c.model) << c.label;
        EXPECT_EQ(c.model->Caption(), c.caption) << c.label;
        EXPECT_EQ(c.model->Check(), c.check) << c.label;
        EXPECT_EQ(field->Label()->text(), c.caption) << c.label;
        EXPECT_EQ(field->Editor(), m_window.findChild<QLineEdit*>(c.editor)) << c.label;
        // Runs after the start values are checked, and shows that a change in the model reaches
        // the label with no further call. If two rows shared a model, the later one would find
        // "42" instead of its default.
        c.model->SetCaption("42");
        EXPECT_EQ(field->Label()->text(), "42") << c.label;
    }
}

TEST_F(MainWindowTest, WindowHasAFixedSizeNoMaximiseButtonAndItsCaption) {
    EXPECT_EQ(m_window.windowTitle(), "Thermokit v1.4.2");
    EXPECT_EQ(m_window.size(), QSize(957, 618));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(m_window.minimumSize(), m_window.maximumSize());
    EXPECT_FALSE(m_window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(m_window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(m_window.windowIcon().isNull());
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Integer centres can be off by one pixel on each axis: a difference of (1, 1) has length 2
    // and passes, (2, 1) does not.
    EXPECT_LE((m_window.geometry().center() - screen.center()).manhattanLength(), 2);
}

TEST_F(MainWindowTest, ConnectionPanelCoversTheWindowAtStart) {
    m_window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    QWidget* panel = Find("Frame9");
    for (const QPoint point : {QPoint(100, 100), QPoint(600, 300), QPoint(900, 580)}) {
        // childAt() returns the topmost visible child at the point, possibly one nested inside the
        // panel, hence the ancestor test. A control stacked above the panel would be returned
        // instead and fail.
        const QWidget* hit = m_window.childAt(point);
        ASSERT_NE(hit, nullptr);
        EXPECT_TRUE(hit == panel || panel->isAncestorOf(hit)) << point.x() << "," << point.y();
    }
    EXPECT_FALSE(Find<QLabel>("Image1")->pixmap().isNull());
}

TEST_F(MainWindowTest, AboutOpensCentredOnTheWindowFromEitherButtonAndClosesByKey) {
    // Moved off its start position at the screen's centre, so a box centred on the screen is not
    // mistaken for one centred on the window.
    m_window.move(40, 30);
    m_window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    AboutBox& about = m_window.About();
    EXPECT_FALSE(about.isVisible());

    // Compares frames, title bars included, and reads both anew at each call because window and
    // box move in between. The tolerance of 1 covers halving an odd difference: 957 - 300 = 657
    // gives 328, not 328.5.
    const auto expectCentred = [&] {
        const QRect outer = m_window.frameGeometry();
        const QRect box = about.frameGeometry();
        EXPECT_NEAR(box.left(), outer.left() + (outer.width() - box.width()) / 2, 1);
        EXPECT_NEAR(box.top(), outer.top() + (outer.height() - box.height()) / 2, 1);
    };

    // The panel's About works before any board is connected.
    QTest::mouseClick(Find("Command20"), Qt::LeftButton);
    ASSERT_TRUE(about.isVisible());
    EXPECT_FALSE(about.isModal());
    expectCentred();
    QTest::keyClick(&about, Qt::Key_Return);
    EXPECT_FALSE(about.isVisible());

    // The panel lies over Command18, so a user could press that button only once the panel is
    // hidden.
    Find("Frame9")->hide();
    m_window.move(300, 120);
    QTest::mouseClick(Find("Command18"), Qt::LeftButton);
    ASSERT_TRUE(about.isVisible());
    expectCentred();
    // Pressed again after the window moved, the open box comes back to the centre.
    about.move(0, 0);
    // Box and window have both moved, so neither the box's own position nor the earlier centre can
    // satisfy the check.
    m_window.move(200, 100);
    QTest::mouseClick(Find("Command18"), Qt::LeftButton);
    expectCentred();
    QTest::keyClick(&about, Qt::Key_Escape);
    EXPECT_FALSE(about.isVisible());
}

TEST_F(MainWindowTest, ClosingTheWindowClosesTheAboutBox) {
    m_window.show();
    m_window.ShowAbout();
    // Without this, a box that never opened would let the last check pass.
    ASSERT_TRUE(m_window.About().isVisible());
    m_window.close();
    EXPECT_FALSE(m_window.About().isVisible());
}

}  // namespace
}  // namespace tk::ui
