/*
 * Turns an operator's ramp-and-soak segments into the flat rows of a program and back, checks
 * them, and works out the planned curve. A row holds the temperature it starts from and its
 * duration, so a ramp's target stands in the row after it, and the first row of duration 0 ends
 * the program. The table and the file text are built from one row list, and files and tables are
 * read back through one shared routine, so the rules for labels, flags and soaks on both sides
 * must change together. Turning segments into rows does not test them; CheckProgram does that
 * separately.
 */
#include "control/programedit.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "common/fieldreader.h"
#include "common/numbers.h"
#include "common/textcodec.h"

namespace tk::control {

namespace {

// These bits must agree with the ones ApplyRowFlags tests when a row begins: flags 9, for example,
// switch relay 1 on and relay 2 off.
constexpr int kRelay1On = 1;
constexpr int kRelay1Off = 2;
constexpr int kRelay2On = 4;
constexpr int kRelay2Off = 8;
constexpr double kMinutesPerHour = 60.0;

// Rounds by printing the value with the given number of significant digits and parsing that text
// again. With 12 digits, 100 / 3 becomes 33.3333333333.
double RoundSignificant(double value, int digits) {
    if (!std::isfinite(value) || value == 0.0) return value;
    std::array<char, 64> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::general, digits);
    // A failed parse leaves its output untouched, so starting from the value makes the unrounded
    // number the fallback.
    double rounded = value;
    std::from_chars(buffer.data(), written.ptr, rounded);
    return rounded;
}

// "1350 °C" in messages: up to two decimals, no trailing zeros.
std::string DegreesText(double value) {
    // The literal is split after \xB0 because C is a hex digit and would otherwise be read as part
    // of the escape.
    return common::GeneralNumberText(std::round(value * 100.0) / 100.0) +
           " \xC2\xB0"
           "C";
}

// For messages only: one decimal is kept, so 99.96 shows as 100. The split literal has the same
// reason as in DegreesText.
std::string RateText(double value) {
    return common::GeneralNumberText(std::round(value * 10.0) / 10.0) +
           " \xC2\xB0"
           "C/h";
}

std::string RowText(int row) { return "Row " + std::to_string(row) + ": "; }

// The label of a segment's ramp row says how the editor wrote the ramp.
std::string RampLabel(int number, RampKind kind) {
    // DocumentFromRows recognises the ramp kind by these endings, and a label with neither of them
    // counts as a rate. A changed ending here must be changed there too, or saved ramps reopen as
    // another kind.
    switch (kind) {
        case RampKind::kTime:
            return std::to_string(number) + " time";
        case RampKind::kFastest:
            return std::to_string(number) + " fast";
        case RampKind::kRate:
            break;
    }
    return std::to_string(number);
}

// The size test comes first because the subtraction is unsigned and would wrap for a text shorter
// than the tail.
bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Keeps a row together with its label, which the table form drops. Rows that come from a table
// carry an empty label.
struct LabelledRow {
    std::string label;
    ProgramRow row;
};

}  // namespace

// For relay 1, flags 3 read as off, flags 1 as on and flags 4 as unchanged.
RelayAction RelayActionOf(int flags, int onBit, int offBit) {
    // The row flag rule switches on first, then off, so both bits end off.
    if ((flags & offBit) != 0) return RelayAction::kOff;
    if ((flags & onBit) != 0) return RelayAction::kOn;
    return RelayAction::kUnchanged;
}

int WithRelayAction(int flags, int onBit, int offBit, RelayAction action) {
    // Choosing the action already in force must not rewrite the word: flags 3 with kOff stay 3
    // instead of becoming 2.
    if (RelayActionOf(flags, onBit, offBit) == action) return flags;  // keep "on then off" bits
    // Both bits are cleared first, so at most one is set afterwards and kUnchanged leaves neither.
    // Other bits stay: flags 35 set to on become 33.
    flags &= ~(onBit | offBit);
    if (action == RelayAction::kOn) flags |= onBit;
    if (action == RelayAction::kOff) flags |= offBit;
    return flags;
}

// Relay actions belong to the ramp row. Relay bits in soakFlags do not show here, though Rows
// still writes them.
RelayAction EditSegment::Relay1() const { return RelayActionOf(flags, kRelay1On, kRelay1Off); }
RelayAction EditSegment::Relay2() const { return RelayActionOf(flags, kRelay2On, kRelay2Off); }
void EditSegment::SetRelay1(RelayAction action) {
    flags = WithRelayAction(flags, kRelay1On, kRelay1Off, action);
}
void EditSegment::SetRelay2(RelayAction action) {
    flags = WithRelayAction(flags, kRelay2On, kRelay2Off, action);
}
bool EditSegment::Holdback() const { return (flags & kHoldbackFlag) != 0; }
// Both words change together because DocumentFromRows joins a soak row to its ramp only when the
// holdback bits match. With the bit on one row alone, the soak would reopen as a segment of its
// own.
void EditSegment::SetHoldback(bool on) {
    if (on) {
        flags |= kHoldbackFlag;
        soakFlags |= kHoldbackFlag;
    } else {
        flags &= ~kHoldbackFlag;
        soakFlags &= ~kHoldbackFlag;
    }
}
bool EditSegment::PauseAtStart() const { return (flags & kHoldFlag) != 0; }
void EditSegment::SetPauseAtStart(bool on) {
    // The soak row does not get this bit: it would count as a second pause in the summary and
    // would keep the soak from rejoining its ramp on reading.
    flags = on ? (flags | kHoldFlag) : (flags & ~kHoldFlag);
}

SensorRange ThermocoupleRange(int thermocoupleType) {
    // The ranges of the NIST ITS-90 reference functions.
    switch (thermocoupleType) {
        case 0:
            return {-270.0, 1000.0};  // E
        case 1:
            return {-210.0, 1200.0};  // J
        case 3:
            return {-270.0, 1300.0};  // N
        case 4:
            return {-270.0, 400.0};  // T
        default:
            return {-270.0, 1372.0};  // K
    }
}

double RampMinutes(const EditSegment& segment, double from, const ProgramLimits& limits) {
    const double change = segment.target - from;
    switch (segment.ramp) {
        case RampKind::kTime:
            // The typed time is returned even when the temperature does not change, which is how a
            // timed hold is expressed.
            return segment.rampMin;
        case RampKind::kRate:
            // This test precedes the rate test so that a segment without a temperature change
            // gives 0 and not NaN, whatever its unused rate holds.
            if (change == 0.0) return 0.0;
            // The negated comparison also catches a NaN rate, which "<= 0.0" would let through.
            if (!(segment.rateCPerHour > 0.0)) return std::numeric_limits<double>::quiet_NaN();
            // From 20 to 1000 degrees at 100 per hour this is 980 * 60 / 100 = 588 minutes.
            return RoundSignificant(std::abs(change) * kMinutesPerHour / segment.rateCPerHour, 12);
        case RampKind::kFastest: {
            if (change == 0.0) return 0.0;
            const auto& rate = change > 0 ? limits.maxHeatRate : limits.maxCoolRate;
            if (rate && *rate > 0.0) {
                // The lower bound keeps a tiny change from giving a shorter row than a plain
                // setpoint step: 1 degree at 12000 per hour would take 0.005 minutes and becomes
                // 0.01.
                return std::max(kStepMinutes,
                                RoundSignificant(std::abs(change) * kMinutesPerHour / *rate, 12));
            }
            return kStepMinutes;
        }
    }
    return 0.0;
}

namespace {

// Walks the document's rows in file order with the label each is written with.
std::vector<LabelledRow> Rows(const ProgramDocument& document, const ProgramLimits& limits) {
    // A start of 20, a ramp to 1000 at 100 per hour and a 30 minute soak give the rows (20, 588),
    // (1000, 30) and (1000, 0), written as temperature and duration.
    std::vector<LabelledRow> rows;
    double previous = document.startTemperature;
    int number = 0;
    for (const EditSegment& segment : document.segments) {
        ++number;
        const double ramp = RampMinutes(segment, previous, limits);
        // A segment that keeps the temperature and takes no ramp time writes no ramp row; its
        // row flags then go with the soak row so the relays still switch when it begins.
        const bool rampRow = segment.target != previous || ramp != 0.0;
        if (rampRow) {
            // The row carries the temperature the ramp leaves from. Its target is not in this row
            // but in the next one, be it a soak, another ramp or the end.
            rows.push_back({RampLabel(number, segment.ramp), {previous, ramp, segment.flags}});
        }
        // A soak of 0 must not be written, since a row of duration 0 would end the program at this
        // point.
        if (segment.soakMin != 0.0) {
            // Without a ramp row, flags 1 and soakFlags 32 go out together as 33.
            const int soakFlags = rampRow ? segment.soakFlags : (segment.flags | segment.soakFlags);
            rows.push_back(
                {std::to_string(number) + " soak", {segment.target, segment.soakMin, soakFlags}});
        }
        previous = segment.target;
    }
    // This row has two jobs: its duration of 0 ends the program and its temperature is the last
    // ramp's target.
    rows.push_back({"end", {previous, 0.0, document.endFlags}});
    for (const ProgramRow& row : document.trailingRows) {
        rows.push_back({"after end", row});
    }
    return rows;
}

}  // namespace

ProgramTable ToTable(const ProgramDocument& document, const ProgramLimits& limits) {
    ProgramTable table;
    for (const auto& labelled : Rows(document, limits)) table.push_back(labelled.row);
    return table;
}

std::string FileNumberText(double value) {
    // Negative zero compares equal to zero, so the assignment drops its sign.
    if (value == 0.0) value = 0.0;  // never "-0"
    // Fixed notation can need more than 300 characters; the largest double alone has 309 digits.
    std::array<char, 400> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::fixed);
    if (written.ec != std::errc()) return common::GeneralNumberText(value);
    return std::string(buffer.data(), written.ptr);
}

std::string ToFileText(const ProgramDocument& document, const ProgramLimits& limits) {
    std::string text;
    // The header is one line whatever the operator typed into it.
    std::string header = document.header;
    // A line break left in the header would make the rest of it read as the start of the first
    // row.
    std::replace(header.begin(), header.end(), '\r', ' ');
    std::replace(header.begin(), header.end(), '\n', ' ');
    text += header + "\r\n";
    // The first ramp of a program from 20 to 1000 at 100 per hour is written as "1,20,588,0".
    for (const auto& [label, row] : Rows(document, limits)) {
        text += label + "," + FileNumberText(row.temperature) + "," +
                FileNumberText(row.durationMin) + "," + std::to_string(row.flags) + "\r\n";
    }
    return text;
}

namespace {

// Reverses Rows: each row before the terminating one either becomes a segment or joins the segment
// before it as its soak. No rows at all give a default document with this header.
ProgramDocument DocumentFromRows(const std::vector<LabelledRow>& rows, std::string header) {
    ProgramDocument document;
    document.header = std::move(header);
    if (rows.empty()) return document;
    document.startTemperature = rows.front().row.temperature;
    // Only a duration of exactly 0 terminates; a negative one stays a segment, for the checks to
    // report.
    const auto end = std::find_if(rows.begin(), rows.end(),
                                  [](const LabelledRow& r) { return r.row.durationMin == 0; });
    // The loop stops before the terminating row, but the last segment still looks ahead to it for
    // its target.
    const std::size_t count = static_cast<std::size_t>(end - rows.begin());
    bool lastWasRamp = false;  // the segment before can still take a soak
    for (std::size_t i = 0; i < count; ++i) {
        const ProgramRow& row = rows[i].row;
        // Without a terminating row the last row's ramp has no next temperature: it holds.
        const double next = i + 1 < rows.size() ? rows[i + 1].row.temperature : row.temperature;
        const bool dwell = next == row.temperature;
        if (dwell && lastWasRamp && !document.segments.empty()) {
            EditSegment& previous = document.segments.back();
            // Only a soak row whose bits the segment would write itself joins it; any other
            // stays a segment of its own, so every relay action remains visible as a row.
            if (row.flags == (previous.flags & kHoldbackFlag)) {
                // After a ramp with flags 33, a soak row with flags 32 joins, while one with flags
                // 34 keeps its own segment.
                previous.soakMin = row.durationMin;
                previous.soakFlags = row.flags;
                // A segment can write one soak row only, so a second holding row must start a new
                // segment.
                lastWasRamp = false;
                continue;
            }
        }
        EditSegment segment;
        segment.target = next;
        segment.flags = row.flags;
        segment.rampMin = row.durationMin;
        // Seeded from the ramp row so that a soak added later in the editor follows the same
        // holdback setting.
        segment.soakFlags = row.flags & kHoldbackFlag;
        const std::string& label = rows[i].label;
        // A holding row has to be a time: as a rate, RampMinutes would give 0 for it and the row
        // would vanish on saving.
        if (dwell || EndsWith(label, " time")) {
            segment.ramp = RampKind::kTime;
        } else if (EndsWith(label, " fast")) {
            // RampMinutes ignores the stored time for this kind, so saving works out the duration
            // again from the limits then given.
            segment.ramp = RampKind::kFastest;
        } else {
            segment.ramp = RampKind::kRate;
        }
        if (!dwell && row.durationMin > 0) {
            // The reverse of the calculation in RampMinutes: 980 degrees in 588 minutes is 100 per
            // hour.
            segment.rateCPerHour =
                std::abs(next - row.temperature) * kMinutesPerHour / row.durationMin;
        }
        // A ramp with a time that is not above 0 cannot be shown as a rate: keep the time, which
        // the checks then refuse.
        if (segment.ramp == RampKind::kRate && !(row.durationMin > 0))
            segment.ramp = RampKind::kTime;
        document.segments.push_back(segment);
        lastWasRamp = !dwell;
    }
    // Without a terminating row endFlags stay 0. Later rows are kept as plain rows, not segments,
    // so they are written back unchanged.
    if (end != rows.end()) {
        document.endFlags = end->row.flags;
        for (auto it = end + 1; it != rows.end(); ++it) document.trailingRows.push_back(it->row);
    }
    return document;
}

}  // namespace

LoadResult<ProgramDocument> ReadProgramDocument(std::string_view bytes,
                                                std::string_view fileTitle) {
    // The order must match the order in which the values are read, since the same index picks the
    // name for the error text.
    static constexpr std::array<const char*, 3> kFieldNames = {"temperature", "duration", "flags"};
    const std::string file(fileTitle);
    common::FieldReader reader(common::DecodeTextFile(bytes));
    std::string header = reader.ReadLine().value_or("");
    // ToFileText turns a CR into a space, so one left here would lengthen the header with each
    // open and save.
    if (!header.empty() && header.back() == '\r') header.pop_back();
    std::vector<LabelledRow> rows;
    while (!reader.AtEnd()) {
        LabelledRow labelled;
        labelled.label = reader.ReadField().value_or("");
        std::array<double, 3> values{};
        for (std::size_t k = 0; k < values.size(); ++k) {
            const auto number = reader.ReadNumber();
            // The label and k numbers have been read by now, so a file ending after "1,20" reports
            // 2 of 4 fields.
            if (number.status == common::FieldReader::Status::End) {
                return LoadError{file, reader.LastLine(),
                                 "the file ends inside a row: " + std::to_string(k + 1) +
                                     " of 4 fields (label, temperature, duration, flags)"};
            }
            if (number.status == common::FieldReader::Status::NotANumber) {
                return LoadError{file, reader.LastLine(),
                                 NotANumberText(reader.LastField(), kFieldNames[k])};
            }
            values[k] = number.value;
        }
        // Flags are read as a double like the other fields and brought into the range of int
        // before they are stored.
        labelled.row = {values[0], values[1],
                        common::RoundHalfEvenClamped(values[2], std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max())};
        rows.push_back(std::move(labelled));
    }
    if (rows.empty()) return LoadError{file, 0, "the file holds no program row after the header"};
    return DocumentFromRows(rows, std::move(header));
}

ProgramDocument DocumentFromTable(const ProgramTable& table, std::string header) {
    std::vector<LabelledRow> rows;
    rows.reserve(table.size());
    // An empty label matches neither ending, so every ramp with a positive time becomes a rate,
    // including one first written as "fast".
    for (const ProgramRow& row : table) rows.push_back({std::string(), row});
    return DocumentFromRows(rows, std::move(header));
}

// Goes through all segments and collects every issue instead of stopping at the first, so the
// operator sees them together.
std::vector<ProgramIssue> CheckProgram(const ProgramDocument& document,
                                       const ProgramLimits& limits) {
    using Kind = ProgramIssue::Kind;
    std::vector<ProgramIssue> issues;
    const auto refuse = [&issues](int row, std::string text) {
        issues.push_back({Kind::kRefusal, row, (row > 0 ? RowText(row) : std::string()) + text});
    };
    const auto warn = [&issues](int row, std::string text) {
        issues.push_back({Kind::kWarning, row, (row > 0 ? RowText(row) : std::string()) + text});
    };
    const std::string range = " is outside the thermocouple's range (" +
                              DegreesText(limits.sensorMinC) + " to " +
                              DegreesText(limits.sensorMaxC) + ")";
    const auto checkTemperature = [&](int row, double value, const std::string& what) {
        // Comparisons with NaN are false, so without this test first an empty field would pass
        // both range checks.
        if (!std::isfinite(value)) {
            // One temperature gets one message at most. With the default limits, 1400 breaks both
            // bounds but is reported against the over-temperature limit only.
            refuse(row, what + " is empty");
        } else if (value > limits.overTemperatureLimit) {
            refuse(row, what + " " + DegreesText(value) +
                            " is above the over-temperature limit of " +
                            DegreesText(limits.overTemperatureLimit));
        } else if (value < limits.sensorMinC || value > limits.sensorMaxC) {
            refuse(row, what + " " + DegreesText(value) + range);
        }
    };

    if (document.segments.empty()) refuse(0, "The program has no row.");
    checkTemperature(0, document.startTemperature, "The start temperature");

    double previous = document.startTemperature;
    int number = 0;
    for (const EditSegment& segment : document.segments) {
        ++number;
        checkTemperature(number, segment.target, "the target");
        const double change = segment.target - previous;
        // An empty target makes the change NaN. It then counts as not moving, which avoids a
        // second complaint about the ramp.
        const bool moves = std::isfinite(change) && change != 0.0;
        // The same function sets the duration when the rows are written, so the checks judge the
        // time that would be saved.
        double ramp = RampMinutes(segment, previous, limits);
        // The chain gives one ramp refusal at most, and the speed checks at its end are reached
        // only with a usable time.
        if (segment.ramp == RampKind::kRate && moves && !(segment.rateCPerHour > 0.0)) {
            refuse(number, std::isnan(segment.rateCPerHour)
                               ? std::string("the rate is empty")
                               : "a rate of " + RateText(segment.rateCPerHour) +
                                     " does not move; give a rate above 0");
        } else if (segment.ramp == RampKind::kTime && std::isnan(segment.rampMin)) {
            refuse(number, "the ramp time is empty");
        } else if (segment.ramp == RampKind::kTime && segment.rampMin < 0.0) {
            refuse(number, "the ramp time is negative");
        } else if (segment.ramp == RampKind::kTime && moves && segment.rampMin == 0.0) {
            refuse(number,
                   "a ramp time of 0:00 would end the program here; give a time, a "
                   "rate or \"as fast as possible\"");
        } else if (moves && std::isfinite(ramp) && ramp > 0.0 &&
                   segment.ramp != RampKind::kFastest) {
            // The speed is worked back from the duration so that timed ramps meet the same limits:
            // 980 degrees in 60 minutes is 980 per hour.
            const double rate = std::abs(change) * kMinutesPerHour / ramp;
            // The duration was rounded to 12 digits, so a ramp exactly at the limit can come back
            // a hair above it; the small margin absorbs that.
            if (change > 0 && limits.maxHeatRate && rate > *limits.maxHeatRate * (1 + 1e-9)) {
                refuse(number, "heating at " + RateText(rate) +
                                   " is faster than the furnace can heat (" +
                                   RateText(*limits.maxHeatRate) + ")");
            }
            // Cooling too fast only warns, so it does not make HasRefusal true as heating too fast
            // does.
            if (change < 0 && limits.maxCoolRate && rate > *limits.maxCoolRate * (1 + 1e-9)) {
                warn(number, "cooling at " + RateText(rate) +
                                 " is faster than the furnace can cool (" +
                                 RateText(*limits.maxCoolRate) +
                                 "); the furnace will lag behind the program");
            }
        }
        if (segment.ramp == RampKind::kFastest && moves) {
            const auto& rate = change > 0 ? limits.maxHeatRate : limits.maxCoolRate;
            // Without a rate the ramp lasts just kStepMinutes, so a soak without holdback starts
            // counting almost at once.
            if (!rate) {
                warn(number, std::string("\"as fast as possible\" without a known furnace rate "
                                         "steps the setpoint; ") +
                                 (segment.soakMin > 0 && !segment.Holdback()
                                      ? "the soak starts before the furnace gets there (tick "
                                        "holdback to wait for it)"
                                      : "the preview cannot show how long it takes"));
            }
        }
        // Soak checks stand apart from the ramp chain, so one row can report a fault in each.
        if (std::isnan(segment.soakMin)) {
            refuse(number, "the soak time is empty");
        } else if (segment.soakMin < 0.0) {
            // The limit itself is allowed: by default 72:00 passes and 72:01 is refused.
            refuse(number, "the soak time is negative");
        } else if (segment.soakMin > limits.maxSoakMin) {
            refuse(number, "a soak of " + DurationText(segment.soakMin) + " is longer than " +
                               DurationText(limits.maxSoakMin) + "; is it minutes, not hours?");
        }
        // Rows writes nothing for such a segment, so its flags would be lost on saving.
        if (!moves && std::isfinite(change) && ramp == 0.0 && segment.soakMin == 0.0) {
            refuse(number, "the row neither ramps nor soaks; give it a time or remove it");
        }
        // After an empty target the next segment is measured from the last usable temperature, so
        // one gap does not spread to the rows below.
        if (std::isfinite(segment.target)) previous = segment.target;
    }
    if (!document.trailingRows.empty()) {
        warn(0, "The file's rows after its terminating row are kept but never run.");
    }
    return issues;
}

bool HasRefusal(const std::vector<ProgramIssue>& issues) {
    return std::any_of(issues.begin(), issues.end(), [](const ProgramIssue& issue) {
        return issue.kind == ProgramIssue::Kind::kRefusal;
    });
}

ProgramSummary Summarize(const ProgramTable& table) {
    ProgramSummary summary;
    if (table.empty()) return summary;
    // Starting from the first row rather than 0 keeps the maximum right for a program that stays
    // below zero.
    summary.highestTemperature = table.front().temperature;
    double minutes = 0.0;
    summary.curve.push_back({0.0, table.front().temperature});
    for (std::size_t i = 0; i < table.size(); ++i) {
        const ProgramRow& row = table[i];
        if (row.durationMin == 0) break;
        if ((row.flags & kHoldFlag) != 0) ++summary.pauses;
        // The step ramps towards the next row's temperature; a last row without one holds.
        const double next = i + 1 < table.size() ? table[i + 1].temperature : row.temperature;
        if (summary.curve.back().temperature != row.temperature) {
            summary.curve.push_back({minutes, row.temperature});
        }
        // A negative duration adds nothing, so the curve cannot run backwards. With 0.0 as the
        // first argument, NaN counts as 0 too.
        minutes += std::max(0.0, row.durationMin);
        // The rows (20, 588), (1000, 30) and (1000, 0) give points at 0, 588 and 618 minutes.
        summary.curve.push_back({minutes, next});
        summary.highestTemperature = std::max({summary.highestTemperature, row.temperature, next});
    }
    summary.totalMinutes = minutes;
    return summary;
}

ProgramSummary Summarize(const ProgramDocument& document, const ProgramLimits& limits) {
    // Going through the table makes the preview use the same rounded durations as the saved rows.
    return Summarize(ToTable(document, limits));
}

std::optional<double> ParseDurationText(std::string_view text) {
    const auto trim = [](std::string_view t) {
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
        return t;
    };
    text = trim(text);
    if (text.empty()) return std::nullopt;
    const auto colon = text.find(':');
    // A colon settles the form: such text is read as hours and minutes or refused, without trying
    // units.
    if (colon != std::string_view::npos) {
        const auto hours = common::ParseNumberField(text.substr(0, colon));
        const std::string_view minutesText = trim(text.substr(colon + 1));
        const auto minutes = common::ParseNumberField(minutesText);
        // Hours must be whole and minutes below 60, so "5:48" gives 348 while "5:75" and "5.5:30"
        // are refused.
        if (!hours || !minutes || *hours < 0 || *minutes < 0 || *minutes >= 60 ||
            std::floor(*hours) != *hours) {
            return std::nullopt;
        }
        return *hours * kMinutesPerHour + *minutes;
    }
    // A number without a unit counts as minutes.
    double scale = 1.0;
    for (const auto& [unit, factor] : std::array<std::pair<std::string_view, double>, 4>{
             {{"min", 1.0}, {"m", 1.0}, {"h", kMinutesPerHour}, {"hours", kMinutesPerHour}}}) {
        // No unit is the ending of another, so the order of the list does not matter. "5.8 h"
        // gives 5.8 * 60 = 348.
        if (EndsWith(text, unit)) {
            text = trim(text.substr(0, text.size() - unit.size()));
            scale = factor;
            break;
        }
    }
    const auto value = common::ParseNumberField(text);
    if (!value || *value < 0 || !std::isfinite(*value)) return std::nullopt;
    return *value * scale;
}

std::string DurationText(double minutes) {
    if (!std::isfinite(minutes)) return "?";
    const bool negative = minutes < 0;
    // Rounding comes before the split into hours and minutes, so 59.6 gives "1:00" and never
    // "0:60".
    const auto whole = static_cast<long long>(std::llround(std::abs(minutes)));
    std::string text = std::to_string(whole / 60) + ":";
    const long long rest = whole % 60;
    // The padding keeps two digits: 65 minutes read "1:05".
    text += (rest < 10 ? "0" : "") + std::to_string(rest);
    return negative ? "-" + text : text;
}

}  // namespace tk::control
