#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "chart/chartsettings.h"
#include "control/operatorvalues.h"
#include "logging/logformat.h"

namespace tk::settings {

/// What loading puts the records into: the models only. The chart records go into the settings
/// boxes; the chart takes them over at its next reading, as after an operator's edit. The window
/// shows the models afterwards.
struct SettingsTargets {
    control::OperatorFields& fields;
    control::OperatorChoices& choices;
    logging::LogColumns& logColumns;
    chart::ChartSettingsText& chartBoxes;
};

/// What saving writes: the operator's values as they stand, and the chart records from the
/// chart's applied settings (a time span typed but never applied by a reset is not saved).
struct SettingsSource {
    const control::OperatorFields& fields;
    const control::OperatorChoices& choices;
    const logging::LogColumns& logColumns;
    const chart::ChartSettings& chartApplied;
};

/// The kinds of record: how a value is written and where it is put back. Each names the model
/// member it stands for and nothing else.
namespace record {

/// A value field: written as its leading number, back as the NumberText caption.
struct Field {
    common::ValueField control::OperatorFields::*field;
};
/// A log column's check box: 1 or 0; back as a 16-bit box value that must be 0, 1 or 2.
struct LogColumn {
    bool logging::LogColumns::*column;
};
/// An operator's check box, as LogColumn.
struct Box {
    bool control::OperatorChoices::*box;
};
/// A list's row index; back as a 16-bit value that must be a row of the list.
struct List {
    int control::OperatorChoices::*list;
    int rows;
};
/// A list of a relay's condition row, as List.
struct RelayList {
    control::RelaySettings control::OperatorChoices::*relay;
    int control::RelayCondition::*list;
    int rows;
};
/// A relay's option buttons 0, 1, 2; any other number leaves the mode as it is.
struct RelayMode {
    control::RelaySettings control::OperatorChoices::*relay;
};
/// An applied chart number (MaxTime, scale limits); back as GeneralNumberText into its box.
struct ChartNumber {
    std::string chart::ChartSettingsText::*box;
    double chart::ChartSettings::*applied;
};
/// An applied grid count, written as a 32-bit integer; back as ChartNumber.
struct ChartCount {
    std::string chart::ChartSettingsText::*box;
    std::int32_t chart::ChartSettings::*applied;
};
/// The applied draw width, written as a 16-bit integer; back as ChartNumber.
struct ChartWidth {
    std::string chart::ChartSettingsText::*box;
    std::int16_t chart::ChartSettings::*applied;
};
/// An applied title, written in double quotes; back as the text read.
struct ChartText {
    std::string chart::ChartSettingsText::*box;
    std::string chart::ChartSettings::*applied;
};
/// An applied grid switch, 1 or 0; back into its check box as Box.
struct ChartFlag {
    bool chart::ChartSettingsText::*box;
    bool chart::ChartSettings::*applied;
};

/// The line that opens the records after the 50th, written in double quotes. A file whose line
/// after the 50th record is anything else (an older file with text of its own there) is read as
/// an older reader reads it: what follows is ignored and the later settings keep their defaults.
struct Marker {
    std::string_view text;
};
/// A number among the operator's choices, refused outside [lowest, highest].
struct ChoiceNumber {
    double control::OperatorChoices::*number;
    double lowest;
    double highest;
};
/// A safety check's switch: 1 or 0, as Box.
struct SafetyBox {
    bool control::SupervisorSettings::*box;
};
/// A safety figure, refused outside [lowest, highest].
struct SafetyNumber {
    double control::SupervisorSettings::*number;
    double lowest;
    double highest;
};
/// A whole safety figure, refused outside [lowest, highest] or when not whole.
struct SafetyCount {
    int control::SupervisorSettings::*count;
    int lowest;
    int highest;
};
/// The safety relay: 0 none, 1 or 2.
struct SafetyRelayChoice {};
/// What a relay does on a fault: 0 off, 1 keeps its rule.
struct SafetyRelayOnFault {
    control::RelayOnFault control::SupervisorSettings::*action;
};
/// A network switch: 1 or 0, as Box.
struct NetworkBox {
    bool common::NetworkSettings::*box;
};
/// A whole network number (a port, ticks), refused outside [lowest, highest] or when not whole.
struct NetworkCount {
    int common::NetworkSettings::*count;
    int lowest;
    int highest;
};
/// A network text (a host, a path, a user name), written in double quotes; back as the text
/// read. The network settings refuse a double quote or a line end, so none is inside.
struct NetworkText {
    std::string common::NetworkSettings::*text;
};
/// An alarm switch: 1 or 0, as Box.
struct AlarmBox {
    bool common::AlarmSettings::*box;
};
/// A whole alarm figure (minutes), refused outside [lowest, highest] or when not whole.
struct AlarmCount {
    int common::AlarmSettings::*count;
    int lowest;
    int highest;
};
/// An alarm figure (degrees C), refused outside [lowest, highest].
struct AlarmNumber {
    double common::AlarmSettings::*number;
    double lowest;
    double highest;
};
/// An alarm text (a URL, a path), written in double quotes; back as the text read.
struct AlarmText {
    std::string common::AlarmSettings::*text;
};

using Kind =
    std::variant<Field, LogColumn, Box, List, RelayList, RelayMode, ChartNumber, ChartCount,
                 ChartWidth, ChartText, ChartFlag, Marker, ChoiceNumber, SafetyBox, SafetyNumber,
                 SafetyCount, SafetyRelayChoice, SafetyRelayOnFault, NetworkBox, NetworkCount,
                 NetworkText, AlarmBox, AlarmCount, AlarmNumber, AlarmText>;

}  // namespace record

/// One record of config.ini: its line, the window control that shows it, and its kind.
struct SettingsRecord {
    int number = 0;
    std::string_view control;
    record::Kind kind;
};

/// Every config.ini holds these records; a file that ends before one of them fails.
inline constexpr int kRequiredRecordCount = 50;

/// The text of the line after the 50th record that opens the later settings.
inline constexpr std::string_view kLaterSettingsMarker = "Thermokit settings after line 51";

/// The records of config.ini in file order; load and save both walk this one table. A setting
/// added later is one more line at its end: a file written before it ends early and reads that
/// setting's default without an error, and a reader that knows fewer records ignores the rest.
std::span<const SettingsRecord> SettingsRecords();

/// Why a record was not taken.
enum class ReadFailure {
    kNone,
    kCannotOpen,       // a config.ini that exists but cannot be read
    kEnded,            // the file ends before a record every file holds
    kNotANumber,       // a number record holds something else
    kRefused,          // the control refuses the value (list row outside the list, box not 0/1/2)
    kNoLaterSettings,  // the line after the 50th record is not the marker line
    kExtraText,        // a line after the 50th record holds more than its one value
    kUnclosedQuote,    // a line after the 50th record opens a double quote and never closes it
};

/// A record of the file that was not taken: where it stands and why.
struct RecordProblem {
    int line = 0;    // the line of the file, from 1
    int record = 0;  // its number in the record table
    ReadFailure failure = ReadFailure::kNone;
    std::string text;  // the value as it stood in the file (cut short when long)
};

/// What reading a config.ini did. The 50 records every file holds are read in order and the
/// first one that fails ends their reading; the records after them are read line by line, and
/// one that fails keeps the value it had while the lines after it are still read.
struct SettingsReadResult {
    int recordsApplied = 0;                    // every record of the file that was taken
    ReadFailure failure = ReadFailure::kNone;  // the first record's failure (kNone: none failed)
    std::vector<RecordProblem> problems;       // every record not taken, in file order
    /// The file loaded whole: every record it holds was taken.
    bool Ok() const { return failure == ReadFailure::kNone && problems.empty(); }
    /// The first record not taken (0: none).
    int FailedRecord() const {
        if (!problems.empty()) return problems.front().record;
        return Ok() ? 0 : recordsApplied + 1;
    }
};

/// Reads the records of `records` from decoded text in order and puts each into its model before
/// reading the next; a record that fails leaves its model as it was. The first failure among
/// the first 50 records ends their reading there. The records after them begin at the marker
/// line: each takes its own line, so a line that fails costs that record only. A file that ends
/// after the required records ends the reading without a failure; lines after the last record
/// of the table are ignored.
SettingsReadResult ReadSettingsText(std::string text, const SettingsTargets& targets,
                                    std::span<const SettingsRecord> records = SettingsRecords());

/// A record not taken, as a person reads it: "line 51: record 51 is not the line ...".
std::string RecordProblemText(const RecordProblem& problem,
                              std::span<const SettingsRecord> records = SettingsRecords());

/// The records as config.ini holds them, each line ended by CR LF, in UTF-8.
std::string WriteSettingsText(const SettingsSource& source,
                              std::span<const SettingsRecord> records = SettingsRecords());

/// A number as config.ini writes it: "." as decimal point, no blanks, the fewest digits that
/// read back to the same double, an exponent form such as 1E-05 where that is shorter.
std::string SettingsNumberText(double value);

}  // namespace tk::settings
