#pragma once

#include <QDateTime>
#include <QString>

#include "runs/runtypes.h"

namespace tk::runs {

// The moment as the store keeps it.
RunTime RunTimeOf(const QDateTime& moment);
inline RunTime RunTimeNow() { return RunTimeOf(QDateTime::currentDateTime()); }
// The moment in the local time it was recorded in.
QDateTime DateTimeOf(const RunTime& time);
// "2026-12-16 17:05:01"
QString ClockText(const RunTime& time, bool withSeconds = true);
// A duration as hours and minutes: "29 h 58 min", "12 min", "45 s".
QString DurationText(std::int64_t ms);

}  // namespace tk::runs
