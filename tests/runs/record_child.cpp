// Records one run at speed into the store named on the command line until it is killed: a sample
// every 5 ms of real time (the samples' own times step by 500 ms), and after each one a line
// "<samples recorded> <monotonic ms>" on standard output, so the test that kills it knows what had
// been handed to the recorder when.
#include <time.h>

#include <QCoreApplication>
#include <cstdio>
#include <thread>

#include "runs/recorder.h"

namespace {
std::int64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    tk::runs::Recorder recorder(argv[1]);
    if (recorder.Open()) return 1;
    tk::runs::RunStart start;
    start.time = {1'700'000'000'000, 3600};
    start.startedBy = "manual";
    start.source = "test";
    recorder.BeginRun(start);
    for (std::int64_t i = 0;; ++i) {
        tk::runs::RunSample s;
        s.time = {start.time.epochMs + i * 500, 3600};
        s.process = static_cast<double>(i);
        s.power = 50.0;
        recorder.Sample(s);
        std::printf("%lld %lld\n", static_cast<long long>(i + 1),
                    static_cast<long long>(MonotonicMs()));
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
