/*
 * Checks the thermocouple conversions in both directions, first against single figures and then
 * against whole reference tables. The parameterised single-figure cases concentrate on the points
 * where one polynomial hands over to the next, where a wrong comparison would show. The table
 * tests share rows that are read from a data file once, on first use. The forward test compares
 * computed EMF with the printed EMF, while the inverse test takes just the temperatures from the
 * rows and sends them through both conversions. Worst deviations are recorded even when the tests
 * pass.
 */
#include "control/thermocouple.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tk::control {
namespace {

using Type = ThermocoupleType;

constexpr Type kAllTypes[] = {Type::E, Type::J, Type::K, Type::N, Type::T};

// Gives the nearest double under x, so a test lands on the other side of a break point while the
// input itself hardly changes. Any visible jump in the result then comes from the switch of
// polynomial.
double Below(double x) { return std::nextafter(x, -std::numeric_limits<double>::infinity()); }

// One published figure: the conversion of `input` must match `expected` to the digits given.
struct KnownValue {
    const char* name;
    bool forward;  // temperature to EMF, else EMF to temperature
    Type type;
    // Degrees C when `forward` is set, otherwise mV; `expected` is in the opposite unit.
    double input;
    double expected;
    // Usually half a unit of the last digit quoted: 4.0962 has four decimals, so 0.00005.
    double tolerance;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// KnownValue. Without it a failing case would be printed as raw bytes.
void PrintTo(const KnownValue& c, std::ostream* os) { *os << c.name; }

class KnownValueTest : public testing::TestWithParam<KnownValue> {};

TEST_P(KnownValueTest, MatchesPublishedDigits) {
    const KnownValue& c = GetParam();
    const double got =
        c.forward ? ThermocoupleEmf(c.type, c.input) : ThermocoupleTemperature(c.type, c.input);
    EXPECT_NEAR(got, c.expected, c.tolerance) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Thermocouple, KnownValueTest,
    testing::Values(
        // c0 and the exponential term cancel at 0 degrees C.
        KnownValue{"K_emf_0C", true, Type::K, 0.0, 0.0, 1e-8},
        KnownValue{"K_emf_100C", true, Type::K, 100.0, 4.0962, 0.00005},
        KnownValue{"K_temp_4_096mV", false, Type::K, 4.096, 99.963, 0.0005},
        KnownValue{"J_emf_760C", true, Type::J, 760.0, 42.9186, 0.00005},
        KnownValue{"J_emf_just_below_760C", true, Type::J, Below(760.0), 42.9186, 0.00005},
        // Across the J inverse break point the result steps back by 0.066 degrees C; nothing
        // smooths it.
        KnownValue{"J_temp_42_9189mV", false, Type::J, 42.9189, 760.042, 0.0005},
        KnownValue{"J_temp_42_919mV", false, Type::J, 42.919, 759.976, 0.0005},
        KnownValue{"J_temp_just_below_42_919mV", false, Type::J, Below(42.919), 760.043, 0.0005},
        KnownValue{"K_temp_20_644mV", false, Type::K, 20.644, 499.947, 0.0005},
        KnownValue{"K_temp_just_below_20_644mV", false, Type::K, Below(20.644), 499.980, 0.0005},
        KnownValue{"N_temp_20_613mV", false, Type::N, 20.613, 599.995, 0.0005},
        KnownValue{"N_temp_just_below_20_613mV", false, Type::N, Below(20.613), 599.984, 0.0005},
        KnownValue{"J_emf_25C", true, Type::J, 25.0, 1.2773, 0.00005},
        KnownValue{"K_emf_25C", true, Type::K, 25.0, 1.0002, 0.00005},
        // Far outside the published ranges the polynomials are extrapolated, never limited.
        KnownValue{"T_emf_500C", true, Type::T, 500.0, 26.696, 0.0005},
        KnownValue{"T_emf_760C", true, Type::T, 760.0, -142.53, 0.005},
        KnownValue{"K_temp_60mV", false, Type::K, 60.0, 1530.31, 0.005}),
    [](const testing::TestParamInfo<KnownValue>& info) { return std::string(info.param.name); });

TEST(Thermocouple, JForwardBreakPointTakesUpperSet) {
    // The two J reference functions meet at 760 degrees C within 1e-7 mV; the upper one is about
    // 7.5e-8 mV higher there, which shows which set 760 itself uses.
    const double step = ThermocoupleEmf(Type::J, 760.0) - ThermocoupleEmf(Type::J, Below(760.0));
    // If 760 used the lower set, both calls would evaluate the same polynomial at inputs about
    // 1e-13 apart, and the step would be far below 5e-8.
    EXPECT_GT(step, 5e-8);
    EXPECT_LT(step, 1e-7);
}

TEST(Thermocouple, RoundTripUsesUnroundedEmf) {
    // Each inverse is an approximation, so 25 degrees C does not come back exactly.
    EXPECT_NEAR(ThermocoupleTemperature(Type::J, ThermocoupleEmf(Type::J, 25.0)), 24.965, 0.0005);
    EXPECT_NEAR(ThermocoupleTemperature(Type::K, ThermocoupleEmf(Type::K, 25.0)), 24.990, 0.0005);
}

TEST(Thermocouple, ZeroGivesZeroForEveryType) {
    for (Type type : kAllTypes) {
        SCOPED_TRACE(static_cast<int>(type));
        EXPECT_EQ(ThermocoupleTemperature(type, 0.0), 0.0);
        // K adds an exponential term that has to cancel its constant, which floating point may not
        // do to the last bit, so an exact comparison would be too strict here.
        if (type == Type::K) {
            EXPECT_NEAR(ThermocoupleEmf(type, 0.0), 0.0, 1e-8);
        } else {
            EXPECT_EQ(ThermocoupleEmf(type, 0.0), 0.0);
        }
    }
}

TEST(Thermocouple, UnknownTypeGivesNaN) {
    const auto unknown = static_cast<Type>(5);
    // The inputs are ordinary values, so NaN can only be due to the type. isnan is needed because
    // NaN compares unequal even to itself.
    EXPECT_TRUE(std::isnan(ThermocoupleEmf(unknown, 100.0)));
    EXPECT_TRUE(std::isnan(ThermocoupleTemperature(unknown, 4.0)));
}

// NIST's printed reference tables: one row per whole degree, EMF rounded to 0.001 mV.
struct TableRow {
    int temperatureC;
    double emfMv;
};

// The map is built on the first call and lives until the program ends, so callers may keep
// references into it. If the file can't be opened the map stays empty, and the callers' at()
// throws.
const std::map<char, std::vector<TableRow>>& NistTables() {
    static const std::map<char, std::vector<TableRow>> tables = [] {
        std::map<char, std::vector<TableRow>> result;
        std::ifstream in(THERMOKIT_TEST_DATA "/nist-its90-tables.tsv");
        std::string line;
        while (std::getline(in, line)) {
            // rfind with position 0 tests whether the line starts with "type", the header. The
            // match is case-sensitive, so rows for type T are kept.
            if (line.empty() || line[0] == '#' || line.rfind("type", 0) == 0) {
                continue;
            }
            std::istringstream fields(line);
            char type = 0;
            TableRow row{};
            // A row that doesn't parse is dropped without a message; it shows up later as a wrong
            // row count.
            if (fields >> type >> row.temperatureC >> row.emfMv) {
                result[type].push_back(row);
            }
        }
        return result;
    }();
    return tables;
}

// One published inverse range with NIST's error band (inverse result minus true temperature).
struct InverseRange {
    // Both ends are inclusive, so neighbouring ranges share their boundary temperature.
    int lowC;
    int highC;
    double bandLow;
    double bandHigh;
};

struct NistType {
    Type type;
    char letter;
    int tableLowC;  // the printed table covers every whole degree from tableLowC to tableHighC
    int tableHighC;
    // Only sorts the worst deviations into two groups for the report; it doesn't affect pass or
    // fail.
    double forwardBreakC;
    // May start above tableLowC: E's table begins at -270 but its inverse ranges at -200, so the
    // colder rows are checked forward only.
    std::vector<InverseRange> inverseRanges;
};

void PrintTo(const NistType& t, std::ostream* os) { *os << t.letter; }

const NistType kNistTypes[] = {
    {Type::E, 'E', -270, 1000, 0.0, {{-200, 0, -0.01, 0.03}, {0, 1000, -0.02, 0.02}}},
    {Type::J,
     'J',
     -210,
     1200,
     760.0,
     {{-210, 0, -0.05, 0.03}, {0, 760, -0.04, 0.04}, {760, 1200, -0.04, 0.03}}},
    {Type::K,
     'K',
     -270,
     1372,
     0.0,
     {{-200, 0, -0.02, 0.04}, {0, 500, -0.05, 0.04}, {500, 1372, -0.05, 0.06}}},
    {Type::N,
     'N',
     -270,
     1300,
     0.0,
     {{-200, 0, -0.02, 0.03}, {0, 600, -0.02, 0.03}, {600, 1300, -0.04, 0.02}}},
    {Type::T, 'T', -270, 400, 0.0, {{-200, 0, -0.02, 0.04}, {0, 400, -0.03, 0.03}}},
};

// The table is rounded to 0.001 mV; the extra hair covers the binary form of its decimal values.
constexpr double kForwardTolerance = 0.0005 + 1e-9;
// The inverse error bands are quoted to 0.01 degrees C.
constexpr double kBandMargin = 0.01;

class NistTableTest : public testing::TestWithParam<NistType> {};

TEST_P(NistTableTest, ForwardMatchesEveryTableRow) {
    const NistType& p = GetParam();
    const std::vector<TableRow>& rows = NistTables().at(p.letter);
    // Guards against a loop that passes because rows are absent. For K this expects 1372 + 270 + 1
    // = 1643 rows.
    ASSERT_EQ(rows.size(), static_cast<size_t>(p.tableHighC - p.tableLowC + 1));

    double worst[2] = {0.0, 0.0};  // below / from the break point
    int worstAt[2] = {0, 0};
    int failures = 0;
    std::ostringstream firstFailures;
    for (const TableRow& row : rows) {
        const double deviation = ThermocoupleEmf(p.type, row.temperatureC) - row.emfMv;
        const int set = row.temperatureC < p.forwardBreakC ? 0 : 1;
        // Compares magnitudes but stores the signed deviation, so the report shows the direction
        // of the error.
        if (std::abs(deviation) > std::abs(worst[set])) {
            worst[set] = deviation;
            worstAt[set] = row.temperatureC;
        }
        // The order matters: the counter goes up only for rows out of tolerance, and it counts all
        // of them, while just the first five are described.
        if (std::abs(deviation) > kForwardTolerance && ++failures <= 5) {
            firstFailures << "\n  " << row.temperatureC << " C: table " << row.emfMv
                          << " mV, off by " << deviation;
        }
    }
    std::ostringstream summary;
    summary.precision(6);
    summary << "type " << p.letter << " forward, worst deviation: below " << p.forwardBreakC
            << " C " << worst[0] << " mV at " << worstAt[0] << " C; from " << p.forwardBreakC
            << " C " << worst[1] << " mV at " << worstAt[1] << " C";
    RecordProperty("forward", summary.str());
    EXPECT_EQ(failures, 0) << summary.str() << firstFailures.str();
}

TEST_P(NistTableTest, InverseStaysInsideErrorBands) {
    const NistType& p = GetParam();
    const std::vector<TableRow>& rows = NistTables().at(p.letter);

    std::ostringstream summary;
    summary.precision(4);
    summary << "type " << p.letter << " inverse, deviation range:";
    int failures = 0;
    std::ostringstream firstFailures;
    for (const InverseRange& range : p.inverseRanges) {
        // Starting from the infinities makes the first row in the range set both extremes.
        double low = std::numeric_limits<double>::infinity();
        double high = -std::numeric_limits<double>::infinity();
        int lowAt = range.lowC, highAt = range.lowC;
        int points = 0;
        for (const TableRow& row : rows) {
            // A shared boundary is tested against both bands. For J, 760 gives 42.9186 mV, below
            // the inverse break at 42.919, so the lower inverse set's result must also fit the
            // upper range's band.
            if (row.temperatureC < range.lowC || row.temperatureC > range.highC) {
                continue;
            }
            ++points;
            const double t = row.temperatureC;
            const double deviation =
                ThermocoupleTemperature(p.type, ThermocoupleEmf(p.type, t)) - t;
            if (deviation < low) {
                low = deviation;
                lowAt = row.temperatureC;
            }
            if (deviation > high) {
                high = deviation;
                highAt = row.temperatureC;
            }
            // The margin widens the band on both sides: -0.01 to 0.03 accepts -0.02 to 0.04.
            if ((deviation < range.bandLow - kBandMargin ||
                 deviation > range.bandHigh + kBandMargin) &&
                ++failures <= 5) {
                firstFailures << "\n  " << row.temperatureC << " C comes back off by " << deviation
                              << " C (band " << range.bandLow << " to " << range.bandHigh << ")";
            }
        }
        // Catches gaps inside a range; -200 to 0 needs 201 points. It is non-fatal, so the
        // remaining ranges still run.
        EXPECT_EQ(points, range.highC - range.lowC + 1)
            << "table rows missing in " << range.lowC << " to " << range.highC << " C";
        summary << "\n  " << range.lowC << " to " << range.highC << " C (band " << range.bandLow
                << " to " << range.bandHigh << "): " << low << " at " << lowAt << " C to " << high
                << " at " << highAt << " C";
    }
    RecordProperty("inverse", summary.str());
    EXPECT_EQ(failures, 0) << summary.str() << firstFailures.str();
}

INSTANTIATE_TEST_SUITE_P(Thermocouple, NistTableTest, testing::ValuesIn(kNistTypes),
                         [](const testing::TestParamInfo<NistType>& info) {
                             return std::string(1, info.param.letter);
                         });

}  // namespace
}  // namespace tk::control
