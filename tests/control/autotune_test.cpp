// The relay autotune and the gain-schedule assistant around the virtual board's furnaces (manual
// clock, ADC noise on, fixed seeds), their input checks and the schedule file.

#include "control/autotune.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control/furnaceloop.h"
#include "control/gainassistant.h"
#include "control/gainschedule.h"

namespace tk::control {
namespace {

using testing::FurnaceLoop;

// Six tenths of the way from the room to the profile's top: 25 + 0.6 x (300 - 25) = 190 degrees C
// for the oven and the hotplate, 25 + 0.6 x (1250 - 25) = 760 for the kiln.
double SixtyPercent(const std::string& profile) {
    return FurnaceLoop::kAmbient + 0.6 * (testing::TopFor(profile) - FurnaceLoop::kAmbient);
}

struct TuneRun {
    AutotuneStep last;
    double peak = 0.0;
    // Starts below any real power, so a check for exactly 0 cannot pass on a value that was never
    // set.
    double powerAfterEnd = -1.0;
};

// Runs a tuning to its end and one tick beyond.
TuneRun RunTune(FurnaceLoop& loop, Autotune& tune, double hours = 12.0) {
    // The loop keeps a bare pointer and it stays set on return, so the tuning must live as long as
    // the loop is ticked.
    loop.autotune = &tune;
    TuneRun run;
    // The cap counts simulated time, 12 hours being 86,400 ticks of 500 ms. A tuning that never
    // ends therefore fails in the caller's checks instead of hanging the test.
    while (!tune.Done() && loop.Seconds() < hours * 3600.0) {
        loop.Tick();
        run.peak = std::max(run.peak, loop.processTemp);
    }
    // Copied before the extra tick, which overwrites loop.tune with a new step.
    run.last = loop.tune;
    // The pointer is still set, so this tick asks the ended tuning for a power once more; that
    // power must still be 0.
    loop.Tick();
    run.powerAfterEnd = loop.power;
    return run;
}

class AutotuneOnFurnace : public ::testing::TestWithParam<std::pair<const char*, std::uint32_t>> {};

// Two furnaces take part: the first is tuned by the relay, the second starts cold under PID with
// the gains the first one proposed.
TEST_P(AutotuneOnFurnace, FinishesWithinSixPeriodsAndItsGainsStepWithoutOvershoot) {
    const auto [profile, seed] = GetParam();
    FurnaceLoop loop(profile, seed);
    AutotuneSettings s;
    s.targetC = SixtyPercent(profile);
    Autotune tune(s, loop.clock.NowMs());
    const TuneRun run = RunTune(loop, tune);

    ASSERT_EQ(run.last.end, TuneEnd::kFinished) << run.last.reason;
    ASSERT_TRUE(run.last.result);
    const TuneResult& r = *run.last.result;
    // Measured from reachedTargetAt, so the heat-up from the room, which depends on the furnace
    // and not on the relay, does not count towards the six periods.
    const double periods =
        static_cast<double>(loop.clock.NowMs() - 1000 - run.last.reachedTargetAt) / 1000.0 /
        r.ultimatePeriodS;
    EXPECT_LE(periods, 6.0);
    EXPECT_LT(run.peak, s.targetC + s.marginC);
    // The ultimate gain contains sqrt(a^2 - e^2), which is real and above 0 only while the swing
    // exceeds the hysteresis. The hysteresis in turn must exceed the noise, or the noise alone
    // could switch the relay.
    EXPECT_GT(r.amplitudeC, r.hysteresisC);
    EXPECT_GT(r.hysteresisC, r.noiseC);
    EXPECT_GT(r.kp, 0.0);
    EXPECT_EQ(run.powerAfterEnd, 0.0);
    EXPECT_FALSE(loop.verdict.fault);  // the supervisor saw nothing wrong with the relay swings

    // The proposed gains step the cold furnace to the target without overshoot and hold it.
    FurnaceLoop step(profile, seed + 100);
    // Replaces the gains the constructor took from GainsFor, which would otherwise be the ones
    // tested.
    step.kp = r.kp;
    step.ti = r.ti;
    step.td = r.td;
    step.manualSetpoint = s.targetC;
    double peak = 0.0;
    // Negative means the target has not been reached yet; the loop condition and both checks below
    // depend on it.
    double reachedAt = -1.0;
    double hold = 0.0;
    // Runs 2400 s past the first crossing: 600 s to settle, then 1800 s in which the hold is
    // judged.
    while (reachedAt < 0.0 || step.Seconds() < reachedAt + 600.0 + 1800.0) {
        step.Tick();
        // A latched fault switches the loop to kOff and the furnace would then never arrive, so
        // stop here with the fault's own text.
        ASSERT_FALSE(step.verdict.fault) << step.verdict.fault->text;
        // Without this limit a furnace that stays below the target would loop for ever, as
        // reachedAt would remain negative.
        ASSERT_LT(step.Seconds(), 12 * 3600.0);
        peak = std::max(peak, step.processTemp);
        if (reachedAt < 0.0 && step.processTemp >= s.targetC) reachedAt = step.Seconds();
        // The settling time is left out of the hold figure only; the peak above covers the whole
        // run, so an early overshoot still counts.
        if (reachedAt >= 0.0 && step.Seconds() > reachedAt + 600.0) {
            hold = std::max(hold, std::abs(step.processTemp - s.targetC));
        }
    }
    // Both limits apply to the noisy reading, not to the furnace's true temperature, so they
    // include the noise.
    EXPECT_LT(peak - s.targetC, 1.0);
    EXPECT_LE(hold, 0.5);
}

// The fixed seeds make each profile's noise, and so its whole run, repeatable.
INSTANTIATE_TEST_SUITE_P(Profiles, AutotuneOnFurnace,
                         ::testing::Values(std::pair{"oven", 11u}, std::pair{"kiln", 22u},
                                           std::pair{"hotplate", 33u}));

TEST(Autotune, TheNoiseEstimateAgreesFromRunToRun) {
    // The model search's Kp and Td follow the noise estimate: on the oven, six runs that differ
    // only in the noise's seed tell the same noise within a tenth, about the model fit's RMS
    // (twenty readings of the approach once told 0.043 in one run and 0.061 in another).
    double lowest = 1e9;
    double highest = 0.0;
    for (std::uint32_t seed = 40; seed < 46; ++seed) {
        FurnaceLoop loop("oven", seed);
        AutotuneSettings s;
        s.targetC = SixtyPercent("oven");
        s.rule = TuneRule::kModelNoOvershoot;
        Autotune tune(s, loop.clock.NowMs());
        const TuneRun run = RunTune(loop, tune);
        ASSERT_TRUE(run.last.result) << run.last.reason;
        const TuneResult& r = *run.last.result;
        // The comparison below reads the model's fit, so a run without a model must stop here and
        // give its reason.
        ASSERT_TRUE(r.model) << r.modelReason;
        EXPECT_NEAR(r.noiseC, r.model->fitRmsC, 0.15 * r.model->fitRmsC) << seed;
        lowest = std::min(lowest, r.noiseC);
        highest = std::max(highest, r.noiseC);
    }
    // Compares the extremes rather than neighbours: 0.043 and 0.061 would give 1.42 and fail,
    // while 0.050 and 0.059 give 1.18 and pass.
    EXPECT_LT(highest / lowest, 1.2);
}

TEST(Autotune, TheOvensTunedGainsFollowTheFirstRampOutOfTheRoom) {
    // Near the room the output sits near its lower limit, which cuts the derivative's noise on
    // one side only: too much of it heats the oven ahead of a slow ramp.
    FurnaceLoop loop("oven", 11);
    AutotuneSettings s;
    s.targetC = SixtyPercent("oven");
    Autotune tune(s, loop.clock.NowMs());
    const TuneRun run = RunTune(loop, tune);
    ASSERT_TRUE(run.last.result) << run.last.reason;

    FurnaceLoop ramp("oven", 13);
    ramp.kp = run.last.result->kp;
    ramp.ti = run.last.result->ti;
    ramp.td = run.last.result->td;
    // A top of 300 and a time factor of 1 leave the example program's rows as they are.
    ramp.program.Load(testing::ScaledExample(testing::TopFor("oven"), 1.0), "example");
    ramp.program.Start(ramp.setpoint);
    double last = ramp.setpoint;
    double worst = 0.0;
    // The first ramp, 25 to 150 degrees C.
    while (ramp.program.State() == ProgramState::kRunning && ramp.setpoint < 149.0) {
        ramp.Tick();
        // Only ticks in which the setpoint rose count as ramp; the small allowance keeps rounding
        // from passing for a rise.
        if (ramp.setpoint > last + 1e-9) {
            worst = std::max(worst, std::abs(ramp.processTemp - ramp.setpoint));
        }
        last = ramp.setpoint;
        ASSERT_LT(ramp.Seconds(), 4 * 3600.0);
    }
    EXPECT_LT(worst, 2.0) << "at " << ramp.Seconds() << " s";
}

TEST(Autotune, KuFromTheRelayAndTheSwing) {
    // On a fast furnace the oscillation's figures must give back Ku = 4d / (pi sqrt(a^2 - e^2)).
    FurnaceLoop loop("oven", 5);
    AutotuneSettings s;
    // The two powers must lie on either side of what holds the target. The oven gains 4 degrees C
    // per percent, so 150 needs about (150 - 25) / 4 = 31 %, between 10 and 80.
    s.targetC = 150.0;
    s.highPowerPct = 80.0;
    s.lowPowerPct = 10.0;
    Autotune tune(s, loop.clock.NowMs());
    const TuneRun run = RunTune(loop, tune);
    ASSERT_TRUE(run.last.result) << run.last.reason;
    const TuneResult& r = *run.last.result;
    // The relay's amplitude is half the distance between its powers: (80 - 10) / 2 = 35.
    EXPECT_DOUBLE_EQ(r.relayAmplitudePct, 35.0);
    const double a = r.amplitudeC;
    const double e = r.hysteresisC;
    // The hysteresis matters: with a = 1 and e = 0.5 the formula gives 51.5, against 44.6 if e
    // were left out.
    EXPECT_NEAR(r.ultimateGain, 4.0 * 35.0 / (M_PI * std::sqrt(a * a - e * e)), 1e-9);
}

TEST(Autotune, RulesInThePidUnits) {
    // The expected values are multiples of Ku and Pu: no overshoot gives 0.2 Ku, 3 Pu and Pu / 3;
    // some overshoot 0.33 Ku, Pu / 2 and Pu / 3; classic 0.6 Ku, Pu / 2 and Pu / 8. A dead time of
    // 5 s changes nothing, while 25 s, a quarter of the period, halves Kp and leaves Ti and Td
    // alone.
    struct Case {
        TuneRule rule;
        double dead;
        double kp, ti, td;
    };
    // Ku 10 % per degree C, Pu 100 s.
    for (const Case& c : {Case{TuneRule::kNoOvershoot, 0.0, 2.0, 300.0, 100.0 / 3.0},
                          Case{TuneRule::kSomeOvershoot, 0.0, 3.3, 50.0, 100.0 / 3.0},
                          Case{TuneRule::kClassic, 0.0, 6.0, 50.0, 12.5},
                          Case{TuneRule::kNoOvershoot, 5.0, 2.0, 300.0, 100.0 / 3.0},
                          Case{TuneRule::kNoOvershoot, 25.0, 1.0, 300.0, 100.0 / 3.0}}) {
        TuneResult r;
        r.ultimateGain = 10.0;
        r.ultimatePeriodS = 100.0;
        r.deadTimeS = c.dead;
        ApplyTuneRule(c.rule, 0.1, r);
        EXPECT_NEAR(r.kp, c.kp, 1e-9) << TuneRuleName(c.rule) << " dead " << c.dead;
        EXPECT_NEAR(r.ti, c.ti, 1e-9);
        EXPECT_NEAR(r.td, c.td, 1e-9);
    }
    // A noisy reading caps Td: Kp 2, noise 0.1 degrees C, ticks of 0.5 s allow 2 % / (2 x 0.1 x
    // sqrt(2) / 0.5) = 3.54 s.
    TuneResult noisy;
    noisy.ultimateGain = 10.0;
    noisy.ultimatePeriodS = 100.0;
    noisy.noiseC = 0.1;
    noisy.tickS = 0.5;
    ApplyTuneRule(TuneRule::kNoOvershoot, 0.1, noisy);
    EXPECT_NEAR(noisy.td, 2.0 * 0.5 / (2.0 * 0.1 * std::sqrt(2.0)), 1e-9);
    EXPECT_EQ(TuneRuleFromName("some overshoot"), TuneRule::kSomeOvershoot);
    // An unknown name gives no rule at all rather than a default one.
    EXPECT_FALSE(TuneRuleFromName("aggressive"));
}

// Each way a run ends early: the heater off in that tick and every later one, with a reason.
TEST(Autotune, EndsWithTheHeaterOff) {
    struct Case {
        const char* name;
        TuneEnd end;
        const char* words;
    };
    for (const Case& c :
         {Case{"abort", TuneEnd::kAborted, "aborted"}, Case{"overrun", TuneEnd::kOverrun, "margin"},
          Case{"invalid", TuneEnd::kInvalidReading, "not valid"},
          Case{"time", TuneEnd::kTimeLimit, "time limit"}}) {
        AutotuneSettings s;
        s.targetC = 200.0;
        s.timeLimitS = 60.0;
        Autotune tune(s, 0);
        // A first tick well below the target must give full power, so that the 0 expected
        // afterwards is a real change.
        AutotuneStep step = tune.Tick({500, 100.0, true});
        EXPECT_EQ(step.powerPct, 100.0);
        const std::string name = c.name;
        // These inputs are harmless by themselves; each case spoils one thing, so the end reported
        // can have only that cause.
        AutotuneInputs in{1000, 120.0, true};
        // Abort hands back no step of its own here; the end and the zero power are read from the
        // next Tick.
        if (name == "abort") tune.Abort();
        if (name == "overrun") in.processTemp = 225.5;
        if (name == "invalid") in.readingValid = false;
        // The run began at 0 ms with a limit of 60 s, so 61 s is past it.
        if (name == "time") in.tickTime = 61000;
        step = tune.Tick(in);
        EXPECT_EQ(step.end, c.end) << name;
        EXPECT_EQ(step.powerPct, 0.0) << name;
        EXPECT_EQ(step.phase, TunePhase::kEnded) << name;
        EXPECT_NE(step.reason.find(c.words), std::string::npos) << step.reason;
        // This reading is valid, below the target and within the time limit again, so only a
        // remembered end can keep the power at 0.
        EXPECT_EQ(tune.Tick({1500, 150.0, true}).powerPct, 0.0) << name;
    }
}

TEST(Autotune, BrokenThermocoupleInTheLoopStopsTheRunAndTheHeat) {
    FurnaceLoop loop("oven", 7);
    AutotuneSettings s;
    s.targetC = 150.0;
    Autotune tune(s, loop.clock.NowMs());
    loop.autotune = &tune;
    while (loop.processTemp < 120.0) loop.Tick();
    // The sensor opens while the oven is still heating towards 150, so the tuning has power to
    // take away.
    loop.plant.SetSensorFault(sim::SensorFault::kOpen);
    loop.Tick();
    // In its PID branch FurnaceLoop holds the last output on an invalid reading, so here the
    // tuning itself has to end the run and command 0, within a single tick.
    EXPECT_EQ(loop.tune.end, TuneEnd::kInvalidReading);
    // Checked at the plant, to show that the zero really went out and was not just computed.
    EXPECT_EQ(loop.plant.PowerWord(), 0);
}

TEST(Autotune, InputChecks) {
    // Equal powers (40 and 40) are refused like reversed ones, since a relay needs two levels to
    // swing the furnace.
    struct Case {
        double target, high, low;
        const char* words;  // empty: accepted
    };
    for (const Case& c :
         {Case{200.0, 100.0, 0.0, ""}, Case{1300.0, 100.0, 0.0, "over-temperature"},
          Case{1290.0, 100.0, 0.0, "margin"}, Case{20.0, 100.0, 0.0, "ambient"},
          Case{200.0, 40.0, 40.0, "high power"}, Case{200.0, 30.0, 60.0, "high power"},
          Case{NAN, 100.0, 0.0, "not a number"}, Case{200.0, 120.0, 0.0, "between"}}) {
        AutotuneSettings s;
        s.targetC = c.target;
        s.highPowerPct = c.high;
        s.lowPowerPct = c.low;
        // The limit works out at 1300 degrees C. A target of 1300 is refused outright, and 1290
        // because the overrun margin above it would pass the limit.
        const auto error = CheckAutotuneSettings(s, 25.0, 1372.0 - 72.0);
        if (std::string(c.words).empty()) {
            EXPECT_FALSE(error) << error->message;
        } else {
            ASSERT_TRUE(error) << c.words;
            EXPECT_NE(error->message.find(c.words), std::string::npos) << error->message;
        }
    }
}

TEST(GainScheduleAssistant, TemperatureChecks) {
    // Zero and one temperature are both too few, and a repeated value counts as not rising. 1290
    // is refused although it is below the limit of 1300, so room above the highest temperature is
    // required here too.
    struct Case {
        std::vector<double> temps;
        const char* words;
    };
    for (const Case& c :
         {Case{{200, 500, 800, 1100}, ""}, Case{{500}, "at least 2"}, Case{{}, "at least 2"},
          Case{{200, 800, 500}, "rise"}, Case{{200, 200}, "rise"},
          Case{{200, 1290}, "over-temperature"}, Case{{10, 200}, "ambient"}}) {
        const auto error = CheckScheduleTemperatures(c.temps, AutotuneSettings{}, 25.0, 1300.0);
        if (std::string(c.words).empty()) {
            EXPECT_FALSE(error) << error->message;
        } else {
            ASSERT_TRUE(error) << c.words;
            EXPECT_NE(error->message.find(c.words), std::string::npos) << error->message;
        }
    }
}

class ScheduleFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the folder's, so tests of this fixture running side by side
        // do not share files.
        dir = std::filesystem::temp_directory_path() /
              ("tk-gainassistant-" +
               std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted earlier run may have left behind.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override {
        // A test may have taken away the folder's write permission, without which its files cannot
        // be removed. This also runs after a failed assertion or a skip.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(dir);
    }
    std::filesystem::path dir;
};

TEST_F(ScheduleFile, SchedulingReproducesTheTunedGainsFromTheWrittenFile) {
    const std::vector<double> temps = {200.0, 500.0, 800.0};
    std::vector<TuneResult> results(3);
    const double kps[] = {12.3456, 7.891, 4.2};
    const double pus[] = {80.0, 131.7, 247.35};
    for (int i = 0; i < 3; ++i) {
        // The no-overshoot rule multiplies by 0.2, so dividing first makes Kp come out as listed:
        // 12.3456 / 0.2 = 61.728, and back to 12.3456.
        results[i].ultimateGain = kps[i] / 0.2;
        results[i].ultimatePeriodS = pus[i];
        ApplyTuneRule(TuneRule::kNoOvershoot, 0.1, results[i]);
    }
    const ProposedSchedule p = ProposeSchedule(temps, results);
    const auto path = dir / "schedule.txt";
    // The writer returns an error if there is one, so an empty result means success.
    ASSERT_FALSE(WriteGainScheduleFile(path, p.rows));
    const auto loaded = LoadGainScheduleFile(path, "schedule.txt");
    ASSERT_TRUE(loaded.Ok());
    for (int i = 0; i < 3; ++i) {
        // Asked exactly at the tuned temperatures, so each answer must match its own row; the
        // factors from the proposal are needed along with the rows to get Ti and Td back.
        const auto g = ApplyGainSchedule(true, temps[i], loaded.Value(), p.factors);
        ASSERT_TRUE(g);
        // The tolerances leave room for the rounding of numbers written as text.
        EXPECT_NEAR(g->kp, results[i].kp, 0.0011) << temps[i];
        EXPECT_NEAR(g->ti, results[i].ti, 0.0011);
        EXPECT_NEAR(g->td, results[i].td, 0.002);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "schedule.txt.partial"));
}

TEST_F(ScheduleFile, AnUnwritablePlaceIsRefusedAndAnEarlierFileStaysWhole) {
    EXPECT_TRUE(CheckScheduleOutput(dir / "missing" / "s.txt"));
    EXPECT_TRUE(CheckScheduleOutput(dir));
    EXPECT_TRUE(CheckScheduleOutput(""));
    EXPECT_TRUE(
        CheckScheduleOutput("/proc/tk-schedule.txt"));  // no file is made there, even by root
    { std::ofstream(dir / "plain") << "x"; }
    EXPECT_TRUE(CheckScheduleOutput(dir / "plain" / "s.txt"));  // a file where a folder should be
    const auto path = dir / "s.txt";
    { std::ofstream(path) << "100,1,2\n"; }
    // The folder can still be read and entered but takes no new file. The existing s.txt stays
    // writable itself, so a writer that opened it in place would succeed and destroy the old rows.
    std::filesystem::permissions(
        dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // Root ignores permission bits, so try them out after they are set and skip when they have no
    // effect.
    if (std::ofstream(dir / "probe")) GTEST_SKIP() << "running as root: permissions do not hold";
    const auto error = WriteGainScheduleFile(path, {{200, 3, 40}, {500, 2, 60}});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->subject, path.string());
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "100,1,2\n");
}

TEST(GainScheduleAssistant, TunesEachTemperatureInTurnOnTheOven) {
    FurnaceLoop loop("oven", 44);
    const std::vector<double> temps = {100.0, 200.0, 300.0};
    GainScheduleAssistant assistant(temps, AutotuneSettings{}, loop.clock.NowMs());
    // The loop runs PID unless a tuning run is set; the assistant's power goes out by hand here.
    loop.mode = PowerMode::kOff;
    AssistantStep step;
    std::size_t maxIndex = 0;
    while (!assistant.Done() && loop.Seconds() < 6 * 3600.0) {
        loop.Tick();
        // Runs after the loop's tick, so the assistant sees the same time, reading and validity
        // that the supervisor has just judged.
        step = assistant.Tick({loop.clock.NowMs(), loop.processTemp, loop.verdict.readingValid});
        maxIndex = std::max(maxIndex, step.index);
        // The supervisor receives loop.power as the applied power in the next tick, so it has to
        // match what the plant is given. The word is 4095 at 100 %, hence 40.95 per percent.
        loop.power = step.tune.powerPct;
        loop.plant.SetPowerWord(static_cast<int>(std::nearbyint(loop.power * 40.95)));
    }
    // The schedule is read from the last step, after all the temperatures have been tuned.
    ASSERT_TRUE(step.schedule) << step.tune.reason;
    // The index counts from 0, so 2 shows that the third temperature had its turn.
    EXPECT_EQ(maxIndex, 2u);
    ASSERT_EQ(step.schedule->rows.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(step.schedule->rows[i].temperature, temps[i]);
        EXPECT_GT(step.schedule->rows[i].a, 0.0);
    }
    EXPECT_EQ(step.tune.powerPct, 0.0);
    EXPECT_FALSE(loop.verdict.fault);
}

}  // namespace
}  // namespace tk::control
