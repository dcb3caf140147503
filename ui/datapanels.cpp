/*
 * Ties the window's log controls and chart settings to the station. The log side sends changes
 * through the furnace's command door, and ShowState() copies the log's resulting state back into
 * the controls. The chart side binds its boxes to the station's settings texts, and Update() draws
 * the model into the panel's own renderer before the view repaints from it. The lambdas hold
 * references into the furnace and the station, so both must outlive these connections.
 */
#include "ui/datapanels.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "chart/screenshot.h"
#include "ui/chartview.h"
#include "ui/errorpresenter.h"
#include "ui/titlevalidator.h"
#include "ui_mainwindow.h"

namespace tk::ui {

LogPanel::LogPanel(Ui::MainWindow& form, furnace::Furnace& furnace, RequestFile requestFile,
                   ErrorPresenter& errors, QObject* parent)
    : QObject(parent), m_form(form), m_furnace(furnace) {
    constexpr station::Source kWindow = station::Source::kWindow;
    station::Commands& door = furnace.Door();
    const logging::DataLog& log = furnace.Station().Log();
    ErrorPresenter* shown = &errors;
    // One box of the columns changed: the others as they stand.
    const auto column = [&door, &log, shown](bool logging::LogColumns::*which) {
        // The door takes a whole column set, so the setter copies the current one, changes a
        // single member and sends it back. Ticking Check4 sets process to true and leaves the rest
        // as log.Columns() has them.
        return [&door, &log, shown, which](bool on) {
            logging::LogColumns wanted = log.Columns();
            wanted.*which = on;
            Report(*shown, door.SetLogColumns(wanted, kWindow));
        };
    };
    const std::pair<QCheckBox*, bool logging::LogColumns::*> boxes[] = {
        {form.Check2, &logging::LogColumns::time},    {form.Check3, &logging::LogColumns::ambient},
        {form.Check4, &logging::LogColumns::process}, {form.Check5, &logging::LogColumns::setpoint},
        {form.Check6, &logging::LogColumns::power},
    };
    for (const auto& [box, which] : boxes) {
        // The member pointer is captured as a copy because the boxes table is gone once the
        // constructor returns.
        m_bindings.Bind(
            box, [&log, which = which] { return log.Columns().*which; }, column(which));
    }
    SelectAllOnFocus(form.Text4);
    // What the box holds is the log's target; it never opens anything by itself.
    connect(form.Text4, &QLineEdit::textChanged, this,
            [&door](const QString& path) { door.SetLogPath(path, kWindow); });

    // The answer does not return here: Controller::OnFileChosen hands the chosen path to the door,
    // and ShowState() brings it into the box.
    connect(form.Command2, &QPushButton::clicked, this, [requestFile = std::move(requestFile)] {
        requestFile(FileRequestClient::Purpose::kLog);
    });
    connect(form.Command3, &QPushButton::clicked, this,
            [&door, shown] { Report(*shown, door.StartLog(kWindow)); });
    connect(form.Command4, &QPushButton::clicked, this,
            [&door, shown] { Report(*shown, door.StopLog(kWindow)); });
    connect(form.Command5, &QPushButton::clicked, this,
            [&door, shown] { Report(*shown, door.ClearLogFile(kWindow)); });
    ShowState();
}

void LogPanel::ShowState() {
    m_bindings.Refresh();
    const logging::DataLog& log = m_furnace.Station().Log();
    const QString& path = m_furnace.Door().LogPath();
    // setText() moves the cursor to the end and drops the selection, so a box that already agrees
    // is left alone and typing in it is not disturbed. When the texts differ, setText() raises
    // textChanged, which sends the door the path it already holds.
    if (m_form.Text4->text() != path) m_form.Text4->setText(path);
    const logging::LogControls c = log.Controls();
    m_form.Command3->setEnabled(c.start);
    m_form.Command4->setEnabled(c.stop);
    m_form.Command5->setEnabled(c.clearFile);
    m_form.Command2->setEnabled(c.browse);
    m_form.Text4->setEnabled(c.path);
    m_form.Label17->setEnabled(c.skipValues);
    for (QCheckBox* box :
         {m_form.Check2, m_form.Check3, m_form.Check4, m_form.Check5, m_form.Check6}) {
        box->setEnabled(c.columns);
    }
    m_form.Label15->setText(QString::fromUtf8(c.status));
}

ChartPanel::ChartPanel(Ui::MainWindow& form, station::Station& station, ErrorPresenter& errors,
                       QObject* parent)
    : QObject(parent), m_form(form), m_model(station.Chart()), m_errors(errors) {
    // The chart keeps the operator's texts as they change; the tick reads only these copies.
    chart::ChartSettingsText& texts = station.ChartTexts();
    // A row here gives a box its binding and its select-on-focus; a box for a title must also join
    // the validator loop below.
    const std::pair<QLineEdit*, std::string*> boxes[] = {
        {form.Text31, &texts.maxTime},         {form.Text26, &texts.chartTitle},
        {form.Text27, &texts.upperXTitle},     {form.Text28, &texts.upperYTitle},
        {form.Text29, &texts.lowerXTitle},     {form.Text30, &texts.lowerYTitle},
        {form.Text32, &texts.upperMin},        {form.Text33, &texts.upperMax},
        {form.Text34, &texts.lowerMin},        {form.Text35, &texts.lowerMax},
        {form.Text37, &texts.xGridCount},      {form.Text38, &texts.upperYGridCount},
        {form.Text39, &texts.lowerYGridCount}, {form.Text36, &texts.drawWidth},
    };
    for (const auto& [box, text] : boxes) {
        m_bindings.Bind(box, *text);
        // Typing into a settings box replaces its text.
        SelectAllOnFocus(box);
    }
    m_bindings.Bind(form.Check1, texts.showXGrid);
    m_bindings.Bind(form.Check10, texts.showUpperYGrid);
    m_bindings.Bind(form.Check12, texts.showLowerYGrid);
    // A double quote could not be written back into config.ini; the titles refuse it.
    for (QLineEdit* title : {form.Text26, form.Text27, form.Text28, form.Text29, form.Text30}) {
        // The box is the validator's parent, so Qt deletes the two together; setValidator() itself
        // takes no ownership.
        title->setValidator(new TitleValidator(title));
    }

    form.Picture1->SetChart(&m_renderer, &m_model);
    connect(form.Picture1, &ChartView::CursorMoved, this,
            [this](const QString& time, const QString& temperature) {
                m_form.Label60->setText(time);
                m_form.Label61->setText(temperature);
            });
    connect(form.Command21, &QPushButton::clicked, &station, &station::Station::ClearChart);
    // The chart as the last redraw left it, into the folder the program was started in.
    connect(form.Command25, &QPushButton::clicked, this, [this] {
        const chart::ScreenshotResult saved = chart::SaveScreenshot(
            m_renderer.Image(), QDir::currentPath(), QDateTime::currentDateTime());
        // Only a failure is shown; a saved picture gives no message.
        if (!saved.Ok()) {
            m_errors.Show(Failure("save the screenshot", saved.path, saved.Message()));
        }
    });
}

void ChartPanel::Update() {
    // Render() must come first: Refresh() repaints from the renderer's last redraw, so the other
    // order would show the previous picture. The controller has this run after each completed tick
    // and once at load.
    m_renderer.Render(m_model);
    m_form.Picture1->Refresh();
}

}  // namespace tk::ui
