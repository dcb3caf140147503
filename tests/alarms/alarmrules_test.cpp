// The rules from the furnace's events and ticks to alarms: which event sequences raise which
// alarms at which level, the timed conditions (holdback, off the program, cooled) and how often
// a lasting condition is told, all on a time the test gives.

#include "alarms/alarmrules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tk::alarms {
namespace {

using control::ProgramState;
using station::Event;
using station::EventKind;
using station::Source;

constexpr std::int64_t kMinute = 60 * 1000;

// Builds an event with what the rules read from it. The row is always 2, and only a latched fault
// carries a Fault, whose text the alarm's wording is later checked against.
Event Ev(EventKind kind, Source source = Source::kFurnace, double value = 0.0,
         std::string text = {}) {
    Event e{kind, source};
    e.value = value;
    e.text = std::move(text);
    e.row = 2;
    if (kind == EventKind::kFaultLatched) {
        control::Fault f;
        f.text = "Sensor fault: the thermocouple is open";
        e.fault = f;
    }
    return e;
}

// Gives the alarms as "level:kind" in order, with a space between them and an empty string for
// none, so a whole sequence compares as one string, such as "critical:fault warning:run_stopped".
std::string Told(const std::vector<Alarm>& alarms) {
    std::string out;
    for (const Alarm& a : alarms) {
        if (!out.empty()) out += ' ';
        out += std::string(LevelName(a.level)) + ':' + a.kind;
    }
    return out;
}

TEST(AlarmRules, EventSequencesRaiseTheirAlarms) {
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::string expected;  // every alarm told, in order
    };
    // The same kind of event can mean different things by its source: a hold from the furnace is a
    // warning, one from the window is nothing, and a start from the journal means a run taken up
    // after an interruption and gives two alarms. For a lost link the value decides, 40 raising an
    // alarm and 0 none.
    const Case cases[] = {
        {"a latched fault", {Ev(EventKind::kFaultLatched)}, "critical:fault"},
        {"link lost with the heater on",
         {Ev(EventKind::kLinkLost, Source::kFurnace, 40.0, "Input/output error")},
         "critical:link_lost"},
        {"link lost with the heater off", {Ev(EventKind::kLinkLost, Source::kFurnace, 0.0)}, ""},
        {"a program that ran to its end",
         {Ev(EventKind::kProgramStarted, Source::kWindow), Ev(EventKind::kProgramFinished)},
         "information:program_finished"},
        {"a program the operator stopped",
         {Ev(EventKind::kProgramStarted, Source::kWindow),
          Ev(EventKind::kProgramStopped, Source::kWindow)},
         ""},
        {"a run held by the safety watch",
         {Ev(EventKind::kProgramStarted, Source::kWindow), Ev(EventKind::kFaultLatched),
          Ev(EventKind::kProgramHeld, Source::kFurnace, 0.0, "Over-temperature: 1210 C")},
         "critical:fault warning:run_stopped"},
        {"a run the operator held is no alarm", {Ev(EventKind::kProgramHeld, Source::kWindow)}, ""},
        {"a run resumed by the operator",
         {Ev(EventKind::kProgramHeld, Source::kWindow),
          Ev(EventKind::kProgramResumed, Source::kWindow)},
         "information:run_resumed"},
        {"a run taken up after a crash",
         {Ev(EventKind::kProgramStarted, Source::kJournal)},
         "warning:run_interrupted information:run_resumed"},
        {"a run taken up held after a crash",
         {Ev(EventKind::kProgramHeld, Source::kJournal)},
         "warning:run_interrupted"},
        {"a fault acknowledged and latched again is told again only after the interval",
         {Ev(EventKind::kFaultLatched), Ev(EventKind::kFaultAcknowledged),
          Ev(EventKind::kFaultLatched)},
         "critical:fault"},
        {"a fault while one is latched is not told twice",
         {Ev(EventKind::kFaultLatched), Ev(EventKind::kFaultLatched)},
         "critical:fault"},
        {"values changing are no alarm",
         {Ev(EventKind::kSetpointChanged, Source::kWindow),
          Ev(EventKind::kLogStarted, Source::kWindow)},
         ""},
    };
    for (const Case& c : cases) {
        // Rules remember what was told and when, so every case needs a new set of them.
        AlarmRules rules;
        std::vector<Alarm> told;
        std::int64_t now = 0;
        for (const Event& e : c.events) {
            // Events lie one second apart, the first at 1000 ms. That is far within the repeat
            // interval, which is why a fault acknowledged and latched again gives a single alarm.
            for (Alarm& a : rules.OnEvent(e, now += 1000)) told.push_back(std::move(a));
        }
        EXPECT_EQ(Told(told), c.expected) << c.name;
    }
}

TEST(AlarmRules, TheAlarmsTextSaysWhatHappened) {
    AlarmRules rules;
    const auto fault = rules.OnEvent(Ev(EventKind::kFaultLatched), 0);
    ASSERT_EQ(fault.size(), 1u);
    EXPECT_NE(fault[0].text.find("the thermocouple is open"), std::string::npos);
    EXPECT_EQ(fault[0].key, "fault");
    const auto link =
        rules.OnEvent(Ev(EventKind::kLinkLost, Source::kFurnace, 62.5, "Input/output error"), 0);
    ASSERT_EQ(link.size(), 1u);
    // The value of the event is the heater's output in percent; 62.5 appears in the text as 62 %.
    EXPECT_NE(link[0].text.find("62 %"), std::string::npos) << link[0].text;
    EXPECT_NE(link[0].text.find("Input/output error"), std::string::npos);
}

TEST(AlarmRules, ALastingConditionIsToldAgainEveryIntervalUntilItEndsOrIsAcknowledged) {
    common::AlarmSettings s;
    s.repeatMinutes = 5;
    AlarmRules rules(s);
    ASSERT_EQ(rules.OnEvent(Ev(EventKind::kLinkLost, Source::kFurnace, 50.0), 0).size(), 1u);
    // The interval counts from the telling and its end is included: at 5 min less 1 ms nothing is
    // due, at exactly 5 min it is. The next telling follows at 10 min, not before.
    EXPECT_TRUE(rules.Poll(5 * kMinute - 1).empty());
    EXPECT_EQ(Told(rules.Poll(5 * kMinute)), "critical:link_lost");
    EXPECT_TRUE(rules.Poll(9 * kMinute).empty());
    EXPECT_EQ(Told(rules.Poll(10 * kMinute)), "critical:link_lost");

    // Restored: nothing more. Lost again two minutes after the last telling: held back until
    // the interval since that telling is over, then told once.
    rules.OnEvent(Ev(EventKind::kLinkRestored), 11 * kMinute);
    EXPECT_TRUE(rules.Poll(20 * kMinute).empty());
    // 11 min after the last telling: told at once.
    EXPECT_EQ(Told(rules.OnEvent(Ev(EventKind::kLinkLost, Source::kFurnace, 50.0), 21 * kMinute)),
              "critical:link_lost");
    // The last telling was at 21 min, so the loss at 23 min waits until 21 + 5 = 26 min. The
    // interval does not start again with the new loss, and a link that comes and goes cannot bring
    // more than one alarm in it.
    rules.OnEvent(Ev(EventKind::kLinkRestored), 22 * kMinute);
    EXPECT_TRUE(
        rules.OnEvent(Ev(EventKind::kLinkLost, Source::kFurnace, 50.0), 23 * kMinute).empty());
    EXPECT_TRUE(rules.Poll(25 * kMinute).empty());
    EXPECT_EQ(Told(rules.Poll(26 * kMinute)), "critical:link_lost");

    // Acknowledged: not told again while it lasts.
    rules.AcknowledgeAll();
    EXPECT_TRUE(rules.Poll(60 * kMinute).empty());
    EXPECT_EQ(rules.ActiveKeys(), std::vector<std::string>{"link_lost"});
}

TEST(AlarmRules, AOneOffIsNeverRepeated) {
    AlarmRules rules;
    EXPECT_EQ(rules.OnEvent(Ev(EventKind::kProgramFinished), 0).size(), 1u);
    EXPECT_TRUE(rules.Poll(600 * kMinute).empty());
    // One second after the first and still told, since the repeat interval holds back lasting
    // conditions and not one-offs.
    EXPECT_EQ(rules.OnEvent(Ev(EventKind::kProgramFinished), 1000).size(), 1u);
}

// Temperatures are given as reading, then setpoint. Only the fields the timed rules below depend
// on are set.
AlarmTick Tick(std::int64_t now, double pv, double sp, ProgramState state, bool holdback = false) {
    AlarmTick t;
    t.nowMs = now;
    t.processTemp = pv;
    t.setpoint = sp;
    t.programState = state;
    t.holdbackWaiting = holdback;
    return t;
}

TEST(AlarmRules, AHoldbackWaitingLongerThanTheLimitIsAWarning) {
    common::AlarmSettings s;
    s.holdbackWaitMinutes = 20;
    AlarmRules rules(s);
    // The wait counts from the first waiting tick at 0, so minutes 0 to 19 are quiet and the tick
    // at 20 reaches the limit. The furnace is 200 degrees off its setpoint throughout, yet no
    // off_program alarm joins in.
    for (std::int64_t m = 0; m < 20; ++m) {
        EXPECT_TRUE(rules.OnTick(Tick(m * kMinute, 300, 500, ProgramState::kRunning, true)).empty())
            << m;
    }
    EXPECT_EQ(Told(rules.OnTick(Tick(20 * kMinute, 300, 500, ProgramState::kRunning, true))),
              "warning:holdback_waiting");
    EXPECT_TRUE(rules.OnTick(Tick(21 * kMinute, 300, 500, ProgramState::kRunning, true)).empty());
    // The wait ends: the condition ends, and a new wait starts its own count.
    rules.OnTick(Tick(22 * kMinute, 499, 500, ProgramState::kRunning, false));
    EXPECT_TRUE(rules.ActiveKeys().empty());
    EXPECT_TRUE(rules.OnTick(Tick(23 * kMinute, 300, 600, ProgramState::kRunning, true)).empty());

    // Off: never.
    s.holdbackWaitMinutes = 0;
    AlarmRules off(s);
    off.OnTick(Tick(0, 300, 500, ProgramState::kRunning, true));
    EXPECT_TRUE(off.OnTick(Tick(600 * kMinute, 300, 500, ProgramState::kRunning, true)).empty());
}

TEST(AlarmRules, AFurnaceNotFollowingItsProgramIsAWarningAfterAWhile) {
    common::AlarmSettings s;
    s.deviationC = 30.0;
    AlarmRules rules(s);
    // Within the band, or off it only briefly: nothing.
    rules.OnTick(Tick(0, 470, 500, ProgramState::kRunning));
    rules.OnTick(Tick(kMinute, 400, 500, ProgramState::kRunning));
    rules.OnTick(Tick(2 * kMinute, 480, 500, ProgramState::kRunning));
    EXPECT_TRUE(rules.ActiveKeys().empty());
    // Off for the whole time (below or above): told once.
    std::vector<Alarm> told;
    // The end is included, because the alarm is due only when a tick lies a full kOffProgramMs
    // after the first one outside the band. The step of one minute has to divide that time for the
    // last tick to reach it.
    for (std::int64_t t = 3 * kMinute; t <= 3 * kMinute + kOffProgramMs; t += kMinute) {
        for (Alarm& a : rules.OnTick(Tick(t, 560, 500, ProgramState::kRunning))) told.push_back(a);
    }
    EXPECT_EQ(Told(told), "warning:off_program");
    // A holdback waiting is the program's own doing; a stopped program follows nothing.
    AlarmRules waiting(s);
    waiting.OnTick(Tick(0, 300, 500, ProgramState::kRunning, true));
    EXPECT_TRUE(
        waiting.OnTick(Tick(kOffProgramMs * 2, 300, 500, ProgramState::kRunning, true)).empty());
    AlarmRules stopped(s);
    stopped.OnTick(Tick(0, 300, 500, ProgramState::kStopped));
    EXPECT_TRUE(stopped.OnTick(Tick(kOffProgramMs * 2, 300, 500, ProgramState::kStopped)).empty());
}

TEST(AlarmRules, CooledBelowTheUnloadTemperatureOnceAfterARun) {
    common::AlarmSettings s;
    s.unloadTempC = 60.0;
    AlarmRules rules(s);
    // Cooling without a run that ended: nothing.
    rules.OnTick(Tick(0, 200, 25, ProgramState::kNotLoaded));
    EXPECT_TRUE(rules.OnTick(Tick(1000, 50, 25, ProgramState::kNotLoaded)).empty());

    // The run has to start and end before cooling counts, so the same fall below the limit that
    // was silent above now leads to an alarm.
    rules.OnEvent(Ev(EventKind::kProgramStarted, Source::kWindow), 2000);
    rules.OnTick(Tick(3000, 900, 900, ProgramState::kRunning));
    rules.OnEvent(Ev(EventKind::kProgramFinished), 4000);
    EXPECT_TRUE(rules.OnTick(Tick(5000, 400, 25, ProgramState::kStopped)).empty());
    // The reading must be below the limit: 60 is not enough, 59.9 is.
    EXPECT_TRUE(rules.OnTick(Tick(6000, 60, 25, ProgramState::kStopped)).empty());
    EXPECT_EQ(Told(rules.OnTick(Tick(7000, 59.9, 25, ProgramState::kStopped))),
              "information:cooled");
    // Once per run: the reading wandering around the limit says nothing more.
    rules.OnTick(Tick(8000, 61, 25, ProgramState::kStopped));
    EXPECT_TRUE(rules.OnTick(Tick(9000, 59, 25, ProgramState::kStopped)).empty());
}

TEST(AlarmRules, AnAlarmFromOutsideIsToldAsTheOthers) {
    AlarmRules rules;
    // The text handed in has to reach the alarm, as it is what names the device concerned.
    const Alarm guard = GuardCutAlarm("heater set to 0 on /dev/ttyUSB0");
    EXPECT_NE(guard.text.find("/dev/ttyUSB0"), std::string::npos);
    // Raise takes a finished alarm past the event rules. The two calls are 1 ms apart and both are
    // told, so no interval applies to it.
    EXPECT_EQ(Told(rules.Raise(guard, 0)), "critical:guard_cut");
    EXPECT_EQ(Told(rules.Raise(guard, 1)), "critical:guard_cut");  // a one-off each time
}

}  // namespace
}  // namespace tk::alarms
