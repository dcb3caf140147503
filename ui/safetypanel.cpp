/*
 * Shows faults, warnings and notices over the main window and lets the operator edit the
 * supervisor's settings on a page. Station events enter through OnEvent, which updates the banner,
 * the notice and the session's history. Edits go the other way: a handler starts from
 * m_choices.safety, changes its own part and sends the whole set through the furnace's Door()
 * marked kWindow. m_showing separates the two directions, as the handlers do nothing while
 * ShowSettings fills the controls. The banner, warning and notice are independent, and one may
 * show without the others.
 */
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
#include <algorithm>
#include <cmath>

#include "common/units.h"
#include "ui/mainwindow.h"
#include "ui_mainwindow.h"

namespace tk::ui {

namespace {

// The away notice stays this many ticks (30 s) unless something newer replaces it.
constexpr int kAwayNoticeTicks = 60;

QString Now() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Begins in lower case because it is used inside a sentence in the banner and inside brackets in
// the history.
QString Reading(const control::Fault& fault) {
    return QStringLiteral("reading %1, ADC %2")
        .arg(QString::fromStdString(common::TemperatureText(fault.processTemp)))
        .arg(fault.adcCount);
}

}  // namespace

QString DurationText(qint64 ms) { return QString::fromStdString(common::DurationText(ms)); }

// The widgets are built before any signal is connected, since the handlers use them without a null
// check. ShowSettings comes last and puts the current settings into the finished controls.
SafetyPanel::SafetyPanel(MainWindow& window, furnace::Furnace& furnace, QWidget& page,
                         QObject* parent)
    : QObject(parent),
      m_window(window),
      m_furnace(furnace),
      m_choices(furnace.Choices()),
      m_confirm([this](const QString& question) {
          // Held as a function so that the question can be replaced. Only Yes agrees; closing the
          // box counts as a refusal.
          return QMessageBox::question(&m_window, QStringLiteral("Safety"), question) ==
                 QMessageBox::Yes;
      }) {
    BuildBanner();
    BuildPage(page);

    connect(&furnace.Station(), &station::Station::event, this, &SafetyPanel::OnEvent);
    // Counts down once a tick and hides the notice when it reaches 0. A counter already at 0 means
    // the notice has no time limit.
    connect(&furnace.Station(), &station::Station::tickCompleted, this, [this] {
        if (m_noticeTicks > 0 && --m_noticeTicks == 0) ShowNotice(QString());
    });
    connect(&furnace, &furnace::Furnace::warning, this, [this](const QString& text) {
        ShowNotice(text);
        // Stops a countdown left by an away notice, which would otherwise hide this newer warning
        // too early.
        m_noticeTicks = 0;
    });
    // There may be no sleep lock, and then there is nothing to listen to.
    if (device::SleepInhibitor* lock = furnace.SleepLock()) {
        connect(lock, &device::SleepInhibitor::unavailable, this, [this](const QString& message) {
            // Said once: the line stays short, the reason is in its tooltip.
            m_sleepWarning = QStringLiteral("Computer may sleep (no sleep lock)");
            m_sleepReason = message;
            ShowWarnings();
        });
    }
    ShowSettings();
}

void SafetyPanel::OnEvent(const station::Event& e) {
    switch (e.kind) {
        case station::EventKind::kFaultLatched:
            if (e.fault) OnLatched(*e.fault);
            break;
        case station::EventKind::kFaultConditionCleared:
            // The button stays disabled from the latching of a fault until this event, so the
            // operator acknowledges after the cause has gone.
            m_acknowledge->setEnabled(true);
            m_bannerText->setText(m_bannerText->text() +
                                  QStringLiteral("\nThe condition has cleared."));
            break;
        case station::EventKind::kFaultAcknowledged:
            // Faults whose condition stays are still shown.
            if (m_furnace.Station().Safety().LatchedFaults().empty()) {
                m_banner->hide();
            } else {
                ShowLatchedFaults();
                // The faults still listed wait for their own cleared event, which enables the
                // button again.
                m_acknowledge->setEnabled(false);
            }
            AddHistory(
                QStringLiteral("%1 Acknowledged: %2").arg(Now(), QString::fromStdString(e.text)));
            break;
        case station::EventKind::kControlAway:
            ShowNotice(QStringLiteral("Control was away for %1 (the computer slept?)")
                           .arg(DurationText(e.durationMs)));
            // The limit is set after the text because ShowNotice does not touch the counter. At 60
            // ticks for 30 s, one tick is half a second.
            m_noticeTicks = kAwayNoticeTicks;
            AddHistory(
                QStringLiteral("%1 Control away for %2").arg(Now(), DurationText(e.durationMs)));
            break;
        case station::EventKind::kLinkLost:
            AddHistory(QStringLiteral("%1 Link to the board lost: %2")
                           .arg(Now(), QString::fromStdString(e.text)));
            break;
        case station::EventKind::kValuesChanged:
            // Changes marked kWindow, as this panel marks its own, are already in the controls.
            // Those from elsewhere have to be read into them.
            if (e.source != station::Source::kWindow) ShowSettings();
            break;
        default:
            break;
    }
}

SafetyPanel::~SafetyPanel() = default;

void SafetyPanel::BuildBanner() {
    Ui::MainWindow& ui = m_window.Form();
    // The three overlays are placed from this one rectangle. They are children of the window and
    // not of the chart, so they need raise() to lie above it.
    const QRect chart = ui.Picture1->geometry();
    m_banner = new QFrame(&m_window);
    m_banner->setObjectName(QStringLiteral("SafetyBanner"));
    m_banner->setGeometry(chart.x(), chart.y(), chart.width(), 76);
    // The background rule names the frame's object name, so the two must stay the same. It keeps
    // the red to the frame, while the second rule reaches the labels inside it.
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
    // Hidden explicitly because OnLatched and BannerShown ask isHidden(), which would be false for
    // a child that was merely not shown yet.
    m_banner->hide();

    // Checks turned off and a computer that may sleep: small and always in sight.
    m_warning = new QLabel(&m_window);
    m_warning->setObjectName(QStringLiteral("SafetyWarning"));
    // bottom() is the last row inside the rectangle. For a chart at y 10 and 200 high it is 209,
    // so this label starts at 210, just below, and the notice further down covers rows 168 to 187
    // and leaves the lowest 22 rows of the chart free.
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

void SafetyPanel::BuildPage(QWidget& page) {
    // Made without a parent; the scroll area takes ownership in setWidget further down.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("SafetyContent"));
    auto* whole = new QVBoxLayout(content);
    whole->setContentsMargins(4, 4, 4, 4);
    whole->setSpacing(2);
    auto* columns = new QHBoxLayout;
    whole->addLayout(columns);
    // The window checks on the left, the plausibility of the readings and the relays on the right.
    auto* form = new QFormLayout;
    form->setVerticalSpacing(2);
    columns->addLayout(form);
    auto* plausible = new QFormLayout;
    plausible->setVerticalSpacing(2);
    columns->addSpacing(12);
    columns->addLayout(plausible);

    // Makes one check box tied to one flag by a pointer to member, so a single handler and two
    // loops serve every check. The helper captures by reference because it is used only in this
    // function; the connected handler outlives it and copies what it needs.
    const auto check = [&](const QString& text, bool control::SupervisorSettings::*flag,
                           const QString& name) {
        auto* box = new QCheckBox(text, content);
        // remove() changes the string in place, so it works on a copy and the name keeps its
        // spaces for messages. "Sensor check" gives SafetySensorcheck.
        box->setObjectName(QStringLiteral("Safety") + QString(name).remove(QLatin1Char(' ')));
        form->addRow(box);
        m_checks.push_back({box, flag, name});
        connect(box, &QCheckBox::toggled, this,
                [this, box, flag, name](bool on) { OnCheckToggled(box, flag, name, on); });
    };
    // Makes a labelled spin box whose changes send the settings. Without a form given, the row
    // goes to the left column.
    const auto number = [&](const QString& label, double low, double high, int decimals,
                            const QString& suffix, QFormLayout* into = nullptr) {
        auto* spin = new QDoubleSpinBox(content);
        // The range comes before the connection. A low bound above 0 moves the starting value, as
        // from 0 to 1 for "Heating from", and that signal would run ReadSpinBoxes while later
        // controls are still null.
        spin->setRange(low, high);
        spin->setDecimals(decimals);
        spin->setSuffix(suffix);
        (into != nullptr ? into : form)->addRow(label, spin);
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
    // The item's position is cast to control::SafetyRelay and back, so the order here must match
    // the enum's values. The items are added before connecting because the first one changes the
    // current index.
    m_relay->addItems(
        {QStringLiteral("None"), QStringLiteral("Relay 1"), QStringLiteral("Relay 2")});
    form->addRow(QStringLiteral("Safety relay:"), m_relay);
    connect(m_relay, &QComboBox::currentIndexChanged, this, [this](int index) {
        // An index of -1 means no item is chosen, which is no relay setting at all.
        if (m_showing || index < 0) return;
        control::SupervisorSettings wanted = m_choices.safety;
        wanted.safetyRelay = static_cast<control::SafetyRelay>(index);
        m_furnace.Door().SetSafetySettings(wanted, station::Source::kWindow);
    });

    // The plausibility of the readings.
    {
        // Built by hand because the helper above adds its row to the left column. It is still
        // entered in m_checks, so filling and warnings cover it as well.
        auto* box = new QCheckBox(QStringLiteral("Plausibility check"), content);
        box->setObjectName(QStringLiteral("SafetyPlausibilitycheck"));
        plausible->addRow(box);
        const auto flag = &control::SupervisorSettings::plausibilityCheck;
        const QString name = QStringLiteral("Plausibility check");
        m_checks.push_back({box, flag, name});
        connect(box, &QCheckBox::toggled, this,
                [this, box, flag, name](bool on) { OnCheckToggled(box, flag, name, on); });
    }
    m_fall = number(QStringLiteral("Fall at full power:"), 0.1, 500, 1, QStringLiteral(" °C"),
                    plausible);
    m_still =
        number(QStringLiteral("Still within:"), 0.01, 50, 2, QStringLiteral(" °C"), plausible);
    m_residual =
        number(QStringLiteral("Power residual:"), 1, 100, 0, QStringLiteral(" %"), plausible);
    m_cjLow = number(QStringLiteral("Cold junction from:"), -50, 100, 1, QStringLiteral(" °C"),
                     plausible);
    m_cjHigh =
        number(QStringLiteral("Cold junction to:"), -50, 150, 1, QStringLiteral(" °C"), plausible);
    m_cjJump = number(QStringLiteral("Cold junction jump:"), 0.1, 100, 1, QStringLiteral(" °C"),
                      plausible);
    m_trust = new QSpinBox(content);
    m_trust->setRange(1, 1000);
    plausible->addRow(QStringLiteral("Readings to trust:"), m_trust);
    connect(m_trust, &QSpinBox::valueChanged, this, [this] { ReadSpinBoxes(); });
    const auto onFault = [&](const QString& label, const QString& name) {
        auto* combo = new QComboBox(content);
        combo->setObjectName(name);
        // These positions are cast to control::RelayOnFault, so Off must stay first and "Keeps its
        // rule" second.
        combo->addItems({QStringLiteral("Off"), QStringLiteral("Keeps its rule")});
        combo->setToolTip(QStringLiteral(
            "On a fault a relay in Temperature or Programmed mode opens, or keeps following its "
            "rule (an alarm, a fan)"));
        plausible->addRow(label, combo);
        connect(combo, &QComboBox::currentIndexChanged, this, [this] { ReadSpinBoxes(); });
        return combo;
    };
    m_relay1OnFault =
        onFault(QStringLiteral("Relay 1 on a fault:"), QStringLiteral("SafetyRelay1OnFault"));
    m_relay2OnFault =
        onFault(QStringLiteral("Relay 2 on a fault:"), QStringLiteral("SafetyRelay2OnFault"));

    whole->addWidget(new QLabel(QStringLiteral("This session:"), content));
    m_history = new QListWidget(content);
    m_history->setObjectName(QStringLiteral("SafetyHistory"));
    m_history->setMinimumHeight(60);
    whole->addWidget(m_history, 1);

    auto* scroll = new QScrollArea(&page);
    scroll->setObjectName(QStringLiteral("SafetyScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content widen and grow with the page, with a scroll bar only when its least height
    // does not fit.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    // The window grows to show both columns whole; the scroll area is only for a small screen.
    if (QWidget* top = page.window(); top != &page) {
        constexpr int kFrame = 16;  // the window's margins around the page, and a little room
        // Asked for only now, when the layouts hold all their rows. expandedTo takes the larger of
        // each measure, so the window never shrinks: 900 x 600 with 700 x 650 needed becomes 900 x
        // 650.
        const QSize needed = content->sizeHint() + QSize(kFrame, kFrame);
        top->resize(top->size().expandedTo(needed));
    }
}

void SafetyPanel::ShowSettings() {
    // Each setter below may emit a change signal. Without this flag the first one would send a
    // mixture of new and old control values to the furnace, and clearing a check box would ask the
    // operator to confirm.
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
    m_fall->setValue(s.fallC);
    m_still->setValue(s.stillBandC);
    m_residual->setValue(s.residualPct);
    m_cjLow->setValue(s.coldJunctionLowC);
    m_cjHigh->setValue(s.coldJunctionHighC);
    m_cjJump->setValue(s.coldJunctionJumpC);
    m_trust->setValue(s.trustCount);
    m_relay1OnFault->setCurrentIndex(static_cast<int>(s.relay1OnFault));
    m_relay2OnFault->setCurrentIndex(static_cast<int>(s.relay2OnFault));
    m_showing = false;
    ShowWarnings();
}

// Any edit sends the complete set, not one field. The copy comes first because the check flags and
// the safety relay are not read here and must keep their present values.
void SafetyPanel::ReadSpinBoxes() {
    if (m_showing) return;
    control::SupervisorSettings s = m_choices.safety;
    s.sensorInvalidCount = m_sensorCount->value();
    s.sensorJumpC = m_jump->value();
    s.maxTemperatureC = m_tmax->value();
    s.heatUpMinPowerPct = m_pmin->value();
    s.windowS = m_windowSeconds->value();
    s.minRiseC = m_rise->value();
    s.fallC = m_fall->value();
    s.stillBandC = m_still->value();
    s.residualPct = m_residual->value();
    s.coldJunctionLowC = m_cjLow->value();
    s.coldJunctionHighC = m_cjHigh->value();
    s.coldJunctionJumpC = m_cjJump->value();
    s.trustCount = m_trust->value();
    // A combo box with nothing chosen reports -1; it is taken as 0, the Off entry, so that the
    // cast gets a listed choice.
    s.relay1OnFault =
        static_cast<control::RelayOnFault>(std::max(0, m_relay1OnFault->currentIndex()));
    s.relay2OnFault =
        static_cast<control::RelayOnFault>(std::max(0, m_relay2OnFault->currentIndex()));
    m_furnace.Door().SetSafetySettings(s, station::Source::kWindow);
}

// Turning a check on happens at once, while turning it off needs the operator's agreement. It
// changes one flag in a copy of the settings and leaves the others as they are.
void SafetyPanel::OnCheckToggled(QCheckBox* box, bool control::SupervisorSettings::*flag,
                                 const QString& name, bool on) {
    if (m_showing) return;
    if (!on && !m_confirm(QStringLiteral("Turn the %1 off? The furnace is then not watched "
                                         "for this fault.")
                              .arg(name.toLower()))) {
        // The box has already changed when this runs, so a refusal must put it back. With its
        // signals on, that would call this method again, send the settings and write a false "on"
        // into the history.
        const QSignalBlocker block(box);
        box->setChecked(true);
        return;
    }
    control::SupervisorSettings wanted = m_choices.safety;
    wanted.*flag = on;
    m_furnace.Door().SetSafetySettings(wanted, station::Source::kWindow);
    AddHistory(QStringLiteral("%1 %2 %3")
                   .arg(Now(), name, on ? QStringLiteral("on") : QStringLiteral("off")));
    // Needed here because OnEvent skips ShowSettings, and so the warning line, for changes marked
    // kWindow.
    ShowWarnings();
}

// Builds the line anew from the flags and the sleep warning, so it cannot keep an entry that no
// longer holds. With one check off and no sleep lock it reads "Sensor check off · Computer may
// sleep (no sleep lock)"; with nothing to say the label is hidden.
void SafetyPanel::ShowWarnings() {
    QStringList parts;
    for (const CheckControl& c : m_checks) {
        if (!(m_choices.safety.*c.flag)) parts << c.name + QStringLiteral(" off");
    }
    if (!m_sleepWarning.isEmpty()) parts << m_sleepWarning;
    m_warning->setText(parts.join(QStringLiteral(" · ")));
    // The tooltip repeats the line, which may be too long for the label, and adds the sleep lock's
    // reason when there is one.
    m_warning->setToolTip(m_sleepReason.isEmpty()
                              ? m_warning->text()
                              : m_warning->text() + QStringLiteral("\n") + m_sleepReason);
    m_warning->setVisible(!parts.isEmpty());
}

void SafetyPanel::OnLatched(const control::Fault& fault) {
    const QString text = QString::fromStdString(fault.text);
    if (m_banner->isHidden()) {
        // A first fault is shown with its time and reading. All three texts go in by one arg()
        // call, so a percent sign and digit inside the fault's text is not taken for a place to
        // fill.
        m_bannerText->setText(QStringLiteral("Fault at %1: %2\nThe %3. Power is Off.")
                                  .arg(Now(), text, Reading(fault)));
    } else {
        // Another fault while one is shown: every latched fault, one a line.
        ShowLatchedFaults();
    }
    // Also undoes an earlier fault's cleared state: the new one has to clear before the button
    // works again.
    m_acknowledge->setEnabled(false);
    m_banner->show();
    m_banner->raise();
    AddHistory(QStringLiteral("%1 Fault: %2 (%3)").arg(Now(), text, Reading(fault)));
}

// Rewrites the banner from the supervisor's present list, so acknowledged faults drop out. Any
// line about a cleared condition is replaced as well.
void SafetyPanel::ShowLatchedFaults() {
    QStringList lines;
    for (const control::Fault& f : m_furnace.Station().Safety().LatchedFaults()) {
        lines << QStringLiteral("Fault: %1").arg(QString::fromStdString(f.text));
    }
    lines << QStringLiteral("Power is Off.");
    m_bannerText->setText(lines.join(QLatin1Char('\n')));
}

void SafetyPanel::OnAcknowledge() {
    // On success the kFaultAcknowledged event changes the banner, so nothing is done here. Hiding
    // it at this point would be wrong while other faults remain latched.
    const station::ActionResult done = m_furnace.Door().Acknowledge(station::Source::kWindow);
    // The banner goes with the acknowledgement's event; a refusal leaves it as it is.
    if (!done.Ok()) m_acknowledge->setToolTip(QString::fromStdString(done.error->reason));
}

// Empty text hides the notice. The time limit is not set here: callers set m_noticeTicks
// afterwards, to 0 for a notice that stays.
void SafetyPanel::ShowNotice(const QString& text) {
    m_notice->setText(text);
    m_notice->setVisible(!text.isEmpty());
    if (!text.isEmpty()) m_notice->raise();
}

void SafetyPanel::AddHistory(const QString& line) { m_history->addItem(line); }

// isHidden() tells of an explicit hide, so the answer does not depend on whether the main window
// itself is on screen.
bool SafetyPanel::BannerShown() const { return !m_banner->isHidden(); }
// Hiding the banner leaves its label's text in place, so this still gives the last fault
// afterwards; ask BannerShown() whether it is current.
QString SafetyPanel::BannerText() const { return m_bannerText->text(); }
// Unlike the banner's, this text and the notice's are empty while their labels are hidden.
QString SafetyPanel::WarningText() const {
    return m_warning->isHidden() ? QString() : m_warning->text();
}
QString SafetyPanel::NoticeText() const {
    return m_notice->isHidden() ? QString() : m_notice->text();
}
// Returns copies of the lines, oldest first, since AddHistory appends at the end.
QStringList SafetyPanel::History() const {
    QStringList out;
    for (int i = 0; i < m_history->count(); ++i) out << m_history->item(i)->text();
    return out;
}

}  // namespace tk::ui
