#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "ui/filerequestclient.h"

// Runs under a virtual X server (xvfb-run) on the xcb platform, where one program can read where
// another's window is: the server's window is centred over the window it is given.
namespace tk::ui {
namespace {

constexpr int kPatienceMs = 8000;

QVariantMap ServerState(const FileRequestClient& client) {
    const QDBusMessage call = QDBusMessage::createMethodCall(
        client.ServerUniqueName(), QStringLiteral("/TestControl"),
        QStringLiteral("org.thermokit.zelDialogForQM5.TestControl"), QStringLiteral("State"));
    const QDBusMessage reply =
        QDBusConnection(client.BusConnectionName()).call(call, QDBus::Block, kPatienceMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return qdbus_cast<QVariantMap>(reply.arguments().at(0));
}

TEST(DialogPlacementOnX11, TheWindowIsCentredOverTheMainWindow) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server";
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run under dbus-run-session";
    qputenv("ZELDIALOGFORQM5_TEST_CONTROL", "1");

    // No window manager runs here: windows sit exactly where they are put, without frames.
    QWidget mainWindow;
    mainWindow.setGeometry(90, 60, 700, 500);
    mainWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mainWindow));

    FileRequestClient::Options options;
    options.serverPath = QStringLiteral(THERMOKIT_BINARY_DIR "/dialogserver/zelDialogForQM5");
    FileRequestClient client(&mainWindow, options);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.ServerReady(); }, kPatienceMs));
    client.Request(FileRequestClient::Purpose::kProgram);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ServerState(client).value("visible").toBool(); },
                                kPatienceMs));

    const QRect outer = mainWindow.frameGeometry();
    const QVariantMap state = ServerState(client);
    const int width = state.value("width").toInt();
    const int height = state.value("height").toInt();
    EXPECT_EQ(state.value("x").toInt(), outer.x() + outer.width() / 2 - width / 2);
    EXPECT_EQ(state.value("y").toInt(), outer.y() + outer.height() / 2 - height / 2);

    // Moved away and asked again, it follows the main window.
    mainWindow.move(300, 200);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return mainWindow.frameGeometry().topLeft() == QPoint(300, 200); }, kPatienceMs));
    client.Request(FileRequestClient::Purpose::kLog);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ServerState(client).value("title").toString() == "Save log file as..."; },
        kPatienceMs));
    const QVariantMap moved = ServerState(client);
    EXPECT_EQ(moved.value("x").toInt(), 300 + outer.width() / 2 - width / 2);
    EXPECT_EQ(moved.value("y").toInt(), 200 + outer.height() / 2 - height / 2);
}

}  // namespace
}  // namespace tk::ui

int main(int argc, char** argv) {
    // xvfb-run gives a display; without one the test reports itself skipped.
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("DISPLAY") ? "offscreen" : "xcb");
    QTemporaryDir runtimeDir;
    if (runtimeDir.isValid()) {
        QFile::setPermissions(runtimeDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit());
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
