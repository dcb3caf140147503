// The furnace model: identified from the relay autotune on each virtual furnace against the
// simulator's own figures, the gains tuned on it, the knowledge file, and what a furnace never
// measured is told.

#include "control/furnacemodel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "control/autotune.h"
#include "control/furnaceloop.h"
#include "control/modeltuning.h"
#include "control/pid.h"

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
    const AutotuneStep step = RunTune(profile, seed, TuneRule::kModelNoOvershoot);
    ASSERT_TRUE(step.result) << step.reason;
    ASSERT_TRUE(step.result->model) << step.result->modelReason;
    const FurnaceModel& m = *step.result->model;
    const double gain = truth.heaterWatts / truth.lossWattsPerKelvin / 100.0;
    const double tau = truth.heatCapacityJoulesPerKelvin / truth.lossWattsPerKelvin;
    const double delays = truth.sensorLagSeconds + truth.deadTimeSeconds;
    EXPECT_NEAR(m.gainCPerPct, gain, 0.2 * gain);
    EXPECT_NEAR(m.timeConstantS, tau, 0.2 * tau);
    EXPECT_NEAR(m.lagS, truth.sensorLagSeconds, 0.2 * truth.sensorLagSeconds);
    // The oven and the hotplate have no dead time: none may be invented beyond a fifth of
    // their delays.
    EXPECT_NEAR(m.deadTimeS, truth.deadTimeSeconds, 0.2 * delays);
    EXPECT_DOUBLE_EQ(m.atC, SixtyPercent(profile));
    EXPECT_NEAR(m.ambientC, FurnaceLoop::kAmbient, 0.05);
    EXPECT_LT(m.fitRmsC, 0.2);  // the reading's noise, little more

    // The model rule proposed gains whose predicted step keeps the rule, and they are the ones
    // the result carries.
    ASSERT_TRUE(step.result->modelTuning);
    const ModelTuning& t = *step.result->modelTuning;
    EXPECT_TRUE(t.meetsRule) << t.reason;
    EXPECT_LT(t.step.figures.overshootC, 1.0);
    EXPECT_DOUBLE_EQ(step.result->kp, t.gains.kp);
    EXPECT_DOUBLE_EQ(step.result->ti, t.gains.ti);
    EXPECT_DOUBLE_EQ(step.result->td, t.gains.td);
    EXPECT_TRUE(step.result->fromModel);

    // The run's samples go with the result, the relay's start where the target was first
    // reached, and the model's reading under their powers strays from them by the fit's RMS:
    // what the window charts as the fit is what was fitted.
    const TuneResult& r = *step.result;
    ASSERT_GT(r.relayStart, 0u);
    ASSERT_LT(r.relayStart, r.record.size());
    EXPECT_LT(r.record[r.relayStart - 1].tempC, SixtyPercent(profile));
    EXPECT_GE(r.record[r.relayStart].tempC, SixtyPercent(profile));
    EXPECT_EQ(r.record.back().powerPct, 0.0);
    const std::vector<double> fit = ModelResponse(m, r.record);
    ASSERT_EQ(fit.size(), r.record.size());
    double squares = 0.0;
    for (std::size_t i = 0; i < fit.size(); ++i) {
        squares += (fit[i] - r.record[i].tempC) * (fit[i] - r.record[i].tempC);
    }
    EXPECT_NEAR(std::sqrt(squares / static_cast<double>(fit.size() - 1)), m.fitRmsC, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ModelOnFurnace,
                         ::testing::Values(std::pair{"oven", 11u}, std::pair{"kiln", 22u},
                                           std::pair{"hotplate", 33u}));

TEST(ModelRules, AreListedByNameAndFallBackOnTheirRelayRules) {
    EXPECT_EQ(TuneRuleFromName("model no overshoot"), TuneRule::kModelNoOvershoot);
    EXPECT_EQ(TuneRuleFromName("model fast"), TuneRule::kModelFast);
    EXPECT_EQ(TuneRuleFromName("no overshoot"), TuneRule::kNoOvershoot);
    for (auto [model, relay] : {std::pair{TuneRule::kModelNoOvershoot, TuneRule::kNoOvershoot},
                                std::pair{TuneRule::kModelFast, TuneRule::kSomeOvershoot}}) {
        TuneResult a;
        a.ultimateGain = 10.0;
        a.ultimatePeriodS = 60.0;
        TuneResult b = a;
        ApplyTuneRule(model, 0.1, a);
        ApplyTuneRule(relay, 0.1, b);
        EXPECT_EQ(a.kp, b.kp);
        EXPECT_EQ(a.ti, b.ti);
        EXPECT_EQ(a.td, b.td);
    }
}

TEST(ModelRules, AModelThatDoesNotFollowItsRunProposesNoGains) {
    // The oven's relay run with a swing of 5 degrees C that the furnace did not make (a
    // disturbed reading): the model is shown, but the relay rule's gains stay.
    FurnaceLoop loop("oven", 11);
    AutotuneSettings s;
    s.targetC = SixtyPercent("oven");
    s.rule = TuneRule::kNoOvershoot;
    Autotune tune(s, loop.clock.NowMs());
    loop.autotune = &tune;
    while (!tune.Done()) loop.Tick();
    ASSERT_TRUE(loop.tune.result);
    std::vector<ModelSample> disturbed = tune.Record();
    for (ModelSample& m : disturbed) m.tempC += 5.0 * std::sin(m.timeS / 7.0);
    TuneResult r = *loop.tune.result;
    const TuneResult before = r;
    ModelFromRun(TuneRule::kModelNoOvershoot, disturbed, tune.RelayStart(), 25.0, s.targetC, r);
    ASSERT_TRUE(r.model);
    EXPECT_GT(r.model->fitRmsC, kWorstFitC);
    EXPECT_FALSE(r.fromModel);
    EXPECT_EQ(r.kp, before.kp);
    EXPECT_NE(r.modelReason.find("\"no overshoot\""), std::string::npos) << r.modelReason;

    // The same run undisturbed gives the model's gains.
    TuneResult clean = before;
    ModelFromRun(TuneRule::kModelNoOvershoot, tune.Record(), tune.RelayStart(), 25.0, s.targetC,
                 clean);
    EXPECT_TRUE(clean.fromModel);
    EXPECT_NE(clean.kp, before.kp);
}

TEST(ModelPlant, FollowsTheSimulatorsFurnaceThroughAnyPowers) {
    // Both are the same physics: a load with losses, heat that arrives late, a lagging
    // reading. Power changes every few seconds; the model is given the simulator's figures.
    for (const char* profile : {"oven", "kiln", "hotplate"}) {
        sim::PlantSettings s;
        sim::ApplyPlantProfile(profile, s);
        s.noiseCountsPerSample = 0.0;
        sim::FurnacePlant plant(s);
        FurnaceModel m;
        m.ambientC = s.ambientC;
        m.gainCPerPct = s.heaterWatts / s.lossWattsPerKelvin / 100.0;
        m.timeConstantS = s.heatCapacityJoulesPerKelvin / s.lossWattsPerKelvin;
        m.lagS = s.sensorLagSeconds;
        m.deadTimeS = s.deadTimeSeconds;
        ModelPlant model(m, s.ambientC);
        const double powers[] = {100.0, 0.0, 37.5, 80.0, 5.0, 100.0, 62.0};
        double worst = 0.0;
        for (int k = 0; k < 700; ++k) {
            const double power = powers[(k / 7) % 7];
            const int word = static_cast<int>(std::lround(power * 40.95));
            plant.SetPowerWord(word);
            plant.AdvanceTo(std::chrono::milliseconds(500 * (k + 1)));
            model.Advance(0.5, word / 40.95);
            worst = std::max(worst, std::abs(model.ReadingC() - plant.SensorC()));
        }
        EXPECT_LT(worst, 0.05) << profile;
    }
}

FurnaceModel Oven() { return FurnaceModel{190.0, 25.0, 4.0, 120.0, 4.0, 0.0, 0.05, 500}; }
FurnaceModel Kiln() { return FurnaceModel{760.0, 25.0, 15.0, 10000.0, 10.0, 5.0, 0.05, 14000}; }
FurnaceModel Hotplate() { return FurnaceModel{190.0, 25.0, 4.0, 40.0, 1.0, 0.0, 0.05, 120}; }

TEST(ModelTuning, ThePredictedStepKeepsEachRuleOnEachFurnace) {
    struct Case {
        const char* name;
        FurnaceModel model;
        ModelRule rule;
        double limitC;
    };
    for (const Case& c : {Case{"oven", Oven(), ModelRule::kNoOvershoot, 1.0},
                          Case{"oven", Oven(), ModelRule::kFast, 3.0},
                          Case{"kiln", Kiln(), ModelRule::kNoOvershoot, 1.0},
                          Case{"hotplate", Hotplate(), ModelRule::kNoOvershoot, 1.0},
                          Case{"hotplate", Hotplate(), ModelRule::kFast, 3.0}}) {
        ModelTuningOptions options;
        options.noiseC = 0.05;
        const ModelTuning t = TuneFromModel(c.model, c.rule, 25.0, c.model.atC, options);
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(t.meetsRule) << t.reason;
        EXPECT_LE(t.worstOvershootC, c.limitC);
        // The step is this program's PID on the model: the output stays within its limits, the
        // figures are those of the points, and it settles.
        const PredictedStep& p = t.step;
        ASSERT_FALSE(p.readingC.empty());
        ASSERT_EQ(p.readingC.size(), p.powerPct.size());
        EXPECT_DOUBLE_EQ(p.tickS, 0.5);
        EXPECT_EQ(*std::min_element(p.powerPct.begin(), p.powerPct.end()) >= 0.0, true);
        EXPECT_EQ(*std::max_element(p.powerPct.begin(), p.powerPct.end()) <= 100.0, true);
        EXPECT_EQ(p.powerPct.front(), 100.0);
        const double peak = *std::max_element(p.readingC.begin(), p.readingC.end());
        EXPECT_NEAR(p.figures.overshootC, std::max(0.0, peak - c.model.atC), 1e-9);
        EXPECT_LT(p.figures.overshootC, c.limitC);
        EXPECT_TRUE(std::isfinite(p.figures.settleS));
        EXPECT_GE(p.figures.settleS, FullPowerTimeS(c.model, 25.0, c.model.atC - 1.0) - 1.0);
        EXPECT_NEAR(p.readingC.back(), c.model.atC, 0.5);
        // The proposed gains do what the figures say when simulated again.
        const StepFigures again =
            SimulateStep(c.model, t.gains, 25.0, c.model.atC, 0.5, p.readingC.size() * 0.5);
        EXPECT_DOUBLE_EQ(again.overshootC, p.figures.overshootC);
        EXPECT_DOUBLE_EQ(again.settleS, p.figures.settleS);
    }
}

TEST(ModelTuning, TheProposedGainsStepIsPredictedWhicheverRuleProposedThem) {
    TuneResult r;
    r.kp = 6.0;
    r.ti = 20.0;
    r.td = 2.0;
    r.tickS = 0.5;
    EXPECT_FALSE(PredictProposedStep(r)) << "no model, no prediction";
    r.model = Oven();
    const std::optional<PredictedStep> p = PredictProposedStep(r);
    ASSERT_TRUE(p);
    EXPECT_DOUBLE_EQ(p->fromC, 25.0);
    EXPECT_DOUBLE_EQ(p->toC, 190.0);
    const StepFigures again =
        SimulateStep(Oven(), {6.0, 20.0, 2.0}, 25.0, 190.0, 0.5, (p->readingC.size() - 1) * 0.5);
    EXPECT_DOUBLE_EQ(p->figures.overshootC, again.overshootC);
    EXPECT_DOUBLE_EQ(p->figures.settleTightS, again.settleTightS);
    EXPECT_TRUE(std::isfinite(p->figures.settleTightS)) << "the horizon shows the settling";
    // A model rule whose search gains were not taken (the relay rule's stayed): the prediction
    // is of the gains proposed, not of the search's.
    r.modelTuning = TuneFromModel(Oven(), ModelRule::kFast, 25.0, 190.0);
    r.fromModel = false;
    const std::optional<PredictedStep> proposed = PredictProposedStep(r);
    ASSERT_TRUE(proposed);
    EXPECT_DOUBLE_EQ(proposed->figures.overshootC, p->figures.overshootC);
}

TEST(ModelTuning, TheNoiseGainTellsAWellDampedLoopFromOneThatRingsOnTheNoise) {
    FurnaceModel lighter = Hotplate();
    lighter.timeConstantS *= 0.7;  // 30 % less heat capacity
    struct Case {
        const char* name;
        FurnaceModel model;
        PidGains gains;
        double low;
        double high;
    };
    for (const Case& c : {
             // A gentle PI: the reading shows its noise as it is.
             Case{"gentle", Oven(), {2.0, 120.0, 0.0}, 0.9, 1.1},
             // Gains tuned on the hotplate as measured, on the hotplate 30 % lighter: it rang
             // by 0.75 degrees C while holding on the simulated board.
             Case{"ringing", lighter, {29.869, 1.4, 0.45}, 4.0, 1e9},
         }) {
        const double gain = NoiseGain(c.model, c.gains, 0.5);
        EXPECT_GE(gain, c.low) << c.name;
        EXPECT_LE(gain, c.high) << c.name;
    }
    EXPECT_TRUE(std::isinf(NoiseGain(Oven(), {0.0, 10.0, 0.0}, 0.5)));
    EXPECT_TRUE(std::isinf(NoiseGain(FurnaceModel{}, {1.0, 10.0, 0.0}, 0.5)));

    // What the search proposes for the hotplate stays quiet with 30 % less heat capacity.
    ModelTuningOptions options;
    options.noiseC = 0.05;
    for (ModelRule rule : {ModelRule::kNoOvershoot, ModelRule::kFast}) {
        const ModelTuning t = TuneFromModel(Hotplate(), rule, 25.0, 190.0, options);
        EXPECT_TRUE(t.meetsRule) << t.reason;
        EXPECT_LE(NoiseGain(lighter, t.gains, 0.5), kMaxNoiseGain);
    }
}

// The slowest settling within 0.5 degrees C of the step from the room on the furnace 30 % off.
double SlowestTightSettleS(const FurnaceModel& m, const PidGains& g) {
    double slowest = 0.0;
    for (const FurnaceModel& v : ThirtyPercentOff(m)) {
        slowest = std::max(slowest, SimulateStep(v, g, 25.0, m.atC, 0.5, 1200.0).settleTightS);
    }
    return slowest;
}

TEST(ModelTuning, TheProposedGainsSettleAsSoonOnTheFurnaceThirtyPercentOff) {
    // Tuned at real speed the oven's reading showed 0.043 degrees C of noise, which let a search
    // judged on the model alone take a P term that holds the target inside the band by itself
    // while a slow integral catches up: on the oven with more losses the reading then took three
    // half as long again to settle within 0.5, on the furnace itself three times as long.
    const FurnaceModel oven = Oven();
    const double best = SimulateStep(oven, {32.0, 4.0, 1.0}, 25.0, 190.0, 0.5, 1200.0).settleTightS;
    ASSERT_LT(best, 90.0);
    for (const PidGains& bad : {PidGains{92.88, 14.019, 0.178}, PidGains{83.0, 38.0, 0.3}}) {
        EXPECT_GT(SlowestTightSettleS(oven, bad), 1.5 * best) << bad.kp << " " << bad.ti;
    }
    ModelTuningOptions options;
    options.noiseC = 0.043;
    for (ModelRule rule : {ModelRule::kNoOvershoot, ModelRule::kFast}) {
        const ModelTuning t = TuneFromModel(oven, rule, 25.0, 190.0, options);
        ASSERT_TRUE(t.meetsRule) << t.reason;
        EXPECT_LT(SlowestTightSettleS(oven, t.gains), 1.3 * best)
            << t.gains.kp << " " << t.gains.ti << " " << t.gains.td;
    }
}

TEST(ModelTuning, ALittleMoreNoiseOrAnotherRoomDoesNotTipTheSearchIntoASlowIntegral) {
    // The oven tuned at 150 degrees C at real speed: a room of 22 or 25 degrees C and a noise
    // estimate between 0.04 and 0.065 degrees C once tipped the search between Kp 47, Ti 4 s
    // (the step within 0.5 degrees C after about a minute) and Kp 66, Ti 40 s (after three):
    // gains that follow the ramp within the tighter limit and settle slowly.
    FurnaceModel oven{150.0, 22.0, 4.002, 120.0, 4.0, 0.0, 0.05, 500};
    const double reference =
        SimulateStep(oven, {46.6, 4.2, 0.54}, 22.0, 150.0, 0.5, 900.0).settleTightS;
    ASSERT_LT(reference, 70.0);
    for (const double room : {22.0, 25.0}) {
        for (const double noise : {0.04, 0.048, 0.055, 0.065}) {
            oven.ambientC = room;
            ModelTuningOptions options;
            options.noiseC = noise;
            for (ModelRule rule : {ModelRule::kNoOvershoot, ModelRule::kFast}) {
                const ModelTuning t = TuneFromModel(oven, rule, room, 150.0, options);
                SCOPED_TRACE(::testing::Message()
                             << "room " << room << ", noise " << noise << ", Kp " << t.gains.kp
                             << " Ti " << t.gains.ti << " Td " << t.gains.td);
                EXPECT_TRUE(t.meetsRule) << t.reason;
                const StepFigures f = SimulateStep(oven, t.gains, room, 150.0, 0.5, 900.0);
                EXPECT_LT(f.settleTightS, 1.3 * reference);
            }
        }
    }
}

TEST(ModelTuning, TheHeaterIsShakenByTheNoiseNoMoreThanTheFurnaceAllows) {
    // The output's noise as the PID makes it from a noisy reading, against the formula.
    const PidGains g{40.0, 1e9, 0.6};
    const double noise = 0.05;
    std::mt19937 random(7);
    std::normal_distribution<double> normal(0.0, noise);
    PowerState state;
    PowerInputs in;
    in.mode = PowerMode::kPid;
    in.kp = g.kp;
    in.ti = g.ti;
    in.td = g.td;
    in.useP = in.useI = in.useD = true;
    in.setpoint = 50.0 / g.kp;  // the output near 50 %, far from its limits
    in.tickIntervalMs = 500;
    double sum = 0.0;
    double squares = 0.0;
    constexpr int kTicks = 20000;
    for (int k = 0; k < kTicks; ++k) {
        in.processTemp = normal(random);
        in.firstTick = k == 0;
        const double u = ComputeOutputPower(in, state).outputPower;
        sum += u;
        squares += u * u;
    }
    const double deviation = std::sqrt(squares / kTicks - (sum / kTicks) * (sum / kTicks));
    EXPECT_NEAR(deviation, OutputNoisePct(g, noise, 0.5), 0.03 * deviation);

    // A furnace whose heater is large beside its losses (the kiln near the room heats on the
    // noise's positive half while its output sits at 0 %) allows less than the oven; the gains
    // proposed on each keep to its limit.
    const ModelTuningOptions defaults;
    EXPECT_LT(OutputNoiseLimitPct(Kiln(), defaults), OutputNoiseLimitPct(Oven(), defaults));
    EXPECT_LE(OutputNoiseLimitPct(Oven(), defaults), defaults.maxOutputNoisePct);
    for (const FurnaceModel& m : {Oven(), Kiln(), Hotplate()}) {
        ModelTuningOptions options;
        options.noiseC = 0.05;
        const ModelTuning t = TuneFromModel(m, ModelRule::kNoOvershoot, 25.0, m.atC, options);
        EXPECT_TRUE(t.meetsRule) << t.reason;
        EXPECT_LE(OutputNoisePct(t.gains, options.noiseC, 0.5),
                  OutputNoiseLimitPct(m, options) * (1.0 + 1e-9))
            << m.atC;
    }
}

TEST(ModelTuning, AFurnaceThatCannotReachTheTargetGetsNoGains) {
    FurnaceModel weak = Oven();
    weak.gainCPerPct = 1.0;  // full power holds 125 degrees C
    const ModelTuning t = TuneFromModel(weak, ModelRule::kNoOvershoot, 25.0, 190.0);
    EXPECT_FALSE(t.meetsRule);
    EXPECT_EQ(t.gains.kp, 0.0);
    EXPECT_NE(t.reason.find("cannot reach"), std::string::npos) << t.reason;
    FurnaceModel broken = Oven();
    broken.timeConstantS = -1.0;
    EXPECT_FALSE(TuneFromModel(broken, ModelRule::kFast, 25.0, 100.0).meetsRule);
}

TEST(Identification, TooShortOrNotANumberIsRefusedWithItsReason) {
    std::vector<ModelSample> few(10, ModelSample{0.0, 25.0, 100.0});
    for (std::size_t i = 0; i < few.size(); ++i) few[i].timeS = 0.5 * static_cast<double>(i);
    EXPECT_FALSE(IdentifyFurnace(few, few.size(), 25.0, 100.0).model);
    std::vector<ModelSample> flat(200, ModelSample{0.0, 25.0, 0.0});
    for (std::size_t i = 0; i < flat.size(); ++i) flat[i].timeS = 0.5 * static_cast<double>(i);
    const Identification none = IdentifyFurnace(flat, flat.size(), 25.0, 100.0);
    EXPECT_FALSE(none.model);
    EXPECT_FALSE(none.reason.empty());
    flat[50].tempC = std::nan("");
    EXPECT_NE(IdentifyFurnace(flat, flat.size(), 25.0, 100.0).reason.find("not a number"),
              std::string::npos);
}

TEST(Identification, AStepTestAloneGivesTheModel) {
    // Half power from the room for half an hour on the oven, without relay cycles.
    sim::PlantSettings s = FurnaceLoop::Plant("oven", 5);
    sim::FurnacePlant plant(s);
    std::vector<ModelSample> record;
    for (int k = 0; k < 3600; ++k) {
        plant.SetPowerWord(2048);
        record.push_back({0.5 * k, plant.SensorC(), 2048 / 40.95});
        plant.AdvanceTo(std::chrono::milliseconds(500 * (k + 1)));
    }
    const Identification id = IdentifyFurnace(record, record.size(), s.ambientC, 150.0);
    ASSERT_TRUE(id.model) << id.reason;
    EXPECT_NEAR(id.model->gainCPerPct, 4.0, 0.8);
    EXPECT_NEAR(id.model->timeConstantS, 120.0, 24.0);
    EXPECT_NEAR(id.model->lagS + id.model->deadTimeS, 4.0, 0.8);
}

// ---- What the rest of the program asks ----

TEST(FurnaceKnowledge, AFurnaceNeverMeasuredGetsTheSafeSideOfEveryAnswer) {
    const FurnaceKnowledge k;
    EXPECT_FALSE(k.Measured());
    // Slow heating and cooling for the program editor, the heat-up check's own window and
    // promise (2 degrees C in 120 s at half power or more) for the safety checks.
    EXPECT_EQ(k.MaxHeatRateCPerHour(500.0), 60.0);
    EXPECT_EQ(k.CoolRateCPerHour(500.0), 30.0);
    EXPECT_EQ(k.LoopBreakWindowS(), 120.0);
    EXPECT_DOUBLE_EQ(k.ExpectedRiseC(100.0, 500.0, 120.0), 2.0);
    EXPECT_DOUBLE_EQ(k.ExpectedRiseC(50.0, 20.0, 60.0), 1.0);
    EXPECT_EQ(k.ExpectedRiseC(49.0, 500.0, 120.0), 0.0);
    EXPECT_FALSE(k.HoldPowerPct(500.0));
    EXPECT_FALSE(k.ModelNear(500.0));
}

TEST(FurnaceKnowledge, AMeasuredFurnaceAnswersFromItsModelNearest) {
    FurnaceKnowledge k;
    FurnaceModel low = Oven();
    low.atC = 100.0;
    low.gainCPerPct = 5.0;
    k.AddModel(Oven());
    k.AddModel(low);
    EXPECT_TRUE(k.Measured());
    ASSERT_EQ(k.Models().size(), 2u);
    EXPECT_EQ(k.Models()[0].atC, 100.0);  // by temperature
    // 190: full power heats (400 - 165) / 120 degrees C a second.
    EXPECT_NEAR(k.MaxHeatRateCPerHour(190.0), (400.0 - 165.0) / 120.0 * 3600.0, 1e-6);
    EXPECT_NEAR(k.CoolRateCPerHour(190.0), 165.0 / 120.0 * 3600.0, 1e-6);
    EXPECT_NEAR(*k.HoldPowerPct(190.0), 165.0 / 4.0, 1e-9);
    EXPECT_NEAR(*k.HoldPowerPct(110.0), 85.0 / 5.0, 1e-9);  // the model measured at 100
    // Over a long time the rise is the gain times the power beyond what holds.
    EXPECT_NEAR(k.ExpectedRiseC(100.0 * 165.0 / 400.0 + 10.0, 190.0, 3600.0), 40.0, 0.1);
    // The lag delays the first rise: less than the load's in the first seconds.
    EXPECT_LT(k.ExpectedRiseC(100.0, 190.0, 4.0), 4.0 * (400.0 - 165.0) / 120.0 / 2.0);
    // Heated at full power a measured oven shows 2 degrees C within seconds, not two minutes.
    EXPECT_LT(k.LoopBreakWindowS(), 30.0);
    EXPECT_GE(k.LoopBreakWindowS(), 10.0);
    // A model measured again near the same temperature replaces the old one.
    FurnaceModel again = Oven();
    again.atC = 200.0;
    again.gainCPerPct = 4.2;
    k.AddModel(again);
    ASSERT_EQ(k.Models().size(), 2u);
    EXPECT_EQ(k.Models()[1].gainCPerPct, 4.2);
}

TEST(FurnaceKnowledge, HighPowerRunsTeachTheHeatingRateOfTheirBand) {
    // The oven heated at full power from the room by an ordinary run; the rate learnt in the
    // 100..150 band is the true full-power rate there (load at mid-band, the reading's lag).
    sim::PlantSettings s = FurnaceLoop::Plant("oven", 3);
    s.noiseCountsPerSample = 0.0;
    sim::FurnacePlant plant(s);
    FurnaceKnowledge k;
    plant.SetPowerWord(4095);
    for (int tick = 1; tick < 240; ++tick) {
        plant.AdvanceTo(std::chrono::milliseconds(500 * tick));
        k.ObserveTick(0.5 * tick, plant.SensorC(), 100.0);
    }
    k.ObserveTick(120.0, plant.SensorC(), 20.0);  // the power falls: the stretch ends
    ASSERT_FALSE(k.Rates().empty());
    EXPECT_TRUE(k.Measured());
    const auto learnt = k.LearntHeatRateCPerHour(k.Rates().front().bandC + 1.0);
    ASSERT_TRUE(learnt);
    const double mid = k.Rates().front().bandC + 25.0;
    const double trueRate = (25.0 + 400.0 - mid) / 120.0 * 3600.0;
    EXPECT_NEAR(*learnt, trueRate, 0.15 * trueRate);
    EXPECT_EQ(k.MaxHeatRateCPerHour(mid), *learnt);
    EXPECT_GT(k.LoopBreakWindowS(), 0.0);

    // Low power, a gap in the ticks and stretches too short teach nothing.
    FurnaceKnowledge idle;
    for (int tick = 1; tick < 600; ++tick) idle.ObserveTick(0.5 * tick, 100.0 + tick, 50.0);
    for (int tick = 1; tick < 100; ++tick) idle.ObserveTick(400.0 + tick, 100.0 + tick, 100.0);
    for (int tick = 1; tick < 140; ++tick) idle.ObserveTick(600.0 + 0.5 * tick, 100.0, 100.0);
    idle.ObserveTick(680.0, 100.0, 0.0);
    EXPECT_FALSE(idle.Measured());
}

// ---- The knowledge file ----

class KnowledgeFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("tk-furnacemodel-" +
                  std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
};

TEST_F(KnowledgeFile, SavedAndLoadedItIsTheSameKnowledge) {
    FurnaceKnowledge k;
    k.AddModel(Oven());
    FurnaceModel odd = Kiln();
    odd.timeConstantS = 1.0 / 3.0;  // every digit of a double comes back
    k.AddModel(odd);
    k.SetRates({{100.0, 5123.25, 3}, {150.0, 4800.5, 1}});
    k.SetMaximumC(432.5);
    const auto path = FurnaceKnowledgePath(folder, "12345678901");
    EXPECT_EQ(path.filename(), "furnace-12345678901.txt");
    ASSERT_FALSE(SaveFurnaceKnowledge(path, k, "12345678901"));
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".partial"));

    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.rfind("Thermokit furnace model 1\r\n", 0), 0u);
    EXPECT_NE(bytes.find("\r\nmodel,190,25,4,120,4,0,0.05,500\r\n"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find(",,"), std::string::npos);
    for (std::size_t i = bytes.find('\n'); i != std::string::npos; i = bytes.find('\n', i + 1)) {
        ASSERT_EQ(bytes[i - 1], '\r');
    }

    const KnowledgeLoad load = LoadFurnaceKnowledge(path);
    ASSERT_FALSE(load.error) << load.error->message;
    ASSERT_TRUE(load.knowledge);
    EXPECT_EQ(load.serial, "12345678901");
    EXPECT_EQ(load.knowledge->Models(), k.Models());
    EXPECT_EQ(load.knowledge->Rates(), k.Rates());
    EXPECT_EQ(load.knowledge->MaximumC(), std::optional<double>(432.5));
}

// A file written before the furnace's maximum was kept reads as it did, without one; a furnace
// with only its maximum set, never measured, still counts as unmeasured.
TEST_F(KnowledgeFile, AnOlderFileReadsWithoutAMaximumAndAMaximumAloneIsNoMeasurement) {
    const KnowledgeLoad old = ParseFurnaceKnowledge(
        "Thermokit furnace model 1\r\nserial,12345678901\r\n"
        "model,190,25,4,120,4,0,0.05,500\r\nrate,100,5000,2\r\n",
        "f");
    ASSERT_TRUE(old.knowledge) << old.error->message;
    EXPECT_FALSE(old.knowledge->MaximumC());
    EXPECT_EQ(old.knowledge->Models().size(), 1u);

    FurnaceKnowledge only;
    only.SetMaximumC(400.0);
    const KnowledgeLoad load =
        ParseFurnaceKnowledge(FurnaceKnowledgeText(only, "12345678901"), "f");
    ASSERT_TRUE(load.knowledge) << load.error->message;
    EXPECT_EQ(load.knowledge->MaximumC(), std::optional<double>(400.0));
    EXPECT_FALSE(load.knowledge->Measured());
}

TEST_F(KnowledgeFile, AFileThatDoesNotReadIsKeptAsideBeforeANewOneIsSaved) {
    const auto path = FurnaceKnowledgePath(folder, "12345678901");
    const std::string spoiled = "Thermokit furnace model 1\r\nmodel,190,x\r\n";
    std::ofstream(path, std::ios::binary) << spoiled;
    const auto said = KeepKnowledgeAside(path);
    ASSERT_TRUE(said);
    const std::filesystem::path kept = path.string() + ".unreadable";
    EXPECT_NE(said->message.find(kept.string()), std::string::npos) << said->message;
    EXPECT_FALSE(std::filesystem::exists(path));
    std::ifstream in(kept, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              spoiled);

    // A file that reads, or none, stays where it is.
    EXPECT_FALSE(KeepKnowledgeAside(path));
    FurnaceKnowledge k;
    k.AddModel(Oven());
    ASSERT_FALSE(SaveFurnaceKnowledge(path, k, "12345678901"));
    EXPECT_FALSE(KeepKnowledgeAside(path));
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(KnowledgeFile, ASerialNumberNeverLeadsThePathOutOfTheFolder) {
    for (const char* serial : {"../../etc/x", "/abs", "a b\\c", "..", ""}) {
        const auto path = FurnaceKnowledgePath(folder, serial);
        EXPECT_EQ(path.parent_path(), folder) << serial;
        EXPECT_EQ(path.filename().string().find('/'), std::string::npos);
        EXPECT_NE(path.filename().string(), "..");
    }
    EXPECT_EQ(FurnaceKnowledgePath(folder, "../x").filename(), "furnace-%2E%2E%2Fx.txt");
}

TEST_F(KnowledgeFile, AMalformedFileIsRefusedSayingWhereAndWhy) {
    const std::string head = "Thermokit furnace model 1\r\nserial,12345678901\r\n";
    struct Case {
        std::string text;
        const char* says;
    };
    const Case cases[] = {
        {"", "empty"},
        {"Thermokit furnace model 2\r\n", "line 1: it does not begin with"},
        {head + "model,190,25,4,120,4,0,0.05\r\n", "line 3: a model needs 8 values"},
        {head + "model,190,25,abc,120,4,0,0.05,500\r\n", "line 3: the gain is not a number"},
        {head + "model,190,25,4,1,20,4,0,0.05,500\r\n", "line 3: a model needs 8 values"},
        {head + "# comment\r\nmodel,190,25,4,-120,4,0,0.05,500\r\n",
         "line 4: the gain and time constant must be above 0"},
        {head + "model,190,25,4,120,4,nan,0.05,500\r\n", "line 3: the dead time is not a number"},
        {head + "model,190,25,4,120,4,0,0.05,5.5\r\n", "line 3: the count of readings"},
        {head + "rate,150,100,2\r\nrate,100,100,2\r\n", "line 4: the rates are not in ascending"},
        {head + "rate,125,100,2\r\n", "line 3: the rate's band"},
        {head + "rate,100,-5,2\r\n", "line 3: the rate's band"},
        {head + "serial,2\r\n", "line 3: a second serial number"},
        {head + "gain,4\r\n", "line 3: \"gain\" is not a known line"},
        {head + "model,190,25,4,120,4,0,0.05,500,\r\n", "line 3: a model needs 8 values"},
        {head + "maximum,hot\r\n", "line 3: the maximum is not a number"},
        {head + "maximum,400,500\r\n", "line 3: a maximum needs 1 value"},
        {head + "maximum,400\r\nmaximum,500\r\n", "line 4: a second maximum"},
    };
    for (const Case& c : cases) {
        const KnowledgeLoad load = ParseFurnaceKnowledge(c.text, "furnace-x.txt");
        EXPECT_FALSE(load.knowledge) << c.text;
        ASSERT_TRUE(load.error) << c.text;
        EXPECT_NE(load.error->reason.find(c.says), std::string::npos)
            << c.text << " -> " << load.error->reason;
        EXPECT_NE(load.error->message.find("furnace-x.txt"), std::string::npos);
    }
    // A missing file and one too large for a knowledge file are refused too.
    EXPECT_TRUE(LoadFurnaceKnowledge(folder / "none.txt").error);
    {
        std::ofstream big(folder / "big.txt", std::ios::binary);
        big << head << std::string(2 << 20, '#');
    }
    EXPECT_TRUE(LoadFurnaceKnowledge(folder / "big.txt").error);
    // Comments, a file without a last line end, and LF line ends are taken.
    const KnowledgeLoad fine =
        ParseFurnaceKnowledge(head + "# x\nmodel,190,25,4,120,4,0,0.05,500", "f");
    ASSERT_TRUE(fine.knowledge) << fine.error->message;
    EXPECT_EQ(fine.knowledge->Models().size(), 1u);
}

TEST_F(KnowledgeFile, AFolderThatTakesNoFileIsAnErrorAndLeavesTheOldFile) {
    const auto path = folder / "missing" / "furnace-1.txt";
    const auto error = SaveFurnaceKnowledge(path, FurnaceKnowledge{}, "1");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->subject, path.string());
    EXPECT_EQ(error->title, "Furnace model");
}

}  // namespace
}  // namespace tk::control
