// The "Network" tab: what Apply takes and refuses, remote control refused with its reason, the
// command line's broker kept for its run only, the "Remote control on" line, and the tab beside
// the chart's other settings tabs.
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

telemetry::GetEnv Env(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const char* name) -> const char* {
        const auto found = values.find(name);
        return found == values.end() ? nullptr : found->second.c_str();
    };
}

// A window whose chart settings carry the Network tab, on a settings model of the test's own.
class NetworkPanelTest : public ::testing::Test {
protected:
    NetworkPanelTest()
        : m_panel(*m_window.Form().SSTab1, m_window, m_window.Form().Picture1->geometry(),
                  m_settings) {
        m_panel.SetEnvironment(Env({}));
    }

    template <typename T>
    T* Find(const char* name) {
        T* widget = m_panel.Tab()->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QLineEdit* Edit(const char* name) { return Find<QLineEdit>(name); }
    QCheckBox* Box(const char* name) { return Find<QCheckBox>(name); }
    void Type(const char* name, const QString& text) {
        QLineEdit* edit = Edit(name);
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    void ClickApply() { QTest::mouseClick(Find<QPushButton>("NetworkApply"), Qt::LeftButton); }

    MainWindow m_window;
    common::NetworkSettings m_settings;
    NetworkPanel m_panel;
};

TEST_F(NetworkPanelTest, ApplyTakesEveryValueOnceTheyPassTheChecks) {
    QSignalSpy changed(&m_panel, &NetworkPanel::changed);
    Box("NetworkPublish")->setChecked(true);
    Type("NetworkHost", " broker.lab ");
    Find<QSpinBox>("NetworkPort")->setValue(8883);
    Box("NetworkTls")->setChecked(true);
    Type("NetworkUser", "kiln-3");
    Type("NetworkTopicPrefix", "lab/kilns/3");
    Find<QSpinBox>("NetworkEveryTicks")->setValue(4);
    Box("NetworkDiscovery")->setChecked(true);
    // Nothing is taken before Apply.
    EXPECT_FALSE(m_settings.publish);
    EXPECT_EQ(changed.count(), 0);

    ClickApply();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_TRUE(m_settings.publish);
    EXPECT_EQ(m_settings.host, "broker.lab");
    EXPECT_EQ(m_settings.port, 8883);
    EXPECT_TRUE(m_settings.tls);
    EXPECT_EQ(m_settings.user, "kiln-3");
    EXPECT_EQ(m_settings.topicPrefix, "lab/kilns/3");
    EXPECT_EQ(m_settings.everyTicks, 4);
    EXPECT_TRUE(m_settings.discovery);
    EXPECT_FALSE(m_settings.remoteControl);
    EXPECT_EQ(changed.at(0).at(0).value<common::NetworkSettings>().host, "broker.lab");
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
    QSignalSpy changed(&m_panel, &NetworkPanel::changed);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        m_panel.ShowSettings();
        Box("NetworkPublish")->setChecked(true);
        Type(c.field, QString::fromUtf8(c.text));
        ClickApply();
        EXPECT_TRUE(m_panel.MessageText().contains(QString::fromUtf8(c.reasonHolds)))
            << m_panel.MessageText().toStdString();
        EXPECT_FALSE(m_settings.publish);
        EXPECT_EQ(m_settings.host, "localhost");
    }
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(NetworkPanelTest, RemoteControlIsRefusedWithTheReasonUntilItIsAllowed) {
    QCheckBox* remote = Box("NetworkRemoteControl");
    Type("NetworkHost", "broker.lab");
    Type("NetworkUser", "kiln-3");
    m_panel.SetEnvironment(Env({{"THERMOKIT_BROKER_PASSWORD", "pw"}}));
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
    ClickApply();
    EXPECT_TRUE(m_panel.MessageText().contains("password")) << m_panel.MessageText().toStdString();
    EXPECT_TRUE(m_settings.remoteControl);  // as last applied
}

TEST_F(NetworkPanelTest, TheRemoteControlLineShowsWhileCommandsAreTaken) {
    EXPECT_EQ(m_panel.RemoteLineText(), "");
    m_panel.SetRemoteControlOn(true);
    EXPECT_EQ(m_panel.RemoteLineText(), "Remote control on");
    auto* line = m_window.findChild<QLabel*>(QStringLiteral("RemoteControlLine"));
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(m_window.Form().Picture1->geometry().contains(line->geometry()));
    m_panel.SetRemoteControlOn(false);
    EXPECT_EQ(m_panel.RemoteLineText(), "");
}

TEST_F(NetworkPanelTest, TheCommandLinesBrokerIsForItsRunUntilTheOperatorAppliesIt) {
    m_settings.host = "from-the-file";
    m_panel.ShowSettings();
    QSignalSpy changed(&m_panel, &NetworkPanel::changed);
    common::NetworkSettings run = m_settings;
    run.publish = true;
    run.host = "from-the-command-line";
    m_panel.SetRunSettings(run);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(m_settings.host, "from-the-command-line");
    EXPECT_EQ(Edit("NetworkHost")->text(), "from-the-command-line");
    EXPECT_EQ(m_panel.SettingsToSave().host, "from-the-file");
    EXPECT_FALSE(m_panel.SettingsToSave().publish);

    ClickApply();
    EXPECT_EQ(m_panel.SettingsToSave().host, "from-the-command-line");
    EXPECT_TRUE(m_panel.SettingsToSave().publish);
}

TEST_F(NetworkPanelTest, SevenTabsStayReadableInTheFixedTabWidget) {
    QTabWidget* tabs = m_window.Form().SSTab1;
    // Another panel adds its tab the same way.
    tabs->addTab(new QWidget, QStringLiteral("Autotune"));
    m_window.Form().Frame9->hide();  // the connection panel covers the window until a connect
    m_window.show();
    ASSERT_EQ(tabs->count(), 7);
    EXPECT_EQ(tabs->tabText(5), "Network");
    QTabBar* bar = tabs->tabBar();
    const QFontMetrics metrics(bar->font());
    for (int i = 0; i < tabs->count(); ++i) {
        SCOPED_TRACE(tabs->tabText(i).toStdString());
        tabs->setCurrentIndex(i);
        QCoreApplication::processEvents();
        // Each title whole, never cut short, and the chosen one in sight within the bar.
        EXPECT_GE(bar->tabRect(i).width(), metrics.horizontalAdvance(tabs->tabText(i)));
        EXPECT_GE(bar->tabRect(i).left(), 0);
        EXPECT_LE(bar->tabRect(i).right(), tabs->width());
    }
    tabs->setCurrentWidget(m_panel.Tab());
    QCoreApplication::processEvents();
    // The first row (the switch and Apply) shows without scrolling.
    auto* apply = Find<QPushButton>("NetworkApply");
    const QRect visible = m_panel.Tab()->rect();
    const QRect applyArea(apply->mapTo(m_panel.Tab(), QPoint(0, 0)), apply->size());
    EXPECT_TRUE(visible.contains(applyArea))
        << applyArea.x() << "," << applyArea.y() << " " << applyArea.width() << "x"
        << applyArea.height() << " in " << visible.width() << "x" << visible.height();
    // Nothing wider than the tab: the edits give way.
    auto* content = m_panel.Tab()->findChild<QWidget*>(QStringLiteral("NetworkContent"));
    ASSERT_NE(content, nullptr);
    EXPECT_LE(content->width(), visible.width());
    if (qEnvironmentVariableIsSet("THERMOKIT_SHOTS")) {
        m_panel.SetRemoteControlOn(true);
        const QString shots = qEnvironmentVariable("THERMOKIT_SHOTS");
        m_window.grab().save(shots + "/network-window.png");
        const QPixmap tab = tabs->grab();
        tab.scaled(tab.size() * 3).save(shots + "/network-tab.png");
        auto* scroll = m_panel.Tab()->findChild<QScrollArea*>();
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        const QPixmap foot = tabs->grab();
        foot.scaled(foot.size() * 3).save(shots + "/network-tab-foot.png");
    }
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
    bytes.replace("\"localhost\"", "\"broker.lab\"");
    {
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
    controller.Network().SetRunSettings(run);
    window.close();
    ASSERT_TRUE(PumpUntil([&] { return controller.ShutDownComplete(); }));
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), bytes);
}

}  // namespace
}  // namespace tk::ui
