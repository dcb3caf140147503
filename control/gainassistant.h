#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/actionerror.h"
#include "control/autotune.h"
#include "control/gainschedule.h"

namespace tk::control {

/// What the assistant proposes: the gain-schedule rows and the three "GS factors" that make the
/// scheduling law give each temperature's tuned Kp, Ti and Td.
struct ProposedSchedule {
    GainTable rows;
    GainFactors factors;
    std::vector<TuneResult> results;  // one per temperature, in order
};

/// The rows and factors for tuned results at ascending temperatures. The Kp factor is 1 and A
/// the tuned Kp; the Ti factor is 1 and B the tuned Ti; the Td factor is the mean Td / Ti. B
/// scales both times, so Td comes back exactly only where the rule kept Td / Ti the same (a
/// noise-capped Td differs by temperature and comes back as the mean ratio).
ProposedSchedule ProposeSchedule(const std::vector<double>& temperatures,
                                 const std::vector<TuneResult>& results);

/// The file text: one "temperature,A,B" line a row.
std::string GainScheduleText(const GainTable& rows);

/// Writes the file whole or not at all: a new file beside it, then renamed over it. An error
/// names the path and leaves any earlier file as it was.
std::optional<common::ActionError> WriteGainScheduleFile(const std::filesystem::path& path,
                                                         const GainTable& rows);

/// Whether a file can be created at path (checked before anything heats): the folder exists and
/// takes a new file.
std::optional<common::ActionError> CheckScheduleOutput(const std::filesystem::path& path);

/// The operator's list checked before anything heats: at least 2 temperatures, strictly
/// ascending, each a valid autotune target.
std::optional<common::ActionError> CheckScheduleTemperatures(const std::vector<double>& temps,
                                                             const AutotuneSettings& settings,
                                                             double ambientC, double limitC);

struct AssistantStep {
    AutotuneStep tune;      // the current temperature's run (power, phase, progress)
    std::size_t index = 0;  // which temperature
    std::size_t count = 0;
    bool done = false;                         // finished or ended
    std::optional<ProposedSchedule> schedule;  // when every temperature tuned
};

/// Autotunes at each temperature in turn, heating up from one to the next (each run's approach);
/// one call per tick. A run that ends without a result ends the assistant with its reason.
class GainScheduleAssistant {
public:
    GainScheduleAssistant(std::vector<double> temperatures, const AutotuneSettings& settings,
                          common::ClockMs start);

    AssistantStep Tick(const AutotuneInputs& in);
    void Abort() { m_tune.Abort(); }
    bool Done() const { return m_last.done; }

private:
    std::vector<double> m_temperatures;
    AutotuneSettings m_settings;
    Autotune m_tune;
    std::vector<TuneResult> m_results;
    AssistantStep m_last;
};

}  // namespace tk::control
