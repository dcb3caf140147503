// Thermokit's autotune from the command line as its own process beside a virtual board process:
// a run to a result prints Kp, Ti and Td and exits 0 (with --apply the settings file keeps them),
// bad input ends with one line and status 2 before the furnace is heated, and a run that ends
// without a result says why and exits 1.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/filebytes.h"
#include "support/privateruntime.h"
#include "support/simprocess.h"

namespace {

using tk::testing::ReadAll;

using tk::testing::PrivateRuntime;
using tk::testing::SimProcess;

const QString kThermokit = QStringLiteral(THERMOKIT_BINARY_DIR "/ui/Thermokit");

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The Kp, Ti, Td records and the three "Use?" boxes of a settings file.
std::vector<std::string> Gains(const std::string& settings) {
    std::vector<std::string> records = Lines(settings);
    if (records.size() < 18) return records;
    return {records.begin() + 12, records.begin() + 18};
}

struct Ended {
    int status = -1;
    std::string out;
    std::string error;
};

class AutotuneProcessTest : public ::testing::Test {
protected:
    AutotuneProcessTest() {
        QFile::copy(QStringLiteral(THERMOKIT_EXAMPLES "/demo-config.ini"), ConfigPath());
        QFile::setPermissions(ConfigPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    QString ConfigPath() const { return dir.filePath(QStringLiteral("furnace.ini")); }
    QString ControlPath() const { return dir.filePath(QStringLiteral("board.ctl")); }

    // Runs Thermokit to its end (a run to a result takes the furnace's own time).
    Ended Run(const QStringList& arguments, int patienceMs = 60000) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        process.setProcessEnvironment(env);
        process.start(kThermokit, QStringList{"--config", ConfigPath()} + arguments);
        EXPECT_TRUE(process.waitForStarted(10000));
        const bool finished = process.waitForFinished(patienceMs);
        EXPECT_TRUE(finished) << arguments.join(' ').toStdString();
        if (!finished) {
            process.kill();
            process.waitForFinished(10000);
        }
        return {process.exitCode(), process.readAllStandardOutput().toStdString(),
                process.readAllStandardError().toStdString()};
    }

    // The board's own view of the furnace: "state power=... furnace=..." and so on.
    static QString Ask(SimProcess& board, const QString& fifo, const QString& command) {
        QFile control(fifo);
        if (!control.open(QIODevice::WriteOnly)) return {};
        control.write((command + QStringLiteral("\n")).toUtf8());
        control.close();
        return board.ReadLine();
    }
    static double Field(const QString& state, const char* name) {
        const QRegularExpression re(QString::fromUtf8(name) + QStringLiteral("=([-0-9.]+)"));
        const auto match = re.match(state);
        return match.hasMatch() ? match.captured(1).toDouble() : -1.0;
    }

    PrivateRuntime runtime;
    QTemporaryDir dir;
};

TEST_F(AutotuneProcessTest, AnAutotuneOnTheOvenPrintsItsValuesAndApplyKeepsThem) {
    // The oven six times faster than life, so that its relay cycles take seconds.
    SimProcess board({"--plant", "oven", "--speed", "6", "--control", ControlPath()});
    ASSERT_TRUE(board.Ok());
    const Ended ended =
        Run({"--autotune", "200", "--tune-rule", "no-overshoot", "--apply"}, 240000);
    ASSERT_EQ(ended.status, 0) << ended.error;
    // The gains, then the furnace as the run measured it.
    const QRegularExpression form(QStringLiteral(
        "^Kp=([0-9.]+) Ti=([0-9.]+) Td=([0-9.]+)\n(model at [0-9.]+: gain [^\n]*\n)*$"));
    const auto match = form.match(QString::fromStdString(ended.out));
    ASSERT_TRUE(match.hasMatch()) << ended.out;
    EXPECT_GT(match.captured(1).toDouble(), 0.0);
    EXPECT_GT(match.captured(2).toDouble(), 0.0);

    // The settings file has the printed values in the Kp, Ti and Td records and the three "Use?"
    // boxes ticked.
    const std::vector<std::string> records = Lines(ReadAll(ConfigPath()));
    ASSERT_GE(records.size(), 18u);
    EXPECT_EQ(records[12], match.captured(1).toStdString());
    EXPECT_EQ(records[13], match.captured(2).toStdString());
    EXPECT_EQ(records[14], match.captured(3).toStdString());
    EXPECT_EQ(records[15], "1");
    EXPECT_EQ(records[16], "1");
    EXPECT_EQ(records[17], "1");
    // The heater is off on the board.
    EXPECT_EQ(Field(Ask(board, ControlPath(), QStringLiteral("state?")), "power"), 0.0);
}

TEST_F(AutotuneProcessTest, BadInputEndsWithOneLineAndStatusTwoBeforeAnythingHeats) {
    SimProcess board({"--plant", "hotplate", "--control", ControlPath()});
    ASSERT_TRUE(board.Ok());
    const std::vector<std::string> gainsBefore = Gains(ReadAll(ConfigPath()));
    const QString schedule = dir.filePath(QStringLiteral("gains.csv"));
    struct Case {
        QStringList arguments;
        const char* says;
    };
    const Case cases[] = {
        {{"--autotune", "hot"}, "--autotune: \"hot\" is not a number"},
        {{"--autotune", "150", "--tune-rule", "gentle"}, "--tune-rule"},
        {{"--gain-schedule", "300,200", "--output", schedule}, "must rise"},
        {{"--gain-schedule", "200", "--output", schedule}, "at least 2"},
        {{"--gain-schedule", "100,150", "--output", dir.filePath(QStringLiteral("no/g.csv"))},
         "--output"},
        // These two are known only once the board has given the ambient and the limit.
        {{"--autotune", "1500"}, "over-temperature limit"},
        {{"--autotune", "10"}, "ambient"},
        {{"--gain-schedule", "100,1500", "--output", schedule}, "over-temperature limit"},
    };
    for (const Case& c : cases) {
        const Ended ended = Run(c.arguments);
        const std::string name = c.arguments.join(' ').toStdString();
        EXPECT_EQ(ended.status, 2) << name << ": " << ended.error;
        EXPECT_NE(ended.error.find(c.says), std::string::npos) << name << ": " << ended.error;
        EXPECT_EQ(ended.error.find('\n'), ended.error.size() - 1) << name << ": " << ended.error;
        EXPECT_TRUE(ended.out.empty()) << name << ": " << ended.out;
        EXPECT_FALSE(QFile::exists(schedule)) << name;
        // The board never had power: the furnace is at the room's temperature.
        const QString state = Ask(board, ControlPath(), QStringLiteral("state?"));
        EXPECT_EQ(Field(state, "power"), 0.0) << name << ": " << state.toStdString();
        EXPECT_LT(Field(state, "furnace"), 23.0) << name << ": " << state.toStdString();
    }
    EXPECT_EQ(Gains(ReadAll(ConfigPath())), gainsBefore);
}

TEST_F(AutotuneProcessTest, ARunThatEndsWithoutAResultSaysWhyAndExitsOne) {
    // The furnace is already far above the target: the first tick ends the run.
    SimProcess board({"--plant", "oven", "--temp", "300", "--control", ControlPath()});
    ASSERT_TRUE(board.Ok());
    const std::vector<std::string> gainsBefore = Gains(ReadAll(ConfigPath()));
    const Ended ended = Run({"--autotune", "200", "--apply"});
    EXPECT_EQ(ended.status, 1) << ended.error;
    EXPECT_NE(ended.error.find("passed the target 200 °C"), std::string::npos) << ended.error;
    EXPECT_EQ(ended.error.find('\n'), ended.error.size() - 1) << ended.error;
    EXPECT_TRUE(ended.out.empty()) << ended.out;
    // Nothing was applied.
    EXPECT_EQ(Gains(ReadAll(ConfigPath())), gainsBefore);
    EXPECT_EQ(Field(Ask(board, ControlPath(), QStringLiteral("state?")), "power"), 0.0);
}

TEST_F(AutotuneProcessTest, ARunEndedBySigtermIsNoSuccess) {
    SimProcess board({"--plant", "oven", "--control", ControlPath()});
    ASSERT_TRUE(board.Ok());
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    process.setProcessEnvironment(env);
    process.start(kThermokit, {"--config", ConfigPath(), "--autotune", "300"});
    ASSERT_TRUE(process.waitForStarted(10000));
    // Heating towards the target: the board has full power.
    QDeadlineTimer deadline(60000);
    while (Field(Ask(board, ControlPath(), QStringLiteral("state?")), "power") != 4095.0) {
        ASSERT_FALSE(deadline.hasExpired()) << process.readAllStandardError().toStdString();
        ASSERT_EQ(process.state(), QProcess::Running)
            << process.readAllStandardError().toStdString();
        QThread::msleep(200);
    }
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
    EXPECT_NE(process.readAllStandardError().toStdString().find("closed before the run ended"),
              std::string::npos);
    EXPECT_EQ(Field(Ask(board, ControlPath(), QStringLiteral("state?")), "power"), 0.0);
}

}  // namespace
