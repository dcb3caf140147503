#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "control/program.h"
#include "runs/runtypes.h"

namespace tk::runs {

// Each sample stands for the time until the next one, but no longer than this: a longer gap is
// time the program was gone, which counts neither as heating nor as time in band.
inline constexpr std::int64_t kMaxSampleIntervalMs = 1000;

// How long sample i stands for, ms.
std::int64_t SampleIntervalMs(const std::vector<RunSample>& samples, std::size_t i);

// One program row as it was planned and as it ran.
struct RowFigures {
    std::int32_t row = 0;      // 1-based
    double temperature = 0.0;  // the row's starting temperature, from the program
    double plannedMin = 0.0;   // the row's time in the program
    double actualMin = 0.0;    // time the program spent in the row (running, held or waiting)
    double holdbackMin = 0.0;  // time the row waited for the process to come within the band
    double holdMin = 0.0;      // time the program was held in the row
    double inBandMin = 0.0;    // time the process was within the band of the setpoint
    bool reached = false;      // the run entered the row
};

struct RunFigures {
    std::int64_t durationMs = 0;
    std::optional<double> topTemp;
    RunTime topTime;
    double powerPercentSeconds = 0.0;
    double energyKwh = 0.0;
    double cost = 0.0;
    double inBandMin = 0.0;        // the whole run
    std::vector<RowFigures> rows;  // empty without a program
};

// The figures of a run from its samples: energy = sum of power % x rated watts x each sample's
// interval; time in band counts the intervals where |process - setpoint| <= band.
RunFigures ComputeFigures(const std::vector<RunSample>& samples,
                          const control::ProgramTable& program, double ratedWatts,
                          double pricePerKwh, double band);

}  // namespace tk::runs
