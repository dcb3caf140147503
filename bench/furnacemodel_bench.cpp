// Tuning from the furnace model against the best PID a search finds on the true plant, on each
// virtual furnace (oven, kiln, hotplate; ADC noise on; the plant in-process, 500 ms ticks with
// the safety supervisor, as in the control loop).
//
// The anchor: a search over Kp, Ti and Td (a wide grid, then a pattern search from its best) on
// the simulated furnace itself, for the step from the room to 60 % of the furnace's range: the
// shortest time to stay within +-1 degree C with under 1 degree C of overshoot. Then the relay
// autotune runs with each model rule on the nominal furnace and its gains are judged on the
// furnace as tuned and with its heat capacity or losses 30 % off (an anchor of their own):
//   settle  - time to stay within +-1 of the step's setpoint, s; ratio to the anchor's (goal
//   <= 1.3) s0.5    - the same within +-0.5, s over    - overshoot of the step, degrees C (goal < 1
//   for "model no overshoot", < 3 "model fast") hold    - largest distance from the setpoint over
//   30 min from 10 min after settling (goal 0.5) door    - time from the door opening (extra
//   losses, see sim/README.md) until the reading
//             stays within +-1 again, s; ratio to the anchor's own (goal <= 2)
//   prog    - largest distance from the setpoint while examples/demo-program.txt runs, degrees C
//             (goal < 2); on the kiln its durations x120, as the kiln can neither heat nor cool at
//             the program's pace
// and the model's figures against the simulator's, and how long identification and search took.
//
// cmake --build build --target bench_furnacemodel
// build/bench/bench_furnacemodel [--to DEGC] [--gains KP,TI,TD] [--seed N] [oven|kiln|hotplate ...]
// (--seed N: every furnace's noise from seeds N further on, for a run that differs by its noise)
// (--gains: those gains judged in place of the tuned ones, the tuning still shown)
// (--to 150 oven: the step the real-speed check of bench/oven_cli_step.sh makes)
// (all three: about 35 s of processor time, most of it the kiln's anchor searches)

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "control/autotune.h"
#include "control/furnaceloop.h"
#include "control/furnacemodel.h"
#include "control/modeltuning.h"
#include "control/program.h"

namespace {

using tk::control::PidGains;
using tk::control::TuneRule;
using tk::testing::FurnaceLoop;

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Variant {
    const char* name;
    double capacity;  // factor on the heat capacity
    double losses;    // factor on the losses (door losses too)
};

constexpr Variant kVariants[] = {
    {"as tuned", 1.0, 1.0},  {"C -30%", 0.7, 1.0},    {"C +30%", 1.3, 1.0},
    {"loss -30%", 1.0, 0.7}, {"loss +30%", 1.0, 1.3},
};

struct Furnace {
    std::string profile;
    std::uint32_t seed;
    double timeFactor;  // on the demo program's durations: the kiln cannot heat at its ramp
};

// --to DEGC: the step's (and the autotune's) target instead of 60 % of the range.
double g_targetC = 0.0;
// --gains KP,TI,TD: these gains judged on each furnace as the tuned ones are, without a tuning.
std::optional<PidGains> g_gains;
// --seed N: added to every furnace's seeds.
std::uint32_t g_seedOffset = 0;

double Target(const std::string& profile) {
    if (g_targetC > 0.0) return g_targetC;
    return FurnaceLoop::kAmbient + 0.6 * (tk::testing::TopFor(profile) - FurnaceLoop::kAmbient);
}

tk::sim::PlantSettings PlantOf(const Furnace& f, const Variant& v, std::uint32_t seed) {
    tk::sim::PlantSettings s = FurnaceLoop::Plant(f.profile, seed);
    s.heatCapacityJoulesPerKelvin *= v.capacity;
    s.lossWattsPerKelvin *= v.losses;
    s.doorLossWattsPerKelvin *= v.losses;
    return s;
}

// The true furnace as a model, for the length of a run.
tk::control::FurnaceModel TruthOf(const tk::sim::PlantSettings& s) {
    tk::control::FurnaceModel m;
    m.ambientC = s.ambientC;
    m.gainCPerPct = s.heaterWatts / s.lossWattsPerKelvin / 100.0;
    m.timeConstantS = s.heatCapacityJoulesPerKelvin / s.lossWattsPerKelvin;
    m.lagS = s.sensorLagSeconds;
    m.deadTimeS = s.deadTimeSeconds;
    return m;
}

struct StepRun {
    double overshootC = 0.0;
    double settleS = kInf;
    double settleTightS = kInf;
    double holdC = kInf;
    double doorS = kInf;
    double doorWorstC = 0.0;
    bool fault = false;
};

// A step from the room to the target on the true furnace; with `full`, then the hold and the
// door. Gives up (settle infinite) past the overshoot limit or once outside the band after
// giveUpAfterS.
StepRun TrueStep(const Furnace& f, const Variant& v, const PidGains& g, double overLimit,
                 double giveUpAfterS, bool full) {
    FurnaceLoop loop(f.profile, f.seed + 1);
    const tk::sim::PlantSettings settings = PlantOf(f, v, f.seed + 1);
    loop.plant = tk::sim::FurnacePlant(settings);
    loop.kp = g.kp;
    loop.ti = g.ti;
    loop.td = g.td;
    const double sp = Target(f.profile);
    loop.manualSetpoint = sp;
    const tk::control::FurnaceModel truth = TruthOf(settings);
    const double heat = tk::control::FullPowerTimeS(truth, FurnaceLoop::kAmbient, sp);
    const double delays = truth.lagS + truth.deadTimeS + 0.5;
    const double horizon = 2.0 * heat + 5.0 * g.ti + 100.0 * delays + 60.0;
    StepRun r;
    double peak = 0.0;
    double out1 = 0.0;
    double out05 = 0.0;
    while (loop.Seconds() < horizon) {
        loop.Tick();
        if (loop.verdict.fault) {
            r.fault = true;
            return r;
        }
        const double y = loop.processTemp;
        peak = std::max(peak, y);
        if (std::abs(y - sp) > 1.0) out1 = loop.Seconds();
        if (std::abs(y - sp) > 0.5) out05 = loop.Seconds();
        if (peak - sp >= overLimit || out1 > giveUpAfterS) {
            r.overshootC = peak - sp;
            return r;
        }
    }
    r.overshootC = std::max(0.0, peak - sp);
    // From the first reading inside the band for good.
    r.settleS = out1 + FurnaceLoop::kTickMs / 1000.0;
    r.settleTightS = out05 + FurnaceLoop::kTickMs / 1000.0;
    if (!full) return r;
    // Hold: 30 minutes from 10 minutes after settling.
    const double from = std::max(loop.Seconds(), r.settleS + 600.0);
    while (loop.Seconds() < from) loop.Tick();
    r.holdC = 0.0;
    while (loop.Seconds() < from + 1800.0) {
        loop.Tick();
        r.holdC = std::max(r.holdC, std::abs(loop.processTemp - sp));
    }
    // The door opens and stays open.
    loop.plant.SetDoorOpen(true);
    const double opened = loop.Seconds();
    double outside = opened;
    const double window = std::max(3600.0, 20.0 * delays + 10.0 * g.ti);
    while (loop.Seconds() < opened + window) {
        loop.Tick();
        const double e = std::abs(loop.processTemp - sp);
        r.doorWorstC = std::max(r.doorWorstC, e);
        if (e > 1.0) outside = loop.Seconds();
        if (loop.verdict.fault) {
            r.fault = true;
            return r;
        }
    }
    r.doorS = outside >= opened + window - 1.0 ? kInf : outside - opened;
    return r;
}

// The demo program, its durations stretched by timeFactor: the largest tracking error.
double ProgramError(const Furnace& f, const Variant& v, const PidGains& g) {
    FurnaceLoop loop(f.profile, f.seed + 2);
    loop.plant = tk::sim::FurnacePlant(PlantOf(f, v, f.seed + 2));
    loop.kp = g.kp;
    loop.ti = g.ti;
    loop.td = g.td;
    auto loaded = tk::control::LoadProgramFile(THERMOKIT_EXAMPLES "/demo-program.txt", "demo");
    if (!loaded.Ok()) return kInf;
    tk::control::ProgramTable table = loaded.Value();
    for (auto& row : table) row.durationMin *= f.timeFactor;
    loop.program.Load(table, "demo");
    loop.program.Start(loop.setpoint);
    double worst = 0.0;
    while (loop.program.State() == tk::control::ProgramState::kRunning &&
           loop.Seconds() < 48 * 3600.0) {
        loop.Tick();
        if (loop.verdict.fault) return kInf;
        // The tick that reaches the terminating row ends the program: the manual setpoint is back.
        if (loop.program.State() != tk::control::ProgramState::kRunning) break;
        worst = std::max(worst, std::abs(loop.processTemp - loop.setpoint));
    }
    return worst;
}

// The best PID on the true furnace: a wide grid, then a pattern search from its best.
struct Anchor {
    PidGains gains;
    StepRun run;
    int runs = 0;
};

Anchor SearchAnchor(const Furnace& f, const Variant& v) {
    Anchor a;
    double best = kInf;
    const auto tryGains = [&](const PidGains& g) {
        if (!(g.kp > 0.0) || !(g.ti > 0.0) || g.td < 0.0) return;
        ++a.runs;
        const StepRun r = TrueStep(f, v, g, 1.0, best, false);
        if (r.overshootC < 1.0 && r.settleS < best) {
            best = r.settleS;
            a.gains = g;
            a.run = r;
        }
    };
    const tk::sim::PlantSettings s = PlantOf(f, v, f.seed);
    const double delay = s.sensorLagSeconds + s.deadTimeSeconds;
    for (double kp = 0.5; kp <= 256.0; kp *= 2.0) {
        for (double ti = 1.0; ti <= 4096.0; ti *= 2.0) {
            for (double td : {0.0, 0.25, 0.5, 1.0}) tryGains({kp, ti, td * delay});
        }
    }
    double factor = std::pow(2.0, 0.5);
    while (factor > 1.02 && std::isfinite(best)) {
        const double before = best;
        for (int which = 0; which < 3; ++which) {
            for (double m : {factor, 1.0 / factor}) {
                PidGains g = a.gains;
                double& value = which == 0 ? g.kp : which == 1 ? g.ti : g.td;
                value = which == 2 && value == 0.0 ? 0.1 : value * m;
                tryGains(g);
            }
        }
        if (!(best < before)) factor = std::sqrt(factor);
    }
    return a;
}

std::string Seconds(double s) {
    if (!std::isfinite(s)) return "never";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", s);
    return text;
}

std::string Ratio(double a, double b) {
    if (!std::isfinite(a) || !std::isfinite(b)) return "-";
    // An anchor that never left the band: "=" where neither did, "inf" where the tuning did.
    if (!(b > 0.0)) return a > 0.0 ? "inf" : "=";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", a / b);
    return text;
}

// One furnace and rule of the closing table.
struct Summary {
    std::string furnace;
    std::string rule;
    double anchorS = kInf;
    double settleS = kInf;
    double overC = 0.0;
    double holdC = 0.0;
    double doorS = kInf;
    double anchorDoorS = kInf;
    double progC = 0.0;
    // Worst over the four furnaces 30 % off: ratio to their own anchors, overshoot, hold, and
    // how many rejected the door within twice their anchor's time.
    double worstRatio = 0.0;
    double worstOverC = 0.0;
    double worstHoldC = 0.0;
    double worstProgC = 0.0;
    int doorsWithin = 0;
    // The model's figures against the simulator's, relative error in %.
    double gainErr = kInf;
    double tauErr = kInf;
    double lagErr = kInf;
    double deadS = 0.0;
    double trueDeadS = 0.0;
};

// The door is rejected in time where the reading is back within +-1 degree C for good within
// twice the anchor's time; an anchor that never left the band asks the same of the tuning.
bool DoorWithin(double doorS, double anchorS) {
    if (!std::isfinite(doorS)) return false;
    if (!std::isfinite(anchorS)) return true;
    return doorS <= 2.0 * anchorS;
}

double RelativeErrorPct(double value, double truth) {
    return truth != 0.0 ? 100.0 * (value - truth) / truth : (value == 0.0 ? 0.0 : kInf);
}

void PrintSummary(const std::vector<Summary>& rows) {
    std::printf(
        "\nSummary (goals: ratio <= 1.3, over < 1 (fast < 3), hold <= 0.5, door within 2x the "
        "anchor's, prog < 2; the same with heat capacity and losses +-30 %%; model within 20 "
        "%%)\n");
    std::printf("%-9s %-19s %8s %8s %5s %5s %5s %13s %5s | %-27s | %s\n", "furnace", "rule",
                "anchor", "tuned", "ratio", "over", "hold", "door/2xanchor", "prog",
                "+-30%: ratio over hold prog door", "model gain/tau/lag % and dead time s");
    for (const Summary& r : rows) {
        char door[40];
        std::snprintf(door, sizeof door, "%s/%s %s", Seconds(r.doorS).c_str(),
                      std::isfinite(r.anchorDoorS) ? Seconds(2.0 * r.anchorDoorS).c_str() : "-",
                      DoorWithin(r.doorS, r.anchorDoorS) ? "ok" : "NO");
        std::printf(
            "%-9s %-19s %8s %8s %5s %5.2f %5.2f %13s %5.2f | %5.2f %5.2f %5.2f %5.2f %d/4     | "
            "%+.1f/%+.1f/%+.1f, %.2f (sim %.2f)\n",
            r.furnace.c_str(), r.rule.c_str(), Seconds(r.anchorS).c_str(),
            Seconds(r.settleS).c_str(), Ratio(r.settleS, r.anchorS).c_str(), r.overC, r.holdC, door,
            r.progC, r.worstRatio, r.worstOverC, r.worstHoldC, r.worstProgC, r.doorsWithin,
            r.gainErr, r.tauErr, r.lagErr, r.deadS, r.trueDeadS);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Furnace> furnaces = {{"oven", 11, 1.0}, {"kiln", 22, 120.0}, {"hotplate", 33, 1.0}};
    if (argc > 1) {
        std::vector<Furnace> chosen;
        for (int i = 1; i < argc; ++i) {
            if (std::string(argv[i]) == "--to" && i + 1 < argc) {
                g_targetC = std::atof(argv[++i]);
                continue;
            }
            if (std::string(argv[i]) == "--seed" && i + 1 < argc) {
                g_seedOffset = static_cast<std::uint32_t>(std::atoi(argv[++i]));
                continue;
            }
            if (std::string(argv[i]) == "--gains" && i + 1 < argc) {
                PidGains g;
                if (std::sscanf(argv[++i], "%lf,%lf,%lf", &g.kp, &g.ti, &g.td) != 3) {
                    std::fprintf(stderr, "--gains takes KP,TI,TD\n");
                    return 2;
                }
                g_gains = g;
                continue;
            }
            for (const Furnace& f : furnaces) {
                if (f.profile == argv[i]) chosen.push_back(f);
            }
        }
        if (!chosen.empty()) furnaces = chosen;
        for (Furnace& f : furnaces) f.seed += g_seedOffset;
    }
    const auto started = std::chrono::steady_clock::now();
    std::vector<Summary> summary;
    for (const Furnace& f : furnaces) {
        const double sp = Target(f.profile);
        std::printf("\n== %s: step %.0f -> %.0f degrees C, demo program durations x%.0f\n",
                    f.profile.c_str(), FurnaceLoop::kAmbient, sp, f.timeFactor);
        std::vector<Anchor> anchors;
        for (const Variant& v : kVariants) {
            const auto t0 = std::chrono::steady_clock::now();
            Anchor a = SearchAnchor(f, v);
            if (std::isfinite(a.run.settleS)) {
                a.run = TrueStep(f, v, a.gains, kInf, kInf, true);
            }
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count();
            std::printf(
                "anchor %-9s Kp %7.3f Ti %7.1f Td %6.2f: settle %s s0.5 %s over %.2f "
                "hold %.2f door %s (worst %.2f) prog %.2f  [%d runs, %.1f s]\n",
                v.name, a.gains.kp, a.gains.ti, a.gains.td, Seconds(a.run.settleS).c_str(),
                Seconds(a.run.settleTightS).c_str(), a.run.overshootC, a.run.holdC,
                Seconds(a.run.doorS).c_str(), a.run.doorWorstC, ProgramError(f, v, a.gains), a.runs,
                ms / 1000.0);
            std::fflush(stdout);
            anchors.push_back(a);
        }

        for (TuneRule rule : {TuneRule::kModelNoOvershoot, TuneRule::kModelFast}) {
            FurnaceLoop loop(f.profile, f.seed);
            tk::control::AutotuneSettings s;
            s.targetC = sp;
            s.rule = rule;
            tk::control::Autotune tune(s, loop.clock.NowMs());
            loop.autotune = &tune;
            while (!tune.Done() && loop.Seconds() < 12 * 3600.0) loop.Tick();
            if (!loop.tune.result) {
                std::printf("%s: the autotune failed: %s\n", TuneRuleName(rule),
                            loop.tune.reason.c_str());
                continue;
            }
            // The identification and search again, timed: they run in the tick that ends the
            // run.
            tk::control::TuneResult again = *loop.tune.result;
            const std::clock_t c0 = std::clock();
            tk::control::ModelFromRun(rule, tune.Record(), tune.RelayStart(),
                                      std::nearbyint(FurnaceLoop::kAmbient * 32.0) / 32.0, sp,
                                      again);
            // Processor time: the machine's load does not count.
            const double modelMs = 1000.0 * static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
            const tk::control::TuneResult& r = *loop.tune.result;
            const tk::control::FurnaceModel truth = TruthOf(FurnaceLoop::Plant(f.profile, 1));
            std::printf(
                "\n%s, autotune %.0f s: Kp %.3f Ti %.1f Td %.2f (model and search %.0f ms CPU; "
                "noise %.3f C)\n",
                TuneRuleName(rule), loop.Seconds(), r.kp, r.ti, r.td, modelMs, r.noiseC);
            if (r.model) {
                const auto& m = *r.model;
                std::printf(
                    "  model  gain %.3f (sim %.3f) C/%%, time constant %.1f (%.1f) s, lag "
                    "%.2f (%.2f) s, dead time %.2f (%.2f) s, fit rms %.3f C\n",
                    m.gainCPerPct, truth.gainCPerPct, m.timeConstantS, truth.timeConstantS, m.lagS,
                    truth.lagS, m.deadTimeS, truth.deadTimeS, m.fitRmsC);
                std::printf("  model  at %.0f C: heats %.0f C/h at full power, cools %.0f C/h\n",
                            sp, tk::control::HeatRateCPerHour(m, sp),
                            tk::control::CoolRateCPerHour(m, sp));
            } else {
                std::printf("  no model: %s\n", r.modelReason.c_str());
            }
            if (r.modelTuning) {
                const auto& p = r.modelTuning->step.figures;
                std::printf(
                    "  predicted step: settle %s s0.5 %s over %.2f (worst +-30%% %.2f) %s\n",
                    Seconds(p.settleS).c_str(), Seconds(p.settleTightS).c_str(), p.overshootC,
                    r.modelTuning->worstOvershootC,
                    r.modelTuning->meetsRule ? "meets the rule" : r.modelTuning->reason.c_str());
            }
            Summary row;
            row.furnace = f.profile;
            row.rule = TuneRuleName(rule);
            if (r.model) {
                row.gainErr = RelativeErrorPct(r.model->gainCPerPct, truth.gainCPerPct);
                row.tauErr = RelativeErrorPct(r.model->timeConstantS, truth.timeConstantS);
                row.lagErr = RelativeErrorPct(r.model->lagS, truth.lagS);
                row.deadS = r.model->deadTimeS;
                row.trueDeadS = truth.deadTimeS;
            }
            std::printf("  %-10s %8s %8s %6s %6s %6s %8s %6s %6s %6s\n", "furnace", "settle",
                        "s0.5", "ratio", "over", "hold", "door", "ratio", "dworst", "prog");
            const PidGains g = g_gains.value_or(PidGains{r.kp, r.ti, r.td});
            if (g_gains) {
                std::printf("  judged instead: Kp %.3f Ti %.1f Td %.2f (--gains)\n", g.kp, g.ti,
                            g.td);
            }
            for (std::size_t i = 0; i < std::size(kVariants); ++i) {
                const Variant& v = kVariants[i];
                const StepRun run = TrueStep(f, v, g, kInf, kInf, true);
                const double prog = ProgramError(f, v, g);
                if (i == 0) {
                    row.anchorS = anchors[i].run.settleS;
                    row.settleS = run.settleS;
                    row.overC = run.overshootC;
                    row.holdC = run.holdC;
                    row.doorS = run.doorS;
                    row.anchorDoorS = anchors[i].run.doorS;
                    row.progC = prog;
                } else {
                    const double ratio = std::isfinite(run.settleS) && anchors[i].run.settleS > 0.0
                                             ? run.settleS / anchors[i].run.settleS
                                             : kInf;
                    row.worstRatio = std::max(row.worstRatio, ratio);
                    row.worstOverC = std::max(row.worstOverC, run.overshootC);
                    row.worstHoldC = std::max(row.worstHoldC, run.holdC);
                    row.worstProgC = std::max(row.worstProgC, prog);
                    if (DoorWithin(run.doorS, anchors[i].run.doorS)) ++row.doorsWithin;
                }
                std::printf("  %-10s %8s %8s %6s %6.2f %6.2f %8s %6s %6.2f %6.2f%s\n", v.name,
                            Seconds(run.settleS).c_str(), Seconds(run.settleTightS).c_str(),
                            Ratio(run.settleS, anchors[i].run.settleS).c_str(), run.overshootC,
                            run.holdC, Seconds(run.doorS).c_str(),
                            Ratio(run.doorS, anchors[i].run.doorS).c_str(), run.doorWorstC, prog,
                            run.fault ? "  FAULT" : "");
                std::fflush(stdout);
            }
            summary.push_back(row);
        }
    }
    PrintSummary(summary);
    std::printf("\n(%.0f s)\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return 0;
}
