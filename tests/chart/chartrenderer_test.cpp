/*
 * Draws chart models off screen and checks the canvas pixel by pixel. MakeModel resets a model,
 * reads its settings and feeds it samples; a ChartRenderer then draws it, and small helpers count,
 * list or box the pixels of one colour. The first tests fix where frames, ticks, traces, grid and
 * titles stand, with positions worked out by hand from the scales. The later ones feed a run of
 * ticks to one renderer that keeps its canvas between them and compare the result with a redraw
 * from scratch, so the picture must not depend on what was drawn before.
 */
#include "chart/chartrenderer.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "chart/chartmodel.h"
#include "common/clock.h"

namespace tk::chart {
namespace {

using common::ClockMs;

// The chart's colours, written out here rather than taken from the renderer.
constexpr QRgb kBlack = qRgb(0, 0, 0);
constexpr QRgb kMask = qRgb(20, 20, 20);
constexpr QRgb kGrid = qRgb(100, 100, 100);
constexpr QRgb kCyan = qRgb(0, 255, 255);
constexpr QRgb kRed = qRgb(255, 0, 0);
// The setpoint in the upper panel and the ambient in the lower one share this green. Tests that
// look for one of them limit the rows or pick a row that the other cannot reach.
constexpr QRgb kGreen = qRgb(0, 255, 0);
constexpr QRgb kWhite = qRgb(255, 255, 255);

// Pixel rows and columns of the panels (rows counted from the top).
constexpr int kFrameLeftCol = 55;
// With the frame lines on columns 55 and 508 the time axis is 453 pixels long, and the interior,
// where traces may show, is columns 56 to 507.
constexpr int kFrameRightCol = 508;
constexpr int kUpperTopRow = 30;      // y 410
constexpr int kUpperBottomRow = 272;  // y 168
constexpr int kLowerTopRow = 307;     // y 133
constexpr int kLowerBottomRow = 405;  // y 35

// One tick's input. The time is a clock reading, which equals the time into the first sweep
// because MakeModel resets at clock 0.
struct Sample {
    ClockMs ms;
    double process;
    double setpoint;
    double ambient;
};

// A model reset at clock 0 with the given texts, then fed the samples tick by tick.
std::unique_ptr<ChartModel> MakeModel(const ChartSettingsText& texts,
                                      const std::vector<Sample>& samples) {
    // Both calls are needed: MaxTime is taken over by ResetChart, while changed scales and grid
    // counts are taken over by ReadChartSettings.
    auto model = std::make_unique<ChartModel>();
    model->ResetChart(texts, 0);
    model->ReadChartSettings(texts);
    for (const Sample& s : samples) model->AddChartSample(s.ms, s.process, s.setpoint, s.ambient);
    return model;
}

// Scales with whole-pixel mappings: upper y = 168 + value, lower y = 35 + value, and a 10 minute
// sweep (one minute is 45.3 pixels).
ChartSettingsText PixelScales() {
    // 242 is the height of the upper panel (410 - 168) and 98 that of the lower one (133 - 35),
    // which makes one unit of value one pixel.
    ChartSettingsText texts;
    texts.maxTime = "10";
    texts.upperMin = "0";
    texts.upperMax = "242";
    texts.lowerMin = "0";
    texts.lowerMax = "98";
    return texts;
}

// The alpha byte is forced to 0xff, as qRgb sets it, so that comparing with the constants above
// depends on the colour alone.
QRgb At(const QImage& image, int col, int row) { return image.pixel(col, row) | 0xff000000u; }

// Strict comparisons leave the frame lines out: columns 56 to 507 and rows 31 to 271 count as
// interior.
bool InUpperInterior(int col, int row) {
    return col > kFrameLeftCol && col < kFrameRightCol && row > kUpperTopRow &&
           row < kUpperBottomRow;
}

bool InLowerInterior(int col, int row) {
    return col > kFrameLeftCol && col < kFrameRightCol && row > kLowerTopRow &&
           row < kLowerBottomRow;
}

// Both corners are included, here and in the helpers below, so columns 0 to 528 and rows 0 to 440
// cover the whole canvas.
int CountColour(const QImage& image, QRgb colour, int col0, int row0, int col1, int row1) {
    int count = 0;
    for (int row = row0; row <= row1; ++row)
        for (int col = col0; col <= col1; ++col) count += At(image, col, row) == colour;
    return count;
}

// Rows of one column that hold the colour.
std::vector<int> RowsOf(const QImage& image, QRgb colour, int col, int row0, int row1) {
    std::vector<int> rows;
    for (int row = row0; row <= row1; ++row)
        if (At(image, col, row) == colour) rows.push_back(row);
    return rows;
}

std::vector<int> ColsOf(const QImage& image, QRgb colour, int row, int col0, int col1) {
    std::vector<int> cols;
    for (int col = col0; col <= col1; ++col)
        if (At(image, col, row) == colour) cols.push_back(col);
    return cols;
}

// Starts inside out, with left and top far beyond the canvas and right and bottom at -1, so the
// first matching pixel sets all four sides. The centres mean something only when Empty() is false.
struct Box {
    int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
    bool Empty() const { return right < 0; }
    double CentreCol() const { return (left + right) / 2.0; }
    double CentreRow() const { return (top + bottom) / 2.0; }
};

Box BoxOf(const QImage& image, QRgb colour, int col0, int row0, int col1, int row1) {
    Box box;
    for (int row = row0; row <= row1; ++row) {
        for (int col = col0; col <= col1; ++col) {
            if (At(image, col, row) != colour) continue;
            box.left = std::min(box.left, col);
            box.right = std::max(box.right, col);
            box.top = std::min(box.top, row);
            box.bottom = std::max(box.bottom, row);
        }
    }
    return box;
}

// Returns -1 when the colour does not occur, a value no real column can have, so a caller can tell
// "nothing found" from a mean at the left edge.
double MeanColOf(const QImage& image, QRgb colour, int col0, int row0, int col1, int row1) {
    double sum = 0;
    int count = 0;
    for (int row = row0; row <= row1; ++row) {
        for (int col = col0; col <= col1; ++col) {
            if (At(image, col, row) != colour) continue;
            sum += col;
            ++count;
        }
    }
    return count ? sum / count : -1.0;
}

class ChartRendererTest : public ::testing::Test {
protected:
    // The result refers to the fixture's one renderer, so a later Render may change the picture
    // behind it. A test that compares two drawings keeps the first as a QImage of its own.
    const QImage& Render(const ChartModel& model, unsigned layers = kAllLayers) {
        m_renderer.Render(model, layers);
        return m_renderer.Image();
    }

    ChartRenderer m_renderer;
};

TEST(CanvasPixelTest, YUpCoordinatesMapToRowsFromTheTop) {
    // The row is 440 minus y, so y 0 to 440 fills the 441 rows from the bottom up.
    EXPECT_EQ(CanvasRow(0), 440);
    EXPECT_EQ(CanvasRow(440), 0);
    EXPECT_EQ(CanvasRow(168), 272);
    EXPECT_EQ(CanvasRow(288.5), 152);  // 151.5 goes to the even row
    // A tie goes to the even pixel: 281.5 lies between 281 and 282 and gives 282. This is why the
    // middle time tick is looked for at column 282 further down.
    EXPECT_EQ(CanvasColumn(281.5), 282);
    EXPECT_EQ(CanvasColumn(100.3), 100);
}

TEST_F(ChartRendererTest, CanvasIsTheFixedSizeWithBlackInteriorsAndDarkMargins) {
    ChartModel model;
    const QImage& image = Render(model);
    EXPECT_EQ(image.size(), QSize(529, 441));
    EXPECT_EQ(At(image, 300, 150), kBlack);  // upper interior
    EXPECT_EQ(At(image, 300, 350), kBlack);  // lower interior
    EXPECT_EQ(At(image, 520, 200), kMask);   // right margin
    EXPECT_EQ(At(image, 440, 300), kMask);   // between the panels
    EXPECT_EQ(At(image, 0, 0), kMask);
    EXPECT_EQ(At(image, 528, 440), kMask);
    // The interiors are 452 columns by 241 + 97 rows, 152776 pixels. The equality also fails if a
    // grid line, a label or a trace leaves a pixel inside, since that pixel would no longer be
    // black.
    EXPECT_EQ(
        CountColour(image, kBlack, 0, 0, 528, 440),
        (507 - 56 + 1) * (271 - 31 + 1 + 404 - 308 + 1) - CountColour(image, kCyan, 0, 0, 528, 440))
        << "black is exactly the two interiors less the sweep line";
}

TEST_F(ChartRendererTest, FramesAreWhiteOnTheFrameRowsAndColumns) {
    // One sample 2.5 minutes into a 10 minute sweep: no trace, the sweep line at column 168.
    const auto model = MakeModel(PixelScales(), {{150000, 0, 0, 0}});
    // 2.5 of 10 minutes is a quarter of the axis: 55 + 453 / 4 = 168.25. That keeps the sweep line
    // away from columns 56, 300 and 507, which are expected to be black below.
    const QImage& image = Render(*model);
    for (const auto& [top, bottom] :
         {std::pair{kUpperTopRow, kUpperBottomRow}, std::pair{kLowerTopRow, kLowerBottomRow}}) {
        for (int col = kFrameLeftCol; col <= kFrameRightCol; ++col) {
            ASSERT_EQ(At(image, col, top), kWhite) << col << "," << top;
            ASSERT_EQ(At(image, col, bottom), kWhite) << col << "," << bottom;
        }
        for (int row = top; row <= bottom; ++row) {
            ASSERT_EQ(At(image, kFrameLeftCol, row), kWhite) << row;
            ASSERT_EQ(At(image, kFrameRightCol, row), kWhite) << row;
        }
        // One pixel in: interior; one pixel out: margin.
        const int mid = (top + bottom) / 2 + 1;
        EXPECT_EQ(At(image, kFrameLeftCol + 1, mid), kBlack);
        EXPECT_EQ(At(image, kFrameRightCol - 1, mid), kBlack);
        // The row tested is one below the panel's middle. With the default two divisions a value
        // tick of the lower panel stands left of the frame at row 356, so row 357 is the one that
        // shows plain margin.
        EXPECT_EQ(At(image, kFrameLeftCol - 1, mid), kMask);
        EXPECT_EQ(At(image, kFrameRightCol + 1, mid), kMask);
        EXPECT_EQ(At(image, 300, top + 1), kBlack);
        EXPECT_EQ(At(image, 300, bottom - 1), kBlack);
    }
}

TEST_F(ChartRendererTest, TickMarksStandOutsideTheFramesAtEveryGridPosition) {
    ChartSettingsText texts;
    texts.xGridCount = "4";       // time ticks at x 55, 168.25, 281.5, 394.75, 508
    texts.upperYGridCount = "5";  // upper value ticks at y 168, 216.4, 264.8, 313.2, 361.6, 410
    const auto model = MakeModel(texts, {});
    const QImage& image = Render(*model);
    for (int col : {55, 168, 282, 395, 508}) {
        EXPECT_EQ(RowsOf(image, kWhite, col, 273, 277), (std::vector<int>{273, 274, 275, 276, 277}))
            << "upper time tick at column " << col;
        EXPECT_EQ(RowsOf(image, kWhite, col, 406, 410), (std::vector<int>{406, 407, 408, 409, 410}))
            << "lower time tick at column " << col;
    }
    EXPECT_EQ(At(image, 169, 275), kMask) << "no tick between positions";
    // Column 52 cuts through the value ticks: it lies right of the value labels, which end before
    // column 48, and left of the frame at 55.
    std::vector<int> tickRows;
    for (int row = kUpperTopRow; row <= kUpperBottomRow; ++row)
        if (At(image, 52, row) == kWhite) tickRows.push_back(row);
    // Each row is 440 minus y, rounded: y 216.4 gives 223.6 and so row 224, y 361.6 gives 78.4 and
    // so row 78.
    EXPECT_EQ(tickRows, (std::vector<int>{30, 78, 127, 175, 224, 272}));
}

struct SweepCase {
    ClockMs elapsedMs;
    int col;
};

// GoogleTest finds this overload by the argument's type and uses it to name the failing parameter;
// without it the struct would be printed as raw bytes.
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.elapsedMs << " ms"; }

class SweepLineTest : public ChartRendererTest, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(SweepLineTest, CyanColumnAtTheTimeOfTheLatestTick) {
    // Traces high in the upper panel and low in the lower one, away from the rows looked at.
    ChartSettingsText texts = PixelScales();
    // Value 230 lies at y 398, row 42, and ambient 90 at y 125, row 315. Rows 100 to 271 and 330
    // to 404 are therefore free of traces, which would otherwise cover the line where it meets the
    // latest point.
    std::vector<Sample> samples{{0, 230, 230, 90}};
    // For the case at 0 ms the first sample is itself the latest tick, so no second one is added.
    if (GetParam().elapsedMs > 0) samples.push_back({GetParam().elapsedMs, 230, 230, 90});
    const auto model = MakeModel(texts, samples);
    const QImage& image = Render(*model);
    const int col = GetParam().col;
    EXPECT_EQ(RowsOf(image, kCyan, col, 100, 271).size(), 172u);
    EXPECT_EQ(RowsOf(image, kCyan, col, 330, 404).size(), 75u);
    // The total is compared with the column's own count rather than with a fixed number, because
    // the traces may hide some of the line's pixels.
    EXPECT_EQ(CountColour(image, kCyan, 0, 0, 528, 440),
              CountColour(image, kCyan, col, 0, col, 440))
        << "one column of cyan, nowhere else";
    EXPECT_EQ(At(image, col, kUpperTopRow), kWhite) << "the frame covers the line's end";
    EXPECT_EQ(At(image, col, kLowerBottomRow), kWhite);
}

INSTANTIATE_TEST_SUITE_P(
    ChartRenderer, SweepLineTest,
    ::testing::Values(SweepCase{0, 56},          // a sweep's first tick: x 55 clamped to 56
                      SweepCase{150000, 168},    // 2.5 minutes: x 168.25
                      SweepCase{599000, 507}));  // just before the end: x 507.2

class TraceWidthTest : public ChartRendererTest, public ::testing::WithParamInterface<int> {};

TEST_P(TraceWidthTest, TracesLieOnTheMappedRowsWithThePenWidth) {
    const int width = GetParam();
    ChartSettingsText texts = PixelScales();
    texts.drawWidth = std::to_string(width);
    // Process 50 at y 218 (row 222), setpoint 150 at y 318 (row 122), ambient 40 at y 75
    // (row 365), from 0 to 5 minutes (x 56 to 281.5).
    const auto model = MakeModel(texts, {{0, 50, 150, 40}, {300000, 50, 150, 40}});
    const QImage& image = Render(*model);
    for (const auto& [colour, row] :
         {std::pair{kRed, 222}, std::pair{kGreen, 122}, std::pair{kGreen, 365}}) {
        // Twelve rows to either side leave room for the widest pen tested, 10, and stay clear of
        // the other traces.
        const std::vector<int> rows = RowsOf(image, colour, 150, row - 12, row + 12);
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(width)) << "trace at row " << row;
        // As many rows as the width, spanning just that width from first to last, means that the
        // band has no gaps.
        EXPECT_EQ(rows.back() - rows.front() + 1, width) << "one solid band";
        EXPECT_TRUE(std::find(rows.begin(), rows.end(), row) != rows.end())
            << "the band covers the mapped row " << row;
    }
    // The trace ends at the latest point and starts at the interior's left edge.
    EXPECT_EQ(At(image, 56, 222), kRed);
    EXPECT_EQ(At(image, 282, 222), kRed);
    // The pen may run past the last point by about half its width, so the check starts beyond
    // that: at width 10 it looks at column 283 + 5 + 1 = 289.
    EXPECT_EQ(At(image, 283 + width / 2 + 1, 222), kBlack);
    // A process trace draws nothing in the lower panel and the ambient nothing in the upper.
    EXPECT_EQ(CountColour(image, kRed, 0, kLowerTopRow, 528, 440), 0);
}

INSTANTIATE_TEST_SUITE_P(ChartRenderer, TraceWidthTest, ::testing::Values(1, 2, 3, 4, 10));

TEST_F(ChartRendererTest, TracesCoverTheGridAndTheSweepLine) {
    ChartSettingsText texts = PixelScales();
    texts.showXGrid = true;
    texts.xGridCount = "4";
    texts.drawWidth = "1";
    // A descending process trace crosses the grid column 168 and the sweep line at 282.
    const auto model = MakeModel(texts, {{0, 200, 230, 90}, {300000, 10, 230, 90}});
    const QImage& image = Render(*model);
    const std::vector<int> atGrid = RowsOf(image, kRed, 168, 31, 271);
    ASSERT_FALSE(atGrid.empty());
    // The pixel just above the trace is still grey, which shows that the grid line does run here
    // and that the trace was drawn over it.
    EXPECT_EQ(At(image, 168, atGrid.front() - 1), kGrid);
    EXPECT_EQ(At(image, 282, 440 - (168 + 10)), kRed);
    // The trace falls about 0.84 rows per column, so two rows above its end it is already more
    // than two columns to the left, and the sweep line shows again.
    EXPECT_EQ(At(image, 282, 440 - (168 + 10) - 2), kCyan);
}

// The values to draw and the rows at which their traces are expected. Each trace is held inside
// its interior, so the rows are 31 or 271 for the process and 308 or 404 for the ambient.
struct ClampCase {
    double process;
    double ambient;
    int processRow;
    int ambientRow;
};

void PrintTo(const ClampCase& c, std::ostream* os) {
    *os << "process " << c.process << ", ambient " << c.ambient;
}

class TraceClampTest : public ChartRendererTest, public ::testing::WithParamInterface<ClampCase> {};

TEST_P(TraceClampTest, ValuesOutsideTheScaleRunAlongTheInteriorEdge) {
    const ClampCase c = GetParam();
    ChartSettingsText texts = PixelScales();
    texts.drawWidth = "1";
    // Two equal samples five minutes apart make each trace a level line, so column 150 meets it in
    // a single row at width 1.
    const auto model =
        MakeModel(texts, {{0, c.process, 100, c.ambient}, {300000, c.process, 100, c.ambient}});
    const QImage& image = Render(*model);
    EXPECT_EQ(RowsOf(image, kRed, 150, 0, 440), std::vector<int>{c.processRow});
    // The search starts at the lower panel because the setpoint, 100 at row 172, has the same
    // green.
    EXPECT_EQ(RowsOf(image, kGreen, 150, kLowerTopRow, 440), std::vector<int>{c.ambientRow});
}

// A value at the very end of a scale maps onto the frame line and is moved one pixel inward: 242
// gives y 410, which becomes 409, row 31. Infinities are held at the same edges as large finite
// values.
INSTANTIATE_TEST_SUITE_P(
    ChartRenderer, TraceClampTest,
    ::testing::Values(ClampCase{1e6, 1e6, 31, 308},     // above: y 409 and 132
                      ClampCase{-1e6, -1e6, 271, 404},  // below: y 169 and 36
                      ClampCase{242, 98, 31, 308},      // the scale maximum is the frame line
                      ClampCase{0, 0, 271, 404},        // and the minimum
                      ClampCase{std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(), 31, 404}));

TEST_F(ChartRendererTest, MasksHideEveryPartOfAWidePenOutsideTheInteriors) {
    ChartSettingsText texts = PixelScales();
    texts.drawWidth = "10";
    // Along the interior edges, from the left edge (x 55 clamps to 56) to the end of the axis,
    // with one excursion across each panel.
    const auto model = MakeModel(texts, {{0, 1e6, -1e6, 1e6},
                                         {300000, 1e6, -1e6, 1e6},
                                         {400000, -1e6, 1e6, -1e6},
                                         {599000, -1e6, 1e6, -1e6}});
    const QImage& image = Render(*model);
    // Trace pixels are sorted by where they lie. The count inside is needed as well, since a chart
    // without any traces would also have none outside.
    int outside = 0;
    int inside = 0;
    for (int row = 0; row < image.height(); ++row) {
        for (int col = 0; col < image.width(); ++col) {
            const QRgb c = At(image, col, row);
            if (c != kRed && c != kGreen) continue;
            (InUpperInterior(col, row) || InLowerInterior(col, row) ? inside : outside)++;
        }
    }
    EXPECT_EQ(outside, 0);
    EXPECT_GT(inside, 1000);
    // The half of the pen inside shows, against the edge.
    const std::vector<int> top = RowsOf(image, kRed, 80, 0, 440);
    ASSERT_FALSE(top.empty());
    EXPECT_EQ(top.front(), 31);
    EXPECT_EQ(top.back() - top.front() + 1, static_cast<int>(top.size()));
    // A pen 10 wide around row 31 has about half its rows above the interior. An even width has no
    // middle row, so 5 or 6 visible rows are both accepted.
    EXPECT_TRUE(top.size() == 5u || top.size() == 6u) << top.size();
    // The search ends at the upper panel's bottom frame, so that the setpoint is not mixed up with
    // the ambient, which is also green.
    const std::vector<int> bottom = RowsOf(image, kGreen, 80, 0, kUpperBottomRow);
    ASSERT_FALSE(bottom.empty());
    EXPECT_EQ(bottom.back(), 271);
    EXPECT_TRUE(bottom.size() == 5u || bottom.size() == 6u) << bottom.size();
    const std::vector<int> lower = RowsOf(image, kGreen, 80, kLowerTopRow, 440);
    ASSERT_FALSE(lower.empty());
    EXPECT_EQ(lower.front(), 308);
    EXPECT_TRUE(lower.size() == 5u || lower.size() == 6u) << lower.size();
}

TEST_F(ChartRendererTest, ASinglePointDrawsNoTrace) {
    const auto model = MakeModel(PixelScales(), {{0, 50, 150, 40}});
    const QImage& image = Render(*model);
    EXPECT_EQ(CountColour(image, kRed, 0, 0, 528, 440), 0);
    EXPECT_EQ(CountColour(image, kGreen, 0, 0, 528, 440), 0);
    // The first tick's sweep line stands at column 56, and row 200 is away from rows 222 and 122,
    // where the two upper traces would run.
    EXPECT_EQ(At(image, 56, 200), kCyan) << "the sweep line is still drawn";
}

TEST_F(ChartRendererTest, AValueThatIsNotANumberLeavesItsSegmentsOut) {
    const double nan = std::nan("");
    ChartSettingsText texts = PixelScales();
    texts.drawWidth = "1";
    // A segment needs a number at both ends, so a single NaN removes the two segments that meet
    // there. The process loses 0 to 1 and 1 to 2 minutes, the ambient 1 to 2 and 2 to 3.
    const auto model = MakeModel(
        texts,
        {{0, 50, 150, 40}, {60000, nan, 150, 40}, {120000, 50, 150, nan}, {180000, 50, 150, 40}});
    const QImage& image = Render(*model);
    // Process: only the segment from 2 to 3 minutes (x 145.6 to 190.9); ambient: 0 to 1 minute.
    EXPECT_EQ(ColsOf(image, kRed, 222, 0, 528).front(), 146);
    EXPECT_EQ(ColsOf(image, kRed, 222, 0, 528).back(), 191);
    EXPECT_EQ(ColsOf(image, kGreen, 365, 0, 528).front(), 56);
    EXPECT_EQ(ColsOf(image, kGreen, 365, 0, 528).back(), 100);
    EXPECT_EQ(ColsOf(image, kGreen, 122, 0, 528).back(), 191) << "the setpoint is whole";
}

TEST_F(ChartRendererTest, GridLinesOnlyWhenShown) {
    ChartSettingsText texts;
    texts.xGridCount = "4";
    texts.upperYGridCount = "5";
    texts.lowerYGridCount = "2";
    // The counts are set but the show flags keep their defaults, so a count alone must not draw
    // any grid.
    const auto hidden = MakeModel(texts, {});
    EXPECT_EQ(CountColour(Render(*hidden), kGrid, 0, 0, 528, 440), 0);

    texts.showXGrid = true;
    const auto xOnly = MakeModel(texts, {});
    const QImage& image = Render(*xOnly);
    EXPECT_EQ(ColsOf(image, kGrid, 150, 0, 528), (std::vector<int>{168, 282, 395}));
    EXPECT_EQ(ColsOf(image, kGrid, 350, 0, 528), (std::vector<int>{168, 282, 395}));
    // Column 300 lies between the vertical lines at 282 and 395, so grey found there could come
    // only from a horizontal line.
    EXPECT_TRUE(RowsOf(image, kGrid, 300, 0, 440).empty()) << "no horizontal grid";
}

TEST_F(ChartRendererTest, GridHasCountPlusOneLinesWithTheEdgeOnesUnderTheFrames) {
    ChartSettingsText texts;
    texts.xGridCount = "4";
    texts.upperYGridCount = "5";
    texts.lowerYGridCount = "2";
    texts.showXGrid = texts.showUpperYGrid = texts.showLowerYGrid = true;
    const auto model = MakeModel(texts, {});

    // The grid pass alone: count + 1 lines per axis, both panel edges included.
    const QImage& grid = Render(*model, kGridLayer);
    EXPECT_EQ(ColsOf(grid, kGrid, 150, 0, 528), (std::vector<int>{55, 168, 282, 395, 508}));
    EXPECT_EQ(RowsOf(grid, kGrid, 300, 0, 440),
              (std::vector<int>{30, 78, 127, 175, 224, 272, 307, 356, 405}));

    // Each line spans its panel's interior.
    texts.showUpperYGrid = texts.showLowerYGrid = false;
    const auto xGrid = MakeModel(texts, {});
    const std::vector<int> rows = RowsOf(Render(*xGrid, kGridLayer), kGrid, 168, 0, 440);
    // Rows 31 to 271 are 241 and rows 308 to 404 are 97. The lines stop inside the frames and
    // leave the gap between the panels free.
    EXPECT_EQ(rows.size(), 241u + 97u);
    EXPECT_EQ(rows.front(), 31);
    EXPECT_EQ(rows.back(), 404);
    texts.showXGrid = false;
    texts.showUpperYGrid = true;
    const auto yGrid = MakeModel(texts, {});
    // Row 78 holds one of the upper grid lines. The black left over is collected instead of the
    // grey, because the sweep line takes column 56 and the grey alone would come out one short.
    const std::vector<int> cols = ColsOf(Render(*yGrid, kGridLayer), kBlack, 78, 0, 528);
    EXPECT_EQ(cols.size(), 529u - 452u) << "grey from column 56 to 507 (the sweep line on 56)";
    // Columns 0 to 55 fill the first 56 places of the list, so place 55 holds column 55 and the
    // next black one is 508, on the far side of the grid line.
    EXPECT_EQ(cols[55], 55);
    EXPECT_EQ(cols[56], 508);

    // The whole chart: the edge lines lie under the frames.
    const QImage& chart = Render(*model);
    // Columns 55 and 508 and rows 30, 272, 307 and 405 of the grid pass are missing here, since
    // the white frames lie on top of them.
    EXPECT_EQ(ColsOf(chart, kGrid, 150, 0, 528), (std::vector<int>{168, 282, 395}));
    EXPECT_EQ(RowsOf(chart, kGrid, 300, 0, 440), (std::vector<int>{78, 127, 175, 224, 356}));
}

TEST_F(ChartRendererTest, TickLabelsFollowTheScaleAsLastRead) {
    ChartSettingsText texts;
    auto model = MakeModel(texts, {});
    Render(*model);
    for (int i = 0; i <= 10; ++i) EXPECT_EQ(m_renderer.TimeLabel(i), QString::number(10 * i));
    for (int i = 0; i <= 5; ++i) EXPECT_EQ(m_renderer.UpperLabel(i), QString::number(20 * i));
    EXPECT_EQ(m_renderer.LowerLabel(0), "10");
    EXPECT_EQ(m_renderer.LowerLabel(1), "15");
    EXPECT_EQ(m_renderer.LowerLabel(2), "20");

    // A change of scale or count shows at the next redraw, and MaxTime at the next reset.
    texts.maxTime = "7";
    texts.xGridCount = "3";
    texts.upperMax = "-50";
    texts.lowerMax = "10";  // equal to the minimum: 10.00001
    model->ReadChartSettings(texts);
    Render(*model);
    // The new count of three applies at once but still divides the old 100 minutes, so the last
    // label, number 3, reads 100.
    EXPECT_EQ(m_renderer.TimeLabel(3), "100") << "MaxTime waits for the reset";
    EXPECT_EQ(m_renderer.UpperLabel(5), "-50");
    // The scale now runs from 0 to -50 in five steps, so the first step is -10.
    EXPECT_EQ(m_renderer.UpperLabel(1), "-10");
    EXPECT_EQ(m_renderer.LowerLabel(2), "10");
    model->ResetChart(texts, 0);
    Render(*model);
    // Seven minutes in three steps are 2.333 and 4.667, written with two decimals, while whole
    // numbers carry none.
    const QString expected[] = {"0", "2.33", "4.67", "7"};
    for (int i = 0; i <= 3; ++i) EXPECT_EQ(m_renderer.TimeLabel(i), expected[i]);
}

TEST_F(ChartRendererTest, ValueLabelsEndLeftOfTheTickMarksAndTimeLabelsHangCentred) {
    ChartModel model;
    const QImage& image = Render(model);
    // Value labels end at x 48: nothing white in columns 48 and 49, then the tick marks.
    EXPECT_EQ(CountColour(image, kWhite, 48, 0, 49, 440), 0);
    for (int i = 0; i <= 5; ++i) {
        // Tick i stands at y 168 + 48.4 * i. The label is looked for seven rows to either side of
        // it, which stays apart from its neighbours 48 rows away.
        const int row = CanvasRow(168 + 242.0 * i / 5);
        EXPECT_GT(CountColour(image, kWhite, 25, row - 7, 47, row + 7), 0) << "label " << i;
    }
    // "50" under the middle tick (x 281.5) of each panel, in the cell below the tick.
    for (int top : {277, 410}) {
        // With the default ten divisions the next labels are centred 45 pixels away, near columns
        // 236 and 327. Columns 250 to 312 therefore hold "50" alone.
        const Box box = BoxOf(image, kWhite, 250, top + 1, 312, top + 11);
        ASSERT_FALSE(box.Empty());
        EXPECT_NEAR(box.CentreCol(), 281.5, 1.5);
    }
}

TEST_F(ChartRendererTest, ChartTitleIsCentredAtTheTopAndAnEmptyOneLeavesTheRestAlone) {
    ChartSettingsText texts;
    const auto titled = MakeModel(texts, {});
    // Kept by value because the same renderer draws the untitled chart below.
    const QImage withTitle = Render(*titled);
    // The search starts at column 56, since the topmost value label is centred on row 30 and so
    // reaches above the frame in the left margin.
    const Box box = BoxOf(withTitle, kWhite, 56, 0, 528, kUpperTopRow - 1);
    ASSERT_FALSE(box.Empty());
    EXPECT_NEAR(box.CentreCol(), 281, 2);
    EXPECT_GE(box.top, 3) << "cell top at y 437";
    EXPECT_LE(box.bottom, 3 + 22);
    EXPECT_GT(box.right - box.left, 150) << "20 pixel bold type";

    texts.chartTitle = "";
    const auto untitled = MakeModel(texts, {});
    const QImage& without = Render(*untitled);
    EXPECT_EQ(CountColour(without, kWhite, 56, 0, 528, kUpperTopRow - 1), 0);
    // From the top frame down the two canvases must be identical, so an empty title must not move
    // the panels or anything below them.
    EXPECT_EQ(without.copy(0, kUpperTopRow, 529, 441 - kUpperTopRow),
              withTitle.copy(0, kUpperTopRow, 529, 441 - kUpperTopRow));
}

TEST_F(ChartRendererTest, AxisTitlesSitBelowEachPanelCentredOnTheChart) {
    ChartModel model;
    const QImage& image = Render(model);
    for (int top : {289, 422}) {  // cell tops at y 151 and 18
        // The box starts two rows inside the cell, which keeps it clear of the time labels in the
        // rows just above.
        const Box box = BoxOf(image, kWhite, 120, top + 2, 440, top + 16);
        ASSERT_FALSE(box.Empty());
        EXPECT_NEAR(box.CentreCol(), 281, 2);
        EXPECT_GT(box.right - box.left, 60);
    }
}

TEST_F(ChartRendererTest, VerticalTitlesReadUpwardInTheLeftMarginCentredOnTheirPanels) {
    ChartModel model;
    const QImage& image = Render(model);
    // Upper title centred on y 289 (row 151), lower on y 84 (row 356), in columns 1 to 1 + h.
    for (const auto& [top, bottom, centre] :
         {std::tuple{kUpperTopRow, kUpperBottomRow, 151}, std::tuple{kLowerTopRow, 440, 356}}) {
        // Columns 0 to 20 leave out the value labels further right. For the lower title the search
        // goes down to the last row, as the text may be longer than its panel is high.
        const Box box = BoxOf(image, kWhite, 0, top, 20, bottom);
        ASSERT_FALSE(box.Empty());
        EXPECT_GE(box.left, 1);
        EXPECT_LE(box.right, 1 + 16);
        EXPECT_NEAR(box.CentreRow(), centre, 3);
        EXPECT_GT(box.bottom - box.top, 4 * (box.right - box.left)) << "runs vertically";
    }

    // Reading upward puts the tops of the letters at the left: apostrophes sit left of
    // underscores.
    ChartSettingsText texts;
    texts.upperYTitle = "''''''''''''";
    const auto apostrophes = MakeModel(texts, {});
    // An apostrophe has its ink near the top of the letter and an underscore below the baseline.
    // Turned to read upward, the top points left, so the mean column of the ink tells which way
    // the text was turned.
    const double top = MeanColOf(Render(*apostrophes), kWhite, 0, 100, 20, 200);
    texts.upperYTitle = "____________";
    const auto underscores = MakeModel(texts, {});
    const double base = MeanColOf(Render(*underscores), kWhite, 0, 100, 20, 200);
    // MeanColOf gives -1 when nothing was drawn, and that would satisfy the comparison below
    // without any text at all.
    ASSERT_GT(top, 0);
    EXPECT_GT(base, top + 5);
}

TEST_F(ChartRendererTest, EveryPixelIsAChartColour) {
    ChartSettingsText texts = PixelScales();
    texts.showXGrid = texts.showUpperYGrid = texts.showLowerYGrid = true;
    texts.xGridCount = "50";
    texts.upperYGridCount = "50";
    texts.lowerYGridCount = "50";
    texts.drawWidth = "3";
    std::vector<Sample> samples;
    for (int i = 0; i < 300; ++i)
        samples.push_back({i * 1000, 20.0 + i * 0.5, 150, 40 + 10 * std::sin(i / 20.0)});
    const auto model = MakeModel(texts, samples);
    const QImage& image = Render(*model);
    const std::set<QRgb> palette{kBlack, kMask, kGrid, kCyan, kRed, kGreen, kWhite};
    std::set<QRgb> seen;
    for (int row = 0; row < image.height(); ++row)
        for (int col = 0; col < image.width(); ++col) seen.insert(At(image, col, row));
    // Equal sets say two things: no blended shade from smoothed edges or text appears, and each of
    // the seven colours is really present in this chart.
    EXPECT_EQ(seen, palette);
}

TEST_F(ChartRendererTest, ChartFontsAreTheMetricTwinOfArialAtTheirPixelHeights) {
    struct Expected {
        ChartFont font;
        int pixelSize;
        bool bold;
    };
    const Expected fonts[] = {{ChartFont::Title, 20, true},
                              {ChartFont::AxisTitle, 14, false},
                              {ChartFont::VerticalTitle, 14, false},
                              {ChartFont::TickLabel, 12, false}};
    const bool installed = QFontDatabase::families().contains("Liberation Sans");
    for (const Expected& e : fonts) {
        // QFontInfo describes the font that was actually matched, where QFont would only repeat
        // what was asked for.
        const QFontInfo info(m_renderer.Font(e.font));
        EXPECT_EQ(info.pixelSize(), e.pixelSize);
        EXPECT_EQ(info.bold(), e.bold);
        EXPECT_FALSE(info.italic());
        if (installed) {
            EXPECT_EQ(info.family(), "Liberation Sans");
        }
    }
    // The skip comes last so that sizes and weights are checked even with a fallback face; only
    // the family name goes unchecked.
    if (!installed) GTEST_SKIP() << "Liberation Sans is not installed; a fallback face is used";
}

// The first pixel where two canvases differ, for a readable failure.
std::string FirstDifference(const QImage& a, const QImage& b) {
    // Goes through the rows from the top and takes both canvases to have the same size, as b is
    // read at the coordinates of a.
    for (int row = 0; row < a.height(); ++row)
        for (int col = 0; col < a.width(); ++col)
            if (At(a, col, row) != At(b, col, row))
                return "pixel " + std::to_string(col) + "," + std::to_string(row) + ": " +
                       std::to_string(At(a, col, row)) + " against " +
                       std::to_string(At(b, col, row));
    return "none";
}

// Pixels that differ between two canvases outside every one of the areas.
int ChangesOutside(const QImage& before, const QImage& after, std::span<const QRect> areas) {
    int outside = 0;
    for (int row = 0; row < after.height(); ++row) {
        // Reading a row as QRgb values requires an image with 32 bits per pixel.
        const auto* b = reinterpret_cast<const QRgb*>(before.constScanLine(row));
        const auto* a = reinterpret_cast<const QRgb*>(after.constScanLine(row));
        for (int col = 0; col < after.width(); ++col) {
            // The exclusive or is zero where two pixels are equal, and the mask drops the alpha
            // byte. The areas are searched only for pixels that did change.
            if (((a[col] ^ b[col]) & 0xffffffu) == 0) continue;
            const bool covered = std::any_of(areas.begin(), areas.end(), [&](const QRect& area) {
                return area.contains(col, row);
            });
            outside += !covered;
        }
    }
    return outside;
}

// A title of one letter with twenty marks stacked below it, deeper than the title's line.
const std::string kMarksBelow =
    "T\u0316\u0317\u0318\u0319\u031c\u031d\u031e\u031f\u0320\u0324\u0325\u0326\u0329"
    "\u032a\u032b\u032c\u032d\u032e\u032f\u0330";

// A run of ticks drawn over the cached layers, each checked against a redraw from scratch.
struct CachedCase {
    // Also serves as the test's name, so it must be unique and made of letters and digits.
    std::string name;
    ChartSettingsText texts;
    // Gives the sample for a tick's number, including its clock time, so a case sets its own tick
    // spacing.
    std::function<Sample(int)> tick;
    // With Ramp this makes two sweeps of 20 ticks, the second drawn over what the first left.
    int ticks = 40;
    // The default -1 never matches a tick number, so a case without a change leaves the next two
    // fields unused.
    int changeAt = -1;  // the tick before which `changed` is read
    ChartSettingsText changed;
    bool resetAtChange = false;  // "Reset display" rather than reading the settings
    // How many ticks lie between two comparisons with a full redraw. The check of the changed
    // areas still runs on every tick after the first.
    int compareEvery = 1;
};

void PrintTo(const CachedCase& c, std::ostream* os) { *os << c.name; }

// Samples every 3 s on a one-minute sweep: 20 ticks a sweep, so a run wraps and the traces of
// the sweep before stand right of the sweep line.
Sample Ramp(int i) { return {i * 3000, 10.0 + 2.5 * i, 40.0 + (i / 7) * 10.0, 12.0 + (i % 9)}; }

// The cases vary what decides which pixels a tick touches: pen width, grid, scale direction, gaps,
// a change of settings and decimation. A new way of drawing that depends on the previous canvas
// needs a case here.
std::vector<CachedCase> CachedCases() {
    std::vector<CachedCase> cases;
    ChartSettingsText oneMinute;
    oneMinute.maxTime = "1";

    cases.push_back({"Defaults", oneMinute, Ramp});

    CachedCase grid{"FullGridWidth1", oneMinute, Ramp};
    grid.texts.drawWidth = "1";
    grid.texts.xGridCount = grid.texts.upperYGridCount = grid.texts.lowerYGridCount = "50";
    grid.texts.showXGrid = grid.texts.showUpperYGrid = grid.texts.showLowerYGrid = true;
    cases.push_back(grid);

    // Width 10 along the interior edges, crossing each panel now and then.
    CachedCase edge{"Width10OnTheEdges", oneMinute, [](int i) {
                        // The traces stay five ticks at one edge and then cross over: ticks 0 to 4
                        // give -1e6, ticks 5 to 9 give 1e6, and the setpoint does the opposite.
                        const double big = (i / 5) % 2 ? 1e6 : -1e6;
                        return Sample{i * 3000, big, -big, big};
                    }};
    edge.texts.drawWidth = "10";
    cases.push_back(edge);

    CachedCase upsideDown{"UpsideDownScales", oneMinute, Ramp};
    // With the minimum above the maximum a rising value moves down the canvas, so the upper and
    // lower ends of a segment change places.
    upsideDown.texts.upperMin = "100";
    upsideDown.texts.upperMax = "0";
    upsideDown.texts.lowerMin = "20";
    upsideDown.texts.lowerMax = "10";
    upsideDown.texts.drawWidth = "5";
    cases.push_back(upsideDown);

    // The ambient swings across the whole lower panel and past it; the upper panel stays flat.
    CachedCase lower{"LowerPanel", oneMinute, [](int i) {
                         return Sample{i * 3000, 50.0, 50.0, 10.0 + 13.0 * std::sin(i * 0.9)};
                     }};
    lower.texts.drawWidth = "7";
    lower.texts.showLowerYGrid = true;
    lower.texts.lowerYGridCount = "7";
    cases.push_back(lower);

    CachedCase gaps{"ValuesThatAreNotNumbers", oneMinute, [](int i) {
                        const double nan = std::numeric_limits<double>::quiet_NaN();
                        Sample s = Ramp(i);
                        // The process is missing at ticks 2, 8, 14 and so on, the ambient at 3, 8,
                        // 13 and so on. Tick 8 lacks both, the other early gaps only one.
                        if (i % 6 == 2) s.process = nan;
                        if (i % 5 == 3) s.ambient = nan;
                        return s;
                    }};
    cases.push_back(gaps);

    CachedCase changed{"SettingsChangedBetweenTicks", oneMinute, Ramp};
    // Tick 17 falls within the first sweep of 20, so the new scale and pen must also redraw the
    // traces already on the canvas.
    changed.changeAt = 17;
    changed.changed = oneMinute;
    changed.changed.chartTitle = "Another title";
    changed.changed.upperMax = "250";
    changed.changed.drawWidth = "4";
    changed.changed.showUpperYGrid = true;
    cases.push_back(changed);

    CachedCase reset{"ResetWithAnotherSweepTime", oneMinute, Ramp};
    // Tick 25 is in the middle of the second sweep. The new half-minute sweep holds 10 ticks, so
    // the 15 that remain also pass from one new sweep into the next.
    reset.changeAt = 25;
    reset.changed = oneMinute;
    reset.changed.maxTime = "0.5";
    reset.resetAtChange = true;
    cases.push_back(reset);

    // Past 500 samples the decimation takes every second one, then every third.
    ChartSettingsText long_;
    long_.maxTime = "20";
    CachedCase decimated{"Decimation", long_, [](int i) {
                             return Sample{i * 500, 20.0 + 0.1 * i, 50.0, 15.0 + (i % 11) * 0.3};
                         }};
    decimated.ticks = 1050;
    // The 501st sample is tick 500 and the 1001st is tick 1000, both multiples of 50. The
    // comparison therefore falls on the very ticks where the set of drawn points changes as a
    // whole.
    decimated.compareEvery = 50;
    cases.push_back(decimated);

    // Marks stacked deep below the chart title reach down into the upper panel.
    CachedCase marks{"TitleReachingIntoAPanel", oneMinute, Ramp};
    // Part of the title then lies where ticks repaint the panel, so a partial redraw has to put
    // those pixels back.
    marks.texts.chartTitle = kMarksBelow;
    marks.texts.drawWidth = "3";
    cases.push_back(marks);
    return cases;
}

class CachedRenderTest : public ::testing::TestWithParam<CachedCase> {};

TEST_P(CachedRenderTest, EveryTickEqualsARedrawFromScratchAndChangesOnlyWhereItSays) {
    const CachedCase& c = GetParam();
    ChartModel model;
    model.ResetChart(c.texts, 0);
    model.ReadChartSettings(c.texts);
    // Both renderers draw the same model, but this one sees each tick and may build on its last
    // canvas, while the other is told to start afresh whenever it is used.
    ChartRenderer cached;
    ChartRenderer whole;
    QImage before;
    for (int i = 0; i < c.ticks; ++i) {
        const Sample s = c.tick(i);
        if (i == c.changeAt) {
            // The reset comes before the settings are read, as in MakeModel, and at this tick's
            // time, so the sample added next opens the new sweep at 0 minutes.
            if (c.resetAtChange) model.ResetChart(c.changed, s.ms);
            model.ReadChartSettings(c.changed);
        }
        model.AddChartSample(s.ms, s.process, s.setpoint, s.ambient);
        cached.Render(model);
        // On the first tick there is no earlier canvas to compare with.
        if (!before.isNull()) {
            // The reported areas may be larger than the real change but not smaller: a changed
            // pixel outside them would stay stale for a caller that updates only those areas.
            ASSERT_EQ(ChangesOutside(before, cached.Image(), cached.ChangedAreas()), 0)
                << "tick " << i;
        }
        // The tick of the change and the last tick are compared whatever the interval.
        if (i % c.compareEvery == 0 || i == c.ticks - 1 || i == c.changeAt) {
            whole.Render(model, kAllLayers | kWholeRedraw);
            ASSERT_TRUE(cached.Image() == whole.Image())
                << "tick " << i << ", " << FirstDifference(cached.Image(), whole.Image());
        }
        // A deep copy, so that drawing the next tick cannot alter the picture it is compared with.
        before = cached.Image().copy();
    }
}

INSTANTIATE_TEST_SUITE_P(ChartRenderer, CachedRenderTest, ::testing::ValuesIn(CachedCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(ChartRendererTest, TheStackedMarksOfTheCaseAboveDoReachIntoThePanel) {
    ChartSettingsText texts;
    texts.chartTitle = kMarksBelow;
    const auto model = MakeModel(texts, {});
    const QImage& frame = Render(*model, kFrameLayer);
    // Shows that the marks case tests what it claims to: if the font did not stack the marks this
    // deep, that case would pass without the title touching a panel. The range starts one pixel
    // inside the frame, whose white would count as well.
    EXPECT_GT(CountColour(frame, kWhite, 56, kUpperTopRow + 1, 507, kUpperBottomRow - 1), 0);
}

TEST_F(ChartRendererTest, ASettingsChangeRedrawsTheWholeCanvas) {
    ChartSettingsText texts = PixelScales();
    auto model = MakeModel(texts, {{0, 50, 60, 20}, {3000, 55, 60, 21}});
    Render(*model);
    model->AddChartSample(6000, 57, 60, 22);
    Render(*model);
    // Three seconds of a 10 minute sweep are about 2.3 pixels, so the two areas can stay narrow.
    ASSERT_EQ(m_renderer.ChangedAreas().size(), 2u);  // one area in each panel
    for (const QRect& area : m_renderer.ChangedAreas()) {
        EXPECT_LT(area.width(), 60) << "a tick changes the chart near the sweep line only";
    }

    // Only a tick label's scale changes: the labels must follow at once.
    texts.upperMax = "500";
    model->ReadChartSettings(texts);
    model->AddChartSample(9000, 57, 60, 22);
    const QImage& image = Render(*model);
    // One area covering the canvas stands for a full redraw; the scale change moves the old points
    // too, not just the newest segment.
    ASSERT_EQ(m_renderer.ChangedAreas().size(), 1u);
    EXPECT_EQ(m_renderer.ChangedAreas()[0], QRect(0, 0, 529, 441));
    EXPECT_EQ(m_renderer.UpperLabel(5), "500");
    ChartRenderer whole;
    whole.Render(*model, kAllLayers | kWholeRedraw);
    EXPECT_TRUE(image == whole.Image()) << FirstDifference(image, whole.Image());

    // An unchanged tick with the same settings changes nothing.
    Render(*model);
    // Drawing the same model state twice must report an empty list, not the areas of the draw
    // before.
    EXPECT_TRUE(m_renderer.ChangedAreas().empty());
}

TEST_F(ChartRendererTest, ACopyOfTheCanvasKeepsTheRedrawItWasTakenFrom) {
    // The screenshot holds a copy of the canvas while it saves; later ticks must not draw into it.
    auto model = MakeModel(PixelScales(), {{0, 50, 60, 20}, {3000, 55, 60, 21}});
    Render(*model);
    // A plain QImage copy shares its pixels until one side is written to. The deep copy on the
    // next line is the independent record of what those pixels were.
    const QImage copy = m_renderer.Image();
    const QImage expected = copy.copy();
    model->AddChartSample(30000, 200, 100, 80);
    Render(*model);
    EXPECT_TRUE(copy == expected);
    // Makes sure that the second redraw changed the canvas; otherwise the check above would hold
    // even if the copy still shared its pixels.
    EXPECT_FALSE(m_renderer.Image() == expected);
}

}  // namespace
}  // namespace tk::chart
