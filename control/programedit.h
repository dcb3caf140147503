#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/loadresult.h"
#include "control/program.h"

namespace tk::control {

// How a segment gets from the previous target to its own.
enum class RampKind {
    kRate,     // degrees C per hour
    kTime,     // a duration in minutes
    kFastest,  // as fast as the furnace allows
};

// What a row does to a relay when it begins.
enum class RelayAction { kUnchanged, kOn, kOff };

// One segment as an operator thinks of it: ramp from the previous target (or the start
// temperature) to this target, then soak there. It becomes a ramp row and, when it soaks, a soak
// row of the program file. The flag bits of both rows are kept whole, so bits the editor does
// not show survive an edit; the accessors below read and change only their own bits.
struct EditSegment {
    double target = 0.0;  // degrees C
    RampKind ramp = RampKind::kRate;
    double rateCPerHour = 100.0;  // used by kRate; always a magnitude, the targets give the sign
    double rampMin = 60.0;        // used by kTime
    double soakMin = 0.0;         // 0: no soak row
    int flags = 0;                // the ramp row's flag bits
    int soakFlags = 0;            // the soak row's flag bits

    RelayAction Relay1() const;
    RelayAction Relay2() const;
    void SetRelay1(RelayAction action);
    void SetRelay2(RelayAction action);
    // Holdback (bit 32) is set on both rows; it reads as on when the ramp row has it.
    bool Holdback() const;
    void SetHoldback(bool on);
    // Hold at the start of the segment (bit 16 of the ramp row), until the operator presses Start.
    bool PauseAtStart() const;
    void SetPauseAtStart(bool on);

    friend bool operator==(const EditSegment&, const EditSegment&) = default;
};

// The relay bits of a flag word, as the row flag rule applies them (on first, then off).
RelayAction RelayActionOf(int flags, int onBit, int offBit);
int WithRelayAction(int flags, int onBit, int offBit, RelayAction action);

// A program as the editor holds it.
struct ProgramDocument {
    std::string header = "Thermokit program";  // line 1 of the file; loaders ignore it
    double startTemperature = 20.0;            // where row 1's ramp begins, degrees C
    std::vector<EditSegment> segments;
    int endFlags = 0;  // flag bits of the terminating row (relay actions at the end)
    // Rows a file held after its terminating row: never run, written back as they were.
    ProgramTable trailingRows;

    friend bool operator==(const ProgramDocument&, const ProgramDocument&) = default;
};

// What the checks and the conversions know about the furnace.
struct ProgramLimits {
    double overTemperatureLimit = 1300.0;  // degrees C
    double sensorMinC = -270.0;            // the thermocouple type's range, degrees C
    double sensorMaxC = 1372.0;
    std::optional<double> maxHeatRate;  // degrees C per hour, when known
    std::optional<double> maxCoolRate;  // degrees C per hour, when known
    double maxSoakMin = 72.0 * 60.0;    // a soak longer than this is taken for a typing slip
};

// The published range of thermocouple type E, J, K, N or T (index 0..4), degrees C; K outside.
struct SensorRange {
    double minC;
    double maxC;
};
SensorRange ThermocoupleRange(int thermocoupleType);

// "As fast as possible" without a known furnace rate: a setpoint step, written as a row this short
// (shorter than two control ticks), so the heater runs flat out until the furnace gets there.
inline constexpr double kStepMinutes = 0.01;

// The ramp's duration in minutes from `from` to the segment's target; 0 when nothing ramps. A
// rate that is not above 0 gives NaN (the checks refuse it). Durations worked out from a rate are
// rounded to 12 significant digits, so a rate read back from a file gives the same duration.
double RampMinutes(const EditSegment& segment, double from, const ProgramLimits& limits);

// The table the program loader reads from the document's file: a ramp row for each segment that
// moves or takes time, a soak row where it soaks, the terminating row, then any trailing rows.
ProgramTable ToTable(const ProgramDocument& document, const ProgramLimits& limits);

// The file: the header line, then "label,temperature,duration,flags" rows with "." decimals,
// CR LF line ends, UTF-8. Labels number the segments ("2", "2 time", "2 fast", "2 soak", "end"),
// which lets the editor reopen its own files with the ramp kinds they were written with.
std::string ToFileText(const ProgramDocument& document, const ProgramLimits& limits);

// Opens a program file (UTF-8 or Windows-1252, any line ends, extra text after the fourth field
// of a line is taken as the next record, as the loader does) as segments. A ramp row becomes a
// segment shown as a rate (or as a time when it does not change the temperature or its label says
// so); a row that holds the previous target right after a ramp becomes that segment's soak. A
// file without a terminating row opens (saving adds one); a broken record is refused.
LoadResult<ProgramDocument> ReadProgramDocument(std::string_view bytes, std::string_view fileTitle);

// The same from a loaded table (labels unknown).
ProgramDocument DocumentFromTable(const ProgramTable& table, std::string header);

struct ProgramIssue {
    enum class Kind { kRefusal, kWarning };
    Kind kind = Kind::kRefusal;
    int row = 0;  // 1-based segment; 0 for the program as a whole or its start temperature
    std::string text;
};

// Everything that stops a save or a start (refusals) and what the operator should know
// (warnings), each naming its row and why.
std::vector<ProgramIssue> CheckProgram(const ProgramDocument& document,
                                       const ProgramLimits& limits);
bool HasRefusal(const std::vector<ProgramIssue>& issues);

struct CurvePoint {
    double minutes = 0.0;
    double temperature = 0.0;
};

struct ProgramSummary {
    double totalMinutes = 0.0;
    double highestTemperature = 0.0;
    std::vector<CurvePoint> curve;  // the planned setpoint, a point at each row's start and end
    int pauses = 0;                 // rows that hold for the operator (their wait is not counted)
};

// The planned run as the program step would ramp it, holds taking no time.
ProgramSummary Summarize(const ProgramTable& table);
ProgramSummary Summarize(const ProgramDocument& document, const ProgramLimits& limits);

// Durations typed by an operator: "h:mm" ("5:48"), minutes ("348", "348 min") or hours ("5.8 h").
// nullopt for anything else or a negative time.
std::optional<double> ParseDurationText(std::string_view text);
// "5:48" (hours and minutes, rounded to the minute); "0:00" for 0.
std::string DurationText(double minutes);
// A number as the program file writes it: "." decimals, no exponent, the shortest text that reads
// back as the same value.
std::string FileNumberText(double value);

}  // namespace tk::control
