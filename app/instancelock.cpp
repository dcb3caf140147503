/*
 * Keeps two instances from using one settings file, by means of a QLockFile at a path derived from
 * it. Construction only prepares the lock; Acquire makes one attempt and returns either nothing or
 * an error ready to show, with a short reason and a full message. The lock then stays until
 * Release or until the object is destroyed, so the object must outlive all use of the settings.
 */
#include "app/instancelock.h"

#include <QFileInfo>

namespace tk::app {

InstanceLock::InstanceLock(const QString& settingsPath)
    : m_settingsPath(settingsPath), m_lock(LockPathFor(settingsPath)) {
    // A running instance holds its lock for days: only a lock whose process is gone is stale.
    m_lock.setStaleLockTime(0);
}

QString InstanceLock::LockPathFor(const QString& settingsPath) {
    // The absolute path makes a relative and a full spelling agree: config.ini opened from /home/k
    // gives /home/k/config.ini.lock.
    return QFileInfo(settingsPath).absoluteFilePath() + QStringLiteral(".lock");
}

std::optional<common::ActionError> InstanceLock::Acquire() {
    // Asking isLocked first lets a repeated Acquire succeed, since QLockFile must not be locked
    // twice without an unlock. The timeout of 0 means a held lock is reported at once instead of
    // waited for.
    if (m_lock.isLocked() || m_lock.tryLock(0)) return std::nullopt;
    common::ActionError error;
    error.action = "take the settings file for this instance";
    error.subject = m_settingsPath.toStdString();
    error.title = "Thermokit";
    const std::string lockPath = LockPathFor(m_settingsPath).toStdString();
    switch (m_lock.error()) {
        case QLockFile::LockFailedError: {
            qint64 pid = 0;
            QString host;
            QString application;
            // Reading the holder's details can fail, for instance when it lets go just after the
            // attempt; the message then names the lock file instead.
            if (m_lock.getLockInfo(&pid, &host, &application)) {
                error.reason =
                    "held by process " + std::to_string(pid) + " on " + host.toStdString();
                error.message = "Another Thermokit (process " + std::to_string(pid) + " on " +
                                host.toStdString() + ") already uses the settings file " +
                                error.subject + ".";
            } else {
                error.reason = "held by another process";
                error.message = "Another Thermokit already uses the settings file " +
                                error.subject + " (lock file " + lockPath + ").";
            }
            break;
        }
        case QLockFile::PermissionError:
            error.reason = "permission denied";
            error.message = "The lock file " + lockPath + " cannot be created: permission denied.";
            break;
        case QLockFile::NoError:
        case QLockFile::UnknownError:
            error.reason = "unknown error";
            error.message = "The lock file " + lockPath + " cannot be created.";
            break;
    }
    return error;
}

void InstanceLock::Release() { m_lock.unlock(); }

}  // namespace tk::app
