#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/actionerror.h"
#include "control/pid.h"
#include "control/supervisor.h"

namespace tk::station {

/// Who asked for an action: every command names its caller, and the events it causes carry it.
enum class Source : std::uint8_t {
    kWindow,
    kCommandLine,
    kBroker,
    kJournal,  // a run taken up after a restart
    kTest,
    kFurnace,  // the furnace itself: a tick, the safety watch, the link
};

/// "window", "command line", "broker", "journal", "test", "furnace".
std::string_view SourceName(Source source);

/// What happened to a furnace, in the order it happened. The station and its door are the only
/// ones that raise these; the window, the broker, the run keeper and the safety history listen.
enum class EventKind : std::uint8_t {
    kProgramLoaded,          // text: the file's title
    kProgramStarted,         // row
    kProgramRow,             // row: a running program entered it
    kProgramHeld,            // row; text: why, when the safety watch held it
    kProgramResumed,         // row
    kProgramFinished,        // the program ran to its terminating row
    kProgramStopped,         // stopped by a person (source says who)
    kStartScheduled,         // timeMs: when the loaded program is to start; ok: at the furnace's
                             // temperature
    kStartCancelled,         // timeMs: the start that no longer waits; text: why
    kDelayedStartBegan,      // timeMs; ok: it started (text: how); else text: why it did not
    kLogStarted,             // text: the file
    kLogStopped,             // text: the file; error set when a failure stopped it
    kLogResumed,             // text: the file (a run taken up after a restart)
    kFaultLatched,           // fault
    kFaultConditionCleared,  // fault
    kFaultAcknowledged,      // fault
    kControlAway,            // durationMs: control was away (the computer slept)
    kLinkLost,               // text: the reason; value: the power last sent (%)
    kLinkRestored,           // durationMs: how long it was down
    kTuningStarted,          // value: the target (degrees C)
    kTuningEnded,            // ok; text: the reason when not ok
    kModeChanged,            // mode
    kSetpointChanged,        // value
    kPowerChanged,           // value (manual power, %)
    kValuesChanged,          // other operator values or choices (PID values, relays, settings)
};

/// The event's name on the broker and in records: "program_started", "fault", ...
std::string_view EventName(EventKind kind);

struct Event {
    explicit Event(EventKind k = EventKind::kValuesChanged, Source by = Source::kFurnace)
        : kind(k), source(by) {}

    EventKind kind;
    Source source;
    std::string text;
    std::string path;  // the file of a program loaded or a log started
    std::optional<control::Fault> fault;
    std::optional<common::ActionError> error;
    std::int32_t row = 0;
    double value = 0.0;
    control::PowerMode mode = control::PowerMode::kOff;
    std::int64_t durationMs = 0;
    std::int64_t timeMs = 0;  // a wall-clock time, ms since 1970 UTC (a delayed start's)
    bool ok = true;
};

}  // namespace tk::station
