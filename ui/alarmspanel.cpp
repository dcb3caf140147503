/*
 * Fills a page with the alarm list, its buttons and a settings form, and links them to the alarm
 * center. The list is redrawn from the center whenever it emits changed. Settings go from the
 * shared settings object into the controls, and come back only through Apply, which offers them to
 * the center first and stores them once they are accepted. Delivery failures and the results of
 * Apply share one message label, so the latest one replaces the one before.
 */
#include "ui/alarmspanel.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFont>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace tk::ui {

namespace {

// Information is returned after the switch, so a value outside the enumeration also gets a text
// instead of running off the end of the function.
QString LevelText(alarms::Level level) {
    switch (level) {
        case alarms::Level::kCritical:
            return QObject::tr("Critical");
        case alarms::Level::kWarning:
            return QObject::tr("Warning");
        case alarms::Level::kInformation:
            break;
    }
    return QObject::tr("Information");
}

// Used for the text of the whole row. As in LevelText, an unlisted value is treated as information
// and drawn black.
QColor LevelColour(alarms::Level level) {
    switch (level) {
        case alarms::Level::kCritical:
            return QColor(0xc0, 0x00, 0x00);
        case alarms::Level::kWarning:
            return QColor(0xa0, 0x60, 0x00);
        case alarms::Level::kInformation:
            break;
    }
    return QColor(0x00, 0x00, 0x00);
}

}  // namespace

// Build comes first because the other two calls write to the controls it creates. ShowList is
// called once by hand, since alarms already in the center were announced before the connection
// existed. The controls belong to the page, and the panel keeps plain pointers to them, so it must
// not be used after the page is gone.
AlarmsPanel::AlarmsPanel(QWidget& page, alarms::AlarmCenter& center,
                         common::AlarmSettings& settings, QObject* parent)
    : QObject(parent), m_center(center), m_settings(settings) {
    Build(page);
    ShowSettings();
    ShowList();
    connect(&m_center, &alarms::AlarmCenter::changed, this, &AlarmsPanel::ShowList);
    connect(&m_center, &alarms::AlarmCenter::failed, this, [this](const common::ActionError& e) {
        ShowMessage(QString::fromStdString(e.message), true);
    });
}

void AlarmsPanel::Build(QWidget& page) {
    auto* layout = new QVBoxLayout(&page);
    layout->setContentsMargins(0, 0, 0, 0);

    m_list = new QTreeWidget(&page);
    m_list->setObjectName(QStringLiteral("AlarmList"));
    m_list->setRootIsDecorated(false);
    m_list->setHeaderLabels({tr("Time"), tr("Level"), tr("Alarm")});
    m_list->header()->setStretchLastSection(true);
    // The time whole in the bold of an alarm not yet seen, and long texts wrapped, not cut.
    QFont bold = m_list->font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    // The sample has the same shape as the time text ShowList writes, so a change of format there
    // needs a new sample here. The 16 extra pixels leave room around the text.
    m_list->setColumnWidth(0,
                           metrics.horizontalAdvance(QStringLiteral("2026-12-16 22:18:16")) + 16);
    m_list->setColumnWidth(1, metrics.horizontalAdvance(tr("Information")) + 16);
    m_list->setWordWrap(true);
    // The stretch of 1 gives the list the spare height; the form keeps its natural size.
    layout->addWidget(m_list, 1);

    auto* buttons = new QHBoxLayout;
    m_acknowledge = new QPushButton(tr("Acknowledge"), &page);
    m_acknowledge->setObjectName(QStringLiteral("AlarmAcknowledge"));
    m_test = new QPushButton(tr("Send test alarm"), &page);
    m_test->setObjectName(QStringLiteral("AlarmTest"));
    buttons->addWidget(m_acknowledge);
    buttons->addWidget(m_test);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    // Both buttons act on the center alone. The rows and the button states follow only when the
    // center emits changed and ShowList runs.
    connect(m_acknowledge, &QPushButton::clicked, &m_center, &alarms::AlarmCenter::Acknowledge);
    connect(m_test, &QPushButton::clicked, &m_center, &alarms::AlarmCenter::SendTest);

    m_message = new QLabel(&page);
    m_message->setObjectName(QStringLiteral("AlarmMessage"));
    m_message->setWordWrap(true);
    layout->addWidget(m_message);

    auto* form = new QFormLayout;
    m_desktop = new QCheckBox(tr("Desktop notifications"), &page);
    m_sound = new QCheckBox(tr("Sound until acknowledged (critical)"), &page);
    form->addRow(m_desktop);
    form->addRow(m_sound);
    m_pushUrl = new QLineEdit(&page);
    m_pushUrl->setObjectName(QStringLiteral("AlarmPushUrl"));
    m_pushUrl->setPlaceholderText(QStringLiteral("https://ntfy.sh/my-kiln"));
    form->addRow(tr("Push URL"), m_pushUrl);
    m_ntfy = new QCheckBox(tr("ntfy-style (else a JSON web hook)"), &page);
    form->addRow(m_ntfy);
    m_tokenFile = new QLineEdit(&page);
    m_tokenFile->setObjectName(QStringLiteral("AlarmTokenFile"));
    m_tokenFile->setPlaceholderText(tr("a private file holding the token"));
    form->addRow(tr("Token file"), m_tokenFile);
    m_repeat = new QSpinBox(&page);
    // One minute to one day. The spin box clamps what it is given, so a stored 0 shows as 1, and
    // the next Apply stores that 1.
    m_repeat->setRange(1, 1440);
    m_repeat->setSuffix(tr(" min"));
    form->addRow(tr("Repeat at most every"), m_repeat);
    m_unload = new QDoubleSpinBox(&page);
    m_unload->setRange(0.0, 2000.0);
    m_unload->setDecimals(0);
    m_unload->setSuffix(QStringLiteral(" \u00b0C"));
    // The special text replaces the number at the minimum, so "off" is simply the value 0. With no
    // decimals the box also rounds: a stored 52.4 shows as 52 and is applied as 52, and 0.3
    // becomes "off".
    m_unload->setSpecialValueText(tr("off"));
    form->addRow(tr("Unload below"), m_unload);
    m_holdback = new QSpinBox(&page);
    m_holdback->setRange(0, 100000);
    m_holdback->setSuffix(tr(" min"));
    m_holdback->setSpecialValueText(tr("off"));
    form->addRow(tr("Holdback waits longer than"), m_holdback);
    m_deviation = new QDoubleSpinBox(&page);
    m_deviation->setRange(0.0, 2000.0);
    m_deviation->setDecimals(0);
    m_deviation->setSuffix(QStringLiteral(" \u00b0C"));
    m_deviation->setSpecialValueText(tr("off"));
    form->addRow(tr("Off the program by"), m_deviation);
    layout->addLayout(form);

    m_apply = new QPushButton(tr("Apply"), &page);
    m_apply->setObjectName(QStringLiteral("AlarmApply"));
    layout->addWidget(m_apply, 0, Qt::AlignRight);
    connect(m_apply, &QPushButton::clicked, this, [this] { Apply(); });
}

// Overwrites edits not yet applied. Setting the controls applies nothing, because only the Apply
// button is connected to Apply.
void AlarmsPanel::ShowSettings() {
    m_desktop->setChecked(m_settings.desktop);
    m_sound->setChecked(m_settings.sound);
    m_pushUrl->setText(QString::fromStdString(m_settings.pushUrl));
    m_ntfy->setChecked(m_settings.pushNtfy);
    m_tokenFile->setText(QString::fromStdString(m_settings.pushTokenFile));
    m_repeat->setValue(m_settings.repeatMinutes);
    m_unload->setValue(m_settings.unloadTempC);
    m_holdback->setValue(m_settings.holdbackWaitMinutes);
    m_deviation->setValue(m_settings.deviationC);
}

// Starts from default settings, not from those in force, so a setting without a line here would
// fall back to its default at the next Apply. A new one needs a control in Build and a line both
// here and in ShowSettings. Blanks around the URL and the path are dropped; those inside stay.
common::AlarmSettings AlarmsPanel::FromControls() const {
    common::AlarmSettings s;
    s.desktop = m_desktop->isChecked();
    s.sound = m_sound->isChecked();
    s.pushUrl = m_pushUrl->text().trimmed().toStdString();
    s.pushNtfy = m_ntfy->isChecked();
    s.pushTokenFile = m_tokenFile->text().trimmed().toStdString();
    s.repeatMinutes = m_repeat->value();
    s.unloadTempC = m_unload->value();
    s.holdbackWaitMinutes = m_holdback->value();
    s.deviationC = m_deviation->value();
    return s;
}

// The text check runs before the center sees the values, so a refusal there has nothing to undo.
// Every refusal leaves the typed values in the controls for correction.
bool AlarmsPanel::Apply() {
    const common::AlarmSettings s = FromControls();
    // config.ini keeps them as quoted texts on lines of their own.
    for (const std::string* text : {&s.pushUrl, &s.pushTokenFile}) {
        if (text->find_first_of("\"\r\n") != std::string::npos) {
            ShowMessage(tr("A double quote or a line end cannot be kept in the settings."), true);
            return false;
        }
    }
    // A result means refusal and carries the reason. The shared settings are not yet overwritten
    // at this point, which is why they can be handed back to the center to restore the old state.
    if (auto refused = m_center.SetSettings(s)) {
        // The settings in force stay.
        m_center.SetSettings(m_settings);
        ShowMessage(QString::fromStdString(refused->message), true);
        return false;
    }
    // Stored before the signal, so that a listener reading the shared settings finds the new
    // values.
    m_settings = s;
    ShowMessage(tr("Alarm settings applied."), false);
    emit changed();
    return true;
}

// Rebuilds every row, so the selection is lost each time the center reports a change.
void AlarmsPanel::ShowList() {
    m_list->clear();
    const auto& alarms = m_center.Alarms();
    // Newest first.
    for (auto it = alarms.rbegin(); it != alarms.rend(); ++it) {
        // Giving the list as parent appends the row and makes the list its owner; clear deletes it
        // at the next rebuild.
        auto* row = new QTreeWidgetItem(m_list);
        // The stored time is in milliseconds since the epoch and is shown in local time.
        row->setText(0, QDateTime::fromMSecsSinceEpoch(it->timeMs)
                            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        row->setText(1, LevelText(it->level));
        row->setText(2, QString::fromStdString(it->text));
        row->setToolTip(2, QString::fromStdString(it->text));
        const QColor colour = LevelColour(it->level);
        for (int c = 0; c < 3; ++c) {
            row->setForeground(c, colour);
            QFont font = row->font(c);
            // Bold marks an alarm nobody has acknowledged yet. Fonts and colours are kept per
            // column, hence the loop.
            font.setBold(!it->acknowledged);
            row->setFont(c, font);
        }
    }
    // An empty list gives false, so the button is also disabled when there are no alarms.
    m_acknowledge->setEnabled(std::any_of(alarms.begin(), alarms.end(),
                                          [](const alarms::Alarm& a) { return !a.acknowledged; }));
}

// The empty style sheet removes the red of an earlier refusal.
void AlarmsPanel::ShowMessage(const QString& text, bool refusal) {
    m_message->setText(text);
    m_message->setStyleSheet(refusal ? QStringLiteral("color: #c00000;") : QString());
}

QString AlarmsPanel::MessageText() const { return m_message->text(); }

}  // namespace tk::ui
