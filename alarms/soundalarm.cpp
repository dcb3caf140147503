/*
 * Plays a sound file through libcanberra at once and then at each tick of a timer until it is
 * stopped. Start() and the timer both lead to PlayOnce(), which creates the sound context when
 * first needed and keeps it until the destructor. One failure flag spans the plays, so a lasting
 * fault emits failed() a single time.
 */
#include "alarms/soundalarm.h"

#include <canberra.h>

#include <QFileInfo>

namespace tk::alarms {

namespace {
// Ties a play to the later cancel: both must name the same id.
constexpr std::uint32_t kSoundId = 1;
}

QString SoundAlarm::DefaultSound() {
    return QStringLiteral("/usr/share/sounds/freedesktop/stereo/alarm-clock-elapsed.oga");
}

SoundAlarm::SoundAlarm(QString soundFile, int everyMs, QObject* parent)
    : QObject(parent), m_file(std::move(soundFile)) {
    m_timer.setInterval(everyMs);
    connect(&m_timer, &QTimer::timeout, this, &SoundAlarm::PlayOnce);
}

SoundAlarm::~SoundAlarm() {
    if (m_context) ca_context_destroy(m_context);
}

void SoundAlarm::Start() {
    // A second Start() while sounding neither restarts the interval nor plays an extra time.
    if (m_timer.isActive()) return;
    m_timer.start();
    PlayOnce();
}

void SoundAlarm::Stop() {
    m_timer.stop();
    if (m_context) ca_context_cancel(m_context, kSoundId);
}

void SoundAlarm::PlayOnce() {
    const auto fail = [this](const std::string& reason) {
        if (m_failing) return;
        m_failing = true;
        common::ActionError e;
        e.action = "play the alarm sound";
        e.subject = m_file.toStdString();
        e.reason = reason;
        e.message = "The alarm sound cannot be played (" + reason + ").";
        e.title = "Alarms";
        e.show = common::ActionError::Show::kNotice;
        emit failed(e);
    };
    if (!QFileInfo(m_file).isFile()) {
        fail("no such file");
        return;
    }
    if (!m_context) {
        if (const int rc = ca_context_create(&m_context); rc != CA_SUCCESS) {
            // Null again, so the next tick tries to create the context anew.
            m_context = nullptr;
            fail(ca_strerror(rc));
            return;
        }
        ca_context_change_props(m_context, CA_PROP_APPLICATION_NAME, "Thermokit",
                                CA_PROP_APPLICATION_ID, "thermokit", nullptr);
    }
    // The sound before this one has ended or is cut short: one at a time.
    ca_context_cancel(m_context, kSoundId);
    const QByteArray path = m_file.toLocal8Bit();
    const int rc = ca_context_play(m_context, kSoundId, CA_PROP_MEDIA_FILENAME, path.constData(),
                                   CA_PROP_MEDIA_ROLE, "alarm", CA_PROP_CANBERRA_CACHE_CONTROL,
                                   "never", nullptr);
    if (rc != CA_SUCCESS) {
        fail(ca_strerror(rc));
        return;
    }
    // A play that was taken re-arms the report, so a later failure is told again.
    m_failing = false;
    ++m_played;
}

}  // namespace tk::alarms
