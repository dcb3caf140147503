#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "alarms/alarm.h"
#include "common/alarmsettings.h"
#include "control/program.h"
#include "station/events.h"

namespace tk::alarms {

/// What the rules read of a completed tick.
struct AlarmTick {
    std::int64_t nowMs = 0;  // monotonic ms
    double processTemp = 0.0;
    double setpoint = 0.0;
    control::ProgramState programState = control::ProgramState::kNotLoaded;
    bool holdbackWaiting = false;  // running, the holdback waits for the process
};

/// A furnace not following its program: off the setpoint by more than the band for this long.
inline constexpr std::int64_t kOffProgramMs = 10 * 60 * 1000;

/// From the furnace's events and ticks to alarms, and when a lasting condition is told again.
/// Pure and driven by the time it is given.
///
/// A lasting condition (a latched fault, a lost link with the heater on, a long holdback, a
/// program not followed) has a key; it is told when it begins, again every repeat interval while
/// it lasts and is not acknowledged, and a new beginning inside the interval after the last
/// telling is not told again (a flapping cable is one alarm, not one a minute).
class AlarmRules {
public:
    explicit AlarmRules(common::AlarmSettings settings = {});
    void SetSettings(const common::AlarmSettings& settings);
    const common::AlarmSettings& Settings() const { return m_settings; }

    /// The alarms an event raises now.
    std::vector<Alarm> OnEvent(const station::Event& event, std::int64_t nowMs);
    /// The alarms a completed tick raises.
    std::vector<Alarm> OnTick(const AlarmTick& tick);
    /// Lasting conditions due to be told again.
    std::vector<Alarm> Poll(std::int64_t nowMs);
    /// An alarm from outside the furnace's events (the heater guard, a test): told as the
    /// others, a keyed one is gated by the repeat interval.
    std::vector<Alarm> Raise(Alarm alarm, std::int64_t nowMs);

    /// The person has seen them: no lasting condition is told again until it begins anew.
    void AcknowledgeAll();
    /// The keys of the lasting conditions in force.
    std::vector<std::string> ActiveKeys() const;

private:
    struct Condition {
        Alarm alarm;
        std::int64_t toldAtMs = 0;
        bool acknowledged = false;
    };
    std::vector<Alarm> Begin(Alarm alarm, std::int64_t nowMs);
    void End(const std::string& key);
    std::int64_t RepeatMs() const;

    common::AlarmSettings m_settings;
    std::map<std::string, Condition> m_active;
    std::map<std::string, std::int64_t> m_lastTold;  // by key, also after the condition ended
    std::optional<std::int64_t> m_holdbackSince;
    std::optional<std::int64_t> m_offSince;
    bool m_aboveUnload = false;  // the process was at or above the unload temperature
    bool m_runEnded = false;     // a run finished or was stopped: cooling is of interest
};

}  // namespace tk::alarms
