/*
 * Checks how two relays get their on and off states from temperature, mode and the flags of a
 * program row. Temperature conditions are tried alone first, then through the evaluation that
 * looks at each relay's mode. Evaluation and row flags change a RelayStates in place, so the tests
 * set a known state before the call and compare both relays after it.
 */
#include "control/relays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <utility>
#include <vector>

namespace tk::control {
namespace {

// Gives the nearest double under x, to probe a threshold from just below: 100 is inside a band
// starting at 100, Below(100) is not.
double Below(double x) { return std::nextafter(x, -std::numeric_limits<double>::infinity()); }

// A condition and the relay state it gives at each of a few temperatures.
struct ConditionCase {
    const char* name;
    RelayCondition condition;
    std::vector<std::pair<double, bool>> stateAt;
};

void PrintTo(const ConditionCase& c, std::ostream* os) { *os << c.name; }

class ConditionTest : public testing::TestWithParam<ConditionCase> {};

TEST_P(ConditionTest, StateFollowsTemperature) {
    const ConditionCase& c = GetParam();
    for (const auto& [temperature, on] : c.stateAt) {
        EXPECT_EQ(RelayConditionHolds(c.condition, temperature), on) << "at " << temperature;
    }
}

// At equality a greater-than row holds and a less-than row does not. In the band from 100 to 150,
// 100 passes both 100 >= 100 and 100 < 150, while 150 fails 150 < 150. The case names end up in
// the test names, so they must be unique.
INSTANTIATE_TEST_SUITE_P(
    Relay, ConditionTest,
    testing::Values(
        ConditionCase{"defaults_on_below_zero",
                      {},
                      {{-0.5, true}, {Below(0), true}, {0, false}, {25, false}}},
        ConditionCase{
            "band_includes_lower_edge",
            {kGreaterThanRow, 100, kAndRow, kLessThanRow, 150},
            {{Below(100), false}, {100, true}, {149.9, true}, {150, false}, {200, false}}},
        ConditionCase{"outside_band_with_or",
                      {kLessThanRow, 100, kOrRow, kGreaterThanRow, 200},
                      {{99.9, true}, {100, false}, {Below(200), false}, {200, true}, {500, true}}},
        ConditionCase{"empty_band_always_off",
                      {kGreaterThanRow, 200, kAndRow, kLessThanRow, 100},
                      {{50, false}, {100, false}, {150, false}, {200, false}, {250, false}}},
        // Any row but the first compares "greater than or equal" and combines with "or".
        ConditionCase{"other_rows_are_greater_and_or",
                      {5, 100, -1, 7, 300},
                      {{99, false}, {100, true}, {300, true}}}),
    [](const testing::TestParamInfo<ConditionCase>& info) { return std::string(info.param.name); });

TEST(Relay, OnlyRelaysInTemperatureModeAreEvaluated) {
    const RelayCondition onBelow50{kLessThanRow, 50, kAndRow, kLessThanRow, 50};
    struct Case {
        RelayMode mode1;
        RelayMode mode2;
        RelayStates expected;
    };
    // At 20 the condition holds for both relays, so an expected false can come only from the mode.
    for (const Case c : {Case{RelayMode::kTemperature, RelayMode::kTemperature, {true, true}},
                         Case{RelayMode::kTemperature, RelayMode::kManual, {true, false}},
                         Case{RelayMode::kProgrammed, RelayMode::kTemperature, {false, true}},
                         Case{RelayMode::kManual, RelayMode::kProgrammed, {false, false}}}) {
        RelayStates states{false, false};
        EvaluateRelayConditions({c.mode1, onBelow50}, {c.mode2, onBelow50}, 20, states);
        EXPECT_EQ(states, c.expected);
    }
    // Relay 2 is switched off by its own condition while relay 1 keeps its manual state.
    RelayStates states{true, true};
    // 80 is not below 50, and relay 1 starts on, so evaluating it by mistake would show as a
    // switch to off.
    EvaluateRelayConditions({RelayMode::kManual, onBelow50}, {RelayMode::kTemperature, onBelow50},
                            80, states);
    EXPECT_EQ(states, (RelayStates{true, false}));
}

TEST(Relay, OnAndOffButtonsOnlyInManualMode) {
    EXPECT_TRUE(RelayButtonsEnabled(RelayMode::kManual));
    EXPECT_FALSE(RelayButtonsEnabled(RelayMode::kTemperature));
    EXPECT_FALSE(RelayButtonsEnabled(RelayMode::kProgrammed));
}

// Bits 1 and 2 switch relay 1 on and off, bits 4 and 8 do the same for relay 2, and off wins if
// both are set. So 3 (1 + 2) ends with relay 1 off, and 5 (1 + 4) switches both on. A relay
// outside programmed mode keeps its state.
TEST(Relay, RowFlagRule) {
    constexpr auto kProg = RelayMode::kProgrammed;
    constexpr auto kMan = RelayMode::kManual;
    constexpr auto kTemp = RelayMode::kTemperature;
    struct Case {
        int flags;
        RelayMode mode1;
        RelayMode mode2;
        RelayStates before;
        RelayStates after;
    };
    const std::vector<Case> cases = {
        {3, kProg, kProg, {false, false}, {false, false}},  // on, then off: ends off
        {3, kProg, kProg, {true, true}, {false, true}},
        {12, kProg, kProg, {true, true}, {true, false}},
        {5, kProg, kProg, {false, false}, {true, true}},
        {5, kMan, kProg, {false, false}, {false, true}},  // relay 1 ignores the row
        {5, kProg, kTemp, {false, false}, {true, false}},
        {10, kProg, kProg, {true, true}, {false, false}},
        {16, kProg, kProg, {true, false}, {true, false}},  // no relay bits: both as they were
        {0, kProg, kProg, {false, true}, {false, true}},
        {1 | 4 | 16 | 32, kProg, kProg, {false, false}, {true, true}},  // other bits ignored
    };
    for (const Case& c : cases) {
        RelayStates states = c.before;
        ApplyRowFlags(c.flags, c.mode1, c.mode2, states);
        EXPECT_EQ(states, c.after) << "flags " << c.flags;
    }
}

}  // namespace
}  // namespace tk::control
