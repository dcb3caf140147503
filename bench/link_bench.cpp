// The link time of one control tick's nine board phases (ambient, ADC, both relays, power)
// against the virtual board on a real pseudo-terminal, paced at 9600 baud with no ADC sampling
// time. Reported as a ratio to the wire minimum: 24 bytes x 10 bits / 9600 baud = 25 ms.
// Target: at most 1.2. Waiting in 10 ms sleeps per phase could not get below 4.5.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QProcess>
#include <chrono>
#include <csignal>

#include "device/boardlink.h"
#include "device/serialtransport.h"

namespace {

constexpr double kWireMinimumMs = 24 * 10 * 1000.0 / 9600.0;

QCoro::Task<bool> TickPhases(tk::device::BoardLink& link) {
    using tk::device::LinkStatus;
    const auto ambient = co_await link.ReadAmbient();
    const auto adc = co_await link.ReadAdc(1);
    const auto relay1 = co_await link.SetRelay(1, false);
    const auto relay2 = co_await link.SetRelay(2, false);
    const auto power = co_await link.SetPower(0);
    co_return ambient.IsOk() && adc.IsOk() &&
        relay1 == LinkStatus::Ok&& relay2 == LinkStatus::Ok&& power == LinkStatus::Ok;
}

void BM_TickLinkTime(benchmark::State& state) {
    QProcess board;
    board.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    board.start(QStringLiteral(THERMOKIT_BINARY_DIR "/sim/thermokit-board-sim"),
                {"--no-announce", "--adc-us-per-sample", "0"});
    QDeadlineTimer deadline(10000);
    while (!board.canReadLine() && !deadline.hasExpired()) board.waitForReadyRead(100);
    const QString pty = QString::fromUtf8(board.readLine()).trimmed();
    tk::device::SerialTransport transport;
    if (pty.isEmpty() || !transport.Open(pty)) {
        state.SkipWithError("the virtual board did not start");
        return;
    }
    tk::device::BoardLink link(&transport);
    QCoro::waitFor(TickPhases(link));  // warm up

    double totalMs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = QCoro::waitFor(TickPhases(link));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (!ok) {
            state.SkipWithError("a phase failed");
            break;
        }
        state.SetIterationTime(took.count());
        totalMs += took.count() * 1000.0;
    }
    if (state.iterations() > 0) {
        const double ratio = totalMs / double(state.iterations()) / kWireMinimumMs;
        state.counters["ratio_to_wire_minimum"] = ratio;
        // Faster than the wire allows: the board does not pace its line at 9600 baud, and the
        // figure says nothing about the link.
        if (ratio < 0.98) state.SkipWithError("faster than 9600 baud: the board is not paced");
    }
    transport.Close();
    ::kill(static_cast<pid_t>(board.processId()), SIGTERM);
    board.waitForFinished(5000);
}
BENCHMARK(BM_TickLinkTime)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
