#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "control/supervisor.h"
#include "furnace/furnace.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFrame;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace tk::ui {

class MainWindow;

/// The furnace's safety watch as the operator sees it: the red fault banner over the chart with
/// its "Acknowledge" button, the "Safety" window's page (the checks' settings and this session's
/// faults and acknowledgements), the permanent warnings of checks turned off and of a computer
/// that may sleep, and the furnace's warnings (a lost link that leaves the heater on, control
/// that was away).
class SafetyPanel final : public QObject {
    Q_OBJECT

public:
    /// Asks the operator to confirm a question; true to go on.
    using Confirm = std::function<bool(const QString& question)>;

    /// The settings and the history go onto page (the Safety window's).
    SafetyPanel(MainWindow& window, furnace::Furnace& furnace, QWidget& page,
                QObject* parent = nullptr);
    ~SafetyPanel() override;

    /// The controls show the settings as they stand (after the settings file was read).
    void ShowSettings();
    /// Replaces the question box that confirms turning a check off (tests answer it).
    void SetConfirm(Confirm confirm) { m_confirm = std::move(confirm); }

    // What the window shows, for tests.
    bool BannerShown() const;
    QString BannerText() const;
    QPushButton* AcknowledgeButton() const { return m_acknowledge; }
    QString WarningText() const;
    QString NoticeText() const;
    QStringList History() const;

private:
    void BuildBanner();
    void BuildPage(QWidget& page);
    void OnEvent(const station::Event& event);
    void OnLatched(const control::Fault& fault);
    void ShowLatchedFaults();
    void OnAcknowledge();
    void OnCheckToggled(QCheckBox* box, bool control::SupervisorSettings::*flag,
                        const QString& name, bool on);
    void ReadSpinBoxes();
    void ShowWarnings();
    void ShowNotice(const QString& text);
    void AddHistory(const QString& line);

    MainWindow& m_window;
    furnace::Furnace& m_furnace;
    const control::OperatorChoices& m_choices;
    Confirm m_confirm;
    bool m_showing = false;  // the controls are being set from the settings
    int m_noticeTicks = 0;   // completed ticks the away notice has still to stay

    QFrame* m_banner = nullptr;
    QLabel* m_bannerText = nullptr;
    QPushButton* m_acknowledge = nullptr;
    QLabel* m_warning = nullptr;
    QLabel* m_notice = nullptr;
    QString m_sleepWarning;
    QString m_sleepReason;

    struct CheckControl {
        QCheckBox* box;
        bool control::SupervisorSettings::*flag;
        QString name;
    };
    std::vector<CheckControl> m_checks;
    QSpinBox* m_sensorCount = nullptr;
    QDoubleSpinBox* m_jump = nullptr;
    QDoubleSpinBox* m_tmax = nullptr;
    QDoubleSpinBox* m_pmin = nullptr;
    QDoubleSpinBox* m_windowSeconds = nullptr;
    QDoubleSpinBox* m_rise = nullptr;
    QComboBox* m_relay = nullptr;
    QDoubleSpinBox* m_fall = nullptr;
    QDoubleSpinBox* m_still = nullptr;
    QDoubleSpinBox* m_residual = nullptr;
    QDoubleSpinBox* m_cjLow = nullptr;
    QDoubleSpinBox* m_cjHigh = nullptr;
    QDoubleSpinBox* m_cjJump = nullptr;
    QSpinBox* m_trust = nullptr;
    QComboBox* m_relay1OnFault = nullptr;
    QComboBox* m_relay2OnFault = nullptr;
    QListWidget* m_history = nullptr;
};

/// "1 h 02 min 05 s", "4 min 10 s", "12 s".
QString DurationText(qint64 ms);

}  // namespace tk::ui
