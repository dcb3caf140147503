// Run journals: the reader takes any bytes and either gives a journal whose every field passed
// its check or refuses the file with a message naming a line of it. A journal it accepts is
// written again and must read back the same, and the resume rule decides on it without fault
// for a furnace hotter, colder and where the program stood.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "control/runjournal.h"
#include "loaderchecks.h"

namespace {

using tk::control::ResumeDecision;

void Decide(const tk::control::RunJournal& journal) {
    // A ramp, a soak and a cool-down; the row of the journal may lie outside it.
    const tk::control::ProgramTable table = {
        {20, 30, 32}, {600, 60, 48}, {600, 20, 0}, {100, 0, 0}};
    for (const double measured :
         {journal.setpoint, journal.setpoint - 100, journal.setpoint + 3, -300.0, 1800.0}) {
        const ResumeDecision d = tk::control::DecideResume(journal, journal.programHash, table,
                                                           journal.boardSerial, measured, 5.0);
        if (d.kind == ResumeDecision::Kind::kRefuse) {
            TK_FUZZ_CHECK(!d.reason.empty(), "a refusal says why");
            continue;
        }
        if (journal.run == tk::control::JournalRun::kNone) continue;
        TK_FUZZ_CHECK(d.row >= 1 && static_cast<std::size_t>(d.row) < table.size(),
                      "a resumed program stands in a running row of its table");
        TK_FUZZ_CHECK(std::isfinite(d.remainingMs) && d.remainingMs >= 0,
                      "the remaining time is a time");
        TK_FUZZ_CHECK(std::isfinite(d.startTemp), "the ramp starts from a temperature");
        TK_FUZZ_CHECK(d.holding == (journal.run == tk::control::JournalRun::kHolding),
                      "a held run comes back held");
    }
    const ResumeDecision other = tk::control::DecideResume(journal, journal.programHash, table,
                                                           "00-00000-0000", journal.setpoint, 5.0);
    TK_FUZZ_CHECK(
        journal.boardSerial == "00-00000-0000" || other.kind == ResumeDecision::Kind::kRefuse,
        "another board's journal is refused");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto result = tk::control::ParseRunJournal(bytes, "fuzz.journal");
    if (!result.Ok()) {
        CheckRefusal(result.Error(), bytes, "fuzz.journal");
        return 0;
    }
    const tk::control::RunJournal& journal = result.Value();
    TK_FUZZ_CHECK(tk::control::IsBoardSerial(journal.boardSerial), "the board is a serial number");
    TK_FUZZ_CHECK(std::isfinite(journal.setpoint) && std::isfinite(journal.rowRemainingMs) &&
                      journal.rowRemainingMs >= 0,
                  "an accepted journal holds finite numbers");
    std::string why;
    const auto text = tk::control::FormatRunJournal(journal, why);
    TK_FUZZ_CHECK(text.has_value(), "an accepted journal can be written again");
    const auto again = tk::control::ParseRunJournal(*text, "again");
    TK_FUZZ_CHECK(again.Ok() && again.Value() == journal, "a written journal reads back the same");
    Decide(journal);
    return 0;
}
