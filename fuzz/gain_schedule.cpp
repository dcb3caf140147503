// Gain-schedule files: the loader takes any bytes and either gives rows or refuses the file with a
// message naming a line of it; the rows it accepts are then used for gain scheduling at every
// row's temperature and between, as the control cycle would.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "check.h"
#include "common/valuefield.h"
#include "control/gainschedule.h"
#include "loaderchecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto result = tk::control::ParseGainSchedule(bytes, "fuzz.txt");
    if (!result.Ok()) {
        CheckRefusal(result.Error(), bytes, "fuzz.txt");
        return 0;
    }
    const tk::control::GainTable& table = result.Value();
    TK_FUZZ_CHECK(!table.empty(), "an accepted schedule has rows");

    std::vector<double> temperatures;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const tk::control::GainRow& row = table[i];
        TK_FUZZ_CHECK(
            std::isfinite(row.temperature) && std::isfinite(row.a) && std::isfinite(row.b),
            "rows hold finite numbers");
        temperatures.push_back(row.temperature);
        temperatures.push_back(row.temperature - 1.0);
        if (i + 1 < table.size())
            temperatures.push_back((row.temperature + table[i + 1].temperature) / 2);
    }
    const tk::control::GainFactors factors{1.0, 1.0, 0.1};
    tk::common::ValueField kp("0");
    tk::common::ValueField ti("100");
    tk::common::ValueField td("1");
    for (double t : temperatures) {
        const auto gains = tk::control::ApplyGainSchedule(true, t, table, factors);
        TK_FUZZ_CHECK(gains.has_value(), "a loaded schedule gives gains");
        tk::control::WriteScheduledGains(*gains, kp, ti, td);
        (void)kp.Value();
        (void)ti.Value();
        (void)td.Value();
    }
    return 0;
}
