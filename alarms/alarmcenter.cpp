/*
 * Turns furnace events, ticks and alarms raised by hand into deliveries to a person. OnEvent,
 * OnTick, Raise and Poll ask m_rules what is to be told now, and Tell lists the answer and hands
 * it to the deliverers and the raised signal. The rules get the monotonic clock, while the wall
 * clock only stamps what is told. Acknowledge must reach both m_rules, which holds back repeats,
 * and the list, which CriticalWaiting reads to decide on the sound.
 */
#include "alarms/alarmcenter.h"

#include <QDateTime>
#include <chrono>

#include "station/station.h"

namespace tk::alarms {

// m_desktop and m_sound are built from m_options, since options has been moved from by then;
// m_options must therefore stay declared before them.
AlarmCenter::AlarmCenter(Options options, QObject* parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_desktop(m_options.bus),
      m_sound(m_options.soundFile, m_options.soundEveryMs) {
    // The steady clock keeps repeat intervals right when the wall clock is set.
    if (!m_options.now) {
        m_options.now = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
    if (!m_options.wallNow) m_options.wallNow = [] { return QDateTime::currentMSecsSinceEpoch(); };
    connect(&m_desktop, &DesktopNotifier::activated, this, &AlarmCenter::activated);
    connect(&m_desktop, &DesktopNotifier::failed, this, &AlarmCenter::failed);
    connect(&m_sound, &SoundAlarm::failed, this, &AlarmCenter::failed);
    connect(&m_push, &PushNotifier::failed, this, &AlarmCenter::failed);
    m_poll.setInterval(m_options.pollMs);
    connect(&m_poll, &QTimer::timeout, this, &AlarmCenter::Poll);
    m_poll.start();
}

// The links are cut here because the QObject base would cut them only after the members used by
// the slots are gone.
AlarmCenter::~AlarmCenter() {
    disconnect(m_eventLink);
    disconnect(m_tickLink);
}

// Dropping the old links first keeps a second Attach from feeding each event twice. The tick
// lambda holds the station by reference, and its connection ends with the station.
void AlarmCenter::Attach(station::Station& station) {
    disconnect(m_eventLink);
    disconnect(m_tickLink);
    m_eventLink = connect(&station, &station::Station::event, this, &AlarmCenter::OnEvent);
    m_tickLink = connect(&station, &station::Station::tickCompleted, this,
                         [this, &station](const control::TickResult& tick) {
                             OnTick(tick, station.Cycle().Program().StatusText() == "Holdback");
                         });
}

std::optional<common::ActionError> AlarmCenter::SetSettings(const common::AlarmSettings& s) {
    m_rules.SetSettings(s);
    if (!s.sound)
        m_sound.Stop();
    else if (CriticalWaiting())
        m_sound.Start();
    return m_push.Configure(s);
}

void AlarmCenter::OnEvent(const station::Event& event) {
    Tell(m_rules.OnEvent(event, m_options.now()));
}

void AlarmCenter::OnTick(const control::TickResult& tick, bool holdbackWaiting) {
    AlarmTick t;
    t.nowMs = m_options.now();
    t.processTemp = tick.processTemp;
    t.setpoint = tick.setpoint;
    t.programState = tick.programState;
    t.holdbackWaiting = holdbackWaiting;
    std::vector<Alarm> alarms = m_rules.OnTick(t);
    // A condition begun by this tick is not told twice: it carries the same nowMs, so Poll finds 0
    // ms elapsed.
    for (Alarm& a : m_rules.Poll(t.nowMs)) alarms.push_back(std::move(a));
    Tell(std::move(alarms));
}

void AlarmCenter::Raise(Alarm alarm) { Tell(m_rules.Raise(std::move(alarm), m_options.now())); }

void AlarmCenter::SendTest() {
    Alarm a;
    a.level = Level::kCritical;
    a.kind = "test";
    a.text = tr("Test alarm: this is how Thermokit tells you of a fault").toStdString();
    Raise(std::move(a));
}

void AlarmCenter::Poll() { Tell(m_rules.Poll(m_options.now())); }

void AlarmCenter::Acknowledge() {
    m_rules.AcknowledgeAll();
    for (Alarm& a : m_alarms) a.acknowledged = true;
    m_sound.Stop();
    emit changed();
}

bool AlarmCenter::CriticalWaiting() const {
    for (const Alarm& a : m_alarms) {
        if (a.level == Level::kCritical && !a.acknowledged) return true;
    }
    return false;
}

// The time is stamped before the deliverers run because the push sends it. A repeat becomes a new,
// unacknowledged entry, so a critical one starts the sound again. For a batch, raised goes out per
// alarm and changed once at the end.
void AlarmCenter::Tell(std::vector<Alarm> alarms) {
    if (alarms.empty()) return;
    const common::AlarmSettings& s = m_rules.Settings();
    for (Alarm& a : alarms) {
        a.timeMs = m_options.wallNow();
        a.acknowledged = false;
        m_alarms.push_back(a);
        while (m_alarms.size() > kListLength) m_alarms.pop_front();
        if (s.desktop) m_desktop.Show(a);
        m_push.Send(a, m_furnace);
        if (a.level == Level::kCritical && s.sound) m_sound.Start();
        emit raised(a);
    }
    emit changed();
}

}  // namespace tk::alarms
