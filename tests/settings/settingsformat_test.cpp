#include "settings/settingsformat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/fieldreader.h"
#include "settings_support.h"

namespace tk::settings {
namespace {

using namespace tk::settings::testing;

// The records every config.ini holds; the fixture files hold exactly these.
const std::span<const SettingsRecord> kFifty = SettingsRecords().first(kRequiredRecordCount);

// One string per record, taken from a Models that no file has touched. The static is filled on the
// first call and shared afterwards, so callers that need to alter an entry copy the vector first.
const std::vector<std::string>& DefaultShown() {
    static const std::vector<std::string> shown = [] {
        Models defaults;
        return Shown(defaults);
    }();
    return shown;
}

// What the window shows after loading default-config.ini: the start-up values, with every field
// caption in the number form the loader writes.
const std::vector<std::string>& DefaultFileShown() {
    // Kept apart from DefaultShown because a load rewrites captions even where the value is
    // unchanged. The read result is not looked at here; TheDefaultFileLoadsAsTheStartUpValues is
    // the test that requires this same load to succeed.
    static const std::vector<std::string> shown = [] {
        Models loaded;
        ReadSettingsText(ReadBytes(DataFile("default-config.ini")), loaded.Targets(), kFifty);
        return Shown(loaded);
    }();
    return shown;
}

// Reads the fixture again on each call and returns a fresh vector, so a test may replace or cut
// lines without affecting another test.
std::vector<std::string> ChangedLines() { return Lines(ReadBytes(DataFile("changed-config.ini"))); }

// The other tests index these three vectors by record number without a bounds check, so a fixture
// that gains or loses a line should show up here first.
TEST(SettingsFormat, ChangedFileFixturesAgree) {
    ASSERT_EQ(ChangedLines().size(), 50u);
    ASSERT_EQ(kChangedShown.size(), 50u);
    ASSERT_EQ(DefaultShown().size(), 50u);
}

TEST(SettingsFormat, TheDefaultFileLoadsAsTheStartUpValues) {
    Models models;
    const SettingsReadResult result =
        ReadSettingsText(ReadBytes(DataFile("default-config.ini")), models.Targets(), kFifty);
    EXPECT_TRUE(result.Ok());
    // Start from the untouched captions and replace the sixteen that a load reformats. Records not
    // in the list must look exactly as they did before the load.
    std::vector<std::string> expected = DefaultShown();
    // Fields come back as readout numbers: 16000 as " 16000".
    const std::pair<int, const char*> fields[] = {
        {1, " 0"},  {2, " 16000"}, {3, " 472"}, {4, " 500"}, {5, " 1"},    {11, " 0"},
        {13, " 0"}, {14, " 100"},  {15, " 1"},  {19, " 0"},  {20, " .01"}, {21, " .1"},
        {24, " 0"}, {27, " 0"},    {30, " 0"},  {33, " 0"},
    };
    // The pairs carry record numbers from 1, so {2, " 16000"} lands at index 1.
    for (const auto& [record, caption] : fields) expected[record - 1] = caption;
    EXPECT_EQ(Shown(models), expected);
}

TEST(SettingsFormat, LoadsEveryRecordIntoItsControl) {
    Models models;
    const SettingsReadResult result =
        ReadSettingsText(ReadBytes(DataFile("changed-config.ini")), models.Targets(), kFifty);
    EXPECT_TRUE(result.Ok());
    // Ok alone would not tell how far the reading got; the count shows that none of the 50 records
    // was skipped.
    EXPECT_EQ(result.recordsApplied, 50);
    EXPECT_EQ(Shown(models), kChangedShown);
}

TEST(SettingsFormat, ALoadedFileIsSavedAgainByteForByte) {
    const std::string file = ReadBytes(DataFile("changed-config.ini"));
    Models models;
    ASSERT_TRUE(ReadSettingsText(file, models.Targets(), kFifty).Ok());
    const SaveSide save(models);
    // The comparison is on raw bytes, so line ends, quoting and number forms have to match as well
    // as the values. That makes the fixture the definition of the written format for these
    // records.
    EXPECT_EQ(WriteSettingsText(save.Source(), kFifty), file);
}

// Each record alone: a default file with only record N changed loads into record N's control
// and nothing else, and saves back to the same file.
class EveryRecordRoundTrips : public ::testing::TestWithParam<int> {};

TEST_P(EveryRecordRoundTrips, AloneIntoItsOwnControl) {
    const int n = GetParam();
    std::vector<std::string> lines = Lines(ReadBytes(DataFile("default-config.ini")));
    lines.resize(kFifty.size());  // the records every file holds
    lines[n - 1] = ChangedLines()[n - 1];
    const std::string file = Joined(lines);

    Models models;
    ASSERT_TRUE(ReadSettingsText(file, models.Targets(), kFifty).Ok());
    // The base is the loaded default file, not the start-up state, since the other 49 records also
    // pass through the loader and get its caption form. A record that leaked into a neighbour's
    // control would differ at a second index.
    std::vector<std::string> expected = DefaultFileShown();
    expected[n - 1] = kChangedShown[n - 1];
    EXPECT_EQ(Shown(models), expected);

    const SaveSide save(models);
    EXPECT_EQ(WriteSettingsText(save.Source(), kFifty), file);
}

// Range leaves out its end value, so this runs records 1 to 50.
INSTANTIATE_TEST_SUITE_P(Records, EveryRecordRoundTrips, ::testing::Range(1, 51));

// A file is the changed file with one line replaced (or cut short); reading stops at the failing
// record with the records before it applied and the rest at their defaults, or, where the value
// is accepted, goes on with the record showing `shown`.
struct ReadCase {
    const char* what;
    int record;        // the line replaced
    const char* line;  // nullptr: the file ends before this record
    int failedRecord;  // 0: no failure
    ReadFailure failure;
    const char* shown;  // no failure: what record shows
};

class ReadFailures : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadFailures, StopAtTheRecordOrGoOn) {
    const ReadCase& c = GetParam();
    std::vector<std::string> lines = ChangedLines();
    if (c.line) {
        // The line goes in as raw text without quoting, so the case table decides exactly what the
        // reader sees.
        lines[c.record - 1] = c.line;
    } else {
        // Keeps the lines before the record: 21 lines for record 22, and none for record 1, which
        // makes the file empty.
        lines.resize(c.record - 1);
    }

    Models models;
    const SettingsReadResult result = ReadSettingsText(Joined(lines), models.Targets(), kFifty);
    EXPECT_EQ(result.FailedRecord(), c.failedRecord);
    EXPECT_EQ(result.failure, c.failure);

    std::vector<std::string> expected = kChangedShown;
    if (c.failedRecord) {
        // A failure at record 22 leaves indices 0 to 20 with the changed values and puts indices
        // 21 to 49 at the start-up values. The failed record itself belongs to the second group,
        // because a refused value must not reach its control.
        for (int i = c.failedRecord - 1; i < 50; ++i) expected[i] = DefaultShown()[i];
    } else {
        // With no failure, one entry differs from the changed file, which also shows that reading
        // went on to record 50.
        expected[c.record - 1] = c.shown;
    }
    EXPECT_EQ(Shown(models), expected);
}

// The fractional cases pin rounding half to even: 0.5 becomes 0, 1.5 becomes 2, 2.5 becomes 2 and
// 4.5 becomes 4. The range is checked on the rounded number, so 1.5 is accepted by a box as 2 but
// refused by a two-row list, whose rows are 0 and 1. 65537 would be 1 if cut to 16 bits, and has
// to be refused instead. A relay mode differs from both: an unknown number such as 3 is no failure
// and leaves mode 0 showing.
INSTANTIATE_TEST_SUITE_P(
    Records, ReadFailures,
    ::testing::Values(
        ReadCase{"file ends after record 21", 22, nullptr, 22, ReadFailure::kEnded, ""},
        ReadCase{"empty file", 1, nullptr, 1, ReadFailure::kEnded, ""},
        ReadCase{"7 is no thermocouple row", 12, "7", 12, ReadFailure::kRefused, ""},
        ReadCase{"3 is no relay mode: Manual stays", 22, "3", 0, ReadFailure::kNone, "0"},
        ReadCase{"1.5 is no relay mode either", 28, "1.5", 0, ReadFailure::kNone, "0"},
        ReadCase{"a mode must be a number", 22, "Manual", 22, ReadFailure::kNotANumber, ""},
        ReadCase{"a field must be a number", 3, "472 bits", 3, ReadFailure::kNotANumber, ""},
        ReadCase{"a greyed box (2) reads as off", 6, "2", 0, ReadFailure::kNone, "off"},
        ReadCase{"1.5 rounds to a greyed box", 16, "1.5", 0, ReadFailure::kNone, "off"},
        ReadCase{"0.5 rounds half to even: off", 18, "0.5", 0, ReadFailure::kNone, "off"},
        ReadCase{"a box refuses 3", 8, "3", 8, ReadFailure::kRefused, ""},
        ReadCase{"a box refuses what overflows 16 bits", 10, "65537", 10, ReadFailure::kRefused,
                 ""},
        ReadCase{"a grid switch refuses -1", 49, "-1", 49, ReadFailure::kRefused, ""},
        ReadCase{"2.5 rounds to row 2 (K)", 12, "2.5", 0, ReadFailure::kNone, "2"},
        ReadCase{"4.5 rounds to row 4 (T)", 12, "4.5", 0, ReadFailure::kNone, "4"},
        ReadCase{"no list takes row -1", 23, "-1", 23, ReadFailure::kRefused, ""},
        ReadCase{"1.5 rounds to row 2 of a two-row list", 25, "1.5", 25, ReadFailure::kRefused, ""},
        ReadCase{"a chart number must be a number", 41, "max", 41, ReadFailure::kNotANumber, ""},
        ReadCase{"a grid count goes into its box as read", 44, "12.5", 0, ReadFailure::kNone,
                 "12.5"},
        ReadCase{"a title may be written without quotes", 36, " t (min) ", 0, ReadFailure::kNone,
                 "t (min)"}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// The comma is also what separates values on a line, so a title written without quotes would be
// split in two. The non-ASCII degree sign has to come back unchanged too.
TEST(SettingsFormat, ATitleWithACommaSurvives) {
    Models models;
    models.chartBoxes.upperYTitle = "Kiln, zone 2 (°C)";
    const SaveSide save(models);
    Models loaded;
    ASSERT_TRUE(
        ReadSettingsText(WriteSettingsText(save.Source(), kFifty), loaded.Targets(), kFifty).Ok());
    EXPECT_EQ(loaded.chartBoxes.upperYTitle, "Kiln, zone 2 (°C)");
    EXPECT_EQ(loaded.chartBoxes.lowerXTitle, "Time (minutes)");  // the records behind it in place
}

// Two equal limits would give a scale of no height, so the applied maximum is moved up by 0.00001.
// The file gets that applied value, not the "50" in the box: record 40 holds the minimum and
// record 41 the maximum.
TEST(SettingsFormat, EqualScaleLimitsAreSavedAsApplied) {
    Models models;
    models.chartBoxes.upperMin = "50";
    models.chartBoxes.upperMax = "50";
    const SaveSide save(models);
    const auto lines = Lines(WriteSettingsText(save.Source(), kFifty));
    EXPECT_EQ(lines[39], "50");
    EXPECT_EQ(lines[40], "50.00001");

    Models loaded;
    ASSERT_TRUE(ReadSettingsText(Joined(lines), loaded.Targets(), kFifty).Ok());
    // After the load the box itself shows the adjusted maximum, so the limits now differ before
    // the chart sees them.
    EXPECT_EQ(loaded.chartBoxes.upperMax, "50.00001");
}

// ReadChartSettings takes over the other chart boxes but leaves the time span alone; that one
// changes in ResetChart. The order of calls below matters: reset, type, read, save, and then a
// second reset before the second save. Calling the reset before the first save would hide the
// difference.
TEST(SettingsFormat, ATimeSpanTypedWithoutAResetIsNotSaved) {
    Models models;
    chart::ChartModel chart;
    chart.ResetChart(models.chartBoxes, 0);  // applies 100 minutes
    models.chartBoxes.maxTime = "30";        // typed, never applied by a reset
    chart.ReadChartSettings(models.chartBoxes);
    const std::string text =
        WriteSettingsText({models.fields, models.choices, models.logColumns, chart.Settings()});
    // Index 33 is record 34, the time span. It still has the value of the first reset although the
    // box already says 30.
    EXPECT_EQ(Lines(text)[33], "100");

    chart.ResetChart(models.chartBoxes, 0);
    const std::string afterReset =
        WriteSettingsText({models.fields, models.choices, models.logColumns, chart.Settings()});
    EXPECT_EQ(Lines(afterReset)[33], "30");
}

// Captions are free text, while the file holds numbers. The leading number is kept and the rest
// dropped, so "12abc" is saved as 12, and text with no leading number, such as "warm", is saved as
// 0. Without this the saved file could not be loaded again, since the reader refuses text in a
// numeric record.
TEST(SettingsFormat, AFieldIsSavedAsItsLeadingNumber) {
    Models models;
    models.fields.adcZero.SetCaption("12abc");
    models.fields.manualSetpoint.SetCaption("warm");
    models.fields.kp.SetCaption("-0");
    const SaveSide save(models);
    const auto lines = Lines(WriteSettingsText(save.Source(), kFifty));
    EXPECT_EQ(lines[1], "12");
    EXPECT_EQ(lines[10], "0");
    EXPECT_EQ(lines[12], "0");  // never "-0"

    Models loaded;
    ASSERT_TRUE(ReadSettingsText(Joined(lines), loaded.Targets(), kFifty).Ok());
    // The loader writes the readout form with a leading blank, so the caption is " 12" and neither
    // the saved "12" nor the typed "12abc".
    EXPECT_EQ(loaded.fields.adcZero.Caption(), " 12");
    EXPECT_EQ(loaded.fields.manualSetpoint.Caption(), " 0");
}

// Settings added later are records 51 and on: here two that no file holds today, added as the
// next issues add theirs, one line each at the end of the table.
std::vector<SettingsRecord> WithLaterRecords() {
    // A copy, so the shared table stays as it is. The new entries go at the end because a record's
    // position is its line in the file; inserting one earlier would move the lines of existing
    // files.
    std::vector<SettingsRecord> table(kFifty.begin(), kFifty.end());
    table.push_back({51, "Check11", record::Box{&control::OperatorChoices::gainScheduling}});
    table.push_back({52, "Combo1", record::List{&control::OperatorChoices::cycleTimeIndex, 8}});
    return table;
}

// The end of the file is a failure within the first 50 records but not after them. Both added
// records keep the values a new Models has, and the count stays at 50 because it covers records
// that were read, not the table's length.
TEST(LaterRecords, AFileWithoutThemReadsTheirDefaultsWithoutAnError) {
    const std::string file = ReadBytes(DataFile("changed-config.ini"));
    const auto table = WithLaterRecords();
    Models models;
    const SettingsReadResult result = ReadSettingsText(file, models.Targets(), table);
    EXPECT_TRUE(result.Ok());
    EXPECT_EQ(result.recordsApplied, 50);
    EXPECT_EQ(Shown(models), kChangedShown);
    EXPECT_FALSE(models.choices.gainScheduling);
    EXPECT_EQ(models.choices.cycleTimeIndex, -1);

    // Saved again, the file holds them.
    const SaveSide save(models);
    // The two defaults follow the unchanged 50 lines: the switch that is off as 0 and the list
    // index as -1.
    EXPECT_EQ(WriteSettingsText(save.Source(), table), file + "0\r\n-1\r\n");
}

// One extra line fills record 51, and the file then ends before record 52. That gives 51 records
// applied and leaves the list index at its default of -1.
TEST(LaterRecords, AFileWithSomeOfThemReadsThose) {
    const auto table = WithLaterRecords();
    Models models;
    const SettingsReadResult result = ReadSettingsText(
        ReadBytes(DataFile("changed-config.ini")) + "1\r\n", models.Targets(), table);
    EXPECT_TRUE(result.Ok());
    EXPECT_EQ(result.recordsApplied, 51);
    EXPECT_EQ(Shown(models), kChangedShown);
    EXPECT_TRUE(models.choices.gainScheduling);
    EXPECT_EQ(models.choices.cycleTimeIndex, -1);
}

TEST(LaterRecords, AFileWithAllOfThemRoundTrips) {
    const std::string file = ReadBytes(DataFile("changed-config.ini")) + "1\r\n5\r\n";
    const auto table = WithLaterRecords();
    Models models;
    const SettingsReadResult result = ReadSettingsText(file, models.Targets(), table);
    EXPECT_TRUE(result.Ok());
    EXPECT_EQ(result.recordsApplied, 52);
    EXPECT_EQ(models.choices.cycleTimeIndex, 5);
    const SaveSide save(models);
    EXPECT_EQ(WriteSettingsText(save.Source(), table), file);
}

TEST(LaterRecords, AReaderThatKnowsFewerRecordsIgnoresTheRest) {
    const std::string file = ReadBytes(DataFile("changed-config.ini")) + "1\r\n5\r\n";
    Models models;
    const SettingsReadResult result = ReadSettingsText(file, models.Targets(), kFifty);
    EXPECT_TRUE(result.Ok());
    EXPECT_EQ(result.recordsApplied, 50);
    EXPECT_FALSE(models.choices.gainScheduling);
    // And what it saves is the 50-record file.
    const SaveSide save(models);
    EXPECT_EQ(WriteSettingsText(save.Source(), kFifty), ReadBytes(DataFile("changed-config.ini")));
}

TEST(LaterRecords, OneThatIsPresentButRefusedFailsAsAnyRecord) {
    const auto table = WithLaterRecords();
    const std::pair<const char*, ReadFailure> cases[] = {
        {"on\r\n", ReadFailure::kNotANumber},
        {"3\r\n", ReadFailure::kRefused},
        // Text a reader of 50 records ignored is read as record 51 once there is one; a line
        // after the 50th holds one value.
        {"\"extra line\",7\r\n", ReadFailure::kExtraText},
        {"extra\r\n", ReadFailure::kNotANumber},
    };
    for (const auto& [tail, failure] : cases) {
        Models models;
        const SettingsReadResult result = ReadSettingsText(
            ReadBytes(DataFile("changed-config.ini")) + tail, models.Targets(), table);
        // The tail is printed on a mismatch because the cases share one loop and would otherwise
        // look alike in the output.
        EXPECT_EQ(result.FailedRecord(), 51) << tail;
        EXPECT_EQ(result.failure, failure) << tail;
        EXPECT_EQ(Shown(models), kChangedShown) << tail;  // records 1 to 50 stand
        EXPECT_FALSE(models.choices.gainScheduling) << tail;
    }
}

// A longer table must not make the early records optional. With 49 lines the end is met at record
// 50, so it counts as a failure even though the table runs to 52.
TEST(LaterRecords, TheRequiredRecordsStayRequired) {
    auto lines = ChangedLines();
    lines.resize(49);
    Models models;
    const SettingsReadResult result =
        ReadSettingsText(Joined(lines), models.Targets(), WithLaterRecords());
    EXPECT_EQ(result.FailedRecord(), 50);
    EXPECT_EQ(result.failure, ReadFailure::kEnded);
}

// Covers the switch between plain and exponent form: 0.01 and 16000 are written out, while 1e-05
// and 1e15 get an upper-case E, a sign and at least two exponent digits. Negative zero loses its
// sign, so a saved file does not depend on how a zero came about.
TEST(SettingsNumberText, WritesThePlainNumberForm) {
    const std::pair<double, const char*> cases[] = {
        {0.0, "0"},       {-0.0, "0"},       {16000.0, "16000"},
        {0.01, "0.01"},   {-0.25, "-0.25"},  {50.00001, "50.00001"},
        {1e-05, "1E-05"}, {1e300, "1E+300"}, {-12.75, "-12.75"},
        {1e15, "1E+15"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(SettingsNumberText(value), text) << value;
}

// The values are ones that a fixed, short digit count would damage: sums and quotients with no
// short decimal form, the smallest subnormal double, both ends of the range, and the next double
// after 50.
TEST(SettingsNumberText, EveryNumberReadsBackToTheSameDouble) {
    const double values[] = {0.1 + 0.2,
                             1.0 / 3.0,
                             -2.0 / 3.0e-7,
                             123456789.123456789,
                             5e-324,
                             std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::max(),
                             std::nextafter(50.0, 51.0)};
    for (const double value : values) {
        const auto back = common::ParseNumberField(SettingsNumberText(value));
        // An assertion, because the next line dereferences the optional and must not run when the
        // text was not read as a number.
        ASSERT_TRUE(back.has_value()) << SettingsNumberText(value);
        // Exact equality on purpose: a tolerance would let the neighbour of 50.0 come back as 50.0
        // unnoticed.
        EXPECT_EQ(*back, value) << SettingsNumberText(value);
    }
}

// The records after the 50th of the real table: opened by the marker line, so an older file's
// own text after its 50th line is still ignored, while a value of ours that is refused is an error.
std::string LaterLines(const std::string& values) {
    return "\"" + std::string(kLaterSettingsMarker) + "\"\r\n" + values;
}

TEST(LaterSettings, TheDefaultsAreWrittenAfterTheMarkerAndReadBack) {
    Models models;
    const SaveSide save(models);
    const std::string file = WriteSettingsText(save.Source());
    const auto lines = Lines(file);
    // The marker is itself an entry of the table, so the number of lines equals the number of
    // records.
    ASSERT_EQ(lines.size(), SettingsRecords().size());
    EXPECT_EQ(lines[50], "\"" + std::string(kLaterSettingsMarker) + "\"");
    EXPECT_EQ(lines[51], "5");  // holdback band
    EXPECT_EQ(lines[63], "0");  // no safety relay

    Models loaded;
    // Set away from the defaults first; otherwise a load that skipped these records would pass the
    // checks below as well.
    loaded.choices.holdbackBand = 99;
    loaded.choices.safety.sensorCheck = false;
    const SettingsReadResult result = ReadSettingsText(file, loaded.Targets());
    EXPECT_TRUE(result.Ok());
    EXPECT_EQ(result.recordsApplied, static_cast<int>(SettingsRecords().size()));
    EXPECT_EQ(loaded.choices.holdbackBand, 5.0);
    EXPECT_TRUE(loaded.choices.safety.sensorCheck);
}

// The values all differ from those a new Models starts with or are set explicitly, and the second
// save must give the same bytes as the first, so nothing is lost or rounded between the two.
TEST(LaterSettings, ChangedValuesRoundTrip) {
    Models models;
    models.choices.holdbackBand = 2.5;
    models.choices.safety.sensorCheck = false;
    models.choices.safety.sensorInvalidCount = 7;
    models.choices.safety.maxTemperatureC = 1180;
    models.choices.safety.windowS = 600;
    models.choices.safety.safetyRelay = control::SafetyRelay::kRelay2;
    const SaveSide save(models);
    const std::string file = WriteSettingsText(save.Source());
    Models loaded;
    ASSERT_TRUE(ReadSettingsText(file, loaded.Targets()).Ok());
    EXPECT_EQ(loaded.choices.holdbackBand, 2.5);
    EXPECT_FALSE(loaded.choices.safety.sensorCheck);
    EXPECT_EQ(loaded.choices.safety.sensorInvalidCount, 7);
    EXPECT_EQ(loaded.choices.safety.maxTemperatureC, 1180.0);
    EXPECT_EQ(loaded.choices.safety.windowS, 600.0);
    EXPECT_EQ(loaded.choices.safety.safetyRelay, control::SafetyRelay::kRelay2);
    const SaveSide again(loaded);
    EXPECT_EQ(WriteSettingsText(again.Source()), file);
}

// A file of the 50 records only (the one every older program wrote) is whole; any line after
// the 50th that is not the marker is reported, and the lines after it are still read.
TEST(LaterSettings, ALine51ThatIsNotTheMarkerIsReportedAndTheLinesAfterItRead) {
    const std::string fifty = ReadBytes(DataFile("changed-config.ini"));
    Models whole;
    EXPECT_TRUE(ReadSettingsText(fifty, whole.Targets()).Ok());

    // The first text differs from the real marker in its last character, a letter l in place of
    // the digit 1. The others are a line with two values and a plain number.
    for (const char* marker : {"\"Thermokit settings after line 5l\"", "\"extra line\",7", "1"}) {
        Models models;
        const SettingsReadResult result =
            ReadSettingsText(fifty + marker + "\r\n2.5\r\n0\r\n", models.Targets());
        EXPECT_FALSE(result.Ok()) << marker;
        ASSERT_EQ(result.problems.size(), 1u) << marker;
        EXPECT_EQ(result.problems[0].line, 51) << marker;
        EXPECT_EQ(result.problems[0].record, 51) << marker;
        EXPECT_EQ(Shown(models), kChangedShown) << marker;
        EXPECT_EQ(models.choices.holdbackBand, 2.5) << marker;      // line 52
        EXPECT_FALSE(models.choices.safety.sensorCheck) << marker;  // line 53
    }
}

TEST(LaterSettings, AFileWithOnlySomeOfThemReadsThose) {
    Models models;
    const SettingsReadResult result = ReadSettingsText(
        ReadBytes(DataFile("changed-config.ini")) + LaterLines("3\r\n0\r\n"), models.Targets());
    EXPECT_TRUE(result.Ok());
    // 50 early records, the marker and two values make 53.
    EXPECT_EQ(result.recordsApplied, 53);
    EXPECT_EQ(models.choices.holdbackBand, 3.0);
    EXPECT_FALSE(models.choices.safety.sensorCheck);
    EXPECT_TRUE(models.choices.safety.overTemperatureCheck);  // not in the file: its default
}

// The position of the bad value decides the record: in "5, 1, 0" the 5 is record 52, the 1 is
// record 53 and the 0 is record 54. The good values in front are needed to reach the one under
// test, and the missing ones behind it add no failure of their own.
TEST(LaterSettings, AValueOutOfItsRangeFailsAtItsRecord) {
    const std::pair<const char*, int> cases[] = {
        {"-1\r\n", 52},                    // a negative holdback band
        {"5\r\n3\r\n", 53},                // a check's switch that is not 0, 1 or 2
        {"5\r\n1\r\n0\r\n", 54},           // no invalid reading would ever latch
        {"5\r\n1\r\n2.5\r\n", 54},         // half a reading
        {"5\r\n1\r\n3\r\nfifty\r\n", 55},  // not a number
    };
    for (const auto& [values, record] : cases) {
        Models models;
        const SettingsReadResult result = ReadSettingsText(
            ReadBytes(DataFile("changed-config.ini")) + LaterLines(values), models.Targets());
        EXPECT_FALSE(result.Ok()) << values;
        EXPECT_EQ(result.FailedRecord(), record) << values;
        EXPECT_EQ(Shown(models), kChangedShown) << values;  // records 1 to 50 stand
    }
}

// The network settings after the safety records: every field kept but the password, which is
// never a record.
std::vector<std::string> NetworkShown(const common::NetworkSettings& n) {
    return {std::to_string(n.publish),
            n.host,
            std::to_string(n.port),
            std::to_string(n.tls),
            n.caFile,
            n.user,
            n.passwordFile,
            n.topicPrefix,
            std::to_string(n.everyTicks),
            std::to_string(n.discovery),
            std::to_string(n.remoteControl)};
}

// The default file's lines 51 to 64: the marker and the safety records.
std::string SafetyLines() {
    std::vector<std::string> lines = Lines(ReadBytes(DataFile("default-config.ini")));
    lines.resize(64);
    lines.erase(lines.begin(), lines.begin() + 50);
    return Joined(lines);
}

TEST(NetworkSettings, EveryFieldRoundTripsAndTextsKeepCommasAndBlanks) {
    Models models;
    common::NetworkSettings& n = models.choices.network;
    n.publish = true;
    n.host = "broker.lab";
    n.port = 8883;
    n.tls = true;
    // The comma here and the blanks at both ends of the user name below survive because texts are
    // written in quotes. Unquoted text loses its outer blanks on reading, as the title case of
    // ReadFailures shows.
    n.caFile = "/etc/ssl/lab ca, 2026.pem";
    n.user = " kiln °3 ";
    n.passwordFile = "/home/op/.config/thermokit/broker-password";
    n.topicPrefix = "lab/kilns/3";
    n.everyTicks = 20;
    n.discovery = true;
    n.remoteControl = true;
    const SaveSide save(models);
    const std::string file = WriteSettingsText(save.Source());
    const auto lines = Lines(file);
    ASSERT_EQ(lines.size(), SettingsRecords().size());
    // Record 66 is a text and is quoted; record 67 is a number and is not.
    EXPECT_EQ(lines[65], "\"broker.lab\"");
    EXPECT_EQ(lines[66], "8883");

    Models loaded;
    const SettingsReadResult result = ReadSettingsText(file, loaded.Targets());
    EXPECT_TRUE(result.Ok());
    EXPECT_EQ(result.recordsApplied, static_cast<int>(SettingsRecords().size()));
    EXPECT_EQ(NetworkShown(loaded.choices.network), NetworkShown(n));
    const SaveSide again(loaded);
    EXPECT_EQ(WriteSettingsText(again.Source()), file);
}

TEST(NetworkSettings, AFileWithoutThemReadsTheDefaultsAndAnOlderReaderIgnoresThem) {
    Models models;
    const std::string upToSafety = ReadBytes(DataFile("changed-config.ini")) + SafetyLines();
    const SettingsReadResult result = ReadSettingsText(upToSafety, models.Targets());
    EXPECT_TRUE(result.Ok());
    // The 50 early lines and the 14 from SafetyLines.
    EXPECT_EQ(result.recordsApplied, 64);
    EXPECT_EQ(NetworkShown(models.choices.network), NetworkShown(common::NetworkSettings{}));

    // A reader of the first 64 records takes a file with ours and saves what it knows.
    Models changed;
    // A value the 64-record reader has no record for. It is in the full file given to that reader,
    // and must neither disturb the load nor appear in what the reader saves.
    changed.choices.network.host = "elsewhere";
    const SaveSide save(changed);
    Models older;
    const auto first64 = SettingsRecords().first(64);
    ASSERT_TRUE(ReadSettingsText(WriteSettingsText(save.Source()), older.Targets(), first64).Ok());
    const SaveSide olderSave(older);
    EXPECT_EQ(WriteSettingsText(olderSave.Source(), first64),
              WriteSettingsText(save.Source(), first64));
}

TEST(NetworkSettings, AValueOutOfItsRangeFailsAtItsRecord) {
    const std::string before = ReadBytes(DataFile("changed-config.ini")) + SafetyLines();
    const std::pair<const char*, int> cases[] = {
        {"3\r\n", 65},                     // publish is 0 or 1
        {"1\r\n\"h\"\r\n0\r\n", 67},       // port 0
        {"1\r\n\"h\"\r\n65536\r\n", 67},   // beyond the last port
        {"1\r\n\"h\"\r\n1883.5\r\n", 67},  // half a port
        {"1\r\n\"h\"\r\nport\r\n", 67},    // not a number
        {"1\r\nh\r\n1883\r\n0\r\n\"\"\r\n\"\"\r\n\"\"\r\n\"\"\r\n0\r\n", 73},  // every 0 ticks
        {"1\r\nh\r\n1883\r\n0\r\n\"\"\r\n\"\"\r\n\"\"\r\n\"\"\r\n1\r\n0\r\n-1\r\n", 75},
    };
    for (const auto& [values, record] : cases) {
        Models models;
        const SettingsReadResult result = ReadSettingsText(before + values, models.Targets());
        EXPECT_FALSE(result.Ok()) << values;
        EXPECT_EQ(result.FailedRecord(), record) << values;
        EXPECT_EQ(models.choices.safety.windowS, 120.0);  // the records before stand
    }
}

TEST(SafetySettings, ThePlausibilityAndRelayRecordsRoundTripAndRefuseWhatTheyCannotHold) {
    Models models;
    control::SupervisorSettings& s = models.choices.safety;
    s.plausibilityCheck = false;
    s.fallC = 4.5;
    s.stillBandC = 0.25;
    s.residualPct = 20.0;
    s.coldJunctionLowC = -5.0;
    s.coldJunctionHighC = 45.0;
    s.coldJunctionJumpC = 1.5;
    s.trustCount = 20;
    s.relay2OnFault = control::RelayOnFault::kKeepRule;
    const SaveSide save(models);
    const std::string file = WriteSettingsText(save.Source());
    Models loaded;
    const SettingsReadResult result = ReadSettingsText(file, loaded.Targets());
    ASSERT_TRUE(result.Ok());
    // Compares the whole struct, so it also covers the safety fields that were left at their
    // defaults.
    EXPECT_EQ(loaded.choices.safety, s);

    // The records before stand when one of ours is refused.
    std::vector<std::string> lines = Lines(file);
    lines.resize(84);
    const std::string upToNetwork = Joined(lines);
    const std::pair<const char*, int> cases[] = {
        {"on\r\n", 85},                                               // a box is a number
        {"1\r\n0\r\n", 86},                                           // no fall at all
        {"1\r\n3\r\n.3\r\n15\r\n-10\r\n60\r\n3\r\n0\r\n", 92},        // no readings to trust
        {"1\r\n3\r\n.3\r\n15\r\n-10\r\n60\r\n3\r\n10\r\n2\r\n", 93},  // off or rule
    };
    for (const auto& [values, record] : cases) {
        Models refused;
        const SettingsReadResult r = ReadSettingsText(upToNetwork + values, refused.Targets());
        EXPECT_FALSE(r.Ok()) << values;
        EXPECT_EQ(r.FailedRecord(), record) << values;
    }
}

// Quotes and line ends are dropped when the text is written. Kept as they are, the quote would
// close the text early and the line end would split record 70 over two lines, moving the records
// after it down by one. The tick count at record 73 shows that they stay in place.
TEST(NetworkSettings, ATextThatHoldsAQuoteOrALineEndCannotShiftTheRecordsAfterIt) {
    Models models;
    models.choices.network.user = "a\"b\r\nc";
    models.choices.network.everyTicks = 7;
    const SaveSide save(models);
    Models loaded;
    ASSERT_TRUE(ReadSettingsText(WriteSettingsText(save.Source()), loaded.Targets()).Ok());
    EXPECT_EQ(loaded.choices.network.user, "abc");
    EXPECT_EQ(loaded.choices.network.everyTicks, 7);
}

// The whole default file with lines replaced, by number from 1.
std::string DefaultFileWith(const std::vector<std::pair<int, std::string>>& changes) {
    std::vector<std::string> lines = Lines(ReadBytes(DataFile("default-config.ini")));
    for (const auto& [line, text] : changes) lines[line - 1] = text;
    return Joined(lines);
}

// A bad record among the later ones costs that record only; one among the first 50 ends their
// reading there, and the later records are still read from the marker on. Every failed record
// is listed with its line, and a record that fails keeps the value it had.
struct LineCase {
    const char* what;
    std::vector<std::pair<int, std::string>> lines;  // the file's lines replaced
    // In file order and with at least one entry, because the test compares the list as a sequence
    // and takes its front as the first failed record.
    std::vector<int> failedLines;
};

class BadLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(BadLines, CostTheirOwnRecordAndAreEachReported) {
    const LineCase& c = GetParam();
    // Records after the failed ones that the file changes: they must be taken.
    std::vector<std::pair<int, std::string>> lines = {{57, "1180"}, {75, "1"}};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());

    Models models;
    models.choices.safety.windowS = 333;  // the value it had before the load
    const SettingsReadResult result = ReadSettingsText(DefaultFileWith(lines), models.Targets());
    std::vector<int> failed;
    for (const RecordProblem& p : result.problems) failed.push_back(p.line);
    // Comparing the full list catches a missing report as well as an extra one, such as a good
    // line blamed for the bad one before it.
    EXPECT_EQ(failed, c.failedLines);
    EXPECT_FALSE(result.Ok());
    EXPECT_EQ(result.FailedRecord(), c.failedLines.front());
    EXPECT_EQ(models.choices.safety.maxTemperatureC, 1180.0);  // line 57
    EXPECT_TRUE(models.choices.network.remoteControl);         // line 75
    for (const RecordProblem& p : result.problems) {
        // Searching backwards from position 0 can match at the very start only, so this tests that
        // the message begins with its line number.
        EXPECT_EQ(RecordProblemText(p).rfind("line " + std::to_string(p.line) + ": ", 0), 0u)
            << RecordProblemText(p);
    }
    if (c.failedLines.front() != 62) {
        EXPECT_EQ(models.choices.safety.windowS, 120.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BadLines,
    ::testing::Values(
        LineCase{"one wrong character in the marker",
                 {{51, "\"Thermokit settings after line 5!\""}},
                 {51}},
        LineCase{"a watch window out of range keeps the value it had", {{62, "0.5"}}, {62}},
        LineCase{"a number with a stray letter", {{54, "3x"}}, {54}},
        LineCase{"two values on a line", {{55, "50,60"}}, {55}},
        LineCase{"a host whose quote never closes", {{66, "\"broker.lab"}}, {66}},
        LineCase{"two bad lines, each reported", {{53, "7"}, {67, "70000"}}, {53, 67}},
        LineCase{"a bad early record ends the first 50 there", {{10, "x"}}, {10}},
        LineCase{"and the later ones are still read", {{10, "5"}, {60, "3"}}, {10, 60}}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(BadLines, ABadEarlyRecordLeavesTheFirst50AfterItAtTheirDefaults) {
    std::vector<std::string> lines = Lines(ReadBytes(DataFile("changed-config.ini")));
    // Index 9 is record 10. The changed file supplies the early lines so that applied records can
    // be told from those left at their defaults.
    lines[9] = "x";
    Models models;
    const SettingsReadResult result =
        ReadSettingsText(Joined(lines) + SafetyLines(), models.Targets());
    EXPECT_EQ(result.FailedRecord(), 10);
    EXPECT_EQ(result.failure, ReadFailure::kNotANumber);
    std::vector<std::string> expected = kChangedShown;
    // Records 1 to 9 keep the changed values; record 10 and those after it, up to 50, show the
    // start-up values, although their lines in the file are good.
    for (int i = 9; i < 50; ++i) expected[i] = DefaultShown()[i];
    EXPECT_EQ(Shown(models), expected);
}

TEST(BadLines, AFileThatEndsEarlyHasNoLaterRecordsToRead) {
    std::vector<std::string> lines = Lines(ReadBytes(DataFile("default-config.ini")));
    lines.resize(30);
    Models models;
    const SettingsReadResult result = ReadSettingsText(Joined(lines), models.Targets());
    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_EQ(result.problems[0].line, 31);
    EXPECT_EQ(result.problems[0].failure, ReadFailure::kEnded);
}

}  // namespace
}  // namespace tk::settings
