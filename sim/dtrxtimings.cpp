#include "dtrxtimings.h"

#include <cmath>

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
            setError(error, QStringLiteral("a delay of %1 ms is outside 0..%2")
                                .arg(delay).arg(MaxDelayMs));
            return false;
        }
    }
    if (heartbeatMs < 0 || heartbeatMs > MaxHeartbeatMs) {
        setError(error, QStringLiteral("heartbeat period %1 ms is outside 0..%2")
                            .arg(heartbeatMs).arg(MaxHeartbeatMs));
        return false;
    }
    if (!std::isfinite(intervalScale) || intervalScale <= 0.0 || intervalScale > MaxIntervalScale) {
        setError(error, QStringLiteral("interval scale %1 is outside (0, %2]")
                            .arg(intervalScale).arg(MaxIntervalScale));
        return false;
    }
    return true;
}
