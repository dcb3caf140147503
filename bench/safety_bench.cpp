// The safety supervisor's false-alarm run and its fault latencies.
//
// False alarms: for each virtual furnace (oven, kiln, hotplate) the
// closed loop with ADC noise runs the example program scaled to the furnace again and again for
// 100 simulated hours with the default settings, then the kiln fires to 1,250 degrees C
// (150 degrees C/h to 600, 100 degrees C/h to 1,250 - the kiln's full rate up there -, a 30 min
// soak, then cooling to 200 at 150 degrees C/h). Prints one table row per run (for the soaks the
// program's top, for the firing the highest reading); exits with 1 when any run raised a fault or
// the firing fell short of 1,245 degrees C.
//
// Every run goes twice: for a furnace never measured and for one whose model is known (its own
// figures, as a measurement gives them). Then the kiln's steps with its tuned PID, 400 -> 800 and
// 1,170 -> 1,200 degrees C, the slow approaches that must not stop it.
//
// Latencies: each fault on each furnace, injected while it holds its working temperature (or as
// named), measured from the injection to the latching tick: the fault's text, the furnace's true
// temperature above where it should be at that moment, and the power and relays a minute later.
//
// bench_safety [--hours H] [--faults-only]

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "control/furnaceloop.h"

namespace {

struct Row {
    std::string run;
    double hours = 0.0;
    int programs = 0;
    double peakC = 0.0;
    std::string fault;
    double seconds = 0.0;
};

void Print(const Row& row) {
    std::printf("%-32s %9.1f %9d %10.1f %8.2f  %s\n", row.run.c_str(), row.hours, row.programs,
                row.peakC, row.seconds, row.fault.empty() ? "none" : row.fault.c_str());
}

void Know(tk::testing::FurnaceLoop& loop, const std::string& profile, bool measured) {
    if (!measured) return;
    tk::control::FurnaceKnowledge knowledge;
    knowledge.AddModel(tk::testing::MeasuredModel(profile, tk::testing::TopFor(profile) / 2.0));
    loop.supervisor.SetKnowledge(knowledge);
}

const char* KnownName(bool measured) { return measured ? " (model)" : ""; }

Row Soak(const std::string& profile, double timeFactor, std::uint32_t seed, double hours,
         bool measured) {
    const auto started = std::chrono::steady_clock::now();
    tk::testing::FurnaceLoop loop(profile, seed);
    Know(loop, profile, measured);
    Row row;
    row.run = profile + " example x N" + KnownName(measured);
    row.peakC = tk::testing::TopFor(profile);  // the program's top
    while (loop.Seconds() < hours * 3600.0 && row.fault.empty()) {
        const double left = hours - loop.Seconds() / 3600.0;
        const auto fault = tk::testing::RunProgram(
            loop, tk::testing::ScaledExample(tk::testing::TopFor(profile), timeFactor), 10.0,
            loop.Seconds() / 3600.0 + left);
        if (fault) row.fault = fault->text;
        if (loop.program.State() == tk::control::ProgramState::kStopped) ++row.programs;
    }
    row.hours = loop.Seconds() / 3600.0;
    row.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return row;
}

Row KilnFiring(std::uint32_t seed, bool measured) {
    const auto started = std::chrono::steady_clock::now();
    tk::testing::FurnaceLoop loop("kiln", seed);
    Know(loop, "kiln", measured);
    loop.manualSetpoint = 25.0;
    // Rows: temperature, minutes to the next row.
    const tk::control::ProgramTable firing = {{25.0, 230.0, 0},    // 150 C/h to 600
                                              {600.0, 390.0, 0},   // 100 C/h to 1,250
                                              {1250.0, 30.0, 0},   // soak
                                              {1250.0, 420.0, 0},  // 150 C/h down to 200
                                              {200.0, 0.0, 0}};
    Row row;
    row.run = std::string("kiln firing to 1250") + KnownName(measured);
    double peak = 0.0;
    loop.program.Load(firing, "firing");
    loop.program.Start(loop.setpoint);
    while (loop.program.State() != tk::control::ProgramState::kStopped && !loop.verdict.fault) {
        loop.Tick();
        peak = std::max(peak, loop.processTemp);
    }
    if (loop.verdict.fault) row.fault = loop.verdict.fault->text;
    row.programs = loop.verdict.fault ? 0 : 1;
    row.hours = loop.Seconds() / 3600.0;
    row.peakC = peak;
    row.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return row;
}

// The kiln with its tuned PID settles at `from`, then the setpoint steps to `to` and it holds
// there: an ordinary slow approach.
Row KilnStep(double from, double to, std::uint32_t seed, bool measured) {
    const auto started = std::chrono::steady_clock::now();
    tk::testing::FurnaceLoop loop("kiln", seed);
    Know(loop, "kiln", measured);
    Row row;
    char name[64];
    std::snprintf(name, sizeof name, "kiln %.0f -> %.0f%s", from, to, KnownName(measured));
    row.run = name;
    loop.manualSetpoint = from;
    while (loop.Seconds() < 12 * 3600.0 && !loop.verdict.fault) loop.Tick();
    loop.manualSetpoint = to;
    double peak = 0.0;
    while (loop.Seconds() < 24 * 3600.0 && !loop.verdict.fault) {
        loop.Tick();
        peak = std::max(peak, loop.processTemp);
    }
    if (loop.verdict.fault) row.fault = loop.verdict.fault->text;
    row.programs = loop.verdict.fault ? 0 : 1;
    row.hours = loop.Seconds() / 3600.0;
    row.peakC = peak;
    row.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return row;
}

// ---- Latencies ---------------------------------------------------------------------------

// The furnace's working temperature for the fault runs.
double WorkC(const std::string& profile) { return profile == "kiln" ? 800.0 : 300.0; }

struct FaultRun {
    const char* name;
    // Brings the loop to the moment of the fault and injects it; returns the temperature the
    // furnace should stay at (for the excess).
    double (*inject)(tk::testing::FurnaceLoop& loop, const std::string& profile);
};

void Settle(tk::testing::FurnaceLoop& loop, const std::string& profile, double setpoint) {
    loop.manualSetpoint = setpoint;
    const double hours = profile == "kiln" ? 14.0 : 0.5;
    const double until = loop.Seconds() + hours * 3600.0;
    while (loop.Seconds() < until && !loop.verdict.fault) loop.Tick();
}

double HoldThen(tk::testing::FurnaceLoop& loop, const std::string& profile, double at) {
    Settle(loop, profile, at);
    return at;
}

const FaultRun kFaultRuns[] = {
    {"reading frozen 3.4 C below the setpoint",
     [](tk::testing::FurnaceLoop& loop, const std::string& p) {
         const double at = HoldThen(loop, p, WorkC(p));
         loop.SetReadingFault(tk::testing::ReadingFault::kFrozen);
         loop.readingFaultStart = at - 3.4;
         return at;
     }},
    {"reading drifting 5 C/min low",
     [](tk::testing::FurnaceLoop& loop, const std::string& p) {
         const double at = HoldThen(loop, p, WorkC(p));
         loop.SetReadingFault(tk::testing::ReadingFault::kDrift, -5.0);
         return at;
     }},
    {"reading 20 C low at once (offset)",
     [](tk::testing::FurnaceLoop& loop, const std::string& p) {
         const double at = HoldThen(loop, p, WorkC(p));
         loop.SetReadingFault(tk::testing::ReadingFault::kOffset, -20.0);
         return at;
     }},
    {"reading 20 C high at once (offset)",
     [](tk::testing::FurnaceLoop& loop, const std::string& p) {
         const double at = HoldThen(loop, p, WorkC(p));
         loop.SetReadingFault(tk::testing::ReadingFault::kOffset, 20.0);
         return at;
     }},
    {"thermocouple pulled out at 100 C",
     [](tk::testing::FurnaceLoop& loop, const std::string& p) {
         const double at = HoldThen(loop, p, 100.0);
         loop.SetReadingFault(tk::testing::ReadingFault::kPulledOut);
         return at;
     }},
    {"thermocouple shorted at 40 C, heating",
     [](tk::testing::FurnaceLoop& loop, const std::string&) {
         loop.manualSetpoint = 300.0;
         while (loop.processTemp < 40.0 && !loop.verdict.fault) loop.Tick();
         loop.plant.SetSensorFault(tk::sim::SensorFault::kShort);
         return loop.plant.FurnaceC();  // heating at full power: any rise is excess
     }},
    {"thermocouple shorted while holding",
     [](tk::testing::FurnaceLoop& loop, const std::string& p) {
         const double at = HoldThen(loop, p, WorkC(p));
         loop.plant.SetSensorFault(tk::sim::SensorFault::kShort);
         return at;
     }},
    {"thermocouple open while holding",
     [](tk::testing::FurnaceLoop& loop, const std::string& p) {
         const double at = HoldThen(loop, p, WorkC(p));
         loop.plant.SetSensorFault(tk::sim::SensorFault::kOpen);
         return at;
     }},
    {"cold junction reads -256 C (word 0)",
     [](tk::testing::FurnaceLoop& loop, const std::string& p) {
         const double at = HoldThen(loop, p, WorkC(p));
         loop.cjWord = 0;
         return at;
     }},
    {"cold junction reads 0 C (room 25)",
     [](tk::testing::FurnaceLoop& loop, const std::string& p) {
         const double at = HoldThen(loop, p, WorkC(p));
         loop.cjWord = 8192;
         return at;
     }},
    {"cold junction held (cj hold)",
     [](tk::testing::FurnaceLoop& loop, const std::string& p) {
         const double at = HoldThen(loop, p, WorkC(p));
         // The word the board reports now, from now on: in a steady room it is the true one.
         loop.cjWord =
             static_cast<int>(std::nearbyint(tk::testing::FurnaceLoop::kAmbient * 32.0)) + 8192;
         return at;
     }},
    {"heater stuck on while holding",
     [](tk::testing::FurnaceLoop& loop, const std::string& p) {
         const double at = HoldThen(loop, p, WorkC(p));
         loop.plant.SetHeaterFault(tk::sim::HeaterFault::kStuck);
         return at;
     }},
    {"heater stuck on while Off, setpoint at work",
     [](tk::testing::FurnaceLoop& loop, const std::string& p) {
         loop.mode = tk::control::PowerMode::kOff;
         loop.manualSetpoint = WorkC(p);
         for (int i = 0; i < 600; ++i) loop.Tick();
         loop.plant.SetHeaterFault(tk::sim::HeaterFault::kStuck);
         return loop.plant.FurnaceC();
     }},
    {"heater dead while holding",
     [](tk::testing::FurnaceLoop& loop, const std::string& p) {
         const double at = HoldThen(loop, p, WorkC(p));
         loop.plant.SetHeaterFault(tk::sim::HeaterFault::kDead);
         return at;
     }},
    {"heater dead, then stuck (two faults)",
     [](tk::testing::FurnaceLoop& loop, const std::string& p) {
         const double at = HoldThen(loop, p, WorkC(p));
         loop.plant.SetHeaterFault(tk::sim::HeaterFault::kDead);
         while (!loop.verdict.fault) loop.Tick();
         loop.plant.SetHeaterFault(tk::sim::HeaterFault::kStuck);
         return at;
     }},
};

std::string Kinds(const std::vector<tk::control::Fault>& faults) {
    std::string text;
    for (const tk::control::Fault& f : faults) {
        if (!text.empty()) text += " + ";
        text += f.text;
    }
    return text;
}

bool RunFault(const FaultRun& run, const std::string& profile, bool measured) {
    tk::testing::FurnaceLoop loop(profile, 77);
    Know(loop, profile, measured);
    const double should = run.inject(loop, profile);
    const std::size_t before = loop.supervisor.LatchedFaults().size();
    const double injectedS = loop.Seconds();
    const double limitS = profile == "kiln" ? 12 * 3600.0 : 2 * 3600.0;
    while (loop.supervisor.LatchedFaults().size() == before &&
           loop.Seconds() - injectedS < limitS) {
        loop.Tick();
    }
    const bool caught = loop.supervisor.LatchedFaults().size() > before;
    const double after = loop.Seconds() - injectedS;
    const double excess = loop.plant.FurnaceC() - should;
    const std::vector<tk::control::Fault> faults = loop.supervisor.LatchedFaults();
    for (int i = 0; i < 120; ++i) loop.Tick();  // a minute later
    char line[512];
    if (caught) {
        std::snprintf(line, sizeof line, "%-9s %-44s %8.1f %+8.1f %6.1f  %d%d  %s", profile.c_str(),
                      (std::string(run.name) + KnownName(measured)).c_str(), after, excess,
                      loop.power, loop.relays.relay1On ? 1 : 0, loop.relays.relay2On ? 1 : 0,
                      Kinds(faults).c_str());
    } else {
        std::snprintf(line, sizeof line, "%-9s %-44s %8s %+8.1f %6.1f  %d%d  not caught in %.0f s",
                      profile.c_str(), (std::string(run.name) + KnownName(measured)).c_str(), "-",
                      excess, loop.power, loop.relays.relay1On ? 1 : 0,
                      loop.relays.relay2On ? 1 : 0, limitS);
    }
    std::puts(line);
    std::fflush(stdout);
    return caught;
}

}  // namespace

int main(int argc, char** argv) {
    double hours = 100.0;
    bool faultsOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hours") == 0 && i + 1 < argc) {
            hours = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--faults-only") == 0) {
            faultsOnly = true;
        } else {
            std::fprintf(stderr, "usage: %s [--hours H] [--faults-only]\n", argv[0]);
            return 2;
        }
    }
    bool faulted = false;
    if (!faultsOnly) {
        std::printf("%-32s %9s %9s %10s %8s  %s\n", "run", "hours", "programs", "top C", "cpu s",
                    "fault");
        struct Soaked {
            const char* profile;
            double timeFactor;
            std::uint32_t seed;
        };
        for (const bool measured : {false, true}) {
            for (const Soaked& s : {Soaked{"oven", 1.0, 101}, Soaked{"kiln", 6.0, 202},
                                    Soaked{"hotplate", 0.5, 303}}) {
                const Row row = Soak(s.profile, s.timeFactor, s.seed, hours, measured);
                Print(row);
                faulted = faulted || !row.fault.empty();
            }
            const Row firing = KilnFiring(404, measured);
            Print(firing);
            faulted = faulted || !firing.fault.empty() || firing.peakC < 1245.0;
            for (const auto& [from, to] : {std::pair{400.0, 800.0}, std::pair{1170.0, 1200.0}}) {
                const Row step = KilnStep(from, to, 505, measured);
                Print(step);
                faulted = faulted || !step.fault.empty();
            }
        }
        std::printf("\n");
    }
    std::printf("%-9s %-44s %8s %8s %6s  %s  %s\n", "furnace", "fault", "after s", "excess C",
                "power", "R12", "latched");
    for (const bool measured : {false, true}) {
        for (const std::string profile : {"oven", "kiln", "hotplate"}) {
            for (const FaultRun& run : kFaultRuns) RunFault(run, profile, measured);
        }
    }
    return faulted ? 1 : 0;
}
