// A tuning run on the station against the in-process virtual board on a manual clock: the relay's
// power reaches the board in place of PID, a whole autotune and a two-temperature schedule come
// to a result, every other end (Abort, a fault, the over-run, the time limit, an invalid reading,
// a power mode chosen, a lost link) leaves 0 on the board with its reason, and a request that
// cannot be carried out is refused before anything heats.

#include "station/tuning.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "control/gainschedule.h"
#include "device/boardconnection.h"
#include "device/boardlink.h"
#include "sim/furnaceplant.h"
#include "station/boardwiring.h"
#include "station/station.h"
#include "support/stationrig.h"

namespace tk::station {
namespace {

using testing::SimTransport;

sim::BoardSettings Board(const char* profile) {
    sim::BoardSettings settings;
    sim::ApplyPlantProfile(profile, settings.plant);
    settings.plant.ambientC = 22.0;
    return settings;
}

class TuningTest : public ::testing::Test, public testing::StationRig {
public:
    explicit TuningTest(const char* profile = "oven")
        : StationRig(Board(profile)), tuning(station) {
        board.FollowClock(clock);
        station.Load();
        QObject::connect(&tuning, &Tuning::progressed,
                         [this](const TuningProgress& p) { progress.push_back(p); });
        QObject::connect(&tuning, &Tuning::ended,
                         [this](const TuningOutcome& o) { outcomes.push_back(o); });
        QObject::connect(&station, &Station::tickCompleted,
                         [this](const control::TickResult& r) { last = r; });
    }

    void Tick() { Ticks(1); }
    // Ticks until the run ends (or the limit); the ticks taken.
    int TickUntilEnded(int limit) {
        int ticks = 0;
        while (outcomes.empty() && ticks < limit) {
            Tick();
            ++ticks;
        }
        return ticks;
    }
    TuningRequest Request(double target) const {
        TuningRequest request;
        request.settings.targetC = target;
        return request;
    }
    QString FilePath(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }

    QTemporaryDir dir;
    Tuning tuning;
    control::TickResult last;
    std::vector<TuningProgress> progress;
    std::vector<TuningOutcome> outcomes;
};

TEST_F(TuningTest, AWholeAutotuneOnTheOvenTakesThePlaceOfPidAndEndsWithTheHeaterOff) {
    // PID set up to hold the furnace cold: only the run can heat it.
    choices.powerMode = control::PowerMode::kPid;
    choices.useP = true;
    fields.kp.SetCaption("5");
    fields.manualSetpoint.SetCaption("0");
    Tick();
    ASSERT_EQ(board.model.PowerWord(), 0);

    ASSERT_FALSE(tuning.Start(Request(120.0)));
    EXPECT_TRUE(tuning.Running());
    EXPECT_EQ(choices.powerMode, control::PowerMode::kOff);

    std::set<int> words;
    double peak = 0.0;
    int ticks = 0;
    while (outcomes.empty() && ticks < 2000) {
        Tick();
        ++ticks;
        peak = std::max(peak, last.processTemp);
        if (outcomes.empty()) {
            words.insert(board.model.PowerWord());
            // What the run decided is what the board has, and what the log and chart get.
            ASSERT_FALSE(progress.empty());
            EXPECT_EQ(board.model.PowerWord(), control::PowerWord(progress.back().powerPct));
            EXPECT_EQ(last.outputPower, progress.back().powerPct);
            // The tick shows the run's target as its setpoint, not the manual one.
            EXPECT_EQ(last.setpoint, 120.0);
        }
    }
    ASSERT_EQ(outcomes.size(), 1u) << "no end in " << ticks << " ticks";
    const TuningOutcome& o = outcomes[0];
    ASSERT_TRUE(o.ok) << o.reason;
    ASSERT_TRUE(o.result);
    EXPECT_FALSE(o.schedule);
    // The relay switched between full power and none, and no safety check took it for a fault.
    EXPECT_EQ(words, (std::set<int>{0, 4095}));
    EXPECT_FALSE(station.Safety().LatchedFault());
    // The oven's swing at 120 degrees C: a period of some 20 s, a few degrees of amplitude.
    EXPECT_GT(o.result->ultimatePeriodS, 8.0);
    EXPECT_LT(o.result->ultimatePeriodS, 60.0);
    EXPECT_GT(o.result->kp, 0.0);
    EXPECT_GT(o.result->ti, 0.0);
    // Within six periods of reaching the target, never past target + margin.
    const common::ClockMs reached = progress.back().step.reachedTargetAt;
    ASSERT_GE(reached, 0);
    EXPECT_LE(static_cast<double>(last.tickTime - reached) / 1000.0 / o.result->ultimatePeriodS,
              6.0);
    EXPECT_LT(peak, 120.0 + 25.0);
    EXPECT_EQ(progress.back().targetC, 120.0);
    EXPECT_EQ(progress.back().count, 1u);

    // The heater is off, and stays off: the mode is Off.
    EXPECT_FALSE(tuning.Running());
    EXPECT_EQ(board.model.PowerWord(), 0);
    EXPECT_EQ(choices.powerMode, control::PowerMode::kOff);
    Tick();
    Tick();
    EXPECT_EQ(board.model.PowerWord(), 0);
    EXPECT_FALSE(station.HasPowerGuard());

    // "Apply": the fields show the tuned numbers and the three "Use?" boxes are ticked.
    choices.useI = choices.useD = false;
    ApplyTuneResult(*o.result, fields, choices);
    EXPECT_NEAR(fields.kp.Value(), o.result->kp, 0.0005);
    EXPECT_NEAR(fields.ti.Value(), o.result->ti, 0.0005);
    EXPECT_NEAR(fields.td.Value(), o.result->td, 0.0005);
    EXPECT_TRUE(choices.useP && choices.useI && choices.useD);
}

class HotplateTuningTest : public TuningTest {
protected:
    HotplateTuningTest() : TuningTest("hotplate") {}
};

TEST_F(HotplateTuningTest, TheAssistantTunesEachTemperatureWritesItsFileAndItsFactorsGiveTheGains) {
    Tick();
    TuningRequest request;
    request.temperatures = {100.0, 160.0};
    request.schedulePath = FilePath("schedule.csv").toStdString();
    ASSERT_FALSE(tuning.Start(request));
    const int ticks = TickUntilEnded(4000);
    ASSERT_EQ(outcomes.size(), 1u) << "no end in " << ticks << " ticks";
    const TuningOutcome& o = outcomes[0];
    ASSERT_TRUE(o.ok) << o.reason;
    ASSERT_TRUE(o.schedule);
    ASSERT_EQ(o.schedule->rows.size(), 2u);
    EXPECT_EQ(board.model.PowerWord(), 0);
    // Both temperatures were worked on, in order.
    EXPECT_EQ(progress.front().index, 0u);
    EXPECT_EQ(progress.back().index, 1u);
    EXPECT_EQ(progress.back().targetC, 160.0);

    // The file is there in the format the loader reads, with the proposed rows.
    std::ifstream in(request.schedulePath, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const auto table = control::ParseGainSchedule(bytes.str(), "schedule.csv");
    ASSERT_TRUE(table.Ok());
    ASSERT_EQ(table.Value().size(), 2u);
    EXPECT_EQ(table.Value()[1].temperature, 160.0);
    EXPECT_FALSE(QFile::exists(FilePath("schedule.csv.partial")));

    // The factor fields and the file give back each temperature's tuned gains.
    ApplySchedule(*o.schedule, fields, choices);
    EXPECT_TRUE(choices.useP && choices.useI && choices.useD);
    const control::GainFactors factors{fields.gsKp.Value(), fields.gsTi.Value(),
                                       fields.gsTd.Value()};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto gains =
            control::ApplyGainSchedule(true, request.temperatures[i], table.Value(), factors);
        ASSERT_TRUE(gains);
        EXPECT_NEAR(gains->kp, o.schedule->results[i].kp, 0.002);
        EXPECT_NEAR(gains->ti, o.schedule->results[i].ti, 0.002);
    }
}

// Each way a run ends without a result: the reason, 0 on the board by the end of the tick that
// ends it (and after), the mode Off unless the operator chose one.
struct EndCase {
    const char* name;
    std::function<void(TuningTest&)> act;  // done after 40 ticks of the run
    const char* says;
    control::PowerMode modeAfter = control::PowerMode::kOff;
    double marginC = 25.0;
    double timeLimitS = 3600.0;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class TuningEndTest : public TuningTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(TuningEndTest, TheRunEndsWithTheHeaterOffAndSaysWhy) {
    const EndCase& c = GetParam();
    Tick();
    TuningRequest request = Request(150.0);
    request.settings.marginC = c.marginC;
    request.settings.timeLimitS = c.timeLimitS;
    ASSERT_FALSE(tuning.Start(request));
    for (int i = 0; i < 40 && outcomes.empty(); ++i) Tick();
    ASSERT_TRUE(outcomes.empty()) << outcomes[0].reason;
    ASSERT_GT(board.model.PowerWord(), 0);  // heating towards the target
    c.act(*this);
    TickUntilEnded(400);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].ok);
    EXPECT_FALSE(outcomes[0].result);
    EXPECT_NE(outcomes[0].reason.find(c.says), std::string::npos) << outcomes[0].reason;
    EXPECT_FALSE(tuning.Running());
    // The next tick at the latest has 0 on the board, and every one after it.
    Tick();
    EXPECT_EQ(board.model.PowerWord(), 0);
    Tick();
    EXPECT_EQ(board.model.PowerWord(), 0);
    EXPECT_EQ(choices.powerMode, c.modeAfter);
    EXPECT_EQ(last.outputPower, 0.0);
    EXPECT_FALSE(station.HasPowerGuard());
}

const EndCase kEndCases[] = {
    {"Abort", [](TuningTest& t) { t.tuning.Abort(); }, "Aborted by the operator"},
    // The thermocouple breaks right after the Abort: the output held on an unusable reading would
    // be the relay's full power, but the run's last tick sends 0.
    {"AbortThenBrokenThermocouple",
     [](TuningTest& t) {
         t.tuning.Abort();
         t.board.model.Plant().SetSensorFault(sim::SensorFault::kOpen);
     },
     "Aborted by the operator"},
    // The window's Abort answering a progress report, inside the tick: one end, and 0.
    {"AbortFromAProgressListener",
     [](TuningTest& t) {
         QObject::connect(&t.tuning, &Tuning::progressed,
                          [&t](const TuningProgress&) { t.tuning.Abort(); });
     },
     "Aborted by the operator"},
    {"SafetyFault",
     [](TuningTest& t) { t.choices.safety.maxTemperatureC = t.last.processTemp - 5.0; },
     "Over-temperature"},
    // A jump the sensor check would take for a loose wire is let through: the reading is valid.
    {"Overrun",
     [](TuningTest& t) {
         t.choices.safety.sensorJumpC = 500.0;
         t.board.model.Plant().SetTemperatureC(170.0);
     },
     "passed", control::PowerMode::kOff, 10.0},
    {"TimeLimit", [](TuningTest&) {}, "time limit", control::PowerMode::kOff, 25.0, 30.0},
    {"InvalidReading",
     [](TuningTest& t) { t.board.model.Plant().SetSensorFault(sim::SensorFault::kOpen); },
     "not valid"},
    {"PowerModeChosen",
     [](TuningTest& t) {
         t.choices.powerMode = control::PowerMode::kManual;
         t.fields.manualPower.SetCaption("0");
     },
     "power mode", control::PowerMode::kManual},
    {"LinkLost",
     [](TuningTest& t) {
         device::BoardConnection connection;
         WireTuning(t.tuning, connection);
         common::ActionError error;
         error.reason = "the port went away";
         emit connection.lost(error);
     },
     "the port went away"},
};

INSTANTIATE_TEST_SUITE_P(Ends, TuningEndTest, ::testing::ValuesIn(kEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TuningTest, AHeaterThatDoesNotHeatIsCaughtOnTheWayToTheTarget) {
    // The manual setpoint is far below: only the run's target makes the heat-up watch look.
    fields.manualSetpoint.SetCaption("0");
    Tick();
    ASSERT_FALSE(tuning.Start(Request(200.0)));
    board.model.Plant().SetHeaterFault(sim::HeaterFault::kDead);
    TickUntilEnded(1000);
    ASSERT_EQ(outcomes.size(), 1u);
    ASSERT_TRUE(station.Safety().LatchedFault());
    EXPECT_EQ(station.Safety().LatchedFault()->kind, control::FaultKind::kHeatUp);
    EXPECT_EQ(outcomes[0].reason, station.Safety().LatchedFault()->text);
    EXPECT_EQ(board.model.PowerWord(), 0);
    EXPECT_EQ(choices.powerMode, control::PowerMode::kOff);
}

TEST_F(TuningTest, RequestsThatCannotBeCarriedOutAreRefusedBeforeAnythingHeats) {
    choices.safety.maxTemperatureC = 300.0;
    struct Case {
        const char* name;
        std::function<void(TuningRequest&)> request;
        const char* says;
        std::function<void()> before = [] {};
        std::function<void()> after = [] {};
    };
    const std::string missingFolder = FilePath("no-such-folder/schedule.csv").toStdString();
    const std::string unwritable = FilePath("").toStdString();  // the folder itself
    control::ProgramTable flat = {{60.0, 600.0, 0}, {60.0, 0.0, 0}};
    const Case cases[] = {
        {"above the limit", [](TuningRequest& r) { r.settings.targetC = 320.0; },
         "over-temperature limit"},
        {"margin past the limit", [](TuningRequest& r) { r.settings.targetC = 290.0; },
         "over-temperature limit"},
        {"below ambient", [](TuningRequest& r) { r.settings.targetC = 15.0; }, "ambient"},
        {"high power not above low",
         [](TuningRequest& r) {
             r.settings.highPowerPct = 40.0;
             r.settings.lowPowerPct = 40.0;
         },
         "high power"},
        {"one temperature",
         [&](TuningRequest& r) {
             r.temperatures = {100.0};
             r.schedulePath = FilePath("s.csv").toStdString();
         },
         "at least 2"},
        {"unsorted",
         [&](TuningRequest& r) {
             r.temperatures = {150.0, 100.0};
             r.schedulePath = FilePath("s.csv").toStdString();
         },
         "rise"},
        {"missing folder",
         [&](TuningRequest& r) {
             r.temperatures = {100.0, 150.0};
             r.schedulePath = missingFolder;
         },
         "does not exist"},
        {"folder as file",
         [&](TuningRequest& r) {
             r.temperatures = {100.0, 150.0};
             r.schedulePath = unwritable;
         },
         "folder"},
        {"program running", [](TuningRequest&) {}, "program",
         [&] {
             station.Cycle().Program().Load(flat, "flat");
             station.Cycle().Program().Start(22.0);
         },
         [&] { station.Cycle().Program().Stop(); }},
        {"fault latched", [](TuningRequest&) {}, "fault",
         [&] {
             choices.safety.maxTemperatureC = 10.0;
             Tick();
             ASSERT_TRUE(station.Safety().LatchedFault());
             choices.safety.maxTemperatureC = 300.0;
         },
         [&] {
             Tick();
             ASSERT_TRUE(station.AcknowledgeFault());
         }},
        {"no board", [](TuningRequest&) {}, "No board", [&] { station.Cycle().SetLink(nullptr); },
         [&] { station.Cycle().SetLink(&link); }},
    };

    // Before the first reading the ambient is not known.
    EXPECT_TRUE(tuning.Start(Request(100.0)));
    Tick();
    for (const Case& c : cases) {
        c.before();
        TuningRequest request = Request(100.0);
        c.request(request);
        const auto error = tuning.Start(request);
        ASSERT_TRUE(error) << c.name;
        EXPECT_NE(error->message.find(c.says), std::string::npos)
            << c.name << ": " << error->message;
        EXPECT_FALSE(tuning.Running()) << c.name;
        EXPECT_FALSE(station.HasPowerGuard()) << c.name;
        c.after();
        Tick();
        EXPECT_EQ(board.model.PowerWord(), 0) << c.name;
    }
    // Nothing was written anywhere.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

    // One run at a time.
    ASSERT_FALSE(tuning.Start(Request(100.0)));
    const auto again = tuning.Start(Request(100.0));
    ASSERT_TRUE(again);
    EXPECT_NE(again->message.find("already running"), std::string::npos);
    Tuning other(station);
    EXPECT_TRUE(other.Start(Request(100.0)));
    tuning.Abort();
}

}  // namespace
}  // namespace tk::station
