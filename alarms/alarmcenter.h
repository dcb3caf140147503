#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <optional>

#include "alarms/alarm.h"
#include "alarms/alarmrules.h"
#include "alarms/desktopnotifier.h"
#include "alarms/pushnotifier.h"
#include "alarms/soundalarm.h"
#include "common/actionerror.h"
#include "common/alarmsettings.h"
#include "control/tickresult.h"
#include "station/events.h"

namespace tk::station {
class Station;
}

namespace tk::alarms {

/// The furnace's alarms: one list fed by its events and ticks, each alarm told to a person by
/// the desktop's notifications, a sound for the critical ones until acknowledged, a push to a
/// phone, and (through raised) the broker. A condition that lasts is told again at most every
/// repeat interval. A deliverer that fails tells it once; nothing here waits for any of them.
class AlarmCenter final : public QObject {
    Q_OBJECT

public:
    struct Options {
        /// Where the desktop's notification service is.
        QDBusConnection bus = QDBusConnection::sessionBus();
        QString soundFile = SoundAlarm::DefaultSound();
        int soundEveryMs = 5000;
        /// Monotonic ms for the repeats, and the wall clock for the alarms' times (tests fix them).
        std::function<std::int64_t()> now;
        std::function<std::int64_t()> wallNow;
        /// How often lasting conditions are looked at when no tick comes (a lost link).
        int pollMs = 5000;
    };

    /// The most alarms the list keeps; the oldest go first.
    static constexpr std::size_t kListLength = 200;

    explicit AlarmCenter(Options options, QObject* parent = nullptr);
    explicit AlarmCenter(QObject* parent = nullptr) : AlarmCenter(Options{}, parent) {}
    ~AlarmCenter() override;

    /// Listens to the station's events and completed ticks.
    void Attach(station::Station& station);
    /// The settings; an unusable push URL or token file is the error, and push stays off.
    std::optional<common::ActionError> SetSettings(const common::AlarmSettings& settings);
    const common::AlarmSettings& Settings() const { return m_rules.Settings(); }
    /// The furnace's name in pushes (the board's serial number).
    void SetFurnaceName(const QString& name) { m_furnace = name; }

    /// Feeds one event or one completed tick (Attach connects these).
    void OnEvent(const station::Event& event);
    void OnTick(const control::TickResult& tick, bool holdbackWaiting);
    /// An alarm from outside the events (the heater guard cut the heater of the last session).
    void Raise(Alarm alarm);
    /// "Send test alarm": a critical test alarm through every deliverer that is on.
    void SendTest();
    /// Everything in the list is seen: the sound stops, lasting conditions are not told again
    /// until they begin anew.
    void Acknowledge();

    /// Newest last.
    const std::deque<Alarm>& Alarms() const { return m_alarms; }
    bool CriticalWaiting() const;
    /// Lasting conditions due are told again (the poll timer calls it; tests call it).
    void Poll();

    DesktopNotifier& Desktop() { return m_desktop; }
    SoundAlarm& Sound() { return m_sound; }
    PushNotifier& Push() { return m_push; }

signals:
    /// An alarm was told (also a repeat): the broker's event topic takes it here.
    void raised(const tk::alarms::Alarm& alarm);
    /// The list changed (an alarm, an acknowledgement).
    void changed();
    /// The person chose a desktop notification: the window comes forward.
    void activated();
    /// A deliverer failed (told once until it works again).
    void failed(const tk::common::ActionError& error);

private:
    void Tell(std::vector<Alarm> alarms);

    Options m_options;
    AlarmRules m_rules;
    DesktopNotifier m_desktop;
    SoundAlarm m_sound;
    PushNotifier m_push;
    QTimer m_poll;
    QString m_furnace;
    std::deque<Alarm> m_alarms;
    QMetaObject::Connection m_eventLink;
    QMetaObject::Connection m_tickLink;
};

}  // namespace tk::alarms

Q_DECLARE_METATYPE(tk::alarms::Alarm)
