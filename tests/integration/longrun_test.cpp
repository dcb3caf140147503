// Minutes of ticks on a manual clock around the wraps of the 32-bit millisecond clock, with a
// looping setpoint program, a log row every tick and the chart sweeping: every tick's time,
// interval, program step, log row and chart sample is checked, and the heap must not grow with
// the ticks. bench/soak runs the same for 60 days.

#include "support/longrun.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <ostream>
#include <string>

namespace tk::testing {
namespace {

constexpr std::int64_t kTicksPerMinute = 120;

// A program that loops every 256 ticks: rows with fractional minutes (row 4 lasts 49.2 ticks),
// relay switching, a hold row and the terminating row.
constexpr const char* kProgram =
    "Step,Temperature (\xC2\xB0"
    "C),Duration (min),Flags\r\n"
    "1,25,0.75,1\r\n"   // relay 1 on; 90 ticks from Start
    "2,60,0.5,4\r\n"    // relay 2 on; 60 ticks
    "3,60,0.3,16\r\n"   // hold; after Start 36 ticks
    "4,45,0.41,10\r\n"  // both relays off; 50 ticks
    "5,30,0,0\r\n";     // the end

// tmpfs when there is one: the log syncs every row, which a disk would make slow.
std::filesystem::path ScratchFolder() {
    const std::filesystem::path shm = "/dev/shm";
    if (std::filesystem::is_directory(shm) && ::access(shm.c_str(), W_OK) == 0) return shm;
    return std::filesystem::temp_directory_path();
}

struct WrapCase {
    const char* name;
    common::ClockMs startClock;
    int unsignedWraps;
    int signedWraps;
};

void PrintTo(const WrapCase& c, std::ostream* out) { *out << c.name; }

class LongRunAcrossTheWrap : public ::testing::TestWithParam<WrapCase> {
protected:
    void SetUp() override {
        const std::string stem =
            "thermokit-longrun-" + std::to_string(::getpid()) + "-" + GetParam().name;
        m_programFile = std::filesystem::temp_directory_path() / (stem + ".txt");
        std::ofstream(m_programFile, std::ios::binary) << kProgram;
        m_logFile = ScratchFolder() / (stem + ".log");
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove(m_programFile, ignored);
        std::filesystem::remove(m_logFile, ignored);
    }

    std::filesystem::path m_programFile;
    std::filesystem::path m_logFile;
};

TEST_P(LongRunAcrossTheWrap, EveryTickStaysRightAndNothingGrows) {
    constexpr std::int64_t kTicks = 20 * kTicksPerMinute;  // the wrap comes 5 minutes in
    LongRunSettings settings;
    settings.startClock = GetParam().startClock;
    settings.ticks = kTicks;
    settings.programFile = m_programFile;
    settings.holdTicks = 20;
    settings.chartMaxTime = "0.77";  // 46.2 s: each sweep ends at its 93rd tick
    settings.logFile = m_logFile;
    settings.logCheckTicks = 500;
    // After the warm-up (runs of the program, sweeps, looks at the log, and the safety watch's
    // history filled: it keeps the last quarter of an hour of readings) and at the end.
    settings.memoryAt = {kTicks - 4 * kTicksPerMinute, kTicks};

    const LongRunReport report = RunLongRun(settings);
    std::cout << ReportTable(report);

    EXPECT_TRUE(report.Ok());
    for (const std::string& failure : report.failures) ADD_FAILURE() << failure;
    EXPECT_EQ(report.ticks, kTicks);
    EXPECT_EQ(report.unsignedWraps, GetParam().unsignedWraps);
    EXPECT_EQ(report.signedWraps, GetParam().signedWraps);

    // Everything was looked at: every tick, every row of every program run, every log row.
    EXPECT_EQ(report.tickIntervals.made, kTicks);
    EXPECT_EQ(report.programTicks.made, kTicks);
    EXPECT_EQ(report.programRuns, 10);      // 2,400 ticks of 256 per run
    EXPECT_EQ(report.rowEntries.made, 47);  // 9 whole runs of 5 rows and 2 rows of the tenth
    EXPECT_EQ(report.logRows.made, kTicks);
    EXPECT_EQ(report.chartSamples.made, kTicks + kTicks / 500);
    EXPECT_EQ(report.chartSweeps.made, (kTicks - 1) / 93);

    // A leak of even one small block per tick would add over ten kilobytes in these 480 ticks.
    ASSERT_EQ(report.memory.size(), 2u);
    const MemorySample& warm = report.memory[0];
    const MemorySample& end = report.memory[1];
    EXPECT_LE(static_cast<std::int64_t>(end.heapBytes) - static_cast<std::int64_t>(warm.heapBytes),
              8 * 1024);
    EXPECT_EQ(end.openFiles, warm.openFiles);
}

INSTANTIATE_TEST_SUITE_P(
    Wraps, LongRunAcrossTheWrap,
    ::testing::Values(
        // 0xFFFFFFFF to 0, a tick landing on 0 exactly and one between ticks.
        WrapCase{"unsigned_on_a_tick", -5 * 60000, 1, 0},
        WrapCase{"unsigned_between_ticks", -5 * 60000 - 250, 1, 0},
        // 2^31 - 1 to -2^31 of the signed value, on a tick and between ticks.
        WrapCase{"signed_on_a_tick", std::numeric_limits<std::int32_t>::max() - 5 * 60000 + 1, 0,
                 1},
        WrapCase{"signed_between_ticks", std::numeric_limits<std::int32_t>::max() - 5 * 60000 + 251,
                 0, 1}),
    [](const ::testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tk::testing
