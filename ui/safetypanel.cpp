#include "ui/safetypanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>

#include "ui/mainwindow.h"
#include "ui_mainwindow.h"

namespace tk::ui {

namespace {

// The away notice stays this many ticks (30 s) unless something newer replaces it.
constexpr int kAwayNoticeTicks = 60;

QString Now() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString Reading(const control::Fault& fault) {
    return QStringLiteral("reading %1 °C, ADC %2")
        .arg(fault.processTemp, 0, 'f', 1)
        .arg(fault.adcCount);
}

}  // namespace

QString DurationText(qint64 ms) {
    const qint64 seconds = std::max<qint64>(0, (ms + 500) / 1000);
    const qint64 h = seconds / 3600;
    const qint64 m = seconds / 60 % 60;
    const qint64 s = seconds % 60;
    if (h > 0) {
        return QStringLiteral("%1 h %2 min %3 s")
            .arg(h)
            .arg(m, 2, 10, QLatin1Char('0'))
            .arg(s, 2, 10, QLatin1Char('0'));
    }
    if (m > 0) return QStringLiteral("%1 min %2 s").arg(m).arg(s);
    return QStringLiteral("%1 s").arg(s);
}

SafetyPanel::SafetyPanel(MainWindow& window, station::Station& station,
                         device::BoardConnection& connection, control::OperatorChoices& choices,
                         QObject* parent)
    : QObject(parent),
      m_window(window),
      m_station(station),
      m_connection(connection),
      m_choices(choices),
      m_confirm([this](const QString& question) {
          return QMessageBox::question(&m_window, QStringLiteral("Safety"), question) ==
                 QMessageBox::Yes;
      }) {
    BuildBanner();
    BuildTab();

    connect(&m_station, &station::Station::faultLatched, this, &SafetyPanel::OnLatched);
    connect(&m_station, &station::Station::faultConditionCleared, this,
            [this](const control::Fault&) {
                m_acknowledge->setEnabled(true);
                m_bannerText->setText(m_bannerText->text() +
                                      QStringLiteral("\nThe condition has cleared."));
            });
    connect(&m_station, &station::Station::faultAcknowledged, this,
            [this](const control::Fault& fault) {
                AddHistory(QStringLiteral("%1 Acknowledged: %2")
                               .arg(Now(), QString::fromStdString(fault.text)));
            });
    connect(&m_station, &station::Station::controlAway, this, [this](qint64 ms) {
        ShowNotice(
            QStringLiteral("Control was away for %1 (the computer slept?)").arg(DurationText(ms)));
        m_noticeTicks = kAwayNoticeTicks;
        AddHistory(QStringLiteral("%1 Control away for %2").arg(Now(), DurationText(ms)));
    });
    connect(&m_station, &station::Station::tickCompleted, this, [this](const control::TickResult&) {
        if (m_noticeTicks > 0 && --m_noticeTicks == 0) ShowNotice(QString());
        UpdateSleepLock();
    });

    connect(&m_connection, &device::BoardConnection::connected, this,
            [this](const QString& serial, int, int) {
                m_serial = serial;
                m_connected = true;
                ShowNotice(QString());
                UpdateSleepLock();
            });
    connect(&m_connection, &device::BoardConnection::ready, this, [this] {
        m_connected = true;
        ShowNotice(QString());
    });
    connect(&m_connection, &device::BoardConnection::lost, this, [this] {
        // The board keeps the last power word it was sent: only a safety relay or the operator
        // can take the heat off now.
        const double power = m_station.Cycle().State().outputPower;
        if (power > 0.0) {
            ShowNotice(QStringLiteral("Link to the board lost: the heater may still be at %1 %")
                           .arg(power, 0, 'f', 1));
            m_noticeTicks = 0;
        }
        m_connected = false;
        UpdateSleepLock();
    });
    connect(&m_inhibitor, &device::SleepInhibitor::unavailable, this,
            [this](const QString& message) {
                // Said once: the line stays short, the reason is in its tooltip.
                m_sleepWarning = QStringLiteral("Computer may sleep (no sleep lock)");
                m_sleepReason = message;
                ShowWarnings();
            });
    ShowSettings();
}

SafetyPanel::~SafetyPanel() = default;

void SafetyPanel::BuildBanner() {
    Ui::MainWindow& ui = m_window.Form();
    const QRect chart = ui.Picture1->geometry();
    m_banner = new QFrame(&m_window);
    m_banner->setObjectName(QStringLiteral("SafetyBanner"));
    m_banner->setGeometry(chart.x(), chart.y(), chart.width(), 76);
    m_banner->setStyleSheet(
        QStringLiteral("QFrame#SafetyBanner { background: rgb(200, 0, 0); }"
                       "QLabel { color: white; font-weight: bold; }"));
    auto* layout = new QHBoxLayout(m_banner);
    layout->setContentsMargins(8, 4, 8, 4);
    m_bannerText = new QLabel(m_banner);
    m_bannerText->setObjectName(QStringLiteral("SafetyBannerText"));
    m_bannerText->setWordWrap(true);
    layout->addWidget(m_bannerText, 1);
    m_acknowledge = new QPushButton(QStringLiteral("Acknowledge"), m_banner);
    m_acknowledge->setObjectName(QStringLiteral("SafetyAcknowledge"));
    m_acknowledge->setAutoDefault(false);
    m_acknowledge->setToolTip(QStringLiteral("Enabled once the condition has cleared"));
    layout->addWidget(m_acknowledge);
    connect(m_acknowledge, &QPushButton::clicked, this, &SafetyPanel::OnAcknowledge);
    m_banner->hide();

    // Checks turned off and a computer that may sleep: small and always in sight.
    m_warning = new QLabel(&m_window);
    m_warning->setObjectName(QStringLiteral("SafetyWarning"));
    m_warning->setGeometry(chart.x(), chart.bottom() + 1, chart.width() - 120, 14);
    m_warning->setStyleSheet(QStringLiteral("color: rgb(200, 0, 0); font-size: 10px;"));
    m_warning->hide();

    // A lost link with the heater on, or control that was away: red over the chart's foot.
    m_notice = new QLabel(&m_window);
    m_notice->setObjectName(QStringLiteral("SafetyNotice"));
    m_notice->setGeometry(chart.x(), chart.bottom() - 41, chart.width(), 20);
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->setStyleSheet(QStringLiteral(
        "background: rgb(255, 255, 192); color: rgb(200, 0, 0); font-weight: bold;"));
    m_notice->hide();
}

void SafetyPanel::BuildTab() {
    Ui::MainWindow& ui = m_window.Form();
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("SafetyContent"));
    auto* form = new QFormLayout(content);
    form->setContentsMargins(4, 4, 4, 4);
    form->setVerticalSpacing(2);

    const auto check = [&](const QString& text, bool control::SupervisorSettings::*flag,
                           const QString& name) {
        auto* box = new QCheckBox(text, content);
        box->setObjectName(QStringLiteral("Safety") + QString(name).remove(QLatin1Char(' ')));
        form->addRow(box);
        m_checks.push_back({box, flag, name});
        connect(box, &QCheckBox::toggled, this,
                [this, box, flag, name](bool on) { OnCheckToggled(box, flag, name, on); });
    };
    const auto number = [&](const QString& label, double low, double high, int decimals,
                            const QString& suffix) {
        auto* spin = new QDoubleSpinBox(content);
        spin->setRange(low, high);
        spin->setDecimals(decimals);
        spin->setSuffix(suffix);
        form->addRow(label, spin);
        connect(spin, &QDoubleSpinBox::valueChanged, this, [this] { ReadSpinBoxes(); });
        return spin;
    };

    check(QStringLiteral("Sensor check"), &control::SupervisorSettings::sensorCheck,
          QStringLiteral("Sensor check"));
    m_sensorCount = new QSpinBox(content);
    m_sensorCount->setRange(1, 100);
    form->addRow(QStringLiteral("Invalid in a row:"), m_sensorCount);
    connect(m_sensorCount, &QSpinBox::valueChanged, this, [this] { ReadSpinBoxes(); });
    m_jump = number(QStringLiteral("Largest jump:"), 1, 2000, 1, QStringLiteral(" °C"));
    check(QStringLiteral("Over-temperature cutoff"),
          &control::SupervisorSettings::overTemperatureCheck,
          QStringLiteral("Over-temperature check"));
    m_tmax = number(QStringLiteral("Tmax (0: type's top):"), 0, 2000, 1, QStringLiteral(" °C"));
    check(QStringLiteral("Heat-up check"), &control::SupervisorSettings::heatUpCheck,
          QStringLiteral("Heat-up check"));
    m_pmin = number(QStringLiteral("Heating from:"), 1, 100, 1, QStringLiteral(" %"));
    check(QStringLiteral("Heating-while-off check"),
          &control::SupervisorSettings::heatingWhileOffCheck,
          QStringLiteral("Heating-while-off check"));
    m_windowSeconds = number(QStringLiteral("Window:"), 10, 36000, 0, QStringLiteral(" s"));
    m_rise = number(QStringLiteral("Least rise:"), 0.1, 500, 1, QStringLiteral(" °C"));

    m_relay = new QComboBox(content);
    m_relay->setObjectName(QStringLiteral("SafetyRelay"));
    m_relay->addItems(
        {QStringLiteral("None"), QStringLiteral("Relay 1"), QStringLiteral("Relay 2")});
    form->addRow(QStringLiteral("Safety relay:"), m_relay);
    connect(m_relay, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_showing || index < 0) return;
        m_choices.safety.safetyRelay = static_cast<control::SafetyRelay>(index);
        ShowSafetyRelay();
    });

    form->addRow(new QLabel(QStringLiteral("This session:"), content));
    m_history = new QListWidget(content);
    m_history->setObjectName(QStringLiteral("SafetyHistory"));
    m_history->setMinimumHeight(60);
    form->addRow(m_history);

    ui.SafetyScroll->setWidget(content);
}

void SafetyPanel::ShowSettings() {
    m_showing = true;
    const control::SupervisorSettings& s = m_choices.safety;
    for (const CheckControl& c : m_checks) c.box->setChecked(s.*c.flag);
    m_sensorCount->setValue(s.sensorInvalidCount);
    m_jump->setValue(s.sensorJumpC);
    m_tmax->setValue(s.maxTemperatureC);
    m_pmin->setValue(s.heatUpMinPowerPct);
    m_windowSeconds->setValue(s.windowS);
    m_rise->setValue(s.minRiseC);
    m_relay->setCurrentIndex(static_cast<int>(s.safetyRelay));
    m_showing = false;
    ShowWarnings();
    ShowSafetyRelay();
}

void SafetyPanel::ReadSpinBoxes() {
    if (m_showing) return;
    control::SupervisorSettings& s = m_choices.safety;
    s.sensorInvalidCount = m_sensorCount->value();
    s.sensorJumpC = m_jump->value();
    s.maxTemperatureC = m_tmax->value();
    s.heatUpMinPowerPct = m_pmin->value();
    s.windowS = m_windowSeconds->value();
    s.minRiseC = m_rise->value();
}

void SafetyPanel::OnCheckToggled(QCheckBox* box, bool control::SupervisorSettings::*flag,
                                 const QString& name, bool on) {
    if (m_showing) return;
    if (!on && !m_confirm(QStringLiteral("Turn the %1 off? The furnace is then not watched "
                                         "for this fault.")
                              .arg(name.toLower()))) {
        const QSignalBlocker block(box);
        box->setChecked(true);
        return;
    }
    m_choices.safety.*flag = on;
    AddHistory(QStringLiteral("%1 %2 %3")
                   .arg(Now(), name, on ? QStringLiteral("on") : QStringLiteral("off")));
    ShowWarnings();
}

void SafetyPanel::ShowWarnings() {
    QStringList parts;
    for (const CheckControl& c : m_checks) {
        if (!(m_choices.safety.*c.flag)) parts << c.name + QStringLiteral(" off");
    }
    if (!m_sleepWarning.isEmpty()) parts << m_sleepWarning;
    m_warning->setText(parts.join(QStringLiteral(" · ")));
    m_warning->setToolTip(m_sleepReason.isEmpty()
                              ? m_warning->text()
                              : m_warning->text() + QStringLiteral("\n") + m_sleepReason);
    m_warning->setVisible(!parts.isEmpty());
}

void SafetyPanel::ShowSafetyRelay() {
    Ui::MainWindow& ui = m_window.Form();
    struct Relay {
        QRadioButton* modes[3];
        QPushButton* on;
        QPushButton* off;
        const control::RelaySettings& settings;
        control::SafetyRelay which;
    };
    const Relay relays[] = {
        {{ui.Option6, ui.Option7, ui.Option8},
         ui.Command10,
         ui.Command11,
         m_choices.relay1,
         control::SafetyRelay::kRelay1},
        {{ui.Option9, ui.Option10, ui.Option11},
         ui.Command12,
         ui.Command13,
         m_choices.relay2,
         control::SafetyRelay::kRelay2},
    };
    for (const Relay& r : relays) {
        const bool safety = m_choices.safety.safetyRelay == r.which;
        const QString why = safety ? QStringLiteral(
                                         "The safety relay: on while no fault is latched, off on a "
                                         "fault (Safety tab)")
                                   : QString();
        for (QRadioButton* mode : r.modes) {
            mode->setEnabled(!safety);
            mode->setToolTip(why);
        }
        const bool buttons = !safety && control::RelayButtonsEnabled(r.settings.mode);
        r.on->setEnabled(buttons);
        r.off->setEnabled(buttons);
        r.on->setToolTip(why);
        r.off->setToolTip(why);
    }
}

void SafetyPanel::OnLatched(const control::Fault& fault) {
    const QString text = QString::fromStdString(fault.text);
    m_bannerText->setText(
        QStringLiteral("Fault at %1: %2\nThe %3. Power is Off.").arg(Now(), text, Reading(fault)));
    m_acknowledge->setEnabled(false);
    m_banner->show();
    m_banner->raise();
    // The option buttons show what the station set: the power mode is Off.
    m_window.Form().Option1->setChecked(true);
    AddHistory(QStringLiteral("%1 Fault: %2 (%3)").arg(Now(), text, Reading(fault)));
}

void SafetyPanel::OnAcknowledge() {
    if (m_station.AcknowledgeFault()) m_banner->hide();
}

void SafetyPanel::ShowNotice(const QString& text) {
    m_notice->setText(text);
    m_notice->setVisible(!text.isEmpty());
    if (!text.isEmpty()) m_notice->raise();
}

void SafetyPanel::UpdateSleepLock() {
    const control::ProgramState program = m_station.Cycle().Program().State();
    const bool wanted = m_connected && (m_station.Cycle().State().outputPower > 0.0 ||
                                        program == control::ProgramState::kRunning ||
                                        program == control::ProgramState::kHolding);
    m_inhibitor.SetWanted(wanted,
                          QStringLiteral("Thermokit is controlling furnace %1").arg(m_serial));
}

void SafetyPanel::AddHistory(const QString& line) { m_history->addItem(line); }

bool SafetyPanel::BannerShown() const { return !m_banner->isHidden(); }
QString SafetyPanel::BannerText() const { return m_bannerText->text(); }
QString SafetyPanel::WarningText() const {
    return m_warning->isHidden() ? QString() : m_warning->text();
}
QString SafetyPanel::NoticeText() const {
    return m_notice->isHidden() ? QString() : m_notice->text();
}
QStringList SafetyPanel::History() const {
    QStringList out;
    for (int i = 0; i < m_history->count(); ++i) out << m_history->item(i)->text();
    return out;
}

}  // namespace tk::ui
