#pragma once

#include <QDateTime>
#include <QString>
#include <optional>
#include <string>
#include <string_view>

#include "common/actionerror.h"
#include "common/valuefield.h"
#include "control/autotune.h"
#include "control/gainassistant.h"
#include "control/operatorvalues.h"
#include "control/relays.h"
#include "control/supervisor.h"
#include "logging/logformat.h"
#include "station/events.h"
#include "station/tuning.h"

namespace tk::station {

class Station;

/// What a command answers: done (with a note that may qualify it, such as "kept: the program
/// sets the setpoint until it stops") or refused with one error that says why.
struct ActionResult {
    std::optional<common::ActionError> error;
    std::string note;

    bool Ok() const { return !error; }
    /// The reason of a refusal (empty when done).
    std::string Reason() const { return error ? error->reason : std::string(); }

    static ActionResult Done(std::string note = {}) { return {std::nullopt, std::move(note)}; }
    static ActionResult Refused(std::string action, std::string reason);
};

/// The one door to a furnace: every operator action, whoever asks (the window, the command line,
/// the broker, a run taken up, tests), is one call here that checks its input and the furnace's
/// state in one place, changes the furnace and raises the events that tell everyone else. A
/// refused action changes nothing. While a safety fault is latched nothing that heats is taken:
/// no power mode but Off, no program start or resume, no tuning run.
class Commands final {
public:
    /// The station, its tuning run and the operator's values; all must outlive this.
    Commands(Station& station, Tuning& tuning, control::OperatorFields& fields,
             control::OperatorChoices& choices);

    // --- Power ---
    ActionResult SetMode(control::PowerMode mode, Source source);
    /// A manual setpoint within the thermocouple's range and under the over-temperature limit in
    /// force; the next tick without a program takes it.
    ActionResult SetSetpoint(double value, Source source);
    /// Manual power, 0 to 100 %; out of range is refused, not clamped.
    ActionResult SetPower(double value, Source source);
    /// Enter in one of the click-to-edit fields with the text typed: the field's own caption
    /// rule, then the checks of the value it holds (the manual setpoint's above).
    ActionResult CommitField(common::ValueField control::OperatorFields::*field,
                             std::string_view typed, Source source);
    /// The "Use?" boxes of P, I and D.
    ActionResult SetUse(bool p, bool i, bool d, Source source);
    ActionResult SetGainScheduling(bool on, Source source);
    ActionResult LoadGainSchedule(const QString& path, const QString& title, Source source);
    /// The gain schedule's file title as loaded; empty before one is.
    const QString& GainScheduleTitle() const { return m_gainScheduleTitle; }
    ActionResult SetThermocouple(int index, Source source);
    /// The cycle time's list row; RequestCycleTimeUpdate sends it at the next tick.
    ActionResult SetCycleTime(int index, Source source);
    ActionResult RequestCycleTimeUpdate(Source source);
    ActionResult RequestZeroCalibration(Source source);
    ActionResult ResetIntegral(Source source);

    // --- Relays ---
    ActionResult SetRelaySettings(int relay, const control::RelaySettings& settings, Source source);
    /// A relay's ON or OFF button (only a relay in Manual mode that is not the safety relay).
    ActionResult SetRelay(int relay, bool on, Source source);

    // --- Program ---
    ActionResult LoadProgram(const QString& path, const QString& title, Source source);
    /// From Stopped, row 1; from Holding, on from the current setpoint.
    ActionResult StartProgram(Source source);
    /// From Stopped: where the program's planned curve first reaches the furnace's temperature
    /// (the last reading), what lies behind skipped, so a furnace still hot from a firing does not
    /// wait for the program to climb back. Refused before the first reading, and when the furnace
    /// is hotter than anything the program has left to run.
    ActionResult StartProgramAtTemperature(Source source);
    /// Only a holding program.
    ActionResult ResumeProgram(Source source);
    ActionResult HoldProgram(Source source);
    /// Stops a running or holding program; while a start waits (and none runs), cancels it.
    ActionResult StopProgram(Source source);

    // --- Delayed start ---
    /// A start that waits for its time: the loaded program starts then (at the furnace's
    /// temperature when atTemperature), checked again by the door when it comes.
    struct DelayedStart {
        QDateTime when;  // UTC
        bool atTemperature = false;
        Source source = Source::kWindow;
    };
    /// The furthest ahead a start may be set.
    static constexpr qint64 kMaxStartAheadMs = 7LL * 24 * 3600 * 1000;
    /// The loaded, stopped program starts at when (not in the past, at most kMaxStartAheadMs
    /// ahead; a second call moves the time). The heater stays in its mode until then. Refused
    /// while a fault is latched. now is the wall clock (tests give their own).
    ActionResult StartProgramAt(const QDateTime& when, bool atTemperature, Source source,
                                const QDateTime& now = QDateTime::currentDateTimeUtc());
    ActionResult CancelDelayedStart(Source source);
    /// The start that waits; empty when none does.
    const std::optional<DelayedStart>& WaitingStart() const { return m_waitingStart; }
    /// The furnace's clock calls this (every second or so): a start whose time has come leaves
    /// the wait and goes through the door like any start; a refused one does not happen, and
    /// "delayed_start_began" says why. True when a start was due.
    bool TakeDueStart(const QDateTime& now = QDateTime::currentDateTimeUtc());

    // --- Data log ---
    ActionResult SetLogPath(const QString& path, Source source);
    const QString& LogPath() const { return m_logPath; }
    ActionResult SetLogColumns(const logging::LogColumns& columns, Source source);
    ActionResult StartLog(Source source);
    ActionResult StopLog(Source source);
    ActionResult ClearLogFile(Source source);

    // --- Safety ---
    /// Clears the latched fault once its condition has gone.
    ActionResult Acknowledge(Source source);
    ActionResult SetSafetySettings(const control::SupervisorSettings& settings, Source source);
    ActionResult SetHoldbackBand(double band, Source source);
    /// Why heat is refused now (a latched fault), or empty.
    std::optional<std::string> HeatRefusal() const;
    /// The over-temperature limit in force, degrees C: the lowest of the thermocouple type's
    /// top, SafetyTmax when above 0 and the furnace's own maximum when set.
    double TemperatureLimit() const;

    // --- The furnace's own limit ---
    /// The hottest this furnace may be taken, kept for its board: above the room (25 degrees
    /// C), at most the thermocouple type's top. Raises kValuesChanged with text
    /// kFurnaceMaximumChanged and the value, which the furnace keeps in the board's knowledge
    /// file and its safety record.
    ActionResult SetFurnaceMaximum(double degC, Source source);
    /// From now on heat is refused (kFurnaceLimitUnsetReason) while no limit was ever set for
    /// the furnace: no furnace maximum and SafetyTmax 0 or less. A furnace with a board turns it
    /// on; a bare station does not ask.
    void RequireFurnaceLimit(bool on) { m_requireFurnaceLimit = on; }
    bool FurnaceLimitRequired() const { return m_requireFurnaceLimit; }
    /// Why heat is refused for want of a furnace limit, or empty.
    std::optional<std::string> LimitRefusal() const;

    // --- Tuning ---
    ActionResult StartTuning(const TuningRequest& request, Source source);
    ActionResult AbortTuning(Source source);
    /// The tuned values into Kp, Ti and Td exactly as TunedValueCaption shows them, and the
    /// three "Use?" boxes ticked.
    ActionResult ApplyTuning(const control::TuneResult& result, Source source);
    /// The assistant's factors and "Use?" boxes, its written file loaded as the gain schedule and
    /// gain scheduling on.
    ActionResult ApplySchedule(const control::ProposedSchedule& schedule, const QString& path,
                               Source source);

private:
    ActionResult CheckSetpoint(double value) const;
    // A start or stop by hand, or a new program: the waiting start no longer applies.
    void DropWaitingStart(Source source, const std::string& why);
    // A program or tuning target above the limit in force, or heat before any limit was set.
    std::optional<std::string> ProgramAboveLimit() const;
    std::optional<std::string> AboveLimit(double value) const;
    void Changed(Source source, std::string what);

    Station& m_station;
    Tuning& m_tuning;
    control::OperatorFields& m_fields;
    control::OperatorChoices& m_choices;
    QString m_logPath;
    QString m_gainScheduleTitle;
    std::optional<DelayedStart> m_waitingStart;
    bool m_requireFurnaceLimit = false;
};

/// The waiting start as the operator reads it: "Starts at 06:00 (in 5:59:12)"; the date is
/// named when it is not today's ("Starts at Fri 18 Dec 06:00 (in 1 d 5:59:12)"), and "at
/// furnace temperature" is added when the start goes there.
std::string DelayedStartText(const QDateTime& when, bool atTemperature, const QDateTime& now);
/// Its parts: the local time ("06:00", "06:00:30", another day's "Fri 18 Dec 06:00"), the same
/// for a narrow label (another day's "Fri 06:00"), and what is left ("5:59:12", "1 d 5:59:12").
struct DelayedStartCountdown {
    std::string at;
    std::string atShort;
    std::string left;
};
DelayedStartCountdown CountdownTo(const QDateTime& when, const QDateTime& now);

/// "a fault is latched: acknowledge it once its condition has cleared"
inline constexpr std::string_view kFaultLatchedReason =
    "a fault is latched: acknowledge it once its condition has cleared";

/// "the furnace's maximum temperature is not set"
inline constexpr std::string_view kFurnaceLimitUnsetReason =
    "the furnace's maximum temperature is not set";
/// The text of the kValuesChanged event of SetFurnaceMaximum.
inline constexpr std::string_view kFurnaceMaximumChanged = "furnace maximum";
/// Manual power up to this (%) is taken before the furnace's limit is set: enough to dry a
/// thermocouple or check a heater, not enough to overheat a furnace.
inline constexpr double kManualPowerUnaskedPct = 5.0;
/// A furnace's maximum must lie above the room.
inline constexpr double kFurnaceMaximumLowestC = 25.0;

}  // namespace tk::station
