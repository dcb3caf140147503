#include "chart/chartmodel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "chart/chartgeometry.h"
#include "common/clock.h"

namespace tk::chart {
namespace {

using common::ClockMs;
using common::ManualClock;

constexpr std::int32_t kTickMs = 500;

// A model driven tick by tick. Each sample's process temperature is its serial number, so a
// drawn point can be traced back to the tick that took it.
class ChartModelTest : public ::testing::Test {
protected:
    void Reset(const std::string& maxTime, ClockMs tickTime = 0) {
        m_texts.maxTime = maxTime;
        m_model.ResetChart(m_texts, tickTime);
        m_model.ReadChartSettings(m_texts);
    }

    void AddAt(ClockMs tickTime) { m_model.AddChartSample(tickTime, ++m_serial, 0.0, 0.0); }

    // count ticks kTickMs apart on the clock. The first sample of a run is taken at the clock's
    // current time, every later one kTickMs after the one before.
    void Tick(ManualClock& clock, int count) {
        for (int i = 0; i < count; ++i) {
            if (i > 0 || m_serial > 0) clock.Advance(kTickMs);
            AddAt(clock.NowMs());
        }
    }

    // Sweep times of the drawn points, in milliseconds.
    std::vector<long> DrawnMs() const {
        std::vector<long> ms;
        for (const ChartSample& s : m_model.DisplayList())
            ms.push_back(std::lround(s.Minutes * 60000));
        return ms;
    }

    std::vector<int> DrawnSerials() const {
        std::vector<int> serials;
        for (const ChartSample& s : m_model.DisplayList())
            serials.push_back(static_cast<int>(s.ProcessTemp));
        return serials;
    }

    ChartSettingsText m_texts;
    ChartModel m_model;
    int m_serial = 0;
};

TEST_F(ChartModelTest, HundredMinuteSweepHoldsTwelveThousandSamplesDrawnAsFiveHundred) {
    Reset("100");
    ManualClock clock;
    Tick(clock, 12000);
    EXPECT_EQ(m_model.WriteIndex(), 12001);
    EXPECT_EQ(m_model.HighIndex(), 12000);
    EXPECT_EQ(m_model.SweepStart(), 0);
    ASSERT_EQ(m_model.DisplayList().size(), 500u);
    const auto serials = DrawnSerials();
    for (std::size_t i = 0; i < serials.size(); ++i)
        ASSERT_EQ(serials[i], 1 + 24 * static_cast<int>(i));

    // Tick 12,001 comes 100 minutes after the first: it opens the next sweep at 0 minutes.
    Tick(clock, 1);
    EXPECT_EQ(m_model.SweepStart(), 6000000);
    EXPECT_EQ(m_model.HighIndex(), 12000);
    EXPECT_EQ(m_model.WriteIndex(), 2);
    EXPECT_EQ(m_model.HistorySlot(1).Minutes, 0.0);
    EXPECT_EQ(m_model.HistorySlot(12001).Status, SampleStatus::Empty);
    EXPECT_EQ(m_model.DisplayList().front().ProcessTemp, 12001);
}

TEST_F(ChartModelTest, ThousandMinuteSweepEndsWhenTheHistoryIsFull) {
    Reset("1000");
    ManualClock clock;
    Tick(clock, ChartModel::kLastSampleSlot);
    EXPECT_EQ(m_model.WriteIndex(), 50000);
    EXPECT_EQ(m_model.SweepStart(), 0);
    EXPECT_LE(m_model.DisplayList().size(), 501u);
    // About 417 of the 1000 minutes are used: the right part of the axis stays empty.
    EXPECT_LT(m_model.TraceX(m_model.DisplayList().back().Minutes), 244.0);

    Tick(clock, 1);  // about 417 minutes in
    EXPECT_EQ(m_model.SweepStart(), 49999 * kTickMs);
    EXPECT_EQ(m_model.HighIndex(), 49999);
    EXPECT_EQ(m_model.WriteIndex(), 2);
    EXPECT_EQ(m_model.HistorySlot(1).ProcessTemp, 50000);
    EXPECT_EQ(m_model.HistorySlot(1).Minutes, 0.0);
    EXPECT_EQ(m_model.HistorySlot(ChartModel::kHistorySlots).Status, SampleStatus::Empty);
}

TEST_F(ChartModelTest, UnreadableMaxTimeGivesTwoSamplesPerSweep) {
    for (const char* text : {"0", "abc"}) {
        SCOPED_TRACE(text);
        m_serial = 0;
        Reset(text);
        EXPECT_EQ(m_model.Settings().MaxTime, 0.01);
        std::vector<ClockMs> starts;
        std::vector<long> lastDrawn;
        for (ClockMs t = 0; t <= 4000; t += kTickMs) {
            AddAt(t);
            starts.push_back(m_model.SweepStart());
        }
        // 600 ms sweeps: every second tick starts one.
        EXPECT_EQ(starts, (std::vector<ClockMs>{0, 0, 1000, 1000, 2000, 2000, 3000, 3000, 4000}));
        EXPECT_EQ(m_model.HighIndex(), 2);
        EXPECT_EQ(DrawnMs(), (std::vector<long>{0, 500}));  // new point, then the old sweep's
    }
}

TEST_F(ChartModelTest, DecimationTakesFirstSampleThenEveryCeilRatioTh) {
    const struct {
        int samples;
        std::size_t drawn;
        int stride;
    } cases[] = {{1, 1, 1},      {500, 500, 1},  {501, 251, 2},
                 {1000, 500, 2}, {1001, 334, 3}, {1200, 400, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.samples);
        m_serial = 0;
        Reset("100");
        ManualClock clock;
        Tick(clock, c.samples);
        const auto serials = DrawnSerials();
        ASSERT_EQ(serials.size(), c.drawn);
        for (std::size_t i = 0; i < serials.size(); ++i) {
            ASSERT_EQ(serials[i], 1 + c.stride * static_cast<int>(i)) << i;
        }
        EXPECT_EQ(m_model.DisplaySlot(static_cast<std::int32_t>(c.drawn) + 1).Status,
                  SampleStatus::Empty);
    }
}

TEST_F(ChartModelTest, ShrinkingDisplayListEmptiesTheSlotsBehindIt) {
    Reset("0.1");  // 6 s sweeps
    for (ClockMs t = 0; t < 6000; t += kTickMs) AddAt(t);
    ASSERT_EQ(m_model.DisplayList().size(), 12u);
    Reset("0.1", 6000);
    AddAt(6000);
    EXPECT_EQ(m_model.DisplayList().size(), 1u);
    for (std::int32_t j = 2; j <= ChartModel::kDisplaySlots; ++j) {
        ASSERT_EQ(m_model.DisplaySlot(j).Status, SampleStatus::Empty) << j;
    }
}

TEST_F(ChartModelTest, PassedSamplesOfThePreviousSweepAreSuperseded) {
    Reset("0.1");  // 6 s sweeps, 12 regular samples at 0, 0.5 .. 5.5 s
    for (ClockMs t = 0; t < 6000; t += kTickMs) AddAt(t);
    // The second sweep ticks slowly: 0, 1.5 and 3 s.
    AddAt(6000);
    AddAt(7500);
    EXPECT_EQ(m_model.HistorySlot(3).Status, SampleStatus::Superseded);  // old 1.0 s
    EXPECT_EQ(m_model.HistorySlot(4).Status, SampleStatus::Valid);       // old 1.5 s, not passed
    EXPECT_EQ(DrawnMs(),
              (std::vector<long>{0, 1500, 1500, 2000, 2500, 3000, 3500, 4000, 4500, 5000, 5500}));
    AddAt(9000);
    EXPECT_EQ(DrawnMs(), (std::vector<long>{0, 1500, 3000, 3000, 3500, 4000, 4500, 5000, 5500}));
    // Current sweep from the left edge to now, then the previous sweep's trace to the right.
    EXPECT_EQ(DrawnSerials(), (std::vector<int>{13, 14, 15, 7, 8, 9, 10, 11, 12}));
}

TEST_F(ChartModelTest, ShorterSweepKeepsThePreviousSweepsLastSampleDrawn) {
    Reset("0.1");
    for (ClockMs t = 0; t < 6000; t += kTickMs) AddAt(t);  // slots 1..12, last at 5.5 s
    for (ClockMs t : {6000, 7100, 8200, 9300, 10400, 11700}) AddAt(t);  // 6 samples up to 5.7 s
    // Everything the 5.7 s sample passed is superseded except the last slot of the old sweep.
    for (std::int32_t slot = 7; slot <= 11; ++slot) {
        EXPECT_EQ(m_model.HistorySlot(slot).Status, SampleStatus::Superseded) << slot;
    }
    EXPECT_EQ(m_model.HistorySlot(12).Status, SampleStatus::Valid);
    EXPECT_EQ(DrawnMs(), (std::vector<long>{0, 1100, 2200, 3300, 4400, 5700, 5500}));

    AddAt(12000);  // next sweep: the shorter one ends at its own last slot
    EXPECT_EQ(m_model.HighIndex(), 6);
    EXPECT_EQ(m_model.HistorySlot(7).Status, SampleStatus::Empty);
    EXPECT_EQ(DrawnMs(), (std::vector<long>{0, 1100, 2200, 3300, 4400, 5700}));
}

TEST_F(ChartModelTest, DisplayListNeverRunsPastItsLastSlot) {
    // Samples left two sweeps back are not in the count behind the ratio. A first sweep that
    // crowds 3,000 samples into its last tenth of a minute, and a second sweep that never passes
    // them, leave them all valid behind the third sweep's end mark.
    Reset("100");
    AddAt(0);
    for (int i = 0; i < 3000; ++i) AddAt(5994000 + i);
    AddAt(6000000);          // second sweep: 0 min
    AddAt(6000000 + 60000);  // 1 min, passes nothing
    for (ClockMs t = 12000000; t < 12000000 + 3 * kTickMs; t += kTickMs) AddAt(t);  // third
    ASSERT_EQ(m_model.DisplayList().size(), static_cast<std::size_t>(ChartModel::kDisplaySlots));
    const auto serials = DrawnSerials();
    EXPECT_EQ(serials[0], 3004);
    EXPECT_EQ(serials[2], 3006);
    EXPECT_EQ(serials[3], 4);  // the first sweep's crowd
    EXPECT_EQ(serials.back(), 1000);
}

TEST_F(ChartModelTest, ResetEmptiesTheHistoryAndStartsAtTheGivenTick) {
    Reset("0.1");
    for (ClockMs t = 0; t < 20000; t += kTickMs) AddAt(t);
    // Reset in the middle of the tick at 20 s: its sample is the first of the new sweep.
    Reset("0.1", 20000);
    EXPECT_EQ(m_model.WriteIndex(), 1);
    EXPECT_EQ(m_model.HighIndex(), 1);
    EXPECT_EQ(m_model.SweepStart(), 20000);
    for (std::int32_t slot = 1; slot <= ChartModel::kHistorySlots; ++slot) {
        ASSERT_EQ(m_model.HistorySlot(slot).Status, SampleStatus::Empty) << slot;
    }
    AddAt(20000);
    EXPECT_EQ(DrawnMs(), (std::vector<long>{0}));
    EXPECT_DOUBLE_EQ(m_model.SweepLineX(), kInteriorLeft);
}

TEST_F(ChartModelTest, NewMaxTimeAppliesOnlyFromTheNextReset) {
    Reset("0.1");
    m_texts.maxTime = "1";
    m_model.ReadChartSettings(m_texts);
    for (ClockMs t = 0; t <= 6000; t += kTickMs) AddAt(t);
    EXPECT_EQ(m_model.SweepStart(), 6000);  // still 6 s sweeps

    m_model.ResetChart(m_texts, 6000);
    for (ClockMs t = 6500; t <= 18000; t += kTickMs) AddAt(t);
    EXPECT_EQ(m_model.SweepStart(), 6000);  // a minute now
}

TEST_F(ChartModelTest, SweepAcrossTheClockWrapKeepsItsMinutes) {
    // Unsigned wrap (0xFFFFFFFF to 0) and signed wrap of the held value (2^31 - 1 to -2^31).
    for (const ClockMs start : {ClockMs{-3000}, std::numeric_limits<ClockMs>::max() - 2999}) {
        SCOPED_TRACE(start);
        m_serial = 0;
        Reset("0.2", start);  // 12 s sweeps
        ManualClock clock(start);
        Tick(clock, 24);
        EXPECT_EQ(m_model.SweepStart(), start);
        for (std::int32_t slot = 1; slot <= 24; ++slot) {
            ASSERT_DOUBLE_EQ(m_model.HistorySlot(slot).Minutes, (slot - 1) * kTickMs / 60000.0);
        }
        EXPECT_NEAR(m_model.SweepLineX(), 55.0 + 11.5 / 12.0 * 453.0, 1e-6);

        Tick(clock, 1);  // 12 s after the start, on the other side of the wrap
        EXPECT_EQ(m_model.SweepStart(),
                  static_cast<ClockMs>(static_cast<std::uint32_t>(start) + 12000u));
        EXPECT_EQ(m_model.HighIndex(), 24);
    }
}

TEST_F(ChartModelTest, MappingsPlaceScaleEndsOnTheFrames) {
    Reset("100");
    EXPECT_DOUBLE_EQ(m_model.TimeToX(0), kFrameLeft);
    EXPECT_DOUBLE_EQ(m_model.TimeToX(100), kFrameRight);
    EXPECT_DOUBLE_EQ(m_model.UpperToY(0), kUpperFrameBottom);
    EXPECT_DOUBLE_EQ(m_model.UpperToY(100), kUpperFrameTop);
    EXPECT_DOUBLE_EQ(m_model.UpperToY(50), 289.0);
    EXPECT_DOUBLE_EQ(m_model.LowerToY(10), kLowerFrameBottom);
    EXPECT_DOUBLE_EQ(m_model.LowerToY(20), kLowerFrameTop);
}

TEST_F(ChartModelTest, OutOfRangeValuesClampToTheInteriorEdges) {
    Reset("100");
    const struct {
        double value;
        double x, upperY, lowerY;
    } cases[] = {
        {-1e9, 56, 169, 36},    {-1, 56, 169, 36},       {0, 56, 169, 36},
        {50, 281.5, 289, 132},  {15, 122.95, 204.3, 84}, {150, 507, 409, 132},
        {1e300, 507, 409, 132},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_NEAR(m_model.TraceX(c.value), c.x, 1e-9);
        EXPECT_NEAR(m_model.UpperTraceY(c.value), c.upperY, 1e-9);
        EXPECT_NEAR(m_model.LowerTraceY(c.value), c.lowerY, 1e-9);
    }
}

TEST_F(ChartModelTest, EqualScaleEndsSplitAtTheMinimum) {
    m_texts.upperMin = "50";
    m_texts.upperMax = "50";
    Reset("100");
    EXPECT_NEAR(m_model.Settings().UpperMax - m_model.Settings().UpperMin, 0.00001, 1e-12);
    EXPECT_EQ(m_model.UpperTraceY(50.00002), kUpperInteriorTop);
    EXPECT_EQ(m_model.UpperTraceY(49.99999), kUpperInteriorBottom);
    EXPECT_EQ(m_model.UpperTraceY(20), kUpperInteriorBottom);
}

TEST_F(ChartModelTest, InvertedScaleTurnsTheAxisOver) {
    m_texts.upperMin = "100";
    m_texts.upperMax = "0";
    Reset("100");
    EXPECT_DOUBLE_EQ(m_model.UpperToY(100), kUpperFrameBottom);
    EXPECT_DOUBLE_EQ(m_model.UpperToY(0), kUpperFrameTop);
    EXPECT_DOUBLE_EQ(m_model.UpperToY(75), 168.0 + 242.0 / 4.0);
}

TEST_F(ChartModelTest, SweepLineFollowsTheLatestTick) {
    Reset("1");
    AddAt(0);
    EXPECT_DOUBLE_EQ(m_model.SweepLineX(), kInteriorLeft);  // 55 clamps to 56
    AddAt(30000);
    EXPECT_NEAR(m_model.SweepLineX(), 55.0 + 453.0 / 2.0, 1e-6);
    AddAt(59999);
    EXPECT_NEAR(m_model.SweepLineX(), 507.0, 1e-6);  // 507.99 clamps
    AddAt(60000);                                    // new sweep
    EXPECT_DOUBLE_EQ(m_model.SweepLineX(), kInteriorLeft);
}

}  // namespace
}  // namespace tk::chart
