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

LogPanel::LogPanel(Ui::MainWindow& form, logging::DataLog& log, RequestFile requestFile,
                   ErrorPresenter& errors, QObject* parent)
    : QObject(parent), m_form(form), m_log(log), m_errors(errors), m_columns(log.Columns()) {
    const auto columnsChanged = [this] { m_log.SetColumns(m_columns); };
    m_bindings.Bind(form.Check2, m_columns.time, columnsChanged);
    m_bindings.Bind(form.Check3, m_columns.ambient, columnsChanged);
    m_bindings.Bind(form.Check4, m_columns.process, columnsChanged);
    m_bindings.Bind(form.Check5, m_columns.setpoint, columnsChanged);
    m_bindings.Bind(form.Check6, m_columns.power, columnsChanged);
    SelectAllOnFocus(form.Text4);

    connect(form.Command2, &QPushButton::clicked, this, [requestFile = std::move(requestFile)] {
        requestFile(FileRequestClient::Purpose::kLog);
    });
    connect(form.Command3, &QPushButton::clicked, this,
            [this] { Report(m_log.Start(m_form.Text4->text())); });
    connect(form.Command4, &QPushButton::clicked, this, [this] { Report(m_log.Stop()); });
    connect(form.Command5, &QPushButton::clicked, this,
            [this] { Report(m_log.ClearFile(m_form.Text4->text())); });
}

void LogPanel::Refresh() {
    m_columns = m_log.Columns();
    m_bindings.Refresh();
}

void LogPanel::Report(const std::optional<logging::LogError>& error) {
    ShowState();
    if (error) m_errors.Show(station::LogFailure(*error));
}

void LogPanel::OnFailed(const common::ActionError& error) {
    ShowState();
    m_errors.Show(error);
}

void LogPanel::SetPath(const QString& path) { m_form.Text4->setText(path); }

void LogPanel::ShowState() {
    const logging::LogControls c = m_log.Controls();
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
        if (!saved.Ok()) {
            m_errors.Show(Failure("save the screenshot", saved.path, saved.Message()));
        }
    });
}

void ChartPanel::Update() {
    m_renderer.Render(m_model);
    m_form.Picture1->Refresh();
}

}  // namespace tk::ui
