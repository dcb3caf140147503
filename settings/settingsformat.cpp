/*
 * Turns the settings models into the lines of config.ini and back, driven by one table whose order
 * is the order of the file. Each record pairs a position with a kind that holds pointers to
 * members, so reading (ReadSettingsText, then ApplyRecord) and writing (WriteSettingsText, then
 * RecordText) walk the same table and reach the models through those pointers. Reading has two
 * parts: the required records come field after field and stop at the first bad one, while the
 * later records take a line each and are judged one by one. Models change as records are read,
 * with no rollback, and what went wrong is collected as problems that RecordProblemText puts into
 * words.
 */
#include "settings/settingsformat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "common/fieldreader.h"
#include "common/numbers.h"

namespace tk::settings {

namespace {

using chart::ChartSettings;
using chart::ChartSettingsText;
using control::OperatorChoices;
using control::OperatorFields;
using control::RelayCondition;
using logging::LogColumns;

// Row counts are exclusive upper limits for a stored index: with 5 rows, 0 to 4 are accepted and 5
// is refused.
constexpr int kThermocoupleRows = 5;  // E, J, K, N, T
constexpr int kConditionRows = 2;     // "Less than"/"Greater than", "and"/"or"

using C = OperatorChoices;
using F = OperatorFields;
using L = LogColumns;
using R = RelayCondition;
using T = ChartSettingsText;
using A = ChartSettings;
using S = control::SupervisorSettings;
using N = common::NetworkSettings;
using W = common::AlarmSettings;
using namespace record;

// The table is the file format. No record number is written to the file, so inserting, removing or
// swapping entries would make existing files load values into the wrong models; a new setting goes
// at the end with the next number. The text in the middle is used to name a record in problem
// messages, and the limits in a kind are checked when reading, not when writing.
constexpr SettingsRecord kRecords[] = {
    {1, "Label32", Field{&F::manualPower}},
    {2, "Label10", Field{&F::adcZero}},
    {3, "Label11", Field{&F::adcGain}},
    {4, "Label12", Field{&F::adcSamples}},
    {5, "Label17", Field{&F::logSkip}},
    {6, "Check2", LogColumn{&L::time}},
    {7, "Check3", LogColumn{&L::ambient}},
    {8, "Check4", LogColumn{&L::process}},
    {9, "Check5", LogColumn{&L::setpoint}},
    {10, "Check6", LogColumn{&L::power}},
    {11, "Label33", Field{&F::manualSetpoint}},
    {12, "Combo8", List{&C::thermocoupleIndex, kThermocoupleRows}},
    {13, "Label39", Field{&F::kp}},
    {14, "Label40", Field{&F::ti}},
    {15, "Label41", Field{&F::td}},
    {16, "Check7", Box{&C::useP}},
    {17, "Check8", Box{&C::useI}},
    {18, "Check9", Box{&C::useD}},
    {19, "Label45", Field{&F::gsKp}},
    {20, "Label46", Field{&F::gsTi}},
    {21, "Label47", Field{&F::gsTd}},
    {22, "Option6", RelayMode{&C::relay1}},
    {23, "Combo2", RelayList{&C::relay1, &R::firstComparison, kConditionRows}},
    {24, "Label48", Field{&F::relay1Threshold1}},
    {25, "Combo3", RelayList{&C::relay1, &R::combination, kConditionRows}},
    {26, "Combo4", RelayList{&C::relay1, &R::secondComparison, kConditionRows}},
    {27, "Label49", Field{&F::relay1Threshold2}},
    {28, "Option9", RelayMode{&C::relay2}},
    {29, "Combo5", RelayList{&C::relay2, &R::firstComparison, kConditionRows}},
    {30, "Label50", Field{&F::relay2Threshold1}},
    {31, "Combo6", RelayList{&C::relay2, &R::combination, kConditionRows}},
    {32, "Combo7", RelayList{&C::relay2, &R::secondComparison, kConditionRows}},
    {33, "Label52", Field{&F::relay2Threshold2}},
    {34, "Text31", ChartNumber{&T::maxTime, &A::MaxTime}},
    {35, "Text26", ChartText{&T::chartTitle, &A::ChartTitle}},
    {36, "Text27", ChartText{&T::upperXTitle, &A::UpperXTitle}},
    {37, "Text28", ChartText{&T::upperYTitle, &A::UpperYTitle}},
    {38, "Text29", ChartText{&T::lowerXTitle, &A::LowerXTitle}},
    {39, "Text30", ChartText{&T::lowerYTitle, &A::LowerYTitle}},
    {40, "Text32", ChartNumber{&T::upperMin, &A::UpperMin}},
    {41, "Text33", ChartNumber{&T::upperMax, &A::UpperMax}},
    {42, "Text34", ChartNumber{&T::lowerMin, &A::LowerMin}},
    {43, "Text35", ChartNumber{&T::lowerMax, &A::LowerMax}},
    {44, "Text37", ChartCount{&T::xGridCount, &A::XGridCount}},
    {45, "Text38", ChartCount{&T::upperYGridCount, &A::UpperYGridCount}},
    {46, "Text39", ChartCount{&T::lowerYGridCount, &A::LowerYGridCount}},
    {47, "Check1", ChartFlag{&T::showXGrid, &A::ShowXGrid}},
    {48, "Check10", ChartFlag{&T::showUpperYGrid, &A::ShowUpperYGrid}},
    {49, "Check12", ChartFlag{&T::showLowerYGrid, &A::ShowLowerYGrid}},
    {50, "Text36", ChartWidth{&T::drawWidth, &A::DrawWidth}},
    // Settings that came later, one line each; an older reader stops at the 50th.
    {51, "", Marker{kLaterSettingsMarker}},
    {52, "Holdback band", ChoiceNumber{&C::holdbackBand, 0.0, 1.0e4}},
    {53, "Sensor check", SafetyBox{&S::sensorCheck}},
    {54, "Invalid readings", SafetyCount{&S::sensorInvalidCount, 1, 1000}},
    {55, "Largest jump", SafetyNumber{&S::sensorJumpC, 0.1, 1.0e4}},
    {56, "Over-temperature check", SafetyBox{&S::overTemperatureCheck}},
    {57, "Highest temperature", SafetyNumber{&S::maxTemperatureC, 0.0, 1.0e4}},
    {58, "Heat-up check", SafetyBox{&S::heatUpCheck}},
    {59, "Heat-up power", SafetyNumber{&S::heatUpMinPowerPct, 0.0, 100.0}},
    {60, "Heating-while-off check", SafetyBox{&S::heatingWhileOffCheck}},
    {61, "Off below", SafetyNumber{&S::offBelowPct, 0.0, 100.0}},
    {62, "Watch window", SafetyNumber{&S::windowS, 1.0, 1.0e5}},
    {63, "Smallest rise", SafetyNumber{&S::minRiseC, 0.0, 1.0e4}},
    {64, "Safety relay", SafetyRelayChoice{}},
    // Publishing to an MQTT broker; the password is never kept here.
    {65, "Publish", NetworkBox{&N::publish}},
    {66, "Broker host", NetworkText{&N::host}},
    {67, "Broker port", NetworkCount{&N::port, 1, 65535}},
    {68, "TLS", NetworkBox{&N::tls}},
    {69, "CA file", NetworkText{&N::caFile}},
    {70, "Broker user", NetworkText{&N::user}},
    {71, "Password file", NetworkText{&N::passwordFile}},
    {72, "Topic prefix", NetworkText{&N::topicPrefix}},
    {73, "Publish every", NetworkCount{&N::everyTicks, 1, common::kMostTicksPerReading}},
    {74, "Discovery", NetworkBox{&N::discovery}},
    {75, "Remote control", NetworkBox{&N::remoteControl}},
    // Alarms: how they reach a person; the push token is never kept here, only its file.
    {76, "Desktop notifications", AlarmBox{&W::desktop}},
    {77, "Alarm sound", AlarmBox{&W::sound}},
    {78, "Push URL", AlarmText{&W::pushUrl}},
    {79, "Push ntfy-style", AlarmBox{&W::pushNtfy}},
    {80, "Push token file", AlarmText{&W::pushTokenFile}},
    {81, "Alarm repeat minutes", AlarmCount{&W::repeatMinutes, 1, 1440}},
    {82, "Unload temperature", AlarmNumber{&W::unloadTempC, 0.0, 1.0e4}},
    {83, "Holdback wait minutes", AlarmCount{&W::holdbackWaitMinutes, 0, 100000}},
    {84, "Program deviation", AlarmNumber{&W::deviationC, 0.0, 1.0e4}},
    // The safety watch's plausibility checks and what the relays do on a fault.
    {85, "Plausibility check", SafetyBox{&S::plausibilityCheck}},
    {86, "Largest fall", SafetyNumber{&S::fallC, 0.1, 1.0e4}},
    {87, "Still within", SafetyNumber{&S::stillBandC, 0.01, 1.0e3}},
    {88, "Power residual", SafetyNumber{&S::residualPct, 1.0, 100.0}},
    {89, "Cold junction lowest", SafetyNumber{&S::coldJunctionLowC, -50.0, 100.0}},
    {90, "Cold junction highest", SafetyNumber{&S::coldJunctionHighC, -50.0, 150.0}},
    {91, "Cold junction jump", SafetyNumber{&S::coldJunctionJumpC, 0.1, 100.0}},
    {92, "Readings to trust", SafetyCount{&S::trustCount, 1, 1000}},
    {93, "Relay 1 on a fault", SafetyRelayOnFault{&S::relay1OnFault}},
    {94, "Relay 2 on a fault", SafetyRelayOnFault{&S::relay2OnFault}},
    // A run's energy, its cost, and a report written at each run's end.
    {95, "Rated heater power W", ChoiceNumber{&C::ratedHeaterWatts, 0.0, 1.0e7}},
    {96, "Price per kWh", ChoiceNumber{&C::pricePerKwh, 0.0, 1.0e6}},
    {97, "Report at each run's end", Box{&C::reportAtRunEnd}},
};

// Entry 0 must be number 1, entry 1 number 2 and so on. RecordProblemText depends on this when it
// finds a record's entry by taking one from its number.
constexpr bool NumberedInFileOrder(std::span<const SettingsRecord> records) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].number != static_cast<int>(i) + 1) return false;
    }
    return true;
}
static_assert(NumberedInFileOrder(kRecords), "records are numbered 1, 2, 3... in file order");
// The first part of the reading takes this many records from the table, so the built-in table must
// hold at least as many.
static_assert(std::size(kRecords) >= kRequiredRecordCount);

// Joins several lambdas into one visitor by inheriting their call operators. std::visit needs an
// answer for each alternative, so a new record kind does not compile until both ApplyRecord and
// RecordText handle it.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

// A check box's Value: 0 unchecked, 1 checked, 2 greyed. The window's boxes are plain on/off,
// and every reader takes "checked" as exactly 1, so a greyed value reads as off.
constexpr std::int16_t kChecked = 1;
constexpr std::int16_t kHighestBoxValue = 2;

// A number put into a 16-bit control value: rounded half to even, refused when it overflows.
std::optional<std::int16_t> ToInt16(double value) {
    // Ties go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4. The range is checked after
    // rounding, so 32767.4 is taken as 32767 while 32767.5 rounds to 32768 and is refused.
    const std::int64_t rounded = common::RoundHalfEven(value);
    if (rounded < std::numeric_limits<std::int16_t>::min() ||
        rounded > std::numeric_limits<std::int16_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::int16_t>(rounded);
}

// The value is rounded before it is judged: 0.5 gives 0 (off), 1.4 gives 1 (on), 1.5 gives 2
// (greyed, so off), and 3 or -1 gives nothing. An empty result means refused, which is different
// from off.
std::optional<bool> BoxFromValue(double value) {
    const auto box = ToInt16(value);
    if (!box || *box < 0 || *box > kHighestBoxValue) return std::nullopt;
    return *box == kChecked;
}

// Rounds like a check box, then holds the index to 0 up to rows - 1. With 5 rows, 4.4 selects row
// 4, while 4.6 rounds to 5 and is refused.
std::optional<int> RowFromValue(double value, int rows) {
    const auto row = ToInt16(value);
    if (!row || *row < 0 || *row >= rows) return std::nullopt;
    return *row;
}

// Puts a value into a check box of a model; a value the box refuses leaves it as it is.
ReadFailure SetBox(bool& box, double value) {
    const auto checked = BoxFromValue(value);
    if (!checked) return ReadFailure::kRefused;
    box = *checked;
    return ReadFailure::kNone;
}

// The list changes only after the row is accepted, so a refused value leaves the earlier selection
// in place.
ReadFailure SetRow(int& list, double value, int rows) {
    const auto row = RowFromValue(value, rows);
    if (!row) return ReadFailure::kRefused;
    list = *row;
    return ReadFailure::kNone;
}

// A chart number goes into its box as GeneralNumberText, always with "." as decimal point.
ReadFailure SetNumberBox(std::string& box, double value) {
    // Any number that parsed is taken here, with no range check and no refusal; the box holds
    // text, not the number itself.
    box = common::GeneralNumberText(value);
    return ReadFailure::kNone;
}

// Unlike boxes and list rows, a fraction is refused and not rounded: for limits 1 to 65535, 1883
// is taken, 1883.5 and 65536 are not. The range test is written as a negated "within" so that a
// NaN, which fails both comparisons, is refused too. It also comes before the cast, which
// therefore gets a value that fits an int.
ReadFailure SetWholeWithin(int& number, double value, int lowest, int highest) {
    if (!(value >= lowest && value <= highest) || value != std::floor(value)) {
        return ReadFailure::kRefused;
    }
    number = static_cast<int>(value);
    return ReadFailure::kNone;
}

// A text as it goes between double quotes on its own line: a double quote or a line end inside
// would shift every record after it, so none is written (the settings never hold one).
std::string QuotedText(const std::string& text) {
    // LineField takes the next double quote as the closing one, so a quote left inside would end
    // the value early and turn the rest into extra text.
    std::string out = "\"";
    for (char c : text) {
        if (c != '"' && c != '\r' && c != '\n') out += c;
    }
    return out + '"';
}

// Both limits are allowed values and fractions are kept. The negated test refuses a NaN as well,
// which "value < lowest || value > highest" would let through.
ReadFailure SetNumberWithin(double& number, double value, double lowest, double highest) {
    if (!(value >= lowest && value <= highest)) return ReadFailure::kRefused;
    number = value;
    return ReadFailure::kNone;
}

// Puts one field into the model its record points to. Any result but kNone means the model was
// left as it was. Texts and the marker are dealt with first because they need not be numbers and
// would fail the parse that the other kinds go through.
ReadFailure ApplyRecord(const std::string& field, const record::Kind& kind,
                        const SettingsTargets& to) {
    if (const auto* text = std::get_if<ChartText>(&kind)) {
        to.chartBoxes.*text->box = field;
        return ReadFailure::kNone;
    }
    if (const auto* text = std::get_if<NetworkText>(&kind)) {
        to.choices.network.*text->text = field;
        return ReadFailure::kNone;
    }
    if (const auto* text = std::get_if<AlarmText>(&kind)) {
        to.choices.alarms.*text->text = field;
        return ReadFailure::kNone;
    }
    if (const auto* marker = std::get_if<Marker>(&kind)) {
        // The marker changes no model; it only confirms, by an exact match, that the later
        // settings begin here.
        return field == marker->text ? ReadFailure::kNone : ReadFailure::kNoLaterSettings;
    }
    // From here on each kind needs a number. A field that does not parse is reported as
    // kNotANumber, which keeps it apart from a number that its control refuses.
    const auto number = common::ParseNumberField(field);
    if (!number) return ReadFailure::kNotANumber;
    const double value = *number;

    // The handlers for texts and the marker are never reached with such a record, since those
    // returned above; they are there because std::visit must be able to call the visitor with each
    // kind.
    return std::visit(
        Overloaded{
            [&](const Field& r) {
                (to.fields.*r.field).SetCaption(common::NumberText(value));
                return ReadFailure::kNone;
            },
            [&](const LogColumn& r) { return SetBox(to.logColumns.*r.column, value); },
            [&](const Box& r) { return SetBox(to.choices.*r.box, value); },
            [&](const List& r) { return SetRow(to.choices.*r.list, value, r.rows); },
            [&](const RelayList& r) {
                // Two member pointers are followed in turn: the first picks the relay, the second
                // the list within its condition. Records 23 and 29 share the second pointer and
                // differ only in the relay.
                return SetRow((to.choices.*r.relay).condition.*r.list, value, r.rows);
            },
            [&](const RelayMode& r) {
                // Only the three buttons' numbers select one; anything else leaves the mode.
                if (value == 0.0 || value == 1.0 || value == 2.0) {
                    (to.choices.*r.relay).mode =
                        static_cast<control::RelayMode>(static_cast<int>(value));
                }
                // An unknown mode such as 7 still counts as taken, so it neither reports a problem
                // nor stops the reading of the required records.
                return ReadFailure::kNone;
            },
            [&](const ChartNumber& r) { return SetNumberBox(to.chartBoxes.*r.box, value); },
            [&](const ChartCount& r) { return SetNumberBox(to.chartBoxes.*r.box, value); },
            [&](const ChartWidth& r) { return SetNumberBox(to.chartBoxes.*r.box, value); },
            [&](const ChartFlag& r) { return SetBox(to.chartBoxes.*r.box, value); },
            [&](const ChartText&) { return ReadFailure::kNone; },  // taken above
            [&](const Marker&) { return ReadFailure::kNone; },     // taken above
            [&](const ChoiceNumber& r) {
                return SetNumberWithin(to.choices.*r.number, value, r.lowest, r.highest);
            },
            [&](const SafetyBox& r) { return SetBox(to.choices.safety.*r.box, value); },
            [&](const SafetyNumber& r) {
                return SetNumberWithin(to.choices.safety.*r.number, value, r.lowest, r.highest);
            },
            [&](const SafetyCount& r) {
                return SetWholeWithin(to.choices.safety.*r.count, value, r.lowest, r.highest);
            },
            [&](const SafetyRelayChoice&) {
                // Compared exactly, without the rounding that boxes get: 1.4 is refused here. The
                // test must stay ahead of the cast so that no number outside the three choices
                // becomes an enum value.
                if (value != 0.0 && value != 1.0 && value != 2.0) return ReadFailure::kRefused;
                to.choices.safety.safetyRelay =
                    static_cast<control::SafetyRelay>(static_cast<int>(value));
                return ReadFailure::kNone;
            },
            [&](const SafetyRelayOnFault& r) {
                if (value != 0.0 && value != 1.0) return ReadFailure::kRefused;
                to.choices.safety.*r.action =
                    static_cast<control::RelayOnFault>(static_cast<int>(value));
                return ReadFailure::kNone;
            },
            [&](const NetworkBox& r) { return SetBox(to.choices.network.*r.box, value); },
            [&](const NetworkCount& r) {
                return SetWholeWithin(to.choices.network.*r.count, value, r.lowest, r.highest);
            },
            [&](const NetworkText&) { return ReadFailure::kNone; },  // taken above
            [&](const AlarmBox& r) { return SetBox(to.choices.alarms.*r.box, value); },
            [&](const AlarmCount& r) {
                return SetWholeWithin(to.choices.alarms.*r.count, value, r.lowest, r.highest);
            },
            [&](const AlarmNumber& r) {
                return SetNumberWithin(to.choices.alarms.*r.number, value, r.lowest, r.highest);
            },
            [&](const AlarmText&) { return ReadFailure::kNone; },  // taken above
        },
        kind);
}

// The counterpart of BoxFromValue. It writes 0 or 1, so a greyed 2 read from a file comes back as
// 0 at the next save.
std::string Flag(bool on) { return on ? "1" : "0"; }

// The reverse of ApplyRecord, one line's text for each kind; a change to how a kind is written
// needs the matching change there. Chart records are not symmetric: they are read into the box
// texts (chartBoxes) but written from the applied values (chartApplied), so a box's text reaches
// the file only once it is among the applied values.
std::string RecordText(const record::Kind& kind, const SettingsSource& from) {
    return std::visit(
        Overloaded{
            [&](const Field& r) { return SettingsNumberText((from.fields.*r.field).Value()); },
            [&](const LogColumn& r) { return Flag(from.logColumns.*r.column); },
            [&](const Box& r) { return Flag(from.choices.*r.box); },
            [&](const List& r) { return std::to_string(from.choices.*r.list); },
            [&](const RelayList& r) {
                return std::to_string((from.choices.*r.relay).condition.*r.list);
            },
            [&](const RelayMode& r) {
                // The enum's numeric value is what the file stores, and ApplyRecord casts it back.
                // Renumbering the enumerators would change the meaning of files already written;
                // the same holds for the safety relay and the relay actions below.
                return std::to_string(static_cast<int>((from.choices.*r.relay).mode));
            },
            [&](const ChartNumber& r) { return SettingsNumberText(from.chartApplied.*r.applied); },
            [&](const ChartCount& r) { return std::to_string(from.chartApplied.*r.applied); },
            [&](const ChartWidth& r) { return std::to_string(from.chartApplied.*r.applied); },
            // Written as it stands: the title boxes refuse a double quote, so none is inside.
            [&](const ChartText& r) { return '"' + from.chartApplied.*r.applied + '"'; },
            [&](const ChartFlag& r) { return Flag(from.chartApplied.*r.applied); },
            [&](const Marker& r) { return '"' + std::string(r.text) + '"'; },
            [&](const ChoiceNumber& r) { return SettingsNumberText(from.choices.*r.number); },
            [&](const SafetyBox& r) { return Flag(from.choices.safety.*r.box); },
            [&](const SafetyNumber& r) {
                return SettingsNumberText(from.choices.safety.*r.number);
            },
            [&](const SafetyCount& r) { return std::to_string(from.choices.safety.*r.count); },
            [&](const SafetyRelayChoice&) {
                return std::to_string(static_cast<int>(from.choices.safety.safetyRelay));
            },
            [&](const SafetyRelayOnFault& r) {
                return std::to_string(static_cast<int>(from.choices.safety.*r.action));
            },
            [&](const NetworkBox& r) { return Flag(from.choices.network.*r.box); },
            [&](const NetworkCount& r) { return std::to_string(from.choices.network.*r.count); },
            [&](const NetworkText& r) { return QuotedText(from.choices.network.*r.text); },
            [&](const AlarmBox& r) { return Flag(from.choices.alarms.*r.box); },
            [&](const AlarmCount& r) { return std::to_string(from.choices.alarms.*r.count); },
            [&](const AlarmNumber& r) { return SettingsNumberText(from.choices.alarms.*r.number); },
            [&](const AlarmText& r) { return QuotedText(from.choices.alarms.*r.text); },
        },
        kind);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// An empty line counts as blank too, because all_of is true for an empty range.
bool Blank(std::string_view line) { return std::all_of(line.begin(), line.end(), IsBlank); }

// Returns a view into the same characters, so the result lives no longer than the text passed in.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The file's lines without their ends (CR LF, LF or CR), as the field reader counts them.
std::vector<std::string_view> PhysicalLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.push_back(text.substr(start, i - start));
        // CR LF is one line end. Without this step the LF would add an empty line and all later
        // line numbers would be too high.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // Takes a last line that has no line end; a text that does end with one gets no extra empty
    // line.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// The one value of a line after the 50th record: a field in double quotes (commas allowed
// inside) or a plain one, with nothing else on the line.
ReadFailure LineField(std::string_view line, std::string& field) {
    line = Trimmed(line);
    if (!line.empty() && line.front() == '"') {
        // The search starts at 1 to pass over the opening quote. An empty pair of quotes is
        // therefore a valid, empty value.
        const std::size_t close = line.find('"', 1);
        if (close == std::string_view::npos) return ReadFailure::kUnclosedQuote;
        field.assign(line.substr(1, close - 1));
        // The field is already filled when text after the closing quote makes this fail, so a
        // caller must look at the result before using the field.
        return Trimmed(line.substr(close + 1)).empty() ? ReadFailure::kNone
                                                       : ReadFailure::kExtraText;
    }
    // A plain value with a comma is refused whole: "1,5" is reported as extra text and not read as
    // 1.
    if (line.find(',') != std::string_view::npos) return ReadFailure::kExtraText;
    field.assign(line);
    return ReadFailure::kNone;
}

// A value as a message quotes it: a long one is cut.
std::string Shortened(std::string text) {
    constexpr std::size_t kLongest = 40;
    // A text of exactly 40 characters stays whole; one of 41 becomes its first 40 and three dots.
    if (text.size() > kLongest) text = text.substr(0, kLongest) + "...";
    return text;
}

// Where the later records begin when the reading of the first ones stopped early: the marker
// record of the table and the line after the marker line, which stands somewhere after the line
// that failed. Nothing when the table has no marker or the file no marker line.
std::optional<std::pair<std::size_t, std::size_t>> FindMarker(
    std::span<const std::string_view> lines, std::span<const SettingsRecord> records,
    std::size_t from, std::size_t fromLine) {
    // The marker is looked up in the table first because its text is what the lines are compared
    // with.
    for (std::size_t r = from; r < records.size(); ++r) {
        const auto* marker = std::get_if<Marker>(&records[r].kind);
        if (!marker) continue;
        for (std::size_t line = fromLine; line < lines.size(); ++line) {
            std::string field;
            // LineField comes first so that a marker line with anything else on it does not match;
            // lines that fail to parse are passed over, not reported.
            if (LineField(lines[line], field) == ReadFailure::kNone && field == marker->text) {
                // Both numbers point one past the marker. With the marker as record 51 (index 50)
                // on the file's 51st line (index 50), the result is 51 and 51: record 52 and the
                // 52nd line.
                return std::pair{r + 1, line + 1};
            }
        }
        // Only the first marker at or after the starting record is tried; a file without its line
        // gives no place to go on from.
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// The span refers to a constant array with static lifetime, so callers may keep it.
std::span<const SettingsRecord> SettingsRecords() { return kRecords; }

// The result's failure holds the first thing that went wrong, while problems lists each one in
// file order. The caller's targets may have been partly changed even when a failure is returned.
SettingsReadResult ReadSettingsText(std::string text, const SettingsTargets& targets,
                                    std::span<const SettingsRecord> records) {
    SettingsReadResult result;
    const std::vector<std::string_view> lines = PhysicalLines(text);
    // A caller may pass a table shorter than the required count; it is then read entirely by the
    // first loop.
    const std::size_t required =
        std::min(records.size(), static_cast<std::size_t>(kRequiredRecordCount));

    // The records every file holds: one field after the other, as the file was always read.
    common::FieldReader reader(text);
    std::size_t lastLine = 0;  // the line of the last record taken, from 1
    bool stopped = false;
    for (std::size_t i = 0; i < required; ++i) {
        const auto field = reader.ReadField();
        if (!field) {
            result.failure = ReadFailure::kEnded;
            result.problems.push_back({static_cast<int>(lastLine + 1), records[i].number,
                                       ReadFailure::kEnded, std::string()});
            stopped = true;
            break;
        }
        const ReadFailure failure = ApplyRecord(*field, records[i].kind, targets);
        if (failure != ReadFailure::kNone) {
            // The first bad record ends this part, so the required records after it keep their
            // models' values and are not reported one by one.
            result.failure = failure;
            result.problems.push_back({static_cast<int>(reader.LastLine()), records[i].number,
                                       failure, Shortened(*field)});
            stopped = true;
            break;
        }
        ++result.recordsApplied;
        // Moved on only after a record is taken. After a failure it still names the last good
        // line, and the search for the marker starts right behind that.
        lastLine = reader.LastLine();
    }
    if (required == records.size()) return result;

    // The records after them, a line each. After a failure above, the lines that follow the
    // marker are still found and read: a bad early record does not cost the safety settings.
    std::size_t next = required;  // the record the next line holds
    std::size_t line = lastLine;  // the index of the next line to read
    if (stopped) {
        const auto marker = FindMarker(lines, records, required, lastLine);
        // Without a marker line there is no telling which later record a line holds, so none is
        // read and the problem noted above stands alone.
        if (!marker) return result;
        std::tie(next, line) = *marker;
        // Counted here because the marker is skipped on this path; on the undisturbed path it goes
        // through ApplyRecord and is counted like any other record.
        ++result.recordsApplied;  // the marker line itself
    }
    // Ends with whichever runs out first. When the lines do, the remaining records keep their
    // values without a problem, so a file holding just the required records still reads cleanly;
    // lines beyond the table are ignored.
    for (; line < lines.size() && next < records.size(); ++line) {
        if (Blank(lines[line])) continue;  // a field never starts on a blank line
        // The record is used up whether its line succeeds or not, which keeps the following lines
        // matched to their records after a bad one.
        const SettingsRecord& record = records[next++];
        std::string field;
        ReadFailure failure = LineField(lines[line], field);
        // Applied only when the line itself parsed, since LineField can leave a value in field and
        // still report extra text.
        if (failure == ReadFailure::kNone) failure = ApplyRecord(field, record.kind, targets);
        if (failure == ReadFailure::kNone) {
            ++result.recordsApplied;
            continue;
        }
        // Keeps the earliest failure, including one from the required records.
        if (result.failure == ReadFailure::kNone) result.failure = failure;
        // Quotes the whole line, where the first part quotes only the field: here the trouble may
        // lie outside the value, such as text after a closing quote.
        result.problems.push_back({static_cast<int>(line + 1), record.number, failure,
                                   Shortened(std::string(lines[line]))});
    }
    return result;
}

std::string RecordProblemText(const RecordProblem& problem,
                              std::span<const SettingsRecord> records) {
    std::string record = "record " + std::to_string(problem.record);
    const auto index = static_cast<std::size_t>(problem.record);
    // A number outside the table, or an entry with an empty name such as the marker, is reported
    // by number alone.
    if (index >= 1 && index <= records.size() && !records[index - 1].control.empty()) {
        record += " (" + std::string(records[index - 1].control) + ")";
    }
    // Left out when there is nothing to quote, as when the file ended before the record.
    const std::string value = problem.text.empty() ? std::string() : " \"" + problem.text + "\"";
    std::string what;
    switch (problem.failure) {
        case ReadFailure::kEnded:
            what = "the file ends before " + record;
            break;
        case ReadFailure::kNotANumber:
            what = record + value + " is not a number";
            break;
        case ReadFailure::kRefused:
            what = record + value + " holds a value its control refuses";
            break;
        case ReadFailure::kNoLaterSettings:
            what = record + value + " is not the line that opens the later settings";
            break;
        case ReadFailure::kExtraText:
            what = record + value + " holds more than one value";
            break;
        case ReadFailure::kUnclosedQuote:
            what = record + value + " opens a double quote that is never closed";
            break;
        // ReadSettingsText files no problem with these two, so the text just names the record and
        // its value.
        case ReadFailure::kCannotOpen:
        case ReadFailure::kNone:
            what = record + value;
            break;
    }
    return "line " + std::to_string(problem.line) + ": " + what;
}

// Writes one record a line, the last one ended too, which is what the line-by-line reading of the
// later records relies on. The same settings must give the same bytes: SaveSettings compares this
// text with the file and skips both the backup and the write when they are equal.
std::string WriteSettingsText(const SettingsSource& source,
                              std::span<const SettingsRecord> records) {
    std::string text;
    for (const SettingsRecord& record : records) {
        text += RecordText(record.kind, source);
        text += "\r\n";
    }
    return text;
}

std::string SettingsNumberText(double value) {
    if (value == 0.0) return "0";  // also -0, which would otherwise be written "-0"
    char buffer[64];               // the longest shortest form of a double is 24 characters
    // Gives the shortest text that reads back as the same double, with "." as decimal point
    // whatever the locale. It writes no terminating null, so the string is built from the returned
    // end pointer.
    const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, written.ptr);
    // Large and small values may come out with an exponent, which is written with a capital
    // letter: 100000 becomes "1E+05", while 10000 stays "10000".
    for (char& c : text) {
        if (c == 'e') c = 'E';
    }
    return text;
}

}  // namespace tk::settings
