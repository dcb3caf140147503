// The alarm settings in config.ini: kept after the broker's, read back as written, a value out of
// its range refused at its own record, and a file written before them reads their defaults.

#include <gtest/gtest.h>

#include "settings/settings_support.h"
#include "settings/settingsformat.h"

namespace tk::settings {
namespace {

using testing::Lines;
using testing::Models;
using testing::SaveSide;

std::vector<std::string> Shown(const common::AlarmSettings& a) {
    return {std::to_string(a.desktop),
            std::to_string(a.sound),
            a.pushUrl,
            std::to_string(a.pushNtfy),
            a.pushTokenFile,
            std::to_string(a.repeatMinutes),
            std::to_string(a.unloadTempC),
            std::to_string(a.holdbackWaitMinutes),
            std::to_string(a.deviationC)};
}

TEST(AlarmSettings, ReadBackAsWritten) {
    Models models;
    common::AlarmSettings& a = models.choices.alarms;
    a.desktop = false;
    a.sound = false;
    a.pushUrl = "https://ntfy.example.org/kiln-3,a";
    a.pushNtfy = true;
    a.pushTokenFile = "/home/op/.config/thermokit/push \"token\"";
    a.repeatMinutes = 15;
    a.unloadTempC = 62.5;
    a.holdbackWaitMinutes = 45;
    a.deviationC = 25;
    const SaveSide save(models);
    const std::string file = WriteSettingsText(save.Source());
    const auto lines = Lines(file);
    ASSERT_EQ(lines.size(), SettingsRecords().size());
    EXPECT_EQ(lines[77], "\"https://ntfy.example.org/kiln-3,a\"");

    Models loaded;
    const SettingsReadResult result = ReadSettingsText(file, loaded.Targets());
    ASSERT_TRUE(result.Ok()) << result.FailedRecord();
    a.pushTokenFile = "/home/op/.config/thermokit/push token";  // a quote is never kept
    EXPECT_EQ(Shown(loaded.choices.alarms), Shown(a));
}

TEST(AlarmSettings, AFileWithoutThemReadsTheDefaults) {
    Models models;
    models.choices.alarms.repeatMinutes = 3;
    const SaveSide save(models);
    const auto before = SettingsRecords().first(75);
    Models loaded;
    loaded.choices.alarms.repeatMinutes = 10;
    const SettingsReadResult result =
        ReadSettingsText(WriteSettingsText(save.Source(), before), loaded.Targets());
    EXPECT_TRUE(result.Ok());
    EXPECT_EQ(result.recordsApplied, 75);
    EXPECT_EQ(Shown(loaded.choices.alarms), Shown(common::AlarmSettings{}));
}

TEST(AlarmSettings, AValueOutOfItsRangeFailsAtItsRecord) {
    const std::pair<std::size_t, const char*> cases[] = {
        {75, "3"},    // desktop is a box: 0, 1 or 2
        {80, "0"},    // repeat at least every minute
        {80, "2.5"},  // whole minutes
        {81, "-1"},   // unload temperature
        {82, "-5"},   // holdback wait
        {83, "abc"},  // deviation
    };
    Models models;
    const SaveSide save(models);
    const auto lines = Lines(WriteSettingsText(save.Source()));
    for (const auto& [index, value] : cases) {
        std::vector<std::string> changed = lines;
        changed[index] = value;
        Models loaded;
        const SettingsReadResult result =
            ReadSettingsText(testing::Joined(changed), loaded.Targets());
        EXPECT_FALSE(result.Ok()) << index << ' ' << value;
        EXPECT_EQ(result.FailedRecord(), static_cast<int>(index) + 1) << value;
    }
}

}  // namespace
}  // namespace tk::settings
