#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "chart/chartsettings.h"
#include "control/operatorvalues.h"
#include "logging/logformat.h"

namespace tk::ui {

/// How a record of config.ini is written and put back.
enum class RecordKind {
    kField,        // a value field: its leading number; back as the NumberText caption
    kBox,          // a check box: 1 or 0; back as a 16-bit value that must be 0, 1 or 2
    kList,         // a list's row index; back as a 16-bit value inside the list
    kMode,         // a relay's option buttons 0, 1, 2; back as a click, other values ignored
    kChartNumber,  // an applied chart number; back as GeneralNumberText into its box
    kChartCount,   // an applied grid count (32-bit); back as kChartNumber
    kChartText,    // an applied title in double quotes; back as the text read
    kChartFlag,    // an applied grid switch, 1 or 0; back as kBox into its check box
    kChartWidth,   // the applied draw width (16-bit); back as kChartNumber
};

/// One record of config.ini: its place, its kind and the model member it stands for. Exactly the
/// members of its kind are set: a Field names an OperatorFields member; a Box a LogColumns or an
/// OperatorChoices flag; a List the thermocouple index or a relay's condition row, with the
/// number of rows; a Mode its relay; a chart record the box it is loaded into and the applied
/// value it is saved from.
struct SettingsRecord {
    int number = 0;            // 1 to 50, the line of the file
    std::string_view control;  // the window control that shows it
    RecordKind kind = RecordKind::kField;
    common::ValueField control::OperatorFields::*field = nullptr;
    bool logging::LogColumns::*logColumn = nullptr;
    bool control::OperatorChoices::*choiceBox = nullptr;
    int control::OperatorChoices::*choiceList = nullptr;
    control::RelaySettings control::OperatorChoices::*relay = nullptr;  // Mode and relay lists
    int control::RelayCondition::*relayList = nullptr;
    int rows = 0;                                               // List: the rows of the list
    std::string chart::ChartSettingsText::*chartBox = nullptr;  // chart records but Chart flag
    bool chart::ChartSettingsText::*chartCheck = nullptr;       // Chart flag
    double chart::ChartSettings::*appliedNumber = nullptr;
    std::int32_t chart::ChartSettings::*appliedCount = nullptr;
    std::string chart::ChartSettings::*appliedText = nullptr;
    bool chart::ChartSettings::*appliedFlag = nullptr;
    std::int16_t chart::ChartSettings::*appliedWidth = nullptr;
};

inline constexpr int kSettingsRecordCount = 50;

/// The records of config.ini in file order; load and save both walk this table.
extern const std::array<SettingsRecord, kSettingsRecordCount> kSettingsRecords;

/// What loading puts the records into. The chart records go into the settings boxes; the chart
/// takes them over at its next reading, as after an operator's edit.
struct SettingsTargets {
    control::OperatorFields& fields;
    control::OperatorChoices& choices;
    logging::LogColumns& logColumns;
    chart::ChartSettingsText& chartBoxes;
};

/// What saving writes: records 1 to 33 from the window's values as they stand, 34 to 50 from
/// the chart's applied settings (a time span typed but never applied by a reset is not saved).
struct SettingsSource {
    const control::OperatorFields& fields;
    const control::OperatorChoices& choices;
    const logging::LogColumns& logColumns;
    const chart::ChartSettings& chartApplied;
};

/// Called when a Mode record selects a relay's option button (relay 1 or 2), as the operator's
/// click would: the window enables that relay's ON and OFF buttons in Manual mode only.
using RelayModeClick = std::function<void(int relay, control::RelayMode mode)>;

/// Why reading stopped before record 50.
enum class ReadFailure {
    kNone,
    kCannotOpen,  // no file, or it cannot be read
    kEnded,       // the file ends before this record
    kNotANumber,  // a number record holds something else
    kRefused,     // the control refuses the value (list row outside the list, box not 0/1/2)
};

struct SettingsReadResult {
    int recordsApplied = 0;  // 50 when the whole file was read
    ReadFailure failure = ReadFailure::kNone;
    bool Ok() const { return failure == ReadFailure::kNone; }
    int FailedRecord() const { return Ok() ? 0 : recordsApplied + 1; }
};

/// Reads the records from decoded text in order and puts each into its target before reading
/// the next; the first failure ends the reading and leaves the records already applied. Text
/// after record 50 is ignored.
SettingsReadResult ReadSettingsText(std::string text, const SettingsTargets& targets,
                                    const RelayModeClick& onModeClick = {});

/// The 50 records as config.ini holds them, each line ended by CR LF, in UTF-8.
std::string WriteSettingsText(const SettingsSource& source);

/// A number as config.ini writes it: "." as decimal point, no blanks, the fewest digits that
/// read back to the same double, an exponent form such as 1E-05 where that is shorter.
std::string SettingsNumberText(double value);

}  // namespace tk::ui
