#include "ui/mainwindow.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>

#include "dialogserver/windowplacement.h"
#include "ui/aboutbox.h"
#include "ui/windowlook.h"
#include "ui_mainwindow.h"

namespace tk::ui {

namespace {

struct FieldBinding {
    ValueFieldWidget* Ui::MainWindow::*widget;
    common::ValueField OperatorFields::*field;
};

constexpr FieldBinding kFieldBindings[] = {
    {&Ui::MainWindow::Label32, &OperatorFields::manualPower},
    {&Ui::MainWindow::Label10, &OperatorFields::adcZero},
    {&Ui::MainWindow::Label11, &OperatorFields::adcGain},
    {&Ui::MainWindow::Label12, &OperatorFields::adcSamples},
    {&Ui::MainWindow::Label17, &OperatorFields::logSkip},
    {&Ui::MainWindow::Label33, &OperatorFields::manualSetpoint},
    {&Ui::MainWindow::Label39, &OperatorFields::kp},
    {&Ui::MainWindow::Label40, &OperatorFields::ti},
    {&Ui::MainWindow::Label41, &OperatorFields::td},
    {&Ui::MainWindow::Label45, &OperatorFields::gsKp},
    {&Ui::MainWindow::Label46, &OperatorFields::gsTi},
    {&Ui::MainWindow::Label47, &OperatorFields::gsTd},
    {&Ui::MainWindow::Label48, &OperatorFields::relay1Threshold1},
    {&Ui::MainWindow::Label49, &OperatorFields::relay1Threshold2},
    {&Ui::MainWindow::Label50, &OperatorFields::relay2Threshold1},
    {&Ui::MainWindow::Label52, &OperatorFields::relay2Threshold2},
};

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_ui(std::make_unique<Ui::MainWindow>()) {
    InitResources();
    m_ui->setupUi(this);
    setFont(WindowFont());
    for (QLabel* readout : {m_ui->Label3, m_ui->Label4, m_ui->Label18, m_ui->Label20}) {
        readout->setFont(ReadoutFont());
    }
    // On the frames themselves: a sheet on the window would also reach the About box.
    for (QGroupBox* frame : findChildren<QGroupBox*>()) frame->setStyleSheet(FrameStyleSheet());
    setFixedSize(kWidth, kHeight);
    for (const auto& binding : kFieldBindings) {
        (m_ui.get()->*binding.widget)->SetModel(&(m_placeholder.*binding.field));
    }

    m_about = new AboutBox(this);
    connect(m_ui->Command18, &QPushButton::clicked, this, &MainWindow::ShowAbout);
    connect(m_ui->Command20, &QPushButton::clicked, this, &MainWindow::ShowAbout);

    // Minimise and close; the window has a fixed size, so no maximise.
    dialogserver::KeepTitleBarButtons(*this, dialogserver::TitleButtons::kMinimiseAndClose);
    // Until it is shown, the frame a window manager adds is unknown: the client area is centred.
    CentreOnScreen();
}

void MainWindow::CentreOnScreen() {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        const QRect outer = frameGeometry();
        move(area.left() + (area.width() - outer.width()) / 2,
             area.top() + (area.height() - outer.height()) / 2);
    }
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The window opens centred on the screen: its outer rectangle, frame included, once the
    // window manager has framed it. Later showings keep where the operator put it.
    if (!event->spontaneous() && !m_placedOnScreen) {
        m_placedOnScreen = true;
        dialogserver::PlaceNowAndOnceFramed(*this, [this] { CentreOnScreen(); });
    }
}

MainWindow::~MainWindow() = default;

void MainWindow::AttachFields(OperatorFields& fields, FieldCommit commit) {
    m_shown = &fields;
    for (const auto& binding : kFieldBindings) {
        ValueFieldWidget* widget = m_ui.get()->*binding.widget;
        widget->SetModel(&(fields.*binding.field));
        widget->SetCommitter(
            [commit, field = binding.field](const std::string& typed) { commit(field, typed); });
    }
}

void MainWindow::ShowAbout() { m_about->ShowCentredOn(*this); }

void MainWindow::closeEvent(QCloseEvent* event) {
    m_about->close();
    QWidget::closeEvent(event);
}

}  // namespace tk::ui
