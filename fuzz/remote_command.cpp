// Remote commands with arbitrary names and payloads against a station on the in-process virtual
// board. The input is lines: "name payload" sends a command (the payload is everything after the
// first blank); the harness lines "!tick", "!open", "!close" and "!load" run a control tick, open
// and reconnect the thermocouple, and load a program, so commands meet a running program, a
// latched fault and a running log. After every command: the reply is one JSON object of Qt's own
// reader with the four keys and bounded in size; a refused command changed nothing; whatever
// changed was told once in the furnace's events as the broker's doing; no safety setting ever
// changes; while a fault is latched the power mode stays Off.
#include <QByteArray>
#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>

#include "check.h"
#include "common/clock.h"
#include "device/boardlink.h"
#include "sim/furnaceplant.h"
#include "station/station.h"
#include "support/simtransport.h"
#include "telemetry/remotecontrol.h"

namespace {

using namespace tk;

constexpr int kMaxTicks = 40;
// The longest reply: a bounded command name, a reason and an id, each escaped.
constexpr std::size_t kMaxReply = 1200;

QTemporaryDir* g_dir = nullptr;

struct Harness {
    Harness()
        : link(&board),
          station(clock, fields, choices),
          tuning(station),
          door(station, tuning, fields, choices),
          remote(door) {
        board.FollowClock(clock);
        station.Cycle().SetLink(&link);
        station.Load();
        station.Log().SetColumns({true, false, true, true, true});
        door.SetLogPath(g_dir->filePath("fuzz.log"), station::Source::kTest);
        QObject::connect(&station, &station::Station::event, [this](const station::Event& e) {
            if (e.source == station::Source::kBroker) ++changes;
        });
    }

    void Tick() {
        clock.Advance(500);
        QCoro::waitFor(station.Cycle().RunTicks());
    }

    std::string Snapshot() {
        std::ostringstream s;
        const common::ValueField* all[] = {&fields.manualPower,    &fields.adcZero, &fields.adcGain,
                                           &fields.adcSamples,     &fields.logSkip, &fields.kp,
                                           &fields.manualSetpoint, &fields.ti,      &fields.td};
        for (const common::ValueField* f : all) s << '[' << f->Caption() << ']';
        control::SetpointProgram& p = station.Cycle().Program();
        s << static_cast<int>(choices.powerMode) << ' ' << static_cast<int>(p.State()) << ' '
          << p.StatusText() << ' ' << static_cast<int>(station.Log().State()) << ' '
          << station.Safety().LatchedFault().has_value();
        return s.str();
    }

    bool SafetyAsAtStart() const {
        const control::SupervisorSettings& s = choices.safety;
        const control::SupervisorSettings d;
        return s.sensorCheck == d.sensorCheck && s.overTemperatureCheck == d.overTemperatureCheck &&
               s.heatUpCheck == d.heatUpCheck && s.heatingWhileOffCheck == d.heatingWhileOffCheck &&
               s.sensorInvalidCount == d.sensorInvalidCount && s.safetyRelay == d.safetyRelay &&
               s.maxTemperatureC == d.maxTemperatureC && !choices.network.remoteControl;
    }

    void Command(std::string_view name, std::string_view payload) {
        const std::string before = Snapshot();
        const int changesBefore = changes;
        const std::string reply = remote.Handle(name, payload);
        TK_FUZZ_CHECK(reply.size() <= kMaxReply, "a reply is bounded");
        // To see what a seed does: THERMOKIT_FUZZ_TRACE=1 fuzz_remote_command <file>.
        if (qEnvironmentVariableIsSet("THERMOKIT_FUZZ_TRACE")) {
            std::fprintf(stderr, "%s\n", reply.c_str());
        }

        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(reply), &error);
        TK_FUZZ_CHECK(error.error == QJsonParseError::NoError && doc.isObject(),
                      "a reply is a JSON object");
        const QJsonObject object = doc.object();
        TK_FUZZ_CHECK(object.value("command").isString() && object.value("ok").isBool() &&
                          object.value("reason").isString(),
                      "a reply has its command, ok and reason");
        for (const QString& key : object.keys()) {
            TK_FUZZ_CHECK(key == "command" || key == "ok" || key == "reason" || key == "id",
                          "a reply has no other key");
        }
        const bool ok = object.value("ok").toBool();
        const std::string after = Snapshot();
        if (!ok) {
            TK_FUZZ_CHECK(after == before, "a refused command changes nothing");
            TK_FUZZ_CHECK(changes == changesBefore, "a refused command tells no change");
            TK_FUZZ_CHECK(!object.value("reason").toString().isEmpty(), "a refusal says why");
        } else if (after != before) {
            TK_FUZZ_CHECK(changes == changesBefore + 1, "a change is told once");
        }
        TK_FUZZ_CHECK(SafetyAsAtStart(), "no command touches a safety setting");
        if (station.Safety().LatchedFault()) {
            TK_FUZZ_CHECK(choices.powerMode == control::PowerMode::kOff,
                          "nothing heats while a fault is latched");
        }
    }

    common::ManualClock clock{1000};
    testing::SimTransport board;
    device::BoardLink link;
    control::OperatorFields fields;
    control::OperatorChoices choices;
    station::Station station;
    station::Tuning tuning;
    station::Commands door;
    telemetry::RemoteControl remote;
    int changes = 0;
    int ticks = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qputenv("QT_NO_GLIB", "1");
    static int argc = 1;
    static char name[] = "fuzz_remote_command";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static QTemporaryDir dir;
    g_dir = &dir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QFile::remove(g_dir->filePath("fuzz.log"));
    Harness h;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        const std::string_view line = input.substr(0, end);
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);

        if (line == "!tick") {
            if (h.ticks++ < kMaxTicks) h.Tick();
        } else if (line == "!open") {
            h.board.model.Plant().SetSensorFault(sim::SensorFault::kOpen);
        } else if (line == "!close") {
            h.board.model.Plant().SetSensorFault(sim::SensorFault::kOk);
        } else if (line == "!load") {
            h.station.Cycle().Program().Load({{20.0, 1.0, 0}, {60.0, 0.0, 0}}, "ramp.txt");
        } else {
            const std::size_t blank = line.find(' ');
            const std::string_view name = line.substr(0, blank);
            const std::string_view payload =
                blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
            h.Command(name, payload);
        }
    }
    // Once the input ends, the furnace is handed back: a latched fault still holds the heater off.
    if (h.ticks < kMaxTicks) h.Tick();
    if (h.station.Safety().LatchedFault()) {
        TK_FUZZ_CHECK(h.board.model.PowerWord() == 0, "the board gets no power while latched");
    }
    return 0;
}
