/*
 * Checks a DtrxTimings against its limits. It returns false at the first field out of range and
 * puts the reason in an optional error text. Delays are checked first, then the heartbeat, then
 * the interval scale.
 */
#include "dtrxtimings.h"

#include <climits>
#include <cmath>

// 65535000 ms times 30 is 1966050000, which is under INT_MAX, so the longest read-out interval at
// the largest scale still fits an int timer.
static_assert(DtrxTimings::LongestEventTimerMs * DtrxTimings::MaxIntervalScale <= double(INT_MAX),
              "the longest scaled read-out interval must fit a timer");

namespace {

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

bool DtrxTimings::isValid(QString *error) const
{
    const int delays[] = {bootupDelayMs, probeAllDelayMs, probeOneDelayMs, sdoReplyDelayMs};
    for (int delay : delays) {
        if (delay < 0 || delay > MaxDelayMs) {
            setError(
                error,
                QStringLiteral("a delay of %1 ms is outside 0..%2").arg(delay).arg(MaxDelayMs));
            return false;
        }
    }
    if (heartbeatMs < 0 || heartbeatMs > MaxHeartbeatMs) {
        setError(error, QStringLiteral("heartbeat period %1 ms is outside 0..%2")
                            .arg(heartbeatMs)
                            .arg(MaxHeartbeatMs));
        return false;
    }
    // isfinite comes first because NaN fails every comparison and would otherwise pass the range
    // test. The limits quoted in the message work out to 1 ms and 1966050000 ms.
    if (!std::isfinite(intervalScale) || intervalScale < MinIntervalScale
        || intervalScale > MaxIntervalScale) {
        setError(error,
                 QStringLiteral("interval scale %1 is outside %2..%3: a read-out interval "
                                "of 1 s becomes %4 ms at least, one of 65535 s %5 ms at most")
                     .arg(intervalScale)
                     .arg(MinIntervalScale)
                     .arg(MaxIntervalScale)
                     .arg(ShortestEventTimerMs * MinIntervalScale)
                     .arg(qint64(LongestEventTimerMs * MaxIntervalScale)));
        return false;
    }
    return true;
}
