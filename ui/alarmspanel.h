#pragma once

#include <QObject>
#include <QString>

#include "alarms/alarmcenter.h"
#include "common/alarmsettings.h"

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class QWidget;

namespace tk::ui {

/// The "Alarms" window's page: the list of alarms with their level and time, "Acknowledge",
/// "Send test alarm", the last delivery failure, and how alarms reach a person (desktop, sound,
/// push URL and token file, repeat interval, unload temperature, holdback wait limit, program
/// deviation), taken over by "Apply" once they pass the checks.
class AlarmsPanel final : public QObject {
    Q_OBJECT

public:
    /// settings are the ones config.ini keeps (the furnace's choices); they must outlive this.
    AlarmsPanel(QWidget& page, alarms::AlarmCenter& center, common::AlarmSettings& settings,
                QObject* parent = nullptr);

    /// The controls show the settings as they stand (after the settings file was read).
    void ShowSettings();
    /// Checks the controls' values and, when they pass, makes them the settings and emits
    /// changed; otherwise the reason shows and nothing changes. True when applied.
    bool Apply();

    // For tests.
    QTreeWidget* List() const { return m_list; }
    QString MessageText() const;

signals:
    void changed();

private:
    void Build(QWidget& page);
    void ShowList();
    void ShowMessage(const QString& text, bool refusal);
    common::AlarmSettings FromControls() const;

    alarms::AlarmCenter& m_center;
    common::AlarmSettings& m_settings;
    QTreeWidget* m_list = nullptr;
    QPushButton* m_acknowledge = nullptr;
    QPushButton* m_test = nullptr;
    QLabel* m_message = nullptr;
    QCheckBox* m_desktop = nullptr;
    QCheckBox* m_sound = nullptr;
    QLineEdit* m_pushUrl = nullptr;
    QCheckBox* m_ntfy = nullptr;
    QLineEdit* m_tokenFile = nullptr;
    QSpinBox* m_repeat = nullptr;
    QDoubleSpinBox* m_unload = nullptr;
    QSpinBox* m_holdback = nullptr;
    QDoubleSpinBox* m_deviation = nullptr;
    QPushButton* m_apply = nullptr;
};

}  // namespace tk::ui
