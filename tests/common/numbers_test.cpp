/*
 * Covers the conversions between typed text, doubles and whole counts. LeadingNumber reads
 * whatever number a text starts with, and NumberText and GeneralNumberText write numbers back in
 * two forms that it must be able to read again. The remaining tests fix the rounding: halves to
 * the even neighbour for counts, and cuts toward minus infinity for hundredths and thousandths.
 */
#include "common/numbers.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace tk::common {
namespace {

struct LeadingCase {
    const char* text;
    double expected;
};

TEST(LeadingNumber, TakesTheLongestLeadingNumberAndIgnoresBlanksAnywhere) {
    // Blanks vanish even inside a number, so "3 .1 4" reads as 3.14. An exponent without digits is
    // left out, "2e+" giving 2, and a second point ends the number, "1.2.3" giving 1.2.
    const LeadingCase cases[] = {
        {"", 0},          {"abc", 0},         {"12abc", 12},    {"  42", 42},
        {"1 2 3", 123},   {"\t-\n3.5", -3.5}, {"-.25", -0.25},  {".5", 0.5},
        {"+7", 7},        {"7.", 7},          {"1e3", 1000},    {"1E-2x", 0.01},
        {"2e", 2},        {"2e+", 2},         {"1,5", 1},       {"--1", 0},
        {".", 0},         {"-", 0},           {"1.2.3", 1.2},   {"0.001", 0.001},
        {"65535", 65535}, {"1e-400", 0},      {"3 .1 4", 3.14},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(LeadingNumber(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(LeadingNumber, AHugeMagnitudeSaturatesInsteadOfBecomingInfinite) {
    // Exact equality matters here: EXPECT_DOUBLE_EQ allows a few units in the last place and would
    // accept infinity for DBL_MAX.
    EXPECT_EQ(LeadingNumber("1e999"), DBL_MAX);
    EXPECT_EQ(LeadingNumber("-1e999"), -DBL_MAX);
    EXPECT_EQ(LeadingNumber("0.000001e-999"), 0.0);
    EXPECT_EQ(LeadingNumber("123456e-999"), 0.0);
}

// Found by fuzzing: an exponent too long for a 64-bit integer read as 0, so a huge number gave
// 0, and one just below the integer limit overflowed in the magnitude sum.
TEST(LeadingNumber, AnExponentOfAnyLengthStillSaturates) {
    // Length alone does not decide: the last exponent is mostly leading zeros and is worth 400,
    // which is still beyond the largest double.
    const LeadingCase cases[] = {
        {"3E00008000000800000500010000 1", DBL_MAX},
        {"1e99999999999999999999", DBL_MAX},
        {"-1e99999999999999999999", -DBL_MAX},
        {"11e9223372036854775807", DBL_MAX},
        {"1e-99999999999999999999", 0.0},
        {"0.0001e-9223372036854775808", 0.0},
        {"1e+0000000000000000000000000400", DBL_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LeadingNumber(c.text), c.expected) << '"' << c.text << '"';
    }
}

// The two forms differ in front of the digits: numberText keeps a column for the sign, blank when
// there is no minus, and drops the zero before the point. So 0.5 is " .5" in one and "0.5" in the
// other.
struct TextCase {
    double value;
    const char* numberText;
    const char* generalText;
};

TEST(NumberTexts, ReadoutAndGeneralForms) {
    // Both forms keep 15 significant digits, which hides the binary error of 0.1 + 0.2 and rounds
    // 999999999999999.9 up to 1E+15. Small values switch to an exponent between 0.0001 and
    // 0.00001.
    const TextCase cases[] = {
        {0.5, " .5", "0.5"},
        {-0.25, "-.25", "-0.25"},
        {0.0, " 0", "0"},
        {-0.0, " 0", "0"},
        {0.00001, " 1E-05", "1E-05"},
        {0.0001, " .0001", "0.0001"},
        {0.000015, " 1.5E-05", "1.5E-05"},
        {25.45, " 25.45", "25.45"},
        {-3.26, "-3.26", "-3.26"},
        {100.0, " 100", "100"},
        {1228.0, " 1228", "1228"},
        {0.1 + 0.2, " .3", "0.3"},
        {1.0 / 3.0, " .333333333333333", "0.333333333333333"},
        {123456789012345.0, " 123456789012345", "123456789012345"},
        {1e15, " 1E+15", "1E+15"},
        {-1.5e100, "-1.5E+100", "-1.5E+100"},
        {999999999999999.9, " 1E+15", "1E+15"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NumberText(c.value), c.numberText) << c.value;
        EXPECT_EQ(GeneralNumberText(c.value), c.generalText) << c.value;
    }
}

TEST(NumberTexts, NonFiniteValuesAreWrittenNotCrashed) {
    EXPECT_EQ(NumberText(std::numeric_limits<double>::quiet_NaN()), " NaN");
    EXPECT_EQ(NumberText(-std::numeric_limits<double>::infinity()), "-Inf");
    EXPECT_EQ(GeneralNumberText(std::numeric_limits<double>::infinity()), "Inf");
}

TEST(NumberTexts, ReadBackGivesTheSameValue) {
    // These values need no more than 15 digits, so nothing is lost in the text. NumberText's
    // leading blank and bare point must be readable too.
    for (double v : {0.1, -0.25, 1e-5, 1234.5678, 9.87654321e12, -1e-300}) {
        EXPECT_DOUBLE_EQ(LeadingNumber(NumberText(v)), v) << v;
        EXPECT_DOUBLE_EQ(LeadingNumber(GeneralNumberText(v)), v) << v;
    }
}

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
    const std::pair<double, std::int64_t> cases[] = {
        {2.5, 2},
        {3.5, 4},
        {-2.5, -2},
        {-3.5, -4},
        {0.5, 0},
        {1.5, 2},
        {2.4, 2},
        {2.6, 3},
        {-0.4, 0},
        {1228.5, 1228},
        {30.0 * 4095 / 100, 1228},
        {50.0 * 4095 / 100, 2048},
        {4095.0, 4095},
    };
    // Two cases are percentages of 4095: 30 % is 1228.5 and goes down to 1228, 50 % is 2047.5 and
    // goes up to 2048.
    for (const auto& [value, expected] : cases) EXPECT_EQ(RoundHalfEven(value), expected) << value;
    // NaN becomes 0 and a value too large for the integer type becomes its maximum, since casting
    // either directly would be undefined behaviour.
    EXPECT_EQ(RoundHalfEven(std::nan("")), 0);
    EXPECT_EQ(RoundHalfEven(1e300), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(RoundHalfEvenClamped(70000.4, 1, 65535), 65535);
    EXPECT_EQ(RoundHalfEvenClamped(-1e300, 1, 65535), 1);
    // 0.5 rounds to 0 first and is then raised to the lower bound.
    EXPECT_EQ(RoundHalfEvenClamped(0.5, 1, 65535), 1);
}

TEST(FloorCuts, TowardMinusInfinityKeepingExactDecimals) {
    const std::pair<double, double> hundredths[] = {
        {25.456, 25.45}, {-3.251, -3.26}, {-0.004, -0.01}, {0.29, 0.29},   {1.005, 1.0},
        {99.999, 99.99}, {0.0, 0.0},      {-25.0, -25.0},  {100.0, 100.0},
    };
    for (const auto& [value, expected] : hundredths) {
        // 0.29 is the delicate case: multiplied by 100 in binary it gives 28.999999999999996, and
        // a plain floor would turn it into 0.28. Negative values move away from zero, -3.251 to
        // -3.26.
        EXPECT_DOUBLE_EQ(FloorToHundredths(value), expected) << value;
    }
    EXPECT_EQ(NumberText(FloorToHundredths(25.456)), " 25.45");
    EXPECT_EQ(NumberText(FloorToHundredths(-0.004)), "-.01");
    EXPECT_DOUBLE_EQ(FloorToThousandths(0.0125), 0.012);
    EXPECT_DOUBLE_EQ(FloorToThousandths(-0.0125), -0.013);
    EXPECT_DOUBLE_EQ(FloorToThousandths(0.029), 0.029);
}

}  // namespace
}  // namespace tk::common
