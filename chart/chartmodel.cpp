#include "chart/chartmodel.h"

#include <algorithm>

#include "chart/chartgeometry.h"
#include "common/numbers.h"

namespace tk::chart {

namespace {

constexpr double kMsPerMinute = 60000.0;
// Milliseconds per pixel of a one-minute sweep, 60,000 / 453 to ten significant figures.
constexpr double kSweepLineMsPerPixel = 132.4503311;

}  // namespace

ChartModel::ChartModel() : m_history(kHistorySlots + 1), m_display(kDisplaySlots + 1) {}

void ChartModel::ResetChart(const ChartSettingsText& texts, common::ClockMs mostRecentTickTime) {
    m_settings.MaxTime = MaxTimeFromText(texts.maxTime);
    for (ChartSample& slot : m_history) slot.Status = SampleStatus::Empty;
    m_writeIndex = 1;
    m_sweepStart = mostRecentTickTime;
    m_highIndex = 1;
    m_sweepElapsedMs = 0;
}

void ChartModel::ReadChartSettings(const ChartSettingsText& texts) {
    // Copy-assignment reuses each title's buffer, so an unchanged title allocates nothing.
    m_settings.ChartTitle = texts.chartTitle;
    m_settings.UpperXTitle = texts.upperXTitle;
    m_settings.UpperYTitle = texts.upperYTitle;
    m_settings.LowerXTitle = texts.lowerXTitle;
    m_settings.LowerYTitle = texts.lowerYTitle;
    m_settings.UpperMin = common::LeadingNumber(texts.upperMin);
    m_settings.UpperMax =
        CorrectedScaleMax(m_settings.UpperMin, common::LeadingNumber(texts.upperMax));
    m_settings.LowerMin = common::LeadingNumber(texts.lowerMin);
    m_settings.LowerMax =
        CorrectedScaleMax(m_settings.LowerMin, common::LeadingNumber(texts.lowerMax));
    m_settings.XGridCount = GridCountFromText(texts.xGridCount);
    m_settings.UpperYGridCount = GridCountFromText(texts.upperYGridCount);
    m_settings.LowerYGridCount = GridCountFromText(texts.lowerYGridCount);
    m_settings.ShowXGrid = texts.showXGrid;
    m_settings.ShowUpperYGrid = texts.showUpperYGrid;
    m_settings.ShowLowerYGrid = texts.showLowerYGrid;
    m_settings.DrawWidth = DrawWidthFromText(texts.drawWidth);
}

void ChartModel::AddChartSample(common::ClockMs tickTime, double processTemp, double setpoint,
                                double ambientTemp) {
    std::int32_t elapsed = common::ElapsedMs(m_sweepStart, tickTime);

    // The sweep ends when its time is up or the history is full; this tick's sample is then the
    // first of the next sweep, at 0 minutes.
    if (m_writeIndex > kLastSampleSlot || elapsed >= m_settings.MaxTime * kMsPerMinute) {
        m_history[m_writeIndex].Status = SampleStatus::Empty;  // end mark of the ending sweep
        m_highIndex = m_writeIndex - 1;
        m_writeIndex = 1;
        m_sweepStart = tickTime;
        elapsed = 0;
    } else if (m_highIndex < m_writeIndex) {
        m_highIndex = m_writeIndex;
    }
    m_sweepElapsedMs = elapsed;

    ChartSample& sample = m_history[m_writeIndex];
    sample.Minutes = elapsed / kMsPerMinute;
    sample.ProcessTemp = processTemp;
    sample.Setpoint = setpoint;
    sample.AmbientTemp = ambientTemp;
    sample.Status = SampleStatus::Valid;

    // Samples of the previous sweep that now lie left of the current time are no longer drawn.
    // The bound stays below HighIndex, so that sweep's last sample is kept until overwritten.
    std::int32_t k = m_writeIndex + 1;
    while (k < m_highIndex && m_history[k].Status != SampleStatus::Empty &&
           m_history[k].Minutes < sample.Minutes) {
        m_history[k].Status = SampleStatus::Superseded;
        ++k;
    }

    const std::int32_t count = m_highIndex - (k - m_writeIndex) + 1;
    RebuildDisplayList(count / static_cast<double>(kDisplayTarget));

    ++m_writeIndex;
}

void ChartModel::RebuildDisplayList(double ratio) {
    // Take the first valid sample and then every ceil(ratio)-th one, in slot order.
    std::int32_t j = 1;
    std::int32_t c = 1;
    for (std::int32_t slot = 1; m_history[slot].Status != SampleStatus::Empty; ++slot) {
        const ChartSample& sample = m_history[slot];
        if (sample.Status != SampleStatus::Valid) continue;
        if (c == 1) {
            // The count behind the ratio does not see samples left behind two sweeps ago, so
            // more than 1,000 could qualify in principle: the list then ends at its last slot
            // rather than running past it.
            if (j > kDisplaySlots) break;
            m_display[j] = sample;
            ++j;
        }
        if (c >= ratio) {
            c = 1;
        } else {
            ++c;
        }
    }
    m_displayLength = j - 1;
    for (; j <= kDisplaySlots; ++j) m_display[j].Status = SampleStatus::Empty;
}

double ChartModel::TimeToX(double minutes) const {
    return kFrameLeft + minutes * kTimeSpan / m_settings.MaxTime;
}

double ChartModel::UpperToY(double value) const {
    return kUpperFrameBottom +
           (value - m_settings.UpperMin) * kUpperSpan / (m_settings.UpperMax - m_settings.UpperMin);
}

double ChartModel::LowerToY(double value) const {
    return kLowerFrameBottom +
           (value - m_settings.LowerMin) * kLowerSpan / (m_settings.LowerMax - m_settings.LowerMin);
}

double ChartModel::TraceX(double minutes) const {
    return std::clamp(TimeToX(minutes), kInteriorLeft, kInteriorRight);
}

double ChartModel::UpperTraceY(double value) const {
    return std::clamp(UpperToY(value), kUpperInteriorBottom, kUpperInteriorTop);
}

double ChartModel::LowerTraceY(double value) const {
    return std::clamp(LowerToY(value), kLowerInteriorBottom, kLowerInteriorTop);
}

double ChartModel::SweepLineX() const {
    const double x = kFrameLeft + m_sweepElapsedMs / (m_settings.MaxTime * kSweepLineMsPerPixel);
    return std::clamp(x, kInteriorLeft, kInteriorRight);
}

std::span<const ChartSample> ChartModel::DisplayList() const {
    return std::span<const ChartSample>(m_display).subspan(1, m_displayLength);
}

}  // namespace tk::chart
