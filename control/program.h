#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "control/loadresult.h"
#include "control/relays.h"

namespace tk::control {

// Flag bit of a program row: hold at the start of the row.
inline constexpr int kHoldFlag = 16;
// Flag bit of a program row: guaranteed soak. While the process is outside the holdback band
// around the setpoint, the row's time does not count and its ramp pauses. Readers that know only
// the other bits ignore it, so such a file still loads everywhere.
inline constexpr int kHoldbackFlag = 32;
// The holdback band used until the operator sets another, degrees C either side of the setpoint.
inline constexpr double kDefaultHoldbackBand = 5.0;

// One program row: the temperature the row starts at, how long it runs (minutes; 0 marks the
// terminating row) and its flag bits (1/2 relay 1 on/off, 4/8 relay 2 on/off, 16 hold, 32
// holdback).
struct ProgramRow {
    double temperature = 0.0;
    double durationMin = 0.0;
    int flags = 0;
    friend bool operator==(const ProgramRow&, const ProgramRow&) = default;
};

using ProgramTable = std::vector<ProgramRow>;

// A program file: a header line of any content, then records of four fields (a label that is
// discarded, temperature, duration in minutes, flags), however they are spread over lines; UTF-8
// or Windows-1252. Flags that are not whole are rounded half to even. fileTitle names the file in
// errors. A file with no record, a last record cut short, a field that is not a number or no
// terminating row (duration 0) is refused as a whole.
LoadResult<ProgramTable> ParseProgram(std::string_view bytes, std::string_view fileTitle);

// Reads path and parses it; errors name fileTitle, or path when the file cannot be read.
LoadResult<ProgramTable> LoadProgramFile(const std::filesystem::path& path,
                                         std::string_view fileTitle);

// -1 no program loaded, 0 stopped, 1 running, 2 holding.
enum class ProgramState : std::int16_t {
    kNotLoaded = -1,
    kStopped = 0,
    kRunning = 1,
    kHolding = 2,
};

// What the program step reads from the tick besides its own state.
struct ProgramTick {
    common::ClockMs tickTime = 0;
    double manualSetpoint = 0.0;  // the manual setpoint field's value
    RelayMode relay1Mode = RelayMode::kManual;
    RelayMode relay2Mode = RelayMode::kManual;
    // The latest measured process temperature (the previous tick's: the step runs before this
    // tick reads the board); empty before the first measurement. Only rows with the holdback bit
    // look at it, and while it is empty they wait.
    std::optional<double> processTemp;
    double holdbackBand = kDefaultHoldbackBand;  // degrees C either side of the setpoint
};

// Where a running or holding program stands, for the run journal.
struct ProgramPosition {
    std::int32_t segment = 0;  // 1-based row
    double elapsedMs = 0.0;    // time counted in the row since it was entered or resumed
    double remainingMs = 0.0;  // time the row still has to run
    double setpoint = 0.0;     // the setpoint the program last gave
    bool holding = false;
};

// Where a program started at the furnace's temperature begins: the first point at which its
// planned setpoint, rising from row 1, reaches the measured temperature.
struct ProgramStartPoint {
    std::int32_t segment = 1;  // 1-based row the program starts in
    double elapsedMs = 0.0;    // the part of that row left behind
    double remainingMs = 0.0;  // what the row still has to run
    double setpoint = 0.0;     // the program's setpoint there
    double skippedMs = 0.0;    // program time left behind in all (earlier rows and elapsedMs)
};

// Row 1's start when the furnace is not above it (nothing to skip). nullopt when the program's
// ramps never reach the measured temperature before its end (the furnace is hotter than anything
// left to run) or the table has no row to run. A point at a row's very end is taken as the start
// of the next row.
std::optional<ProgramStartPoint> FindStartAtTemperature(const ProgramTable& table, double measured);

// The setpoint program: the loaded table, the Start/Stop/Hold state machine, the per-tick step
// that ramps the setpoint and enters rows, and the texts of the status and segment labels.
class SetpointProgram {
public:
    // The clock is read by Start, Hold and a row's hold bit; the step itself uses the tick's time.
    explicit SetpointProgram(const common::Clock& clock);

    // Takes a table the loader accepted: state 0; from a running or holding program the status
    // becomes "Stopped" and the segment label is cleared, otherwise the labels stay as they are.
    void Load(ProgramTable table, std::string fileTitle);

    // From state 0 sets up row 1 (its entry actions run at the next step); from state 2 resumes
    // from currentSetpoint with the remaining time of the row. Ignored in other states.
    void Start(double currentSetpoint);
    // Start at a point found by FindStartAtTemperature, from state 0 only (false otherwise, or
    // when the point is not a row of the table that runs). The next step enters that row as
    // Start's first step enters row 1, except that it first applies the relay bits of every row
    // before it in order (the relays stand as if those rows had run), and that the row's hold bit
    // is honoured only when the start is at the row's very beginning (a hold lies behind it
    // otherwise). The skipped rows' hold bits are not honoured. The ramp goes on from the
    // point's setpoint with the row's own slope, for the point's remaining time.
    bool StartAt(const ProgramStartPoint& point);
    // From states 1 and 2: state 0, "Stopped", segment label cleared. Ignored otherwise.
    void Stop();
    // From state 1: state 2, "Holding", the time of the row that has passed is used up.
    void Hold();

    // Puts a loaded, stopped program back at a row after a restart: running (or holding) in row
    // segment with remainingMs of it left, the ramp going on from startTemp with the row's own
    // slope; the row's entry actions are not repeated. Refused (false) unless the program is
    // stopped, the row is a row of the table other than a terminating one and the time is finite
    // and not negative.
    bool Resume(std::int32_t segment, double remainingMs, double startTemp, bool holding,
                double& setpoint);
    // Where the program stands now (reads the clock); only meaningful while running or holding.
    ProgramPosition Position();

    // One tick while running (does nothing in other states): enters at most one row (relay flag
    // rule, end at a terminating row, hold at bit 16) and ramps the setpoint linearly towards the
    // next row's temperature with the row's own slope. Writes setpoint and, for relays in
    // "Programmed" mode, the relay states.
    void Step(const ProgramTick& tick, double& setpoint, RelayStates& relays);

    ProgramState State() const { return m_state; }
    const ProgramTable& Table() const { return m_table; }
    // The loaded file's name, for the program name box.
    const std::string& FileTitle() const { return m_fileTitle; }
    // "Running...", "Stopped", "Holding", "Holdback" (running, waiting for the process to come
    // within the band) or empty (nothing started yet).
    const std::string& StatusText() const { return m_statusText; }
    // "Segment 3" while running or holding, empty after the program stops.
    const std::string& SegmentText() const { return m_segmentText; }
    // 1-based row of the current segment; kept after the program stops.
    std::int32_t Segment() const { return m_segment; }

private:
    // Program time runs in 64 bits from Start or resume, advanced by each clock reading, so a
    // row may last longer than the 32-bit clock could time in one interval.
    std::int64_t ProgramTimeAt(common::ClockMs reading);
    double ElapsedInSegment(common::ClockMs reading);
    void RestartProgramTime(common::ClockMs reading);
    void EnterRow(common::ClockMs tickTime);
    void End(double manualSetpoint, double& setpoint);
    void StopHere();
    void ApplyHoldback(const ProgramTick& tick, std::int64_t now);

    const common::Clock& m_clock;
    ProgramTable m_table;
    std::string m_fileTitle;
    ProgramState m_state = ProgramState::kNotLoaded;
    std::int32_t m_segment = 0;
    double m_segmentStartTemp = 0.0;
    double m_segmentDurationMs = 0.0;  // what is left of the row, counted from its start
    bool m_segmentEntryPending = false;
    common::ClockMs m_lastReading = 0;
    std::int64_t m_programMs = 0;       // program time at m_lastReading
    std::int64_t m_segmentStartMs = 0;  // program time at which the row was entered or resumed,
                                        // moved on by the time a holdback did not count
    std::int64_t m_lastStepMs = 0;      // program time of the last step
    bool m_holdbackWaiting = false;
    double m_programSetpoint = 0.0;  // the setpoint the program last gave
    std::int32_t m_skippedRows = 0;  // rows before m_segment whose relay bits the entry applies
    bool m_skipEntryHold = false;    // a start inside the row leaves its hold behind
    std::string m_statusText;
    std::string m_segmentText;
};

}  // namespace tk::control
