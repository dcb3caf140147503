/*
 * Checks the exact text of a tab-separated data log. The same column flags go to HeaderLine and
 * DataRow, so titles and values must line up, and with no flag set both give an empty string. In
 * the expected rows a space stands where a minus sign would, and a zero before the decimal point
 * is dropped: 0.5 becomes " .5" and -0.25 becomes "-.25".
 */
#include "logging/logformat.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tk::logging {
namespace {

struct ColumnCase {
    const char* name;
    LogColumns columns;
    const char* header;
    const char* row;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure
// instead of the struct's raw bytes.
void PrintTo(const ColumnCase& c, std::ostream* os) { *os << c.name; }

class ColumnTest : public testing::TestWithParam<ColumnCase> {};

// One tick: 12.5 s into the run, a cold board, a process below zero, a fractional power.
const LogSample kSample{0, 21.375, -0.25, 150.0, 0.5};

TEST_P(ColumnTest, HeaderAndRowHoldTheTickedColumnsInOrder) {
    const ColumnCase& c = GetParam();
    EXPECT_EQ(HeaderLine(c.columns), c.header);
    EXPECT_EQ(DataRow(c.columns, 12.5, kSample), c.row);
}

INSTANTIATE_TEST_SUITE_P(
    Columns, ColumnTest,
    testing::Values(
        ColumnCase{"all",
                   {true, true, true, true, true},
                   "Time\tAmbient\tProcess\tSetpoint\tPower",
                   " 12.5\t 21.375\t-.25\t 150\t .5"},
        ColumnCase{"process_only", {false, false, true, false, false}, "Process", "-.25"},
        ColumnCase{"setpoint_only", {false, false, false, true, false}, "Setpoint", " 150"},
        ColumnCase{
            "time_and_power", {true, false, false, false, true}, "Time\tPower", " 12.5\t .5"},
        ColumnCase{"ambient_and_setpoint",
                   {false, true, false, true, false},
                   "Ambient\tSetpoint",
                   " 21.375\t 150"},
        ColumnCase{"none", {}, "", ""}),
    [](const testing::TestParamInfo<ColumnCase>& info) { return std::string(info.param.name); });

TEST(LogFormat, ValuesAreWrittenInFullNotAsTheTwoDecimalReadout) {
    // The smallest value forces exponent form, and the last has more digits than the 15
    // significant ones that are written.
    const LogSample sample{0, 0.00001, 25.456789, -3.251, 33.333333333333336};
    EXPECT_EQ(DataRow({false, true, true, true, true}, 0.0, sample),
              " 1E-05\t 25.456789\t-3.251\t 33.3333333333333");
    EXPECT_EQ(DataRow({true, false, false, false, false}, 0.0, sample), " 0");
}

TEST(LogFormat, StartAndStopLines) {
    EXPECT_EQ(StartLine("2026-12-15 22:32:54"), "Logging started at 2026-12-15 22:32:54");
    EXPECT_EQ(StopLine("2026-12-15 22:33:10"), "Logging stopped at 2026-12-15 22:33:10");
}

}  // namespace
}  // namespace tk::logging
