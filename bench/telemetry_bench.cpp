// Telemetry into one local broker: 20 widget-free stations on the in-process virtual board, each
// publishing a reading every tick into a mosquitto broker started for the run, and one subscriber
// (in this process, on libmosquitto's own thread) receiving them all.
//
//   real time  every station ticks every 500 ms (staggered) for --seconds: messages/s received,
//              end-to-end latency from the hand-over to the client to the subscriber's receipt
//   flat out   the stations tick back to back for --ticks ticks each, first with publishing off,
//              then on: messages/s received, latency, readings dropped, and the CPU each station
//              adds per tick (on the control loop's thread, and in the whole process with the
//              client threads and the subscriber)
//
// bench_telemetry [--stations N] [--seconds S] [--ticks T]
// Exits with 2 when mosquitto is missing or the broker does not start.

#include <sys/resource.h>
#include <time.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "device/boardlink.h"
#include "station/station.h"
#include "support/simtransport.h"
#include "telemetry/broker.h"
#include "telemetry/telemetry.h"

namespace {

using Clock = std::chrono::steady_clock;

double ThreadCpuS() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double ProcessCpuS() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Furnace {
    explicit Furnace(int index)
        : link(&board), station(clock, fields, choices), prefix("bench/" + std::to_string(index)) {
        station.Cycle().SetLink(&link);
        station.Load();
        choices.powerMode = tk::control::PowerMode::kManual;
        fields.manualPower.SetCaption("20");
        telemetry = std::make_unique<tk::telemetry::Telemetry>(station);
        // After the telemetry's own handler: a reading it handed over is timed here.
        QObject::connect(&station, &tk::station::Station::tickCompleted, [this] {
            ++ticks;
            if (telemetry->ReadingsPublished() != handed) {
                handed = telemetry->ReadingsPublished();
                sent.push_back(Clock::now());
            }
        });
    }
    void Publish(int port, bool on) {
        tk::common::NetworkSettings s;
        s.publish = on;
        s.host = "127.0.0.1";
        s.port = port;
        s.topicPrefix = prefix;
        telemetry->Restart(s, {});
    }
    void TickNow() {
        clock.Advance(500);
        station.Cycle().OnTimer();
    }

    tk::common::ManualClock clock{1000};
    tk::testing::SimTransport board;
    tk::device::BoardLink link;
    tk::control::OperatorFields fields;
    tk::control::OperatorChoices choices;
    tk::station::Station station;
    std::string prefix;
    std::unique_ptr<tk::telemetry::Telemetry> telemetry;
    std::uint64_t handed = 0;
    std::int64_t ticks = 0;
    std::vector<Clock::time_point> sent;
};

void Pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

template <class Pred>
bool PumpUntil(Pred done, int limitMs) {
    const auto until = Clock::now() + std::chrono::milliseconds(limitMs);
    while (!done() && Clock::now() < until) Pump(5);
    return done();
}

struct Figures {
    std::size_t received = 0;
    std::size_t sent = 0;
    std::uint64_t dropped = 0;
    double seconds = 0.0;
    double p50Ms = 0.0;
    double p99Ms = 0.0;
    double maxMs = 0.0;
};

// Pairs the k-th reading each station handed over with the k-th one the subscriber got from it
// (one connection each, in order).
Figures Measure(std::vector<std::unique_ptr<Furnace>>& furnaces, const tk::testing::Listener& sub,
                double seconds) {
    Figures f;
    f.seconds = seconds;
    std::vector<double> latencies;
    const auto messages = sub.Messages();
    std::vector<std::size_t> next(furnaces.size(), 0);
    for (const auto& m : messages) {
        const std::size_t slash = m.topic.find('/', 6);
        const std::size_t i = std::stoul(m.topic.substr(6, slash - 6));
        if (i >= furnaces.size()) continue;
        ++f.received;
        if (next[i] < furnaces[i]->sent.size()) {
            latencies.push_back(
                std::chrono::duration<double, std::milli>(m.at - furnaces[i]->sent[next[i]++])
                    .count());
        }
    }
    for (auto& furnace : furnaces) {
        f.sent += furnace->sent.size();
        f.dropped += furnace->telemetry->Client().Dropped();
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        f.p50Ms = latencies[latencies.size() / 2];
        f.p99Ms = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
        f.maxMs = latencies.back();
    }
    return f;
}

void PrintRow(const char* phase, const Figures& f) {
    std::printf("%-10s %9zu %9zu %8llu %10.1f %8.2f %8.2f %8.2f\n", phase, f.sent, f.received,
                static_cast<unsigned long long>(f.dropped), double(f.received) / f.seconds, f.p50Ms,
                f.p99Ms, f.maxMs);
}

void Reset(std::vector<std::unique_ptr<Furnace>>& furnaces, tk::testing::Listener& sub) {
    for (auto& furnace : furnaces) {
        furnace->sent.clear();
        furnace->handed = furnace->telemetry->ReadingsPublished();
    }
    sub.Clear();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int stations = 20;
    int seconds = 10;
    int ticks = 500;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--stations") == 0 && i + 1 < argc) {
            stations = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--ticks") == 0 && i + 1 < argc) {
            ticks = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--stations N] [--seconds S] [--ticks T]\n", argv[0]);
            return 2;
        }
    }
    if (!tk::testing::Broker::Available()) {
        std::fprintf(stderr, "mosquitto is not installed\n");
        return 2;
    }
    tk::testing::Broker broker;
    if (!broker.Start()) {
        std::fprintf(stderr, "the broker did not start\n");
        return 2;
    }
    tk::testing::Listener sub(broker.Port());
    sub.Subscribe("bench/+/reading");
    if (!PumpUntil([&] { return sub.Granted() == 1; }, 5000)) return 2;

    std::vector<std::unique_ptr<Furnace>> furnaces;
    for (int i = 0; i < stations; ++i) furnaces.push_back(std::make_unique<Furnace>(i));

    // Flat out with publishing off: what the stations cost by themselves.
    const auto flatOut = [&] {
        const double thread0 = ThreadCpuS();
        const double process0 = ProcessCpuS();
        const auto start = Clock::now();
        std::int64_t done = 0;
        for (int t = 0; t < ticks; ++t) {
            for (auto& furnace : furnaces) {
                furnace->clock.Advance(500);
                QCoro::waitFor(furnace->station.Cycle().RunTicks());
                ++done;
            }
        }
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        return std::tuple{(ThreadCpuS() - thread0) / double(done),
                          (ProcessCpuS() - process0) / double(done), wall};
    };
    const auto [offThread, offProcess, offWall] = flatOut();
    (void)offWall;

    for (auto& furnace : furnaces) furnace->Publish(broker.Port(), true);
    if (!PumpUntil(
            [&] {
                return std::all_of(furnaces.begin(), furnaces.end(), [](const auto& f) {
                    return f->telemetry->Client().IsConnected();
                });
            },
            10000)) {
        std::fprintf(stderr, "the stations did not connect\n");
        return 2;
    }

    std::printf("%d stations, one reading per tick each, broker on 127.0.0.1:%d\n\n", stations,
                broker.Port());
    std::printf("%-10s %9s %9s %8s %10s %8s %8s %8s\n", "phase", "sent", "received", "dropped",
                "msg/s", "p50 ms", "p99 ms", "max ms");

    // Real time: every station every 500 ms, staggered over the period.
    Reset(furnaces, sub);
    std::vector<std::unique_ptr<QTimer>> timers;
    for (int i = 0; i < stations; ++i) {
        auto timer = std::make_unique<QTimer>();
        timer->setTimerType(Qt::PreciseTimer);
        Furnace* f = furnaces[i].get();
        QObject::connect(timer.get(), &QTimer::timeout, [f] { f->TickNow(); });
        QTimer::singleShot(i * 500 / stations, timer.get(), [t = timer.get()] { t->start(500); });
        timers.push_back(std::move(timer));
    }
    Pump(seconds * 1000);
    timers.clear();
    Pump(300);
    PrintRow("real time", Measure(furnaces, sub, seconds));

    // Flat out, publishing.
    Reset(furnaces, sub);
    const auto [onThread, onProcess, onWall] = flatOut();
    Pump(500);
    const Figures flat = Measure(furnaces, sub, onWall);
    PrintRow("flat out", flat);

    std::printf("\nCPU per tick and station     off        on   telemetry adds\n");
    std::printf("  control loop's thread  %7.1f us %7.1f us %9.1f us\n", offThread * 1e6,
                onThread * 1e6, (onThread - offThread) * 1e6);
    std::printf(
        "  whole process          %7.1f us %7.1f us %9.1f us  (client threads and the "
        "subscriber included)\n",
        offProcess * 1e6, onProcess * 1e6, (onProcess - offProcess) * 1e6);
    std::printf("  flat out: %.0f ticks/s over all stations\n",
                double(ticks) * double(stations) / onWall);
    return 0;
}
