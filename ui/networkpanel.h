#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "common/networksettings.h"
#include "telemetry/networkcheck.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QWidget;

namespace tk::ui {

/// The "Network" tab beside the chart's settings: the broker, TLS, credentials, topics and how
/// often readings are published, taken over by "Apply" once they pass the checks; and the line
/// over the chart's foot that says "Remote control on" while commands are taken.
class NetworkPanel final : public QObject {
    Q_OBJECT

public:
    /// Adds the tab to tabs; settings is the model the telemetry reads (choices.network). The
    /// window line goes onto window beside the chart at chartArea's foot.
    NetworkPanel(QTabWidget& tabs, QWidget& window, const QRect& chartArea,
                 common::NetworkSettings& settings, QObject* parent = nullptr);
    ~NetworkPanel() override;

    /// The controls show the settings as they stand (after the settings file was read).
    void ShowSettings();
    /// Settings for this run only (the command line's broker): in force and shown at once, but
    /// config.ini keeps what it had unless the operator applies them.
    void SetRunSettings(const common::NetworkSettings& settings);
    /// What config.ini is to keep: the settings as they stand, or, while the command line's are
    /// in force and the operator has not applied any, those read from the file.
    const common::NetworkSettings& SettingsToSave() const;

    /// Checks the controls' values and, when they pass, makes them the settings and emits
    /// changed; otherwise the reason shows in the tab and nothing changes. True when applied.
    bool Apply();

    /// Whether remote commands are taken now (the telemetry says so once it is connected).
    void SetRemoteControlOn(bool on);
    /// The board's serial number, for the topic prefix that is used when none is given.
    void SetSerialNumber(const QString& serial);
    /// Replaces where the password and its variable are read (tests give their own).
    void SetEnvironment(telemetry::GetEnv env) { m_env = std::move(env); }

    // What the tab and the window show, for tests.
    QWidget* Tab() const { return m_tab; }
    QString MessageText() const;
    QString RemoteLineText() const;

signals:
    /// The settings in force changed (Apply, or the command line's for this run).
    void changed(const common::NetworkSettings& settings);

private:
    void BuildTab(QTabWidget& tabs);
    common::NetworkSettings FromControls() const;
    void OnRemoteToggled(bool on);
    void ShowMessage(const QString& text, bool refusal);

    common::NetworkSettings& m_settings;
    std::optional<common::NetworkSettings> m_fromFile;  // while the command line's are in force
    telemetry::GetEnv m_env = telemetry::SystemEnv;
    bool m_showing = false;

    QWidget* m_tab = nullptr;
    QCheckBox* m_publish = nullptr;
    QLineEdit* m_host = nullptr;
    QSpinBox* m_port = nullptr;
    QCheckBox* m_tls = nullptr;
    QLineEdit* m_caFile = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_passwordFile = nullptr;
    QLineEdit* m_topicPrefix = nullptr;
    QSpinBox* m_everyTicks = nullptr;
    QCheckBox* m_discovery = nullptr;
    QCheckBox* m_remote = nullptr;
    QPushButton* m_apply = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_remoteLine = nullptr;
};

}  // namespace tk::ui
