// Remote commands against a station on the in-process virtual board (manual clock, no broker): a
// malformed or refused command is answered with its reason and changes nothing; an accepted one
// does what the window's control does; a latched fault is acknowledged only once its condition
// has gone, and nothing heats while it is latched.

#include "telemetry/remotecontrol.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "device/boardlink.h"
#include "sim/furnaceplant.h"
#include "support/filebytes.h"
#include "support/stationrig.h"

namespace tk::telemetry {
namespace {

using tk::testing::ReadAll;

using testing::SimTransport;

// A reply read back by Qt's own JSON reader, so the replies are checked by a reader that is not
// ours: exactly the four keys, "id" only when echoed.
struct Reply {
    // Stays false until the constructor has passed its last check. An unreadable reply also leaves
    // ok at false, so valid is what tells a refusal from a text that could not be read.
    bool valid = false;
    QJsonObject object;
    std::string command;
    bool ok = false;
    std::string reason;

    // Fills the fields only after the parse, the key check and the type check have passed. Any
    // early return leaves command, ok and reason at their defaults.
    explicit Reply(const std::string& text) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) return;
        object = doc.object();
        for (const QString& key : object.keys()) {
            if (key != "command" && key != "ok" && key != "reason" && key != "id") return;
        }
        // value() on a missing key gives an undefined value, which is neither a string nor a bool,
        // so this test catches an absent key as well as one of the wrong type. "id" is not
        // demanded here, since a reply carries it only when the command did.
        if (!object.value("command").isString() || !object.value("ok").isBool() ||
            !object.value("reason").isString()) {
            return;
        }
        valid = true;
        command = object.value("command").toString().toStdString();
        ok = object.value("ok").toBool();
        reason = object.value("reason").toString().toStdString();
    }
};

// A command goes in through remote, which acts through door on the station, and the test then
// reads the rig's fields, choices, board and program directly. The station, clock and board come
// from the rig, a base class, so they exist before any member here is built.
class RemoteControlTest : public ::testing::Test, protected testing::StationRig {
protected:
    // Members are initialised in the order they are declared, not the order listed here: tuning,
    // door, then remote, each given a reference to something already built. Keep the declarations
    // in that order when adding a member.
    RemoteControlTest() : tuning(station), door(station, tuning, fields, choices), remote(door) {
        board.FollowClock(clock);
        station.Load();
        station.Log().SetColumns({true, true, true, true, true});
        logPath = dir.filePath("furnace.log");
        // What the broker's commands changed, as the furnace's events tell it.
        QObject::connect(&station, &station::Station::event, [this](const station::Event& e) {
            // Counts events whose source is the broker. What a test sets up directly on the
            // station, or through the door under another source, leaves the count alone, so zero
            // means that no remote command took effect.
            if (e.source == station::Source::kBroker) ++changes;
            if (e.kind == station::EventKind::kFaultLatched) latched = true;
        });
        QObject::connect(&remote, &RemoteControl::failed,
                         [this](const common::ActionError& e) { failures.push_back(e); });
    }

    // One tick is half a second of furnace time: 24 of them make the twelve seconds used in the
    // program test.
    void Tick(int count = 1) { Ticks(count); }

    // The path is handed over again before each command, so a test changes the chosen file by
    // assigning logPath. The kTest source keeps that step out of the changes count. Tests that
    // call remote.Handle directly skip it.
    Reply Send(std::string_view command, std::string_view payload) {
        // The file the operator chose is the furnace's log target.
        door.SetLogPath(logPath, station::Source::kTest);
        return Reply(remote.Handle(command, payload));
    }

    // Everything a command could touch, as one text so a difference shows where it is.
    std::string Snapshot() {
        std::ostringstream s;
        // The captions are compared as text, so a command that merely rewrote a number in another
        // format would show up too. A new operator field has to be added to this list, or a change
        // to it goes unseen.
        const common::ValueField* all[] = {&fields.manualPower,
                                           &fields.adcZero,
                                           &fields.adcGain,
                                           &fields.adcSamples,
                                           &fields.logSkip,
                                           &fields.manualSetpoint,
                                           &fields.kp,
                                           &fields.ti,
                                           &fields.td,
                                           &fields.gsKp,
                                           &fields.gsTi,
                                           &fields.gsTd,
                                           &fields.relay1Threshold1,
                                           &fields.relay1Threshold2,
                                           &fields.relay2Threshold1,
                                           &fields.relay2Threshold2};
        s << "fields:";
        for (const common::ValueField* f : all) s << " [" << f->Caption() << "]";
        const control::OperatorChoices& c = choices;
        const control::SupervisorSettings& k = c.safety;
        s << "\nchoices: " << c.cycleTimeIndex << ' ' << c.thermocoupleIndex << ' '
          << static_cast<int>(c.powerMode) << ' ' << c.useP << c.useI << c.useD << c.gainScheduling
          << ' ' << static_cast<int>(c.relay1.mode) << ' ' << static_cast<int>(c.relay2.mode) << ' '
          << c.holdbackBand << ' ' << c.network.publish << c.network.remoteControl
          << "\nsafety: " << k.sensorCheck << k.overTemperatureCheck << k.heatUpCheck
          << k.heatingWhileOffCheck << ' ' << k.sensorInvalidCount << ' ' << k.maxTemperatureC
          << ' ' << static_cast<int>(k.safetyRelay);
        control::SetpointProgram& p = station.Cycle().Program();
        s << "\nprogram: " << static_cast<int>(p.State()) << " [" << p.StatusText() << "] ["
          << p.SegmentText() << "] " << p.Table().size() << ' ' << p.FileTitle();
        // The contents of the log file are part of the snapshot, so a line written by a command
        // that was then refused makes the texts differ even when the log's state and path do not.
        s << "\nlog: " << static_cast<int>(station.Log().State()) << ' '
          << station.Log().Path().toStdString() << " [" << ReadAll(logPath) << "]";
        s << "\nfault: " << station.Safety().LatchedFault().has_value();
        // A setpoint waits in this flag until the next tick takes it, so a command that had just
        // queued one would show here before any temperature moved.
        s << "\nsetpoint edit pending: " << station.Cycle().State().setpointChanged;
        return s.str();
    }

    // Loads without starting; a test starts it directly or by command. The slope is 100 degrees in
    // 600 seconds, so one tick adds about 0.083 degrees and twelve ticks add one degree. The
    // bounds in the program tests rest on these numbers.
    void LoadRamp() {
        // 20 to 120 degrees C over ten minutes, then the end.
        station.Cycle().Program().Load({{20.0, 10.0, 0}, {120.0, 0.0, 0}}, "ramp.txt");
    }

    // A thermocouple that opens while the heater is on: the sensor fault latches.
    void LatchSensorFault() {
        // Mode and power are set directly and not by command, so changes is still zero when this
        // returns. The 40 stays in the power field afterwards, and the acknowledge test relies on
        // that. A failed ASSERT here ends this helper but not the test that called it.
        choices.powerMode = control::PowerMode::kManual;
        fields.manualPower.SetCaption("40");
        Tick(4);
        board.model.Plant().SetSensorFault(sim::SensorFault::kOpen);
        Tick(3);
        ASSERT_TRUE(latched);
        ASSERT_TRUE(station.Safety().LatchedFault());
    }
    // Mends the sensor and lets the readings recover, but leaves the fault latched: it still takes
    // an "ack" to release it. Tests use the state in between, cleared but not acknowledged.
    void ClearSensorFault() {
        // A mended sensor needs a run of plausible readings before its condition counts as gone.
        board.model.Plant().SetSensorFault(sim::SensorFault::kOk);
        Tick(11);
    }

    QTemporaryDir dir;
    QString logPath;
    station::Tuning tuning;
    // Shared by remote and by the tests that call it directly, so a limit set here by a test is
    // the one that remote commands meet.
    station::Commands door;
    RemoteControl remote;
    int changes = 0;
    bool latched = false;
    std::vector<common::ActionError> failures;
};

// One refused command. The name becomes part of the test's name, so it must be unique and made of
// letters and digits. The payload is a std::string because some cases build theirs at run time.
struct Refusal {
    const char* name;
    std::string command;
    std::string payload;
    const char* reason;  // a part of the reason
};

// GoogleTest finds this by argument lookup, so it must stay in the same namespace as Refusal. It
// prints the name instead of the payload, which may hold raw bytes or two thousand characters.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

class MalformedCommandTest : public RemoteControlTest,
                             public ::testing::WithParamInterface<Refusal> {};

TEST_P(MalformedCommandTest, IsAnsweredWithItsReasonAndChangesNothing) {
    const Refusal& c = GetParam();
    // A furnace in the middle of a run: a program loaded and running, the log on.
    LoadRamp();
    station.Cycle().Program().Start(20.0);
    // Start hands back an error when it fails, so false means the log is running.
    ASSERT_FALSE(station.Log().Start(logPath));
    Tick(2);
    // No tick may run between this snapshot and the second one. With the program running and the
    // log on, a tick could change the text by itself and hide what the command did.
    const std::string before = Snapshot();

    const std::string text = remote.Handle(c.command, c.payload);
    const Reply reply(text);
    ASSERT_TRUE(reply.valid) << text;
    EXPECT_FALSE(reply.ok) << text;
    EXPECT_NE(reply.reason.find(c.reason), std::string::npos) << text;
    // Nothing of a payload longer than the limits comes back.
    EXPECT_LE(text.size(), 600u) << text;
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(changes, 0);
    // A refusal is answered in the reply alone. The failed signal is for an action that was tried
    // and went wrong, as with a log file that cannot be opened.
    EXPECT_TRUE(failures.empty());
}

// The text is 22 bytes before the id, 2000 of id and 2 after it: 2024 bytes, over the 1024 allowed
// for a payload. The "longId" case is 22 + 65 + 2 = 89 bytes, so there the id's own limit of 64 is
// what refuses it.
std::string LongId() { return R"({"value": 850, "id": ")" + std::string(2000, 'a') + "\"}"; }

INSTANTIATE_TEST_SUITE_P(
    Remote, MalformedCommandTest,
    ::testing::Values(
        Refusal{"notJson", "setpoint", "850", "not a JSON object"},
        Refusal{"numberAsText", "setpoint", R"({"value": "850"})", "\"value\" must be a number"},
        Refusal{"missingKey", "setpoint", "{}", "\"value\" is missing"},
        Refusal{"emptyPayload", "power", "", "\"value\" is missing"},
        Refusal{"extraKey", "setpoint", R"({"value": 850, "ramp": 5})", "unknown key \"ramp\""},
        Refusal{"safetyKey", "setpoint", R"({"value": 850, "sensorCheck": false})",
                "unknown key \"sensorCheck\""},
        Refusal{"duplicateKey", "setpoint", R"({"value": 20, "value": 850})", "appears twice"},
        Refusal{"nested", "setpoint", R"({"value": [850]})", "nested"},
        Refusal{"trailingText", "setpoint", R"({"value": 850} x)", "text after the object"},
        Refusal{"nan", "setpoint", R"({"value": NaN})", "expected a value"},
        Refusal{"infinity", "setpoint", R"({"value": -Infinity})", "expected digits"},
        Refusal{"hugeNumber", "setpoint", R"({"value": 1e999})", "out of range"},
        Refusal{"leadingZero", "setpoint", R"({"value": 0850})", "leading zero"},
        Refusal{"setpointAboveType", "setpoint", R"({"value": 1373})",
                "from -270 to 1372 \u00b0C (type K)"},
        Refusal{"setpointBelowType", "setpoint", R"({"value": -300})", "from -270 to 1372"},
        Refusal{"powerAbove", "power", R"({"value": 100.5})", "from 0 to 100"},
        Refusal{"powerBelow", "power", R"({"value": -1e-9})", "from 0 to 100"},
        Refusal{"powerBool", "power", R"({"value": true})", "must be a number"},
        Refusal{"unknownMode", "mode", R"({"mode": "turbo"})", "\"off\", \"pid\" or \"manual\""},
        Refusal{"modeCase", "mode", R"({"mode": "PID"})", "\"off\", \"pid\" or \"manual\""},
        Refusal{"modeNumber", "mode", R"({"mode": 1})", "must be a string"},
        Refusal{"notUtf8", "mode", "{\"mode\": \"o\xff\"}", "not UTF-8"},
        Refusal{"loneSurrogate", "mode", R"({"mode": "\ud800"})", "surrogate"},
        Refusal{"controlInString", "mode", "{\"mode\": \"of\nf\"}", "control character"},
        Refusal{"unknownCommand", "relay/on", "{}", "unknown command"},
        Refusal{"safetyCommand", "safety/sensorCheck", R"({"value": false})", "unknown command"},
        Refusal{"logPathGiven", "log/start", R"({"path": "/etc/passwd"})", "unknown key \"path\""},
        Refusal{"programFileGiven", "program/start", R"({"file": "other.txt"})",
                "unknown key \"file\""},
        Refusal{"tooLong", "setpoint", LongId(), "longer than 1024 bytes"},
        Refusal{"longId", "setpoint", R"({"value": 850, "id": ")" + std::string(65, 'i') + "\"}",
                "\"id\" is longer than 64 bytes"},
        Refusal{"idBool", "ack", R"({"id": true})", "\"id\" must be a string or a number"},
        // Well formed, refused by the furnace's state as the window's buttons would do nothing.
        Refusal{"alreadyRunning", "program/start", "{}", "already running"},
        Refusal{"notHolding", "program/resume", "{}", "not holding"},
        Refusal{"alreadyLogging", "log/start", "{}", "already on"},
        Refusal{"nothingToAcknowledge", "ack", "{}", "no fault is latched"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(RemoteControlTest, RefusalsOfAnIdleFurnaceChangeNothing) {
    struct Case {
        const char* command;
        const char* reason;
    };
    const Case cases[] = {
        {"program/start", "no program is loaded"}, {"program/stop", "not running"},
        {"program/hold", "not running"},           {"program/resume", "not holding"},
        {"log/stop", "logging is not on"},         {"ack", "no fault is latched"},
    };
    // Taken before the first Send, and compared once at the end, so it covers the whole series of
    // refusals.
    const std::string before = Snapshot();
    for (const Case& c : cases) {
        const Reply reply = Send(c.command, "{}");
        ASSERT_TRUE(reply.valid) << c.command;
        EXPECT_FALSE(reply.ok) << c.command;
        EXPECT_NE(reply.reason.find(c.reason), std::string::npos)
            << c.command << ": " << reply.reason;
    }
    // The log needs what the window holds: a column ticked and a file chosen.
    station.Log().SetColumns({});
    EXPECT_NE(Send("log/start", "").reason.find("no log column is ticked"), std::string::npos);
    // The columns must be ticked again before the next check, or the log would be refused for its
    // columns and the missing file would go untested.
    station.Log().SetColumns({true, true, true, true, true});
    logPath.clear();
    EXPECT_NE(Send("log/start", "").reason.find("no log file is chosen"), std::string::npos);
    // Snapshot reads the file at logPath, so the path must be back before the final comparison.
    logPath = dir.filePath("furnace.log");
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(changes, 0);
}

TEST_F(RemoteControlTest, ACommandFromAnotherThreadIsRefused) {
    const std::string before = Snapshot();
    std::string text;
    // Handle is called directly because Send would also touch the door from the wrong thread. The
    // answer is written before join returns, with no event loop running, so the refusal is made on
    // the calling thread and not queued. The same command is accepted on the station's own thread,
    // which leaves the thread as the reason.
    std::thread network([&] { text = remote.Handle("mode", R"({"mode": "manual"})"); });
    network.join();
    const Reply reply(text);
    ASSERT_TRUE(reply.valid) << text;
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.reason.find("thread"), std::string::npos) << reply.reason;
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(RemoteControlTest, RepliesQuoteOnlyABoundedPartOfWhatTheyWereSent) {
    // A command name of every byte value, far over the limit.
    std::string name;
    // Makes 40 times 256, or 10240 bytes, with NUL, quotes, control characters and invalid UTF-8
    // among them. The reply has to quote part of this and still be valid JSON.
    for (int i = 0; i < 40; ++i) {
        for (int b = 0; b < 256; ++b) name += static_cast<char>(b);
    }
    const std::string text = remote.Handle(name, std::string(100'000, '{'));
    const Reply reply(text);
    ASSERT_TRUE(reply.valid) << text;
    EXPECT_FALSE(reply.ok);
    // The payload of open braces is malformed as well, yet the reply speaks of the command: an
    // unknown name takes precedence over whatever is wrong with its payload.
    EXPECT_EQ(reply.reason, "unknown command");
    EXPECT_LE(QString::fromStdString(reply.command).size(), 66);  // 64 and the ellipsis mark
    EXPECT_LT(text.size(), 400u);

    // A key of a thousand characters is named by its first few.
    const std::string key(1000, 'k');
    // The payload is 2 + 1000 + 5 = 1007 bytes, just under the limit of 1024, so it gets as far as
    // the check for unknown keys. A longer key would be refused for the payload's length instead.
    const std::string text2 = remote.Handle("ack", "{\"" + key + "\": 1}");
    const Reply reply2(text2);
    ASSERT_TRUE(reply2.valid) << text2;
    EXPECT_NE(reply2.reason.find("unknown key"), std::string::npos);
    EXPECT_LT(text2.size(), 200u) << text2;
}

TEST_F(RemoteControlTest, TheIdIsEchoedWithTheReplyAcceptedOrNot) {
    Reply reply = Send("power", R"({"value": 40, "id": 17})");
    EXPECT_TRUE(reply.ok);
    // toInt gives 0 for a JSON string, so 17 shows that a number comes back as a number and not as
    // text.
    EXPECT_EQ(reply.object.value("id").toInt(), 17);
    reply = Send("power", R"({"id": "req-\"9\"", "value": 140})");
    // The value 140 is refused, but the id is echoed all the same, so a sender can match a refusal
    // to its request. Here the id also stands before the value and holds escaped quotes.
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.object.value("id").toString(), QStringLiteral("req-\"9\""));
    reply = Send("ack", "{}");
    EXPECT_FALSE(reply.object.contains("id"));
    // Escapes are read as JSON has them, a character beyond the first plane included.
    reply = Send("mode", R"({"mode": "\u006ff\u0066", "id": "\ud83d\udd25"})");
    EXPECT_TRUE(reply.ok) << reply.reason;
    EXPECT_EQ(reply.object.value("id").toString(), QString::fromUcs4(U"\U0001F525"));
}

TEST_F(RemoteControlTest, SetpointIsTheManualFieldTakenByTheNextTick) {
    Tick(2);
    ASSERT_FALSE(station.Cycle().State().setpointChanged);
    const Reply reply = Send("setpoint", R"({"value": 850.5})");
    ASSERT_TRUE(reply.ok) << reply.reason;
    EXPECT_EQ(reply.reason, "");
    EXPECT_EQ(reply.command, "setpoint");
    // The door writes the number into the field with a leading blank, and the next tick reads it
    // from there. 850.5 is exact in binary, so the comparison after the tick can be exact too.
    EXPECT_EQ(fields.manualSetpoint.Caption(), " 850.5");
    EXPECT_EQ(changes, 1);
    Tick();
    EXPECT_EQ(station.Cycle().State().setpoint, 850.5);

    // The range follows the thermocouple chosen: type T ends at 400 degrees C.
    choices.thermocoupleIndex = 4;
    EXPECT_FALSE(Send("setpoint", R"({"value": 401})").ok);
    // 4e2 is read as 400, exactly the top of the range, and is accepted. The field then shows the
    // plain number and not the form that was sent.
    EXPECT_TRUE(Send("setpoint", R"({"value": 4e2})").ok);
    EXPECT_EQ(fields.manualSetpoint.Caption(), " 400");
}

TEST_F(RemoteControlTest, SetpointWhileAProgramRunsIsKeptForLater) {
    LoadRamp();
    station.Cycle().Program().Start(20.0);
    Tick(4);
    const double programSetpoint = station.Cycle().State().setpoint;
    const Reply reply = Send("setpoint", R"({"value": 300})");
    ASSERT_TRUE(reply.ok);
    // An accepted command may carry a reason too: here it warns that the value will not act until
    // the program stops.
    EXPECT_NE(reply.reason.find("program sets the setpoint"), std::string::npos) << reply.reason;
    Tick();
    // One more tick of the ramp adds about 0.083 degrees, so staying within one degree shows that
    // the 300 was not taken up.
    EXPECT_LT(station.Cycle().State().setpoint, programSetpoint + 1.0);
    ASSERT_TRUE(Send("program/stop", "").ok);
    Tick();
    EXPECT_EQ(station.Cycle().State().setpoint, 300.0);
}

TEST_F(RemoteControlTest, ModeAndPowerDriveTheHeaterAsTheWindowDoes) {
    Tick();
    ASSERT_TRUE(Send("power", R"({"value": 40})").ok);
    EXPECT_EQ(fields.manualPower.Caption(), " 40");
    Tick();
    EXPECT_EQ(board.model.PowerWord(), 0);  // the mode is still Off
    ASSERT_TRUE(Send("mode", R"({"mode": "manual"})").ok);
    Tick();
    // The expected word comes from the same conversion the program uses, so the test does not
    // repeat the scale between percent and the board's units.
    EXPECT_EQ(board.model.PowerWord(), control::PowerWord(40.0));
    ASSERT_TRUE(Send("mode", R"({"mode": "pid"})").ok);
    EXPECT_EQ(choices.powerMode, control::PowerMode::kPid);
    ASSERT_TRUE(Send("mode", R"({"mode": "off"})").ok);
    Tick();
    EXPECT_EQ(board.model.PowerWord(), 0);
    // Power 40, then manual, pid and off: four accepted commands, four events.
    EXPECT_EQ(changes, 4);
    // Off again changes nothing and says so by not telling the window.
    EXPECT_TRUE(Send("mode", R"({"mode": "off"})").ok);
    EXPECT_EQ(changes, 4);
    // The bounds themselves are taken.
    EXPECT_TRUE(Send("power", R"({"value": 100})").ok);
    EXPECT_TRUE(Send("power", R"({"value": 0})").ok);
}

TEST_F(RemoteControlTest, ProgramStartHoldResumeAndStopAsTheButtons) {
    LoadRamp();
    ASSERT_TRUE(Send("program/start", "").ok);
    Tick(24);  // twelve seconds: two degrees up the ramp
    EXPECT_EQ(station.Cycle().Program().State(), control::ProgramState::kRunning);
    const double ramped = station.Cycle().State().setpoint;
    // Twelve seconds at one degree per six seconds gives 20 + 2 = 22, with half a degree allowed
    // on either side.
    EXPECT_GT(ramped, 21.5);
    EXPECT_LT(ramped, 22.5);

    ASSERT_TRUE(Send("program/hold", "{}").ok);
    EXPECT_EQ(station.Cycle().Program().StatusText(), "Holding");
    Tick(20);
    // Twenty ticks are ten seconds, in which a running ramp would have climbed about 1.7 degrees.
    // Held, it does not move at all, so the comparison is exact.
    EXPECT_EQ(station.Cycle().State().setpoint, ramped);
    EXPECT_FALSE(Send("program/hold", "{}").ok);

    // Start on a held program resumes it from where it held, as the window's Start does.
    ASSERT_TRUE(Send("program/start", "{}").ok);
    Tick(12);
    // Six seconds of ramp add one degree. Had the ten seconds on hold been counted as well, the
    // rise would be about 2.7 degrees and break the upper bound.
    EXPECT_GT(station.Cycle().State().setpoint, ramped + 0.5);
    EXPECT_LT(station.Cycle().State().setpoint, ramped + 1.5);
    ASSERT_TRUE(Send("program/hold", "{}").ok);
    ASSERT_TRUE(Send("program/resume", "{}").ok);
    EXPECT_EQ(station.Cycle().Program().State(), control::ProgramState::kRunning);

    ASSERT_TRUE(Send("program/stop", "{}").ok);
    EXPECT_EQ(station.Cycle().Program().State(), control::ProgramState::kStopped);
    EXPECT_EQ(station.Cycle().Program().StatusText(), "Stopped");
    // Start, hold, start as resume, hold, resume and stop make six. The second hold in a row was
    // refused and is not counted.
    EXPECT_EQ(changes, 6);
}

TEST_F(RemoteControlTest, LogStartAndStopUseTheWindowsFileAndColumns) {
    station.Log().SetColumns({false, false, true, true, false});
    ASSERT_TRUE(Send("log/start", "").ok);
    EXPECT_TRUE(station.Log().IsLogging());
    EXPECT_EQ(station.Log().Path(), logPath);
    Tick(2);
    ASSERT_TRUE(Send("log/stop", "").ok);
    EXPECT_FALSE(station.Log().IsLogging());
    const std::string text = ReadAll(logPath);
    // The third and fourth of the five column flags are set, and the heading holds exactly these
    // two names in that order.
    EXPECT_NE(text.find("Process\tSetpoint\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Logging stopped"), std::string::npos) << text;
    EXPECT_EQ(changes, 2);
}

TEST_F(RemoteControlTest, ALogFileThatCannotBeOpenedIsReportedAndNothingStarts) {
    logPath = dir.filePath("no-such-folder/furnace.log");
    const Reply reply = Send("log/start", "");
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.reason.find("could not be opened: "), std::string::npos) << reply.reason;
    // The reply names the system's reason, not the operator's path.
    EXPECT_EQ(reply.reason.find("no-such-folder"), std::string::npos) << reply.reason;
    EXPECT_FALSE(station.Log().IsLogging());
    // The failure is reported twice over: in the reply to the sender, and by the failed signal
    // with the action's name for whoever listens on this side.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].action, "open the log file");
    EXPECT_EQ(changes, 0);
}

TEST_F(RemoteControlTest, NothingHeatsWhileAFaultIsLatched) {
    LoadRamp();
    station.Cycle().Program().Start(20.0);
    LatchSensorFault();
    ASSERT_EQ(station.Cycle().Program().State(), control::ProgramState::kHolding);
    ClearSensorFault();  // cleared, but not yet acknowledged
    const std::string before = Snapshot();
    for (const char* payload : {R"({"mode": "manual"})", R"({"mode": "pid"})"}) {
        const Reply reply = Send("mode", payload);
        EXPECT_FALSE(reply.ok) << payload;
        EXPECT_NE(reply.reason.find("a fault is latched"), std::string::npos) << reply.reason;
    }
    // Latching put the program on hold, so a resume would otherwise be in order and the fault is
    // what stops it.
    for (const char* command : {"program/start", "program/resume"}) {
        const Reply reply = Send(command, "");
        EXPECT_FALSE(reply.ok) << command;
        EXPECT_NE(reply.reason.find("a fault is latched"), std::string::npos) << reply.reason;
    }
    EXPECT_EQ(Snapshot(), before);
    // The fault itself switched the power off and held the program, but those events do not carry
    // the broker as their source.
    EXPECT_EQ(changes, 0);
    // Off, and taking the program off, are always taken.
    EXPECT_TRUE(Send("mode", R"({"mode": "off"})").ok);
    EXPECT_TRUE(Send("program/stop", "").ok);
    Tick();
    EXPECT_EQ(board.model.PowerWord(), 0);
}

TEST_F(RemoteControlTest, AckIsRefusedWhileTheConditionPersistsAndTakenOnceCleared) {
    LoadRamp();
    station.Cycle().Program().Start(20.0);
    LatchSensorFault();
    const std::string before = Snapshot();
    Reply reply = Send("ack", "");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.reason, "the fault's condition persists");
    EXPECT_EQ(Snapshot(), before);
    // Time alone does not make the fault acknowledgeable: the thermocouple is still open, so the
    // condition is found again.
    Tick(3);  // still open
    EXPECT_FALSE(Send("ack", "").ok);
    EXPECT_TRUE(station.Safety().LatchedFault());
    EXPECT_EQ(changes, 0);

    ClearSensorFault();
    reply = Send("ack", R"({"id": "a1"})");
    EXPECT_TRUE(reply.ok) << reply.reason;
    EXPECT_EQ(reply.object.value("id").toString(), QStringLiteral("a1"));
    EXPECT_FALSE(station.Safety().LatchedFault());
    EXPECT_EQ(changes, 1);
    // As the window's Acknowledge: the power stays Off and the program held until told.
    Tick();
    EXPECT_EQ(choices.powerMode, control::PowerMode::kOff);
    EXPECT_EQ(station.Cycle().Program().State(), control::ProgramState::kHolding);
    EXPECT_EQ(board.model.PowerWord(), 0);
    // Now the heater may be given back.
    ASSERT_TRUE(Send("mode", R"({"mode": "manual"})").ok);
    Tick();
    // No new power command was sent. The 40 that LatchSensorFault put in the field was kept
    // through the fault and acts again once the mode is manual.
    EXPECT_EQ(board.model.PowerWord(), control::PowerWord(40.0));
}

// A furnace that must have its limit set: every way of asking for heat is refused with the one
// reason until it is, a little manual power is not, and then the limit set is the one in force
// for setpoints, programs and tuning targets.
class FurnaceLimitTest : public RemoteControlTest {
protected:
    // The other fixture leaves this requirement off, which is why its tests can heat without
    // setting a limit first.
    FurnaceLimitTest() { door.RequireFurnaceLimit(true); }

    // Asks the door directly, under the broker's name, with nothing but the target changed from
    // the default request.
    station::ActionResult Tune(double target) {
        station::TuningRequest request;
        request.settings.targetC = target;
        return door.StartTuning(request, station::Source::kBroker);
    }
};

TEST_F(FurnaceLimitTest, EveryHeatRequestIsRefusedUntilTheLimitIsSet) {
    constexpr std::string_view kUnset = station::kFurnaceLimitUnsetReason;
    Tick();
    LoadRamp();
    const std::string before = Snapshot();
    EXPECT_EQ(Send("mode", R"({"mode": "pid"})").reason, kUnset);
    ASSERT_TRUE(Send("power", R"({"value": 40})").ok);  // the value alone heats nothing
    // Refused because of the 40 percent now in the field. With 5 in it, the same command is
    // accepted further down.
    EXPECT_EQ(Send("mode", R"({"mode": "manual"})").reason, kUnset);
    EXPECT_EQ(Send("program/start", "{}").reason, kUnset);
    EXPECT_EQ(Tune(150.0).Reason(), kUnset);
    Tick(4);
    EXPECT_EQ(board.model.PowerWord(), 0);
    EXPECT_EQ(choices.powerMode, control::PowerMode::kOff);
    EXPECT_EQ(station.Cycle().Program().State(), control::ProgramState::kStopped);
    EXPECT_FALSE(tuning.Running());

    // A few percent of manual power is taken, and no more.
    ASSERT_TRUE(Send("power", R"({"value": 5})").ok);
    ASSERT_TRUE(Send("mode", R"({"mode": "manual"})").ok);
    // The same command with 40 was accepted above because the mode was Off. In manual mode the
    // value would act at once, so here the limit is asked for. The tick that follows shows the 5
    // percent still in force after the refusal.
    EXPECT_EQ(Send("power", R"({"value": 5.5})").reason, kUnset);
    Tick();
    EXPECT_EQ(board.model.PowerWord(), control::PowerWord(5.0));

    // Once set, the same requests heat.
    ASSERT_TRUE(door.SetFurnaceMaximum(300.0, station::Source::kWindow).Ok());
    EXPECT_TRUE(Send("power", R"({"value": 40})").ok);
    EXPECT_TRUE(Send("mode", R"({"mode": "pid"})").ok);
    // The ramp tops out at 120 degrees, below the 300 just set, so the limit does not stand in its
    // way.
    EXPECT_TRUE(Send("program/start", "{}").ok);
}

TEST_F(FurnaceLimitTest, SafetyTmaxAboveZeroCountsAsALimitSet) {
    // No furnace maximum is set here: this value alone satisfies the requirement.
    choices.safety.maxTemperatureC = 500.0;
    EXPECT_TRUE(Send("mode", R"({"mode": "pid"})").ok);
    EXPECT_EQ(door.TemperatureLimit(), 500.0);
}

TEST_F(FurnaceLimitTest, TheLowestLimitIsInForceForSetpointsProgramsAndTuning) {
    choices.safety.maxTemperatureC = 500.0;
    ASSERT_TRUE(door.SetFurnaceMaximum(300.0, station::Source::kWindow).Ok());
    // The lower of 500 and 300. The bound itself is allowed: a setpoint of 300 is taken below,
    // while 350 is refused.
    EXPECT_EQ(door.TemperatureLimit(), 300.0);
    const Reply setpoint = Send("setpoint", R"({"value": 350})");
    EXPECT_FALSE(setpoint.ok);
    EXPECT_NE(setpoint.reason.find("over-temperature limit of 300"), std::string::npos)
        << setpoint.reason;
    EXPECT_TRUE(Send("setpoint", R"({"value": 300})").ok);

    station.Cycle().Program().Load({{20.0, 10.0, 0}, {400.0, 10.0, 0}, {100.0, 0.0, 0}}, "hot.txt");
    // The peak of 400 is in the middle row, between 20 and 100, so checking just the first or last
    // temperature would miss it. The program loads without complaint and is stopped at its start.
    const Reply program = Send("program/start", "{}");
    EXPECT_FALSE(program.ok);
    EXPECT_NE(program.reason.find("the program rises to"), std::string::npos) << program.reason;
    EXPECT_EQ(station.Cycle().Program().State(), control::ProgramState::kStopped);

    const station::ActionResult tune = Tune(350.0);
    EXPECT_FALSE(tune.Ok());
    EXPECT_NE(tune.Reason().find("over-temperature limit of 300"), std::string::npos)
        << tune.Reason();
    EXPECT_FALSE(tuning.Running());

    // A higher furnace maximum leaves the lower SafetyTmax in force.
    ASSERT_TRUE(door.SetFurnaceMaximum(800.0, station::Source::kWindow).Ok());
    EXPECT_EQ(door.TemperatureLimit(), 500.0);
}

struct MaximumCase {
    int thermocouple;
    double value;
    bool taken;
};

class FurnaceMaximumCheckTest : public FurnaceLimitTest,
                                public ::testing::WithParamInterface<MaximumCase> {};

TEST_P(FurnaceMaximumCheckTest, AboveTheRoomAndAtMostTheTypesTop) {
    const MaximumCase c = GetParam();
    // The thermocouple must be chosen before the maximum is set, because its range gives the upper
    // bound.
    choices.thermocoupleIndex = c.thermocouple;
    int told = 0;
    QObject::connect(&station, &station::Station::event, [&](const station::Event& e) {
        if (e.text == station::kFurnaceMaximumChanged) ++told;
    });
    const station::ActionResult set = door.SetFurnaceMaximum(c.value, station::Source::kBroker);
    EXPECT_EQ(set.Ok(), c.taken) << c.value << ": " << set.Reason();
    // A refused value must not announce a change. Events are picked out by their text, so others
    // from the station do not disturb the count.
    EXPECT_EQ(told, c.taken ? 1 : 0);
    EXPECT_EQ(station.Safety().FurnaceMaximumC().has_value(), c.taken);
    // A refused value leaves no limit in force, so requests for heat are still turned away; an
    // accepted one lifts that.
    EXPECT_EQ(door.LimitRefusal().has_value(), !c.taken);
}

// The lower bound is exclusive and the upper inclusive: 25.0 is refused and 25.5 taken, 1372 taken
// and 1372.5 refused. Index 4 ends at 400. NaN has its own case because comparisons such as
// less-than are false for it, so a check that merely looks for values outside the range would let
// it pass.
INSTANTIATE_TEST_SUITE_P(
    Values, FurnaceMaximumCheckTest,
    ::testing::Values(MaximumCase{2, 25.0, false}, MaximumCase{2, 25.5, true},
                      MaximumCase{2, 1372.0, true}, MaximumCase{2, 1372.5, false},
                      MaximumCase{4, 400.0, true}, MaximumCase{4, 401.0, false},
                      MaximumCase{2, -5.0, false},
                      MaximumCase{2, std::numeric_limits<double>::quiet_NaN(), false},
                      MaximumCase{2, std::numeric_limits<double>::infinity(), false}));

}  // namespace
}  // namespace tk::telemetry
