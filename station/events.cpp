/*
 * Turns the two event enums into fixed lower-case words through two independent switches that keep
 * no state. The returned views point at string literals, so they stay valid for the whole run and
 * callers need not copy them.
 */
#include "station/events.h"

namespace tk::station {

std::string_view SourceName(Source source) {
    switch (source) {
        case Source::kWindow:
            return "window";
        case Source::kCommandLine:
            return "command line";
        case Source::kBroker:
            return "broker";
        case Source::kJournal:
            return "journal";
        case Source::kTest:
            return "test";
        // Leaves the switch for the final return, which a value outside the enum also reaches, so
        // that path ends in a word too.
        case Source::kFurnace:
            break;
    }
    return "furnace";
}

// There is no default label, so a compiler that checks enum switches can point out a kind without
// a case; until it gets one, that kind reads as "values".
std::string_view EventName(EventKind kind) {
    switch (kind) {
        case EventKind::kProgramLoaded:
            return "program_loaded";
        case EventKind::kProgramStarted:
            return "program_started";
        case EventKind::kProgramRow:
            return "program_row";
        case EventKind::kProgramHeld:
            return "program_held";
        case EventKind::kProgramResumed:
            return "program_resumed";
        case EventKind::kProgramFinished:
            return "program_finished";
        case EventKind::kProgramStopped:
            return "program_stopped";
        case EventKind::kStartScheduled:
            return "start_scheduled";
        case EventKind::kStartCancelled:
            return "start_cancelled";
        case EventKind::kDelayedStartBegan:
            return "delayed_start_began";
        // The words do not always follow the enumerators: kLogStarted gives "logging_started",
        // kFaultLatched plain "fault" and kModeChanged "mode", so a word cannot be derived from
        // its enumerator.
        case EventKind::kLogStarted:
            return "logging_started";
        case EventKind::kLogStopped:
            return "logging_stopped";
        case EventKind::kLogResumed:
            return "logging_resumed";
        case EventKind::kFaultLatched:
            return "fault";
        case EventKind::kFaultConditionCleared:
            return "fault_condition_cleared";
        case EventKind::kFaultAcknowledged:
            return "fault_acknowledged";
        case EventKind::kControlAway:
            return "control_away";
        case EventKind::kLinkLost:
            return "link_lost";
        case EventKind::kLinkRestored:
            return "link_restored";
        case EventKind::kTuningStarted:
            return "tuning_started";
        case EventKind::kTuningEnded:
            return "tuning_ended";
        case EventKind::kModeChanged:
            return "mode";
        case EventKind::kSetpointChanged:
            return "setpoint";
        case EventKind::kPowerChanged:
            return "power";
        // Shares the return below with any number that is no enumerator.
        case EventKind::kValuesChanged:
            break;
    }
    return "values";
}

}  // namespace tk::station
