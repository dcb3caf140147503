// Whole-program figures against virtual boards running as their own processes:
// - the CPU that Thermokit uses over 60 s of control ticks (target: under 1 % of one core);
// - the time a search takes with one board and ten silent ports (target: under 2.5 s; asking
//   the ports one after another would take over 20 s).

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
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

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Lets the program run for ms without spending CPU of its own.
void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_CpuOverTicks(benchmark::State& state) {
    const int seconds = qEnvironmentVariableIsSet("THERMOKIT_BENCH_SECONDS")
                            ? qEnvironmentVariableIntValue("THERMOKIT_BENCH_SECONDS")
                            : 60;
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
    window.findChild<QListWidget*>(QStringLiteral("List1"))->setCurrentRow(1);
    QCoro::waitFor(controller.ConnectSelected());
    if (!controller.Connected()) {
        state.SkipWithError("could not connect");
        return;
    }
    int ticks = 0;
    QObject::connect(&controller.Cycle(), &tk::control::ControlCycle::tickCompleted,
                     [&ticks] { ++ticks; });
    Pump(1000);
    for (auto _ : state) {
        ticks = 0;
        const double cpuStart = CpuSeconds();
        QElapsedTimer wall;
        wall.start();
        Pump(seconds * 1000);
        const double cpu = CpuSeconds() - cpuStart;
        state.SetIterationTime(double(wall.elapsed()) / 1000.0);
        state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / (double(wall.elapsed()) / 1000.0);
        state.counters["ticks"] = ticks;
        state.counters["cpu_ms_per_tick"] = ticks > 0 ? 1000.0 * cpu / ticks : 0.0;
    }
    window.close();
    QDeadlineTimer deadline(5000);
    while (!controller.ShutDownComplete() && !deadline.hasExpired()) Pump(20);
}
BENCHMARK(BM_CpuOverTicks)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_SearchOneBoardTenSilent(benchmark::State& state) {
    std::vector<std::unique_ptr<Board>> boards;
    boards.push_back(std::make_unique<Board>(QStringList{"--name", "vboard-0"}));
    for (int i = 1; i <= 10; ++i) {
        boards.push_back(std::make_unique<Board>(
            QStringList{"--name", QStringLiteral("vboard-%1").arg(i), "--silent"}));
    }
    QList<tk::device::PortCandidate> ports;
    for (const auto& p : tk::device::ListCandidatePorts()) {
        if (p.location.startsWith(tk::device::AnnouncementFolder())) ports.append(p);
    }
    for (auto _ : state) {
        tk::device::BoardSearch search;
        const auto start = std::chrono::steady_clock::now();
        const auto outcome = QCoro::waitFor(search.Run(ports));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        state.counters["boards_found"] = outcome.boards.size();
        state.counters["ports"] = ports.size();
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
