/*
 * Decides which furnace events and ticks become alarms and when a lasting one is repeated. OnEvent
 * and OnTick build alarms; those with a key pass through Begin, which enters them in m_active, and
 * End takes them out. Poll goes through m_active and returns what is due, while m_lastTold
 * outlives End so that a condition that comes and goes stays quiet. The nowMs values must come
 * from one monotonic clock, as they are subtracted from each other across calls.
 */
#include "alarms/alarmrules.h"

#include <cmath>
#include <cstdio>

namespace tk::alarms {

namespace {

using station::EventKind;
using station::Source;

// Rounds to a whole number, so 1199.6 reads "1200"; the lost-link alarm uses it for the heater's
// percentage too.
std::string Degrees(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

Alarm Make(Level level, std::string kind, std::string text, std::string key = {}) {
    Alarm a;
    a.level = level;
    a.kind = std::move(kind);
    a.text = std::move(text);
    a.key = std::move(key);
    return a;
}

// Events after which a program is loaded and under way or held, as opposed to finished or stopped.
bool ProgramEvent(EventKind kind) {
    return kind == EventKind::kProgramStarted || kind == EventKind::kProgramHeld ||
           kind == EventKind::kProgramResumed;
}

}  // namespace

// A value outside the enumeration reads as "information". The views point at literals, so they
// stay valid after the call.
std::string_view LevelName(Level level) {
    switch (level) {
        case Level::kCritical:
            return "critical";
        case Level::kWarning:
            return "warning";
        case Level::kInformation:
            break;
    }
    return "information";
}

// It has no key, so Begin passes it straight through and Poll does not repeat it.
Alarm GuardCutAlarm(const std::string& line) {
    return Make(
        Level::kCritical, "guard_cut",
        "Thermokit ended without shutting down and its guard switched the heater off: " + line);
}

AlarmRules::AlarmRules(common::AlarmSettings settings) : m_settings(std::move(settings)) {}

// A changed repeat interval also applies to conditions already in force, since RepeatMs reads the
// settings at each call.
void AlarmRules::SetSettings(const common::AlarmSettings& settings) {
    m_settings = settings;
    // Switched-off checks end their conditions; the others keep their timing.
    if (m_settings.holdbackWaitMinutes <= 0) {
        // Forgetting the start makes a check that is switched on again wait its full time.
        m_holdbackSince.reset();
        End("holdback_waiting");
    }
    if (m_settings.deviationC <= 0.0) {
        m_offSince.reset();
        End("off_program");
    }
}

std::int64_t AlarmRules::RepeatMs() const {
    // Zero or negative minutes count as one, or Poll would repeat a condition at each call.
    const int minutes = m_settings.repeatMinutes < 1 ? 1 : m_settings.repeatMinutes;
    // Widened before multiplying: from 35792 minutes on, the product no longer fits a 32-bit int.
    return static_cast<std::int64_t>(minutes) * 60 * 1000;
}

// Returns the alarm if it is to be told now, otherwise nothing. With a 10 minute interval, a link
// lost at minute 0, restored at 2 and lost again at 3 is entered silently with toldAtMs at minute
// 0, and Poll tells it at minute 10 if it still lasts. The new entry starts unacknowledged,
// whatever became of the earlier one.
std::vector<Alarm> AlarmRules::Begin(Alarm alarm, std::int64_t nowMs) {
    if (alarm.key.empty()) return {alarm};
    const std::string key = alarm.key;
    if (m_active.count(key) != 0) return {};  // already in force: Poll tells it again
    Condition c{alarm, nowMs, false};
    const auto told = m_lastTold.find(key);
    const bool recent = told != m_lastTold.end() && nowMs - told->second < RepeatMs();
    if (recent) {
        // Begun again soon after it was told: it stays in force and is told when its interval
        // since the last telling is over.
        c.toldAtMs = told->second;
        m_active.emplace(key, std::move(c));
        return {};
    }
    m_lastTold[key] = nowMs;
    m_active.emplace(key, std::move(c));
    return {alarm};
}

// Leaves m_lastTold alone, as Begin needs it. Ending a key that is not in force does nothing, so
// OnTick may call this on each tick.
void AlarmRules::End(const std::string& key) { m_active.erase(key); }

std::vector<Alarm> AlarmRules::OnEvent(const station::Event& e, std::int64_t nowMs) {
    std::vector<Alarm> out;
    const auto add = [&](std::vector<Alarm> alarms) {
        for (Alarm& a : alarms) out.push_back(std::move(a));
    };
    switch (e.kind) {
        case EventKind::kFaultLatched: {
            // The fault's own text is preferred; the event's text stands in when no fault is
            // attached.
            const std::string text = e.fault ? e.fault->text : e.text;
            add(Begin(
                Make(Level::kCritical, "fault", "Fault latched, heater off: " + text, "fault"),
                nowMs));
            break;
        }
        case EventKind::kFaultAcknowledged:
            End("fault");
            break;
        case EventKind::kLinkLost:
            // The board keeps applying the last power it was sent.
            if (e.value > 0.0) {
                add(Begin(Make(Level::kCritical, "link_lost",
                               "Link to the board lost with the heater at " + Degrees(e.value) +
                                   " %: " + e.text,
                               "link_lost"),
                          nowMs));
            }
            break;
        case EventKind::kLinkRestored:
            End("link_lost");
            break;
        case EventKind::kProgramFinished:
            // Arms the "cooled" alarm in OnTick; a stopped run arms it as well.
            m_runEnded = true;
            // The waits belong to the run that ended, so the next run must not inherit their start
            // times.
            m_holdbackSince.reset();
            m_offSince.reset();
            End("holdback_waiting");
            End("off_program");
            out.push_back(Make(Level::kInformation, "program_finished", "Program finished"));
            break;
        case EventKind::kProgramStopped:
            m_runEnded = true;
            m_holdbackSince.reset();
            m_offSince.reset();
            End("holdback_waiting");
            End("off_program");
            break;
        default:
            break;
    }
    if (ProgramEvent(e.kind)) {
        // A run is on again, so a drop in temperature no longer means that the load is ready.
        m_runEnded = false;
        // A run taken up from the journal gives two alarms, the interruption and the resumption.
        // If it comes back held, only the first is told, because nothing is running yet.
        if (e.source == Source::kJournal) {
            out.push_back(Make(Level::kWarning, "run_interrupted",
                               "A run was interrupted: Thermokit ended without shutting down; "
                               "taken up again at row " +
                                   std::to_string(e.row)));
            if (e.kind != EventKind::kProgramHeld) {
                out.push_back(Make(Level::kInformation, "run_resumed",
                                   "Run resumed at row " + std::to_string(e.row)));
            }
        } else if (e.kind == EventKind::kProgramHeld && e.source == Source::kFurnace &&
                   !e.text.empty()) {
            // Only a hold that comes from the furnace with a reason in its text is told as a stop;
            // other holds raise nothing here.
            out.push_back(
                Make(Level::kWarning, "run_stopped",
                     "Run stopped by a fault at row " + std::to_string(e.row) + ": " + e.text));
        } else if (e.kind == EventKind::kProgramResumed) {
            out.push_back(Make(Level::kInformation, "run_resumed",
                               "Run resumed at row " + std::to_string(e.row)));
        }
    }
    return out;
}

std::vector<Alarm> AlarmRules::OnTick(const AlarmTick& t) {
    std::vector<Alarm> out;
    const bool running = t.programState == control::ProgramState::kRunning;

    // Holdback waiting longer than the limit.
    if (running && t.holdbackWaiting && m_settings.holdbackWaitMinutes > 0) {
        // Set on the first waiting tick only. One tick without the wait clears it, so the limit
        // covers an unbroken wait: 30 minutes means 1,800,000 ms between the first waiting tick
        // and this one.
        if (!m_holdbackSince) m_holdbackSince = t.nowMs;
        const std::int64_t limit =
            static_cast<std::int64_t>(m_settings.holdbackWaitMinutes) * 60 * 1000;
        // Begin would refuse a key in force anyway; the test here saves building the text on each
        // tick.
        if (t.nowMs - *m_holdbackSince >= limit && m_active.count("holdback_waiting") == 0) {
            for (Alarm& a :
                 Begin(Make(Level::kWarning, "holdback_waiting",
                            "Holdback has waited more than " +
                                std::to_string(m_settings.holdbackWaitMinutes) +
                                " min for the furnace to reach " + Degrees(t.setpoint) + " C",
                            "holdback_waiting"),
                       t.nowMs)) {
                out.push_back(std::move(a));
            }
        }
    } else {
        m_holdbackSince.reset();
        End("holdback_waiting");
    }

    // Not following the program: a holdback wait is the program's own doing and is not counted.
    const bool off = running && !t.holdbackWaiting && m_settings.deviationC > 0.0 &&
                     std::fabs(t.processTemp - t.setpoint) > m_settings.deviationC;
    // The band's edge still counts as following: with a band of 15 and a setpoint of 1000, 985 is
    // on program and 984 is off. One tick back inside the band, or one spent in a holdback wait,
    // starts the ten minutes afresh.
    if (off) {
        if (!m_offSince) m_offSince = t.nowMs;
        if (t.nowMs - *m_offSince >= kOffProgramMs && m_active.count("off_program") == 0) {
            for (Alarm& a :
                 Begin(Make(Level::kWarning, "off_program",
                            "The furnace is not following its program: " + Degrees(t.processTemp) +
                                " C against a setpoint of " + Degrees(t.setpoint) + " C",
                            "off_program"),
                       t.nowMs)) {
                out.push_back(std::move(a));
            }
        }
    } else {
        m_offSince.reset();
        End("off_program");
    }

    // Cooled below the unload temperature after a run.
    if (m_settings.unloadTempC > 0.0) {
        // Three things must meet: the process was at or above the limit, the run has ended, and
        // nothing is running. With a limit of 60, a run that finishes at 900 tells "cooled" on the
        // first tick below 60. Clearing both flags makes that once per run, and a run that never
        // got that warm tells nothing.
        if (t.processTemp >= m_settings.unloadTempC) {
            m_aboveUnload = true;
        } else if (m_runEnded && m_aboveUnload && !running) {
            m_runEnded = false;
            m_aboveUnload = false;
            out.push_back(Make(Level::kInformation, "cooled",
                               "The furnace has cooled below " + Degrees(m_settings.unloadTempC) +
                                   " C: ready to unload"));
        }
    }
    return out;
}

std::vector<Alarm> AlarmRules::Poll(std::int64_t nowMs) {
    std::vector<Alarm> out;
    for (auto& [key, c] : m_active) {
        if (c.acknowledged || nowMs - c.toldAtMs < RepeatMs()) continue;
        // Counting from now rather than from the due time merges missed intervals into one telling
        // instead of a burst.
        c.toldAtMs = nowMs;
        // Kept in step so that Begin measures its quiet interval from this repeat, not from the
        // first telling.
        m_lastTold[key] = nowMs;
        // The text is the one made when the condition began, so temperatures in it are from that
        // moment.
        out.push_back(c.alarm);
    }
    return out;
}

std::vector<Alarm> AlarmRules::Raise(Alarm alarm, std::int64_t nowMs) {
    return Begin(std::move(alarm), nowMs);
}

void AlarmRules::AcknowledgeAll() {
    // Acknowledged conditions stay in m_active, so Begin goes on refusing the same key until End
    // removes it.
    for (auto& [key, c] : m_active) c.acknowledged = true;
}

std::vector<std::string> AlarmRules::ActiveKeys() const {
    std::vector<std::string> keys;
    for (const auto& [key, c] : m_active) keys.push_back(key);
    return keys;
}

}  // namespace tk::alarms
