#pragma once

#include <QLockFile>
#include <QString>
#include <memory>
#include <optional>

#include "common/actionerror.h"

namespace tk::app {

// One furnace, one instance: a lock file beside the settings file, held for as long as the
// instance runs. A lock left by a process that no longer runs is taken over.
class InstanceLock {
public:
    explicit InstanceLock(const QString& settingsPath);

    // The lock file of a settings file: its path with ".lock" appended.
    static QString LockPathFor(const QString& settingsPath);

    // Takes the lock; when another instance holds it, the error names that process.
    std::optional<common::ActionError> Acquire();
    void Release();
    bool Held() const { return m_lock.isLocked(); }

private:
    QString m_settingsPath;
    QLockFile m_lock;
};

}  // namespace tk::app
