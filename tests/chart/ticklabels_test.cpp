/*
 * Checks the numbers written beside the chart's grid lines. TickValue gives the value at one
 * division of a scale, and TickLabelText turns it into short text of about three significant
 * figures. The rounding underneath, RoundSignificant, is tested on its own first, including zero,
 * infinities and the ends of the double range.
 */
#include "chart/ticklabels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tk::chart {
namespace {

struct RoundCase {
    double value;
    std::int16_t digits;
    double expected;
};

TEST(RoundSignificantTest, RoundsToSignificantFiguresWithTiesToEven) {
    // Ties go to the even last figure: 12.25 gives 12.2 but 12.35 gives 12.4, and 1225 gives 1220
    // but 1235 gives 1240. Rounding may also carry into a new digit, as 999.6 does to 1000.
    const RoundCase cases[] = {
        {2.33333, 3, 2.33},     {1234.0, 3, 1230.0},
        {-12.345, 3, -12.3},    {12.25, 3, 12.2},
        {12.35, 3, 12.4},       {0.22075, 3, 0.221},
        {1225.0, 3, 1220.0},    {1235.0, 3, 1240.0},
        {999.6, 3, 1000.0},     {1000.0, 3, 1000.0},
        {0.001, 3, 0.001},      {7.0, 3, 7.0},
        {4.666666666, 3, 4.67}, {-0.000123456, 2, -0.00012},
        {98765.0, 1, 100000.0},
    };
    for (const RoundCase& c : cases) {
        // Compared exactly, so the result must be the very double that the decimal literal stands
        // for, without a stray last bit.
        EXPECT_EQ(RoundSignificant(c.value, c.digits), c.expected)
            << c.value << " to " << c.digits << " figures";
    }
}

TEST(RoundSignificantTest, ZeroAndValuesWithoutAMagnitudeComeBackAsTheyAre) {
    EXPECT_EQ(RoundSignificant(0.0, 3), 0.0);
    // Negative zero compares equal to zero, so this accepts either sign.
    EXPECT_EQ(RoundSignificant(-0.0, 3), 0.0);
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(RoundSignificant(inf, 3), inf);
    EXPECT_EQ(RoundSignificant(-inf, 3), -inf);
    EXPECT_TRUE(std::isnan(RoundSignificant(std::nan(""), 3)));
    // Extremes of the double range round without overflowing to infinity.
    EXPECT_EQ(RoundSignificant(1.2345e308, 3), 1.23e308);
    EXPECT_EQ(RoundSignificant(1.2345e-300, 3), 1.23e-300);
    EXPECT_TRUE(std::isfinite(RoundSignificant(std::numeric_limits<double>::denorm_min(), 3)));
}

TEST(TickLabelTextTest, LabelsOfTheDefaultAndOddScales) {
    struct Case {
        double from, to;
        // Number of divisions, not of ticks: labels must hold count + 1 entries, because the loop
        // below includes both ends.
        int count;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {0, 100, 10, {"0", "10", "20", "30", "40", "50", "60", "70", "80", "90", "100"}},
        {0, 100, 5, {"0", "20", "40", "60", "80", "100"}},
        {10, 20, 2, {"10", "15", "20"}},
        {0, 7, 3, {"0", "2.33", "4.67", "7"}},
        {100, 0, 4, {"100", "75", "50", "25", "0"}},  // an upside-down scale
        {-1, 1, 3, {"-1", "-0.333", "0.333", "1"}},
        {50, 50.00001, 1, {"50", "50"}},  // the span a scale gets when its ends are equal
        {0, 0.01, 2, {"0", "0.005", "0.01"}},
    };
    for (const Case& c : cases) {
        for (int i = 0; i <= c.count; ++i) {
            // For 0 to 7 in 3 divisions, tick 1 is 7 / 3 = 2.333..., written "2.33", and tick 3 is
            // the end itself, "7".
            EXPECT_EQ(TickLabelText(TickValue(c.from, c.to, i, c.count)), c.labels[i])
                << c.from << ".." << c.to << " tick " << i << " of " << c.count;
        }
    }
}

}  // namespace
}  // namespace tk::chart
