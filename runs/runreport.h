#pragma once

#include <QSize>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/actionerror.h"

namespace tk::runs {

class RunStore;

/// The settings a report needs beyond the run itself.
struct ReportOptions {
    double ratedWatts = 0.0;   // the heater's rated power at 100 %
    double pricePerKwh = 0.0;  // 0: no cost line
    std::string currency;      // written after the cost: "EUR"
    double bandC = 5.0;        // time within +/- this of the setpoint counts as in band
    std::string version;       // Thermokit's version
    std::string settingsPath;  // the settings file in force
    // The run chosen as the running furnace's reference; a report compares its run with it when
    // both ran the same program, else with the last finished run of that program before it.
    std::int64_t referenceRun = 0;
};

/// A line per run, newest first: id, start, program, top temperature, duration, how it ended and
/// its energy ("12.34 kWh" for a heater of ratedWatts, "rated power not set" without one),
/// separated by TAB. Empty for an empty store.
std::string ListRunsText(RunStore& store, std::string_view filter = {}, double ratedWatts = 0.0);

/// "12.34 kWh", or "rated power not set" when ratedWatts is not above 0.
std::string EnergyText(double powerPercentSeconds, double ratedWatts);

/// The run a report compares run id with: `chosen` when it ran the same program (the same file
/// with the same rows) and finished, else the last finished run of that program before id.
/// Empty for a run without a program or without such a run.
std::optional<std::int64_t> ComparableRun(RunStore& store, std::int64_t id,
                                          std::int64_t chosen = 0);

/// The note a report gives when run id needed markedly more energy or time than the run it is
/// compared with (see ComparableRun); empty otherwise.
std::optional<std::string> EffortNoteFor(RunStore& store, std::int64_t id, std::int64_t chosen = 0);

/// A run named on the command line: "latest" or its id. Empty with error set when there is none.
std::optional<std::int64_t> ResolveRun(RunStore& store, std::string_view name,
                                       common::ActionError& error);

/// The run's report as one or two pages of PDF at path (the file is replaced whole or not at
/// all).
std::optional<common::ActionError> WriteReport(RunStore& store, std::int64_t id,
                                               const std::string& path,
                                               const ReportOptions& options);
/// The same for "latest" or an id given as text.
std::optional<common::ActionError> WriteReport(RunStore& store, std::string_view run,
                                               const std::string& path,
                                               const ReportOptions& options);

/// The run's samples in the data log's tab-separated form (start line, header, rows, stop line,
/// CR LF ends) with a leading clock-time column; the time column counts from the first sample.
std::optional<common::ActionError> ExportCsv(RunStore& store, std::int64_t id,
                                             const std::string& path);

/// The whole-run chart as PNG (any other extension than .svg) or SVG.
std::optional<common::ActionError> WriteChartImage(RunStore& store, std::int64_t id,
                                                   const std::string& path,
                                                   QSize size = QSize(1600, 900));

}  // namespace tk::runs
