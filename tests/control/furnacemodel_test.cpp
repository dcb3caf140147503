// The furnace model: identified from the relay autotune on each virtual furnace against the
// simulator's own figures, the gains tuned on it, the knowledge file, and what a furnace never
// measured is told.

#include "control/furnacemodel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "control/autotune.h"
#include "control/furnaceloop.h"
#include "control/modeltuning.h"

namespace tk::control {
namespace {

using testing::FurnaceLoop;

double SixtyPercent(const std::string& profile) {
    return FurnaceLoop::kAmbient + 0.6 * (testing::TopFor(profile) - FurnaceLoop::kAmbient);
}

// The relay autotune to its end on a virtual furnace.
AutotuneStep RunTune(const std::string& profile, std::uint32_t seed, TuneRule rule) {
    FurnaceLoop loop(profile, seed);
    AutotuneSettings s;
    s.targetC = SixtyPercent(profile);
    s.rule = rule;
    Autotune tune(s, loop.clock.NowMs());
    loop.autotune = &tune;
    while (!tune.Done() && loop.Seconds() < 12 * 3600.0) loop.Tick();
    return loop.tune;
}

class ModelOnFurnace : public ::testing::TestWithParam<std::pair<const char*, std::uint32_t>> {};

TEST_P(ModelOnFurnace, TheRelayRunGivesTheSimulatorsFiguresWithinTwentyPercent) {
    const auto [profile, seed] = GetParam();
    sim::PlantSettings truth;
    sim::ApplyPlantProfile(profile, truth);
    const auto t0 = std::chrono::steady_clock::now();
    const AutotuneStep step = RunTune(profile, seed, TuneRule::kModelNoOvershoot);
    const auto t1 = std::chrono::steady_clock::now();
    ASSERT_TRUE(step.result) << step.reason;
    ASSERT_TRUE(step.result->model) << step.result->modelReason;
    const FurnaceModel& m = *step.result->model;
    std::printf("%s K=%.3f tau=%.1f lag=%.2f L=%.2f rms=%.3f  kp=%.3f ti=%.1f td=%.2f  %.0f ms\n",
                profile, m.gainCPerPct, m.timeConstantS, m.lagS, m.deadTimeS, m.fitRmsC,
                step.result->kp, step.result->ti, step.result->td,
                std::chrono::duration<double, std::milli>(t1 - t0).count());
    if (step.result->modelTuning) {
        const auto& f = step.result->modelTuning->step.figures;
        std::printf("   predicted over=%.2f settle=%.1f tight=%.1f worst=%.2f meets=%d %s\n",
                    f.overshootC, f.settleS, f.settleTightS,
                    step.result->modelTuning->worstOvershootC, step.result->modelTuning->meetsRule,
                    step.result->modelTuning->reason.c_str());
    }
    const double gain = truth.heaterWatts / truth.lossWattsPerKelvin / 100.0;
    const double tau = truth.heatCapacityJoulesPerKelvin / truth.lossWattsPerKelvin;
    EXPECT_NEAR(m.gainCPerPct, gain, 0.2 * gain);
    EXPECT_NEAR(m.timeConstantS, tau, 0.2 * tau);
    EXPECT_NEAR(m.lagS + m.deadTimeS, truth.sensorLagSeconds + truth.deadTimeSeconds,
                0.2 * (truth.sensorLagSeconds + truth.deadTimeSeconds));
}

INSTANTIATE_TEST_SUITE_P(Profiles, ModelOnFurnace,
                         ::testing::Values(std::pair{"oven", 11u}, std::pair{"kiln", 22u},
                                           std::pair{"hotplate", 33u}));

}  // namespace
}  // namespace tk::control
