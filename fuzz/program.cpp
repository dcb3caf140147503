// Program files: the loader takes any bytes and either gives a table that can run or refuses the
// file with a message naming a line of it; a table it accepts is then run through the setpoint
// program across the clock's wrap, with Hold and resume, as an operator would.
#include "control/program.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "common/clock.h"
#include "control/relays.h"
#include "loaderchecks.h"

namespace {

using tk::control::ProgramState;

void Run(const tk::control::ProgramTable& table) {
    // Start just before the 32-bit wrap of the millisecond clock.
    tk::common::ManualClock clock(INT32_MAX - 1000);
    tk::control::SetpointProgram program(clock);
    program.Load(table, "fuzz.txt");
    TK_FUZZ_CHECK(program.State() == ProgramState::kStopped, "a loaded program is stopped");

    constexpr double kManualSetpoint = 21.5;
    double setpoint = 0.0;
    tk::control::RelayStates relays;
    program.Start(setpoint);
    const std::size_t steps = std::min<std::size_t>(3 * table.size() + 6, 150);
    for (std::size_t i = 0; i < steps; ++i) {
        // Half-second ticks with long jumps between them, so rows are entered and run out.
        clock.Advance(i % 3 == 2 ? INT32_MAX : 500);
        const tk::control::ProgramTick tick{clock.NowMs(), kManualSetpoint,
                                            tk::control::RelayMode::kProgrammed,
                                            tk::control::RelayMode::kProgrammed};
        program.Step(tick, setpoint, relays);

        const ProgramState state = program.State();
        TK_FUZZ_CHECK(state == ProgramState::kStopped || state == ProgramState::kRunning ||
                          state == ProgramState::kHolding,
                      "a loaded program is stopped, running or holding");
        TK_FUZZ_CHECK(
            program.Segment() >= 1 && static_cast<std::size_t>(program.Segment()) <= table.size(),
            "the segment is a row of the table");
        if (state == ProgramState::kStopped) {
            TK_FUZZ_CHECK(program.SegmentText().empty(), "a stopped program shows no segment");
            break;
        }
        TK_FUZZ_CHECK(program.SegmentText() == "Segment " + std::to_string(program.Segment()),
                      "the segment label names the row");
        // The operator holds now and then; a hold, the operator's or a row's, is resumed.
        if (i % 11 == 4) program.Hold();
        if (program.State() == ProgramState::kHolding && i % 2 == 0) program.Start(setpoint);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto result = tk::control::ParseProgram(bytes, "fuzz.txt");
    if (!result.Ok()) {
        CheckRefusal(result.Error(), bytes, "fuzz.txt");
        return 0;
    }
    const tk::control::ProgramTable& table = result.Value();
    TK_FUZZ_CHECK(!table.empty(), "an accepted program has rows");
    bool terminated = false;
    for (const tk::control::ProgramRow& row : table) {
        TK_FUZZ_CHECK(std::isfinite(row.temperature) && std::isfinite(row.durationMin),
                      "rows hold finite numbers");
        terminated = terminated || row.durationMin == 0;
    }
    TK_FUZZ_CHECK(terminated, "an accepted program has a terminating row");
    Run(table);
    return 0;
}
