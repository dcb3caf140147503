#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tk::chart {

// The chart's settings as the operator typed them: the texts of the settings boxes and the states
// of the three "Show" check boxes. Defaults are the design values.
struct ChartSettingsText {
    std::string maxTime = "100";  // minutes
    std::string chartTitle = "My chart title (00/00/00)";
    std::string upperXTitle = "Time (minutes)";
    std::string upperYTitle = "Process & setpoint temperature (°C)";
    std::string lowerXTitle = "Time (minutes)";
    std::string lowerYTitle = "Ambient (°C)";
    std::string upperMin = "0";
    std::string upperMax = "100";
    std::string lowerMin = "10";
    std::string lowerMax = "20";
    std::string xGridCount = "10";
    std::string upperYGridCount = "5";
    std::string lowerYGridCount = "2";
    bool showXGrid = false;
    bool showUpperYGrid = false;
    bool showLowerYGrid = false;
    std::string drawWidth = "2";  // pixels
};

// The chart's variables as read from the texts, limits and corrections applied. These are the
// applied values the settings file saves. The defaults are what the default texts read as.
struct ChartSettings {
    double MaxTime = 100.0;  // minutes, 0.01 to 1000
    std::string ChartTitle = "My chart title (00/00/00)";
    std::string UpperXTitle = "Time (minutes)";
    std::string UpperYTitle = "Process & setpoint temperature (°C)";
    std::string LowerXTitle = "Time (minutes)";
    std::string LowerYTitle = "Ambient (°C)";
    double UpperMin = 0.0;
    double UpperMax = 100.0;  // never equal to UpperMin; below it the axis is upside down
    double LowerMin = 10.0;
    double LowerMax = 20.0;
    std::int32_t XGridCount = 10;  // intervals, 1 to 50
    std::int32_t UpperYGridCount = 5;
    std::int32_t LowerYGridCount = 2;
    bool ShowXGrid = false;
    bool ShowUpperYGrid = false;
    bool ShowLowerYGrid = false;
    std::int16_t DrawWidth = 2;  // pixels, 1 to 10

    bool operator==(const ChartSettings&) const = default;
};

inline constexpr double kMinMaxTime = 0.01;
inline constexpr double kMaxMaxTime = 1000.0;
inline constexpr std::int32_t kMinGridCount = 1;
inline constexpr std::int32_t kMaxGridCount = 50;
inline constexpr std::int16_t kMinDrawWidth = 1;
inline constexpr std::int16_t kMaxDrawWidth = 10;
// What a scale maximum equal to its minimum is raised by.
inline constexpr double kScaleMaxStep = 0.00001;

/// Time span of a sweep in minutes: the leading number of the text, limited to 0.01..1000.
double MaxTimeFromText(std::string_view text);

/// Grid interval count: the leading number of the text rounded half to even, limited to 1..50
/// (values beyond the integer range included).
std::int32_t GridCountFromText(std::string_view text);

/// Trace pen width in pixels: the leading number rounded half to even, limited to 1..10.
std::int16_t DrawWidthFromText(std::string_view text);

/// A scale maximum as applied: a maximum equal to its minimum becomes minimum + 0.00001 (the next
/// representable value where the minimum is too large for that step to register), so the span
/// is never zero. A maximum below its minimum is kept and turns the axis upside down.
double CorrectedScaleMax(double min, double max);

}  // namespace tk::chart
