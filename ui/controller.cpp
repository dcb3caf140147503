#include "ui/controller.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <chrono>

#include "chart/screenshot.h"
#include "control/gainschedule.h"
#include "control/program.h"
#include "control/relays.h"
#include "settings/settingsfile.h"
#include "ui/aboutbox.h"
#include "ui/chartview.h"
#include "ui/led.h"
#include "ui/mainwindow.h"
#include "ui/readouts.h"
#include "ui/safetypanel.h"
#include "ui/titlevalidator.h"
#include "ui_mainwindow.h"

namespace tk::ui {

namespace {

using namespace std::chrono_literals;

const QString kCaptionSerial = QStringLiteral("                 Device serial number: ");

QString Latin(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

Controller::Controller(MainWindow& window, const common::Clock& clock, Options options,
                       QObject* parent)
    : QObject(parent),
      m_window(window),
      m_clock(clock),
      m_options(std::move(options)),
      m_station(clock, window.Fields(), m_choices),
      m_cycle(m_station.Cycle()),
      m_log(m_station.Log()),
      m_chartTexts(m_station.ChartTexts()),
      m_chartModel(m_station.Chart()),
      m_settingsPath(m_options.settingsPath.isEmpty() ? settings::SettingsFilePath()
                                                      : m_options.settingsPath) {
    Ui::MainWindow& ui = m_window.Form();

    // A notice strip over the foot of the chart: a lost or silent board is never silent here.
    m_notice = new QLabel(&m_window);
    m_notice->setObjectName(QStringLiteral("NoticeLabel"));
    m_notice->setGeometry(416, 429, 529, 20);
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->setStyleSheet(
        QStringLiteral("background: rgb(255, 255, 192); color: rgb(160, 0, 0);"));
    m_notice->hide();

    // Under the found-board list: ports this user may not open.
    m_searchNote = new QLabel(ui.Frame9);
    m_searchNote->setObjectName(QStringLiteral("SearchNote"));
    m_searchNote->setGeometry(352 - 8, 404 - 8, 420, 60);
    m_searchNote->setWordWrap(true);
    m_searchNote->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_searchNote->hide();

    ui.Picture1->SetChart(&m_renderer, &m_chartModel);
    connect(ui.Picture1, &ChartView::CursorMoved, this,
            [&ui](const QString& time, const QString& temperature) {
                ui.Label60->setText(time);
                ui.Label61->setText(temperature);
            });

    WireConnection();

    // Readouts, lamps, program labels and the chart follow the ticks; a log that fails says so.
    connect(&m_station, &station::Station::tickProgressed, this, &Controller::ShowTick);
    connect(&m_station, &station::Station::tickCompleted, this, [this] { UpdateChart(); });
    connect(&m_station, &station::Station::failed, this, [this](const common::ActionError& e) {
        RefreshLogControls();
        ShowMessage(Latin(e.title), Latin(e.message));
    });
    connect(&m_cycle, &control::ControlCycle::linkLost, &m_connection,
            &device::BoardConnection::OnLinkLost);
    // A completed tick heard the board in every exchange: whatever was wrong is over.
    connect(&m_cycle, &control::ControlCycle::tickCompleted, this, [this] {
        if (!m_notice->isHidden()) ShowNotice(QString());
    });

    // The connection panel.
    connect(ui.Command24, &QPushButton::clicked, this, [this] { Search(); });
    connect(ui.Command22, &QPushButton::clicked, this, [this] { ConnectSelected(); });
    connect(ui.List1, &QListWidget::itemDoubleClicked, this, [this] { ConnectSelected(); });
    for (QPushButton* exitButton : {ui.Command23, ui.Command19}) {
        connect(exitButton, &QPushButton::clicked, this, [this] {
            m_cycle.StopTimer();
            m_window.close();
        });
    }

    WireOperatorControls();
    WireRelays();
    WireProgram();
    WireLog();
    WireChart();
    m_safety = std::make_unique<SafetyPanel>(m_window, m_station, m_connection, m_choices);

    m_baseCaption = m_window.windowTitle();
    m_window.installEventFilter(this);
}

Controller::~Controller() = default;

void Controller::Load() {
    Ui::MainWindow& ui = m_window.Form();
    ui.Combo8->setCurrentIndex(2);
    ui.Combo2->setCurrentIndex(0);
    ui.Combo3->setCurrentIndex(0);
    ui.Combo4->setCurrentIndex(0);
    ui.Combo5->setCurrentIndex(0);
    ui.Combo6->setCurrentIndex(0);
    ui.Combo7->setCurrentIndex(0);
    LoadSettingsFile();
    m_safety->ShowSettings();
    m_station.Load();

    if (m_options.useDialogServer) {
        FileRequestClient::Options files;
        files.serverPath = m_options.dialogServerPath;
        m_files = std::make_unique<FileRequestClient>(&m_window, files);
    } else {
        FileRequestClient::Options files;
        files.serverPath = QStringLiteral("/nonexistent/zelDialogForQM5");
        m_files = std::make_unique<FileRequestClient>(&m_window, files);
    }
    connect(m_files.get(), &FileRequestClient::fileChosen, this, &Controller::OnFileChosen);

    // The empty chart as the window opens: the start-up values at clock 0.
    m_station.SampleChart(m_cycle.Result());
    UpdateChart();
    RefreshLogControls();
}

void Controller::LoadSettingsFile() {
    Ui::MainWindow& ui = m_window.Form();
    logging::LogColumns columns = m_log.Columns();
    const settings::SettingsTargets targets{m_window.Fields(), m_choices, columns, m_chartTexts};
    const settings::SettingsLoadResult loaded = settings::LoadSettings(m_settingsPath, targets);

    // Loading wrote the models only; the controls now show them. The values read so far stand
    // whether or not the whole file was read.
    ui.Combo8->setCurrentIndex(m_choices.thermocoupleIndex);
    ui.Check7->setChecked(m_choices.useP);
    ui.Check8->setChecked(m_choices.useI);
    ui.Check9->setChecked(m_choices.useD);
    // A relay's mode selects its option button as a click would, and its ON and OFF buttons
    // follow the mode's enable rule.
    struct RelayControls {
        const control::RelaySettings& settings;
        QRadioButton* modes[3];
        QPushButton* on;
        QPushButton* off;
    };
    const RelayControls relays[] = {
        {m_choices.relay1, {ui.Option6, ui.Option7, ui.Option8}, ui.Command10, ui.Command11},
        {m_choices.relay2, {ui.Option9, ui.Option10, ui.Option11}, ui.Command12, ui.Command13},
    };
    for (const RelayControls& relay : relays) {
        const control::RelayMode mode = relay.settings.mode;
        relay.modes[static_cast<int>(mode)]->setChecked(true);
        relay.on->setEnabled(control::RelayButtonsEnabled(mode));
        relay.off->setEnabled(control::RelayButtonsEnabled(mode));
    }
    ui.Combo2->setCurrentIndex(m_choices.relay1.condition.firstComparison);
    ui.Combo3->setCurrentIndex(m_choices.relay1.condition.combination);
    ui.Combo4->setCurrentIndex(m_choices.relay1.condition.secondComparison);
    ui.Combo5->setCurrentIndex(m_choices.relay2.condition.firstComparison);
    ui.Combo6->setCurrentIndex(m_choices.relay2.condition.combination);
    ui.Combo7->setCurrentIndex(m_choices.relay2.condition.secondComparison);
    ui.Check2->setChecked(columns.time);
    ui.Check3->setChecked(columns.ambient);
    ui.Check4->setChecked(columns.process);
    ui.Check5->setChecked(columns.setpoint);
    ui.Check6->setChecked(columns.power);
    m_log.SetColumns(columns);
    const chart::ChartSettingsText boxes = m_chartTexts;
    const std::pair<QLineEdit*, const std::string*> texts[] = {
        {ui.Text31, &boxes.Text31}, {ui.Text26, &boxes.Text26}, {ui.Text27, &boxes.Text27},
        {ui.Text28, &boxes.Text28}, {ui.Text29, &boxes.Text29}, {ui.Text30, &boxes.Text30},
        {ui.Text32, &boxes.Text32}, {ui.Text33, &boxes.Text33}, {ui.Text34, &boxes.Text34},
        {ui.Text35, &boxes.Text35}, {ui.Text37, &boxes.Text37}, {ui.Text38, &boxes.Text38},
        {ui.Text39, &boxes.Text39}, {ui.Text36, &boxes.Text36},
    };
    for (const auto& [box, text] : texts) box->setText(QString::fromStdString(*text));
    ui.Check1->setChecked(boxes.Check1);
    ui.Check10->setChecked(boxes.Check10);
    ui.Check12->setChecked(boxes.Check12);

    // No file at all is a first start: the defaults stand and the file is written at exit.
    if (loaded.error) {
        ShowMessage(QString::fromStdString(loaded.error->title),
                    QString::fromStdString(loaded.error->message));
    }
}

void Controller::SaveSettingsFile() {
    const logging::LogColumns columns = m_log.Columns();
    const settings::SettingsSource source{m_window.Fields(), m_choices, columns,
                                          m_chartModel.Settings()};
    if (const auto failed = settings::SaveSettings(m_settingsPath, source)) {
        const QString title = QString::fromStdString(failed->title);
        const QString text = QString::fromStdString(failed->message);
        // Not owned by the window: the message stays up after the window has gone, and the
        // program ends when it is closed.
        emit messageShown(title, text);
        auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->show();
    }
}

QString Controller::NoticeText() const {
    return m_notice->isVisible() ? m_notice->text() : QString();
}

void Controller::ShowNotice(const QString& text) {
    m_notice->setText(text);
    m_notice->setVisible(!text.isEmpty());
}

void Controller::ShowMessage(const QString& title, const QString& text) {
    emit messageShown(title, text);
    // Never modal: the control cycle goes on while the operator reads it.
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, &m_window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void Controller::WireOperatorControls() {
    Ui::MainWindow& ui = m_window.Form();
    OperatorFields& fields = m_window.Fields();

    connect(ui.Combo1, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_choices.cycleTimeIndex = index; });
    connect(ui.Combo8, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_choices.thermocoupleIndex = index; });
    m_choices.cycleTimeIndex = ui.Combo1->currentIndex();
    m_choices.thermocoupleIndex = ui.Combo8->currentIndex();

    const auto mode = [this](QRadioButton* option, control::PowerMode value) {
        connect(option, &QRadioButton::toggled, this, [this, value](bool on) {
            if (on) m_choices.powerMode = value;
        });
    };
    mode(ui.Option1, control::PowerMode::kOff);
    mode(ui.Option2, control::PowerMode::kPid);
    mode(ui.Option3, control::PowerMode::kManual);

    connect(ui.Check7, &QCheckBox::toggled, this, [this](bool on) { m_choices.useP = on; });
    connect(ui.Check8, &QCheckBox::toggled, this, [this](bool on) { m_choices.useI = on; });
    connect(ui.Check9, &QCheckBox::toggled, this, [this](bool on) { m_choices.useD = on; });
    connect(ui.Check11, &QCheckBox::toggled, this,
            [this](bool on) { m_choices.gainScheduling = on; });

    connect(ui.Command7, &QPushButton::clicked, &m_cycle,
            &control::ControlCycle::RequestCycleTimeUpdate);
    connect(ui.Command1, &QPushButton::clicked, &m_cycle,
            &control::ControlCycle::RequestZeroCalibration);
    connect(ui.Command8, &QPushButton::clicked, &m_cycle, &control::ControlCycle::ResetIntegralSum);

    // Enter in the manual setpoint's editor: the next tick without a program takes it.
    fields.manualSetpoint.SetCommitHook([this] { m_cycle.NoteSetpointEdit(); });

    connect(ui.Command9, &QPushButton::clicked, this, [this] {
        if (m_files) m_files->Request(FileRequestClient::Purpose::kGainSchedule);
    });
}

void Controller::WireRelays() {
    Ui::MainWindow& ui = m_window.Form();
    struct Relay {
        control::RelaySettings* settings;
        QRadioButton* modes[3];
        QPushButton* on;
        QPushButton* off;
        QComboBox* first;
        QComboBox* join;
        QComboBox* second;
        int number;
    };
    const Relay relays[] = {
        {&m_choices.relay1,
         {ui.Option6, ui.Option7, ui.Option8},
         ui.Command10,
         ui.Command11,
         ui.Combo2,
         ui.Combo3,
         ui.Combo4,
         1},
        {&m_choices.relay2,
         {ui.Option9, ui.Option10, ui.Option11},
         ui.Command12,
         ui.Command13,
         ui.Combo5,
         ui.Combo6,
         ui.Combo7,
         2},
    };
    for (const Relay& r : relays) {
        for (int m = 0; m < 3; ++m) {
            const auto value = static_cast<control::RelayMode>(m);
            connect(r.modes[m], &QRadioButton::toggled, this,
                    [settings = r.settings, on = r.on, off = r.off, value](bool selected) {
                        if (!selected) return;
                        settings->mode = value;
                        const bool enabled = control::RelayButtonsEnabled(value);
                        on->setEnabled(enabled);
                        off->setEnabled(enabled);
                    });
        }
        connect(r.on, &QPushButton::clicked, this,
                [this, n = r.number] { m_cycle.SetRelay(n, true); });
        connect(r.off, &QPushButton::clicked, this,
                [this, n = r.number] { m_cycle.SetRelay(n, false); });
        connect(r.first, &QComboBox::currentIndexChanged, this,
                [s = r.settings](int i) { s->condition.firstComparison = i; });
        connect(r.join, &QComboBox::currentIndexChanged, this,
                [s = r.settings](int i) { s->condition.combination = i; });
        connect(r.second, &QComboBox::currentIndexChanged, this,
                [s = r.settings](int i) { s->condition.secondComparison = i; });
    }
}

void Controller::WireProgram() {
    Ui::MainWindow& ui = m_window.Form();
    connect(ui.Command14, &QPushButton::clicked, this, [this] {
        if (m_files) m_files->Request(FileRequestClient::Purpose::kProgram);
    });
    connect(ui.Command15, &QPushButton::clicked, this, [this] {
        m_cycle.Program().Start(m_cycle.State().setpoint);
        RefreshProgramLabels();
    });
    connect(ui.Command16, &QPushButton::clicked, this, [this] {
        m_cycle.Program().Stop();
        RefreshProgramLabels();
    });
    connect(ui.Command17, &QPushButton::clicked, this, [this] {
        m_cycle.Program().Hold();
        RefreshProgramLabels();
    });
}

void Controller::RefreshProgramLabels() {
    Ui::MainWindow& ui = m_window.Form();
    ui.Label54->setText(Latin(m_cycle.Program().StatusText()));
    ui.Label56->setText(Latin(m_cycle.Program().SegmentText()));
}

void Controller::WireLog() {
    Ui::MainWindow& ui = m_window.Form();
    const auto columns = [this, &ui] {
        logging::LogColumns c;
        c.time = ui.Check2->isChecked();
        c.ambient = ui.Check3->isChecked();
        c.process = ui.Check4->isChecked();
        c.setpoint = ui.Check5->isChecked();
        c.power = ui.Check6->isChecked();
        m_log.SetColumns(c);
    };
    for (QCheckBox* box : {ui.Check2, ui.Check3, ui.Check4, ui.Check5, ui.Check6}) {
        connect(box, &QCheckBox::toggled, this, columns);
    }
    connect(ui.Command2, &QPushButton::clicked, this, [this] {
        if (m_files) m_files->Request(FileRequestClient::Purpose::kLog);
    });
    connect(ui.Command3, &QPushButton::clicked, this, [this, &ui] {
        const auto error = m_log.Start(ui.Text4->text());
        RefreshLogControls();
        if (error) ShowMessage(tr("Error"), error->Message());
    });
    connect(ui.Command4, &QPushButton::clicked, this, [this] {
        const auto error = m_log.Stop();
        RefreshLogControls();
        if (error) ShowMessage(tr("Error"), error->Message());
    });
    connect(ui.Command5, &QPushButton::clicked, this, [this, &ui] {
        const auto error = m_log.ClearFile(ui.Text4->text());
        RefreshLogControls();
        if (error) ShowMessage(tr("Error"), error->Message());
    });
}

void Controller::RefreshLogControls() {
    Ui::MainWindow& ui = m_window.Form();
    const logging::LogControls c = m_log.Controls();
    ui.Command3->setEnabled(c.start);
    ui.Command4->setEnabled(c.stop);
    ui.Command5->setEnabled(c.clearFile);
    ui.Command2->setEnabled(c.browse);
    ui.Text4->setEnabled(c.path);
    ui.Label17->setEnabled(c.skipValues);
    for (QCheckBox* box : {ui.Check2, ui.Check3, ui.Check4, ui.Check5, ui.Check6}) {
        box->setEnabled(c.columns);
    }
    ui.Label15->setText(QString::fromUtf8(c.status));
}

void Controller::WireChart() {
    Ui::MainWindow& ui = m_window.Form();
    // The chart keeps the operator's texts as they change; the tick reads only these copies.
    struct TextBinding {
        QLineEdit* box;
        std::string chart::ChartSettingsText::*text;
    };
    const TextBinding texts[] = {
        {ui.Text31, &chart::ChartSettingsText::Text31},
        {ui.Text26, &chart::ChartSettingsText::Text26},
        {ui.Text27, &chart::ChartSettingsText::Text27},
        {ui.Text28, &chart::ChartSettingsText::Text28},
        {ui.Text29, &chart::ChartSettingsText::Text29},
        {ui.Text30, &chart::ChartSettingsText::Text30},
        {ui.Text32, &chart::ChartSettingsText::Text32},
        {ui.Text33, &chart::ChartSettingsText::Text33},
        {ui.Text34, &chart::ChartSettingsText::Text34},
        {ui.Text35, &chart::ChartSettingsText::Text35},
        {ui.Text37, &chart::ChartSettingsText::Text37},
        {ui.Text38, &chart::ChartSettingsText::Text38},
        {ui.Text39, &chart::ChartSettingsText::Text39},
        {ui.Text36, &chart::ChartSettingsText::Text36},
    };
    for (const TextBinding& t : texts) {
        m_chartTexts.*(t.text) = t.box->text().toStdString();
        connect(t.box, &QLineEdit::textChanged, this, [this, member = t.text](const QString& text) {
            m_chartTexts.*member = text.toStdString();
        });
    }
    struct BoxBinding {
        QCheckBox* box;
        bool chart::ChartSettingsText::*flag;
    };
    const BoxBinding boxes[] = {{ui.Check1, &chart::ChartSettingsText::Check1},
                                {ui.Check10, &chart::ChartSettingsText::Check10},
                                {ui.Check12, &chart::ChartSettingsText::Check12}};
    for (const BoxBinding& b : boxes) {
        m_chartTexts.*(b.flag) = b.box->isChecked();
        connect(b.box, &QCheckBox::toggled, this,
                [this, member = b.flag](bool on) { m_chartTexts.*member = on; });
    }
    connect(ui.Command21, &QPushButton::clicked, &m_station, &station::Station::ClearChart);
    // The chart as the last redraw left it, into the folder the program was started in.
    connect(ui.Command25, &QPushButton::clicked, this, [this] {
        const chart::ScreenshotResult saved = chart::SaveScreenshot(
            m_renderer.Image(), QDir::currentPath(), QDateTime::currentDateTime());
        if (!saved.Ok()) ShowMessage(tr("Error"), saved.Message());
    });
    // Typing into a settings box replaces its text: focus selects all of it.
    for (QLineEdit* box :
         {ui.Text26, ui.Text27, ui.Text28, ui.Text29, ui.Text30, ui.Text31, ui.Text32, ui.Text33,
          ui.Text34, ui.Text35, ui.Text36, ui.Text37, ui.Text38, ui.Text39, ui.Text4}) {
        box->installEventFilter(this);
    }
    // A double quote could not be written back into config.ini; the titles refuse it.
    for (QLineEdit* title : {ui.Text26, ui.Text27, ui.Text28, ui.Text29, ui.Text30}) {
        title->setValidator(new TitleValidator(title));
    }
}

void Controller::ShowTick(const control::TickResult& r) {
    Ui::MainWindow& ui = m_window.Form();
    const auto show = [](QLabel* label, double value, Readout which) {
        label->setText(QString::fromStdString(ReadoutText(value, which)));
    };
    switch (r.step) {
        case control::TickStep::kSetpoint:
            if (r.programStepped) RefreshProgramLabels();
            show(ui.Label18, r.setpoint, Readout::kSetpoint);
            break;
        case control::TickStep::kAmbient:
            show(ui.Label3, r.ambientTemp, Readout::kAmbient);
            break;
        case control::TickStep::kProcess:
            show(ui.Label4, r.processTemp, Readout::kProcess);
            break;
        case control::TickStep::kRelay1:
            ui.LED1->SetState(r.relays.relay1On);
            break;
        case control::TickStep::kRelay2:
            ui.LED2->SetState(r.relays.relay2On);
            break;
        case control::TickStep::kPower: {
            const control::Rgb c = PowerBackground(r.powerMode, r.saturation);
            QPalette palette = ui.Label20->palette();
            palette.setColor(QPalette::Window, QColor(c.red, c.green, c.blue));
            ui.Label20->setPalette(palette);
            show(ui.Label20, r.outputPower, Readout::kPower);
            break;
        }
        case control::TickStep::kComplete:
            break;
    }
}

void Controller::UpdateChart() {
    m_renderer.Render(m_chartModel);
    m_window.Form().Picture1->Refresh();
}

void Controller::OnFileChosen(FileRequestClient::Purpose purpose, const QString& path,
                              const QString& title) {
    if (path.isEmpty()) return;
    Ui::MainWindow& ui = m_window.Form();
    switch (purpose) {
        case FileRequestClient::Purpose::kLog:
            ui.Text4->setText(path);
            break;
        case FileRequestClient::Purpose::kProgram: {
            auto loaded = control::LoadProgramFile(path.toStdString(), title.toStdString());
            if (!loaded.Ok()) {
                ShowMessage(tr("Error"), Latin(loaded.Error().Message()));
                return;
            }
            m_cycle.Program().Load(std::move(loaded.Value()), title.toStdString());
            ui.Text17->setPlainText(title);
            RefreshProgramLabels();
            break;
        }
        case FileRequestClient::Purpose::kGainSchedule: {
            auto loaded = control::LoadGainScheduleFile(path.toStdString(), title.toStdString());
            if (!loaded.Ok()) {
                ShowMessage(tr("Error"), Latin(loaded.Error().Message()));
                return;
            }
            m_cycle.Gains() = std::move(loaded.Value());
            ui.Check11->setEnabled(true);
            ui.Text25->setPlainText(title);
            break;
        }
    }
}

QCoro::Task<> Controller::Search() {
    Ui::MainWindow& ui = m_window.Form();
    if (m_connection.Searching() || m_shuttingDown) co_return;
    ui.Command24->setText(tr("Searching..."));
    ui.Command24->setEnabled(false);
    m_searchNote->hide();
    ui.List1->clear();
    ui.List1->addItem(QStringLiteral("Port\tSerial number"));
    m_portMap.clear();

    const device::SearchResult found = co_await m_connection.Search(device::ListCandidatePorts());
    if (found.closing || m_shuttingDown) co_return;
    for (const device::FoundBoard& board : found.boards) {
        ui.List1->addItem(board.port.name + QLatin1Char('\t') + board.serial);
        m_portMap.append(board.port);
    }
    if (found.denied) {
        m_searchNote->setText(QString::fromStdString(found.denied->message));
        m_searchNote->show();
    }
    ui.Command24->setText(tr("Search for devices"));
    ui.Command24->setEnabled(true);
}

QCoro::Task<> Controller::ConnectSelected() {
    Ui::MainWindow& ui = m_window.Form();
    // The search owns the ports while it runs.
    if (m_connection.Searching() || m_connection.Connected() || m_shuttingDown) co_return;
    const int row = ui.List1->currentRow();
    if (row <= 0 || row > m_portMap.size()) co_return;
    co_await m_connection.Connect(m_portMap.at(row - 1));
}

void Controller::WireConnection() {
    Ui::MainWindow& ui = m_window.Form();
    connect(&m_connection, &device::BoardConnection::serialNumberRead, this,
            [this](const QString& serial) {
                m_window.setWindowTitle(m_baseCaption + kCaptionSerial + serial);
            });
    connect(&m_connection, &device::BoardConnection::cycleTimeIndexRead, this,
            [&ui](int index) { ui.Combo1->setCurrentIndex(index); });
    connect(&m_connection, &device::BoardConnection::connected, this,
            [this, &ui](const QString&, int, int relayByte) {
                m_cycle.ApplyBoardRelays(relayByte);
                ui.LED1->SetState(m_cycle.State().relays.relay1On);
                ui.LED2->SetState(m_cycle.State().relays.relay2On);
                ui.Frame9->hide();
                m_cycle.SetLink(m_connection.Link());
                m_cycle.StartTimer();
                emit connected();
            });
    connect(&m_connection, &device::BoardConnection::lost, this,
            [this](const common::ActionError& error) {
                m_cycle.StopTimer();
                m_cycle.SetLink(nullptr);
                ShowNotice(QString::fromStdString(error.message));
            });
    connect(&m_connection, &device::BoardConnection::silent, this,
            [this](const common::ActionError& error) {
                ShowNotice(QString::fromStdString(error.message));
            });
    // The notice after a loss stays until a tick completes.
    connect(&m_connection, &device::BoardConnection::answering, this,
            [this] { ShowNotice(QString()); });
    connect(&m_connection, &device::BoardConnection::ready, this, [this](device::BoardLink* link) {
        m_cycle.SetLink(link);
        m_cycle.StartTimer();
        m_cycle.OnTimer();
    });
}

bool Controller::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn) {
        if (auto* box = qobject_cast<QLineEdit*>(watched)) {
            // After the click that gave the focus has placed the cursor.
            QTimer::singleShot(0, box, &QLineEdit::selectAll);
        }
    }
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
    m_cycle.StopTimer();
    // Closing: every board wait ends now and a tick in progress stops at its next check.
    m_connection.SetClosing();
    m_cycle.SetClosing();
    if (m_cycle.TicksRunning()) co_await qCoro(&m_cycle, &control::ControlCycle::ticksIdle);

    SaveSettingsFile();

    // The heater off, then the port closed.
    co_await m_connection.PowerOffAndClose();

    if (m_log.IsLogging()) m_log.Exit();
    m_window.About().close();
    m_files.reset();

    m_shutDownDone = true;
    // A close from inside the close request that is still being handled would be ignored.
    if (!m_inCloseRequest) m_window.close();
    emit shutDownFinished();
}

}  // namespace tk::ui
