#pragma once

#include <QDateTime>
#include <QStringList>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/networksettings.h"
#include "control/autotune.h"
#include "control/pid.h"
#include "control/runjournal.h"
#include "telemetry/networkcheck.h"

namespace tk::app {

// Which board --connect asks for: the first the search finds, one by its serial number (kept
// in the search's form 12-34567-8901), or one by its port as the search lists it.
struct ConnectTarget {
    enum class Kind { kFirst, kSerial, kPort };
    Kind kind = Kind::kFirst;
    std::string value;  // the serial number or the port; empty for kFirst
    friend bool operator==(const ConnectTarget&, const ConnectTarget&) = default;
};

// What the command line asks for, in the order the operator's clicks would do it: connect, set
// the power mode and values, load and start the program, start logging. Values have passed the
// checks of the fields they go into; power and setpoint are the captions those fields take.
struct CommandLine {
    std::optional<std::string> configFile;
    std::optional<ConnectTarget> connect;
    std::optional<control::PowerMode> mode;
    std::optional<std::string> power;     // caption for the manual power field
    std::optional<std::string> setpoint;  // caption for the manual setpoint field
    std::optional<std::string> programFile;
    bool start = false;
    // --start-at-temperature: start where the program's curve reaches the furnace's temperature
    // (start is then set too).
    bool startAtTemperature = false;
    // --start-at WHEN: the loaded program waits and starts then (StartAtTime reads WHEN); with
    // --start-at-temperature it starts at the furnace's temperature when the time comes.
    std::optional<std::string> startAt;
    std::optional<std::string> logFile;
    std::optional<control::LogColumnSet> columns;  // empty: the stored columns
    bool resume = false;
    // Publishing to this broker for this run (--broker, --broker-user); config.ini keeps its own.
    std::optional<telemetry::BrokerAddress> broker;
    std::optional<std::string> brokerUser;
    // Tuning, after connecting (without --connect, to the first board found): one autotune at
    // autotuneC, or the assistant at each of gainSchedule writing outputFile; apply puts the
    // result into the fields and "Use?" boxes, which the settings file keeps.
    std::optional<double> autotuneC;
    std::vector<double> gainSchedule;
    std::optional<std::string> outputFile;
    std::optional<control::TuneRule> tuneRule;
    bool apply = false;
    // The furnace without a window (a kiln-room computer with no desktop).
    bool noWindow = false;
    // --model SERIAL: the stored furnace model of that board, printed; nothing else runs.
    std::optional<std::string> modelSerial;
    // The run store (--runs FILE; without it, the user's data folder), and what is asked of it
    // alone, without a board or a window: the list of runs, a run's report as PDF or its
    // samples as CSV into outputFile ("latest" or a run's number).
    std::optional<std::string> runsFile;
    bool listRuns = false;
    std::optional<std::string> reportRun;
    std::optional<std::string> exportCsvRun;
    // --max-temp DEGC: the furnace's maximum temperature, kept for the board connected (an
    // unattended first start needs no one to answer the question before the first heat).
    std::optional<double> maxTemperatureC;
    // --test-alarm: a test alarm through every way of telling a person that the settings turn
    // on, then the program ends.
    bool testAlarm = false;
    // Only the run store is asked: nothing connects and no settings are written.
    bool RunStoreOnly() const { return listRuns || reportRun || exportCsvRun; }
    friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

// The command line ends the program at once: --help and --version (status 0, text for standard
// output) or a bad argument (status 2, one line for standard error).
struct CommandLineExit {
    int status = 2;
    std::string text;
};

// The program's exit status for a command line it refuses.
inline constexpr int kBadCommandLine = 2;

// Parses arguments (the program name first, as QCoreApplication::arguments() gives them). Reads
// no file and touches nothing.
std::variant<CommandLine, CommandLineExit> ParseCommandLine(const QStringList& arguments,
                                                            const QString& version);

// The time of --start-at WHEN from the local time now: "HH:MM" or "HH:MM:SS" (the next such
// local time, tomorrow's when today's has passed), "+N" (N whole hours from now), "+H:MM" (hours
// and minutes from now) or "YYYY-MM-DDTHH:MM[:SS]" (that local time). The time, or the reason.
std::variant<QDateTime, std::string> StartAtTime(const std::string& when, const QDateTime& now);

// The files the command line names, checked before anything connects or heats: the program
// file must load, a settings file that exists must be readable, the folders of new settings
// and log files must exist, and the gain-schedule file must be one that can be written. Empty when
// all is well, else the one line for standard error.
std::optional<std::string> CheckCommandLineFiles(const CommandLine& commandLine);

// The network settings for this run with the command line's broker: the stored ones with
// publishing on, the broker's host, port and TLS, and the user when one is given; checked as the
// Network tab checks them. The settings, or the one line for standard error.
std::variant<common::NetworkSettings, std::string> BrokerSettingsForRun(
    const CommandLine& commandLine, const common::NetworkSettings& stored,
    const telemetry::GetEnv& env = telemetry::SystemEnv);

}  // namespace tk::app
