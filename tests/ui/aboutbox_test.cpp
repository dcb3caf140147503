/*
 * Checks the About box as the user meets it: placement and texts of its controls, window flags,
 * links and the ways to close it. A fixture builds a new box for each test and finds the controls
 * by object name, so renaming one in the box breaks these tests. Links are clicked for real, but
 * the https and mailto handlers lead to a catcher object that records the URLs instead of starting
 * a program.
 */
#include "ui/aboutbox.h"

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QUrl>

namespace tk::ui {
namespace {

// Stands in for the desktop's browser and mail program.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    // QDesktopServices calls this by its name in a string, so it must stay a slot taking one QUrl;
    // a rename here must be repeated in SetUp.
    void Open(const QUrl& url) { opened << url; }
};

class AboutBoxTest : public ::testing::Test {
protected:
    // URL handlers belong to the whole process, not to the box, so they are set before each test
    // body and removed after it. Otherwise later tests in the same program would inherit them.
    void SetUp() override {
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_catcher, "Open");
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &m_catcher, "Open");
    }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    }

    // Gives null when no label has that name; callers that aren't sure of it assert before use.
    QLabel* Label(const char* name) { return m_box.findChild<QLabel*>(QString::fromLatin1(name)); }

    // Declared before the box, so it is destroyed after it.
    UrlCatcher m_catcher;
    AboutBox m_box;
};

TEST_F(AboutBoxTest, ControlsSitWhereTheLayoutPutsThem) {
    struct Case {
        const char* name;
        QRect geometry;
        const char* text;
    };
    // Rectangles are x, y, width, height inside the box: lblVersion starts at 64, 4 and is 123
    // wide.
    const Case cases[] = {
        {"lblVersion", {64, 4, 123, 15}, "v1.4.2 (07/05/17)"},
        {"Label4", {64, 80, 249, 17}, "If you have any questions or comments, please visit:"},
        {"Label1", {64, 96, 177, 17}, "https://thermokit.example.org"},
        {"Label2", {64, 112, 145, 17}, "sales@thermokit.example.org"},
    };
    for (const auto& c : cases) {
        QLabel* label = Label(c.name);
        ASSERT_NE(label, nullptr) << c.name;
        EXPECT_EQ(label->geometry(), c.geometry) << c.name;
        EXPECT_EQ(label->text(), c.text) << c.name;
        // Nothing is cut off at the fixed width.
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), c.geometry.width())
            << c.name;
    }
    EXPECT_EQ(Label("Image1")->geometry(), QRect(8, 8, 53, 76));
    EXPECT_FALSE(Label("Image1")->pixmap().isNull());
    EXPECT_EQ(Label("Label3")->geometry(), QRect(64, 24, 265, 41));
    // One line break means the notice has exactly two lines.
    EXPECT_EQ(Label("Label3")->text().count('\n'), 1);

    auto* ok = m_box.findChild<QPushButton*>("cmdOK");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->geometry(), QRect(248, 112, 84, 23));
    EXPECT_EQ(ok->text(), "OK");
    EXPECT_TRUE(ok->isDefault());
}

TEST_F(AboutBoxTest, ShowsTheBuildAndTheSettingsFileWithoutCoveringTheFixedControls) {
    QLabel* build = Label("lblBuild");
    QLabel* settings = Label("lblSettings");
    ASSERT_NE(build, nullptr);
    ASSERT_NE(settings, nullptr);
    // The anchors allow nothing around the build id: 7 to 40 lower-case hex digits, or the word
    // unknown.
    EXPECT_TRUE(build->text().contains(QRegularExpression("^build ([0-9a-f]{7,40}|unknown)$")))
        << build->text().toStdString();

    // A path far too long for the box is shortened in the middle, whole in the tool tip.
    const QString path = "/home/operator/" + QString(200, 'x') + "/Thermokit/config.ini";
    // The path has 15 + 200 + 21 = 236 characters, far more than a box 341 pixels wide can show on
    // one line.
    m_box.SetSettingsFilePath(path);
    EXPECT_EQ(m_box.SettingsFilePathShown(), path);
    EXPECT_EQ(settings->toolTip(), path);
    EXPECT_TRUE(settings->text().startsWith("Settings: /home/"));
    EXPECT_TRUE(settings->text().endsWith("config.ini"));
    EXPECT_LE(settings->fontMetrics().horizontalAdvance(settings->text()), settings->width());

    // Both stay inside the box and off every control whose place is fixed.
    const QRect inside(0, 0, 341, 148);
    for (QLabel* added : {build, settings}) {
        EXPECT_TRUE(inside.contains(added->geometry())) << added->objectName().toStdString();
        // Label3 is left out because its rectangle is taller than its text; the last check
        // measures its two lines instead.
        for (const char* fixed : {"Image1", "lblVersion", "Label4", "Label1", "Label2"}) {
            EXPECT_FALSE(added->geometry().intersects(Label(fixed)->geometry()))
                << added->objectName().toStdString() << " covers " << fixed;
        }
        EXPECT_FALSE(
            added->geometry().intersects(m_box.findChild<QPushButton*>("cmdOK")->geometry()));
    }
    // The notice keeps its two lines above the settings line.
    const QLabel* notice = Label("Label3");
    EXPECT_LE(notice->y() + 2 * notice->fontMetrics().lineSpacing(), settings->y());
}

TEST_F(AboutBoxTest, IsASmallFixedToolWindowKeptOnTop) {
    EXPECT_EQ(m_box.windowTitle(), "About");
    EXPECT_EQ(m_box.size(), QSize(341, 148));
    // Equal minimum and maximum sizes are what stop the user from resizing the box.
    EXPECT_EQ(m_box.minimumSize(), m_box.maximumSize());
    const Qt::WindowFlags flags = m_box.windowFlags();
    // The window type is a value spread over several bits, some shared with other types, so it is
    // masked and compared whole instead of tested as a flag.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);  // kept out of the task bar
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
}

TEST_F(AboutBoxTest, LinksLookLikeLinksAndOpenTheWebSiteAndAMailWithItsSubject) {
    for (const char* name : {"Label1", "Label2"}) {
        QLabel* link = Label(name);
        EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0, 0, 255)) << name;
        EXPECT_TRUE(link->font().underline()) << name;
        EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor) << name;
    }
    m_box.show();
    QTest::mouseClick(Label("Label1"), Qt::LeftButton);
    QTest::mouseClick(Label("Label2"), Qt::LeftButton);
    // The catcher keeps click order, so the web site is entry 0 and the mail entry 1.
    ASSERT_EQ(m_catcher.opened.size(), 2);
    EXPECT_EQ(m_catcher.opened[0], QUrl("https://thermokit.example.org"));
    // Fully encoded text keeps each space of the subject as %20; the default form would decode it.
    EXPECT_EQ(m_catcher.opened[1].toString(QUrl::FullyEncoded),
              "mailto:sales@thermokit.example.org"
              "?subject=Question%20about%20Temperature%20Controller");
    EXPECT_TRUE(m_box.isVisible());

    // Elsewhere in the box a click opens nothing.
    QTest::mouseClick(Label("Label4"), Qt::LeftButton);
    EXPECT_EQ(m_catcher.opened.size(), 2);
}

TEST_F(AboutBoxTest, OkEnterAndEscapeCloseIt) {
    // Return is the main key and Enter the one on the keypad, which Qt reports as different keys.
    // Each pass shows the box again because the one before closed it.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        m_box.show();
        QTest::keyClick(&m_box, key);
        EXPECT_FALSE(m_box.isVisible()) << key;
    }
    m_box.show();
    QTest::mouseClick(m_box.findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
    EXPECT_FALSE(m_box.isVisible());
}

}  // namespace
}  // namespace tk::ui

#include "aboutbox_test.moc"
