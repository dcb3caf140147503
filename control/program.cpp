/*
 * Parses temperature programs and runs them as a state machine that moves the setpoint over time.
 * A parsed table goes through Load, then Start, StartAt or Resume sets the row, its remaining time
 * and its starting temperature, and Step does the rest tick by tick. Time is kept as program time,
 * which restarts at 0 on each start or resume, so the remaining duration has to be reduced before
 * a hold. Entering a row takes two stages: its timing is set first and m_segmentEntryPending is
 * raised, then Step applies the relay flags, the end and the hold.
 */
#include "control/program.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "common/fieldreader.h"
#include "common/numbers.h"
#include "common/textcodec.h"

namespace tk::control {

namespace {

constexpr double kMsPerMinute = 60000.0;
constexpr const char* kRunningText = "Running...";
constexpr const char* kStoppedText = "Stopped";
constexpr const char* kHoldingText = "Holding";
constexpr const char* kHoldbackText = "Holdback";

}  // namespace

// Reads fields as one stream, so line breaks carry no meaning beyond the header and the positions
// named in errors. The first bad field abandons the table, and the caller gets an error instead of
// a partial program.
LoadResult<ProgramTable> ParseProgram(std::string_view bytes, std::string_view fileTitle) {
    static constexpr std::array<const char*, 3> kFieldNames = {"temperature", "duration", "flags"};
    const std::string file(fileTitle);
    common::FieldReader reader(common::DecodeTextFile(bytes));
    reader.ReadLine();  // the header: any content
    ProgramTable table;
    // Remembered so that a missing terminating row can be reported at the last record read.
    std::size_t lastRecordLine = 0;
    while (!reader.AtEnd()) {
        reader.ReadField();  // the row label: read and discarded
        std::array<double, 3> values{};
        for (std::size_t k = 0; k < values.size(); ++k) {
            const auto number = reader.ReadNumber();
            if (number.status == common::FieldReader::Status::End) {
                return LoadError{file, reader.LastLine(),
                                 "the file ends inside a row: " + std::to_string(k + 1) +
                                     " of 4 fields (label, temperature, duration, flags)"};
            }
            if (number.status == common::FieldReader::Status::NotANumber) {
                return LoadError{file, reader.LastLine(),
                                 NotANumberText(reader.LastField(), kFieldNames[k])};
            }
            values[k] = number.value;
        }
        lastRecordLine = reader.LastLine();
        // Rounding 2.5 gives 2 and 3.5 gives 4; the clamp keeps a huge number within int.
        const int flags = common::RoundHalfEvenClamped(values[2], std::numeric_limits<int>::min(),
                                                       std::numeric_limits<int>::max());
        table.push_back({values[0], values[1], flags});
    }
    if (table.empty()) return LoadError{file, 0, "the file holds no program row after the header"};
    // A terminating row counts wherever it stands, and only a duration of exactly 0 qualifies.
    const bool terminated = std::any_of(table.begin(), table.end(),
                                        [](const ProgramRow& row) { return row.durationMin == 0; });
    if (!terminated) {
        return LoadError{file, lastRecordLine,
                         "the program has no terminating row (a row of duration 0)"};
    }
    return table;
}

LoadResult<ProgramTable> LoadProgramFile(const std::filesystem::path& path,
                                         std::string_view fileTitle) {
    auto bytes = ReadFileBytes(path);
    if (!bytes.Ok()) return bytes.Error();
    return ParseProgram(bytes.Value(), fileTitle);
}

SetpointProgram::SetpointProgram(const common::Clock& clock) : m_clock(clock) {}

void SetpointProgram::Load(ProgramTable table, std::string fileTitle) {
    if (m_state == ProgramState::kRunning || m_state == ProgramState::kHolding) StopHere();
    m_table = std::move(table);
    m_fileTitle = std::move(fileTitle);
    m_state = ProgramState::kStopped;
}

void SetpointProgram::Start(double currentSetpoint) {
    if (m_state == ProgramState::kStopped) {
        if (m_table.empty()) return;
        // Program time and the row's start both become 0, so elapsed time is counted from this
        // call.
        RestartProgramTime(m_clock.NowMs());
        m_segment = 1;
        m_segmentStartTemp = m_table.front().temperature;
        m_segmentDurationMs = kMsPerMinute * m_table.front().durationMin;
        // Leaves relay flags, a hold bit or an immediate end to the first Step, which has the
        // tick's relay modes.
        m_segmentEntryPending = true;
        m_skippedRows = 0;
        m_skipEntryHold = false;
    } else if (m_state == ProgramState::kHolding) {
        RestartProgramTime(m_clock.NowMs());
        // The row's duration already holds just what Hold left. A 10 minute row from 100 to 200
        // held after 4 minutes resumes at 140 with 6 minutes left and still arrives at 200. The
        // pending flag is left alone, so a hold placed before the first step doesn't lose the
        // row's entry actions.
        m_segmentStartTemp = currentSetpoint;
        m_programSetpoint = currentSetpoint;
    } else {
        return;
    }
    m_state = ProgramState::kRunning;
    m_statusText = kRunningText;
}

void SetpointProgram::Stop() {
    if (m_state == ProgramState::kRunning || m_state == ProgramState::kHolding) StopHere();
}

void SetpointProgram::Hold() {
    if (m_state != ProgramState::kRunning) return;
    // While a holdback waits, the row's time stopped counting at the last step.
    const double counted =
        m_holdbackWaiting
            ? static_cast<double>(std::max<std::int64_t>(0, m_lastStepMs - m_segmentStartMs))
            : ElapsedInSegment(m_clock.NowMs());
    // Used time is taken off here because resuming restarts program time at 0: 600000 ms less
    // 240000 ms leaves 360000 ms.
    m_segmentDurationMs -= counted;
    m_holdbackWaiting = false;
    m_state = ProgramState::kHolding;
    m_statusText = kHoldingText;
}

void SetpointProgram::Step(const ProgramTick& tick, double& setpoint, RelayStates& relays) {
    if (m_state != ProgramState::kRunning) return;
    const std::int64_t now = ProgramTimeAt(tick.tickTime);
    // Skipped while an entry is pending, since the row has not yet given a setpoint to compare
    // with. It must run before m_lastStepMs is updated, because it needs the gap between the two
    // steps.
    if (!m_segmentEntryPending) ApplyHoldback(tick, now);
    m_lastStepMs = now;
    // Row 1 is entered by the first step after Start, even when its time has already run out;
    // every later row is entered by the step that finds the previous one over.
    if (!m_segmentEntryPending && m_segmentDurationMs <= ElapsedInSegment(tick.tickTime)) {
        // m_segment is 1-based, so a value equal to the table size means the last row is over.
        if (static_cast<std::size_t>(m_segment) >= m_table.size()) {
            End(tick.manualSetpoint, setpoint);  // ran off a table without a terminating row
            return;
        }
        EnterRow(tick.tickTime);
    }
    m_segmentText = "Segment" + common::NumberText(m_segment);

    const ProgramRow& row = m_table[static_cast<std::size_t>(m_segment) - 1];
    if (m_segmentEntryPending) {
        m_segmentEntryPending = false;
        // Replayed in table order so that a later row's relay bits override those of an earlier
        // one.
        for (std::int32_t skipped = 0; skipped < m_skippedRows; ++skipped) {
            ApplyRowFlags(m_table[static_cast<std::size_t>(skipped)].flags, tick.relay1Mode,
                          tick.relay2Mode, relays);
        }
        m_skippedRows = 0;
        const bool skipHold = m_skipEntryHold;
        m_skipEntryHold = false;
        // Comes before the end and hold tests, so a terminating or holding row still switches its
        // relays.
        ApplyRowFlags(row.flags, tick.relay1Mode, tick.relay2Mode, relays);
        if (row.durationMin == 0) {
            End(tick.manualSetpoint, setpoint);
            return;
        }
        if ((row.flags & kHoldFlag) != 0 && !skipHold) {
            // Takes off the time already counted up to a fresh clock reading, as Hold does, so
            // that the stored duration is what remains.
            m_segmentDurationMs -= ElapsedInSegment(m_clock.NowMs());
            m_state = ProgramState::kHolding;
            m_statusText = kHoldingText;
            setpoint = m_segmentStartTemp;
            m_programSetpoint = setpoint;
            return;
        }
    }

    const bool hasNext = static_cast<std::size_t>(m_segment) < m_table.size();
    // A row ramps towards the next row's starting temperature; the last row has none and stays
    // level.
    const double target =
        hasNext ? m_table[static_cast<std::size_t>(m_segment)].temperature : row.temperature;
    // The full row length, not the remainder, sets the slope, so a hold or a start partway doesn't
    // change it. It is not 0 here: entry ends the program on such a row, and Resume refuses one.
    const double rowMs = kMsPerMinute * row.durationMin;
    // Within a row the time test keeps the elapsed time below what is left of the row; only a
    // row 1 that ran out before the first step could pass it, and it stops at the row's end value.
    const double elapsed = std::min(ElapsedInSegment(tick.tickTime), m_segmentDurationMs);
    // From 100 towards 200 over 10 minutes, 3 minutes in: 100 + 100 * 180000 / 600000 = 130.
    setpoint = m_segmentStartTemp + (target - row.temperature) * elapsed / rowMs;
    m_programSetpoint = setpoint;
}

// Compares the measurement with the setpoint given by the previous step, then either lets the
// row's time run or freezes it for the interval since that step.
void SetpointProgram::ApplyHoldback(const ProgramTick& tick, std::int64_t now) {
    const ProgramRow& row = m_table[static_cast<std::size_t>(m_segment) - 1];
    bool waiting = false;
    if ((row.flags & kHoldbackFlag) != 0 && row.durationMin != 0) {
        // A band that is not a number or below 0 is taken as 0: the row then waits for the
        // process to meet the setpoint exactly rather than never waiting.
        const double band = std::max(0.0, tick.holdbackBand);
        // The negated comparison makes a temperature that is not a number wait as well, just like
        // a missing one.
        waiting = !tick.processTemp || !(std::abs(*tick.processTemp - m_programSetpoint) <= band);
    }
    // The time since the last step does not count: the row's start moves on by it, which keeps
    // both the time test and the ramp where they stood.
    if (waiting) m_segmentStartMs += now - m_lastStepMs;
    // Hold and Position read this to count the row's time only up to the last step while waiting.
    m_holdbackWaiting = waiting;
    m_statusText = waiting ? kHoldbackText : kRunningText;
}

// Walks the rows in order, adding up the time passed over, until a rising ramp contains the
// measured temperature. Level and falling rows can't match and only add their time.
std::optional<ProgramStartPoint> FindStartAtTemperature(const ProgramTable& table,
                                                        double measured) {
    if (table.empty() || table.front().durationMin == 0 || !std::isfinite(measured)) {
        return std::nullopt;
    }
    ProgramStartPoint point;
    point.setpoint = table.front().temperature;
    if (measured <= table.front().temperature) {
        point.remainingMs = kMsPerMinute * table.front().durationMin;
        return point;
    }
    double skipped = 0.0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        const ProgramRow& row = table[i];
        if (row.durationMin == 0) break;
        // A negative duration adds no time to the total.
        const double rowMs = kMsPerMinute * std::max(0.0, row.durationMin);
        const double from = row.temperature;
        const double to = i + 1 < table.size() ? table[i + 1].temperature : from;
        // The strict lower bound rules out level rows, so the division below has a divisor above
        // 0. A temperature on a boundary belongs to the row that ends there.
        if (from < measured && measured <= to) {
            const double fraction = (measured - from) / (to - from);
            if (fraction >= 1.0) {
                // The row ends where the furnace stands: the next row starts in full, unless it
                // ends the program.
                if (i + 1 >= table.size() || table[i + 1].durationMin == 0) return std::nullopt;
                // The index is 0-based and the segment 1-based, so the row after index i is
                // segment i + 2.
                point.segment = static_cast<std::int32_t>(i + 2);
                point.elapsedMs = 0.0;
                point.remainingMs = kMsPerMinute * table[i + 1].durationMin;
                point.setpoint = table[i + 1].temperature;
                point.skippedMs = skipped + rowMs;
                return point;
            }
            point.segment = static_cast<std::int32_t>(i + 1);
            // A 100 minute row from 20 to 220 with 70 measured gives a fraction of 0.25: 25
            // minutes behind, 75 left.
            point.elapsedMs = fraction * rowMs;
            point.remainingMs = rowMs - point.elapsedMs;
            point.setpoint = measured;
            point.skippedMs = skipped + point.elapsedMs;
            return point;
        }
        skipped += rowMs;
    }
    return std::nullopt;
}

// Checks the point against the loaded table before changing anything, so a refusal leaves the
// program as it was.
bool SetpointProgram::StartAt(const ProgramStartPoint& point) {
    if (m_state != ProgramState::kStopped) return false;
    if (point.segment < 1 || static_cast<std::size_t>(point.segment) > m_table.size()) return false;
    if (m_table[static_cast<std::size_t>(point.segment) - 1].durationMin == 0) return false;
    if (!std::isfinite(point.remainingMs) || point.remainingMs < 0 ||
        !std::isfinite(point.setpoint) || !std::isfinite(point.elapsedMs)) {
        return false;
    }
    RestartProgramTime(m_clock.NowMs());
    m_segment = point.segment;
    m_segmentStartTemp = point.setpoint;
    m_segmentDurationMs = point.remainingMs;
    m_segmentEntryPending = true;
    // A start in segment 3 makes the first step replay the relay bits of rows 1 and 2.
    m_skippedRows = point.segment - 1;
    m_skipEntryHold = point.elapsedMs > 0.0;
    m_programSetpoint = point.setpoint;
    m_state = ProgramState::kRunning;
    m_statusText = kRunningText;
    return true;
}

// Restores a row already entered, so unlike StartAt it leaves no entry pending and touches no
// relays.
bool SetpointProgram::Resume(std::int32_t segment, double remainingMs, double startTemp,
                             bool holding, double& setpoint) {
    if (m_state != ProgramState::kStopped) return false;
    if (segment < 1 || static_cast<std::size_t>(segment) > m_table.size()) return false;
    if (m_table[static_cast<std::size_t>(segment) - 1].durationMin == 0) return false;
    if (!std::isfinite(remainingMs) || remainingMs < 0 || !std::isfinite(startTemp)) return false;
    RestartProgramTime(m_clock.NowMs());
    m_segment = segment;
    m_segmentDurationMs = remainingMs;
    m_segmentStartTemp = startTemp;
    m_segmentEntryPending = false;
    m_skippedRows = 0;
    m_skipEntryHold = false;
    // The next step's holdback test reads this before any ramp has been computed.
    m_programSetpoint = startTemp;
    setpoint = startTemp;
    // When holding, the remaining time sits in m_segmentDurationMs just as Hold leaves it, so
    // Start can carry on from here.
    m_state = holding ? ProgramState::kHolding : ProgramState::kRunning;
    m_statusText = holding ? kHoldingText : kRunningText;
    // Set here because Step returns early while holding and would not write the label.
    m_segmentText = "Segment" + common::NumberText(m_segment);
    return true;
}

ProgramPosition SetpointProgram::Position() {
    ProgramPosition position;
    if (m_state != ProgramState::kRunning && m_state != ProgramState::kHolding) return position;
    position.segment = m_segment;
    position.holding = m_state == ProgramState::kHolding;
    double counted = 0.0;
    // A held row keeps a count of 0, since its used time has already been taken off the duration.
    if (!position.holding) {
        counted =
            m_holdbackWaiting
                ? static_cast<double>(std::max<std::int64_t>(0, m_lastStepMs - m_segmentStartMs))
                : ElapsedInSegment(m_clock.NowMs());
    }
    position.remainingMs = std::max(0.0, m_segmentDurationMs - counted);
    const double rowMs =
        kMsPerMinute * m_table[static_cast<std::size_t>(m_segment) - 1].durationMin;
    // Worked back from the row's full length, so time before a hold is included: a 10 minute row
    // with 6 left reports 4.
    position.elapsedMs = std::max(0.0, rowMs - position.remainingMs);
    position.setpoint = m_programSetpoint;
    return position;
}

// Adds only the interval since the previous reading, so readings must be passed in the order they
// were taken. Asking again with the same tick time adds nothing, which Step relies on.
std::int64_t SetpointProgram::ProgramTimeAt(common::ClockMs reading) {
    m_programMs += common::ElapsedMs(m_lastReading, reading);
    m_lastReading = reading;
    return m_programMs;
}

double SetpointProgram::ElapsedInSegment(common::ClockMs reading) {
    return static_cast<double>(
        std::max<std::int64_t>(0, ProgramTimeAt(reading) - m_segmentStartMs));
}

// Leaves the row, its duration and its start temperature to the caller.
void SetpointProgram::RestartProgramTime(common::ClockMs reading) {
    m_lastReading = reading;
    m_programMs = 0;
    m_segmentStartMs = 0;
    m_lastStepMs = 0;
    m_holdbackWaiting = false;
}

// The caller must have checked that a next row exists. Timing begins at this tick, so any overrun
// of the previous row is not carried into the new one.
void SetpointProgram::EnterRow(common::ClockMs tickTime) {
    ++m_segment;
    const ProgramRow& row = m_table[static_cast<std::size_t>(m_segment) - 1];
    m_segmentStartMs = ProgramTimeAt(tickTime);
    m_segmentStartTemp = row.temperature;
    m_segmentDurationMs = kMsPerMinute * row.durationMin;
    m_segmentEntryPending = true;
}

// Used when the program finishes by itself; Stop and Load go straight to StopHere and leave the
// setpoint alone.
void SetpointProgram::End(double manualSetpoint, double& setpoint) {
    StopHere();
    setpoint = manualSetpoint;
}

// The table and m_segment are kept, and a later Start begins again at row 1.
void SetpointProgram::StopHere() {
    m_state = ProgramState::kStopped;
    m_statusText = kStoppedText;
    m_segmentText.clear();
}

}  // namespace tk::control
