/*
 * Checks the lookup of A and B for a temperature, their scaling into an optional Kp, Ti and Td,
 * and the writing of that result into text fields. The parameterized suite sends tables and
 * temperatures through one test body; the separate tests cover cutting, factors, calls that give
 * no result and the text form. Several of them use a one-row table because it yields its own A and
 * B below, at and above its temperature, which leaves interpolation out.
 */
#include "control/gainschedule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "common/valuefield.h"

namespace tk::control {
namespace {

// Factors that pass A and B through unchanged to Kp and Ti and give Td = B / 10.
constexpr GainFactors kUnit{1, 1, 0.1};

struct ScheduleCase {
    const char* name;
    GainTable table;
    double processTemp;
    double a;  // expected A
    double b;  // expected B
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// ScheduleCase to print the case name.
void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.name; }

class ScheduleTest : public testing::TestWithParam<ScheduleCase> {};

TEST_P(ScheduleTest, InterpolatesAAndB) {
    const ScheduleCase& c = GetParam();
    const auto gains = ApplyGainSchedule(true, c.processTemp, c.table, kUnit);
    ASSERT_TRUE(gains.has_value());
    EXPECT_NEAR(gains->kp, c.a, 1e-9);
    EXPECT_NEAR(gains->ti, c.b, 1e-9);
    // Td is B * 0.1 cut to three decimals, so B * 100 counts its thousandths: B = 25 gives 2500
    // and Td 2.5. The 1e-9 keeps a product just under a whole number from losing a thousandth.
    EXPECT_NEAR(gains->td, std::floor(c.b * 100 + 1e-9) / 1000, 1e-9);
}

// B is 100 times A in each row. 225 lies a quarter of the way from 200 to 300, so A = 3 + 0.25 * 2
// = 3.5 and B = 350.
const GainTable kThreeRows = {{100, 1, 100}, {200, 3, 300}, {300, 5, 500}};

INSTANTIATE_TEST_SUITE_P(
    GainSchedule, ScheduleTest,
    testing::Values(
        ScheduleCase{"below_first_row", kThreeRows, -40, 1, 100},
        ScheduleCase{"at_first_row", kThreeRows, 100, 1, 100},
        ScheduleCase{"between_rows", kThreeRows, 150, 2, 200},
        ScheduleCase{"quarter_way", kThreeRows, 225, 3.5, 350},
        ScheduleCase{"at_inner_row", kThreeRows, 200, 3, 300},
        ScheduleCase{"at_last_row", kThreeRows, 300, 5, 500},
        ScheduleCase{"above_last_row", kThreeRows, 1200, 5, 500},
        ScheduleCase{"one_row_below", {{250, 2, 60}}, 20, 2, 60},
        ScheduleCase{"one_row_at", {{250, 2, 60}}, 250, 2, 60},
        ScheduleCase{"one_row_above", {{250, 2, 60}}, 900, 2, 60},
        // Pairs (100, 300) and (200, 400) both hold 250: the later pair wins.
        ScheduleCase{"out_of_order_last_match_wins",
                     {{100, 1, 10}, {300, 10, 100}, {200, 2, 20}, {400, 4, 40}},
                     250,
                     2.5,
                     25},
        // Descending rows: at or below row 1, and above the last row, the later test wins.
        ScheduleCase{"descending_between_ends", {{300, 3, 30}, {100, 1, 10}}, 200, 1, 10},
        // Two rows at one temperature never form a pair, so nothing divides by zero.
        ScheduleCase{
            "equal_temperatures_at_them", {{100, 1, 10}, {100, 5, 50}, {200, 2, 20}}, 100, 1, 10},
        ScheduleCase{"equal_temperatures_after_them",
                     {{100, 1, 10}, {100, 5, 50}, {200, 2, 20}},
                     150,
                     3.5,
                     35},
        ScheduleCase{"all_rows_equal_above", {{100, 1, 10}, {100, 5, 50}}, 150, 5, 50}),
    [](const testing::TestParamInfo<ScheduleCase>& info) { return std::string(info.param.name); });

// The cut is a floor: truncation would turn -0.0001 into 0 instead of -0.001, and rounding would
// turn 2.9999 into 3.
TEST(GainSchedule, CutsToThreeDecimalsTowardMinusInfinity) {
    struct Cut {
        double a;
        double kp;
    };
    for (const Cut c : std::vector<Cut>{{0.0125, 0.012},
                                        {-0.0125, -0.013},
                                        {2.9999, 2.999},
                                        {0.29, 0.29},
                                        {-0.0001, -0.001}}) {
        const auto gains = ApplyGainSchedule(true, 0, {{0, c.a, 0}}, kUnit);
        ASSERT_TRUE(gains.has_value());
        EXPECT_DOUBLE_EQ(gains->kp, c.kp) << "A = " << c.a;
    }
}

// Unequal factors expose a swap: 2.5 * 0.4 = 1 for Kp, 60 * 0.01 = 0.6 for Ti and 60 * 0.1 = 6 for
// Td.
TEST(GainSchedule, EachGainUsesItsOwnFactor) {
    const auto gains = ApplyGainSchedule(true, 0, {{0, 2.5, 60}}, {0.4, 0.01, 0.1});
    ASSERT_TRUE(gains.has_value());
    EXPECT_EQ(*gains, (ScheduledGains{1, 0.6, 6}));
}

TEST(GainSchedule, DefaultFactorsScheduleKpToZero) {
    const auto gains = ApplyGainSchedule(true, 120, {{100, 2.5, 60}}, {0, 0.01, 0.1});
    ASSERT_TRUE(gains.has_value());
    EXPECT_EQ(gains->kp, 0);
}

TEST(GainSchedule, DisabledOrWithoutTableLeavesTheFieldsAlone) {
    EXPECT_FALSE(ApplyGainSchedule(false, 120, kThreeRows, kUnit).has_value());
    EXPECT_FALSE(ApplyGainSchedule(true, 120, {}, kUnit).has_value());
}

// The fields receive the cut gains, so Kp reads back as 0.012 and not 0.0125. Td is -0.00125,
// which the floor takes to -0.002. The captions drop the zero before the point, and a positive
// value has a space where the minus would be.
TEST(GainSchedule, WritesTheFieldsAsReadoutText) {
    common::ValueField kp("7"), ti("100"), td("1");
    const auto gains = ApplyGainSchedule(true, 0, {{0, 0.0125, -0.0125}}, kUnit);
    ASSERT_TRUE(gains.has_value());
    WriteScheduledGains(*gains, kp, ti, td);
    EXPECT_EQ(kp.Caption(), " .012");
    EXPECT_EQ(ti.Caption(), "-.013");
    EXPECT_EQ(td.Caption(), "-.002");
    EXPECT_DOUBLE_EQ(kp.Value(), 0.012);
}

}  // namespace
}  // namespace tk::control
