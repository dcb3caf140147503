#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "common/networksettings.h"
#include "furnace/furnace.h"
#include "telemetry/networkcheck.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QWidget;

namespace tk::ui {

/// The "Network" window's page: what the telemetry is doing now, the broker, TLS, credentials,
/// topics and how often readings are published, taken over by "Apply" once they pass the
/// furnace's checks; and the line over the chart that says "Remote control on" while commands
/// are taken.
class NetworkPanel final : public QObject {
    Q_OBJECT

public:
    /// The controls go onto page; the "Remote control on" line onto window at chartArea's top.
    NetworkPanel(QWidget& page, QWidget& window, const QRect& chartArea, furnace::Furnace& furnace,
                 QObject* parent = nullptr);
    ~NetworkPanel() override;

    /// The controls show the settings as they stand (after the settings file was read).
    void ShowSettings();

    /// Checks the controls' values and, when they pass, makes them the settings and emits
    /// changed; otherwise the reason shows in the tab and nothing changes. True when applied.
    bool Apply();

    /// Whether remote commands are taken now (the telemetry says so once it is connected).
    void SetRemoteControlOn(bool on);
    /// The board's serial number, for the topic prefix that is used when none is given.
    void SetSerialNumber(const QString& serial);
    /// Replaces where the password and its variable are read, for the furnace too (tests give
    /// their own).
    void SetEnvironment(telemetry::GetEnv env) { m_furnace.SetEnvironment(std::move(env)); }

    // What the tab and the window show, for tests.
    QWidget* Tab() const { return m_tab; }
    QString MessageText() const;
    QString RemoteLineText() const;
    /// The telemetry's line at the top of the page.
    QString StatusText() const;

private:
    void BuildTab(QWidget& page);
    common::NetworkSettings FromControls() const;
    void OnRemoteToggled(bool on);
    void ShowMessage(const QString& text, bool refusal);

    furnace::Furnace& m_furnace;
    const common::NetworkSettings& m_settings;
    QLabel* m_status = nullptr;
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
