#include "common/valuefield.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tk::common {
namespace {

struct CommitCase {
    FieldCheck check;
    const char* typed;
    const char* caption;
};

// What each field's editor writes on Enter; the bounds differ from field to field on purpose.
TEST(CommittedCaption, AppliesEachFieldsCheck) {
    const CommitCase cases[] = {
        // Manual power: the only field that rewrites the number it keeps.
        {FieldCheck::kManualPower, "50", " 50"},
        {FieldCheck::kManualPower, "50abc", " 50"},
        {FieldCheck::kManualPower, "0.5", " .5"},
        {FieldCheck::kManualPower, "-1", "0"},
        {FieldCheck::kManualPower, "100.5", "100"},
        {FieldCheck::kManualPower, "abc", " 0"},
        // ADC zero: clamped to a 16-bit count, otherwise as typed.
        {FieldCheck::kAdcZero, "70000", "65535"},
        {FieldCheck::kAdcZero, "-1", "0"},
        {FieldCheck::kAdcZero, "12abc", "12abc"},
        {FieldCheck::kAdcZero, "65535", "65535"},
        // ADC gain: 0 or below.
        {FieldCheck::kAdcGain, "0", "0.001"},
        {FieldCheck::kAdcGain, "-5", "0.001"},
        {FieldCheck::kAdcGain, "472.5", "472.5"},
        // Samples: anything below 1.
        {FieldCheck::kAdcSamples, "0.5", "1"},
        {FieldCheck::kAdcSamples, "1", "1"},
        {FieldCheck::kAdcSamples, " 20 ", " 20 "},
        // Skip values: 0 or below, so 0.5 passes.
        {FieldCheck::kLogSkip, "0", "1"},
        {FieldCheck::kLogSkip, "0.5", "0.5"},
        // Kp, Td and their factors: negative only.
        {FieldCheck::kNonNegative, "-3", "0"},
        {FieldCheck::kNonNegative, "2.5", "2.5"},
        {FieldCheck::kNonNegative, "0", "0"},
        // Ti and its factor: negative only, replaced by a small positive time.
        {FieldCheck::kIntegralTime, "0", "0"},
        {FieldCheck::kIntegralTime, "-0.1", "0.001"},
        {FieldCheck::kIntegralTime, "100", "100"},
        // Setpoint and relay thresholds: no check at all.
        {FieldCheck::kNone, "abc", "abc"},
        {FieldCheck::kNone, "-273.15", "-273.15"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CommittedCaption(c.check, c.typed), c.caption)
            << "check " << static_cast<int>(c.check) << ", typed \"" << c.typed << '"';
    }
}

TEST(ValueField, ValueIsTheLeadingNumberOfTheCaption) {
    ValueField zero("16000", FieldCheck::kAdcZero);
    EXPECT_EQ(zero.Value(), 16000);
    zero.Commit("12abc");
    EXPECT_EQ(zero.Caption(), "12abc");
    EXPECT_EQ(zero.Value(), 12);

    ValueField threshold("0");
    threshold.Commit("abc");
    EXPECT_EQ(threshold.Caption(), "abc");
    EXPECT_EQ(threshold.Value(), 0);
}

TEST(ValueField, ListenersHearEveryCaptionWriteUntilTheirSubscriptionEnds) {
    ValueField field("0");
    std::vector<std::string> heard;
    auto subscription = field.Subscribe([&heard](const std::string& c) { heard.push_back(c); });
    field.SetCaption(" 472");
    field.SetCaption(" 472");
    field.Commit("-3");
    EXPECT_EQ(heard, (std::vector<std::string>{" 472", " 472", "-3"}));

    subscription.Reset();
    field.SetCaption("9");
    EXPECT_EQ(heard.size(), 3u);
}

TEST(ValueField, CommitHookRunsBeforeTheCaptionIsWritten) {
    ValueField setpoint("0");
    std::string captionSeenByHook = "not called";
    setpoint.SetCommitHook([&] { captionSeenByHook = setpoint.Caption(); });
    setpoint.Commit("150");
    EXPECT_EQ(captionSeenByHook, "0");
    EXPECT_EQ(setpoint.Caption(), "150");

    // A direct write (settings loader) is not an operator's entry.
    captionSeenByHook = "not called";
    setpoint.SetCaption("20");
    EXPECT_EQ(captionSeenByHook, "not called");
}

TEST(ValueField, ASubscriptionMayOutliveItsFieldOrUnsubscribeWhileBeingTold) {
    ValueField::Subscription outliving;
    {
        ValueField field("1");
        outliving = field.Subscribe([](const std::string&) {});
        EXPECT_TRUE(outliving.Connected());
    }
    EXPECT_FALSE(outliving.Connected());
    outliving.Reset();  // must not touch the destroyed field

    ValueField field("1");
    int secondCalls = 0;
    ValueField::Subscription second;
    auto first = field.Subscribe([&second](const std::string&) { second.Reset(); });
    second = field.Subscribe([&secondCalls](const std::string&) { ++secondCalls; });
    field.SetCaption("2");
    EXPECT_EQ(secondCalls, 0);
}

}  // namespace
}  // namespace tk::common
