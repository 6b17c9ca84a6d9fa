/*
 * Reads a command-line time either as a negative offset from nowMs, such as -10min, or as an ISO
 * 8601 date and time, and writes UTC milliseconds since the epoch.
 */
#include "archivetime.h"

#include <QDateTime>
#include <QRegularExpression>

namespace {
constexpr qint64 SecondMs = 1000;
constexpr qint64 MinuteMs = 60 * SecondMs;
constexpr qint64 HourMs = 60 * MinuteMs;
constexpr qint64 DayMs = 24 * HourMs;
constexpr qint64 MaxRelativeDays = 100000;
} // namespace

bool ArchiveTime::parse(const QString &text, qint64 nowMs, qint64 *ms, Qt::TimeSpec zoneless)
{
    static const QRegularExpression relative(QStringLiteral("^-(\\d{1,9})(s|m|min|h|d)$"));
    const QRegularExpressionMatch match = relative.match(text);
    if (match.hasMatch()) {
        const qint64 count = match.captured(1).toLongLong();
        const QString unit = match.captured(2);
        // "m" and "min" both end the chain at MinuteMs; the anchored pattern admits no other unit.
        const qint64 unitMs = unit == QLatin1String("s")   ? SecondMs
                              : unit == QLatin1String("h") ? HourMs
                              : unit == QLatin1String("d") ? DayMs
                                                           : MinuteMs;
        // At most nine digits keeps the product well inside qint64; -7d is 7 × 86400000 =
        // 604800000 ms, and any span over 100000 days is refused.
        if (count * unitMs > MaxRelativeDays * DayMs)
            return false;
        *ms = nowMs - count * unitMs;
        return true;
    }
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return false;
    // Text without a zone or offset parses as local time and is then read again in `zoneless`,
    // keeping its wall-clock digits.
    if (time.timeSpec() == Qt::LocalTime)
        time.setTimeSpec(zoneless);
    *ms = time.toMSecsSinceEpoch();
    return true;
}
