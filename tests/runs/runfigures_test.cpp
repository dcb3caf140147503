#include "runs/runfigures.h"

#include <gtest/gtest.h>

namespace tk::runs {
namespace {

constexpr std::int64_t kT0 = 1'781'000'000'000;

RunSample At(std::int64_t ms, double process, double setpoint, double power, std::int32_t row = 0,
             ProgramPhase phase = ProgramPhase::kNone) {
    RunSample s;
    s.time = {kT0 + ms, 3600};
    s.process = process;
    s.setpoint = setpoint;
    s.power = power;
    s.programRow = row;
    s.phase = phase;
    return s;
}

TEST(RunFigures, EnergyIsPowerTimesRatedWattsOverEachSamplesInterval) {
    struct Case {
        const char* name;
        std::vector<RunSample> samples;
        double kwh;
    };
    std::vector<RunSample> steady, withGap, ramp;
    // 10 minutes at 50 % of 3 kW: 0.25 kWh.
    for (int i = 0; i <= 1200; ++i) steady.push_back(At(i * 500LL, 20, 20, 50));
    // Two 30 s spells at 100 % with the program gone for an hour between them: the gap counts
    // one second.
    for (int i = 0; i <= 60; ++i) withGap.push_back(At(i * 500LL, 20, 20, 100));
    for (int i = 0; i <= 60; ++i) withGap.push_back(At(3'630'000 + i * 500LL, 20, 20, 100));
    // Power rising 0, 1, ..., 99 %: sum of k * 0.5 s for k < 99.
    double rampPercentSeconds = 0;
    for (int i = 0; i < 100; ++i) {
        ramp.push_back(At(i * 500LL, 20, 20, i));
        if (i < 99) rampPercentSeconds += i * 0.5;
    }
    const Case cases[] = {
        {"steady", steady, 0.25},
        {"gap", withGap, 100.0 / 100 * 3000 * (30 + 1 + 30) / 3.6e6},
        {"ramp", ramp, rampPercentSeconds / 100 * 3000 / 3.6e6},
        {"one sample", {At(0, 20, 20, 100)}, 0.0},
        {"none", {}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunFigures f = ComputeFigures(c.samples, {}, 3000.0, 0.30, 5.0);
        EXPECT_NEAR(f.energyKwh, c.kwh, 1e-12);
        EXPECT_NEAR(f.cost, c.kwh * 0.30, 1e-12);
    }
}

TEST(RunFigures, RowsCountTheirTimeHoldbackHoldAndTimeInBand) {
    // Row 1 (10 min planned) ran 12 min: the first 2 waiting for the band (holdback), then 10
    // running; within 5 degrees for its last 6 min. Row 2 (20 min planned) ran 20 min plus a 3 min
    // hold, always within the band but for 1 min. Row 3 ends the program.
    const control::ProgramTable program = {{20, 10, 32}, {100, 20, 0}, {100, 0, 0}};
    std::vector<RunSample> samples;
    std::int64_t t = 0;
    auto run = [&](int seconds, double offBand, std::int32_t row, ProgramPhase phase) {
        for (int i = 0; i < seconds * 2; ++i, t += 500)
            samples.push_back(At(t, 100 + offBand, 100, 30, row, phase));
    };
    run(120, 30, 1, ProgramPhase::kHoldback);
    run(240, -7.5, 1, ProgramPhase::kRunning);
    run(360, 5.0, 1, ProgramPhase::kRunning);  // on the band's edge counts as in
    run(180, 0, 2, ProgramPhase::kHolding);
    run(60, -5.01, 2, ProgramPhase::kRunning);
    run(1140, 0.5, 2, ProgramPhase::kRunning);
    run(30, 0, 0, ProgramPhase::kStopped);  // after the end: no row
    samples.push_back(At(t, 1300, 100, 0, 0, ProgramPhase::kStopped));

    const RunFigures f = ComputeFigures(samples, program, 2000.0, 0.0, 5.0);
    ASSERT_EQ(f.rows.size(), 3u);
    EXPECT_DOUBLE_EQ(f.rows[0].plannedMin, 10);
    EXPECT_NEAR(f.rows[0].actualMin, 12, 1e-9);
    EXPECT_NEAR(f.rows[0].holdbackMin, 2, 1e-9);
    EXPECT_NEAR(f.rows[0].holdMin, 0, 1e-9);
    EXPECT_NEAR(f.rows[0].inBandMin, 6, 1e-9);
    EXPECT_TRUE(f.rows[0].reached);
    EXPECT_NEAR(f.rows[1].actualMin, 23, 1e-9);
    EXPECT_NEAR(f.rows[1].holdMin, 3, 1e-9);
    EXPECT_NEAR(f.rows[1].holdbackMin, 0, 1e-9);
    EXPECT_NEAR(f.rows[1].inBandMin, 22, 1e-9);
    EXPECT_FALSE(f.rows[2].reached);
    EXPECT_NEAR(f.inBandMin, 6 + 22 + 0.5, 1e-9);
    ASSERT_TRUE(f.topTemp);
    EXPECT_DOUBLE_EQ(*f.topTemp, 1300);
    EXPECT_EQ(f.topTime, samples.back().time);
    EXPECT_EQ(f.durationMs, t);
    // 30 % of 2 kW for every interval but the last sample's.
    EXPECT_NEAR(f.energyKwh, 0.3 * 2000 * (t / 1000.0) / 3.6e6, 1e-12);
}

}  // namespace
}  // namespace tk::runs
