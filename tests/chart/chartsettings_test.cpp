/*
 * Checks how typed chart settings become limited numbers and then reach the chart model. The first
 * tests call the text and scale helpers directly with ordinary, unreadable and extreme input. The
 * later ones pass a ChartSettingsText through ChartModel and look at Settings(), where the sweep
 * length follows ResetChart and the remaining boxes follow ReadChartSettings.
 */
#include "chart/chartsettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "chart/chartmodel.h"

namespace tk::chart {
namespace {

struct CountCase {
    const char* text;
    std::int32_t expected;
};

// The result stays within 1 to 50, and unreadable text gives 1. "4294967297" is 2^32 + 1, so
// narrowing to 32 bits before limiting would wrap it to 1 instead of giving 50.
TEST(ChartSettingsTest, GridCountRoundsHalfToEvenThenLimits) {
    const CountCase cases[] = {
        {"10", 10}, {"2.5", 2}, {"3.5", 4}, {"0", 1},     {"-3", 1},    {"75", 50},
        {"50", 50}, {"abc", 1}, {"1.4", 1}, {"1e30", 50}, {"-1e30", 1}, {"4294967297", 50},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GridCountFromText(c.text), c.expected) << '"' << c.text << '"';
    }
}

// Limits here are 1 to 10. "0.5" rounds to the even 0 and is then raised to 1, while "1.5" rounds
// to 2. "65537" is 2^16 + 1 and would come out as 1 if it were cut to 16 bits first.
TEST(ChartSettingsTest, DrawWidthRoundsHalfToEvenThenLimits) {
    const CountCase cases[] = {
        {"2", 2}, {"0.5", 1}, {"1.5", 2},   {"11", 10},   {"10.4", 10},
        {"0", 1}, {"abc", 1}, {"1e30", 10}, {"-1e30", 1}, {"65537", 10},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DrawWidthFromText(c.text), c.expected) << '"' << c.text << '"';
    }
}

// "7.5 min" shows that a leading number counts and the trailing unit is ignored.
TEST(ChartSettingsTest, MaxTimeLimitedToHundredthOfMinuteAndThousandMinutes) {
    const struct {
        const char* text;
        double expected;
    } cases[] = {
        {"100", 100.0}, {"0", 0.01},      {"abc", 0.01},    {"-5", 0.01},       {"0.005", 0.01},
        {"0.01", 0.01}, {"7.5 min", 7.5}, {"1000", 1000.0}, {"1000.5", 1000.0}, {"1e300", 1000.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(MaxTimeFromText(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(ChartSettingsTest, OnlyAnEqualMaximumIsRaised) {
    EXPECT_DOUBLE_EQ(CorrectedScaleMax(50.0, 50.0), 50.00001);
    EXPECT_DOUBLE_EQ(CorrectedScaleMax(0.0, 0.0), 0.00001);
    EXPECT_DOUBLE_EQ(CorrectedScaleMax(100.0, 0.0), 0.0);  // upside down, kept
    EXPECT_DOUBLE_EQ(CorrectedScaleMax(0.0, 100.0), 100.0);
}

TEST(ChartSettingsTest, EqualHugeScaleStillGetsANonZeroSpan) {
    // 0.00001 vanishes when added to these, which would leave a zero span.
    const double huge[] = {1e20, -1e20, std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max()};
    for (const double min : huge) {
        const double max = CorrectedScaleMax(min, min);
        // Doubles near 1e20 lie 16384 apart, so the step has to grow with the value. Only a
        // difference is required, so the maximum may land on either side of the minimum.
        EXPECT_NE(max, min) << min;
        // At the largest double a step upwards would overflow to infinity, which this line
        // rejects.
        EXPECT_TRUE(std::isfinite(max - min)) << min;
    }
}

TEST(ChartSettingsTest, DefaultTextsReadAsDefaultVariables) {
    ChartModel model;
    const ChartSettingsText texts;
    // MaxTime is taken over here and not by ReadChartSettings, so both calls are needed before
    // comparing.
    model.ResetChart(texts, 0);
    model.ReadChartSettings(texts);
    const ChartSettings& s = model.Settings();
    const ChartSettings d;
    EXPECT_EQ(s.MaxTime, d.MaxTime);
    EXPECT_EQ(s.ChartTitle, d.ChartTitle);
    EXPECT_EQ(s.UpperXTitle, d.UpperXTitle);
    EXPECT_EQ(s.UpperYTitle, d.UpperYTitle);
    EXPECT_EQ(s.LowerXTitle, d.LowerXTitle);
    EXPECT_EQ(s.LowerYTitle, d.LowerYTitle);
    EXPECT_EQ(s.UpperMin, 0.0);
    EXPECT_EQ(s.UpperMax, 100.0);
    EXPECT_EQ(s.LowerMin, 10.0);
    EXPECT_EQ(s.LowerMax, 20.0);
    EXPECT_EQ(s.XGridCount, 10);
    EXPECT_EQ(s.UpperYGridCount, 5);
    EXPECT_EQ(s.LowerYGridCount, 2);
    EXPECT_FALSE(s.ShowXGrid || s.ShowUpperYGrid || s.ShowLowerYGrid);
    EXPECT_EQ(s.DrawWidth, 2);
    // The literal is split because C is a hex digit and would otherwise be read as part of the
    // \xB0 escape.
    EXPECT_EQ(d.UpperYTitle,
              "Process & setpoint temperature (\xC2\xB0"
              "C)");
}

TEST(ChartSettingsTest, EachBoxLandsInItsOwnVariable) {
    ChartSettingsText texts;
    texts.chartTitle = "Run 7, kiln";
    texts.upperXTitle = "upper x";
    texts.upperYTitle = "upper y";
    texts.lowerXTitle = "lower x";
    texts.lowerYTitle = "lower y";
    texts.upperMin = "-20";
    texts.upperMax = "300";
    texts.lowerMin = "15";
    // Equal to lowerMin on purpose: the model must apply the scale correction too, giving
    // 15.00001.
    texts.lowerMax = "15";
    texts.xGridCount = "3";
    texts.upperYGridCount = "4";
    texts.lowerYGridCount = "6";
    texts.showXGrid = true;
    texts.showUpperYGrid = false;
    texts.showLowerYGrid = true;
    texts.drawWidth = "7";

    ChartModel model;
    model.ReadChartSettings(texts);
    const ChartSettings& s = model.Settings();
    EXPECT_EQ(s.ChartTitle, "Run 7, kiln");
    EXPECT_EQ(s.UpperXTitle, "upper x");
    EXPECT_EQ(s.UpperYTitle, "upper y");
    EXPECT_EQ(s.LowerXTitle, "lower x");
    EXPECT_EQ(s.LowerYTitle, "lower y");
    EXPECT_EQ(s.UpperMin, -20.0);
    EXPECT_EQ(s.UpperMax, 300.0);
    EXPECT_EQ(s.LowerMin, 15.0);
    EXPECT_DOUBLE_EQ(s.LowerMax, 15.00001);
    EXPECT_EQ(s.XGridCount, 3);
    EXPECT_EQ(s.UpperYGridCount, 4);
    EXPECT_EQ(s.LowerYGridCount, 6);
    EXPECT_TRUE(s.ShowXGrid);
    EXPECT_FALSE(s.ShowUpperYGrid);
    EXPECT_TRUE(s.ShowLowerYGrid);
    EXPECT_EQ(s.DrawWidth, 7);
}

TEST(ChartSettingsTest, MaxTimeWaitsForReset) {
    ChartModel model;
    ChartSettingsText texts;
    texts.maxTime = "5";
    model.ResetChart(texts, 0);

    texts.maxTime = "20";
    model.ReadChartSettings(texts);
    // The new text is ignored until a reset, so 5 minutes still falls on the right frame line at x
    // = 508.
    EXPECT_EQ(model.Settings().MaxTime, 5.0);
    EXPECT_DOUBLE_EQ(model.TimeToX(5.0), 508.0);

    model.ResetChart(texts, 0);
    EXPECT_EQ(model.Settings().MaxTime, 20.0);
    // With a 20 minute sweep, 5 minutes is a quarter of the 453 units between x = 55 and 508, so x
    // = 168.25.
    EXPECT_DOUBLE_EQ(model.TimeToX(5.0), 55.0 + 453.0 / 4.0);
}

}  // namespace
}  // namespace tk::chart
