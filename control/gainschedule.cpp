/*
 * Turns a measured temperature into PID gains by looking it up in a table of rows, and loads that
 * table from a text file. Loading goes from path to bytes to a stream of numbers taken three at a
 * time, and stops at the first fault, so the caller gets a whole table or an error. Applying keeps
 * no state: the gains come back as a value, and a separate call puts them into the fields.
 */
#include "control/gainschedule.h"

#include <array>
#include <string>

#include "common/fieldreader.h"
#include "common/numbers.h"
#include "common/textcodec.h"
#include "common/valuefield.h"

namespace tk::control {

std::optional<ScheduledGains> ApplyGainSchedule(bool enabled, double processTemp,
                                                const GainTable& table,
                                                const GainFactors& factors) {
    if (!enabled || table.empty()) return std::nullopt;
    const double t = processTemp;
    double a = 0.0;
    double b = 0.0;
    // At or below the first row its factors hold unchanged, and above the last row that row's do.
    // A table of one row relies on these two tests alone, as the loop then has no pair.
    if (t <= table.front().temperature) {
        a = table.front().a;
        b = table.front().b;
    }
    if (t > table.back().temperature) {
        a = table.back().a;
        b = table.back().b;
    }
    // Every pair is tested, so with rows out of order the last matching pair wins. Equal
    // temperatures never match, so the division is never by zero.
    for (std::size_t i = 0; i + 1 < table.size(); ++i) {
        const GainRow& low = table[i];
        const GainRow& high = table[i + 1];
        if (low.temperature < t && t <= high.temperature) {
            // Between rows at 100 and 200 with A of 1 and 2, a reading of 150 gives f = 0.5 and a
            // = 1.5.
            const double f = (t - low.temperature) / (high.temperature - low.temperature);
            a = f * (high.a - low.a) + low.a;
            b = f * (high.b - low.b) + low.b;
        }
    }
    // The cut comes after the multiplication, so the factor does not magnify it: 0.0625 times 10
    // gives 0.625, not 0.62.
    return ScheduledGains{common::FloorToThousandths(a * factors.kp),
                          common::FloorToThousandths(b * factors.ti),
                          common::FloorToThousandths(b * factors.td)};
}

void WriteScheduledGains(const ScheduledGains& gains, common::ValueField& kp,
                         common::ValueField& ti, common::ValueField& td) {
    kp.SetCaption(common::NumberText(gains.kp));
    ti.SetCaption(common::NumberText(gains.ti));
    td.SetCaption(common::NumberText(gains.td));
}

LoadResult<GainTable> ParseGainSchedule(std::string_view bytes, std::string_view fileTitle) {
    static constexpr std::array<const char*, 3> kFieldNames = {"temperature", "A", "B"};
    const std::string file(fileTitle);
    common::FieldReader reader(common::DecodeTextFile(bytes));
    GainTable table;
    while (!reader.AtEnd()) {
        std::array<double, 3> values{};
        for (std::size_t k = 0; k < values.size(); ++k) {
            const auto number = reader.ReadNumber();
            if (number.status == common::FieldReader::Status::End) {
                // Here k is how many numbers the row already has: a file ending after A reports 2
                // of 3.
                return LoadError{file, reader.LastLine(),
                                 "the file ends inside a row: " + std::to_string(k) +
                                     " of 3 numbers (temperature, A, B)"};
            }
            if (number.status == common::FieldReader::Status::NotANumber) {
                return LoadError{file, reader.LastLine(),
                                 NotANumberText(reader.LastField(), kFieldNames[k])};
            }
            values[k] = number.value;
        }
        table.push_back({values[0], values[1], values[2]});
    }
    if (table.empty()) return LoadError{file, 0, "the file holds no row of the gain schedule"};
    return table;
}

LoadResult<GainTable> LoadGainScheduleFile(const std::filesystem::path& path,
                                           std::string_view fileTitle) {
    auto bytes = ReadFileBytes(path);
    if (!bytes.Ok()) return bytes.Error();
    return ParseGainSchedule(bytes.Value(), fileTitle);
}

}  // namespace tk::control
