// Whole-program figures against virtual boards running as their own processes:
// - the CPU that Thermokit uses over 60 s of control ticks, per tick and as a share of one core,
//   offscreen and under a real X server (Xvfb, with openbox when installed), where the window is
//   presented (targets: under 1.5 ms per tick and under 0.5 % of one core under Xvfb), with the
//   times the process went to sleep waiting per tick (its wake-ups);
// - the time a search takes with one board and ten silent ports (target: under 2.5 s; asking
//   the ports one after another would take over 20 s).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <csignal>
#include <memory>
#include <vector>

#include "common/clock.h"
#include "device/boardsearch.h"
#include "ui/controller.h"
#include "ui/mainwindow.h"

namespace {

class Board {
public:
    explicit Board(const QStringList& arguments) {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(THERMOKIT_BINARY_DIR "/sim/thermokit-board-sim"), arguments);
        QDeadlineTimer deadline(10000);
        while (!m_process.canReadLine() && !deadline.hasExpired()) m_process.waitForReadyRead(100);
        m_ok = !m_process.readLine().trimmed().isEmpty();
    }
    ~Board() {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
        m_process.waitForFinished(5000);
    }
    bool Ok() const { return m_ok; }

private:
    QProcess m_process;
    bool m_ok = false;
};

// This process only: the virtual board is a child process and is not counted.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Every time a thread of this process went to sleep waiting (the event loop's poll above all):
// the count of wake-ups.
double Sleeps() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_nvcsw);
}

// Lets the program run for ms without spending CPU of its own.
void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int BenchSeconds() {
    return qEnvironmentVariableIsSet("THERMOKIT_BENCH_SECONDS")
               ? qEnvironmentVariableIntValue("THERMOKIT_BENCH_SECONDS")
               : 60;
}

// The control timer runs every 500 ms: over a watch the ticks must come at about 2 per second,
// or the figure per tick means nothing (a tick that waits for a board that is not there costs
// almost nothing).
bool TickRateOk(int ticks, double seconds) {
    const double expected = 2.0 * seconds;
    return ticks >= std::floor(0.9 * expected) - 1 && ticks <= std::ceil(expected) + 2;
}

void BM_CpuOverTicks(benchmark::State& state) {
    const int seconds = BenchSeconds();
    state.SetLabel(QGuiApplication::platformName().toStdString());
    Board board({"--name", "vboard-bench"});
    if (!board.Ok()) {
        state.SkipWithError("the virtual board did not start");
        return;
    }
    tk::common::SteadyClock clock;
    tk::ui::MainWindow window;
    tk::ui::Controller::Options options;
    options.useDialogServer = false;
    // A config.ini of this run only, beside the boards' runtime folder.
    options.settingsPath = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/config.ini");
    tk::ui::Controller controller(window, clock, options);
    controller.Load();
    window.show();
    QCoro::waitFor(controller.Search());
    auto* list = window.findChild<QListWidget*>(QStringLiteral("List1"));
    if (list == nullptr || list->count() != 2) {  // a heading, then one row per board found
        state.SkipWithError("the search did not find exactly the one virtual board");
        return;
    }
    list->setCurrentRow(1);
    QCoro::waitFor(controller.ConnectSelected());
    if (!controller.Connected()) {
        state.SkipWithError("could not connect");
        return;
    }
    int ticks = 0;
    QObject::connect(&controller.Cycle(), &tk::control::ControlCycle::tickCompleted,
                     [&ticks] { ++ticks; });
    Pump(1000);
    bool rateOk = true;
    for (auto _ : state) {
        ticks = 0;
        const double cpuStart = CpuSeconds();
        const double sleepsStart = Sleeps();
        QElapsedTimer wall;
        wall.start();
        Pump(seconds * 1000);
        const double cpu = CpuSeconds() - cpuStart;
        const double sleeps = Sleeps() - sleepsStart;
        state.SetIterationTime(double(wall.elapsed()) / 1000.0);
        state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / (double(wall.elapsed()) / 1000.0);
        state.counters["ticks"] = ticks;
        state.counters["cpu_ms_per_tick"] = ticks > 0 ? 1000.0 * cpu / ticks : 0.0;
        state.counters["wakeups_per_tick"] = ticks > 0 ? sleeps / ticks : 0.0;
        rateOk = rateOk && TickRateOk(ticks, double(wall.elapsed()) / 1000.0);
    }
    if (!rateOk) state.SkipWithError("the ticks did not come at about 2 per second");
    window.close();
    QDeadlineTimer deadline(5000);
    while (!controller.ShutDownComplete() && !deadline.hasExpired()) Pump(20);
}
BENCHMARK(BM_CpuOverTicks)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// The same watch in a child process of this benchmark shown on a private Xvfb display, where the
// window is presented to an X server as on a desktop.
constexpr char kChildVariable[] = "THERMOKIT_BENCH_XVFB_CHILD";

class XServer {
public:
    XServer() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty()) return;
        // The first display number that no other server holds.
        for (int number = 90; number < 140; ++number) {
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))) continue;
            m_server.start(xvfb, {QStringLiteral(":%1").arg(number), "-screen", "0", "1280x1024x24",
                                  "-nolisten", "tcp"});
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
            QDeadlineTimer deadline(10000);
            while (!QFile::exists(socket) && m_server.state() != QProcess::NotRunning &&
                   !deadline.hasExpired()) {
                m_server.waitForFinished(50);
            }
            if (QFile::exists(socket) && m_server.state() == QProcess::Running) {
                m_display = QStringLiteral(":%1").arg(number);
                break;
            }
            m_server.kill();
            m_server.waitForFinished(2000);
        }
        if (m_display.isEmpty()) return;
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (!openbox.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("DISPLAY"), m_display);
            m_windowManager.setProcessEnvironment(environment);
            m_windowManager.start(openbox, {});
            m_windowManager.waitForStarted(5000);
            Pump(1000);
        }
    }
    ~XServer() {
        for (QProcess* p : {&m_windowManager, &m_server}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(5000)) p->kill();
            p->waitForFinished(2000);
        }
    }
    const QString& Display() const { return m_display; }
    bool WindowManager() const { return m_windowManager.state() == QProcess::Running; }

private:
    QProcess m_server;
    QProcess m_windowManager;
    QString m_display;
};

void BM_CpuOverTicksXvfb(benchmark::State& state) {
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        state.SkipWithError("already the run under Xvfb");
        return;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        state.SkipWithError("Xvfb is not installed (package xvfb)");
        return;
    }
    for (auto _ : state) {
        XServer server;
        if (server.Display().isEmpty()) {
            state.SkipWithError("Xvfb did not start");
            break;
        }
        state.SetLabel(server.WindowManager() ? "xcb, openbox" : "xcb, no window manager");
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), server.Display());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--benchmark_filter=^BM_CpuOverTicks/", "--benchmark_format=json"});
        QElapsedTimer wall;
        wall.start();
        while (child.state() != QProcess::NotRunning) Pump(200);
        state.SetIterationTime(double(wall.elapsed()) / 1000.0);

        const QJsonArray runs = QJsonDocument::fromJson(child.readAllStandardOutput())
                                    .object()
                                    .value("benchmarks")
                                    .toArray();
        if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 ||
            runs.size() != 1) {
            state.SkipWithError("the run under Xvfb did not report");
            break;
        }
        const QJsonObject run = runs.at(0).toObject();
        if (run.value("error_occurred").toBool()) {
            state.SkipWithError(
                ("under Xvfb: " + run.value("error_message").toString()).toStdString().c_str());
            break;
        }
        for (const char* counter :
             {"cpu_percent_of_one_core", "ticks", "cpu_ms_per_tick", "wakeups_per_tick"}) {
            state.counters[counter] = run.value(QLatin1String(counter)).toDouble();
        }
    }
}
BENCHMARK(BM_CpuOverTicksXvfb)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_SearchOneBoardTenSilent(benchmark::State& state) {
    std::vector<std::unique_ptr<Board>> boards;
    boards.push_back(std::make_unique<Board>(QStringList{"--name", "vboard-0"}));
    for (int i = 1; i <= 10; ++i) {
        boards.push_back(std::make_unique<Board>(
            QStringList{"--name", QStringLiteral("vboard-%1").arg(i), "--silent"}));
    }
    for (const auto& board : boards) {
        if (!board->Ok()) {
            state.SkipWithError("a virtual board did not start");
            return;
        }
    }
    QList<tk::device::PortCandidate> ports;
    for (const auto& p : tk::device::ListCandidatePorts()) {
        if (p.location.startsWith(tk::device::AnnouncementFolder())) ports.append(p);
    }
    if (ports.size() != 11) {
        state.SkipWithError("the search would not see the eleven virtual ports");
        return;
    }
    for (auto _ : state) {
        tk::device::BoardSearch search;
        const auto start = std::chrono::steady_clock::now();
        const auto outcome = QCoro::waitFor(search.Run(ports));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        state.counters["boards_found"] = outcome.boards.size();
        state.counters["ports"] = ports.size();
        if (outcome.boards.size() != 1) {
            state.SkipWithError("the search did not find exactly the one answering board");
            break;
        }
    }
}
BENCHMARK(BM_SearchOneBoardTenSilent)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Boards announce themselves in a runtime folder of this run only.
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
