/*
 * Tunes a furnace at several rising temperatures in one run and turns the results into a
 * gain-schedule file. The list and the output path can be checked before heating starts. Each tick
 * then goes to the one autotune in progress, and a finished run hands over to a new one at the
 * next temperature. The last result yields the proposed rows and factors, which are written out by
 * separate functions that share no state with the run.
 */
#include "control/gainassistant.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "common/atomicfile.h"
#include "common/numbers.h"

namespace tk::control {

namespace {

common::ActionError FileError(const std::filesystem::path& path, std::string reason) {
    common::ActionError error;
    error.action = "write the gain-schedule file";
    error.subject = path.string();
    error.reason = reason;
    error.message = "The gain-schedule file " + path.string() + " cannot be written: " + reason;
    error.title = "Gain schedule";
    return error;
}

// Fixed notation keeps an exponent out of the file even for small gains: 0.00125 becomes
// "0.001250".
std::string Exact(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// Appends to the whole name, so "gains.txt" gives "gains.txt.partial" in the same folder.
std::filesystem::path TemporaryBeside(const std::filesystem::path& path) {
    std::filesystem::path temporary = path;
    temporary += ".partial";
    return temporary;
}

}  // namespace

ProposedSchedule ProposeSchedule(const std::vector<double>& temperatures,
                                 const std::vector<TuneResult>& results) {
    ProposedSchedule p;
    p.results = results;
    p.factors.kp = 1.0;
    p.factors.ti = 1.0;
    double ratio = 0.0;
    for (std::size_t i = 0; i < results.size() && i < temperatures.size(); ++i) {
        p.rows.push_back({temperatures[i], results[i].kp, results[i].ti});
        // A zero Ti would make the division meaningless, so such a result adds nothing to the sum.
        if (results[i].ti > 0.0) ratio += results[i].td / results[i].ti;
    }
    // With Td / Ti of 0.25 and 0.15 the factor is 0.4 / 2 = 0.2; no results gives 0 instead of
    // dividing by zero.
    p.factors.td = results.empty() ? 0.0 : ratio / static_cast<double>(results.size());
    return p;
}

std::string GainScheduleText(const GainTable& rows) {
    std::string text;
    for (const GainRow& row : rows) {
        // Six decimals: the scheduling cuts to three, so the tuned value survives the cut.
        text += Exact(row.temperature) + "," + Exact(row.a) + "," + Exact(row.b) + "\r\n";
    }
    return text;
}

std::optional<common::ActionError> CheckScheduleOutput(const std::filesystem::path& path) {
    std::error_code ec;
    // Must come first: an empty path would otherwise pass as the current folder, with ".partial"
    // as the probe.
    if (path.empty()) return FileError(path, "no file name was given.");
    if (std::filesystem::is_directory(path, ec)) return FileError(path, "it is a folder.");
    const std::filesystem::path folder =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (!std::filesystem::is_directory(folder, ec)) {
        return FileError(path, "the folder " + folder.string() + " does not exist.");
    }
    // Try the very file the writer makes first, and leave nothing behind.
    const std::filesystem::path probe = TemporaryBeside(path);
    {
        // The inner scope closes the stream before the removal below, since Windows refuses to
        // delete a file that is still open.
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        if (!out) return FileError(path, "the folder does not take a new file.");
    }
    // The error code overload keeps a failed removal from throwing; the outcome is not reported.
    std::filesystem::remove(probe, ec);
    return std::nullopt;
}

std::optional<common::ActionError> WriteGainScheduleFile(const std::filesystem::path& path,
                                                         const GainTable& rows) {
    if (auto error = CheckScheduleOutput(path)) return error;
    if (auto failed = common::WriteFileAtomically(path, GainScheduleText(rows))) {
        return FileError(path, *failed + ".");
    }
    return std::nullopt;
}

std::optional<common::ActionError> CheckScheduleTemperatures(const std::vector<double>& temps,
                                                             const AutotuneSettings& settings,
                                                             double ambientC, double limitC) {
    auto refuse = [](std::string message) {
        common::ActionError error;
        error.action = "start the gain-schedule assistant";
        error.message = std::move(message);
        error.title = "Gain schedule";
        return error;
    };
    if (temps.size() < 2) {
        return refuse("The gain-schedule assistant needs at least 2 temperatures.");
    }
    for (std::size_t i = 1; i < temps.size(); ++i) {
        // Written as a negation so that NaN is refused too, along with equal and falling values.
        if (!(temps[i] > temps[i - 1])) {
            return refuse("The temperatures must rise from one to the next: " +
                          common::GeneralNumberText(temps[i]) + " °C follows " +
                          common::GeneralNumberText(temps[i - 1]) + " °C.");
        }
    }
    for (double t : temps) {
        // Only the target differs between runs, so the shared settings are checked once with each
        // temperature and the first error is returned.
        AutotuneSettings s = settings;
        s.targetC = t;
        if (auto error = CheckAutotuneSettings(s, ambientC, limitC)) return error;
    }
    return std::nullopt;
}

// The first autotune reads m_temperatures, not the moved-from parameter. This relies on
// m_temperatures being declared before m_tune, because members are initialised in declaration
// order.
GainScheduleAssistant::GainScheduleAssistant(std::vector<double> temperatures,
                                             const AutotuneSettings& settings,
                                             common::ClockMs start)
    : m_temperatures(std::move(temperatures)),
      m_settings(settings),
      m_tune(
          [&] {
              AutotuneSettings s = settings;
              s.targetC = m_temperatures.empty() ? settings.targetC : m_temperatures.front();
              return s;
          }(),
          start) {
    m_last.count = m_temperatures.size();
}

// m_last persists between calls, so the index, count and done flag carry over while the tune part
// is refreshed from the current run.
AssistantStep GainScheduleAssistant::Tick(const AutotuneInputs& in) {
    if (m_last.done) {
        // Once done, the autotune is no longer ticked; later calls repeat the last step with the
        // heater off.
        m_last.tune.powerPct = 0.0;
        return m_last;
    }
    m_last.tune = m_tune.Tick(in);
    if (m_last.tune.end == TuneEnd::kNone) return m_last;
    if (m_last.tune.end != TuneEnd::kFinished) {
        m_last.done = true;
        return m_last;
    }
    // Relies on a finished run carrying a result; other endings have already returned above.
    m_results.push_back(*m_last.tune.result);
    if (m_results.size() == m_temperatures.size()) {
        m_last.done = true;
        m_last.schedule = ProposeSchedule(m_temperatures, m_results);
        return m_last;
    }
    // On to the next temperature: this tick already heats towards it.
    ++m_last.index;
    AutotuneSettings s = m_settings;
    s.targetC = m_temperatures[m_last.index];
    // With 100, 200 and 300 °C, the first result moves the index to 1 and starts a run at 200 °C,
    // timed from this tick.
    m_tune = Autotune(s, in.tickTime);
    // The new run has not ticked yet, so its approach power is set here in place of the finished
    // run's. The returned step still shows that run's kFinished, so a caller must judge the end by
    // done.
    m_last.tune.powerPct = s.highPowerPct;
    return m_last;
}

}  // namespace tk::control
