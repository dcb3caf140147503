// The "Alarms" page: the list shows each alarm's level and text newest first, "Acknowledge" and
// "Send test alarm" act on the alarm list, a delivery failure shows on the page, and settings
// that do not pass the checks change nothing.

#include "ui/alarmspanel.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QWidget>

#include "support/eventloop.h"

namespace tk::ui {
namespace {

// A bus connection that leads nowhere: the notifications fail, which the page must show.
alarms::AlarmCenter::Options Offline() {
    alarms::AlarmCenter::Options o;
    o.bus = QDBusConnection(QStringLiteral("alarms-panel-nowhere"));
    return o;
}

TEST(AlarmsPanel, ShowsTheListAndActsOnIt) {
    QWidget page;
    alarms::AlarmCenter center(Offline());
    common::AlarmSettings settings;
    settings.sound = false;
    center.SetSettings(settings);
    AlarmsPanel panel(page, center, settings);

    station::Event finished{station::EventKind::kProgramFinished};
    center.OnEvent(finished);
    page.findChild<QPushButton*>(QStringLiteral("AlarmTest"))->click();
    QTreeWidget* list = panel.List();
    ASSERT_EQ(list->topLevelItemCount(), 2);
    EXPECT_EQ(list->topLevelItem(0)->text(1), "Critical");
    EXPECT_TRUE(list->topLevelItem(0)->text(2).startsWith("Test alarm"));
    EXPECT_EQ(list->topLevelItem(1)->text(1), "Information");
    EXPECT_EQ(list->topLevelItem(1)->text(2), "Program finished");
    EXPECT_TRUE(list->topLevelItem(0)->font(2).bold());
    EXPECT_FALSE(list->topLevelItem(0)->text(0).isEmpty());

    auto* acknowledge = page.findChild<QPushButton*>(QStringLiteral("AlarmAcknowledge"));
    ASSERT_TRUE(acknowledge->isEnabled());
    acknowledge->click();
    EXPECT_FALSE(center.CriticalWaiting());
    EXPECT_FALSE(panel.List()->topLevelItem(0)->font(2).bold());
    EXPECT_FALSE(acknowledge->isEnabled());

    // The desktop's service is not reachable: said on the page.
    ASSERT_TRUE(testing::PumpUntil([&] { return !panel.MessageText().isEmpty(); }));
    EXPECT_TRUE(panel.MessageText().contains("notifications")) << panel.MessageText().toStdString();
}

TEST(AlarmsPanel, SettingsThatDoNotPassChangeNothing) {
    QWidget page;
    alarms::AlarmCenter center(Offline());
    common::AlarmSettings settings;
    AlarmsPanel panel(page, center, settings);
    auto* url = page.findChild<QLineEdit*>(QStringLiteral("AlarmPushUrl"));
    auto* token = page.findChild<QLineEdit*>(QStringLiteral("AlarmTokenFile"));

    url->setText(QStringLiteral("ftp://example.org/x"));
    EXPECT_FALSE(panel.Apply());
    EXPECT_TRUE(settings.pushUrl.empty());
    EXPECT_TRUE(panel.MessageText().contains("http")) << panel.MessageText().toStdString();

    url->setText(QStringLiteral("http://127.0.0.1:9/hook"));
    token->setText(QStringLiteral("/no/such/token"));
    EXPECT_FALSE(panel.Apply());
    EXPECT_TRUE(settings.pushUrl.empty());
    EXPECT_FALSE(center.Push().Enabled());

    token->clear();
    EXPECT_TRUE(panel.Apply());
    EXPECT_EQ(settings.pushUrl, "http://127.0.0.1:9/hook");
    EXPECT_TRUE(center.Push().Enabled());
}

}  // namespace
}  // namespace tk::ui
