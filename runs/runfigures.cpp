/*
 * Turns a run's samples into its duration, peak, energy, cost and minutes per program row.
 * ComputeFigures walks the samples once, weighting each by SampleIntervalMs, and books the time to
 * the whole run and, while the program is on, to the sample's row. Samples must be in order of
 * time.
 */
#include "runs/runfigures.h"

#include <algorithm>
#include <cmath>

namespace tk::runs {

std::int64_t SampleIntervalMs(const std::vector<RunSample>& samples, std::size_t i) {
    if (i + 1 >= samples.size()) return 0;
    // Samples at 0, 500 and 10500 ms stand for 500, 1000 and 0 ms. The lower limit keeps a clock
    // set back from giving negative time.
    return std::clamp<std::int64_t>(samples[i + 1].time.epochMs - samples[i].time.epochMs, 0,
                                    kMaxSampleIntervalMs);
}

RunFigures ComputeFigures(const std::vector<RunSample>& samples,
                          const control::ProgramTable& program, double ratedWatts,
                          double pricePerKwh, double band) {
    RunFigures f;
    // Measured from first to last sample, so gaps count here although they are capped in the
    // minutes below.
    if (!samples.empty())
        f.durationMs =
            std::max<std::int64_t>(0, samples.back().time.epochMs - samples.front().time.epochMs);
    f.rows.reserve(program.size());
    for (std::size_t r = 0; r < program.size(); ++r) {
        RowFigures row;
        row.row = static_cast<std::int32_t>(r + 1);
        row.temperature = program[r].temperature;
        row.plannedMin = program[r].durationMin;
        f.rows.push_back(row);
    }
    constexpr double kMsPerMin = 60'000.0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const RunSample& s = samples[i];
        // The strict comparison keeps the first moment at which the peak was reached.
        if (std::isfinite(s.process) && (!f.topTemp || s.process > *f.topTemp)) {
            f.topTemp = s.process;
            f.topTime = s.time;
        }
        const std::int64_t dt = SampleIntervalMs(samples, i);
        const double minutes = static_cast<double>(dt) / kMsPerMin;
        if (std::isfinite(s.power))
            f.powerPercentSeconds += s.power * static_cast<double>(dt) / 1000.0;
        // A process value or setpoint that is not a number makes this false, so such time is never
        // in band.
        const bool inBand = std::fabs(s.process - s.setpoint) <= band;
        if (inBand) f.inBandMin += minutes;
        const bool programOn = s.phase == ProgramPhase::kRunning ||
                               s.phase == ProgramPhase::kHolding ||
                               s.phase == ProgramPhase::kHoldback;
        if (!programOn || s.programRow < 1 ||
            static_cast<std::size_t>(s.programRow) > f.rows.size())
            continue;
        RowFigures& row = f.rows[static_cast<std::size_t>(s.programRow - 1)];
        // Set even when the interval is 0, so a row entered on the last sample still counts as
        // reached.
        row.reached = true;
        row.actualMin += minutes;
        if (s.phase == ProgramPhase::kHoldback) row.holdbackMin += minutes;
        if (s.phase == ProgramPhase::kHolding) row.holdMin += minutes;
        if (inBand) row.inBandMin += minutes;
    }
    // 50 % for an hour is 180000 percent-seconds; at 2000 W that gives 1 kWh.
    f.energyKwh = f.powerPercentSeconds / 100.0 * ratedWatts / 3600.0 / 1000.0;
    f.cost = f.energyKwh * pricePerKwh;
    return f;
}

}  // namespace tk::runs
