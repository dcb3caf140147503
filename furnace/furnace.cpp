#include "furnace/furnace.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include "common/units.h"
#include "settings/settingsfile.h"
#include "station/boardwiring.h"

namespace tk::furnace {

Furnace::Furnace(const common::Clock& clock, Options options, QObject* parent)
    : QObject(parent),
      m_clock(clock),
      m_settingsPath(options.settingsPath.isEmpty() ? settings::SettingsFilePath()
                                                    : options.settingsPath),
      m_env(std::move(options.env)),
      m_station(clock, m_fields, m_choices),
      m_tuning(m_station),
      m_door(m_station, m_tuning, m_fields, m_choices),
      m_connection(options.transport
                       ? std::make_unique<device::BoardConnection>(std::move(options.transport))
                       : std::make_unique<device::BoardConnection>()),
      m_keeper(m_station, m_fields, m_choices, station::RunKeeper::JournalPathFor(m_settingsPath)),
      m_telemetry(m_station),
      m_remote(m_door),
      m_safetyLog(SafetyLog::PathFor(m_settingsPath)) {
    // A furnace with a board heats only once someone said how hot it may get.
    m_door.RequireFurnaceLimit(true);
    if (options.sleepLock) m_sleepLock = std::make_unique<device::SleepInhibitor>();
    if (!options.heaterGuard.isEmpty()) {
        m_guard = std::make_unique<device::HeaterGuard>(options.heaterGuard);
        connect(m_guard.get(), &device::HeaterGuard::failed, this, &Furnace::failed);
    }

    if (!options.runStore.isEmpty()) {
        m_runs = std::make_unique<RunRecording>(*this, options.runStore);
        connect(m_runs.get(), &RunRecording::notice, this, &Furnace::failed);
        connect(m_runs.get(), &RunRecording::runEnded, this, &Furnace::AnnounceRunEnd);
    }

    if (options.alarms) {
        alarms::AlarmCenter::Options alarmOptions;
        if (options.alarmBus) alarmOptions.bus = *options.alarmBus;
        m_alarms = std::make_unique<alarms::AlarmCenter>(alarmOptions);
        m_alarms->Attach(m_station);
        // The broker hears every alarm told, as a person does.
        connect(
            m_alarms.get(), &alarms::AlarmCenter::raised, this, [this](const alarms::Alarm& alarm) {
                m_telemetry.PublishAlarm(alarms::LevelName(alarm.level), alarm.kind, alarm.text);
            });
        connect(m_alarms.get(), &alarms::AlarmCenter::failed, this, &Furnace::failed);
    }

    // The cycle runs on the connection's link; wired before anything that shows a connect.
    station::WireBoard(m_station, *m_connection);
    // A tuning run cannot go on without the board: it ends, and says so.
    station::WireTuning(m_tuning, *m_connection);
    connect(&m_station, &station::Station::event, this, &Furnace::OnEvent);
    connect(&m_station, &station::Station::failed, this, &Furnace::failed);
    connect(&m_station, &station::Station::tickCompleted, &m_keeper, &station::RunKeeper::OnTick);
    connect(&m_station, &station::Station::tickCompleted, this,
            [this](const control::TickResult& tick) {
                UpdateSleepLock();
                // Each run at high power teaches the furnace's heating rate.
                m_observedS += static_cast<double>(tick.tickInterval) / 1000.0;
                m_knowledge.ObserveTick(m_observedS, tick.processTemp, tick.outputPower);
            });
    // A tuning run's measured models are kept for this board.
    connect(&m_tuning, &station::Tuning::ended, this, [this](const station::TuningOutcome& o) {
        for (const control::FurnaceModel& model : o.models) m_knowledge.AddModel(model);
        if (!o.models.empty()) {
            SaveKnowledge();
            // The safety watch judges the furnace by what was measured now.
            m_station.SetFurnaceKnowledge(m_knowledge);
        }
    });
    connect(&m_keeper, &station::RunKeeper::failed, this, &Furnace::failed);

    connect(m_connection.get(), &device::BoardConnection::serialNumberRead, this,
            [this](const QString& serial) {
                m_serial = serial;
                m_sleepReason = tr("Thermokit is controlling furnace %1").arg(serial);
                m_keeper.SetBoardSerial(serial.toStdString());
                if (m_alarms) m_alarms->SetFurnaceName(serial);
                LoadKnowledge();
            });
    // The board's own cycle time is the list's row.
    connect(m_connection.get(), &device::BoardConnection::cycleTimeIndexRead, this,
            [this](int index) { m_door.SetCycleTime(index, station::Source::kFurnace); });
    connect(m_connection.get(), &device::BoardConnection::connected, this, [this] {
        // From now on a Thermokit that dies without its shut-down leaves the heater at 0.
        if (m_guard) {
            m_guard->Arm(m_connection->Port().location, m_serial, m_safetyLog.Path());
        }
        emit warning(QString());
        UpdateSleepLock();
        emit connected();
    });
    connect(m_connection.get(), &device::BoardConnection::ready, this,
            [this] { emit warning(QString()); });
    connect(m_connection.get(), &device::BoardConnection::lost, this,
            [this] { UpdateSleepLock(); });

    // The furnace on a broker; its commands come through the door.
    m_telemetry.AttachConnection(*m_connection);
    m_telemetry.SetCommandHandler([this](std::string_view command, std::string_view payload) {
        return m_remote.Handle(command, payload);
    });
    connect(&m_remote, &telemetry::RemoteControl::failed, this, &Furnace::failed);
    connect(&m_telemetry, &telemetry::Telemetry::statusChanged, this, &Furnace::SetTelemetryStatus);

    // A start that waits is taken by the wall clock, so a clock set forward or a computer that
    // slept starts it at the next look; the door checks it again then.
    m_startClock.setInterval(1000);
    connect(&m_startClock, &QTimer::timeout, this, [this] {
        if (!m_shuttingDown) m_door.TakeDueStart();
    });
}

Furnace::~Furnace() {
    // The members go before this object's own connections would: nothing they still say on the
    // way out (a tick woken by the closing link) may reach this half-gone furnace.
    disconnect(&m_station, nullptr, this, nullptr);
    disconnect(m_connection.get(), nullptr, this, nullptr);
    disconnect(&m_tuning, nullptr, this, nullptr);
    disconnect(&m_keeper, nullptr, this, nullptr);
    disconnect(&m_telemetry, nullptr, this, nullptr);
    disconnect(&m_remote, nullptr, this, nullptr);
}

std::optional<common::ActionError> Furnace::Load() {
    logging::LogColumns columns = m_station.Log().Columns();
    const settings::SettingsTargets targets{m_fields, m_choices, columns, m_station.ChartTexts()};
    m_settingsLoad = settings::LoadSettings(m_settingsPath, targets);
    m_station.Log().SetColumns(columns);
    m_station.Load();
    // The empty chart as the window opens: the start-up values at clock 0.
    m_station.SampleChart(m_station.Cycle().Result());
    // A journal left by an earlier run stays as it is until it is taken up or discarded. A fault
    // it kept latched comes back latched, with or without --resume: nothing heats until the
    // operator has acknowledged it.
    if (m_keeper.JournalExists()) {
        m_keeper.SetPending(true);
        const auto journal = control::LoadRunJournal(m_keeper.JournalPath());
        if (journal.Ok()) {
            for (const std::string& fault : journal.Value().faults) {
                m_station.RestoreLatchedFault(fault, station::Source::kJournal);
            }
        }
    }
    if (m_runs) {
        if (auto error = m_runs->Open()) emit failed(*error);
    }
    StartAlarms();
    if (m_choices.network.publish) StartTelemetry();
    // No file at all is a first start: the defaults stand and the file is written at exit.
    return m_settingsLoad.error;
}

std::optional<common::ActionError> Furnace::SaveSettings() {
    const logging::LogColumns columns = m_station.Log().Columns();
    // The command line's broker is for its run only, unless the operator applied it.
    control::OperatorChoices choices = m_choices;
    choices.network = NetworkSettingsToSave();
    const settings::SettingsSource source{m_fields, choices, columns, m_station.Chart().Settings()};
    return settings::SaveSettings(m_settingsPath, source, m_settingsLoad);
}

QCoro::Task<device::SearchResult> Furnace::Search() {
    device::SearchResult found = co_await m_connection->Search(device::ListCandidatePorts());
    if (!found.closing) m_found = found.boards;
    co_return found;
}

QCoro::Task<bool> Furnace::Connect(device::PortCandidate port) {
    // The search owns the ports while it runs.
    if (m_connection->Searching() || m_connection->Connected() || m_shuttingDown) co_return false;
    co_return co_await m_connection->Connect(std::move(port));
}

std::optional<common::ActionError> Furnace::SetNetworkSettings(
    const common::NetworkSettings& settings, bool forThisRun) {
    if (auto refused = telemetry::CheckNetworkSettings(settings, m_env)) return refused;
    if (forThisRun) {
        if (!m_networkFromFile) m_networkFromFile = m_choices.network;
    } else {
        m_networkFromFile.reset();  // what the operator applied is what config.ini keeps
    }
    m_choices.network = settings;
    station::Event changed{station::EventKind::kValuesChanged,
                           forThisRun ? station::Source::kCommandLine : station::Source::kWindow};
    changed.text = "network settings";
    m_station.Emit(std::move(changed));
    StartTelemetry();
    return std::nullopt;
}

const common::NetworkSettings& Furnace::NetworkSettingsToSave() const {
    return m_networkFromFile ? *m_networkFromFile : m_choices.network;
}

void Furnace::StartTelemetry() {
    const common::NetworkSettings& settings = m_choices.network;
    const telemetry::BrokerPassword password = telemetry::ReadBrokerPassword(settings, m_env);
    if (settings.publish && !password.Ok()) {
        m_telemetry.Stop();
        SetTelemetryStatus(
            tr("MQTT: not publishing (%1)").arg(QString::fromStdString(password.error->message)));
        return;
    }
    m_telemetry.Restart(settings, password.password.value_or(std::string()));
}

void Furnace::SetTelemetryStatus(const QString& text) {
    if (text == m_telemetryStatus) return;
    m_telemetryStatus = text;
    emit telemetryStatusChanged(text);
}

std::filesystem::path Furnace::KnowledgePathFor(const QString& settingsPath,
                                                const QString& serial) {
    return control::FurnaceKnowledgePath(QFileInfo(settingsPath).absolutePath().toStdString(),
                                         serial.toStdString());
}

void Furnace::LoadKnowledge() {
    m_knowledge = {};
    m_knowledgeUnread = false;
    const auto path = KnowledgePathFor(m_settingsPath, m_serial);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        TakeMaximumSetAhead();
        m_station.SetFurnaceKnowledge(m_knowledge);  // a furnace never measured
        return;
    }
    control::KnowledgeLoad loaded = control::LoadFurnaceKnowledge(path);
    if (loaded.knowledge) {
        m_knowledge = std::move(*loaded.knowledge);
    } else if (loaded.error) {
        m_knowledgeUnread = true;
        emit failed(*loaded.error);
    }
    TakeMaximumSetAhead();
    // The safety watch judges this board's furnace by its measurements (or, never measured,
    // by the conservative bounds).
    m_station.SetFurnaceKnowledge(m_knowledge);
}

void Furnace::TakeMaximumSetAhead() {
    // A maximum set before the board was known (the command line's) is this board's now.
    if (!m_maximumAhead) return;
    m_knowledge.SetMaximumC(*m_maximumAhead);
    m_maximumAhead.reset();
    SaveKnowledge();
}

void Furnace::KeepFurnaceMaximum(const station::Event& e) {
    (void)m_safetyLog.Write(
        "Furnace maximum temperature set to " + common::TemperatureText(e.value) + " (" +
        std::string(station::SourceName(e.source)) + ")" +
        (m_serial.isEmpty() ? std::string() : " for board " + m_serial.toStdString()));
    if (m_serial.isEmpty()) {
        m_maximumAhead = e.value;
        return;
    }
    m_knowledge.SetMaximumC(e.value);
    SaveKnowledge();
}

void Furnace::SaveKnowledge() {
    if (m_serial.isEmpty() || (!m_knowledge.Measured() && !m_knowledge.MaximumC())) return;
    const auto path = KnowledgePathFor(m_settingsPath, m_serial);
    // The file that did not read at connect is kept aside, never written over.
    if (m_knowledgeUnread) {
        if (auto kept = control::KeepKnowledgeAside(path)) emit failed(*kept);
        if (std::error_code ec; std::filesystem::exists(path, ec)) return;
        m_knowledgeUnread = false;
    }
    if (auto error = control::SaveFurnaceKnowledge(path, m_knowledge, m_serial.toStdString())) {
        emit failed(*error);
    }
}

void Furnace::UpdateSleepLock() {
    if (!m_sleepLock) return;
    const control::ProgramState program = m_station.Cycle().Program().State();
    const bool wanted =
        m_connection->Connected() && !m_shuttingDown &&
        (m_station.Cycle().State().outputPower > 0.0 ||
         program == control::ProgramState::kRunning || program == control::ProgramState::kHolding ||
         m_tuning.Running() || m_door.WaitingStart().has_value());
    // The reason names the board; it is made when the serial number is read, not every tick.
    m_sleepLock->SetWanted(wanted, m_sleepReason);
}

void Furnace::OnEvent(const station::Event& e) {
    // The safety record, whether or not the data log runs.
    if (auto error = m_safetyLog.Note(e)) emit failed(*error);
    switch (e.kind) {
        case station::EventKind::kLinkLost:
            // The board keeps the last power word it was sent: only a safety relay or the
            // operator at the furnace can take the heat off now.
            if (e.value > 0.0) {
                emit warning(tr("Link to the board lost: the heater may still be at %1")
                                 .arg(QString::fromStdString(common::PowerText(e.value))));
            }
            UpdateSleepLock();
            break;
        case station::EventKind::kValuesChanged:
            if (e.text == station::kFurnaceMaximumChanged) KeepFurnaceMaximum(e);
            break;
        case station::EventKind::kLogResumed:
            // A run taken up logs on in its own file: the log's target is that file.
            m_door.SetLogPath(QString::fromStdString(e.path), e.source);
            break;
        case station::EventKind::kStartScheduled:
            m_startClock.start();
            UpdateSleepLock();
            break;
        case station::EventKind::kDelayedStartBegan:
            if (!e.ok) {
                // A start that was refused when its time came: nobody may think it runs.
                common::ActionError error;
                error.action = "start the program at its time";
                error.reason = e.text;
                error.title = "Delayed start";
                error.message = "The delayed start did not happen: " + e.text + ".";
                emit failed(error);
            }
            [[fallthrough]];
        case station::EventKind::kStartCancelled:
            m_startClock.stop();
            UpdateSleepLock();
            break;
        case station::EventKind::kProgramStarted:
        case station::EventKind::kProgramStopped:
        case station::EventKind::kProgramFinished:
        case station::EventKind::kModeChanged:
        case station::EventKind::kTuningStarted:
        case station::EventKind::kTuningEnded:
            UpdateSleepLock();
            break;
        default:
            break;
    }
}

void Furnace::StartAlarms() {
    if (!m_alarms) return;
    if (auto error = m_alarms->SetSettings(m_choices.alarms)) emit failed(*error);
    // The guard's line last in the safety record: the last session ended without its shut-down
    // and the guard cut the heater. A person hears it now, and the record says they were told.
    QFile record(m_safetyLog.Path());
    if (!record.open(QIODevice::ReadOnly)) return;
    const qint64 tail = std::max<qint64>(0, record.size() - 4096);
    record.seek(tail);
    const QList<QByteArray> lines = record.readAll().trimmed().split('\n');
    const std::string last = lines.isEmpty() ? std::string() : lines.back().trimmed().toStdString();
    if (last.find("Thermokit ended without shutting down;") == std::string::npos) return;
    m_alarms->Raise(alarms::GuardCutAlarm(last));
    (void)m_safetyLog.Write("Alarm raised for the heater guard's action above");
}

void Furnace::AnnounceRunEnd(const EndedRun& run) {
    // The broker hears a run's end with what a person wants to know of it.
    QJsonObject fields{
        {QStringLiteral("run"), qint64(run.id)},
        {QStringLiteral("ended"), QString::fromUtf8(runs::EndHowName(run.how))},
        {QStringLiteral("duration_s"), double(run.durationMs) / 1000.0},
        {QStringLiteral("power_percent_seconds"), run.powerPercentSeconds},
        {QStringLiteral("energy_kwh"), run.energyKwh ? QJsonValue(*run.energyKwh) : QJsonValue()}};
    if (!run.text.empty()) fields.insert(QStringLiteral("text"), QString::fromStdString(run.text));
    if (run.topC) fields.insert(QStringLiteral("top_c"), *run.topC);
    m_telemetry.Announce(QStringLiteral("run_finished"), fields);
    emit runEnded(run);
}

QCoro::Task<> Furnace::ShutDown() {
    if (m_shuttingDown) co_return;
    m_shuttingDown = true;
    control::ControlCycle& cycle = m_station.Cycle();
    cycle.StopTimer();
    // Every board wait ends now and a tick in progress stops at its next check.
    m_connection->SetClosing();
    cycle.SetClosing();
    if (cycle.TicksRunning()) co_await qCoro(&cycle, &control::ControlCycle::ticksIdle);

    // The journal says where the run stands now, not where it stood at the last minute.
    m_keeper.Flush();
    if (m_runs) m_runs->Finish();
    if (auto error = SaveSettings()) emit failed(*error);
    SaveKnowledge();

    // The heater off, then the port closed; then the guard is told it may go.
    co_await m_connection->PowerOffAndClose();
    if (m_guard) m_guard->Disarm();

    if (m_station.Log().IsLogging()) {
        if (auto error = m_station.Log().Exit()) emit failed(station::LogFailure(*error));
    }
    // The broker hears "offline" from us rather than from our last will.
    m_telemetry.Stop();
    if (m_sleepLock) m_sleepLock->SetWanted(false);

    m_shutDownDone = true;
    emit shutDownFinished();
}

}  // namespace tk::furnace
