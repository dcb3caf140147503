/*
 * Converts between Qt date-times and RunTime, which holds milliseconds since the epoch and an
 * offset from UTC, and formats both moments, at their stored offset, and durations as text.
 */
#include "runs/runclock.h"

#include <QTimeZone>

namespace tk::runs {

RunTime RunTimeOf(const QDateTime& moment) {
    return RunTime{moment.toMSecsSinceEpoch(), moment.offsetFromUtc()};
}

QDateTime DateTimeOf(const RunTime& time) {
    return QDateTime::fromMSecsSinceEpoch(time.epochMs, QTimeZone(time.offsetSec));
}

QString ClockText(const RunTime& time, bool withSeconds) {
    return DateTimeOf(time).toString(withSeconds ? QStringLiteral("yyyy-MM-dd HH:mm:ss")
                                                 : QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString DurationText(std::int64_t ms) {
    const std::int64_t totalSec = ms / 1000;
    const std::int64_t h = totalSec / 3600;
    const std::int64_t m = (totalSec % 3600) / 60;
    // Units are cut, not rounded: 3,725,000 ms gives "1 h 02 min".
    if (h > 0) return QStringLiteral("%1 h %2 min").arg(h).arg(m, 2, 10, QLatin1Char('0'));
    if (m > 0) return QStringLiteral("%1 min").arg(m);
    return QStringLiteral("%1 s").arg(totalSec);
}

}  // namespace tk::runs
