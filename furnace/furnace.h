#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

#include "alarms/alarmcenter.h"
#include "common/actionerror.h"
#include "common/clock.h"
#include "common/networksettings.h"
#include "control/furnacemodel.h"
#include "control/operatorvalues.h"
#include "device/boardconnection.h"
#include "device/boardsearch.h"
#include "device/heaterguard.h"
#include "device/sleepinhibitor.h"
#include "furnace/runrecording.h"
#include "furnace/safetylog.h"
#include "settings/settingsfile.h"
#include "station/commands.h"
#include "station/events.h"
#include "station/runkeeper.h"
#include "station/station.h"
#include "station/tuning.h"
#include "telemetry/networkcheck.h"
#include "telemetry/remotecontrol.h"
#include "telemetry/telemetry.h"

namespace tk::furnace {

/// One board's whole furnace, without a window: the operator's values and choices, the board
/// connection, the station and its command door, the tuning run, the run journal, telemetry with
/// remote control, the sleep lock, the settings file, and the order of the shut-down. The window,
/// Thermokit without a window, the soak and the long-run test all build this; every action goes
/// through Door() (or the few here that the door below cannot know: connecting, the broker), and
/// everything that happens comes out as the station's events.
class Furnace final : public QObject {
    Q_OBJECT

public:
    struct Options {
        /// config.ini; its run journal is beside it.
        QString settingsPath;
        /// A board in the caller's own process (tests); empty: the serial ports.
        std::unique_ptr<device::Transport> transport;
        /// Keep the computer awake while the furnace is under control.
        bool sleepLock = true;
        /// Where a broker password's file and variable are read (tests give their own).
        telemetry::GetEnv env = telemetry::SystemEnv;
        /// The heater guard's program (device::HeaterGuard::ProgramPathFor); empty: no guard.
        /// While a board is connected the guard outlives this process and sets the heater to 0
        /// if it ends without its shut-down.
        QString heaterGuard;
        /// The run store (a SQLite file) every run is recorded in; empty: runs are not recorded.
        QString runStore;
        /// Alarms told to a person (desktop, sound, phone, broker) as the settings say; off:
        /// none (tests that do not look at them).
        bool alarms = false;
        /// Where the desktop's notification service is (tests give a private bus).
        std::optional<QDBusConnection> alarmBus;
    };

    Furnace(const common::Clock& clock, Options options, QObject* parent = nullptr);
    ~Furnace() override;

    /// Reads the settings file into the values (a file not read whole is the error, the values
    /// read so far stand), sets up the cycle and the chart, and starts publishing when the
    /// settings say so.
    std::optional<common::ActionError> Load();
    /// Writes the settings file (the network settings as SettingsToSave gives them). A file that
    /// did not load whole is not written over: the settings go beside it (config.ini.new) and
    /// the result says so, naming the lines that failed.
    std::optional<common::ActionError> SaveSettings();
    /// What the settings load found: every line that failed (ProblemLines()), whether saves
    /// may replace the file (MayReplace()).
    const settings::SettingsLoadResult& SettingsLoad() const { return m_settingsLoad; }

    control::OperatorFields& Fields() { return m_fields; }
    control::OperatorChoices& Choices() { return m_choices; }
    const control::OperatorChoices& Choices() const { return m_choices; }
    station::Station& Station() { return m_station; }
    const station::Station& Station() const { return m_station; }
    station::Commands& Door() { return m_door; }
    const station::Commands& Door() const { return m_door; }
    station::Tuning& Tuning() { return m_tuning; }
    station::RunKeeper& Keeper() { return m_keeper; }
    device::BoardConnection& Connection() { return *m_connection; }
    telemetry::Telemetry& Telemetry() { return m_telemetry; }
    device::SleepInhibitor* SleepLock() { return m_sleepLock.get(); }
    const QString& SettingsPath() const { return m_settingsPath; }
    /// The record of every fault, acknowledgement and lost link, beside the settings file.
    const SafetyLog& SafetyRecord() const { return m_safetyLog; }
    /// The alarms; null when the furnace tells none.
    alarms::AlarmCenter* Alarms() { return m_alarms.get(); }
    /// The run record; null when the furnace records no runs.
    RunRecording* Runs() { return m_runs.get(); }
    /// The connected board's serial number ("XX-XXXXX-XXXX"); empty before a connect.
    const QString& BoardSerial() const { return m_serial; }
    /// What is known of this furnace: the models its tuning runs measured and the heating rates
    /// its runs showed, kept per board serial number beside the settings file; conservative
    /// answers for a furnace never measured. The safety checks, the program editor and the run
    /// record ask here.
    const control::FurnaceKnowledge& Knowledge() const { return m_knowledge; }
    /// The knowledge file of a board beside a settings file.
    static std::filesystem::path KnowledgePathFor(const QString& settingsPath,
                                                  const QString& serial);

    // --- The board ---
    /// Searches the serial ports (and the announced virtual boards) for boards.
    QCoro::Task<device::SearchResult> Search();
    /// The boards the last search found.
    const QList<device::FoundBoard>& Found() const { return m_found; }
    /// Connects to a found board; false when the handshake did not complete.
    QCoro::Task<bool> Connect(device::PortCandidate port);
    bool Connected() const { return m_connection->Connected(); }

    // --- The broker ---
    /// Publishing with these settings (for this run only when forThisRun: config.ini keeps what
    /// it had). Checked first; the password is read as the settings say (its file or the
    /// environment). A refusal changes nothing.
    std::optional<common::ActionError> SetNetworkSettings(const common::NetworkSettings& settings,
                                                          bool forThisRun = false);
    /// What config.ini is to keep: the settings in force, or while the command line's are in
    /// force and none were applied since, those read from the file.
    const common::NetworkSettings& NetworkSettingsToSave() const;
    /// Where a broker password's file and variable are read.
    const telemetry::GetEnv& Environment() const { return m_env; }
    void SetEnvironment(telemetry::GetEnv env) { m_env = std::move(env); }
    /// The telemetry's line for the window; empty while it is off.
    const QString& TelemetryStatus() const { return m_telemetryStatus; }

    // --- Shut-down ---
    /// The heater off and the port closed, the journal and the settings written, the log
    /// stopped, the broker told. Every board wait ends at once.
    QCoro::Task<> ShutDown();
    bool ShuttingDown() const { return m_shuttingDown; }
    bool ShutDownComplete() const { return m_shutDownDone; }

signals:
    /// An action of the furnace's own failed (settings, journal, log, a loaded file); the caller
    /// decides how a person is told.
    void failed(const tk::common::ActionError& error);
    /// A warning the operator must see until it is replaced (a lost link with the heater on);
    /// empty: the warning is over.
    void warning(const QString& text);
    /// The connection to a board completed.
    void connected();
    void telemetryStatusChanged(const QString& text);
    void shutDownFinished();
    /// A run on record ended (also announced on the broker as "run_finished").
    void runEnded(const tk::furnace::EndedRun& run);

private:
    void StartTelemetry();
    void SetTelemetryStatus(const QString& text);
    void UpdateSleepLock();
    void OnEvent(const station::Event& event);
    void AnnounceRunEnd(const EndedRun& run);
    void StartAlarms();
    void LoadKnowledge();
    void SaveKnowledge();
    void TakeMaximumSetAhead();
    void KeepFurnaceMaximum(const station::Event& e);

    const common::Clock& m_clock;
    QString m_settingsPath;
    telemetry::GetEnv m_env;
    control::OperatorFields m_fields;
    control::OperatorChoices m_choices;
    station::Station m_station;
    station::Tuning m_tuning;
    station::Commands m_door;
    std::unique_ptr<device::BoardConnection> m_connection;
    station::RunKeeper m_keeper;
    telemetry::Telemetry m_telemetry;
    telemetry::RemoteControl m_remote;
    std::unique_ptr<device::SleepInhibitor> m_sleepLock;
    std::unique_ptr<device::HeaterGuard> m_guard;
    std::unique_ptr<RunRecording> m_runs;
    std::unique_ptr<alarms::AlarmCenter> m_alarms;
    QList<device::FoundBoard> m_found;
    QString m_serial;
    QString m_sleepReason = QStringLiteral("Thermokit is controlling a furnace");
    control::FurnaceKnowledge m_knowledge;
    bool m_knowledgeUnread = false;  // the board's file did not read: kept aside before a save
    std::optional<double> m_maximumAhead;  // the furnace's maximum set before a board was known
    settings::SettingsLoadResult m_settingsLoad;
    SafetyLog m_safetyLog;
    double m_observedS = 0.0;  // the ticks' own time since start, for what the runs teach
    std::optional<common::NetworkSettings> m_networkFromFile;  // while the run's are in force
    QString m_telemetryStatus;
    // Looks every second whether a waiting start's time has come.
    QTimer m_startClock;
    bool m_shuttingDown = false;
    bool m_shutDownDone = false;
};

}  // namespace tk::furnace
