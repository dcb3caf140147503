#include "app/commandline.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace tk::app {
namespace {

std::variant<CommandLine, CommandLineExit> Parse(std::vector<const char*> args) {
    QStringList list{QStringLiteral("Thermokit")};
    for (const char* arg : args) list << QString::fromUtf8(arg);
    return ParseCommandLine(list, QStringLiteral("v1.4.2"));
}

TEST(CommandLine, NoOptionsStartsAsAPersonMeetsIt) {
    const auto result = Parse({});
    ASSERT_TRUE(std::holds_alternative<CommandLine>(result));
    EXPECT_EQ(std::get<CommandLine>(result), CommandLine{});
}

TEST(CommandLine, UnattendedStartReadsEveryOption) {
    const auto result =
        Parse({"--config", "/etc/kiln/a.ini", "--connect", "12345678901", "--mode", "pid",
               "--power", "37.5", "--setpoint=-20", "--program", "/p/bisque.txt", "--start",
               "--log", "/l/run.txt", "--columns", "time,process,setpoint"});
    ASSERT_TRUE(std::holds_alternative<CommandLine>(result))
        << std::get<CommandLineExit>(result).text;
    const CommandLine& c = std::get<CommandLine>(result);
    EXPECT_EQ(c.configFile, "/etc/kiln/a.ini");
    EXPECT_EQ(c.connect, (ConnectTarget{ConnectTarget::Kind::kSerial, "12-34567-8901"}));
    EXPECT_EQ(c.mode, control::PowerMode::kPid);
    EXPECT_EQ(c.power, " 37.5") << "the caption the power field writes";
    EXPECT_EQ(c.setpoint, "-20");
    EXPECT_EQ(c.programFile, "/p/bisque.txt");
    EXPECT_TRUE(c.start);
    EXPECT_EQ(c.logFile, "/l/run.txt");
    EXPECT_EQ(c.columns, (control::LogColumnSet{true, false, true, true, false}));
    EXPECT_FALSE(c.resume);
}

TEST(CommandLine, ConnectTargets) {
    using Kind = ConnectTarget::Kind;
    const std::vector<std::pair<const char*, ConnectTarget>> cases = {
        {"first", {Kind::kFirst, ""}},
        {"12-34567-8901", {Kind::kSerial, "12-34567-8901"}},
        {"12345678901", {Kind::kSerial, "12-34567-8901"}},
        {"ttyUSB0", {Kind::kPort, "ttyUSB0"}},
        {"/dev/ttyS3", {Kind::kPort, "/dev/ttyS3"}},
    };
    for (const auto& [text, target] : cases) {
        const auto result = Parse({"--connect", text, "--resume"});
        ASSERT_TRUE(std::holds_alternative<CommandLine>(result)) << text;
        EXPECT_EQ(std::get<CommandLine>(result).connect, target) << text;
        EXPECT_TRUE(std::get<CommandLine>(result).resume);
    }
}

TEST(CommandLine, HelpAndVersionEndWithStatusZero) {
    const auto help = Parse({"--help"});
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(help));
    EXPECT_EQ(std::get<CommandLineExit>(help).status, 0);
    for (const char* option : {"--config", "--connect", "--columns", "--resume"}) {
        EXPECT_NE(std::get<CommandLineExit>(help).text.find(option), std::string::npos) << option;
    }
    const auto version = Parse({"--version"});
    EXPECT_EQ(std::get<CommandLineExit>(version).status, 0);
    EXPECT_EQ(std::get<CommandLineExit>(version).text, "Thermokit v1.4.2\n");
}

struct BadLine {
    std::vector<const char*> args;
    const char* message;
};

void PrintTo(const BadLine& c, std::ostream* os) {
    for (const char* arg : c.args) *os << '[' << arg << ']';
}

class BadCommandLineTest : public testing::TestWithParam<BadLine> {};

TEST_P(BadCommandLineTest, EndsWithOneLineAndStatusTwo) {
    const auto result = Parse(GetParam().args);
    ASSERT_TRUE(std::holds_alternative<CommandLineExit>(result));
    const CommandLineExit& exit = std::get<CommandLineExit>(result);
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.text, GetParam().message);
    EXPECT_EQ(exit.text.find('\n'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, BadCommandLineTest,
    testing::Values(
        BadLine{{"--heat"}, "Thermokit: Unknown option 'heat'."},
        BadLine{{"--power"}, "Thermokit: Missing value after '--power'."},
        BadLine{{"extra"}, "Thermokit: unexpected argument \"extra\" (see --help)"},
        BadLine{{"--power", "150"},
                "Thermokit: --power: 150 is out of range (the field would make it 100)"},
        BadLine{{"--power", "-1"},
                "Thermokit: --power: -1 is out of range (the field would make it 0)"},
        BadLine{{"--power", "50%"}, "Thermokit: --power: \"50%\" is not a number"},
        BadLine{{"--power", "nan"}, "Thermokit: --power: \"nan\" is not a number"},
        BadLine{{"--setpoint", "hot"}, "Thermokit: --setpoint: \"hot\" is not a number"},
        BadLine{{"--setpoint", "1e999"}, "Thermokit: --setpoint: \"1e999\" is not a number"},
        BadLine{{"--setpoint", ""}, "Thermokit: --setpoint: \"\" is not a number"},
        BadLine{{"--mode", "auto"}, "Thermokit: --mode: \"auto\" is not off, pid or manual"},
        BadLine{{"--connect", "12-3456-78901"},
                "Thermokit: --connect: \"12-3456-78901\" is not a serial number (12-34567-8901 "
                "or 12345678901)"},
        BadLine{{"--connect", "1234567890"},
                "Thermokit: --connect: \"1234567890\" is not a serial number (12-34567-8901 or "
                "12345678901)"},
        BadLine{{"--connect", ""}, "Thermokit: --connect: give a serial number, a port or first"},
        BadLine{{"--start"}, "Thermokit: --start needs --program FILE"},
        BadLine{{"--columns", "time"}, "Thermokit: --columns needs --log FILE"},
        BadLine{{"--log", "/tmp/l", "--columns", "time,heat"},
                "Thermokit: --columns: \"heat\" is not a column (columns: time, ambient, "
                "process, setpoint, power)"},
        BadLine{{"--log", "/tmp/l", "--columns", "time,time"},
                "Thermokit: --columns: the column \"time\" is named twice"},
        BadLine{{"--program", ""}, "Thermokit: --program: the file name is empty"},
        BadLine{{"--log", "a\nb"}, "Thermokit: --log: the file name holds a control character"},
        BadLine{{"--mode", "pid", "--mode", "off"}, "Thermokit: --mode is given more than once"},
        BadLine{{"--program", "/p", "--start", "--resume"},
                "Thermokit: --resume takes up the run in its journal; it cannot be given with "
                "--start"},
        BadLine{{"--broker", "broker.lab:1883"},
                "Thermokit: --broker: \"broker.lab:1883\" is not a broker URL (mqtt://HOST:PORT "
                "or mqtts://HOST:PORT)"},
        BadLine{{"--broker", "mqtt://broker.lab:0"},
                "Thermokit: --broker: the port \"0\" is not a number from 1 to 65535"},
        BadLine{{"--broker", "mqtt://op:secret@broker.lab"},
                "Thermokit: --broker: the broker URL holds a user or password; the user is given "
                "on its own and the password comes from a password file or "
                "THERMOKIT_BROKER_PASSWORD"},
        BadLine{{"--broker", "mqtt://a", "--broker", "mqtt://b"},
                "Thermokit: --broker is given more than once"},
        BadLine{{"--broker-user", "kiln"},
                "Thermokit: --broker-user needs --broker mqtt://HOST:PORT"},
        BadLine{{"--broker", "mqtt://a", "--broker-user", ""},
                "Thermokit: --broker-user: the user name is empty"},
        BadLine{{"--broker", "mqtt://a", "--broker-user", "k\tiln"},
                "Thermokit: --broker-user: the user name holds a control character"},
        BadLine{{"--max-temp", "hot"}, "Thermokit: --max-temp: \"hot\" is not a number"},
        BadLine{{"--max-temp", "400C"}, "Thermokit: --max-temp: \"400C\" is not a number"},
        BadLine{{"--max-temp", "25"},
                "Thermokit: --max-temp: 25 is not above the room (25 \u00b0C)"},
        BadLine{{"--max-temp", "400", "--max-temp", "500"},
                "Thermokit: --max-temp is given more than once"}));

TEST(CommandLine, MaxTempIsTheFurnacesMaximumInDegrees) {
    const auto result = Parse({"--max-temp", "432.5", "--connect", "first", "--mode", "pid"});
    ASSERT_TRUE(std::holds_alternative<CommandLine>(result))
        << std::get<CommandLineExit>(result).text;
    EXPECT_EQ(std::get<CommandLine>(result).maxTemperatureC, 432.5);
    EXPECT_FALSE(std::get<CommandLine>(Parse({})).maxTemperatureC);
}

TEST(CommandLine, TheBrokerTurnsPublishingOnForThisRunOverTheStoredSettings) {
    const auto result = Parse({"--broker", "mqtts://[::1]", "--broker-user", "kiln-3"});
    ASSERT_TRUE(std::holds_alternative<CommandLine>(result))
        << std::get<CommandLineExit>(result).text;
    const CommandLine& c = std::get<CommandLine>(result);
    EXPECT_EQ(c.broker, (telemetry::BrokerAddress{"::1", 8883, true}));
    EXPECT_EQ(c.brokerUser, "kiln-3");

    const auto noEnv = [](const char*) -> const char* { return nullptr; };
    common::NetworkSettings stored;
    stored.topicPrefix = "lab/kilns/3";
    stored.everyTicks = 4;
    const auto run = BrokerSettingsForRun(c, stored, noEnv);
    ASSERT_TRUE(std::holds_alternative<common::NetworkSettings>(run)) << std::get<std::string>(run);
    const auto& s = std::get<common::NetworkSettings>(run);
    EXPECT_TRUE(s.publish);
    EXPECT_EQ(s.host, "::1");
    EXPECT_EQ(s.port, 8883);
    EXPECT_TRUE(s.tls);
    EXPECT_EQ(s.user, "kiln-3");
    EXPECT_EQ(s.topicPrefix, "lab/kilns/3");  // the rest as stored
    EXPECT_EQ(s.everyTicks, 4);

    // Without --broker the stored settings stand as they are.
    const auto none = BrokerSettingsForRun(CommandLine{}, stored, noEnv);
    EXPECT_FALSE(std::get<common::NetworkSettings>(none).publish);

    // Checked with what config.ini holds, as the Network tab checks: one line each.
    const auto refused = [&](auto change) {
        common::NetworkSettings bad;
        change(bad);
        const auto out = BrokerSettingsForRun(c, bad, noEnv);
        return std::holds_alternative<std::string>(out) ? std::get<std::string>(out) : "";
    };
    const std::string wildcard = refused([](auto& s) { s.topicPrefix = "lab/#"; });
    EXPECT_EQ(wildcard.rfind("Thermokit: --broker: the topic prefix", 0), 0u) << wildcard;
    const std::string caFile = refused([](auto& s) { s.caFile = "/nonexistent/ca.pem"; });
    EXPECT_NE(caFile.find("/nonexistent/ca.pem cannot be read"), std::string::npos) << caFile;
    // A stored remote control that this broker cannot have: without a password it is refused.
    const std::string remote = refused([](auto& s) { s.remoteControl = true; });
    EXPECT_NE(remote.find("remote control cannot be allowed"), std::string::npos) << remote;
    for (const std::string& line : {wildcard, caFile, remote}) {
        EXPECT_EQ(line.find('\n'), std::string::npos);
    }
}

TEST(CommandLine, TuningOptions) {
    const auto one = Parse({"--autotune", "450", "--tune-rule", "some-overshoot", "--apply"});
    ASSERT_TRUE(std::holds_alternative<CommandLine>(one)) << std::get<CommandLineExit>(one).text;
    EXPECT_EQ(std::get<CommandLine>(one).autotuneC, 450.0);
    EXPECT_EQ(std::get<CommandLine>(one).tuneRule, control::TuneRule::kSomeOvershoot);
    EXPECT_TRUE(std::get<CommandLine>(one).apply);
    EXPECT_FALSE(std::get<CommandLine>(one).connect) << "the start connects to the first board";

    const auto schedule = Parse({"--gain-schedule", "200, 500,800", "--output", "/k/gains.csv",
                                 "--tune-rule", "no overshoot", "--connect", "ttyUSB1"});
    ASSERT_TRUE(std::holds_alternative<CommandLine>(schedule))
        << std::get<CommandLineExit>(schedule).text;
    const CommandLine& c = std::get<CommandLine>(schedule);
    EXPECT_EQ(c.gainSchedule, (std::vector<double>{200.0, 500.0, 800.0}));
    EXPECT_EQ(c.outputFile, "/k/gains.csv");
    EXPECT_EQ(c.tuneRule, control::TuneRule::kNoOvershoot);
    EXPECT_FALSE(c.apply);
    EXPECT_FALSE(c.autotuneC);
    EXPECT_EQ(std::get<CommandLine>(Parse({"--autotune", "90", "--tune-rule", "classic"})).tuneRule,
              control::TuneRule::kClassic);
}

INSTANTIATE_TEST_SUITE_P(
    Tuning, BadCommandLineTest,
    testing::Values(
        BadLine{{"--autotune", "hot"}, "Thermokit: --autotune: \"hot\" is not a number"},
        BadLine{{"--autotune", "100", "--gain-schedule", "1,2", "--output", "/o"},
                "Thermokit: --autotune and --gain-schedule exclude each other"},
        BadLine{{"--gain-schedule", "200", "--output", "/o"},
                "Thermokit: --gain-schedule: give at least 2 temperatures"},
        BadLine{{"--gain-schedule", "500,200", "--output", "/o"},
                "Thermokit: --gain-schedule: the temperatures must rise from one to the next"},
        BadLine{{"--gain-schedule", "200,,500", "--output", "/o"},
                "Thermokit: --gain-schedule: \"\" is not a number"},
        BadLine{{"--gain-schedule", "200,500"}, "Thermokit: --gain-schedule needs --output FILE"},
        BadLine{{"--output", "/o"},
                "Thermokit: --output needs --gain-schedule LIST, --report RUN or --export-csv RUN"},
        BadLine{{"--tune-rule", "classic"},
                "Thermokit: --tune-rule needs --autotune DEGC or --gain-schedule LIST"},
        BadLine{{"--autotune", "100", "--tune-rule", "gentle"},
                "Thermokit: --tune-rule: \"gentle\" is not no-overshoot, some-overshoot, classic, "
                "model-no-overshoot or model-fast"},
        BadLine{{"--model", "kiln"},
                "Thermokit: --model: \"kiln\" is not a serial number (12-34567-8901 or "
                "12345678901)"},
        BadLine{{"--apply"}, "Thermokit: --apply needs --autotune DEGC or --gain-schedule LIST"},
        BadLine{{"--autotune", "100", "--mode", "pid"},
                "Thermokit: --autotune drives the heater itself; it cannot be given with --mode"},
        BadLine{{"--autotune", "1", "--autotune", "2"},
                "Thermokit: --autotune is given more than once"}));

TEST(CommandLine, RunStoreOptions) {
    const auto report = Parse({"--report", "latest", "--output", "/r/run.pdf", "--runs", "/r/s"});
    ASSERT_TRUE(std::holds_alternative<CommandLine>(report))
        << std::get<CommandLineExit>(report).text;
    const CommandLine& c = std::get<CommandLine>(report);
    EXPECT_EQ(c.reportRun, "latest");
    EXPECT_EQ(c.outputFile, "/r/run.pdf");
    EXPECT_EQ(c.runsFile, "/r/s");
    EXPECT_TRUE(c.RunStoreOnly());
    const auto csv = Parse({"--export-csv", "12", "--output", "/r/run.txt"});
    ASSERT_TRUE(std::holds_alternative<CommandLine>(csv)) << std::get<CommandLineExit>(csv).text;
    EXPECT_EQ(std::get<CommandLine>(csv).exportCsvRun, "12");
    EXPECT_TRUE(std::get<CommandLine>(Parse({"--list-runs", "--no-window"})).listRuns);
    EXPECT_FALSE(std::get<CommandLine>(Parse({"--runs", "/r/s"})).RunStoreOnly());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, BadCommandLineTest,
    testing::Values(
        BadLine{{"--report", "latest"}, "Thermokit: --report needs --output FILE.pdf"},
        BadLine{{"--export-csv", "3"}, "Thermokit: --export-csv needs --output FILE"},
        BadLine{{"--report", "last", "--output", "/o"},
                "Thermokit: --report: \"last\" is neither latest nor a run's number"},
        BadLine{{"--list-runs", "--report", "1", "--output", "/o"},
                "Thermokit: --list-runs, --report and --export-csv exclude each other"},
        BadLine{{"--list-runs", "--connect", "first"},
                "Thermokit: --list-runs, --report and --export-csv only read the run store: they "
                "exclude --connect, --resume, --autotune, --gain-schedule and --model"},
        BadLine{{"--runs", ""}, "Thermokit: --runs: the file name is empty"}));

INSTANTIATE_TEST_SUITE_P(
    StartAtTemperature, BadCommandLineTest,
    testing::Values(BadLine{{"--start-at-temperature"},
                            "Thermokit: --start-at-temperature needs --program FILE"},
                    BadLine{{"--program", "p.txt", "--start", "--start-at-temperature"},
                            "Thermokit: --start and --start-at-temperature exclude each other"},
                    BadLine{{"--program", "p.txt", "--start-at-temperature", "--resume"},
                            "Thermokit: --resume takes up the run in its journal; it cannot be "
                            "given with --start"}));

TEST(CommandLine, FilesAreCheckedBeforeAnythingStarts) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    {
        std::ofstream bad(folder + "/bad.txt");
        bad << "header\n1, 25, ten, 0\n";
    }
    CommandLine c;
    c.programFile = std::string(THERMOKIT_EXAMPLES) + "/program-ramp-soak-hold.txt";
    c.configFile = folder + "/new-config.ini";
    c.logFile = folder + "/run.log";
    EXPECT_EQ(CheckCommandLineFiles(c), std::nullopt);

    auto with = [](auto set) {
        CommandLine line;
        set(line);
        return line;
    };
    const std::vector<std::pair<CommandLine, std::string>> bad = {
        {with([&](CommandLine& l) { l.programFile = folder + "/bad.txt"; }),
         "Thermokit: --program: bad.txt, line 2: \"ten\" is not a number (duration)"},
        {with([&](CommandLine& l) { l.programFile = folder + "/none.txt"; }),
         "Thermokit: --program: "},
        {with([&](CommandLine& l) { l.configFile = folder + "/no/config.ini"; }),
         "Thermokit: --config: the folder of " + folder + "/no/config.ini does not exist"},
        {with([&](CommandLine& l) { l.configFile = folder; }),
         "Thermokit: --config: " + folder + " is not a readable file"},
        {with([&](CommandLine& l) { l.logFile = folder; }),
         "Thermokit: --log: " + folder + " is not a file"},
        {with([&](CommandLine& l) { l.outputFile = folder + "/no/gains.csv"; }),
         "Thermokit: --output: The gain-schedule file " + folder +
             "/no/gains.csv cannot be written"},
    };
    for (const auto& [line, message] : bad) {
        const auto result = CheckCommandLineFiles(line);
        ASSERT_TRUE(result) << message;
        EXPECT_EQ(result->substr(0, message.size()), message);
        EXPECT_EQ(result->find('\n'), std::string::npos);
    }
}

}  // namespace
}  // namespace tk::app

namespace tk::app {
namespace {

TEST(CommandLine, StartAtReadsClockTimesAndOffsetsFromNow) {
    const QDateTime now(QDate(2026, 12, 17), QTime(5, 30, 0));
    struct Case {
        const char* text;
        QDateTime at;  // invalid: refused, with reason in why
        const char* why;
    };
    for (const Case& c : {
             Case{"06:00", QDateTime(QDate(2026, 12, 17), QTime(6, 0)), ""},
             Case{"5:30:10", QDateTime(QDate(2026, 12, 17), QTime(5, 30, 10)), ""},
             // Today's has passed (or is now): tomorrow's.
             Case{"05:30", QDateTime(QDate(2026, 12, 18), QTime(5, 30)), ""},
             Case{"04:00", QDateTime(QDate(2026, 12, 18), QTime(4, 0)), ""},
             Case{"+2", QDateTime(QDate(2026, 12, 17), QTime(7, 30)), ""},
             Case{"+1:45", QDateTime(QDate(2026, 12, 17), QTime(7, 15)), ""},
             Case{"+168", QDateTime(QDate(2026, 12, 24), QTime(5, 30)), ""},
             Case{"2026-12-19T22:15", QDateTime(QDate(2026, 12, 19), QTime(22, 15)), ""},
             Case{"+169", {}, "more than 7 days"},
             Case{"2027-01-01T00:00", {}, "more than 7 days"},
             Case{"2026-12-17T05:00", {}, "already passed"},
             Case{"+0", {}, "use --start"},
             Case{"+1:75", {}, "below 60"},
             Case{"25:00", {}, "is not a time"},
             Case{"6h", {}, "is not a time"},
             Case{"", {}, "is not a time"},
         }) {
        SCOPED_TRACE(c.text);
        const auto at = StartAtTime(c.text, now);
        if (c.at.isValid()) {
            ASSERT_TRUE(std::holds_alternative<QDateTime>(at)) << std::get<std::string>(at);
            EXPECT_EQ(std::get<QDateTime>(at), c.at);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(at));
            EXPECT_NE(std::get<std::string>(at).find(c.why), std::string::npos)
                << std::get<std::string>(at);
        }
    }
}

TEST(CommandLine, StartAtGoesWithAProgramAndNotWithStartOrResume) {
    const auto ok = Parse({"--program", "/p/b.txt", "--start-at", "+3", "--start-at-temperature"});
    ASSERT_TRUE(std::holds_alternative<CommandLine>(ok));
    EXPECT_EQ(std::get<CommandLine>(ok).startAt, "+3");
    EXPECT_TRUE(std::get<CommandLine>(ok).startAtTemperature);
    struct Case {
        std::vector<const char*> args;
        const char* message;
    };
    for (const Case& c : {
             Case{{"--start-at", "06:00"}, "--start-at needs --program FILE"},
             Case{{"--program", "/p/b.txt", "--start", "--start-at", "06:00"},
                  "--start and --start-at exclude each other"},
             Case{{"--program", "/p/b.txt", "--start-at", "soon"}, "--start-at: \"soon\""},
             Case{{"--program", "/p/b.txt", "--start-at", "+1", "--resume"},
                  "it cannot be given with --start"},
         }) {
        const auto result = Parse(c.args);
        ASSERT_TRUE(std::holds_alternative<CommandLineExit>(result)) << c.message;
        EXPECT_NE(std::get<CommandLineExit>(result).text.find(c.message), std::string::npos)
            << std::get<CommandLineExit>(result).text;
    }
}

}  // namespace
}  // namespace tk::app
