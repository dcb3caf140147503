#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "dialogserver/windowplacement.h"
#include "ui/aboutbox.h"
#include "ui/filerequestclient.h"
#include "ui/mainwindow.h"

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

// Runs under a virtual X server (xvfb-run) on the xcb platform, where one program can read where
// another's window is and what the window manager was told. Registered twice: once on the bare
// server, where windows sit exactly where they are put, without frames; once with openbox framing
// them (THERMOKIT_TEST_WM=openbox), where the frame is only known once the window is mapped.
namespace tk::ui {
namespace {

constexpr int kPatienceMs = 8000;

bool UnderWindowManager() { return qEnvironmentVariable("THERMOKIT_TEST_WM") == "openbox"; }

// The 32-bit values of a window property, empty where it is missing.
std::vector<quint32> Property(quint64 window, const char* name) {
    std::vector<quint32> values;
#if QT_CONFIG(xcb)
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !window) return values;
    xcb_connection_t* x = x11->connection();
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::strlen(name), name), &error),
        &std::free);
    std::free(error);
    if (!atom) return values;
    error = nullptr;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(x,
                               xcb_get_property(x, 0, static_cast<xcb_window_t>(window), atom->atom,
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
                               &error),
        &std::free);
    std::free(error);
    if (!reply || reply->format != 32) return values;
    const auto* data = static_cast<const quint32*>(xcb_get_property_value(reply.get()));
    values.assign(data, data + xcb_get_property_value_length(reply.get()) / 4);
#endif
    return values;
}

quint32 Atom(const char* name) {
#if QT_CONFIG(xcb)
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* x = x11->connection();
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::strlen(name), name), &error),
        &std::free);
    std::free(error);
    return atom ? atom->atom : 0;
#else
    return 0;
#endif
}

bool Has(const std::vector<quint32>& values, quint32 value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// Motif hints: functions move (4), minimise (8), close (32); decorations border (2), title (8),
// menu (16), minimise (32). No resize or maximise anywhere: every window has a fixed size.
const std::vector<quint32> kMainWindowHints = {3, 4 | 8 | 32, 2 | 8 | 16 | 32, 0, 0};
const std::vector<quint32> kDialogHints = {3, 4 | 32, 2 | 8 | 16, 0, 0};

// What the title bar offers: the hints every window manager reads, and with openbox the actions
// it allows after reading them (from which it draws the buttons).
void ExpectTitleBar(quint64 window, const std::vector<quint32>& hints, bool minimise,
                    const char* what) {
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Property(window, "_MOTIF_WM_HINTS") == hints; }, kPatienceMs))
        << what;
    if (!UnderWindowManager()) return;
    std::vector<quint32> actions;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            actions = Property(window, "_NET_WM_ALLOWED_ACTIONS");
            return !actions.empty();
        },
        kPatienceMs))
        << what;
    EXPECT_FALSE(Has(actions, Atom("_NET_WM_ACTION_MAXIMIZE_HORZ"))) << what;
    EXPECT_FALSE(Has(actions, Atom("_NET_WM_ACTION_MAXIMIZE_VERT"))) << what;
    EXPECT_FALSE(Has(actions, Atom("_NET_WM_ACTION_RESIZE"))) << what;
    EXPECT_TRUE(Has(actions, Atom("_NET_WM_ACTION_CLOSE"))) << what;
    // openbox keeps a minimise button on every normal, dialog and utility window whatever the
    // hints say, so only its presence where it belongs is checked here.
    if (minimise) EXPECT_TRUE(Has(actions, Atom("_NET_WM_ACTION_MINIMIZE"))) << what;
}

// Waits until the outer rectangle of `window` stands at `expected`, and says where it stood.
QPoint SettledAt(const QWidget& window, const std::function<QPoint()>& expected) {
    QTest::qWaitFor([&] { return window.frameGeometry().topLeft() == expected(); }, kPatienceMs);
    return window.frameGeometry().topLeft();
}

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

    MainWindow mainWindow;
    mainWindow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&mainWindow, kPatienceMs));
    // Qt reports a move at once; the dialog server reads the frame from the X server, which has
    // it only once the window manager has moved the frame.
    const auto movedTo = [&](QPoint where) {
        mainWindow.move(where);
        return QTest::qWaitFor(
            [&] {
                const auto frame =
                    dialogserver::ForeignWindowFrame(static_cast<quint32>(mainWindow.winId()));
                return mainWindow.frameGeometry().topLeft() == where && frame &&
                       frame->topLeft() == where;
            },
            kPatienceMs);
    };
    ASSERT_TRUE(movedTo(QPoint(90, 60)));

    FileRequestClient::Options options;
    options.serverPath = QStringLiteral(THERMOKIT_BINARY_DIR "/dialogserver/zelDialogForQM5");
    FileRequestClient client(&mainWindow, options);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.ServerReady(); }, kPatienceMs));
    client.Request(FileRequestClient::Purpose::kProgram);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ServerState(client).value("visible").toBool(); },
                                kPatienceMs));

    // At its first showing too, once the window manager has framed it: a framed window is taller
    // than its client area.
    const auto framedAndCentredOver = [&](const QRect& over) {
        const QVariantMap state = ServerState(client);
        const int width = state.value("width").toInt();
        const int height = state.value("height").toInt();
        const bool framed = !UnderWindowManager() || height > state.value("clientHeight").toInt();
        return framed && QPoint(state.value("x").toInt(), state.value("y").toInt()) ==
                             QPoint(over.x() + over.width() / 2 - width / 2,
                                    over.y() + over.height() / 2 - height / 2);
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return framedAndCentredOver(mainWindow.frameGeometry()); },
                                kPatienceMs))
        << "at " << ServerState(client).value("x").toInt() << ","
        << ServerState(client).value("y").toInt();
    ExpectTitleBar(ServerState(client).value("windowId").toULongLong(), kDialogHints, false,
                   "Choose file");

    // Moved away and asked again, it follows the main window.
    ASSERT_TRUE(movedTo(QPoint(300, 200)));
    client.Request(FileRequestClient::Purpose::kLog);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return ServerState(client).value("title").toString() == "Save log file as..."; },
        kPatienceMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return framedAndCentredOver(mainWindow.frameGeometry()); },
                                kPatienceMs))
        << "at " << ServerState(client).value("x").toInt() << ","
        << ServerState(client).value("y").toInt() << " size "
        << ServerState(client).value("width").toInt() << "x"
        << ServerState(client).value("height").toInt() << " over " << mainWindow.frameGeometry().x()
        << "," << mainWindow.frameGeometry().y() << " " << mainWindow.frameGeometry().width() << "x"
        << mainWindow.frameGeometry().height();
}

TEST(WindowsOnX11, TheMainWindowOpensWithItsOuterRectangleCentredAndNoMaximiseButton) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server";
    MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kPatienceMs));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const auto centred = [&] {
        const QRect outer = window.frameGeometry();
        return QPoint(area.left() + (area.width() - outer.width()) / 2,
                      area.top() + (area.height() - outer.height()) / 2);
    };
    EXPECT_EQ(SettledAt(window, centred), centred());
    if (UnderWindowManager()) {
        // Framed: the outer rectangle is larger than the client area, and it is what is centred.
        EXPECT_GT(window.frameGeometry().height(), window.height());
    }
    ExpectTitleBar(window.winId(), kMainWindowHints, true, "main window");
}

TEST(WindowsOnX11, TheAboutBoxIsCentredOnTheMainWindowAtItsFirstShowingWithOnlyItsCloseBox) {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server";
    MainWindow window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, kPatienceMs));
    window.move(120, 90);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.frameGeometry().topLeft() == QPoint(120, 90); },
                                kPatienceMs));

    AboutBox& about = window.About();
    const auto centred = [&] {
        const QRect outer = window.frameGeometry();
        const QRect box = about.frameGeometry();
        return QPoint(outer.left() + (outer.width() - box.width()) / 2,
                      outer.top() + (outer.height() - box.height()) / 2);
    };
    window.ShowAbout();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about, kPatienceMs));
    EXPECT_EQ(SettledAt(about, centred), centred()) << "first showing";
    ExpectTitleBar(about.winId(), kDialogHints, false, "About box");

    // Closed, the main window moved, opened again: centred again.
    about.close();
    window.move(200, 150);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.frameGeometry().topLeft() == QPoint(200, 150); }, kPatienceMs));
    window.ShowAbout();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about, kPatienceMs));
    EXPECT_EQ(SettledAt(about, centred), centred()) << "second showing";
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
    // With THERMOKIT_TEST_WM=openbox, openbox frames the windows for the whole run.
    QProcess windowManager;
    if (tk::ui::UnderWindowManager() && QGuiApplication::platformName() == QLatin1String("xcb")) {
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (openbox.isEmpty()) {
            std::fprintf(stderr, "openbox is not installed (scripts/setup.sh installs it)\n");
            return 1;
        }
        windowManager.start(openbox, {QStringLiteral("--sm-disable")});
        // openbox announces itself on the root window once it manages windows.
        if (!QTest::qWaitFor(
                [] {
                    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
                    xcb_connection_t* x = x11->connection();
                    const xcb_window_t rootWindow =
                        xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
                    return !tk::ui::Property(rootWindow, "_NET_SUPPORTING_WM_CHECK").empty();
                },
                tk::ui::kPatienceMs)) {
            std::fprintf(stderr, "openbox did not start\n");
            return 1;
        }
    }
    const int result = RUN_ALL_TESTS();
    if (windowManager.state() != QProcess::NotRunning) {
        windowManager.terminate();
        windowManager.waitForFinished(3000);
    }
    return result;
}
