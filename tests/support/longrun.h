#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"

namespace tk::testing {

// A long run is Thermokit's furnace (its board connection, the control cycle, the data log, the
// chart model, the run journal and the shut-down, as the window runs them) against the
// in-process virtual board on a manual clock, one tick every
// 500 ms, with a setpoint program that the run reloads and starts again whenever it ends, a data
// log of every tick and the chart model sweeping. Each tick is checked against what the operator
// expects, worked out in 64-bit tick counts and not from the 32-bit clock:
// - the tick's time and its 500 ms interval;
// - the program: state, row and setpoint of every tick, row entries, hold and the relay byte the
//   board holds;
// - the log: every row present, whole, in order, its time the ticks since the header times 0.5 s
//   and its values those of its tick;
// - the chart: where each sweep starts and ends, the sample's minutes within its sweep.
// The log file is read, checked and emptied every logCheckTicks ticks, so even a run of ten
// million rows keeps it small; put it on tmpfs (/dev/shm), where the log's fdatasync per row
// costs no disk flush.

// What to run.
struct LongRunSettings {
    common::ClockMs startClock = 0;  // the clock at load; the first tick comes 500 ms later
    std::int64_t ticks = 0;
    std::filesystem::path programFile;
    std::int64_t holdTicks = 0;        // ticks the run waits at a hold row before it presses Start
    std::string chartMaxTime = "100";  // the "Maximum time (minutes):" box
    std::filesystem::path logFile;
    std::int64_t logCheckTicks = 10000;
    // Ticks after which memory is sampled; 0 is before the first tick.
    std::vector<std::int64_t> memoryAt;
    // Called after every tick that is a multiple of progressEvery, if set.
    std::int64_t progressEvery = 0;
    std::function<void(std::int64_t tick)> progress;
};

// What the process holds at one moment.
struct MemorySample {
    std::int64_t tick = 0;
    long rssKb = 0;             // VmRSS
    long hwmKb = 0;             // VmHWM, the peak of VmRSS so far
    std::size_t heapBytes = 0;  // in use on the heap (malloc's own count)
    int openFiles = 0;
};

// The process's memory and open files now.
MemorySample SampleMemory(std::int64_t tick);

// One kind of check: how often it was made and how often it failed.
struct CheckCount {
    std::int64_t made = 0;
    std::int64_t failed = 0;
};

// The outcome of a long run.
struct LongRunReport {
    std::int64_t ticks = 0;  // completed ticks
    CheckCount tickTimes;    // each tick's TickTime is the start plus 500 ms per tick
    CheckCount tickIntervals;
    CheckCount programTicks;       // state, row, setpoint and the board's relays at every tick
    CheckCount rowEntries;         // a row entered at the tick its predecessor's time ran out
    CheckCount logRows;            // every row, its time column and values
    CheckCount logLines;           // the start, header and stop lines, and no torn line
    CheckCount chartSamples;       // sweep start, elapsed time, minutes and slot of every sample
    CheckCount chartSweeps;        // each sweep ended at the tick its time was up
    CheckCount heaterOff;          // the furnace's shut-down left the board's power word at 0
    std::int64_t programRuns = 0;  // programs started (the first and every reload)
    int unsignedWraps = 0;         // the 32-bit clock passed 0xFFFFFFFF to 0
    int signedWraps = 0;           // the clock passed 2^31 - 1 to -2^31 as a signed value
    std::vector<MemorySample> memory;
    std::vector<std::string> failures;  // the first ones, for people
    std::int64_t failureCount = 0;
    double realSeconds = 0.0;

    bool Ok() const { return failureCount == 0 && ticks > 0; }
    std::vector<std::pair<std::string, const CheckCount*>> Checks() const;
};

LongRunReport RunLongRun(const LongRunSettings& settings);

// The report as a table for people.
std::string ReportTable(const LongRunReport& report);

}  // namespace tk::testing
