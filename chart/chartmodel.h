#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "chart/chartsettings.h"
#include "common/clock.h"

namespace tk::chart {

// State of a history or display slot.
enum class SampleStatus : std::int16_t {
    Empty = 0,       // no sample; also marks the end of the data
    Superseded = 1,  // passed by the current sweep: kept, never drawn
    Valid = 2,
};

// One chart sample: the live values of one tick and its time within the sweep that took it.
struct ChartSample {
    double Minutes = 0.0;  // from SweepStart of its sweep to the tick's TickTime
    double ProcessTemp = 0.0;
    double Setpoint = 0.0;
    double AmbientTemp = 0.0;
    SampleStatus Status = SampleStatus::Empty;
};

// The sweep chart's memory: settings, sample history, the sweep, the decimated points to draw and
// the mapping of time and temperature to canvas coordinates. Allocates only in its constructor.
class ChartModel {
public:
    // Slots are numbered from 1. Samples go to slots 1 to 49,999; slot 50,000 stays empty so a
    // walk for the first empty slot always ends inside the history.
    static constexpr std::int32_t kHistorySlots = 50000;
    static constexpr std::int32_t kLastSampleSlot = kHistorySlots - 1;
    static constexpr std::int32_t kDisplaySlots = 1000;
    // Decimation aims at this many points per trace.
    static constexpr std::int32_t kDisplayTarget = 500;

    /// A model as after ResetChart and ReadChartSettings with the default texts at clock 0.
    ChartModel();
    ChartModel(const ChartModel&) = delete;
    ChartModel& operator=(const ChartModel&) = delete;

    /// Takes MaxTime over from its text, empties the history and starts a new sweep at
    /// mostRecentTickTime (0 before the first tick). Does not read the other settings.
    void ResetChart(const ChartSettingsText& texts, common::ClockMs mostRecentTickTime);

    /// Takes every setting but MaxTime over from the texts, with limits and corrections.
    void ReadChartSettings(const ChartSettingsText& texts);

    /// Appends the sample of the tick taken at tickTime, ends the sweep when it is over and
    /// rebuilds the display list.
    void AddChartSample(common::ClockMs tickTime, double processTemp, double setpoint,
                        double ambientTemp);

    /// The applied settings, MaxTime as of the last reset.
    const ChartSettings& Settings() const { return m_settings; }

    /// Canvas x of a time in the sweep; 55 at 0 minutes, 508 at MaxTime. Not clamped.
    double TimeToX(double minutes) const;
    /// Canvas y of a value in the upper panel; 168 at UpperMin, 410 at UpperMax. Not clamped.
    double UpperToY(double value) const;
    /// Canvas y of a value in the lower panel; 35 at LowerMin, 133 at LowerMax. Not clamped.
    double LowerToY(double value) const;

    /// The same mappings clamped into the panel interiors, as traces are drawn:
    /// x 56..507, upper y 169..409, lower y 36..132.
    double TraceX(double minutes) const;
    double UpperTraceY(double value) const;
    double LowerTraceY(double value) const;

    /// Milliseconds from SweepStart to the latest sample's tick (0 after a reset).
    std::int32_t SweepElapsedMs() const { return m_sweepElapsedMs; }
    /// Canvas x of the sweep line at the latest sample's tick, clamped into 56..507.
    double SweepLineX() const;

    /// The points to draw, in drawing order, all Valid: DisplayList slots 1 to the used length.
    std::span<const ChartSample> DisplayList() const;
    /// DisplayList slot 1..1000, including the empty ones behind the used length.
    const ChartSample& DisplaySlot(std::int32_t slot) const { return m_display.at(slot); }
    /// History slot 1..50,000.
    const ChartSample& HistorySlot(std::int32_t slot) const { return m_history.at(slot); }

    std::int32_t WriteIndex() const { return m_writeIndex; }
    std::int32_t HighIndex() const { return m_highIndex; }
    common::ClockMs SweepStart() const { return m_sweepStart; }

private:
    void RebuildDisplayList(double ratio);

    ChartSettings m_settings;
    // Index 0 of both arrays is unused, so slot numbers are indices.
    std::vector<ChartSample> m_history;
    std::vector<ChartSample> m_display;
    std::int32_t m_displayLength = 0;
    std::int32_t m_writeIndex = 1;
    std::int32_t m_highIndex = 1;
    common::ClockMs m_sweepStart = 0;
    std::int32_t m_sweepElapsedMs = 0;
};

}  // namespace tk::chart
