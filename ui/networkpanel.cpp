/*
 * Builds the tab for the broker settings and carries values between its controls and the furnace.
 * ShowSettings fills the controls from m_settings; Apply goes the other way, collecting them with
 * FromControls, having them checked and handing them to the furnace, so edits have no effect until
 * then. The furnace's signals drive the rest: the status text, the remote control line over the
 * chart and the serial number in the topic hint. Filling the controls also fires their signals,
 * and m_showing tells those changes from the operator's own.
 */
#include "ui/networkpanel.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>

namespace tk::ui {

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }
// Spaces at both ends are dropped, so a field holding nothing but spaces counts as empty.
std::string Std(const QLineEdit* edit) { return edit->text().trimmed().toStdString(); }

}  // namespace

NetworkPanel::NetworkPanel(QWidget& page, QWidget& window, const QRect& chartArea,
                           furnace::Furnace& furnace, QObject* parent)
    : QObject(parent), m_furnace(furnace), m_settings(furnace.Choices().network) {
    // This has to come first: ShowSettings and the status handler below write to the widgets it
    // creates.
    BuildTab(page);

    // While commands are taken, the main window says so over the chart.
    m_remoteLine = new QLabel(QStringLiteral("Remote control on"), &window);
    m_remoteLine->setObjectName(QStringLiteral("RemoteControlLine"));
    m_remoteLine->setAlignment(Qt::AlignCenter);
    // Placed once by hand, outside any layout. For a chart area whose right() is 599 the line
    // starts at x 475 and covers 120 pixels, to 594, just inside the edge.
    m_remoteLine->setGeometry(chartArea.right() - 124, chartArea.y() + 3, 120, 16);
    m_remoteLine->setStyleSheet(QStringLiteral(
        "background: rgb(255, 224, 160); color: rgb(120, 60, 0); font-weight: bold;"));
    m_remoteLine->hide();

    ShowSettings();

    // The remote control state is read again at each status change, so the line over the chart is
    // only as fresh as the last status signal.
    const auto status = [this](const QString& text) {
        m_status->setText(text.isEmpty() ? QStringLiteral("MQTT: not publishing") : text);
        SetRemoteControlOn(m_furnace.Telemetry().RemoteControlOn());
    };
    connect(&furnace, &furnace::Furnace::telemetryStatusChanged, this, status);
    // The signal reports later changes only; this call shows the state that already holds, and
    // needs m_remoteLine to exist.
    status(furnace.TelemetryStatus());
    connect(&furnace.Connection(), &device::BoardConnection::serialNumberRead, this,
            &NetworkPanel::SetSerialNumber);
    // The command line's broker for this run shows as it is in force.
    connect(&furnace.Station(), &station::Station::event, this, [this](const station::Event& e) {
        // The event is recognised by its exact text as well as its kind, so rewording it where it
        // is raised would stop the controls following. The refill replaces edits not yet applied.
        if (e.kind != station::EventKind::kValuesChanged || e.text != "network settings") return;
        ShowSettings();
        if (e.source == station::Source::kCommandLine) {
            ShowMessage(QStringLiteral("The command line's broker, for this run: Apply keeps it"),
                        false);
        }
    });
}

NetworkPanel::~NetworkPanel() = default;

QString NetworkPanel::StatusText() const { return m_status->text(); }

// The page holds a scroll area, which holds the form, so a form taller than the page can be
// scrolled. The sideways scroll bar is off, so the form has to fit the width it is given.
void NetworkPanel::BuildTab(QWidget& page) {
    m_tab = &page;
    auto* scroll = new QScrollArea(m_tab);
    scroll->setObjectName(QStringLiteral("NetworkScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* outer = new QVBoxLayout(m_tab);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("NetworkContent"));
    auto* form = new QFormLayout(content);
    form->setContentsMargins(4, 4, 4, 4);
    form->setVerticalSpacing(2);
    form->setHorizontalSpacing(4);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    const auto named = [](QWidget* widget, const char* name) {
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    };

    // What the telemetry does now (its connection, and whether commands are taken).
    m_status = new QLabel(content);
    named(m_status, "TelemetryStatus");
    m_status->setWordWrap(true);
    form->addRow(m_status);

    // First row: the switch and the button that takes the values over, in sight without scrolling.
    m_publish = new QCheckBox(QStringLiteral("Publish"), content);
    named(m_publish, "NetworkPublish");
    m_publish->setToolTip(QStringLiteral("Readings and events go to the broker"));
    m_apply = new QPushButton(QStringLiteral("Apply"), content);
    named(m_apply, "NetworkApply");
    m_apply->setAutoDefault(false);
    auto* top = new QHBoxLayout;
    top->addWidget(m_publish, 1);
    top->addWidget(m_apply);
    form->addRow(top);
    // Why the values were refused, or what was applied: right under the button.
    m_message = new QLabel(content);
    named(m_message, "NetworkMessage");
    m_message->setWordWrap(true);
    m_message->hide();
    form->addRow(m_message);

    m_host = new QLineEdit(content);
    named(m_host, "NetworkHost");
    m_host->setToolTip(QStringLiteral("The broker's host name or address"));
    m_port = new QSpinBox(content);
    named(m_port, "NetworkPort");
    // The box clamps what it is given: a stored port of 0 would show as 1, and Apply would then
    // send 1.
    m_port->setRange(1, 65535);
    m_port->setToolTip(QStringLiteral("1883 is usual, 8883 with TLS"));
    auto* broker = new QHBoxLayout;
    broker->addWidget(m_host, 1);
    broker->addWidget(m_port);
    form->addRow(QStringLiteral("Broker:"), broker);

    m_tls = new QCheckBox(QStringLiteral("TLS"), content);
    named(m_tls, "NetworkTls");
    m_caFile = new QLineEdit(content);
    named(m_caFile, "NetworkCaFile");
    m_caFile->setPlaceholderText(QStringLiteral("system's CAs"));
    m_caFile->setToolTip(
        QStringLiteral("With TLS: the CA certificates file (empty: the system's)"));
    auto* tls = new QHBoxLayout;
    tls->addWidget(m_tls);
    tls->addWidget(new QLabel(QStringLiteral("CA:"), content));
    tls->addWidget(m_caFile, 1);
    form->addRow(tls);

    m_user = new QLineEdit(content);
    named(m_user, "NetworkUser");
    m_user->setPlaceholderText(QStringLiteral("none"));
    m_user->setToolTip(
        QStringLiteral("The user name and password go to the broker only over TLS "
                       "or to a broker on this machine"));
    form->addRow(QStringLiteral("User:"), m_user);
    m_passwordFile = new QLineEdit(content);
    named(m_passwordFile, "NetworkPasswordFile");
    m_passwordFile->setPlaceholderText(QStringLiteral("none: the environment"));
    m_passwordFile->setToolTip(
        QStringLiteral("A file only you may read (chmod 600) whose first line is the broker "
                       "password; empty: the THERMOKIT_BROKER_PASSWORD environment variable. "
                       "The password itself is never kept in the settings."));
    form->addRow(QStringLiteral("Password file:"), m_passwordFile);
    m_topicPrefix = new QLineEdit(content);
    named(m_topicPrefix, "NetworkTopicPrefix");
    form->addRow(QStringLiteral("Topics:"), m_topicPrefix);

    m_everyTicks = new QSpinBox(content);
    named(m_everyTicks, "NetworkEveryTicks");
    m_everyTicks->setRange(1, common::kMostTicksPerReading);
    // The box already stands at 1 after setRange, before the handler below is connected, so the
    // singular suffix must be set by hand. Later changes go through the handler.
    m_everyTicks->setSuffix(QStringLiteral(" tick"));
    connect(m_everyTicks, &QSpinBox::valueChanged, this, [this](int ticks) {
        m_everyTicks->setSuffix(ticks == 1 ? QStringLiteral(" tick") : QStringLiteral(" ticks"));
    });
    // A value of 4, for example, gives a reading every 2 seconds.
    m_everyTicks->setToolTip(QStringLiteral("A reading every N ticks of 500 ms"));
    form->addRow(QStringLiteral("Every:"), m_everyTicks);

    m_discovery = new QCheckBox(QStringLiteral("Discovery"), content);
    named(m_discovery, "NetworkDiscovery");
    m_discovery->setToolTip(
        QStringLiteral("Discovery messages, so a home-automation hub finds this furnace"));
    m_remote = new QCheckBox(QStringLiteral("Allow remote control"), content);
    named(m_remote, "NetworkRemoteControl");
    m_remote->setToolTip(
        QStringLiteral("Setpoint, power mode, program, logging and acknowledgements from the "
                       "broker; only over TLS or from a broker on this machine, with a user "
                       "name and a password, over MQTT 5, and only while the broker refuses a "
                       "client without a user name on the command topics (checked at every "
                       "connect)"));
    auto* switches = new QHBoxLayout;
    switches->addWidget(m_discovery);
    switches->addWidget(m_remote, 1);
    form->addRow(switches);

    // Runs after the edits exist, since it looks them up among the children. The search is
    // recursive and so also reaches the edits inside the spin boxes. The small minimum lets the
    // fields shrink with a narrow page.
    for (QLineEdit* edit : content->findChildren<QLineEdit*>()) edit->setMinimumWidth(40);
    // The content is created without a parent; the scroll area takes ownership here, once the
    // layout is in place.
    scroll->setWidget(content);

    connect(m_apply, &QPushButton::clicked, this, [this] { Apply(); });
    // Connected before the constructor first calls ShowSettings, so a stored tick arrives at the
    // handler too and is passed over through m_showing.
    connect(m_remote, &QCheckBox::toggled, this, &NetworkPanel::OnRemoteToggled);
    SetSerialNumber(QString());
}

// Without m_showing, ticking the remote control box from the settings would count as the
// operator's click, and could be undone with a refusal message.
void NetworkPanel::ShowSettings() {
    m_showing = true;
    const common::NetworkSettings& s = m_settings;
    m_publish->setChecked(s.publish);
    m_host->setText(Text(s.host));
    m_port->setValue(s.port);
    m_tls->setChecked(s.tls);
    m_caFile->setText(Text(s.caFile));
    m_user->setText(Text(s.user));
    m_passwordFile->setText(Text(s.passwordFile));
    m_topicPrefix->setText(Text(s.topicPrefix));
    m_everyTicks->setValue(s.everyTicks);
    m_discovery->setChecked(s.discovery);
    m_remote->setChecked(s.remoteControl);
    m_showing = false;
}

// Starts from a default-constructed struct, so a setting added without a line here would go out
// with its default on the next Apply.
common::NetworkSettings NetworkPanel::FromControls() const {
    common::NetworkSettings s;
    s.publish = m_publish->isChecked();
    s.host = Std(m_host);
    s.port = m_port->value();
    s.tls = m_tls->isChecked();
    s.caFile = Std(m_caFile);
    s.user = Std(m_user);
    s.passwordFile = Std(m_passwordFile);
    s.topicPrefix = Std(m_topicPrefix);
    s.everyTicks = m_everyTicks->value();
    s.discovery = m_discovery->isChecked();
    s.remoteControl = m_remote->isChecked();
    return s;
}

// Two checks can refuse: the telemetry rules first, before the furnace is touched, then the
// furnace itself. Either way the controls keep what was typed, so the operator can correct it, and
// the reason appears under the button.
bool NetworkPanel::Apply() {
    const common::NetworkSettings wanted = FromControls();
    if (const auto refused = telemetry::CheckNetworkSettings(wanted, m_furnace.Environment())) {
        ShowMessage(Text(refused->reason), true);
        return false;
    }
    if (const auto refused = m_furnace.SetNetworkSettings(wanted)) {
        ShowMessage(Text(refused->reason), true);
        return false;
    }
    ShowSettings();  // as taken: trimmed
    ShowMessage(wanted.publish ? QStringLiteral("Applied: publishing to %1 port %2")
                                     .arg(Text(wanted.host))
                                     .arg(wanted.port)
                               : QStringLiteral("Applied: not publishing"),
                false);
    return true;
}

// Judges the controls as they stand, edits not yet applied included, so the fields that remote
// control depends on must be filled in before the box is ticked. Passing changes nothing yet: the
// tick is read when Apply runs. Unticking needs no check.
void NetworkPanel::OnRemoteToggled(bool on) {
    if (m_showing || !on) return;
    // Refused at once with the reason, before anything is applied.
    if (const auto why = telemetry::RemoteControlAllowed(FromControls(), m_furnace.Environment())) {
        // The blocker keeps the reversal silent, so no toggled signal goes out for a tick that was
        // never accepted.
        const QSignalBlocker block(m_remote);
        m_remote->setChecked(false);
        ShowMessage(QStringLiteral("Remote control cannot be allowed: %1").arg(Text(*why)), true);
    }
}

void NetworkPanel::SetRemoteControlOn(bool on) {
    m_remoteLine->setVisible(on);
    // The line shares the window with other widgets and could lie beneath one of them, so it is
    // lifted each time it is shown.
    if (on) m_remoteLine->raise();
}

void NetworkPanel::SetSerialNumber(const QString& serial) {
    m_topicPrefix->setPlaceholderText(
        QStringLiteral("thermokit/%1")
            .arg(serial.isEmpty() ? QStringLiteral("<serial number>") : serial));
}

void NetworkPanel::ShowMessage(const QString& text, bool refusal) {
    m_message->setText(text);
    // The empty style sheet clears the red left by an earlier refusal.
    m_message->setStyleSheet(refusal ? QStringLiteral("color: rgb(200, 0, 0);") : QString());
    m_message->setVisible(!text.isEmpty());
}

QString NetworkPanel::MessageText() const {
    // isHidden() tells whether the label itself was hidden, so a message is still returned while
    // another tab covers this one; isVisible() would be false there.
    return m_message->isHidden() ? QString() : m_message->text();
}

QString NetworkPanel::RemoteLineText() const {
    // Likewise independent of whether the main window is on screen: the text is empty only while
    // the line is switched off.
    return m_remoteLine->isHidden() ? QString() : m_remoteLine->text();
}

}  // namespace tk::ui
