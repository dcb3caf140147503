// The safety supervisor's false-alarm run: for each virtual furnace (oven, kiln, hotplate) the
// closed loop with ADC noise runs the example program scaled to the furnace again and again for
// 100 simulated hours with the default settings, then the kiln fires to 1,250 degrees C
// (150 degrees C/h to 600, 100 degrees C/h to 1,250 - the kiln's full rate up there -, a 30 min
// soak, then cooling to 200 at 150 degrees C/h). Prints one table row per run (for the soaks the
// program's top, for the firing the highest reading); exits with 1 when any run raised a fault or
// the firing fell short of 1,245 degrees C.
//
// bench_safety [--hours H]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    std::printf("%-22s %9.1f %9d %10.1f %8.2f  %s\n", row.run.c_str(), row.hours, row.programs,
                row.peakC, row.seconds, row.fault.empty() ? "none" : row.fault.c_str());
}

Row Soak(const std::string& profile, double timeFactor, std::uint32_t seed, double hours) {
    const auto started = std::chrono::steady_clock::now();
    tk::testing::FurnaceLoop loop(profile, seed);
    Row row;
    row.run = profile + " example x N";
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

Row KilnFiring(std::uint32_t seed) {
    const auto started = std::chrono::steady_clock::now();
    tk::testing::FurnaceLoop loop("kiln", seed);
    loop.manualSetpoint = 25.0;
    // Rows: temperature, minutes to the next row.
    const tk::control::ProgramTable firing = {{25.0, 230.0, 0},    // 150 C/h to 600
                                              {600.0, 390.0, 0},   // 100 C/h to 1,250
                                              {1250.0, 30.0, 0},   // soak
                                              {1250.0, 420.0, 0},  // 150 C/h down to 200
                                              {200.0, 0.0, 0}};
    Row row;
    row.run = "kiln firing to 1250";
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

}  // namespace

int main(int argc, char** argv) {
    double hours = 100.0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hours") == 0 && i + 1 < argc) {
            hours = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--hours H]\n", argv[0]);
            return 2;
        }
    }
    std::printf("%-22s %9s %9s %10s %8s  %s\n", "run", "hours", "programs", "top C", "cpu s",
                "fault");
    bool faulted = false;
    struct Soaked {
        const char* profile;
        double timeFactor;
        std::uint32_t seed;
    };
    for (const Soaked& s :
         {Soaked{"oven", 1.0, 101}, Soaked{"kiln", 6.0, 202}, Soaked{"hotplate", 0.5, 303}}) {
        const Row row = Soak(s.profile, s.timeFactor, s.seed, hours);
        Print(row);
        faulted = faulted || !row.fault.empty();
    }
    const Row firing = KilnFiring(404);
    Print(firing);
    faulted = faulted || !firing.fault.empty() || firing.peakC < 1245.0;
    return faulted ? 1 : 0;
}
