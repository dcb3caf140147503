// The relay autotune on each virtual furnace (oven, kiln, hotplate) in the closed loop with ADC
// noise, for two rules. For each furnace and rule one table row:
//   periods  - oscillation periods from reaching the target to the result (goal: at most 6)
//   over     - how far the tuning run went above its target, degrees C (goal: under the margin)
//   step     - overshoot of a step from ambient to 60 % of the furnace's range (goal: under 1)
//   hold     - largest distance from that setpoint over the 30 minutes that follow the first
//              10 minutes after reaching it (goal: within 0.5)
//   ramp     - largest tracking error while the scaled example program heats (goal: under 2)
//   soak     - largest distance from a soak's setpoint, from settleMin after the ramp into it
//              (goal: within 0.5)
// Then the kiln from 100 degrees C by steps to 400, 800 and 1,200 with the gain schedule the
// assistant tuned at 200, 500, 800 and 1,100, against one fixed tuning from 200: the overshoot
// of each step (goal: under 1).
//
// bench_autotune

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "control/autotune.h"
#include "control/furnaceloop.h"
#include "control/gainassistant.h"
#include "control/gainschedule.h"

namespace {

using tk::control::TuneRule;
using tk::testing::FurnaceLoop;

struct Tuned {
    bool ok = false;
    std::string reason;
    double periods = 0.0;
    double over = 0.0;
    tk::control::TuneResult result;
};

double RangeTop(const std::string& profile) { return tk::testing::TopFor(profile); }
double SixtyPercent(const std::string& profile) {
    return FurnaceLoop::kAmbient + 0.6 * (RangeTop(profile) - FurnaceLoop::kAmbient);
}

Tuned Tune(const std::string& profile, TuneRule rule, double target, std::uint32_t seed) {
    FurnaceLoop loop(profile, seed);
    tk::control::AutotuneSettings s;
    s.targetC = target;
    s.rule = rule;
    tk::control::Autotune tune(s, loop.clock.NowMs());
    loop.autotune = &tune;
    double peak = 0.0;
    while (!tune.Done()) {
        loop.Tick();
        peak = std::max(peak, loop.processTemp);
    }
    Tuned t;
    t.over = peak - target;
    if (!loop.tune.result) {
        t.reason = loop.tune.reason;
        return t;
    }
    t.ok = true;
    t.result = *loop.tune.result;
    t.periods = static_cast<double>(loop.clock.NowMs() - loop.tune.reachedTargetAt) / 1000.0 /
                t.result.ultimatePeriodS;
    return t;
}

struct Held {
    double step = 0.0;
    double hold = 0.0;
};

Held StepAndHold(const std::string& profile, const Tuned& t, std::uint32_t seed) {
    FurnaceLoop loop(profile, seed);
    loop.kp = t.result.kp;
    loop.ti = t.result.ti;
    loop.td = t.result.td;
    const double sp = SixtyPercent(profile);
    loop.manualSetpoint = sp;
    Held h;
    double reachedAt = -1.0;
    double peak = 0.0;
    while (true) {
        loop.Tick();
        peak = std::max(peak, loop.processTemp);
        if (reachedAt < 0.0 && loop.processTemp >= sp) reachedAt = loop.Seconds();
        if (reachedAt >= 0.0 && loop.Seconds() > reachedAt + 600.0) {
            h.hold = std::max(h.hold, std::abs(loop.processTemp - sp));
        }
        if (reachedAt >= 0.0 && loop.Seconds() > reachedAt + 600.0 + 1800.0) break;
        if (loop.Seconds() > 12 * 3600.0) break;
    }
    h.step = peak - sp;
    return h;
}

struct Tracked {
    double ramp = 0.0;
    double soak = 0.0;
};

Tracked Program(const std::string& profile, const Tuned& t, double timeFactor, double settleMin,
                std::uint32_t seed) {
    FurnaceLoop loop(profile, seed);
    loop.kp = t.result.kp;
    loop.ti = t.result.ti;
    loop.td = t.result.td;
    loop.program.Load(tk::testing::ScaledExample(RangeTop(profile), timeFactor), "example");
    loop.program.Start(loop.setpoint);
    Tracked r;
    double last = loop.setpoint;
    double steadySince = 0.0;
    while (loop.program.State() == tk::control::ProgramState::kRunning &&
           loop.Seconds() < 48 * 3600.0) {
        loop.Tick();
        const double sp = loop.setpoint;
        if (sp > last + 1e-9) {
            r.ramp = std::max(r.ramp, std::abs(loop.processTemp - sp));
            steadySince = loop.Seconds();
        } else if (sp < last - 1e-9) {
            steadySince = loop.Seconds();  // cooling follows the furnace's own losses
        } else if (loop.Seconds() - steadySince > settleMin * 60.0) {
            r.soak = std::max(r.soak, std::abs(loop.processTemp - sp));
        }
        last = sp;
    }
    return r;
}

std::vector<double> KilnSteps(const std::vector<tk::control::GainRow>* rows,
                              const tk::control::GainFactors& factors, const Tuned& fixed,
                              double heatUpWindowS) {
    tk::control::SupervisorSettings safety;
    safety.windowS = heatUpWindowS;
    FurnaceLoop loop("kiln", 909, safety);
    loop.plant.SetTemperatureC(100.0);
    std::vector<double> overs;
    for (double sp : {400.0, 800.0, 1200.0}) {
        loop.manualSetpoint = sp;
        double peak = 0.0;
        double reachedAt = -1.0;
        while (reachedAt < 0.0 || loop.Seconds() < reachedAt + 3600.0) {
            if (rows != nullptr) {
                const auto g =
                    tk::control::ApplyGainSchedule(true, loop.processTemp, *rows, factors);
                loop.kp = g->kp;
                loop.ti = g->ti;
                loop.td = g->td;
            } else {
                loop.kp = fixed.result.kp;
                loop.ti = fixed.result.ti;
                loop.td = fixed.result.td;
            }
            loop.Tick();
            if (reachedAt < 0.0 && loop.processTemp >= sp) reachedAt = loop.Seconds();
            if (reachedAt >= 0.0) peak = std::max(peak, loop.processTemp);
            if (loop.Seconds() > 40 * 3600.0 || loop.verdict.fault) break;
        }
        if (loop.verdict.fault) {
            std::printf("   fault on the way to %.0f: %s\n", sp, loop.verdict.fault->text.c_str());
            break;
        }
        overs.push_back(peak - sp);
    }
    return overs;
}

}  // namespace

int main() {
    std::printf("%-9s %-15s %8s %7s %8s %8s %7s %7s %7s %7s %7s\n", "furnace", "rule", "Kp", "Ti",
                "Td", "periods", "over", "step", "hold", "ramp", "soak");
    struct Case {
        const char* profile;
        double timeFactor;
        double settleMin;
        std::uint32_t seed;
    };
    for (TuneRule rule : {TuneRule::kNoOvershoot, TuneRule::kSomeOvershoot}) {
        for (const Case& c : {Case{"oven", 1.0, 5.0, 11}, Case{"kiln", 12.0, 20.0, 22},
                              Case{"hotplate", 0.5, 2.0, 33}}) {
            const Tuned t = Tune(c.profile, rule, SixtyPercent(c.profile), c.seed);
            if (!t.ok) {
                std::printf("%-9s %-15s failed: %s\n", c.profile, TuneRuleName(rule),
                            t.reason.c_str());
                continue;
            }
            const Held h = StepAndHold(c.profile, t, c.seed + 1);
            const Tracked p = Program(c.profile, t, c.timeFactor, c.settleMin, c.seed + 2);
            std::printf("%-9s %-15s %8.3f %7.1f %8.2f %8.2f %7.2f %7.2f %7.2f %7.2f %7.2f\n",
                        c.profile, TuneRuleName(rule), t.result.kp, t.result.ti, t.result.td,
                        t.periods, t.over, h.step, h.hold, p.ramp, p.soak);
            std::printf("   Ku=%.3f Pu=%.1f a=%.3f eps=%.3f L=%.1f\n", t.result.ultimateGain,
                        t.result.ultimatePeriodS, t.result.amplitudeC, t.result.hysteresisC,
                        t.result.deadTimeS);
            std::fflush(stdout);
        }
    }
    for (TuneRule rule : {TuneRule::kNoOvershoot, TuneRule::kSomeOvershoot}) {
        // The assistant on the kiln from ambient.
        FurnaceLoop loop("kiln", 808);
        tk::control::AutotuneSettings s;
        s.rule = rule;
        tk::control::GainScheduleAssistant assistant({200.0, 500.0, 800.0, 1100.0}, s,
                                                     loop.clock.NowMs());
        loop.mode = tk::control::PowerMode::kOff;
        tk::control::AssistantStep step;
        while (!assistant.Done() && loop.Seconds() < 24 * 3600.0) {
            loop.Tick();
            step =
                assistant.Tick({loop.clock.NowMs(), loop.processTemp, loop.verdict.readingValid});
            loop.plant.SetPowerWord(static_cast<int>(std::nearbyint(step.tune.powerPct * 40.95)));
        }
        if (!step.schedule) {
            std::printf("kiln schedule %s failed: %s\n", TuneRuleName(rule),
                        step.tune.reason.c_str());
            continue;
        }
        const Tuned fixed = Tune("kiln", rule, 200.0, 707);
        // Full power near 1,200 degrees C heats the kiln about 1 degree C a minute, right at the
        // heat-up check's default of 2 degrees C in 120 s: the steps run with the default, and
        // again with a 240 s window where the default stops them.
        auto scheduled = KilnSteps(&step.schedule->rows, step.schedule->factors, fixed, 120.0);
        auto one = KilnSteps(nullptr, {}, fixed, 120.0);
        if (scheduled.size() < 3 || one.size() < 3) {
            std::printf("   (again with a heat-up window of 240 s)\n");
            scheduled = KilnSteps(&step.schedule->rows, step.schedule->factors, fixed, 240.0);
            one = KilnSteps(nullptr, {}, fixed, 240.0);
        }
        scheduled.resize(3, NAN);
        one.resize(3, NAN);
        std::printf(
            "kiln 100 -> 400/800/1200, %s: schedule overshoot %.2f %.2f %.2f; fixed "
            "tuning from 200 (Kp %.3f Ti %.1f Td %.2f): %.2f %.2f %.2f\n",
            TuneRuleName(rule), scheduled[0], scheduled[1], scheduled[2], fixed.result.kp,
            fixed.result.ti, fixed.result.td, one[0], one[1], one[2]);
        for (const auto& row : step.schedule->rows) {
            std::printf("   row %.0f A=%.3f B=%.1f\n", row.temperature, row.a, row.b);
        }
    }
    return 0;
}
