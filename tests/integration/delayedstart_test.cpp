// A program start that waits for its time, against the virtual board in this process (manual
// tick clock, wall-clock times given by the test): what the door refuses, what the wait changes
// (nothing until the time), the checks made again when it comes, what cancels it, and the run
// journal that keeps it across a crash.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <functional>
#include <string>
#include <vector>

#include "station/commands.h"
#include "station/runkeeper.h"
#include "station/tuning.h"
#include "support/filebytes.h"
#include "support/stationrig.h"

namespace tk::station {
namespace {

using tk::testing::WriteAll;

// The journal test hashes this same text and compares it with the hash kept for the loaded file,
// so the file must hold exactly these bytes, CR LF included.
constexpr const char* kProgram = "Step,T,D,F\r\n1,25,3,0\r\n2,100,1,0\r\n3,100,0,0\r\n";
constexpr const char* kSerial = "12-34567-8901";

// A fixed wall clock: a winter morning, local time.
const QDateTime kNow = QDateTime(QDate(2026, 12, 17), QTime(0, 0, 0)).toUTC();

// The members are public because the case lambdas reach them through a DelayedStartTest reference.
// Code in a TEST_F body belongs to a derived class, which may not use protected members that way.
class DelayedStartTest : public ::testing::Test, protected testing::StationRig {
public:
    // The base rig is built before these members, so station, fields and choices are ready here.
    // The keeper's journal path comes from dir, which therefore has to stay declared ahead of
    // keeper.
    DelayedStartTest()
        : tuning(station),
          door(station, tuning, fields, choices),
          keeper(station, fields, choices, dir.filePath("config.ini.journal").toStdString()) {
        station.Load();
        // The keeper does its journal work on completed ticks, so a test must run a tick before it
        // looks for a change in the journal file.
        QObject::connect(&station, &Station::tickCompleted, &keeper, &RunKeeper::OnTick);
        // Value changes are left out so that tests can compare exact lists of events, or expect
        // none, without counting routine updates.
        QObject::connect(&station, &Station::event, [this](const Event& e) {
            if (e.kind != EventKind::kValuesChanged) events.push_back(e);
        });
        keeper.SetBoardSerial(kSerial);
        WriteAll(ProgramPath(), kProgram);
    }

    std::string ProgramPath() const { return dir.filePath("bisque.txt").toStdString(); }
    // Returns void because ASSERT_TRUE needs it. A failure here leaves only this helper; the
    // calling test runs on.
    void Load() {
        ASSERT_TRUE(
            door.LoadProgram(QString::fromStdString(ProgramPath()), "bisque.txt", Source::kTest)
                .Ok());
    }
    control::ProgramState State() { return station.Cycle().Program().State(); }
    std::vector<EventKind> Kinds() const {
        std::vector<EventKind> kinds;
        for (const Event& e : events) kinds.push_back(e.kind);
        return kinds;
    }
    // Opens the sensor and ticks until the safety watch latches, for 40 ticks at most, so a watch
    // that never latches fails the test instead of hanging it.
    void LatchFault() {
        board.model.Plant().SetSensorFault(sim::SensorFault::kOpen);
        for (int i = 0; i < 40 && !station.Safety().LatchedFault(); ++i) Ticks(1);
        ASSERT_TRUE(station.Safety().LatchedFault());
    }

    QTemporaryDir dir;
    Tuning tuning;
    Commands door;
    RunKeeper keeper;
    std::vector<Event> events;
};

// The cases share one station and run in order. "Nothing loaded" has to come first, since the
// program loaded by a later case stays loaded.
TEST_F(DelayedStartTest, DoorRefusesAStartItCannotKeep) {
    struct Case {
        const char* name;
        std::function<void(DelayedStartTest&)> setUp;
        QDateTime when;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"nothing loaded", [](DelayedStartTest&) {}, kNow.addSecs(3600), "no program is loaded"},
        {"running",
         [](DelayedStartTest& t) {
             t.Load();
             ASSERT_TRUE(t.door.StartProgram(Source::kTest).Ok());
         },
         kNow.addSecs(3600), "already running or holding"},
        {"past", [](DelayedStartTest& t) { t.Load(); }, kNow.addSecs(-1), "already passed"},
        {"eight days ahead", [](DelayedStartTest& t) { t.Load(); }, kNow.addDays(8),
         "more than 7 days"},
        {"invalid", [](DelayedStartTest& t) { t.Load(); }, QDateTime(), "not a valid"},
        // Last: a latched fault stays latched.
        {"fault latched",
         [](DelayedStartTest& t) {
             t.Load();
             t.LatchFault();
         },
         kNow.addSecs(3600), "a fault is latched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DelayedStartTest* t = this;
        c.setUp(*t);
        // Cleared after the set-up, whose own load and start may raise events; what is left must
        // come from the refused request.
        events.clear();
        const ActionResult result = door.StartProgramAt(c.when, false, Source::kTest, kNow);
        ASSERT_FALSE(result.Ok());
        EXPECT_NE(result.Reason().find(c.reason), std::string::npos) << result.Reason();
        // A refusal leaves no trace: no wait is kept and no event is sent.
        EXPECT_FALSE(door.WaitingStart());
        EXPECT_TRUE(events.empty());
        // Without this stop, the next cases would be refused for a running program and not for
        // their own reason.
        if (State() == control::ProgramState::kRunning) door.StopProgram(Source::kTest);
    }
}

TEST_F(DelayedStartTest, NothingChangesUntilTheTimeThenTheProgramStarts) {
    Load();
    // Picks a power mode before the wait begins, so that the check below can show that waiting
    // leaves the operator's choice alone.
    ASSERT_TRUE(door.SetMode(control::PowerMode::kPid, Source::kTest).Ok());
    events.clear();
    const QDateTime when = kNow.addSecs(6 * 3600);
    // Set from kWindow, unlike the other calls here, so that the source check at the end proves
    // the wait remembers who asked for it.
    const ActionResult set = door.StartProgramAt(when, false, Source::kWindow, kNow);
    ASSERT_TRUE(set.Ok()) << set.Reason();
    EXPECT_EQ(set.note, "Starts at 06:00 (in 6:00:00)");
    ASSERT_TRUE(door.WaitingStart());
    EXPECT_EQ(door.WaitingStart()->when, when);

    // Ticks alone do not start the program; the start comes from TakeDueStart and the time passed
    // to it.
    Ticks(4);
    // The time limit is inclusive: one millisecond early nothing happens, and at the exact time
    // the start is taken.
    EXPECT_FALSE(door.TakeDueStart(when.addMSecs(-1)));
    EXPECT_EQ(State(), control::ProgramState::kStopped);
    EXPECT_EQ(choices.powerMode, control::PowerMode::kPid);

    EXPECT_TRUE(door.TakeDueStart(when));
    EXPECT_EQ(State(), control::ProgramState::kRunning);
    EXPECT_FALSE(door.WaitingStart());
    // The order matters: the program's own start event comes before the one that reports how the
    // delayed start went.
    EXPECT_EQ(Kinds(),
              (std::vector<EventKind>{EventKind::kStartScheduled, EventKind::kProgramStarted,
                                      EventKind::kDelayedStartBegan}));
    // The scheduling event carries the planned start time, not the moment the request was made.
    EXPECT_EQ(events[0].timeMs, when.toMSecsSinceEpoch());
    EXPECT_TRUE(events[2].ok);
    EXPECT_EQ(events[2].source, Source::kWindow);
    // Once taken, the wait is over: a later look starts nothing again.
    EXPECT_FALSE(door.TakeDueStart(when.addSecs(5)));

    // Exactly seven days ahead is taken.
    door.StopProgram(Source::kTest);
    // The program has to be stopped first, as a running one is refused. Together with the
    // eight-day case this puts seven days itself inside the limit.
    EXPECT_TRUE(door.StartProgramAt(kNow.addDays(7), false, Source::kTest, kNow).Ok());
}

TEST_F(DelayedStartTest, AFaultLatchedWhileWaitingStopsTheStartAndSaysWhy) {
    Load();
    // The wait is set before the fault, because the door refuses a new delayed start once a fault
    // is latched.
    ASSERT_TRUE(door.StartProgramAt(kNow.addSecs(60), false, Source::kTest, kNow).Ok());
    LatchFault();
    events.clear();
    // True means that a due wait was taken up, not that the program runs: here the start is
    // refused and the wait is used up all the same.
    EXPECT_TRUE(door.TakeDueStart(kNow.addSecs(61)));
    EXPECT_EQ(State(), control::ProgramState::kStopped);
    EXPECT_FALSE(door.WaitingStart());
    // A failed start sends this one event with ok false and the reason in its text, and no
    // kProgramStarted.
    ASSERT_EQ(Kinds(), std::vector<EventKind>{EventKind::kDelayedStartBegan});
    EXPECT_FALSE(events[0].ok);
    EXPECT_NE(events[0].text.find("a fault is latched"), std::string::npos) << events[0].text;
}

TEST_F(DelayedStartTest, StartingStoppingOrLoadingByHandCancelsTheWait) {
    struct Case {
        const char* name;
        std::function<ActionResult(Commands&)> act;
        control::ProgramState after;
    };
    const std::vector<Case> cases = {
        {"start", [](Commands& d) { return d.StartProgram(Source::kTest); },
         control::ProgramState::kRunning},
        {"stop", [](Commands& d) { return d.StopProgram(Source::kTest); },
         control::ProgramState::kStopped},
        {"cancel", [](Commands& d) { return d.CancelDelayedStart(Source::kTest); },
         control::ProgramState::kStopped},
        {"another program",
         [this](Commands& d) {
             // This loads the same file again, so it is the act of loading that cancels the wait,
             // not a difference in the program.
             return d.LoadProgram(QString::fromStdString(ProgramPath()), "bisque.txt",
                                  Source::kTest);
         },
         control::ProgramState::kStopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load();
        ASSERT_TRUE(door.StartProgramAt(kNow.addSecs(60), false, Source::kTest, kNow).Ok());
        events.clear();
        ASSERT_TRUE(c.act(door).Ok());
        EXPECT_FALSE(door.WaitingStart());
        ASSERT_FALSE(events.empty());
        // The cancellation is reported ahead of any event from the action that caused it.
        EXPECT_EQ(events.front().kind, EventKind::kStartCancelled);
        EXPECT_EQ(State(), c.after);
        // 120 s is well past the 60 s set above, so a wait that had survived the action would
        // start the program here.
        EXPECT_FALSE(door.TakeDueStart(kNow.addSecs(120)));
        EXPECT_EQ(State(), c.after);
        if (State() == control::ProgramState::kRunning) door.StopProgram(Source::kTest);
    }
    // Each case has already ended its wait, and cancelling with nothing waiting is refused.
    EXPECT_FALSE(door.CancelDelayedStart(Source::kTest).Ok());

    // A start by hand that is refused changes nothing: the wait stays (no reading yet here).
    Load();
    ASSERT_TRUE(door.StartProgramAt(kNow.addSecs(60), false, Source::kTest, kNow).Ok());
    EXPECT_FALSE(door.StartProgramAtTemperature(Source::kTest).Ok());
    EXPECT_TRUE(door.WaitingStart());
}

TEST_F(DelayedStartTest, TheJournalKeepsTheWaitingStartAndTakesItUp) {
    Load();
    const QDateTime when = kNow.addSecs(90 * 60);
    ASSERT_TRUE(door.StartProgramAt(when, true, Source::kTest, kNow).Ok());
    Ticks(1);
    auto loaded = control::LoadRunJournal(keeper.JournalPath());
    ASSERT_TRUE(loaded.Ok()) << loaded.Error().Message();
    // Kept as a separate object, because it is used again below after the file has been rewritten
    // and then removed.
    const control::RunJournal journal = loaded.Value();
    // No program is running, so the journal exists for the waiting start alone.
    EXPECT_EQ(journal.run, control::JournalRun::kNone);
    EXPECT_EQ(journal.startAtMs, when.toMSecsSinceEpoch());
    EXPECT_TRUE(journal.startAtTemperature);
    EXPECT_EQ(journal.programHash, control::ProgramHash(kProgram));

    // After a crash: a fresh furnace takes the journal up with its program loaded and stopped.
    door.CancelDelayedStart(Source::kTest);
    // Taking up brings the program back but does not run it; the wait is then set again through
    // the door with the same time and flag.
    const RunKeeper::TakeUpResult taken = keeper.TakeUp(journal, 20.0);
    ASSERT_NE(taken.decision.kind, control::ResumeDecision::Kind::kRefuse) << taken.decision.reason;
    EXPECT_EQ(State(), control::ProgramState::kStopped);
    EXPECT_EQ(station.Cycle().Program().FileTitle(), "bisque.txt");
    ASSERT_TRUE(door.StartProgramAt(when, true, Source::kJournal, kNow).Ok());
    Ticks(1);
    EXPECT_EQ(control::LoadRunJournal(keeper.JournalPath()).Value().startAtMs,
              when.toMSecsSinceEpoch());

    // Cancelled, and nothing else runs: the journal goes.
    door.CancelDelayedStart(Source::kTest);
    // Cancelling alone is not enough here: the tick lets the keeper see that nothing is left to
    // keep.
    Ticks(1);
    EXPECT_FALSE(keeper.JournalExists());

    // A program file changed since the start was set is not taken up.
    WriteAll(ProgramPath(), std::string(kProgram) + "4,20,0,0\r\n");
    // The added row makes the file differ from the hash in the saved journal, so the same journal
    // that was accepted above is now refused.
    EXPECT_EQ(keeper.TakeUp(journal, 20.0).decision.kind, control::ResumeDecision::Kind::kRefuse);
}

TEST(DelayedStartText, CountsDownToTheStart) {
    // The 48 seconds make the countdown uneven: from 00:00:48 to 06:00:00 is 5:59:12.
    const QDateTime now = QDateTime(QDate(2026, 12, 17), QTime(0, 0, 48));
    struct Case {
        QDateTime when;
        bool atTemperature;
        const char* text;
    };
    // The cases cover the forms of the text: seconds appear only when the start time has them, the
    // date when it falls on another day, whole days are split off the countdown, and a time
    // already past counts as 0:00:00.
    for (const Case& c : {
             Case{QDateTime(QDate(2026, 12, 17), QTime(6, 0)), false,
                  "Starts at 06:00 (in 5:59:12)"},
             Case{QDateTime(QDate(2026, 12, 17), QTime(0, 0, 50)), false,
                  "Starts at 00:00:50 (in 0:00:02)"},
             Case{QDateTime(QDate(2026, 12, 18), QTime(6, 0)), true,
                  "Starts at Fri 18 Dec 06:00 (in 1 d 5:59:12) at furnace temperature"},
             Case{QDateTime(QDate(2026, 12, 16), QTime(23, 0)), false,
                  "Starts at Wed 16 Dec 23:00 (in 0:00:00)"},
         }) {
        EXPECT_EQ(DelayedStartText(c.when, c.atTemperature, now), c.text);
    }
}

}  // namespace
}  // namespace tk::station
