/*
 * Turns the settings into the text of the settings file and back, driven by one table whose rows
 * bind a position in the file to the member that holds the value. The small builders fill in a
 * row's kind and its member pointers, and the kind then decides which of those pointers are
 * followed. Reading walks the table and hands one field at a time to ApplyRecord, stopping at the
 * first failure; writing walks the same table through RecordText. Chart values are read into the
 * text of the chart's boxes but written from the applied chart settings, so the two directions use
 * different objects.
 */
#include "ui/settingsformat.h"

#include <charconv>
#include <limits>
#include <optional>

#include "common/fieldreader.h"
#include "common/numbers.h"

namespace tk::ui {

namespace {

using chart::ChartSettings;
using chart::ChartSettingsText;
using control::OperatorChoices;
using control::OperatorFields;
using control::RelayCondition;
using logging::LogColumns;

// The number of rows, not the last index: the accepted values are 0 to 4.
constexpr int kThermocoupleRows = 5;  // E, J, K, N, T
constexpr int kConditionRows = 2;     // "Less than"/"Greater than", "and"/"or"

// Common start of the builders. The member pointers it leaves unset have to be null, because
// ApplyRecord and RecordText tell the two sorts of box and the two sorts of list apart by testing
// logColumn and choiceList.
constexpr SettingsRecord Record(int number, std::string_view control, RecordKind kind) {
    SettingsRecord r;
    r.number = number;
    r.control = control;
    r.kind = kind;
    return r;
}

constexpr SettingsRecord Field(int number, std::string_view control,
                               common::ValueField OperatorFields::*member) {
    SettingsRecord r = Record(number, control, RecordKind::kField);
    r.field = member;
    return r;
}

// Shares kBox with ChoiceBox; a set logColumn is what sends the value to the log columns.
constexpr SettingsRecord LogBox(int number, std::string_view control, bool LogColumns::*member) {
    SettingsRecord r = Record(number, control, RecordKind::kBox);
    r.logColumn = member;
    return r;
}

// Leaves logColumn unset, so both directions fall through to choiceBox.
constexpr SettingsRecord ChoiceBox(int number, std::string_view control,
                                   bool OperatorChoices::*member) {
    SettingsRecord r = Record(number, control, RecordKind::kBox);
    r.choiceBox = member;
    return r;
}

// The row count travels with the record because lists differ in length; reading refuses an index
// at or above it.
constexpr SettingsRecord ChoiceList(int number, std::string_view control,
                                    int OperatorChoices::*member, int rows) {
    SettingsRecord r = Record(number, control, RecordKind::kList);
    r.choiceList = member;
    r.rows = rows;
    return r;
}

constexpr SettingsRecord Mode(int number, std::string_view control,
                              control::RelaySettings OperatorChoices::*relay) {
    SettingsRecord r = Record(number, control, RecordKind::kMode);
    r.relay = relay;
    return r;
}

// A relay's list is reached in two steps: relay picks the relay's settings, then relayList picks
// the member inside its condition. choiceList has to stay unset, or it would be used instead.
constexpr SettingsRecord RelayList(int number, std::string_view control,
                                   control::RelaySettings OperatorChoices::*relay,
                                   int RelayCondition::*member) {
    SettingsRecord r = Record(number, control, RecordKind::kList);
    r.relay = relay;
    r.relayList = member;
    r.rows = kConditionRows;
    return r;
}

// Takes both ends of a chart value: box is where reading puts the text, applied is where writing
// takes the number. Reading alone therefore does not change what a later write produces.
constexpr SettingsRecord ChartNumber(int number, std::string_view control,
                                     std::string ChartSettingsText::*box,
                                     double ChartSettings::*applied) {
    SettingsRecord r = Record(number, control, RecordKind::kChartNumber);
    r.chartBox = box;
    r.appliedNumber = applied;
    return r;
}

constexpr SettingsRecord ChartCount(int number, std::string_view control,
                                    std::string ChartSettingsText::*box,
                                    std::int32_t ChartSettings::*applied) {
    SettingsRecord r = Record(number, control, RecordKind::kChartCount);
    r.chartBox = box;
    r.appliedCount = applied;
    return r;
}

constexpr SettingsRecord ChartText(int number, std::string_view control,
                                   std::string ChartSettingsText::*box,
                                   std::string ChartSettings::*applied) {
    SettingsRecord r = Record(number, control, RecordKind::kChartText);
    r.chartBox = box;
    r.appliedText = applied;
    return r;
}

constexpr SettingsRecord ChartFlag(int number, std::string_view control,
                                   bool ChartSettingsText::*check, bool ChartSettings::*applied) {
    SettingsRecord r = Record(number, control, RecordKind::kChartFlag);
    r.chartCheck = check;
    r.appliedFlag = applied;
    return r;
}

// The 16-bit member is used on writing only; reading stores text in the box and narrows nothing.
constexpr SettingsRecord ChartWidth(int number, std::string_view control,
                                    std::string ChartSettingsText::*box,
                                    std::int16_t ChartSettings::*applied) {
    SettingsRecord r = Record(number, control, RecordKind::kChartWidth);
    r.chartBox = box;
    r.appliedWidth = applied;
    return r;
}

using C = OperatorChoices;
using F = OperatorFields;
using T = ChartSettingsText;
using A = ChartSettings;

// A check box's Value: 0 unchecked, 1 checked, 2 greyed. The window's boxes are plain on/off,
// and every reader takes "checked" as exactly 1, so a greyed value reads as off.
constexpr std::int16_t kChecked = 1;
constexpr std::int16_t kHighestBoxValue = 2;

// A number put into a 16-bit control value: rounded half to even, refused when it overflows.
std::optional<std::int16_t> ToInt16(double value) {
    // Rounds into 64 bits first, so that the range is tested before narrowing. 32767.4 becomes
    // 32767 and passes, while 32767.5 rounds to 32768 and is refused.
    const std::int64_t rounded = common::RoundHalfEven(value);
    if (rounded < std::numeric_limits<std::int16_t>::min() ||
        rounded > std::numeric_limits<std::int16_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int16_t>(rounded);
}

// An empty result means refused and false means off, so callers must test the optional before its
// value. Rounding comes first: 0.5 gives 0 and 1.5 gives 2, both off; 0.6 gives 1, on; 2.6 gives 3
// and is refused.
std::optional<bool> BoxFromValue(double value) {
    const auto box = ToInt16(value);
    if (!box || *box < 0 || *box > kHighestBoxValue) return std::nullopt;
    return *box == kChecked;
}

// Meant for records that have a relay: a record without one would also come out as 2.
int RelayNumber(const SettingsRecord& record) { return record.relay == &C::relay1 ? 1 : 2; }

// Reads one field and stores it in the record's target. Each failure returns before the
// assignment, so a refused record leaves its target as it was.
ReadFailure ApplyRecord(common::FieldReader& reader, const SettingsRecord& record,
                        const SettingsTargets& targets, const RelayModeClick& onModeClick) {
    // Exactly one read per record keeps the fields in step with the table, even when the value is
    // then ignored, as an unknown relay mode is.
    const auto field = reader.ReadField();
    if (!field) return ReadFailure::kEnded;
    // Titles must leave before the number parsing below, which would turn ordinary words into
    // kNotANumber. A title such as 12 stays text.
    if (record.kind == RecordKind::kChartText) {
        targets.chartBoxes.*record.chartBox = *field;
        return ReadFailure::kNone;
    }
    const auto number = common::ParseNumberField(*field);
    if (!number) return ReadFailure::kNotANumber;
    const double value = *number;

    switch (record.kind) {
        case RecordKind::kField:
            (targets.fields.*record.field).SetCaption(common::NumberText(value));
            return ReadFailure::kNone;
        case RecordKind::kBox: {
            const auto checked = BoxFromValue(value);
            if (!checked) return ReadFailure::kRefused;
            if (record.logColumn) {
                targets.logColumns.*record.logColumn = *checked;
            } else {
                targets.choices.*record.choiceBox = *checked;
            }
            return ReadFailure::kNone;
        }
        case RecordKind::kList: {
            const auto row = ToInt16(value);
            // With five rows, 4.5 rounds to 4 and is accepted, while 4.6 rounds to 5 and is
            // refused.
            if (!row || *row < 0 || *row >= record.rows) return ReadFailure::kRefused;
            if (record.choiceList) {
                targets.choices.*record.choiceList = *row;
            } else {
                (targets.choices.*record.relay).condition.*record.relayList = *row;
            }
            return ReadFailure::kNone;
        }
        case RecordKind::kMode: {
            // Only the three buttons' numbers select one; anything else leaves the selection alone.
            if (value != 0.0 && value != 1.0 && value != 2.0) return ReadFailure::kNone;
            // The test above lets through exact values only, so this cast drops no fraction.
            // Unlike a list index, a mode is not rounded: 1.4 is ignored, yet the record still
            // counts as applied.
            const auto mode = static_cast<control::RelayMode>(static_cast<int>(value));
            (targets.choices.*record.relay).mode = mode;
            // Called once the mode is stored but before the relay's later records are read. For
            // relay 1 that is record 22, so the comparisons and thresholds of records 23 to 27
            // still hold their earlier values at this moment. An empty callback is skipped.
            if (onModeClick) onModeClick(RelayNumber(record), mode);
            return ReadFailure::kNone;
        }
        case RecordKind::kChartNumber:
        case RecordKind::kChartCount:
        case RecordKind::kChartWidth:
            // GeneralNumberText always writes "." here, whatever the regional settings.
            targets.chartBoxes.*record.chartBox = common::GeneralNumberText(value);
            return ReadFailure::kNone;
        case RecordKind::kChartFlag: {
            const auto checked = BoxFromValue(value);
            if (!checked) return ReadFailure::kRefused;
            targets.chartBoxes.*record.chartCheck = *checked;
            return ReadFailure::kNone;
        }
        case RecordKind::kChartText:
            break;  // handled above
    }
    return ReadFailure::kNone;
}

std::string Flag(bool on) { return on ? "1" : "0"; }

// Counterpart of ApplyRecord: returns one record's text without the line end. It must choose
// between the alternative member pointers by the same tests, or a value would be saved from one
// place and loaded into another.
std::string RecordText(const SettingsRecord& record, const SettingsSource& source) {
    switch (record.kind) {
        case RecordKind::kField:
            // Saves the field's value through SettingsNumberText, whereas reading builds the
            // caption with NumberText.
            return SettingsNumberText((source.fields.*record.field).Value());
        case RecordKind::kBox:
            return Flag(record.logColumn ? source.logColumns.*record.logColumn
                                         : source.choices.*record.choiceBox);
        case RecordKind::kList:
            return std::to_string(record.choiceList
                                      ? source.choices.*record.choiceList
                                      : (source.choices.*record.relay).condition.*record.relayList);
        case RecordKind::kMode:
            return std::to_string(static_cast<int>((source.choices.*record.relay).mode));
        case RecordKind::kChartNumber:
            return SettingsNumberText(source.chartApplied.*record.appliedNumber);
        case RecordKind::kChartCount:
            return std::to_string(source.chartApplied.*record.appliedCount);
        case RecordKind::kChartText:
            // Written as it stands: the title boxes refuse a double quote, so none is inside.
            return '"' + source.chartApplied.*record.appliedText + '"';
        case RecordKind::kChartFlag:
            return Flag(source.chartApplied.*record.appliedFlag);
        case RecordKind::kChartWidth:
            return std::to_string(source.chartApplied.*record.appliedWidth);
    }
    return {};
}

}  // namespace

// A row's place here is its place in the file. Reading and writing go by this order and do not
// consult the row's number, so moving or inserting a row shifts the meaning of every later line in
// existing files. Each row's kind must also suit the pointers its builder sets.
const std::array<SettingsRecord, kSettingsRecordCount> kSettingsRecords = {
    Field(1, "Label32", &F::manualPower),
    Field(2, "Label10", &F::adcZero),
    Field(3, "Label11", &F::adcGain),
    Field(4, "Label12", &F::adcSamples),
    Field(5, "Label17", &F::logSkip),
    LogBox(6, "Check2", &LogColumns::time),
    LogBox(7, "Check3", &LogColumns::ambient),
    LogBox(8, "Check4", &LogColumns::process),
    LogBox(9, "Check5", &LogColumns::setpoint),
    LogBox(10, "Check6", &LogColumns::power),
    Field(11, "Label33", &F::manualSetpoint),
    ChoiceList(12, "Combo8", &C::thermocoupleIndex, kThermocoupleRows),
    Field(13, "Label39", &F::kp),
    Field(14, "Label40", &F::ti),
    Field(15, "Label41", &F::td),
    ChoiceBox(16, "Check7", &C::useP),
    ChoiceBox(17, "Check8", &C::useI),
    ChoiceBox(18, "Check9", &C::useD),
    Field(19, "Label45", &F::gsKp),
    Field(20, "Label46", &F::gsTi),
    Field(21, "Label47", &F::gsTd),
    Mode(22, "Option6", &C::relay1),
    RelayList(23, "Combo2", &C::relay1, &RelayCondition::firstComparison),
    Field(24, "Label48", &F::relay1Threshold1),
    RelayList(25, "Combo3", &C::relay1, &RelayCondition::combination),
    RelayList(26, "Combo4", &C::relay1, &RelayCondition::secondComparison),
    Field(27, "Label49", &F::relay1Threshold2),
    Mode(28, "Option9", &C::relay2),
    RelayList(29, "Combo5", &C::relay2, &RelayCondition::firstComparison),
    Field(30, "Label50", &F::relay2Threshold1),
    RelayList(31, "Combo6", &C::relay2, &RelayCondition::combination),
    RelayList(32, "Combo7", &C::relay2, &RelayCondition::secondComparison),
    Field(33, "Label52", &F::relay2Threshold2),
    ChartNumber(34, "Text31", &T::Text31, &A::MaxTime),
    ChartText(35, "Text26", &T::Text26, &A::ChartTitle),
    ChartText(36, "Text27", &T::Text27, &A::UpperXTitle),
    ChartText(37, "Text28", &T::Text28, &A::UpperYTitle),
    ChartText(38, "Text29", &T::Text29, &A::LowerXTitle),
    ChartText(39, "Text30", &T::Text30, &A::LowerYTitle),
    ChartNumber(40, "Text32", &T::Text32, &A::UpperMin),
    ChartNumber(41, "Text33", &T::Text33, &A::UpperMax),
    ChartNumber(42, "Text34", &T::Text34, &A::LowerMin),
    ChartNumber(43, "Text35", &T::Text35, &A::LowerMax),
    ChartCount(44, "Text37", &T::Text37, &A::XGridCount),
    ChartCount(45, "Text38", &T::Text38, &A::UpperYGridCount),
    ChartCount(46, "Text39", &T::Text39, &A::LowerYGridCount),
    ChartFlag(47, "Check1", &T::Check1, &A::ShowXGrid),
    ChartFlag(48, "Check10", &T::Check10, &A::ShowUpperYGrid),
    ChartFlag(49, "Check12", &T::Check12, &A::ShowLowerYGrid),
    ChartWidth(50, "Text36", &T::Text36, &A::DrawWidth),
};

// Applies records as it goes and undoes nothing. If record 12 is refused, the first 11 keep their
// new values, recordsApplied is 11 and failure holds the reason. Text after the last record is not
// looked at.
SettingsReadResult ReadSettingsText(std::string text, const SettingsTargets& targets,
                                    const RelayModeClick& onModeClick) {
    common::FieldReader reader(std::move(text));
    SettingsReadResult result;
    for (const SettingsRecord& record : kSettingsRecords) {
        result.failure = ApplyRecord(reader, record, targets, onModeClick);
        // Returning before the increment keeps the failed record out of the count.
        if (!result.Ok()) return result;
        ++result.recordsApplied;
    }
    return result;
}

// Writes one line per record, the last one included, with no header or names, so position alone
// identifies a value.
std::string WriteSettingsText(const SettingsSource& source) {
    std::string text;
    for (const SettingsRecord& record : kSettingsRecords) {
        text += RecordText(record, source);
        text += "\r\n";
    }
    return text;
}

// Gives the shortest text that reads back as the same double, with a point whatever the regional
// settings. The shorter of plain and exponent form is used: 0.1 stays 0.1, while 100000 becomes
// 1e+05 and leaves here as 1E+05.
std::string SettingsNumberText(double value) {
    if (value == 0.0) return "0";  // also -0, which would otherwise be written "-0"
    char buffer[64];               // the longest shortest form of a double is 24 characters
    const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars adds no terminating zero, so the length has to come from the end pointer it
    // returns.
    std::string text(buffer, written.ptr);
    for (char& c : text) {
        if (c == 'e') c = 'E';
    }
    return text;
}

}  // namespace tk::ui
