// The window's side of the telemetry: its status line follows the broker (publishing, retrying
// with the reason, gone when publishing is turned off), and closing the window says "offline".

#include <gtest/gtest.h>

#include <QLabel>
#include <memory>

#include "common/clock.h"
#include "support/eventloop.h"
#include "telemetry/broker.h"
#include "ui/controller.h"
#include "ui/mainwindow.h"

namespace tk::ui {
namespace {

using testing::Broker;
using testing::Listener;
using testing::PumpUntil;

// Runs a real broker, a window and its controller through one telemetry session. The controller
// starts with publishing off, is restarted with settings that point at the local broker, loses
// that broker, finds it again and finally shuts down with the window. State changes arrive through
// the event loop, so the steps wait in PumpUntil, and each wait must succeed before the next step
// makes sense. Without a broker installed the test is skipped.
TEST(TelemetryWindowTest, TheStatusLineFollowsTheBrokerAndClosingSaysOffline) {
    if (!Broker::Available()) GTEST_SKIP() << "mosquitto is not installed";
    QTemporaryDir dir;
    Broker broker;
    ASSERT_TRUE(broker.Start());
    Listener sub(broker.Port());
    sub.Subscribe("lab/k1/status");
    ASSERT_TRUE(PumpUntil([&] { return sub.Granted() == 1; }));

    common::SteadyClock clock;
    MainWindow window;
    Controller::Options options;
    options.useDialogServer = false;
    options.settingsPath = dir.filePath(QStringLiteral("config.ini"));
    Controller controller(window, clock, options);
    controller.Load();
    window.show();
    // The Network window's first line, opened with its button under About and Exit.
    auto* line = window.findChild<QLabel*>(QStringLiteral("TelemetryStatus"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), "MQTT: not publishing");  // off by default
    EXPECT_TRUE(controller.TelemetryStatusText().isEmpty());

    common::NetworkSettings settings;
    settings.publish = true;
    settings.host = "127.0.0.1";
    settings.port = broker.Port();
    settings.topicPrefix = "lab/k1";
    controller.Telemetry().Restart(settings, {});
    ASSERT_TRUE(PumpUntil([&] {
        return controller.TelemetryStatusText().contains(QStringLiteral("publishing to"));
    })) << controller.TelemetryStatusText().toStdString();
    EXPECT_EQ(line->text(), controller.TelemetryStatusText());

    broker.Kill();
    ASSERT_TRUE(PumpUntil([&] {
        return controller.TelemetryStatusText().contains(QStringLiteral("retrying in"));
    })) << controller.TelemetryStatusText().toStdString();
    ASSERT_TRUE(broker.Start());
    // Publishing resumes only after the announced retry delay has run out, so this wait passes its
    // own limit.
    ASSERT_TRUE(PumpUntil(
        [&] { return controller.TelemetryStatusText().contains(QStringLiteral("publishing to")); },
        15000));
    // The kill cut the first listener's connection, so a new one subscribes on the restarted
    // broker.
    Listener again(broker.Port());
    again.Subscribe("lab/k1/status");

    window.close();
    ASSERT_TRUE(PumpUntil([&] { return controller.ShutDownComplete(); }));
    ASSERT_TRUE(PumpUntil([&] {
        // Earlier status messages may come first, so only the newest counts; the empty check
        // guards back().
        const auto m = again.Messages();
        return !m.empty() && m.back().payload == "offline";
    }));

    settings.publish = false;
    controller.Telemetry().Restart(settings, {});
    // Checked without pumping: the text must be gone when Restart returns.
    EXPECT_TRUE(controller.TelemetryStatusText().isEmpty());
}

}  // namespace
}  // namespace tk::ui
