#include "ui/controller.h"

#include <QCoro/QCoroSignal>
#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "settings/settingsfile.h"
#include "station/boardwiring.h"
#include "ui/aboutbox.h"
#include "ui/chartview.h"
#include "ui/mainwindow.h"
#include "ui_mainwindow.h"

namespace tk::ui {

Controller::Controller(MainWindow& window, const common::Clock& clock, Options options,
                       QObject* parent)
    : QObject(parent),
      m_window(window),
      m_options(std::move(options)),
      m_station(clock, window.Fields(), m_choices),
      m_settingsPath(m_options.settingsPath.isEmpty() ? settings::SettingsFilePath()
                                                      : m_options.settingsPath),
      m_errors(window) {
    Ui::MainWindow& form = window.Form();
    control::ControlCycle& cycle = m_station.Cycle();
    connect(&m_errors, &ErrorPresenter::messageShown, this, &Controller::messageShown);
    // The cycle runs on the connection's link; wired before anything that shows a connect.
    station::WireBoard(cycle, m_connection);

    // The panels, each with the models it shows. A new panel is made here and wired below.
    const auto request = [this](FileRequestClient::Purpose purpose) { RequestFile(purpose); };
    m_connectionPanel = std::make_unique<ConnectionPanel>(form, window, m_connection, m_errors);
    // The manual setpoint's commit is the station's own (a remote command commits it too).
    m_powerPanel = std::make_unique<PowerPanel>(form, m_choices, cycle, request, m_errors);
    m_relaysPanel = std::make_unique<RelaysPanel>(form, m_choices, cycle);
    m_programPanel = std::make_unique<ProgramPanel>(form, cycle, request, m_errors);
    m_logPanel = std::make_unique<LogPanel>(form, m_station.Log(), request, m_errors);
    m_chartPanel = std::make_unique<ChartPanel>(form, m_station, m_errors);
    m_readoutsPanel = std::make_unique<ReadoutsPanel>(form);
    m_safetyPanel = std::make_unique<SafetyPanel>(window, m_station, m_connection, m_choices);
    m_tuningPanel = std::make_unique<TuningPanel>(
        form, m_station, m_tuning, window.Fields(), m_choices, m_errors, request,
        [this](const QString& path, const QString& title) {
            return m_powerPanel->LoadGainSchedule(path, title);
        },
        [this] { m_powerPanel->Refresh(); });

    // A tuning run cannot go on without the board: it ends, and says so.
    station::WireTuning(m_tuning, m_connection);
    // Network tab: beside the chart's settings, its line over the chart's corner.
    m_networkPanel = std::make_unique<NetworkPanel>(*form.SSTab1, window, form.Picture1->geometry(),
                                                    m_choices.network);
    connect(&m_connection, &device::BoardConnection::serialNumberRead, m_networkPanel.get(),
            &NetworkPanel::SetSerialNumber);

    connect(m_connectionPanel.get(), &ConnectionPanel::connected, this, [this] {
        m_relaysPanel->ShowRelays();
        emit connected();
    });

    // Readouts, lamps, program labels and the chart follow the ticks; a log that fails says so.
    const auto progressed = &station::Station::tickProgressed;
    connect(&m_station, progressed, m_readoutsPanel.get(), &ReadoutsPanel::OnTickProgressed);
    connect(&m_station, progressed, m_relaysPanel.get(), &RelaysPanel::OnTickProgressed);
    connect(&m_station, progressed, m_programPanel.get(), &ProgramPanel::OnTickProgressed);
    connect(&m_station, &station::Station::tickCompleted, m_chartPanel.get(), &ChartPanel::Update);
    connect(&m_station, &station::Station::failed, m_logPanel.get(), &LogPanel::OnFailed);
    // A completed tick heard the board in every exchange: whatever was wrong is over.
    connect(&cycle, &control::ControlCycle::tickCompleted, &m_errors, &ErrorPresenter::ClearNotice);

    // The furnace on an MQTT broker, and its small status under the About and Exit buttons.
    m_telemetry = std::make_unique<telemetry::Telemetry>(m_station);
    m_telemetry->AttachConnection(m_connection);
    m_telemetryStatus = new QLabel(&m_window);
    m_telemetryStatus->setObjectName(QStringLiteral("TelemetryStatus"));
    m_telemetryStatus->setGeometry(832, 526, 117, 82);
    m_telemetryStatus->setWordWrap(true);
    m_telemetryStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont small = m_telemetryStatus->font();
    // The window's font may be given in pixels (its point size is then -1).
    if (small.pointSizeF() > 0) {
        small.setPointSizeF(small.pointSizeF() * 0.85);
    } else if (small.pixelSize() > 0) {
        small.setPixelSize(std::max(1, small.pixelSize() * 85 / 100));
    }
    m_telemetryStatus->setFont(small);
    m_telemetryStatus->hide();
    connect(m_telemetry.get(), &telemetry::Telemetry::statusChanged, this,
            [this](const QString& text) {
                m_telemetryStatus->setText(text);
                m_telemetryStatus->setToolTip(text);
                m_telemetryStatus->setVisible(!text.isEmpty());
            });

    // Commands from the broker, each checked as the window's own control checks it; what they
    // change shows in the panels at once.
    m_remote = std::make_unique<telemetry::RemoteControl>(m_station, window.Fields(), m_choices,
                                                          [&form] { return form.Text4->text(); });
    m_telemetry->SetCommandHandler([this](std::string_view command, std::string_view payload) {
        return m_remote->Handle(command, payload);
    });
    connect(m_remote.get(), &telemetry::RemoteControl::changed, this, [this] {
        m_powerPanel->Refresh();
        m_programPanel->ShowState();
        m_logPanel->ShowState();
    });
    connect(m_remote.get(), &telemetry::RemoteControl::failed, &m_errors, &ErrorPresenter::Show);
    connect(m_telemetry.get(), &telemetry::Telemetry::statusChanged, this,
            [this] { m_networkPanel->SetRemoteControlOn(m_telemetry->RemoteControlOn()); });
    // The Network tab's Apply and the command line's broker.
    connect(m_networkPanel.get(), &NetworkPanel::changed, this, &Controller::StartTelemetry);

    for (QPushButton* exitButton : {form.Command23, form.Command19}) {
        connect(exitButton, &QPushButton::clicked, this, [this] {
            m_station.Cycle().StopTimer();
            m_window.close();
        });
    }
    m_window.installEventFilter(this);
}

Controller::~Controller() = default;

void Controller::Load() {
    LoadSettingsFile();
    m_safetyPanel->ShowSettings();
    m_networkPanel->ShowSettings();  // Network tab
    m_station.Load();

    FileRequestClient::Options files;
    files.serverPath = m_options.useDialogServer ? m_options.dialogServerPath
                                                 : QStringLiteral("/nonexistent/zelDialogForQM5");
    m_files = std::make_unique<FileRequestClient>(&m_window, files);
    connect(m_files.get(), &FileRequestClient::fileChosen, this, &Controller::OnFileChosen);

    // The empty chart as the window opens: the start-up values at clock 0.
    m_station.SampleChart(m_station.Cycle().Result());
    m_chartPanel->Update();
    m_logPanel->ShowState();

    if (m_choices.network.publish) StartTelemetry(m_choices.network);
}

void Controller::StartTelemetry(const common::NetworkSettings& settings) {
    const telemetry::BrokerPassword password = telemetry::ReadBrokerPassword(settings);
    if (settings.publish && !password.Ok()) {
        m_telemetry->Stop();
        const QString text =
            tr("MQTT: not publishing (%1)").arg(QString::fromStdString(password.error->message));
        m_telemetryStatus->setText(text);
        m_telemetryStatus->setToolTip(text);
        m_telemetryStatus->setVisible(true);
        return;
    }
    RestartTelemetry(settings, password.password.value_or(std::string()));
}

void Controller::RestartTelemetry(const common::NetworkSettings& settings,
                                  const std::string& password) {
    m_telemetry->Restart(settings, password);
}

QString Controller::TelemetryStatusText() const {
    return m_telemetryStatus->isVisible() ? m_telemetryStatus->text() : QString();
}

void Controller::LoadSettingsFile() {
    logging::LogColumns columns = m_station.Log().Columns();
    const settings::SettingsTargets targets{m_window.Fields(), m_choices, columns,
                                            m_station.ChartTexts()};
    const settings::SettingsLoadResult loaded = settings::LoadSettings(m_settingsPath, targets);
    m_station.Log().SetColumns(columns);

    // Loading wrote the models only; the controls now show them. The values read so far stand
    // whether or not the whole file was read.
    m_powerPanel->Refresh();
    m_relaysPanel->Refresh();
    m_logPanel->Refresh();
    m_chartPanel->Refresh();

    // No file at all is a first start: the defaults stand and the file is written at exit.
    if (loaded.error) m_errors.Show(*loaded.error);
}

void Controller::SaveSettingsFile() {
    const logging::LogColumns columns = m_station.Log().Columns();
    // Network tab: the command line's broker is for its run only, unless the operator applied it.
    control::OperatorChoices choices = m_choices;
    choices.network = m_networkPanel->SettingsToSave();
    const settings::SettingsSource source{m_window.Fields(), choices, columns,
                                          m_station.Chart().Settings()};
    if (const auto failed = settings::SaveSettings(m_settingsPath, source)) {
        m_errors.Show(*failed);
    }
}

void Controller::RequestFile(FileRequestClient::Purpose purpose) {
    if (m_files) m_files->Request(purpose);
}

void Controller::OnFileChosen(FileRequestClient::Purpose purpose, const QString& path,
                              const QString& title) {
    if (path.isEmpty()) return;
    switch (purpose) {
        case FileRequestClient::Purpose::kLog:
            m_logPanel->SetPath(path);
            break;
        case FileRequestClient::Purpose::kProgram:
            m_programPanel->LoadFile(path, title);
            break;
        case FileRequestClient::Purpose::kGainSchedule:
            m_powerPanel->LoadGainSchedule(path, title);
            break;
        case FileRequestClient::Purpose::kScheduleOutput:
            m_tuningPanel->SetScheduleOutput(path);
            break;
    }
}

bool Controller::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &m_window && event->type() == QEvent::Close && !m_shutDownDone) {
        // Every way of closing goes through the shut-down, which closes the window at its end.
        if (!m_shuttingDown) {
            m_inCloseRequest = true;
            ShutDown();
            m_inCloseRequest = false;
        }
        // Nothing had to wait (no tick, no port to turn the heater off on): the shut-down is
        // already over, and this very request closes the window.
        if (m_shutDownDone) return QObject::eventFilter(watched, event);
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

QCoro::Task<> Controller::ShutDown() {
    m_shuttingDown = true;
    m_connectionPanel->SetClosing();
    control::ControlCycle& cycle = m_station.Cycle();
    cycle.StopTimer();
    // Closing: every board wait ends now and a tick in progress stops at its next check.
    m_connection.SetClosing();
    cycle.SetClosing();
    if (cycle.TicksRunning()) co_await qCoro(&cycle, &control::ControlCycle::ticksIdle);

    // A failure to save is read after the window has gone.
    m_errors.DetachFromWindow();
    SaveSettingsFile();

    // The heater off, then the port closed.
    co_await m_connection.PowerOffAndClose();

    if (m_station.Log().IsLogging()) m_station.Log().Exit();
    // The broker hears "offline" from us rather than from our last will.
    m_telemetry->Stop();
    m_window.About().close();
    m_files.reset();

    m_shutDownDone = true;
    // A close from inside the close request that is still being handled would be ignored.
    if (!m_inCloseRequest) m_window.close();
    emit shutDownFinished();
}

}  // namespace tk::ui
