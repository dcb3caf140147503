// The program's side of a file request while the operator chooses a file: how long creating the
// client and a request hold the program's thread, and the longest gap of the control cycle's
// 500 ms precise timer while the server's window is open, while its system file dialog is open,
// and while the program's own fallback dialog is open.
// Targets: creating the client within 50 ms, a request within 5 ms, no timer gap over 600 ms.
// Needs a session bus: dbus-run-session -- build/bench/bench_file_request

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "ui/filerequestclient.h"

namespace {

using tk::ui::FileRequestClient;

constexpr int kTickMs = 500;
constexpr int kWatchMs = 3000;

FileRequestClient::Options ServerOptions() {
    FileRequestClient::Options options;
    options.serverPath = QStringLiteral(THERMOKIT_BINARY_DIR "/dialogserver/zelDialogForQM5");
    return options;
}

// Runs the event loop until `done` or the patience is spent (a benchmark may nest a loop).
template <typename Done>
bool RunUntil(Done done, int patienceMs = 8000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < patienceMs) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

QVariantMap Drive(const FileRequestClient& client, const QString& member,
                  const QVariantList& arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        client.ServerUniqueName(), QStringLiteral("/TestControl"),
        QStringLiteral("org.thermokit.zelDialogForQM5.TestControl"), member);
    call.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection(client.BusConnectionName()).call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return qdbus_cast<QVariantMap>(reply.arguments().at(0));
}

// The longest interval between two timeouts of a 500 ms precise timer over the watch; -1 when
// the timer did not fire about once per 500 ms (the event loop did not run the watch).
double LongestTimerGapMs() {
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(kTickMs);
    QElapsedTimer sinceLast;
    qint64 longest = 0;
    int timeouts = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceLast.restart());
        ++timeouts;
    });
    sinceLast.start();
    tick.start();
    QEventLoop loop;
    QTimer::singleShot(kWatchMs, &loop, &QEventLoop::quit);
    loop.exec();
    if (timeouts < kWatchMs / kTickMs - 1) return -1.0;
    return static_cast<double>(longest);
}

void BM_CreateClient(benchmark::State& state) {
    QWidget window;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto client = std::make_unique<FileRequestClient>(&window, ServerOptions());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        if (!RunUntil([&] { return client->ServerReady(); }))
            state.SkipWithError("the server did not start");
    }
}
BENCHMARK(BM_CreateClient)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Request(benchmark::State& state) {
    QWidget window;
    FileRequestClient client(&window, ServerOptions());
    if (!RunUntil([&] { return client.ServerReady(); })) {
        state.SkipWithError("the server did not start");
        return;
    }
    int purpose = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        client.Request(static_cast<FileRequestClient::Purpose>(purpose));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        purpose = (purpose + 1) % 3;
        RunUntil([] { return false; }, 10);
    }
    // The requests must have reached a server still running, or their time is of nothing.
    if (!client.ServerReady()) state.SkipWithError("the server went away during the requests");
}
BENCHMARK(BM_Request)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

// 0: the server's window is open; 1: its system file dialog is open too; 2: no bus, the
// program's own dialog is open.
void BM_LongestTimerGap(benchmark::State& state) {
    const int scene = static_cast<int>(state.range(0));
    QWidget window;
    FileRequestClient::Options options = ServerOptions();
    if (scene == 2) options.busAddress = QStringLiteral("unix:path=/nonexistent/bus");
    FileRequestClient client(&window, options);
    client.Request(FileRequestClient::Purpose::kProgram);
    const bool open = scene == 2 ? RunUntil([&] {
        return client.FallbackDialog() && client.FallbackDialog()->isVisible();
    })
                                 : RunUntil([&] {
                                       return client.ServerReady() &&
                                              Drive(client, "State").value("visible").toBool();
                                   });
    if (!open) {
        state.SkipWithError("the dialog did not open");
        return;
    }
    if (scene == 1) {
        Drive(client, "Click", {QStringLiteral("Command1")});
        if (!RunUntil([&] { return Drive(client, "State").value("fileDialog").toBool(); })) {
            state.SkipWithError("the system file dialog did not open");
            return;
        }
    }
    double longest = 0;
    for (auto _ : state) longest = LongestTimerGapMs();
    if (longest < 0) {
        state.SkipWithError("the 500 ms timer did not run through the watch");
        return;
    }
    state.counters["longest_gap_ms"] = longest;
}
BENCHMARK(BM_LongestTimerGap)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The server's test driver opens its system file dialog for the second scene.
    qputenv("ZELDIALOGFORQM5_TEST_CONTROL", "1");
    QTemporaryDir runtimeDir;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtimeDir.isValid()) {
        QFile::setPermissions(runtimeDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit());
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (!QDBusConnection::sessionBus().isConnected()) {
        std::fputs("bench_file_request needs a session bus: run it under dbus-run-session --\n",
                   stderr);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
