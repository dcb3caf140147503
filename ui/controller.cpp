#include "ui/controller.h"

#include <QEvent>
#include <QPushButton>

#include "ui/aboutbox.h"
#include "ui/chartview.h"
#include "ui/mainwindow.h"
#include "ui/maxtemperature.h"
#include "ui_mainwindow.h"

namespace tk::ui {

Controller::Controller(MainWindow& window, const common::Clock& clock, Options options,
                       QObject* parent)
    : QObject(parent),
      m_window(window),
      m_options(std::move(options)),
      m_furnace(clock, {.settingsPath = m_options.settingsPath,
                        .transport = {},
                        .heaterGuard = m_options.heaterGuard,
                        .runStore = m_options.runStore,
                        .alarms = m_options.alarms,
                        .alarmBus = m_options.alarmBus}),
      m_errors(window) {
    Ui::MainWindow& form = window.Form();
    station::Commands& door = m_furnace.Door();
    connect(&m_errors, &ErrorPresenter::messageShown, this, &Controller::messageShown);
    window.About().SetSettingsFilePath(m_furnace.SettingsPath());
    window.AttachFields(m_furnace.Fields(), [this, &door](auto field, const std::string& typed) {
        // Manual power above a few percent before the furnace's maximum is set asks for it.
        HeatOrAsk(m_window, m_furnace, m_errors, [&door, field, typed] {
            return door.CommitField(field, typed, station::Source::kWindow);
        });
    });

    // The windows for what goes beyond the frames, opened by buttons under About and Exit.
    const ToolWindows tools = AddToolWindows(
        window, [this] { ShowProgramEditor(m_editor, m_window, m_furnace, m_errors); },
        [this] {
            ShowRunsWindow(m_runs, m_window, m_furnace, m_errors, &m_chartPanel->Renderer(),
                           m_chartPanel.get());
        });
    m_safetyWindow = tools.safety;
    m_autotuneWindow = tools.autotune;
    m_networkWindow = tools.network;
    m_alarmsWindow = tools.alarms;

    // The panels, each with the furnace it shows.
    const auto request = [this](FileRequestClient::Purpose purpose) {
        if (m_files) m_files->Request(purpose);
    };
    m_connectionPanel = std::make_unique<ConnectionPanel>(form, window, m_furnace, m_errors);
    m_powerPanel = std::make_unique<PowerPanel>(form, m_furnace, request, m_errors);
    m_relaysPanel = std::make_unique<RelaysPanel>(form, m_furnace, m_errors);
    m_programPanel = std::make_unique<ProgramPanel>(form, m_furnace, request, m_errors);
    m_logPanel = std::make_unique<LogPanel>(form, m_furnace, request, m_errors);
    m_chartPanel = std::make_unique<ChartPanel>(form, m_furnace.Station(), m_errors);
    m_readoutsPanel = std::make_unique<ReadoutsPanel>(form);
    m_safetyPanel = std::make_unique<SafetyPanel>(window, m_furnace, m_safetyWindow->Page());
    m_tuningPanel =
        std::make_unique<TuningPanel>(m_autotuneWindow->Page(), m_furnace, m_errors, request);
    m_networkPanel = std::make_unique<NetworkPanel>(m_networkWindow->Page(), window,
                                                    form.Picture1->geometry(), m_furnace);
    if (alarms::AlarmCenter* center = m_furnace.Alarms()) {
        m_alarmsPanel = std::make_unique<AlarmsPanel>(m_alarmsWindow->Page(), *center,
                                                      m_furnace.Choices().alarms);
        // What the operator applies is kept in the settings file at once.
        connect(m_alarmsPanel.get(), &AlarmsPanel::changed, this, [this] {
            if (auto error = m_furnace.SaveSettings()) m_errors.Show(*error);
        });
        // A desktop notification chosen brings the window forward.
        connect(center, &alarms::AlarmCenter::activated, this, [this] {
            m_window.showNormal();
            m_window.raise();
            m_window.activateWindow();
        });
    }

    // The panels show the furnace as its events leave it, and the ticks as they come.
    station::Station& station = m_furnace.Station();
    connect(&station, &station::Station::event, this, &Controller::ShowState);
    const auto progressed = &station::Station::tickProgressed;
    connect(&station, progressed, m_readoutsPanel.get(), &ReadoutsPanel::OnTickProgressed);
    connect(&station, progressed, m_relaysPanel.get(), &RelaysPanel::OnTickProgressed);
    connect(&station, progressed, m_programPanel.get(), &ProgramPanel::OnTickProgressed);
    connect(&station, &station::Station::tickCompleted, m_readoutsPanel.get(),
            &ReadoutsPanel::OnTickCompleted);
    connect(&station, &station::Station::tickCompleted, m_chartPanel.get(), &ChartPanel::Update);
    // A completed tick heard the board in every exchange: whatever was wrong is over.
    connect(&station, &station::Station::tickCompleted, &m_errors, &ErrorPresenter::ClearNotice);
    connect(&m_furnace, &furnace::Furnace::failed, &m_errors,
            qOverload<const common::ActionError&>(&ErrorPresenter::Show));
    connect(&m_furnace, &furnace::Furnace::connected, this, [this] {
        m_relaysPanel->ShowRelays();
        emit connected();
    });

    for (QPushButton* exit : {form.Command23, form.Command19}) {
        connect(exit, &QPushButton::clicked, &m_window, &QWidget::close);
    }
    m_window.installEventFilter(this);
}

Controller::~Controller() {
    // The runs window reads a store connection that goes with this object.
    delete m_runs.window.data();
    // The panels go first; nothing the furnace says on its way out reaches them through here.
    disconnect(&m_furnace.Station(), nullptr, this, nullptr);
    disconnect(&m_furnace, nullptr, this, nullptr);
}

void Controller::Load() {
    // A file that did not load whole says which of its lines failed; it is not written over.
    if (auto error = m_furnace.Load()) m_errors.Show(*error, QString::fromStdString(error->reason));
    ShowState();
    m_safetyPanel->ShowSettings();
    m_networkPanel->ShowSettings();
    if (m_alarmsPanel) m_alarmsPanel->ShowSettings();
    FileRequestClient::Options files;
    files.serverPath = m_options.useDialogServer ? m_options.dialogServerPath
                                                 : QStringLiteral("/nonexistent/zelDialogForQM5");
    m_files = std::make_unique<FileRequestClient>(&m_window, files);
    connect(m_files.get(), &FileRequestClient::fileChosen, this, &Controller::OnFileChosen);
    m_chartPanel->Refresh();
    m_chartPanel->Update();
}

void Controller::ShowState() {
    m_powerPanel->Refresh();
    m_relaysPanel->Refresh();
    m_programPanel->ShowState();
    m_logPanel->ShowState();
}

void Controller::OnFileChosen(FileRequestClient::Purpose purpose, const QString& path,
                              const QString& title) {
    if (path.isEmpty()) return;
    station::Commands& door = m_furnace.Door();
    constexpr station::Source kWindow = station::Source::kWindow;
    using Purpose = FileRequestClient::Purpose;
    if (purpose == Purpose::kLog) Report(m_errors, door.SetLogPath(path, kWindow));
    if (purpose == Purpose::kProgram) Report(m_errors, door.LoadProgram(path, title, kWindow));
    if (purpose == Purpose::kGainSchedule) {
        Report(m_errors, door.LoadGainSchedule(path, title, kWindow));
    }
    if (purpose == Purpose::kScheduleOutput) m_tuningPanel->SetScheduleOutput(path);
}

bool Controller::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &m_window && event->type() == QEvent::Close && !m_shutDownDone) {
        // Every way of closing goes through the shut-down, which closes the window at its end.
        if (!m_furnace.ShuttingDown()) {
            m_inCloseRequest = true;
            ShutDown();
            m_inCloseRequest = false;
        }
        // Nothing had to wait: the shut-down is over, and this very request closes the window.
        if (m_shutDownDone) return QObject::eventFilter(watched, event);
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

QCoro::Task<> Controller::ShutDown() {
    m_connectionPanel->SetClosing();
    // A failure to save is read after the window has gone.
    m_errors.DetachFromWindow();
    co_await m_furnace.ShutDown();
    // The About box, the tool windows and the program editor go with the window.
    for (QWidget* owned : m_window.findChildren<QWidget*>()) {
        if (owned->isWindow()) owned->close();
    }
    m_files.reset();
    m_shutDownDone = true;
    // A close from inside the close request that is still being handled would be ignored.
    if (!m_inCloseRequest) m_window.close();
    emit shutDownFinished();
}

}  // namespace tk::ui
