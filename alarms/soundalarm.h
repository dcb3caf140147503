#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include "common/actionerror.h"

struct ca_context;

namespace tk::alarms {

/// The freedesktop theme's alarm sound, played again and again while a critical alarm waits for
/// its acknowledgement. libcanberra plays it on a thread of its own and decodes the theme's Ogg
/// Vorbis file itself, so nothing here waits for the sound card and no audio server is needed.
class SoundAlarm final : public QObject {
    Q_OBJECT

public:
    /// The sound the theme gives for an alarm.
    static QString DefaultSound();

    explicit SoundAlarm(QString soundFile = DefaultSound(), int everyMs = 5000,
                        QObject* parent = nullptr);
    ~SoundAlarm() override;

    /// Plays now and then every interval until Stop().
    void Start();
    void Stop();
    bool Sounding() const { return m_timer.isActive(); }
    /// Plays that the sound system took.
    int Played() const { return m_played; }

signals:
    /// The sound cannot be played; told once until a play goes through again.
    void failed(const tk::common::ActionError& error);

private:
    void PlayOnce();

    QString m_file;
    QTimer m_timer;
    ca_context* m_context = nullptr;
    int m_played = 0;
    bool m_failing = false;
};

}  // namespace tk::alarms
