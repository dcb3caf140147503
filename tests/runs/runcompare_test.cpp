#include "runs/runcompare.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tk::runs {
namespace {

// A firing: 100 to 1000 °C in 90 min (10 °C/min), held 60 min, cooled to 100 °C in 180 min.
const std::vector<CurvePoint> kFiring = {{0, 100}, {90, 1000}, {150, 1000}, {330, 100}};

TEST(ReferenceLead, MinutesComeFromWhereTheReferencePassedTheLiveTemperatureTheSameWay) {
    struct Case {
        const char* name;
        double now;
        double live;
        int trend;
        double delta;
        std::optional<double> ahead;
    };
    const Case cases[] = {
        // At minute 40 the reference is at 500; the live run is at 530, which the reference
        // reached at minute 43: 3 minutes ahead.
        {"ahead while heating", 40, 530, 0, 30, 3.0},
        {"behind while heating", 40, 460, 0, -40, -4.0},
        // Cooling at minute 240 the reference is at 550; at 600 °C the live run is where the
        // reference was at minute 230 on its way down (not at minute 50 on its way up).
        {"behind while cooling", 240, 600, 0, 50, -10.0},
        {"ahead while cooling", 240, 500, -1, -50, 10.0},
        // In the hold, a live run still rising at 990 °C is where the reference was at 89 min.
        {"still rising in the hold", 120, 990, +1, -10, -31.0},
        // Above the reference's top there is no crossing: only degrees.
        {"above the top", 120, 1010, +1, 10, std::nullopt},
        {"on time", 10, 200, 0, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lead = CompareWithReference(kFiring, c.now, c.live, c.trend);
        ASSERT_TRUE(lead.has_value());
        EXPECT_NEAR(lead->deltaC, c.delta, 1e-9);
        ASSERT_EQ(lead->aheadMin.has_value(), c.ahead.has_value());
        if (c.ahead) {
            EXPECT_NEAR(*lead->aheadMin, *c.ahead, 1e-9);
        }
    }
}

TEST(ReferenceLead, NothingOutsideTheReferenceOrWithoutACurve) {
    EXPECT_FALSE(CompareWithReference(kFiring, -1, 100));
    EXPECT_FALSE(CompareWithReference(kFiring, 331, 100));
    EXPECT_FALSE(CompareWithReference(std::vector<CurvePoint>{{0, 20}}, 0, 20));
    EXPECT_FALSE(CompareWithReference({}, 0, 20));
    EXPECT_FALSE(CompareWithReference(kFiring, 10, std::nan("")));
}

TEST(ReferenceLead, Text) {
    struct Case {
        ReferenceLead lead;
        const char* text;
    };
    const Case cases[] = {
        {{3.2, 4.4}, "+3.2 °C, 4 min ahead of reference"},
        {{-1.04, -12.0}, "-1.0 °C, 12 min behind reference"},
        {{-0.04, 0.3}, "+0.0 °C, on time with reference"},
        {{5.0, std::nullopt}, "+5.0 °C from reference"},
    };
    for (const Case& c : cases) EXPECT_EQ(ReferenceLeadText(c.lead), c.text);
}

TEST(PlannedCurve, RowsToPointsUpToTheRowThatEndsTheProgram) {
    const std::vector<std::pair<double, double>> rows = {{20, 60}, {600, 30}, {600, 0}, {900, 5}};
    const std::vector<CurvePoint> expected = {{0, 20}, {60, 600}, {90, 600}};
    EXPECT_EQ(PlannedCurve(rows), expected);
    EXPECT_TRUE(PlannedCurve({}).empty());
}

TEST(EffortNote, MoreEnergyOrTimeThanTheReferenceGetsANote) {
    RunEffort reference{14, 1000.0, true, {60, 30, 0}};
    struct Case {
        const char* name;
        RunEffort run;
        std::optional<std::string> note;
    };
    const Case cases[] = {
        {"22 % more energy",
         {20, 1220.0, true, {60, 30, 0}},
         "needed 22 % more energy than run 14 with the same program: worn elements or a failing "
         "relay?"},
        {"15 % is within", {20, 1150.0, true, {60, 32, 0}}, std::nullopt},
        {"row 2 took 20 % longer",
         {20, 1000.0, true, {61, 36, 0}},
         "needed 20 % more time in row 2 than run 14 with the same program: worn elements or a "
         "failing relay?"},
        {"both",
         {20, 1300.0, true, {70, 30, 0}},
         "needed 30 % more energy and 17 % more time in row 1 than run 14 with the same program: "
         "worn elements or a failing relay?"},
        // A run cut short is not compared by its energy, and a row it never left not by time.
        {"stopped early",
         {20, 5000.0, false, {90, 0, 0}},
         "needed 50 % more time in row 1 than run 14 with the same program: worn elements or a "
         "failing relay?"},
        {"less of both", {20, 500.0, true, {50, 20, 0}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EffortNote(c.run, reference), c.note);
    }
    // A reference that never heated gives no energy share.
    EXPECT_FALSE(EffortNote({20, 100.0, true, {}}, {14, 0.0, true, {}}));
}

}  // namespace
}  // namespace tk::runs
