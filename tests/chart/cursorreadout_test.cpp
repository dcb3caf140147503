/*
 * Checks the text shown for a cursor position on the chart. Each case builds settings by passing
 * texts through a ChartModel, then hands them with a canvas point to ReadCursor. Points on or
 * inside a panel frame must give exact time and temperature strings, and points outside must give
 * an empty readout.
 */
#include "chart/cursorreadout.h"

#include <gtest/gtest.h>

#include <string>

#include "chart/chartmodel.h"

namespace tk::chart {
namespace {

// Applied settings as the model reads them from the texts.
ChartSettings Applied(const ChartSettingsText& texts) {
    // The reset brings in maxTime and the read brings in the scales; without the reset a case's
    // sweep length would not take effect. The settings are returned by value, since the model ends
    // with this function.
    ChartModel model;
    model.ResetChart(texts, 0);
    model.ReadChartSettings(texts);
    return model.Settings();
}

// Boxes not named here keep their ChartSettingsText defaults.
ChartSettingsText Texts(std::string maxTime, std::string upperMin, std::string upperMax,
                        std::string lowerMin = "10", std::string lowerMax = "20") {
    ChartSettingsText texts;
    texts.maxTime = std::move(maxTime);
    texts.upperMin = std::move(upperMin);
    texts.upperMax = std::move(upperMax);
    texts.lowerMin = std::move(lowerMin);
    texts.lowerMax = std::move(lowerMax);
    return texts;
}

// Coordinates are canvas units with y growing upwards. The expected strings include the leading
// character: a space for zero or positive values, a minus sign for negative ones.
struct ReadoutCase {
    const char* what;
    ChartSettingsText texts;
    double x, y;
    const char* time;
    const char* temperature;
};

TEST(CursorReadoutTest, ReadsTimeAndTemperatureInsideBothPanels) {
    const ChartSettingsText standard = Texts("100", "0", "100");
    // The upper panel spans y = 168 to 410, so y = 289 is 121/242, or half the scale. On the 100
    // to 0 scale, y = 200 gives 100 - 100 * 32/242 = 86.777. The lower panel spans 35 to 133, so y
    // = 84 is halfway from 10 to 20. In the tie cases, one unit is 15.125/242 or 28.3125/453, both
    // exactly 1/16.
    const ReadoutCase cases[] = {
        // t = 49.8896... becomes 49.89 at three decimals, then 49.9 at three figures.
        {"middle of the upper panel", standard, 281, 289, " 49.9 minutes", " 50 °C"},
        {"left frame line", standard, 55, 289, " 0 minutes", " 50 °C"},
        {"right frame line", Texts("7.777", "0", "100"), 508, 289, " 7.78 minutes", " 50 °C"},
        {"right frame line, shortest sweep", Texts("0", "0", "100"), 508, 289, " .01 minutes",
         " 50 °C"},
        {"upper bottom line reads UpperMin to three decimals", Texts("100", "-12.3456", "100"), 281,
         168, " 49.9 minutes", "-12.346 °C"},
        {"upper top line reads UpperMax", standard, 281, 410, " 49.9 minutes", " 100 °C"},
        {"upside-down scale: bottom reads UpperMin", Texts("100", "100", "0"), 281, 168,
         " 49.9 minutes", " 100 °C"},
        {"upside-down scale: top reads UpperMax", Texts("100", "100", "0"), 281, 410,
         " 49.9 minutes", " 0 °C"},
        {"upside-down scale: above the bottom", Texts("100", "100", "0"), 100, 200, " 9.93 minutes",
         " 86.777 °C"},
        {"lower panel middle, also in degrees", standard, 281, 84, " 49.9 minutes", " 15 °C"},
        {"lower bottom line reads LowerMin", standard, 55, 35, " 0 minutes", " 10 °C"},
        {"lower top line reads LowerMax", standard, 508, 133, " 100 minutes", " 20 °C"},
        {"negative lower scale", Texts("100", "0", "100", "-30", "-20"), 281, 35, " 49.9 minutes",
         "-30 °C"},
        // 1/16 is exact in binary: 62.5 thousandths round to the even 62, 187.5 to 188.
        {"temperature tie to even, down", Texts("100", "0", "15.125"), 55, 169, " 0 minutes",
         " .062 °C"},
        {"temperature tie to even, up", Texts("100", "0", "15.125"), 55, 171, " 0 minutes",
         " .188 °C"},
        {"time tie to even", Texts("28.3125", "0", "100"), 56, 168, " .062 minutes", " 0 °C"},
        // A scale so large that a thousand times it overflows still reads as a number.
        {"huge scale maximum", Texts("100", "0", "5e305"), 55, 410, " 0 minutes", " 5E+305 °C"},
    };
    for (const ReadoutCase& c : cases) {
        const CursorReadout readout = ReadCursor(c.x, c.y, Applied(c.texts));
        EXPECT_EQ(readout.time, c.time) << c.what;
        EXPECT_EQ(readout.temperature, c.temperature) << c.what;
    }
}

TEST(CursorReadoutTest, OutsideThePanelFramesBothTextsAreEmpty) {
    const ChartSettings settings = Applied(Texts("100", "0", "100"));
    // Most points lie one unit beyond a frame line. The lines themselves still give a reading, as
    // the test above shows for x = 55 and 508.
    const struct {
        const char* what;
        double x, y;
    } cases[] = {
        {"left margin, vertical title", 54, 289},
        {"right margin", 509, 289},
        {"chart title", 281, 411},
        {"between the panels", 281, 167},
        {"between the panels, top", 281, 134},
        {"below the lower panel", 281, 34},
        {"canvas corner", 0, 0},
        {"upper tick labels", 20, 300},
    };
    for (const auto& c : cases) {
        // Comparing the whole readout means neither text may be filled alone: x = 281 is a valid
        // time, yet at y = 167 it must not be shown.
        EXPECT_EQ(ReadCursor(c.x, c.y, settings), CursorReadout{}) << c.what;
    }
}

}  // namespace
}  // namespace tk::chart
