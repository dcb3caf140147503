// The 60-day run: Thermokit's station (the control cycle with the log and the chart model, wired as
// the window runs them) on the in-process virtual board and a manual clock,
// 10,368,000 ticks of 500 ms starting a minute before the 32-bit millisecond clock wraps, so the
// run crosses 0xFFFFFFFF to 0 twice and 2^31 - 1 to -2^31 once. The example program loops (the
// run presses Start ten minutes into its hold row and reloads it when it ends), every tick is
// logged with "Skip values" 1 and the chart model sweeps. Every tick is checked (see
// tests/support/longrun.h) and memory is sampled from /proc/self/status along the way.
//
// soak [--days D] [--log-dir DIR] [--before-wrap-ms MS] [--chart-minutes TEXT]
//
// The log goes to /dev/shm by default: it syncs every row, and the run reads, checks and empties
// it every 10,000 ticks, so it never holds more than a megabyte. Prints the table of checks and
// memory; exits with 1 when a check failed or memory grew.

#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "support/longrun.h"

namespace {

constexpr std::int64_t kTicksPerDay = 24 * 3600 * 2;
// What the process may gain after its first simulated day, when every buffer has been used once.
constexpr long kRssSlackKb = 1024;
constexpr std::int64_t kHeapSlackBytes = 64 * 1024;

void Usage() {
    std::cerr << "usage: soak [--days D] [--log-dir DIR] [--before-wrap-ms MS] "
                 "[--chart-minutes TEXT]\n";
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);

    double days = 60.0;
    std::filesystem::path logDir = std::filesystem::is_directory("/dev/shm")
                                       ? std::filesystem::path("/dev/shm")
                                       : std::filesystem::temp_directory_path();
    std::int64_t beforeWrapMs = 60000;
    std::string chartMinutes = "100";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            Usage();
            return 2;
        }
        const std::string value = argv[++i];
        if (arg == "--days") {
            days = std::stod(value);
        } else if (arg == "--log-dir") {
            logDir = value;
        } else if (arg == "--before-wrap-ms") {
            beforeWrapMs = std::stoll(value);
        } else if (arg == "--chart-minutes") {
            chartMinutes = value;
        } else {
            Usage();
            return 2;
        }
    }

    tk::testing::LongRunSettings settings;
    // Modulo 2^32: the first ticks are the last of the counter before it passes 0.
    settings.startClock = static_cast<tk::common::ClockMs>(
        static_cast<std::uint32_t>(-static_cast<std::uint64_t>(beforeWrapMs)));
    settings.ticks = static_cast<std::int64_t>(days * kTicksPerDay);
    settings.programFile = std::filesystem::path(THERMOKIT_EXAMPLES) / "program-ramp-soak-hold.txt";
    settings.holdTicks = 10 * 60 * 2;
    settings.chartMaxTime = chartMinutes;
    settings.logFile = logDir / ("thermokit-soak-" + std::to_string(::getpid()) + ".log");
    settings.logCheckTicks = 10000;
    const std::int64_t warm = std::min(kTicksPerDay, settings.ticks / 2);
    settings.memoryAt = {0, warm};
    for (std::int64_t day = 10; day * kTicksPerDay < settings.ticks; day += 10) {
        settings.memoryAt.push_back(day * kTicksPerDay);
    }
    settings.memoryAt.push_back(settings.ticks / 2);
    settings.memoryAt.push_back(settings.ticks);
    const auto started = std::chrono::steady_clock::now();
    settings.progressEvery = kTicksPerDay;
    settings.progress = [&](std::int64_t tick) {
        const double real =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const tk::testing::MemorySample m = tk::testing::SampleMemory(tick);
        std::fprintf(stderr, "day %3lld: %.0f s, VmRSS %ld kB, heap %zu kB\n",
                     static_cast<long long>(tick / kTicksPerDay), real, m.rssKb,
                     m.heapBytes / 1024);
    };

    std::printf("Soak: %lld ticks from clock %d, log %s, chart maximum time \"%s\"\n",
                static_cast<long long>(settings.ticks), settings.startClock,
                settings.logFile.c_str(), chartMinutes.c_str());
    std::fflush(stdout);
    const tk::testing::LongRunReport report = tk::testing::RunLongRun(settings);
    std::cout << "\n" << tk::testing::ReportTable(report);

    // Memory: from the end of the first day, when every buffer has been used, to the end.
    bool flat = false;
    for (const auto& start : report.memory) {
        if (start.tick != warm) continue;
        const auto& end = report.memory.back();
        const long rssGrowth = end.rssKb - start.rssKb;
        const auto heapGrowth =
            static_cast<std::int64_t>(end.heapBytes) - static_cast<std::int64_t>(start.heapBytes);
        flat = rssGrowth <= kRssSlackKb && heapGrowth <= kHeapSlackBytes &&
               end.openFiles == start.openFiles;
        std::printf(
            "\nmemory from tick %lld to %lld: VmRSS %+ld kB, heap %+lld bytes, open "
            "files %+d: %s\n",
            static_cast<long long>(start.tick), static_cast<long long>(end.tick), rssGrowth,
            static_cast<long long>(heapGrowth), end.openFiles - start.openFiles,
            flat ? "flat" : "GROWS");
        break;
    }
    const bool ok = report.Ok() && report.ticks == settings.ticks && flat;
    std::printf("%s\n", ok ? "PASSED" : "FAILED");
    return ok ? 0 : 1;
}
