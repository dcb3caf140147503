#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <variant>

#include "app/commandline.h"
#include "app/installlayout.h"
#include "app/instancelock.h"
#include "app/terminationsignals.h"
#include "common/clock.h"
#include "device/heaterguard.h"
#include "furnace/furnace.h"
#include "furnace/startup.h"
#include "runs/runreport.h"
#include "runs/runstore.h"
#include "settings/settingsfile.h"
#include "station/runkeeper.h"
#include "ui/controller.h"
#include "ui/journalquestion.h"
#include "ui/mainwindow.h"

namespace {

// --help and --version answer on standard output without a display; every other argument is
// read once the toolkit has taken its own (-platform, -display and the like).
bool AsksForHelpOrVersion(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        for (const char* option :
             {"-h", "--help", "-help", "-?", "--help-all", "-v", "--version"}) {
            if (std::strcmp(argv[i], option) == 0) return true;
        }
    }
    return false;
}

QString VersionText() {
    return tk::app::ProgramVersion() + QStringLiteral(" (commit ") + tk::app::BuildCommit() +
           QLatin1Char(')');
}

// Prints the command line's own answer (help, version or a refusal) and gives its status.
int Answer(const tk::app::CommandLineExit& exit) {
    std::FILE* to = exit.status == 0 ? stdout : stderr;
    std::fputs(exit.text.c_str(), to);
    if (!exit.text.empty() && exit.text.back() != '\n') std::fputc('\n', to);
    return exit.status;
}

int Refuse(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return tk::app::kBadCommandLine;
}

void Say(const std::string& line) {
    std::fprintf(stderr, "Thermokit: %s\n", line.c_str());
    std::fflush(stderr);
}

// The heater guard beside Thermokit (installed: in the helper folder).
QString GuardProgram() {
    return tk::device::HeaterGuard::ProgramPathFor(QCoreApplication::applicationDirPath(),
                                                   tk::app::HelperFolderFromProgramFolder());
}

// True when an argument is --name or --name=VALUE.
bool HasOption(int argc, char** argv, const char* name) {
    const std::size_t length = std::strlen(name);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], name, length) == 0 &&
            (argv[i][length] == '\0' || argv[i][length] == '=')) {
            return true;
        }
    }
    return false;
}

// Without a window, and for --model, which only reads a file, no display is needed.
bool NeedsNoDisplay(int argc, char** argv) {
    return HasOption(argc, argv, "--no-window") || HasOption(argc, argv, "--model") ||
           HasOption(argc, argv, "--list-runs") || HasOption(argc, argv, "--export-csv") ||
           HasOption(argc, argv, "--test-alarm");
}

// A report is drawn (fonts, a chart) but shown nowhere: no display is needed either.
bool DrawsWithoutDisplay(int argc, char** argv) { return HasOption(argc, argv, "--report"); }

// The run store: --runs; beside a settings file the command line chose (a furnace of its own);
// else runs.sqlite in the user's data folder.
QString RunStorePath(const tk::app::CommandLine& commandLine, const QString& settingsPath) {
    if (commandLine.runsFile) {
        return QFileInfo(QString::fromStdString(*commandLine.runsFile)).absoluteFilePath();
    }
    if (commandLine.configFile) {
        return QFileInfo(settingsPath).absoluteDir().filePath(QStringLiteral("runs.sqlite"));
    }
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    return QDir(folder).filePath(QStringLiteral("runs.sqlite"));
}

// The heater's rated power and the price of a kWh as the settings file holds them (defaults when
// it holds none), for the energy in --list-runs and --report.
void ReadCostSettings(const QString& settingsPath, tk::runs::ReportOptions& options) {
    tk::control::OperatorFields fields;
    tk::control::OperatorChoices choices;
    tk::logging::LogColumns columns;
    tk::chart::ChartSettingsText boxes;
    if (QFileInfo::exists(settingsPath))
        (void)tk::settings::LoadSettings(settingsPath, {fields, choices, columns, boxes});
    options.ratedWatts = choices.ratedHeaterWatts;
    options.pricePerKwh = choices.pricePerKwh;
    options.bandC = choices.holdbackBand > 0 ? choices.holdbackBand : options.bandC;
}

// --list-runs, --report, --export-csv: the run store alone, read-only, no board, no settings
// written.
int AskRunStore(const tk::app::CommandLine& commandLine, const QString& storePath,
                const QString& settingsPath) {
    if (!QFileInfo::exists(storePath)) {
        Say("no runs are on record yet (" + storePath.toStdString() + ")");
        return 1;
    }
    tk::runs::RunStoreOpened opened =
        tk::runs::RunStore::Open(storePath.toStdString(), tk::runs::RunStore::Mode::kReadOnly);
    if (!opened.store) {
        Say(opened.error ? opened.error->message : "the run store cannot be read");
        return 1;
    }
    tk::runs::RunStore& store = *opened.store;
    if (commandLine.listRuns) {
        tk::runs::ReportOptions cost;
        ReadCostSettings(settingsPath, cost);
        const std::string text = tk::runs::ListRunsText(store, {}, cost.ratedWatts);
        if (text.empty()) {
            Say("no runs are on record in " + storePath.toStdString());
            return 0;
        }
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    const std::string output =
        QFileInfo(QString::fromStdString(commandLine.outputFile.value_or(std::string())))
            .absoluteFilePath()
            .toStdString();
    tk::common::ActionError error;
    const std::string name = commandLine.reportRun ? *commandLine.reportRun
                                                   : commandLine.exportCsvRun.value_or("latest");
    const auto id = tk::runs::ResolveRun(store, name, error);
    if (!id) {
        Say(error.message);
        return 1;
    }
    std::optional<tk::common::ActionError> failed;
    if (commandLine.reportRun) {
        tk::runs::ReportOptions options;
        options.version = VersionText().toStdString();
        options.settingsPath = settingsPath.toStdString();
        ReadCostSettings(settingsPath, options);
        failed = tk::runs::WriteReport(store, *id, output, options);
    } else {
        failed = tk::runs::ExportCsv(store, *id, output);
    }
    if (failed) {
        Say(failed->message);
        return 1;
    }
    std::printf("run %lld written to %s\n", static_cast<long long>(*id), output.c_str());
    return 0;
}

// --model SERIAL: the furnace model stored beside the settings file, on standard output.
int PrintModel(const QString& settingsPath, const std::string& serial) {
    const auto path =
        tk::furnace::Furnace::KnowledgePathFor(settingsPath, QString::fromStdString(serial));
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        Say("--model: no furnace model is stored for board " + serial + " (" + path.string() +
            "): it has not been tuned or run at high power yet");
        return 1;
    }
    const tk::control::KnowledgeLoad loaded = tk::control::LoadFurnaceKnowledge(path);
    if (!loaded.knowledge) {
        Say("--model: " + (loaded.error ? loaded.error->message : std::string("unreadable")));
        return 1;
    }
    std::printf("board %s\n%s", serial.c_str(),
                tk::furnace::FurnaceKnowledgeLines(*loaded.knowledge).c_str());
    return 0;
}

// --test-alarm: the settings' alarms told once, a critical test alarm; the push is waited for
// (it says whether it went through), the others are handed to their services.
int SendTestAlarm(QCoreApplication& app, const tk::common::Clock& clock,
                  const QString& settingsPath) {
    tk::furnace::Furnace::Options options;
    options.settingsPath = settingsPath;
    options.sleepLock = false;
    options.alarms = true;
    tk::furnace::Furnace furnace(clock, std::move(options));
    int status = 0;
    QObject::connect(&furnace, &tk::furnace::Furnace::failed,
                     [&status](const tk::common::ActionError& error) {
                         Say(error.message);
                         status = 1;
                     });
    if (auto error = furnace.Load()) Say(error->message + " " + error->reason);
    tk::alarms::AlarmCenter& center = *furnace.Alarms();
    const tk::common::AlarmSettings& settings = center.Settings();
    const bool push = center.Push().Enabled();
    bool answered = false;
    QObject::connect(&center.Push(), &tk::alarms::PushNotifier::delivered, &app, [&] {
        answered = true;
        Say("--test-alarm: the push went through");
        QTimer::singleShot(500, &app, &QCoreApplication::quit);
    });
    QObject::connect(&center.Push(), &tk::alarms::PushNotifier::failed, &app, [&] {
        answered = true;
        QTimer::singleShot(500, &app, &QCoreApplication::quit);
    });
    center.SendTest();
    Say(std::string("--test-alarm: sent (desktop ") + (settings.desktop ? "on" : "off") +
        ", sound " + (settings.sound ? "on" : "off") + ", push " + (push ? "on" : "off") + ")");
    // The desktop and the sound are handed over at once; a push waits for its answer.
    QTimer::singleShot(push ? 15000 : 1500, &app, &QCoreApplication::quit);
    app.exec();
    if (push && !answered) {
        Say("--test-alarm: the push server did not answer within 15 s");
        status = 1;
    }
    furnace.Telemetry().Stop();
    return status;
}

// The furnace under a core application: no display and no desktop session. It ends on a signal
// (the heater off, as always) or when the command line's work is done and failed.
int RunWithoutWindow(QCoreApplication& app, const tk::common::Clock& clock,
                     const QString& settingsPath, const QString& runStore,
                     const tk::app::CommandLine& commandLine,
                     std::optional<tk::control::RunJournal> journal) {
    tk::furnace::Furnace::Options options;
    options.settingsPath = settingsPath;
    options.runStore = runStore;
    options.alarms = true;
    options.heaterGuard = GuardProgram();
    tk::furnace::Furnace furnace(clock, std::move(options));
    QObject::connect(&furnace, &tk::furnace::Furnace::failed,
                     [](const tk::common::ActionError& error) { Say(error.message); });
    QObject::connect(&furnace, &tk::furnace::Furnace::warning, [](const QString& text) {
        if (!text.isEmpty()) Say(text.toStdString());
    });
    if (auto error = furnace.Load()) {
        Say(error->message + (error->reason.empty() ? std::string() : " " + error->reason));
    }
    tk::furnace::Startup startup(furnace, commandLine, std::move(journal));
    QObject::connect(
        &startup, &tk::furnace::Startup::journalOffered,
        [](const tk::furnace::JournalOffer& offer) {
            Say(offer.text.toStdString() + " It is kept; --resume takes it up at the next start.");
        });
    const auto end = [&furnace] {
        if (!furnace.ShuttingDown()) furnace.ShutDown();
    };
    QObject::connect(&furnace, &tk::furnace::Furnace::shutDownFinished, &app,
                     &QCoreApplication::quit, Qt::QueuedConnection);
    QObject::connect(&startup, &tk::furnace::Startup::quitRequested, &app, end);
    tk::app::TerminationSignals termination(end);
    QTimer::singleShot(0, &startup, [&startup] { startup.Run(); });
    const int status = app.exec();
    return startup.ExitStatus() != 0 ? startup.ExitStatus() : status;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("Thermokit"));
    QCoreApplication::setApplicationVersion(VersionText());
    if (AsksForHelpOrVersion(argc, argv)) {
        QCoreApplication app(argc, argv);
        const auto parsed = tk::app::ParseCommandLine(app.arguments(), VersionText());
        if (const auto* exit = std::get_if<tk::app::CommandLineExit>(&parsed)) return Answer(*exit);
        return tk::app::kBadCommandLine;
    }

    const bool noWindow = NeedsNoDisplay(argc, argv);
    const bool drawsOnly = !noWindow && DrawsWithoutDisplay(argc, argv);
    if (drawsOnly && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    std::unique_ptr<QCoreApplication> application =
        noWindow    ? std::make_unique<QCoreApplication>(argc, argv)
        : drawsOnly ? std::make_unique<QGuiApplication>(argc, argv)
                    : std::make_unique<QApplication>(argc, argv);
    QCoreApplication& app = *application;
    const auto parsed = tk::app::ParseCommandLine(app.arguments(), VersionText());
    if (const auto* exit = std::get_if<tk::app::CommandLineExit>(&parsed)) return Answer(*exit);
    const tk::app::CommandLine commandLine = std::get<tk::app::CommandLine>(parsed);
    if (auto bad = tk::app::CheckCommandLineFiles(commandLine)) return Refuse(*bad);

    const QString settingsPath =
        commandLine.configFile
            ? QFileInfo(QString::fromStdString(*commandLine.configFile)).absoluteFilePath()
            : tk::settings::SettingsFilePath();

    if (commandLine.modelSerial) return PrintModel(settingsPath, *commandLine.modelSerial);
    const QString runStore = RunStorePath(commandLine, settingsPath);
    if (commandLine.RunStoreOnly()) return AskRunStore(commandLine, runStore, settingsPath);
    if (commandLine.testAlarm) {
        tk::common::SteadyClock clock;
        return SendTestAlarm(app, clock, settingsPath);
    }

    // The user's settings folder may not be there before the first save; the lock goes beside
    // the settings file.
    if (!commandLine.configFile) QDir().mkpath(QFileInfo(settingsPath).absolutePath());
    // One furnace, one instance: a second one on the same settings file refuses.
    tk::app::InstanceLock lock(settingsPath);
    if (auto held = lock.Acquire()) return Refuse("Thermokit: " + held->message);

    // --resume: the journal is read and its program file checked before anything connects.
    const std::filesystem::path journalPath = tk::station::RunKeeper::JournalPathFor(settingsPath);
    std::optional<tk::control::RunJournal> journal;
    if (commandLine.resume) {
        std::error_code error;
        if (std::filesystem::exists(journalPath, error)) {
            auto loaded = tk::control::LoadRunJournal(journalPath);
            if (!loaded.Ok()) {
                return Refuse("Thermokit: --resume: " + loaded.Error().Message());
            }
            if (auto why = tk::station::CheckJournalFiles(loaded.Value())) {
                return Refuse("Thermokit: --resume: the interrupted run cannot be taken up: " +
                              *why);
            }
            journal = std::move(loaded.Value());
        }
    }

    tk::common::SteadyClock clock;
    if (noWindow)
        return RunWithoutWindow(app, clock, settingsPath, runStore, commandLine,
                                std::move(journal));

    tk::ui::MainWindow window;
    tk::ui::Controller::Options options;
    options.settingsPath = settingsPath;
    options.heaterGuard = GuardProgram();
    options.runStore = runStore;
    options.alarms = true;
    tk::ui::Controller controller(window, clock, options);
    tk::app::TerminationSignals termination([&window] { window.close(); });
    controller.Load();
    tk::furnace::Startup startup(controller.Furnace(), commandLine, std::move(journal));
    QObject::connect(&startup, &tk::furnace::Startup::quitRequested, &window, &QWidget::close);
    QObject::connect(&startup, &tk::furnace::Startup::journalOffered, &window,
                     [&window, &startup](const tk::furnace::JournalOffer& offer) {
                         tk::ui::AskAboutJournal(window, startup, offer);
                     });
    window.show();
    QTimer::singleShot(0, &startup, [&startup] { startup.Run(); });
    const int status = app.exec();
    return startup.ExitStatus() != 0 ? startup.ExitStatus() : status;
}
