// The "Network" window: what Apply takes and refuses, remote control refused with its reason, the
// command line's broker kept for its run only, the "Remote control on" line, and the window of its
// own beside the chart's settings tabs.
#include "ui/networkpanel.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <memory>

#include "common/clock.h"
#include "support/eventloop.h"
#include "ui/controller.h"
#include "ui/mainwindow.h"
#include "ui_mainwindow.h"

namespace tk::ui {
namespace {

using testing::PumpUntil;

// The returned function owns the map, and the pointers it hands out point into that map, so they
// are good only while the function lives. A name not in the map gives nullptr, as getenv does for
// an unset variable, while a name mapped to "" gives an empty string.
telemetry::GetEnv Env(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const char* name) -> const char* {
        const auto found = values.find(name);
        return found == values.end() ? nullptr : found->second.c_str();
    };
}

// The settings file is a path inside the test's temporary directory, so no test reads or writes
// the user's own config.ini.
furnace::Furnace::Options FurnaceIn(const QTemporaryDir& dir) {
    furnace::Furnace::Options options;
    options.settingsPath = dir.filePath(QStringLiteral("config.ini"));
    options.sleepLock = false;
    return options;
}

// The Network page on a furnace of the test's own, the remote-control line on a main window.
class NetworkPanelTest : public ::testing::Test {
protected:
    // The panel gets the main window and the chart's rectangle besides its own page, because its
    // remote-control line lies on the main window. m_settings is bound to the furnace's own
    // settings, not to a copy.
    NetworkPanelTest()
        : m_furnace(m_clock, FurnaceIn(m_dir)),
          m_settings(m_furnace.Choices().network),
          m_panel(m_page, m_window, m_window.Form().Picture1->geometry(), m_furnace) {
        // An empty environment keeps a broker password set on the machine that runs the tests from
        // changing what is refused.
        m_panel.SetEnvironment(Env({}));
        // Every change of the settings in force, as the furnace tells it.
        QObject::connect(&m_furnace.Station(), &station::Station::event,
                         [this](const station::Event& e) {
                             // The station reports other events too, so only those with this text
                             // are counted.
                             if (e.text == "network settings") ++m_changes;
                         });
    }

    // The failed expectation names the missing widget but does not stop the test, so null is
    // returned and a caller that uses it crashes right after the message.
    template <typename T>
    T* Find(const char* name) {
        T* widget = m_panel.Tab()->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QLineEdit* Edit(const char* name) { return Find<QLineEdit>(name); }
    QCheckBox* Box(const char* name) { return Find<QCheckBox>(name); }
    // Key clicks add to what the field holds, so it is cleared first. With an empty text the
    // clearing is the whole edit.
    void Type(const char* name, const QString& text) {
        QLineEdit* edit = Edit(name);
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    void ClickApply() { QTest::mouseClick(Find<QPushButton>("NetworkApply"), Qt::LeftButton); }

    // The order of these members matters: they are built from top to bottom, and the furnace takes
    // the directory and the clock, while the panel takes the page, the window and the furnace.
    QTemporaryDir m_dir;
    common::ManualClock m_clock{1000};
    furnace::Furnace m_furnace;
    // Refers to the values in force, so a test sees what Apply did without asking again. Writing
    // through it skips SetNetworkSettings, and m_changes does not count it.
    common::NetworkSettings& m_settings;
    MainWindow m_window;
    QWidget m_page;
    NetworkPanel m_panel;
    int m_changes = 0;
};

TEST_F(NetworkPanelTest, ApplyTakesEveryValueOnceTheyPassTheChecks) {
    Box("NetworkPublish")->setChecked(true);
    // The spaces are typed on purpose: " broker.lab " must be taken as "broker.lab" and shown that
    // way afterwards.
    Type("NetworkHost", " broker.lab ");
    Find<QSpinBox>("NetworkPort")->setValue(8883);
    Box("NetworkTls")->setChecked(true);
    Type("NetworkUser", "kiln-3");
    Type("NetworkTopicPrefix", "lab/kilns/3");
    Find<QSpinBox>("NetworkEveryTicks")->setValue(4);
    Box("NetworkDiscovery")->setChecked(true);
    // Nothing is taken before Apply.
    EXPECT_FALSE(m_settings.publish);
    EXPECT_EQ(m_changes, 0);

    ClickApply();
    // Eight fields were changed, yet one event is expected: Apply hands the values over as one
    // set.
    ASSERT_EQ(m_changes, 1);
    EXPECT_TRUE(m_settings.publish);
    EXPECT_EQ(m_settings.host, "broker.lab");
    EXPECT_EQ(m_settings.port, 8883);
    EXPECT_TRUE(m_settings.tls);
    EXPECT_EQ(m_settings.user, "kiln-3");
    EXPECT_EQ(m_settings.topicPrefix, "lab/kilns/3");
    EXPECT_EQ(m_settings.everyTicks, 4);
    EXPECT_TRUE(m_settings.discovery);
    EXPECT_FALSE(m_settings.remoteControl);
    EXPECT_EQ(m_panel.MessageText(), "Applied: publishing to broker.lab port 8883");
    EXPECT_EQ(Edit("NetworkHost")->text(), "broker.lab");  // shown as taken
}

TEST_F(NetworkPanelTest, ValuesThatFailTheChecksChangeNothingAndSayWhy) {
    const struct {
        const char* field;
        const char* text;
        const char* reasonHolds;
    } cases[] = {
        {"NetworkHost", "", "no broker host"},
        {"NetworkHost", "kiln one", "not a host name"},
        {"NetworkTopicPrefix", "lab/#", "wildcard"},
        {"NetworkTopicPrefix", "/lab", "begins with \"/\""},
        {"NetworkUser", "a\"b", "double quote"},
        {"NetworkPasswordFile", "/nonexistent/password", "cannot be opened"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Puts the settings in force back into the fields. Without it "kiln one" would still stand
        // in the host field when the topic prefixes are tried, and the wrong reason could show.
        m_panel.ShowSettings();
        Box("NetworkPublish")->setChecked(true);
        Type(c.field, QString::fromUtf8(c.text));
        ClickApply();
        EXPECT_TRUE(m_panel.MessageText().contains(QString::fromUtf8(c.reasonHolds)))
            << m_panel.MessageText().toStdString();
        // The ticked publish box is valid by itself, but it must not be taken along when another
        // field is refused.
        EXPECT_FALSE(m_settings.publish);
        EXPECT_EQ(m_settings.host, "localhost");
    }
    // Counted over the whole table: no refused Apply may announce a change.
    EXPECT_EQ(m_changes, 0);
}

TEST_F(NetworkPanelTest, RemoteControlIsRefusedWithTheReasonUntilItIsAllowed) {
    QCheckBox* remote = Box("NetworkRemoteControl");
    Type("NetworkHost", "broker.lab");
    Type("NetworkUser", "kiln-3");
    // With host, user name and password in place, the missing TLS is the one thing left to refuse.
    m_panel.SetEnvironment(Env({{"THERMOKIT_BROKER_PASSWORD", "pw"}}));
    // click() emits clicked() as the operator's mouse would, which setChecked() does not. The
    // panel answers by clearing the box again.
    remote->click();
    EXPECT_FALSE(remote->isChecked());
    EXPECT_TRUE(m_panel.MessageText().contains("only over TLS"))
        << m_panel.MessageText().toStdString();

    // Over TLS with a user name and a password it may be allowed, and Apply takes it.
    Box("NetworkTls")->setChecked(true);
    remote->click();
    EXPECT_TRUE(remote->isChecked());
    ClickApply();
    EXPECT_TRUE(m_settings.remoteControl);

    // Without the password it cannot stand: Apply refuses the whole set.
    m_panel.SetEnvironment(Env({}));
    // The box is still ticked from before, so this shows that Apply checks the password again and
    // does not rely on the check made at the tick.
    ClickApply();
    EXPECT_TRUE(m_panel.MessageText().contains("password")) << m_panel.MessageText().toStdString();
    EXPECT_TRUE(m_settings.remoteControl);  // as last applied
}

TEST_F(NetworkPanelTest, TheRemoteControlLineShowsWhileCommandsAreTaken) {
    EXPECT_EQ(m_panel.RemoteLineText(), "");
    m_panel.SetRemoteControlOn(true);
    EXPECT_EQ(m_panel.RemoteLineText(), "Remote control on");
    // The label is looked for in the main window, not in the tab. geometry() is relative to the
    // parent, so the comparison below takes the label and the picture to share one.
    auto* line = m_window.findChild<QLabel*>(QStringLiteral("RemoteControlLine"));
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(m_window.Form().Picture1->geometry().contains(line->geometry()));
    m_panel.SetRemoteControlOn(false);
    EXPECT_EQ(m_panel.RemoteLineText(), "");
}

TEST_F(NetworkPanelTest, TheCommandLinesBrokerIsForItsRunUntilTheOperatorAppliesIt) {
    // Written straight into the settings, this stands for what the file held before the command
    // line is applied.
    m_settings.host = "from-the-file";
    m_panel.ShowSettings();
    common::NetworkSettings run = m_settings;
    run.publish = true;
    run.host = "from-the-command-line";
    // A result that tests true would be a refusal. With forThisRun the values come into force, but
    // the set kept for saving stays as it was.
    ASSERT_FALSE(m_furnace.SetNetworkSettings(run, /*forThisRun=*/true));
    EXPECT_EQ(m_changes, 1);
    EXPECT_EQ(m_settings.host, "from-the-command-line");
    // The field follows the change without another call to ShowSettings.
    EXPECT_EQ(Edit("NetworkHost")->text(), "from-the-command-line");
    EXPECT_EQ(m_furnace.NetworkSettingsToSave().host, "from-the-file");
    EXPECT_FALSE(m_furnace.NetworkSettingsToSave().publish);

    // No field is edited here: pressing Apply on the shown values is enough to turn the run's
    // broker and its publish switch into settings to save.
    ClickApply();
    EXPECT_EQ(m_furnace.NetworkSettingsToSave().host, "from-the-command-line");
    EXPECT_TRUE(m_furnace.NetworkSettingsToSave().publish);
}

TEST_F(NetworkPanelTest, ThePageShowsApplyWithoutScrollingAndNothingWiderThanItself) {
    m_page.resize(368, 428);  // the Network window's page
    m_page.show();
    // Show and layout events have to run first, or the positions measured below would not be the
    // final ones.
    QCoreApplication::processEvents();
    // The first rows (what the telemetry does, the switch and Apply) show without scrolling.
    auto* apply = Find<QPushButton>("NetworkApply");
    const QRect visible = m_page.rect();
    // Maps the button's corner up through its parents into the page's coordinates, so the scroll
    // position is counted in.
    const QRect applyArea(apply->mapTo(&m_page, QPoint(0, 0)), apply->size());
    EXPECT_TRUE(visible.contains(applyArea))
        << applyArea.x() << "," << applyArea.y() << " " << applyArea.width() << "x"
        << applyArea.height() << " in " << visible.width() << "x" << visible.height();
    auto* content = m_page.findChild<QWidget*>(QStringLiteral("NetworkContent"));
    ASSERT_NE(content, nullptr);
    // Content wider than the page would need scrolling sideways.
    EXPECT_LE(content->width(), visible.width());
    EXPECT_EQ(m_panel.StatusText(), "MQTT: not publishing");
}

// The whole window: the tab shows what config.ini holds, and the command line's broker is not
// written back at exit.
TEST(NetworkInTheWindow, TheFileShowsInTheTabAndTheRunsBrokerIsNotSaved) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("config.ini"));
    QFile defaults(QStringLiteral(THERMOKIT_TEST_DATA "/settings/default-config.ini"));
    ASSERT_TRUE(defaults.open(QIODevice::ReadOnly));
    QByteArray bytes = defaults.readAll();
    // The quotes are part of the search, so only a complete value is replaced. The changed bytes
    // are both the file the program reads and what it must leave behind.
    bytes.replace("\"localhost\"", "\"broker.lab\"");
    {
        // The block closes the file, which flushes it to disk before the controller reads it.
        QFile config(path);
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(bytes);
    }

    common::SteadyClock clock;
    MainWindow window;
    Controller::Options options;
    options.useDialogServer = false;
    options.settingsPath = path;
    Controller controller(window, clock, options);
    controller.Load();
    auto* host = window.findChild<QLineEdit*>(QStringLiteral("NetworkHost"));
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->text(), "broker.lab");
    EXPECT_EQ(controller.Choices().network.host, "broker.lab");

    common::NetworkSettings run = controller.Choices().network;
    run.publish = true;
    run.host = "127.0.0.1";
    ASSERT_FALSE(controller.Furnace().SetNetworkSettings(run, /*forThisRun=*/true));
    window.close();
    // Shutting down goes on in the event loop after close() returns, so the file is read only once
    // it has completed.
    ASSERT_TRUE(PumpUntil([&] { return controller.ShutDownComplete(); }));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // Compared byte for byte: neither the run's host nor its publish switch may reach the file,
    // and the other settings must come back exactly as they were read.
    EXPECT_EQ(saved.readAll(), bytes);
}

}  // namespace
}  // namespace tk::ui
