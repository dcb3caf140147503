/*
 * Turns the program's arguments into a checked CommandLine, or into an exit code with the text to
 * print. ParseCommandLine() declares the options, reads their values and refuses combinations that
 * exclude each other; the first problem found ends it. It leaves the named files to
 * CheckCommandLineFiles(), and BrokerSettingsForRun() lays the broker options over the stored
 * network settings. The order of the steps matters: later checks read fields of the result that
 * earlier steps have filled.
 */
#include "app/commandline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <charconv>
#include <cmath>

#include "common/numbers.h"
#include "common/valuefield.h"
#include "control/gainassistant.h"
#include "control/program.h"

namespace tk::app {

namespace {

// The refusal used throughout parsing: the code for a bad command line, and the line with the
// program's name before it. Help and version build their CommandLineExit directly, with code 0.
CommandLineExit Bad(const std::string& line) {
    return CommandLineExit{kBadCommandLine, "Thermokit: " + line};
}

// A number written whole ("150", "-2.5", ".5", "1e3"), not a number followed by other text.
bool IsWholeNumber(const std::string& text) {
    std::string_view rest = text;
    // from_chars takes no leading plus sign, so one is cut off here. A second one, as in "++5", is
    // refused on the next line.
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    if (rest.empty() || rest.front() == '+') return false;
    double value = 0.0;
    // from_chars reads a point as the decimal sign whatever the locale, and skips no leading
    // blanks, so callers that allow blanks trim first.
    const auto result = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // Three conditions: the number fits a double, nothing is left after it ("12abc" stops at the
    // "a"), and it is finite, because from_chars also reads "inf" and "nan".
    return result.ec == std::errc() && result.ptr == rest.data() + rest.size() &&
           std::isfinite(value);
}

// The value as the field with this check takes it on Enter; a value the field would replace is
// out of its range.
std::variant<std::string, CommandLineExit> FieldValue(const char* option, const QString& typedText,
                                                      common::FieldCheck check) {
    // The text is checked as a number before the field sees it. The result is the field's own
    // caption as text, not a double, so the caller stores what the field would show.
    const std::string typed = typedText.toStdString();
    if (!IsWholeNumber(typed)) {
        return Bad(std::string("--") + option + ": \"" + typed + "\" is not a number");
    }
    const std::string caption = common::CommittedCaption(check, typed);
    // The numbers are compared, not the texts: a caption that only writes the same number
    // differently passes, while one that holds another number means that the field replaced the
    // value.
    if (common::LeadingNumber(caption) != common::LeadingNumber(typed)) {
        return Bad(std::string("--") + option + ": " + typed +
                   " is out of range (the field would make it " + caption + ")");
    }
    return caption;
}

// --max-temp DEGC: a number above the room; the type's top is checked once the settings say
// which thermocouple is fitted.
std::optional<CommandLineExit> ParseMaxTemperature(const QCommandLineParser& parser,
                                                   const QCommandLineOption& option,
                                                   CommandLine& into) {
    // Nullopt means no complaint, and that covers a missing option too; in that case the field in
    // the result stays unset.
    if (!parser.isSet(option)) return std::nullopt;
    if (parser.values(option).size() > 1) return Bad("--max-temp is given more than once");
    const std::string text = parser.value(option).trimmed().toStdString();
    if (!IsWholeNumber(text)) return Bad("--max-temp: \"" + text + "\" is not a number");
    // The same cut of a leading plus as in IsWholeNumber(): "+1200" is read as "1200". Without it
    // from_chars would fail and leave the value at 0.
    const std::string_view digits =
        std::string_view(text).substr(!text.empty() && text.front() == '+' ? 1 : 0);
    double value = 0.0;
    // The outcome needs no check, since IsWholeNumber() has already read the same characters to
    // their end.
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The bound itself is refused: 25 fails and 25.5 passes.
    if (!(value > 25.0)) {
        return Bad("--max-temp: " + text + " is not above the room (25 \u00b0C)");
    }
    into.maxTemperatureC = value;
    return std::nullopt;
}

// Tells a serial number, even a mistyped one, from a port name: digits and hyphens only. An empty
// text passes as well, so --connect tests for that itself, and for --model SerialNumber() refuses
// it by its length.
bool IsSerialShape(const std::string& text) {
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || c == '-')) return false;
    }
    return true;
}

// Brings both spellings to one form, so "12345678901" and "12-34567-8901" give the same
// "12-34567-8901". Nullopt for anything else.
std::optional<std::string> SerialNumber(const std::string& text) {
    std::string digits;
    if (text.size() == 13) {
        // With 13 characters the hyphens must stand at positions 2 and 8, counted from 0. The
        // digits are then taken from 0 to 1, 3 to 7 and 9 to 12, which makes 2 + 5 + 4 = 11.
        if (text[2] != '-' || text[8] != '-') return std::nullopt;
        digits = text.substr(0, 2) + text.substr(3, 5) + text.substr(9, 4);
    } else {
        digits = text;
    }
    if (digits.size() != 11) return std::nullopt;
    // Needed even after IsSerialShape(): a text of 11 characters may still hold hyphens, and a
    // hyphen may stand among the digit groups of the long form.
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return digits.substr(0, 2) + "-" + digits.substr(2, 5) + "-" + digits.substr(7, 4);
}

// Tab and line break count too, being below 0x20. Names that pass here can be put into a one-line
// message without breaking it.
bool HasControlCharacter(const QString& text) {
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
    }
    return false;
}

// --- Tuning: --autotune, --gain-schedule, --output, --tune-rule, --apply ---

struct TuningOptions {
    // The option objects are members because they are used twice: All() hands them to the parser
    // before it parses, and Read() asks the parser for them afterwards.
    QCommandLineOption autotune{QStringLiteral("autotune"),
                                QStringLiteral("After connecting, runs the relay autotune at this "
                                               "temperature and prints Kp, Ti and Td."),
                                QStringLiteral("DEGC")};
    QCommandLineOption gainSchedule{
        QStringLiteral("gain-schedule"),
        QStringLiteral("After connecting, autotunes at each of these rising temperatures and "
                       "writes the gain-schedule file named by --output."),
        QStringLiteral("T1,T2,...")};
    QCommandLineOption output{
        QStringLiteral("output"),
        QStringLiteral("The file --gain-schedule, --report or --export-csv writes."),
        QStringLiteral("FILE")};
    QCommandLineOption rule{QStringLiteral("tune-rule"),
                            QStringLiteral("How the measurement becomes PID values (default "
                                           "no-overshoot)."),
                            QStringLiteral("no-overshoot|some-overshoot|classic")};
    QCommandLineOption apply{
        QStringLiteral("apply"),
        QStringLiteral("Puts the tuned values into the fields, ticks the three Use? boxes and "
                       "keeps them in the settings file.")};

    QList<QCommandLineOption> All() const { return {autotune, gainSchedule, output, rule, apply}; }

    // Must run after mode, start, resume, reportRun and exportCsvRun are set in the result,
    // because the checks below read them. Nullopt means that all is well.
    std::optional<CommandLineExit> Read(const QCommandLineParser& parser,
                                        CommandLine& result) const {
        // Only options with a value are listed, as the parser's value() would quietly take the
        // last one given. --apply is a plain switch, so giving it twice changes nothing.
        for (const QCommandLineOption* option : {&autotune, &gainSchedule, &output, &rule}) {
            if (parser.values(*option).size() > 1) {
                return Bad("--" + option->names().front().toStdString() +
                           " is given more than once");
            }
        }
        if (parser.isSet(autotune)) {
            const std::string text = parser.value(autotune).toStdString();
            if (!IsWholeNumber(text)) return Bad("--autotune: \"" + text + "\" is not a number");
            result.autotuneC = common::LeadingNumber(text);
        }
        if (parser.isSet(gainSchedule)) {
            if (result.autotuneC) return Bad("--autotune and --gain-schedule exclude each other");
            // Empty parts are kept by split(), so a trailing comma as in "600,800," yields an
            // empty third item and is refused as not a number. Blanks around an item are trimmed,
            // so "600, 800" is fine.
            const QStringList items = parser.value(gainSchedule).split(QLatin1Char(','));
            for (const QString& item : items) {
                const std::string text = item.trimmed().toStdString();
                if (!IsWholeNumber(text)) {
                    return Bad("--gain-schedule: \"" + text + "\" is not a number");
                }
                result.gainSchedule.push_back(common::LeadingNumber(text));
            }
            if (result.gainSchedule.size() < 2) {
                return Bad("--gain-schedule: give at least 2 temperatures");
            }
            // Each temperature is compared with the one before it, and equal ones are refused too.
            // With 600,800,700 the step i = 1 passes (800 > 600) and i = 2 fails (700 is not above
            // 800).
            for (std::size_t i = 1; i < result.gainSchedule.size(); ++i) {
                if (!(result.gainSchedule[i] > result.gainSchedule[i - 1])) {
                    return Bad("--gain-schedule: the temperatures must rise from one to the next");
                }
            }
        }
        // Fixed only now, when both tuning options have been read; --tune-rule, --apply and the
        // check against the heater options depend on it.
        const bool tuning = result.autotuneC || !result.gainSchedule.empty();
        if (parser.isSet(output)) {
            // --autotune is not among these: it prints its values and writes no file. The other
            // way round, the branches below refuse each of the three file-writing options when
            // --output is missing.
            if (result.gainSchedule.empty() && !result.reportRun && !result.exportCsvRun) {
                return Bad("--output needs --gain-schedule LIST, --report RUN or --export-csv RUN");
            }
            const QString value = parser.value(output);
            if (value.isEmpty()) return Bad("--output: the file name is empty");
            if (HasControlCharacter(value)) {
                return Bad("--output: the file name holds a control character");
            }
            result.outputFile = value.toStdString();
        } else if (!result.gainSchedule.empty()) {
            return Bad("--gain-schedule needs --output FILE");
        } else if (result.reportRun) {
            return Bad("--report needs --output FILE.pdf");
        } else if (result.exportCsvRun) {
            return Bad("--export-csv needs --output FILE");
        }
        if (parser.isSet(rule)) {
            if (!tuning) return Bad("--tune-rule needs --autotune DEGC or --gain-schedule LIST");
            // The rule's name with hyphens for spaces, or quoted with its spaces.
            const std::string name =
                parser.value(rule).replace(QLatin1Char('-'), QLatin1Char(' ')).toStdString();
            // The name is looked up with spaces, so "no-overshoot" is sought as "no overshoot".
            // The message below quotes the text as it was typed.
            result.tuneRule = control::TuneRuleFromName(name);
            if (!result.tuneRule) {
                return Bad("--tune-rule: \"" + parser.value(rule).toStdString() +
                           "\" is not no-overshoot, some-overshoot, classic, model-no-overshoot or "
                           "model-fast");
            }
        }
        // Set before the check, so that --apply without a tuning run is refused instead of being
        // ignored.
        result.apply = parser.isSet(apply);
        if (result.apply && !tuning) {
            return Bad("--apply needs --autotune DEGC or --gain-schedule LIST");
        }
        // The tuning run decides the heater itself, from the power mode Off.
        if (tuning && (result.mode || result.start || result.resume)) {
            // The message names one clash only, looking at the mode first, then the start, then
            // the resume.
            return Bad(std::string(result.autotuneC ? "--autotune" : "--gain-schedule") +
                       " drives the heater itself; it cannot be given with " +
                       (result.mode    ? "--mode"
                        : result.start ? "--start"
                                       : "--resume"));
        }
        return std::nullopt;
    }
};

}  // namespace

// Returns either the complete result or the exit to take, and prints nothing itself. To add an
// option, declare it, hand it to the parser, read it, and then look through the repeat check and
// the exclusion checks near the end, which list their options by hand.
std::variant<CommandLine, CommandLineExit> ParseCommandLine(const QStringList& arguments,
                                                            const QString& version) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs a thermocouple temperature-controller board. Without options it starts with the "
        "connection panel; the options do what the operator's clicks would, in that order."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help and ends."));
    const QCommandLineOption versionOption(QStringLiteral("version"),
                                           QStringLiteral("Shows the version and ends."));
    const QCommandLineOption config(QStringLiteral("config"),
                                    QStringLiteral("This instance's settings file."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption connect(
        QStringLiteral("connect"),
        QStringLiteral("Searches for boards at start and connects to the one with this serial "
                       "number (12-34567-8901 or 12345678901), on this port, or the first found."),
        QStringLiteral("SERIAL|PORT|first"));
    const QCommandLineOption mode(QStringLiteral("mode"), QStringLiteral("The power mode."),
                                  QStringLiteral("off|pid|manual"));
    const QCommandLineOption power(QStringLiteral("power"),
                                   QStringLiteral("The manual power, 0 to 100 percent."),
                                   QStringLiteral("PERCENT"));
    const QCommandLineOption setpoint(QStringLiteral("setpoint"),
                                      QStringLiteral("The manual setpoint in degrees C."),
                                      QStringLiteral("DEGC"));
    const QCommandLineOption program(QStringLiteral("program"),
                                     QStringLiteral("Loads this setpoint program."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption start(QStringLiteral("start"),
                                   QStringLiteral("Starts the loaded program."));
    const QCommandLineOption log(QStringLiteral("log"),
                                 QStringLiteral("Starts logging to this file."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption columns(
        QStringLiteral("columns"),
        QStringLiteral("The logged columns, a comma-separated subset of "
                       "time,ambient,process,setpoint,power (without it, the stored columns)."),
        QStringLiteral("LIST"));
    const QCommandLineOption resume(
        QStringLiteral("resume"),
        QStringLiteral("Takes up an unfinished run from its journal at once."));
    // The broker: publishing for this run.
    const QCommandLineOption broker(
        QStringLiteral("broker"),
        QStringLiteral("Publishes readings and events to this MQTT broker for this run "
                       "(mqtts:// for TLS; the settings file keeps its own)."),
        QStringLiteral("mqtt://HOST:PORT"));
    const QCommandLineOption brokerUser(
        QStringLiteral("broker-user"),
        QStringLiteral("The user name for --broker; the password comes from the password file "
                       "of the settings or the THERMOKIT_BROKER_PASSWORD environment variable."),
        QStringLiteral("NAME"));
    const QCommandLineOption noWindow(
        QStringLiteral("no-window"),
        QStringLiteral("Runs the furnace without a window: no display or desktop session needed; "
                       "needs --connect, --resume, --autotune or --gain-schedule."));
    const QCommandLineOption model(
        QStringLiteral("model"),
        QStringLiteral("Prints the furnace model stored for the board with this serial number "
                       "(its tuning runs' measurements and the heating rates its runs showed) "
                       "and exits; needs no board and no window."),
        QStringLiteral("SERIAL"));
    // The run store.
    const QCommandLineOption runsFile(
        QStringLiteral("runs"),
        QStringLiteral("The run store every run is recorded in (default: runs.sqlite in the "
                       "user's data folder)."),
        QStringLiteral("FILE"));
    const QCommandLineOption listRuns(
        QStringLiteral("list-runs"),
        QStringLiteral("Prints a line per stored run (number, start, program, top temperature, "
                       "duration, how it ended, energy) and exits; needs no board and no window."));
    const QCommandLineOption report(
        QStringLiteral("report"),
        QStringLiteral("Writes the report of this run (latest or its number) as PDF to --output "
                       "and exits; needs no board and no window."),
        QStringLiteral("RUN"));
    const QCommandLineOption exportCsv(
        QStringLiteral("export-csv"),
        QStringLiteral("Writes the samples of this run (latest or its number) as tab-separated "
                       "text to --output and exits; needs no board and no window."),
        QStringLiteral("RUN"));
    const QCommandLineOption startAtTemperature(
        QStringLiteral("start-at-temperature"),
        QStringLiteral("Starts the loaded program where its curve first reaches the furnace's "
                       "temperature, skipping what lies behind (a furnace still hot from a "
                       "firing); instead of --start."));
    const QCommandLineOption startAtOption(
        QStringLiteral("start-at"),
        QStringLiteral("Starts the loaded program at WHEN, waiting with the heater in its mode "
                       "until then: HH:MM (the next such local time), +N (in N hours), +H:MM (in "
                       "hours and minutes) or YYYY-MM-DDTHH:MM; at most 7 days ahead. Instead of "
                       "--start; with --start-at-temperature it starts at the furnace's "
                       "temperature when the time comes."),
        QStringLiteral("WHEN"));
    const QCommandLineOption testAlarm(
        QStringLiteral("test-alarm"),
        QStringLiteral("Sends a test alarm through every way of telling a person that the "
                       "settings turn on (desktop, sound, push, broker), says how each went and "
                       "exits; needs no board and no window."));
    const QCommandLineOption maxTemp(
        QStringLiteral("max-temp"),
        QStringLiteral("The furnace's maximum temperature in degrees C, kept for the board "
                       "connected: the over-temperature limit where it is the lowest; heat is "
                       "refused until one is set."),
        QStringLiteral("DEGC"));
    parser.addOption(maxTemp);
    parser.addOptions(
        {help,  versionOption,      config,   connect, mode,      power,     setpoint,     program,
         start, startAtTemperature, log,      columns, resume,    broker,    brokerUser,   noWindow,
         model, runsFile,           listRuns, report,  exportCsv, testAlarm, startAtOption});
    // Registered before parse() like the rest, but read near the end of this function.
    const TuningOptions tuning;
    parser.addOptions(tuning.All());

    // parse(), unlike process(), neither prints nor ends the application. An unknown option or a
    // missing value comes back as text, and help and version are left to the lines below.
    if (!parser.parse(arguments)) return Bad(parser.errorText().toStdString());
    if (!parser.positionalArguments().isEmpty()) {
        return Bad("unexpected argument \"" + parser.positionalArguments().front().toStdString() +
                   "\" (see --help)");
    }
    // Help and version are answered before any value is looked at, so "--help --power abc" still
    // shows the help. An option unknown to the parser has already been refused above. With both
    // given, help wins.
    if (parser.isSet(help)) return CommandLineExit{0, parser.helpText().toStdString()};
    if (parser.isSet(versionOption)) {
        return CommandLineExit{0, "Thermokit " + version.toStdString() + "\n"};
    }
    // value() would take the last of several values without a word, so a repeated option is
    // refused. The switches without a value are left out, and options missing here that need the
    // check have it where they are read.
    for (const QCommandLineOption* option : {&config, &connect, &mode, &power, &setpoint, &program,
                                             &log, &columns, &broker, &brokerUser}) {
        if (parser.values(*option).size() > 1) {
            return Bad("--" + option->names().front().toStdString() + " is given more than once");
        }
    }

    CommandLine result;
    if (auto bad = ParseMaxTemperature(parser, maxTemp, result)) return *bad;
    // Shared by the options that name a file. It looks at the text only, and leaves the target
    // unset when the option is not given, which later checks use to tell whether there is a file.
    auto path = [&](const QCommandLineOption& option,
                    std::optional<std::string>& into) -> std::optional<CommandLineExit> {
        if (!parser.isSet(option)) return std::nullopt;
        const QString value = parser.value(option);
        const std::string name = "--" + option.names().front().toStdString();
        if (value.isEmpty()) return Bad(name + ": the file name is empty");
        if (HasControlCharacter(value))
            return Bad(name + ": the file name holds a control character");
        into = value.toStdString();
        return std::nullopt;
    };
    if (auto bad = path(config, result.configFile)) return *bad;

    if (parser.isSet(connect)) {
        const QString value = parser.value(connect);
        const std::string text = value.toStdString();
        // The order decides the meaning. "first" is a keyword; digits and hyphens alone must be a
        // serial number, so "12-345" is refused and not tried as a port; an empty text or one with
        // control characters is refused; what remains, such as "/dev/ttyUSB0", is a port.
        if (text == "first") {
            result.connect = ConnectTarget{ConnectTarget::Kind::kFirst, {}};
        } else if (!text.empty() && IsSerialShape(text)) {
            const auto serial = SerialNumber(text);
            if (!serial) {
                return Bad("--connect: \"" + text +
                           "\" is not a serial number (12-34567-8901 or 12345678901)");
            }
            // Holds the form with hyphens whichever way the number was typed.
            result.connect = ConnectTarget{ConnectTarget::Kind::kSerial, *serial};
        } else if (text.empty() || HasControlCharacter(value)) {
            return Bad("--connect: give a serial number, a port or first");
        } else {
            result.connect = ConnectTarget{ConnectTarget::Kind::kPort, text};
        }
    }

    if (parser.isSet(mode)) {
        const QString value = parser.value(mode);
        if (const auto named = control::PowerModeFromName(value.toStdString())) {
            result.mode = *named;
        } else {
            return Bad("--mode: \"" + value.toStdString() + "\" is not off, pid or manual");
        }
    }
    if (parser.isSet(power)) {
        // FieldValue() gives either the caption or the refusal; the caption is kept as text for
        // the field. The setpoint below goes the same way with another check.
        auto value = FieldValue("power", parser.value(power), common::FieldCheck::kManualPower);
        if (auto* bad = std::get_if<CommandLineExit>(&value)) return *bad;
        result.power = std::get<std::string>(value);
    }
    if (parser.isSet(setpoint)) {
        auto value = FieldValue("setpoint", parser.value(setpoint), common::FieldCheck::kNone);
        if (auto* bad = std::get_if<CommandLineExit>(&value)) return *bad;
        result.setpoint = std::get<std::string>(value);
    }

    if (auto bad = path(program, result.programFile)) return *bad;
    result.start = parser.isSet(start);
    // The program file has to be read before this point, as the start options test whether it is
    // set.
    if (result.start && !result.programFile) return Bad("--start needs --program FILE");
    result.startAtTemperature = parser.isSet(startAtTemperature);
    if (result.startAtTemperature) {
        if (result.start) return Bad("--start and --start-at-temperature exclude each other");
        if (!result.programFile) return Bad("--start-at-temperature needs --program FILE");
        // Starting at the temperature is a start too, so the checks of result.start further down
        // (against --resume and against tuning) cover it. This comes after the test against
        // --start, which would otherwise refuse every use of the option.
        result.start = true;
    }

    if (parser.isSet(startAtOption)) {
        // Asks the parser and not result.start, because --start-at-temperature has set that field
        // and may be combined with --start-at.
        if (parser.isSet(start)) return Bad("--start and --start-at exclude each other");
        if (!result.programFile) return Bad("--start-at needs --program FILE");
        if (parser.values(startAtOption).size() > 1)
            return Bad("--start-at is given more than once");
        const std::string when = parser.value(startAtOption).toStdString();
        // Worked out here only to refuse a bad time at once. The result keeps the typed text and
        // drops the computed time, so an offset such as "+8" is not yet tied to a moment.
        const auto at = StartAtTime(when, QDateTime::currentDateTime());
        if (const auto* why = std::get_if<std::string>(&at)) return Bad("--start-at: " + *why);
        result.startAt = when;
    }

    if (auto bad = path(log, result.logFile)) return *bad;
    if (parser.isSet(columns)) {
        // Relies on the log file having been read just above.
        if (!result.logFile) return Bad("--columns needs --log FILE");
        std::string why;
        result.columns = control::ParseLogColumnList(parser.value(columns).toStdString(), why);
        if (!result.columns) return Bad("--columns: " + why);
    }

    result.resume = parser.isSet(resume);
    // Needs a check of its own, since --start-at alone leaves result.start false. It comes first
    // so that --start-at together with --start-at-temperature gets the message that names
    // --start-at.
    if (result.resume && result.startAt) {
        return Bad("--resume takes up the run in its journal; it cannot be given with --start-at");
    }
    if (result.resume && result.start) {
        return Bad("--resume takes up the run in its journal; it cannot be given with --start");
    }
    result.noWindow = parser.isSet(noWindow);
    if (parser.isSet(model)) {
        const std::string text = parser.value(model).toStdString();
        // No port is possible here, so a text of any other shape is refused. The stored number has
        // the same form with hyphens as the one from --connect.
        const auto serial = IsSerialShape(text) ? SerialNumber(text) : std::nullopt;
        if (!serial) {
            return Bad("--model: \"" + text +
                       "\" is not a serial number (12-34567-8901 or 12345678901)");
        }
        result.modelSerial = *serial;
    }

    // The broker: its URL now, the whole network settings once config.ini is read.
    if (parser.isSet(broker)) {
        // Only the address is judged here. Whether it goes together with the stored user, password
        // file and so on is decided in BrokerSettingsForRun().
        const telemetry::BrokerUrlResult url =
            telemetry::ParseBrokerUrl(parser.value(broker).toStdString());
        if (!url.address) return Bad("--broker: " + url.reason);
        result.broker = url.address;
    }
    if (parser.isSet(brokerUser)) {
        // The user name only replaces the stored one along with a broker address, so alone it
        // would have no effect.
        if (!result.broker) return Bad("--broker-user needs --broker mqtt://HOST:PORT");
        const QString user = parser.value(brokerUser);
        if (user.isEmpty()) return Bad("--broker-user: the user name is empty");
        if (HasControlCharacter(user)) {
            return Bad("--broker-user: the user name holds a control character");
        }
        result.brokerUser = user.toStdString();
    }
    // The same repeat check as above, for the options of the run store; --list-runs is a switch
    // and needs none.
    for (const QCommandLineOption* option : {&runsFile, &report, &exportCsv}) {
        if (parser.values(*option).size() > 1) {
            return Bad("--" + option->names().front().toStdString() + " is given more than once");
        }
    }
    if (parser.isSet(runsFile)) {
        const QString value = parser.value(runsFile);
        if (value.isEmpty()) return Bad("--runs: the file name is empty");
        if (HasControlCharacter(value))
            return Bad("--runs: the file name holds a control character");
        result.runsFile = value.toStdString();
    }
    result.listRuns = parser.isSet(listRuns);
    result.testAlarm = parser.isSet(testAlarm);
    // Both options take the same kind of value, so one loop pairs each with the field it fills.
    // The text is stored as given, apart from blanks around it.
    for (const auto& [option, into] :
         {std::pair{&report, &result.reportRun}, std::pair{&exportCsv, &result.exportCsvRun}}) {
        if (!parser.isSet(*option)) continue;
        const std::string text = parser.value(*option).trimmed().toStdString();
        if (text != "latest" && !IsWholeNumber(text)) {
            return Bad("--" + option->names().front().toStdString() + ": \"" + text +
                       "\" is neither latest nor a run's number");
        }
        *into = text;
    }
    // Each option that is given counts 1, and more than one is refused: --list-runs with --report
    // latest makes 1 + 1 + 0 = 2.
    if (int(result.listRuns) + int(result.reportRun.has_value()) +
            int(result.exportCsvRun.has_value()) >
        1) {
        return Bad("--list-runs, --report and --export-csv exclude each other");
    }
    // Placed here because --output is judged by reportRun and exportCsvRun, set just above, and
    // before the exclusion checks below, which need autotuneC and gainSchedule.
    if (auto bad = tuning.Read(parser, result)) return *bad;
    if (result.testAlarm &&
        (result.connect || result.resume || result.autotuneC || !result.gainSchedule.empty() ||
         result.modelSerial || result.RunStoreOnly())) {
        return Bad(
            "--test-alarm only sends a test alarm: it excludes --connect, --resume, "
            "--autotune, --gain-schedule, --model and the run store's options");
    }
    if (result.RunStoreOnly() && (result.connect || result.resume || result.autotuneC ||
                                  !result.gainSchedule.empty() || result.modelSerial)) {
        return Bad(
            "--list-runs, --report and --export-csv only read the run store: they exclude "
            "--connect, --resume, --autotune, --gain-schedule and --model");
    }
    // Without a window the board must follow from the options: from --connect, the journal of
    // --resume or a tuning run. The options that only read the run store need no board and pass.
    if (result.noWindow && !result.connect && !result.resume && !result.autotuneC &&
        result.gainSchedule.empty() && !result.RunStoreOnly()) {
        return Bad(
            "--no-window needs --connect, --resume, --autotune or --gain-schedule: "
            "without a window there is no other way to choose a board");
    }
    return result;
}

// Gives the local time that the text means, or the reason why it is refused. The present time is a
// parameter, so the result depends on the arguments alone. The leading plus is tested first, then
// the "T" of a date, and what is left must be a clock time.
std::variant<QDateTime, std::string> StartAtTime(const std::string& when, const QDateTime& now) {
    const QString text = QString::fromStdString(when).trimmed();
    const QDateTime local = now.toLocalTime();
    const std::string shapes = "give HH:MM, +N hours, +H:MM or YYYY-MM-DDTHH:MM";
    QDateTime at;
    if (text.startsWith(QLatin1Char('+'))) {
        // One to three digits of hours and, after a colon, exactly two of minutes: "+8" is 8
        // hours, "+1:30" is 1 * 3600 + 30 * 60 = 5400 seconds. The pattern lets "+1:75" through,
        // so the minutes are checked below.
        static const QRegularExpression kOffset(QStringLiteral("^\\+(\\d{1,3})(?::(\\d{2}))?$"));
        const auto m = kOffset.match(text);
        if (!m.hasMatch()) return "\"" + when + "\" is not a time (" + shapes + ")";
        const int hours = m.captured(1).toInt();
        const int minutes = m.captured(2).isEmpty() ? 0 : m.captured(2).toInt();
        if (minutes > 59) return "\"" + when + "\": the minutes must be below 60";
        if (hours == 0 && minutes == 0) return "\"" + when + "\" is now: use --start";
        // Counts elapsed seconds, so "+8" is eight real hours even when the clocks change in
        // between.
        at = local.addSecs(static_cast<qint64>(hours) * 3600 + minutes * 60);
    } else if (text.contains(QLatin1Char('T'))) {
        // Tried with seconds first and then without; the first format that fits the whole text
        // ends the loop. If neither fits, the last try leaves an invalid time, which is refused
        // below.
        for (const QString& format :
             {QStringLiteral("yyyy-MM-ddTHH:mm:ss"), QStringLiteral("yyyy-MM-ddTHH:mm")}) {
            at = QDateTime::fromString(text, format);
            if (at.isValid()) break;
        }
        if (!at.isValid()) return "\"" + when + "\" is not a time (" + shapes + ")";
    } else {
        static const QRegularExpression kClock(
            QStringLiteral("^(\\d{1,2}):(\\d{2})(?::(\\d{2}))?$"));
        const auto m = kClock.match(text);
        // A text that does not match gives a null QTime, and "25:00" matches but gives an invalid
        // one, so the single test below refuses both.
        const QTime time = m.hasMatch() ? QTime(m.captured(1).toInt(), m.captured(2).toInt(),
                                                m.captured(3).isEmpty() ? 0 : m.captured(3).toInt())
                                        : QTime();
        if (!time.isValid()) return "\"" + when + "\" is not a time (" + shapes + ")";
        at = QDateTime(local.date(), time);
        // A clock time means its next occurrence. At 14:00, "15:30" is today, while "13:00" and
        // "14:00" itself are tomorrow. The day is added to the date and not as 24 hours, so the
        // clock time holds when the clocks change.
        if (at <= local) at = QDateTime(local.date().addDays(1), time);
    }
    // Mainly for the form with a date, which may name any day. A time equal to the present one
    // counts as passed.
    if (at <= local) return "\"" + when + "\" has already passed";
    // The limit is 7 * 24 = 168 hours and is itself allowed: "+168" passes and "+169" is refused.
    if (local.msecsTo(at) > 7LL * 24 * 3600 * 1000) {
        return "\"" + when + "\" is more than 7 days ahead";
    }
    return at;
}

// Works on a copy, so the stored settings stay as they are. Without --broker they are returned as
// stored, with no check here; with it, the merged settings are checked as a whole and a refusal
// comes back as text.
std::variant<common::NetworkSettings, std::string> BrokerSettingsForRun(
    const CommandLine& c, const common::NetworkSettings& stored, const telemetry::GetEnv& env) {
    common::NetworkSettings settings = stored;
    if (!c.broker) return settings;
    settings.publish = true;
    settings.host = c.broker->host;
    settings.port = c.broker->port;
    settings.tls = c.broker->tls;
    // Without --broker-user the stored user name stays in force, even for another host.
    if (c.brokerUser) settings.user = *c.brokerUser;
    if (auto refused = telemetry::CheckNetworkSettings(settings, env)) {
        return "Thermokit: --broker: " + refused->reason;
    }
    return settings;
}

// Looks at the disk for the files that the options name and returns the first problem as a
// complete message, or nullopt. It creates nothing itself.
std::optional<std::string> CheckCommandLineFiles(const CommandLine& c) {
    if (c.configFile) {
        const QFileInfo info(QString::fromStdString(*c.configFile));
        // A settings file may be missing as long as its folder exists, but one that is there must
        // be a regular, readable file.
        if (info.exists() && (!info.isFile() || !info.isReadable())) {
            return "Thermokit: --config: " + *c.configFile + " is not a readable file";
        }
        if (!info.exists() && !info.absoluteDir().exists()) {
            return "Thermokit: --config: the folder of " + *c.configFile + " does not exist";
        }
    }
    if (c.programFile) {
        const QFileInfo info(QString::fromStdString(*c.programFile));
        // The whole program is loaded just to learn whether it can be, and the table is dropped
        // again. A faulty file is thus told by this check, with the loader's own message.
        const auto table = control::LoadProgramFile(*c.programFile, info.fileName().toStdString());
        if (!table.Ok()) return "Thermokit: --program: " + table.Error().Message();
    }
    if (c.logFile) {
        const QFileInfo info(QString::fromStdString(*c.logFile));
        if (info.exists() && !info.isFile()) {
            return "Thermokit: --log: " + *c.logFile + " is not a file";
        }
        // absoluteDir() resolves a bare file name against the current folder, so "run.log" needs
        // no path. The file itself may be missing.
        if (!info.absoluteDir().exists()) {
            return "Thermokit: --log: the folder of " + *c.logFile + " does not exist";
        }
    }
    // ParseCommandLine() allows --output only with a schedule, a report or an export. With neither
    // of the last two it must be the schedule file, which has a check of its own.
    if (c.outputFile && !c.reportRun && !c.exportCsvRun) {
        if (auto error = control::CheckScheduleOutput(*c.outputFile)) {
            return "Thermokit: --output: " + error->message;
        }
    } else if (c.outputFile) {
        const QFileInfo info(QString::fromStdString(*c.outputFile));
        if (info.exists() && !info.isFile()) {
            return "Thermokit: --output: " + *c.outputFile + " is not a file";
        }
        if (!info.absoluteDir().exists()) {
            return "Thermokit: --output: the folder of " + *c.outputFile + " does not exist";
        }
    }
    if (c.runsFile) {
        const QFileInfo info(QString::fromStdString(*c.runsFile));
        if (info.exists() && !info.isFile()) {
            return "Thermokit: --runs: " + *c.runsFile + " is not a file";
        }
        if (!info.absoluteDir().exists()) {
            return "Thermokit: --runs: the folder of " + *c.runsFile + " does not exist";
        }
        // Reading needs a store that is already there. For other uses a missing file passes,
        // provided that its folder exists.
        if (c.RunStoreOnly() && !info.exists()) {
            return "Thermokit: --runs: " + *c.runsFile + " does not exist";
        }
    }
    return std::nullopt;
}

}  // namespace tk::app
