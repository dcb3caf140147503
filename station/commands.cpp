/*
 * Carries out the operator's commands: each one checks its preconditions, changes the shared
 * fields and choices or passes the work to the station's cycle, log, safety or tuning parts, and
 * returns an ActionResult. Many also emit a station event that carries the source of the command.
 * Starting a program or a tuning run passes the same gates: no latched fault, a furnace limit that
 * is set where one is required, and no target above that limit. A delayed start waits in
 * m_waitingStart until TakeDueStart is called with a time that has reached it, and then runs the
 * ordinary start command.
 */
#include "station/commands.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

#include "common/numbers.h"
#include "common/units.h"
#include "control/gainschedule.h"
#include "control/program.h"
#include "station/station.h"

namespace tk::station {

namespace {

// The type is used as an array index without a check, so callers must pass one of the five types,
// 0 to 4. The order of the names must follow the enum.
const char* TypeName(control::ThermocoupleType type) {
    static constexpr const char* kNames[] = {"E", "J", "K", "N", "T"};
    return kNames[static_cast<int>(type)];
}

// Holding counts as active, because a held program can still be stopped and still has charge of
// the setpoint.
bool Active(control::ProgramState state) {
    return state == control::ProgramState::kRunning || state == control::ProgramState::kHolding;
}

// Turns the log's optional error into a command result: no error means done, otherwise the error
// is converted by LogFailure.
ActionResult LogResult(const std::optional<logging::LogError>& error) {
    if (!error) return ActionResult::Done();
    return ActionResult{LogFailure(*error), {}};
}

}  // namespace

// Refused("set the relay", "there is no relay 3") gives the message "Cannot set the relay: there
// is no relay 3." The reason must come without a full stop. The message is built first, since both
// strings are moved from afterwards.
ActionResult ActionResult::Refused(std::string action, std::string reason) {
    common::ActionError error;
    error.message = "Cannot " + action + ": " + reason + ".";
    error.action = std::move(action);
    error.reason = std::move(reason);
    return {std::move(error), {}};
}

// Station, tuning, fields and choices are kept as references and not owned, so they must outlive
// this object. Changes made to the fields and choices elsewhere are seen here at once.
Commands::Commands(Station& station, Tuning& tuning, control::OperatorFields& fields,
                   control::OperatorChoices& choices)
    : m_station(station), m_tuning(tuning), m_fields(fields), m_choices(choices) {}

// Reports a change that has no event kind of its own. The text tells listeners which group of
// values changed, so a reworded text can break a listener that compares it.
void Commands::Changed(Source source, std::string what) {
    Event e{EventKind::kValuesChanged, source};
    e.text = std::move(what);
    m_station.Emit(std::move(e));
}

// The first gate before anything that heats: a latched fault refuses until it is acknowledged. An
// empty result means there is no objection, as in the other refusal helpers.
std::optional<std::string> Commands::HeatRefusal() const {
    if (m_station.Safety().LatchedFault()) return std::string(kFaultLatchedReason);
    return std::nullopt;
}

// Combines the thermocouple type, the operator's maximum and the furnace's maximum into one limit.
// With no valid type selected (index -1, for example) it falls back to index 2, type K, so that
// there is still a limit to compare with.
double Commands::TemperatureLimit() const {
    const int index = m_choices.thermocoupleIndex;
    const auto type = static_cast<control::ThermocoupleType>(index >= 0 && index <= 4 ? index : 2);
    return control::TemperatureLimit(type, m_choices.safety.maxTemperatureC,
                                     m_station.Safety().FurnaceMaximumC());
}

// --- The furnace's own limit ---

std::optional<std::string> Commands::LimitRefusal() const {
    // When no furnace limit is required this gate is open, whatever the two maxima hold.
    if (!m_requireFurnaceLimit) return std::nullopt;
    if (control::TemperatureLimitSet(m_choices.safety.maxTemperatureC,
                                     m_station.Safety().FurnaceMaximumC())) {
        return std::nullopt;
    }
    return std::string(kFurnaceLimitUnsetReason);
}

// The limit itself is still allowed: with a limit of 1200, a value of 1200 passes and 1201 is
// refused. The text returned is a clause that callers build into their own reason.
std::optional<std::string> Commands::AboveLimit(double value) const {
    const double limit = TemperatureLimit();
    if (value > limit) {
        return common::TemperatureText(value) + " is above the over-temperature limit of " +
               common::GeneralNumberText(limit) + " \u00b0C";
    }
    return std::nullopt;
}

std::optional<std::string> Commands::ProgramAboveLimit() const {
    const control::ProgramTable& table = m_station.Cycle().Program().Table();
    // An empty table has no hottest row, and front() below needs at least one.
    if (table.empty()) return std::nullopt;
    // Starting from the first row instead of zero keeps the result right for a table whose
    // temperatures are all below zero.
    double hottest = table.front().temperature;
    for (const control::ProgramRow& row : table) hottest = std::max(hottest, row.temperature);
    if (auto above = AboveLimit(hottest)) return "the program rises to " + *above;
    return std::nullopt;
}

// The accepted range depends on the selected thermocouple, with type K standing in when none is
// selected. The lower bound is excluded and the upper one included.
ActionResult Commands::SetFurnaceMaximum(double degC, Source source) {
    constexpr char kAction[] = "set the furnace's maximum temperature";
    const int index = m_choices.thermocoupleIndex;
    const auto type = static_cast<control::ThermocoupleType>(index >= 0 && index <= 4 ? index : 2);
    const double top = control::PublishedRange(type).highest;
    // Written as a negated range test so that NaN, which fails both comparisons, is refused as
    // well.
    if (!(degC > kFurnaceMaximumLowestC && degC <= top)) {
        return ActionResult::Refused(
            kAction, "it must lie above " + common::GeneralNumberText(kFurnaceMaximumLowestC) +
                         " \u00b0C and at most " + common::GeneralNumberText(top) +
                         " \u00b0C (the top of type " + TypeName(type) + ")");
    }
    // The maximum belongs to the station and not to m_choices; TemperatureLimit reads it back
    // through Safety(), so later checks use the new value.
    m_station.SetFurnaceMaximum(degC);
    Event e{EventKind::kValuesChanged, source};
    e.text = std::string(kFurnaceMaximumChanged);
    e.value = degC;
    m_station.Emit(std::move(e));
    return ActionResult::Done();
}

// --- Power ---

ActionResult Commands::SetMode(control::PowerMode mode, Source source) {
    // Switching off skips the gates, so neither a latched fault nor an unset limit can keep the
    // heater's mode from being turned off.
    if (mode != control::PowerMode::kOff) {
        if (auto why = HeatRefusal()) return ActionResult::Refused("choose the power mode", *why);
    }
    // PID mode needs the furnace limit whatever the power. Manual mode needs it once the manual
    // power is above kManualPowerUnaskedPct. CommitField makes the matching check when the power
    // is raised later, so the order of the two steps does not matter.
    if (mode == control::PowerMode::kPid ||
        (mode == control::PowerMode::kManual &&
         m_fields.manualPower.Value() > kManualPowerUnaskedPct)) {
        if (auto why = LimitRefusal()) return ActionResult::Refused("choose the power mode", *why);
    }
    // Choosing the present mode again sends no event. The gates come first, so choosing PID again
    // under a latched fault is refused and not reported as unchanged.
    if (m_choices.powerMode == mode) return ActionResult::Done("unchanged");
    m_choices.powerMode = mode;
    Event e{EventKind::kModeChanged, source};
    e.mode = mode;
    m_station.Emit(std::move(e));
    return ActionResult::Done();
}

// Checks a value without changing anything. It runs from general to specific: a type must be
// selected, the value must lie in that type's range, and then it must not exceed the limit.
ActionResult Commands::CheckSetpoint(double value) const {
    const int index = m_choices.thermocoupleIndex;
    // There is no fallback to type K here, unlike in TemperatureLimit: without a selected type
    // there is no range to measure the setpoint against.
    if (index < 0 || index > 4) {
        return ActionResult::Refused("set the setpoint", "no thermocouple type is selected");
    }
    // A setpoint the thermocouple cannot measure is never a furnace's target.
    const auto type = static_cast<control::ThermocoupleType>(index);
    const control::TemperatureRange range = control::PublishedRange(type);
    if (!(value >= range.lowest && value <= range.highest)) {
        return ActionResult::Refused("set the setpoint",
                                     "it must lie from " + common::GeneralNumberText(range.lowest) +
                                         " to " + common::GeneralNumberText(range.highest) +
                                         " \u00b0C (type " + TypeName(type) + ")");
    }
    const double limit = TemperatureLimit();
    if (value > limit) {
        return ActionResult::Refused("set the setpoint",
                                     "it is above the over-temperature limit of " +
                                         common::GeneralNumberText(limit) + " \u00b0C");
    }
    return ActionResult::Done();
}

// The number is turned into text and takes the same path as a typed entry, so both get the same
// checks and the same events.
ActionResult Commands::SetSetpoint(double value, Source source) {
    return CommitField(&control::OperatorFields::manualSetpoint, common::NumberText(value), source);
}

ActionResult Commands::SetPower(double value, Source source) {
    // The range is checked here because CommitField does not test the power against 0 to 100
    // itself. NaN is refused too.
    if (!(value >= 0.0 && value <= 100.0)) {
        return ActionResult::Refused("set the manual power", "it must lie from 0 to 100 %");
    }
    return CommitField(&control::OperatorFields::manualPower, common::NumberText(value), source);
}

// The shared path for a typed value: work out what the field would show, check that, and only then
// commit. A refusal therefore leaves the field as it was and sends no event.
ActionResult Commands::CommitField(common::ValueField control::OperatorFields::*field,
                                   std::string_view typed, Source source) {
    common::ValueField& target = m_fields.*field;
    // The checks below use this caption and not the raw text, so they judge the value as the field
    // would take it.
    const std::string caption = common::CommittedCaption(target.Check(), typed);
    if (field == &control::OperatorFields::manualSetpoint) {
        const ActionResult checked = CheckSetpoint(common::LeadingNumber(caption));
        if (!checked.Ok()) return checked;
    }
    // Closes the other way round SetMode's check: with manual mode already on, raising the power
    // past the threshold needs the furnace limit. In other modes the value can be stored, and
    // SetMode checks it when manual is chosen.
    if (field == &control::OperatorFields::manualPower &&
        m_choices.powerMode == control::PowerMode::kManual &&
        common::LeadingNumber(caption) > kManualPowerUnaskedPct) {
        if (auto why = LimitRefusal()) return ActionResult::Refused("set the manual power", *why);
    }
    target.Commit(typed);
    if (field == &control::OperatorFields::manualSetpoint) {
        Event e{EventKind::kSetpointChanged, source};
        // Read back after the commit, so the event carries the value the field really holds and
        // not the typed text.
        e.value = target.Value();
        m_station.Emit(std::move(e));
        // The setpoint is stored and announced even while a program runs or holds; the note tells
        // the operator why it does not take effect yet.
        if (Active(m_station.Cycle().Program().State())) {
            return ActionResult::Done("kept: the program sets the setpoint until it stops");
        }
    } else if (field == &control::OperatorFields::manualPower) {
        Event e{EventKind::kPowerChanged, source};
        e.value = target.Value();
        m_station.Emit(std::move(e));
    } else {
        Changed(source, "field");
    }
    return ActionResult::Done();
}

ActionResult Commands::SetUse(bool p, bool i, bool d, Source source) {
    m_choices.useP = p;
    m_choices.useI = i;
    m_choices.useD = d;
    Changed(source, "use");
    return ActionResult::Done();
}

ActionResult Commands::SetGainScheduling(bool on, Source source) {
    // The title doubles as the mark that a schedule is loaded, so a schedule loaded with an empty
    // title would count as none. Turning scheduling off needs no schedule.
    if (on && m_gainScheduleTitle.isEmpty()) {
        return ActionResult::Refused("turn gain scheduling on", "no gain schedule is loaded");
    }
    m_choices.gainScheduling = on;
    Changed(source, "gain scheduling");
    return ActionResult::Done();
}

// The file is read completely before anything is replaced, so a failed load leaves the earlier
// schedule and its title in place. Loading does not turn gain scheduling on.
ActionResult Commands::LoadGainSchedule(const QString& path, const QString& title, Source source) {
    auto loaded = control::LoadGainScheduleFile(path.toStdString(), title.toStdString());
    if (!loaded.Ok()) {
        common::ActionError error;
        error.action = "load the gain schedule";
        error.subject = path.toStdString();
        error.message = loaded.Error().Message();
        return {std::move(error), {}};
    }
    m_station.Cycle().Gains() = std::move(loaded.Value());
    m_gainScheduleTitle = title;
    Changed(source, "gain schedule");
    return ActionResult::Done();
}

ActionResult Commands::SetThermocouple(int index, Source source) {
    // -1 means no type selected and is accepted; 0 to 4 are the types in the order of TypeName.
    // With -1, CheckSetpoint refuses each setpoint until a type is chosen.
    if (index < -1 || index > 4) {
        return ActionResult::Refused("choose the thermocouple type", "there is no such type");
    }
    m_choices.thermocoupleIndex = index;
    Changed(source, "thermocouple");
    return ActionResult::Done();
}

ActionResult Commands::SetCycleTime(int index, Source source) {
    // -1 is accepted as no selection, so code that uses the index must be ready for it; 0 to 7 are
    // the choices.
    if (index < -1 || index > 7) {
        return ActionResult::Refused("choose the cycle time", "there is no such cycle time");
    }
    m_choices.cycleTimeIndex = index;
    Changed(source, "cycle time");
    return ActionResult::Done();
}

// Like the next two commands, this hands the request straight to the cycle, sends no event from
// here and cannot be refused.
ActionResult Commands::RequestCycleTimeUpdate(Source) {
    m_station.Cycle().RequestCycleTimeUpdate();
    return ActionResult::Done();
}

ActionResult Commands::RequestZeroCalibration(Source) {
    m_station.Cycle().RequestZeroCalibration();
    return ActionResult::Done();
}

ActionResult Commands::ResetIntegral(Source) {
    m_station.Cycle().ResetIntegralSum();
    return ActionResult::Done();
}

// --- Relays ---

namespace {

// Any number other than 1 becomes relay 2, so callers must reject wrong relay numbers first, as
// both do.
control::SafetyRelay SafetyRelayOf(int relay) {
    return relay == 1 ? control::SafetyRelay::kRelay1 : control::SafetyRelay::kRelay2;
}

}  // namespace

ActionResult Commands::SetRelaySettings(int relay, const control::RelaySettings& settings,
                                        Source source) {
    if (relay != 1 && relay != 2) {
        return ActionResult::Refused("set the relay", "there is no relay " + std::to_string(relay));
    }
    control::RelaySettings& target = relay == 1 ? m_choices.relay1 : m_choices.relay2;
    // The safety relay's mode is locked, but its other settings may still change as long as the
    // mode passed in equals the present one.
    if (m_choices.safety.safetyRelay == SafetyRelayOf(relay) && settings.mode != target.mode) {
        return ActionResult::Refused("change the relay's mode",
                                     "it is the safety relay (Safety settings)");
    }
    target = settings;
    Changed(source, "relay");
    return ActionResult::Done();
}

ActionResult Commands::SetRelay(int relay, bool on, Source source) {
    if (relay != 1 && relay != 2) {
        return ActionResult::Refused("switch the relay",
                                     "there is no relay " + std::to_string(relay));
    }
    // Tested before the mode, so the safety relay cannot be switched by hand even if its own mode
    // is Manual.
    if (m_choices.safety.safetyRelay == SafetyRelayOf(relay)) {
        return ActionResult::Refused("switch the relay",
                                     "it is the safety relay (Safety settings)");
    }
    const control::RelaySettings& settings = relay == 1 ? m_choices.relay1 : m_choices.relay2;
    if (!control::RelayButtonsEnabled(settings.mode)) {
        return ActionResult::Refused("switch the relay", "it is not in Manual mode");
    }
    m_station.Cycle().SetRelay(relay, on);
    Changed(source, "relay");
    return ActionResult::Done();
}

// --- Program ---

ActionResult Commands::LoadProgram(const QString& path, const QString& title, Source source) {
    auto loaded = control::LoadProgramFile(path.toStdString(), title.toStdString());
    // Returning here keeps the present program and any waiting start, since neither has been
    // touched yet.
    if (!loaded.Ok()) {
        common::ActionError error;
        error.action = "load the program file";
        error.subject = path.toStdString();
        error.message = loaded.Error().Message();
        return {std::move(error), {}};
    }
    // The waiting start was set for the program about to be replaced and must not start the new
    // one.
    if (m_waitingStart) DropWaitingStart(source, "another program was loaded");
    m_station.Cycle().Program().Load(std::move(loaded.Value()), title.toStdString());
    Event e{EventKind::kProgramLoaded, source};
    e.text = title.toStdString();
    e.path = path.toStdString();
    m_station.Emit(std::move(e));
    // A running program that was replaced has stopped.
    m_station.NoteProgram(source);
    return ActionResult::Done();
}

ActionResult Commands::StartProgram(Source source) {
    control::SetpointProgram& program = m_station.Cycle().Program();
    if (program.State() == control::ProgramState::kStopped && m_waitingStart && !HeatRefusal()) {
        DropWaitingStart(source, "the program was started by hand");
    }
    switch (program.State()) {
        case control::ProgramState::kNotLoaded:
            return ActionResult::Refused("start the program", "no program is loaded");
        case control::ProgramState::kRunning:
            return ActionResult::Refused("start the program", "the program is already running");
        case control::ProgramState::kStopped:
        case control::ProgramState::kHolding:
            break;
    }
    // A holding program comes through here too, by way of ResumeProgram, so a hold does not get
    // round the gates: a limit lowered during the hold can refuse the resume.
    if (auto why = HeatRefusal()) return ActionResult::Refused("start the program", *why);
    if (auto why = LimitRefusal()) return ActionResult::Refused("start the program", *why);
    if (auto why = ProgramAboveLimit()) return ActionResult::Refused("start the program", *why);
    program.Start(m_station.Cycle().State().setpoint);
    m_station.NoteProgram(source);
    return ActionResult::Done();
}

// Starts part way into the program, at a point that matches the furnace's present temperature, so
// that a furnace that is still warm need not go through the rows it has already passed. Unlike
// StartProgram it does not accept a holding program.
ActionResult Commands::StartProgramAtTemperature(Source source) {
    constexpr char kAction[] = "start the program at the furnace's temperature";
    control::SetpointProgram& program = m_station.Cycle().Program();
    if (program.State() == control::ProgramState::kNotLoaded) {
        return ActionResult::Refused(kAction, "no program is loaded");
    }
    if (program.State() != control::ProgramState::kStopped) {
        return ActionResult::Refused(kAction, "the program is already running or holding");
    }
    if (auto why = HeatRefusal()) return ActionResult::Refused(kAction, *why);
    if (auto why = LimitRefusal()) return ActionResult::Refused(kAction, *why);
    if (auto why = ProgramAboveLimit()) return ActionResult::Refused(kAction, *why);
    const control::TickResult& last = m_station.Cycle().Result();
    // A tick time of 0 means no tick has finished yet, so processTemp is not a reading that could
    // choose a starting point.
    if (last.tickTime == 0) {
        return ActionResult::Refused(kAction, "the furnace's temperature has not been read yet");
    }
    const auto point = control::FindStartAtTemperature(program.Table(), last.processTemp);
    if (!point) {
        return ActionResult::Refused(kAction,
                                     "the furnace (" + common::TemperatureText(last.processTemp) +
                                         ") is hotter than anything the program has left to run");
    }
    // Started by hand: a waiting start no longer applies (a refusal above keeps it).
    if (m_waitingStart) DropWaitingStart(source, "the program was started by hand");
    if (!program.StartAt(*point)) {
        return ActionResult::Refused(kAction, "the program cannot start at that point");
    }
    m_station.NoteProgram(source);
    // Rounded to the nearest minute, halves upwards: 5,430,000 ms is 90.5 min and is reported as
    // 91.
    const long skippedMin = std::lround(point->skippedMs / 60000.0);
    return ActionResult::Done("started in row " + std::to_string(point->segment) + " at " +
                              common::TemperatureText(point->setpoint) + ", " +
                              std::to_string(skippedMin) + " min of the program skipped");
}

ActionResult Commands::ResumeProgram(Source source) {
    // StartProgram would also start a stopped program from its beginning, so the holding state is
    // checked first.
    if (m_station.Cycle().Program().State() != control::ProgramState::kHolding) {
        return ActionResult::Refused("resume the program", "the program is not holding");
    }
    return StartProgram(source);
}

ActionResult Commands::HoldProgram(Source source) {
    control::SetpointProgram& program = m_station.Cycle().Program();
    switch (program.State()) {
        case control::ProgramState::kRunning:
            program.Hold();
            m_station.NoteProgram(source);
            return ActionResult::Done();
        case control::ProgramState::kHolding:
            return ActionResult::Refused("hold the program", "the program is already holding");
        // Covers both a stopped program and none loaded.
        default:
            return ActionResult::Refused("hold the program", "the program is not running");
    }
}

ActionResult Commands::StopProgram(Source source) {
    control::SetpointProgram& program = m_station.Cycle().Program();
    // With nothing active, stop means the start that is still waiting. This has to come before the
    // refusal below, or that start could not be cancelled by Stop.
    if (!Active(program.State()) && m_waitingStart) {
        DropWaitingStart(source, "the program was stopped by hand");
        return ActionResult::Done("the waiting start is cancelled");
    }
    if (!Active(program.State())) {
        return ActionResult::Refused("stop the program", "the program is not running");
    }
    program.Stop();
    m_station.NoteProgram(source);
    return ActionResult::Done();
}

// --- Delayed start ---

ActionResult Commands::StartProgramAt(const QDateTime& when, bool atTemperature, Source source,
                                      const QDateTime& now) {
    constexpr char kAction[] = "set the program's start time";
    const control::ProgramState state = m_station.Cycle().Program().State();
    if (state == control::ProgramState::kNotLoaded) {
        return ActionResult::Refused(kAction, "no program is loaded");
    }
    if (state != control::ProgramState::kStopped) {
        return ActionResult::Refused(kAction, "the program is already running or holding");
    }
    if (auto why = HeatRefusal()) return ActionResult::Refused(kAction, *why);
    // Told now, not hours later when nobody is there to answer.
    if (auto why = LimitRefusal()) return ActionResult::Refused(kAction, *why);
    if (auto why = ProgramAboveLimit()) return ActionResult::Refused(kAction, *why);
    if (!when.isValid()) return ActionResult::Refused(kAction, "the time is not a valid one");
    // Negative once the time has passed. Exactly now (0 ms) is accepted and falls due at the next
    // TakeDueStart call.
    const qint64 aheadMs = now.msecsTo(when);
    if (aheadMs < 0) return ActionResult::Refused(kAction, "the time has already passed");
    if (aheadMs > kMaxStartAheadMs) {
        return ActionResult::Refused(kAction, "it is more than 7 days ahead");
    }
    // Replaces a start that was already waiting. The time is kept in UTC, so a change of the local
    // clock's offset does not move the moment, and the source is kept for the events sent when it
    // falls due.
    m_waitingStart = DelayedStart{when.toUTC(), atTemperature, source};
    Event e{EventKind::kStartScheduled, source};
    e.timeMs = when.toMSecsSinceEpoch();
    e.ok = atTemperature;
    e.text = DelayedStartText(when, atTemperature, now);
    // Copied before the event is moved into Emit, because the same sentence is returned as the
    // note.
    std::string said = e.text;
    m_station.Emit(std::move(e));
    return ActionResult::Done(std::move(said));
}

ActionResult Commands::CancelDelayedStart(Source source) {
    if (!m_waitingStart) {
        return ActionResult::Refused("cancel the delayed start", "no start is waiting");
    }
    DropWaitingStart(source, "cancelled by the " + std::string(SourceName(source)));
    return ActionResult::Done();
}

// The event is filled before the reset, as it needs the waiting time, and sent after it, so a
// listener that asks about the waiting start finds none. Without a waiting start this does
// nothing.
void Commands::DropWaitingStart(Source source, const std::string& why) {
    if (!m_waitingStart) return;
    Event e{EventKind::kStartCancelled, source};
    e.timeMs = m_waitingStart->when.toMSecsSinceEpoch();
    e.text = why;
    m_waitingStart.reset();
    m_station.Emit(std::move(e));
}

// Meant to be called repeatedly with the current time. It returns true once a due start has been
// used up, even if the program was refused: ok and the text of the event tell which, and there is
// no second try.
bool Commands::TakeDueStart(const QDateTime& now) {
    if (!m_waitingStart || now < m_waitingStart->when) return false;
    // A copy, since the reset below destroys the original. Were the start still waiting, the start
    // commands would report it as cancelled by hand.
    const DelayedStart due = *m_waitingStart;
    // Out of the wait first: the start below goes through the same checks as one by hand.
    m_waitingStart.reset();
    const ActionResult started =
        due.atTemperature ? StartProgramAtTemperature(due.source) : StartProgram(due.source);
    Event e{EventKind::kDelayedStartBegan, due.source};
    e.timeMs = due.when.toMSecsSinceEpoch();
    e.ok = started.Ok();
    e.text = started.Ok() ? (started.note.empty() ? std::string("started") : started.note)
                          : "the program did not start: " + started.Reason();
    m_station.Emit(std::move(e));
    return true;
}

// Builds the texts for a waiting start. A start at 06:30 today reads "06:30"; on another day, at
// gets the weekday, day and month in front and atShort only the weekday. Seconds appear when they
// are not zero. The C locale keeps the names in English on any system.
DelayedStartCountdown CountdownTo(const QDateTime& when, const QDateTime& now) {
    const QDateTime local = when.toLocalTime();
    const bool today = local.date() == now.toLocalTime().date();
    const QString time =
        local.time().second() != 0 ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm");
    DelayedStartCountdown c;
    c.at = QLocale::c()
               .toString(local, today ? time : QStringLiteral("ddd d MMM ") + time)
               .toStdString();
    c.atShort =
        QLocale::c().toString(local, today ? time : QStringLiteral("ddd ") + time).toStdString();
    // Rounds up to whole seconds, so 1 ms left still shows as 1 s and zero appears only when the
    // time has come. A time already past is held at 0.
    const qint64 leftS = std::max<qint64>(0, (now.msecsTo(when) + 999) / 1000);
    const qint64 days = leftS / 86400;
    // 93,784 s gives 1 day, and the rest 7,384 s gives "2:03:04"; with the day in front it reads
    // "1 d 2:03:04". Hours are not padded, minutes and seconds are.
    QString left = QStringLiteral("%1:%2:%3")
                       .arg((leftS % 86400) / 3600)
                       .arg((leftS % 3600) / 60, 2, 10, QLatin1Char('0'))
                       .arg(leftS % 60, 2, 10, QLatin1Char('0'));
    if (days > 0) left = QStringLiteral("%1 d %2").arg(days).arg(left);
    c.left = left.toStdString();
    return c;
}

// At 04:30, a start set for 06:30 the same day reads "Starts at 06:30 (in 2:00:00)". The countdown
// is fixed at the moment of the call.
std::string DelayedStartText(const QDateTime& when, bool atTemperature, const QDateTime& now) {
    const DelayedStartCountdown c = CountdownTo(when, now);
    std::string text = "Starts at " + c.at + " (in " + c.left + ")";
    if (atTemperature) text += " at furnace temperature";
    return text;
}

// --- Data log ---

ActionResult Commands::SetLogPath(const QString& path, Source source) {
    // Choosing the same path again counts as done but sends no event.
    if (m_logPath == path) return ActionResult::Done();
    m_logPath = path;
    Changed(source, "log file");
    return ActionResult::Done();
}

ActionResult Commands::SetLogColumns(const logging::LogColumns& columns, Source source) {
    // While logging the running log keeps its columns; these are for the next run.
    m_station.Log().SetColumns(columns);
    Changed(source, "log columns");
    return ActionResult::Done();
}

ActionResult Commands::StartLog(Source source) {
    logging::DataLog& log = m_station.Log();
    if (log.IsLogging()) return ActionResult::Refused("start logging", "logging is already on");
    // Columns and path are checked before the file is touched, so these refusals leave no
    // half-started log.
    if (!log.Columns().Any()) {
        return ActionResult::Refused("start logging", "no log column is ticked");
    }
    if (m_logPath.isEmpty()) return ActionResult::Refused("start logging", "no log file is chosen");
    const auto error = log.Start(m_logPath);
    // The station is told of the attempt whether it worked or not; a failure goes to it as well as
    // to the caller.
    m_station.NoteLog(source, error ? std::optional(LogFailure(*error)) : std::nullopt);
    return LogResult(error);
}

ActionResult Commands::StopLog(Source source) {
    logging::DataLog& log = m_station.Log();
    if (!log.IsLogging()) return ActionResult::Refused("stop logging", "logging is not on");
    // The log is stopped even when its stop line cannot be written.
    const auto error = log.Stop();
    m_station.NoteLog(source, error ? std::optional(LogFailure(*error)) : std::nullopt);
    return LogResult(error);
}

ActionResult Commands::ClearLogFile(Source) {
    // A running log is still writing, so it must be stopped before its file can be cleared.
    if (m_station.Log().IsLogging()) {
        return ActionResult::Refused("clear the log file", "logging is on");
    }
    return LogResult(m_station.Log().ClearFile(m_logPath));
}

// --- Safety ---

ActionResult Commands::Acknowledge(Source source) {
    if (!m_station.Safety().LatchedFault()) {
        return ActionResult::Refused("acknowledge", "no fault is latched");
    }
    // The station has the last word: a latched fault whose condition still holds stays latched,
    // and the reason differs from having no fault at all.
    if (!m_station.AcknowledgeFault(source)) {
        return ActionResult::Refused("acknowledge", "the fault's condition persists");
    }
    return ActionResult::Done();
}

ActionResult Commands::SetSafetySettings(const control::SupervisorSettings& settings,
                                         Source source) {
    // The whole set is replaced, so a caller that changes one value must pass the others as they
    // are. The relay and temperature checks above read the new set from their next call on.
    m_choices.safety = settings;
    Changed(source, "safety settings");
    return ActionResult::Done();
}

ActionResult Commands::SetHoldbackBand(double band, Source source) {
    // Zero, negative numbers and NaN are all refused by the negated test.
    if (!(band > 0.0)) {
        return ActionResult::Refused("set the holdback band", "it must be above 0 \u00b0C");
    }
    m_choices.holdbackBand = band;
    Changed(source, "holdback band");
    return ActionResult::Done();
}

// --- Tuning ---

ActionResult Commands::StartTuning(const TuningRequest& request, Source source) {
    if (auto why = HeatRefusal()) return ActionResult::Refused("start the autotune", *why);
    if (auto why = LimitRefusal()) return ActionResult::Refused("start the autotune", *why);
    // A request without a list of temperatures is a run at the one target in its settings; either
    // way the loop below checks a list.
    const std::vector<double> targets = request.temperatures.empty()
                                            ? std::vector<double>{request.settings.targetC}
                                            : request.temperatures;
    // All targets are checked before the run begins: with a limit of 1200, the targets 600 and
    // 1250 refuse the whole run at 1250 instead of failing after the first.
    for (double target : targets) {
        if (auto why = AboveLimit(target)) {
            return ActionResult::Refused("start the autotune", "the target " + *why);
        }
    }
    // Tuning can still refuse for reasons of its own; its error is passed on unchanged.
    if (auto refused = m_tuning.Start(request, source)) return {std::move(refused), {}};
    return ActionResult::Done();
}

ActionResult Commands::AbortTuning(Source source) {
    if (!m_tuning.Running()) return ActionResult::Refused("abort", "no tuning run is on");
    // The window's own abort reads as the operator's; other sources are named in the text.
    m_tuning.Abort(source == Source::kWindow
                       ? "Aborted by the operator"
                       : "Aborted from the " + std::string(SourceName(source)));
    return ActionResult::Done();
}

ActionResult Commands::ApplyTuning(const control::TuneResult& result, Source source) {
    // Writes into the shared fields and choices directly, not through CommitField, so one event
    // covers the whole result.
    ApplyTuneResult(result, m_fields, m_choices);
    Changed(source, "tuning applied");
    return ActionResult::Done();
}

ActionResult Commands::ApplySchedule(const control::ProposedSchedule& schedule, const QString& path,
                                     Source source) {
    // Loading comes first: if the file cannot be read, fields and choices stay as they were. The
    // last part of the path becomes the title, so "/data/k.csv" gives "k.csv".
    ActionResult loaded = LoadGainSchedule(path, path.section(QLatin1Char('/'), -1), source);
    if (!loaded.Ok()) return loaded;
    // The namespace is needed, because the member function of the same name hides the free
    // function here.
    station::ApplySchedule(schedule, m_fields, m_choices);
    // Set directly, since the load above has just succeeded. Listeners get two events, one for the
    // load and one for the schedule applied.
    m_choices.gainScheduling = true;
    Changed(source, "gain schedule applied");
    return ActionResult::Done();
}

}  // namespace tk::station
