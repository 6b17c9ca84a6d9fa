#ifndef DTRXTIMINGS_H
#define DTRXTIMINGS_H

#include <QString>
#include <QtGlobal>

// How long the node takes for the things that take time on the real board.
struct DtrxTimings
{
    static constexpr int DefaultBootupDelayMs = 500;
    static constexpr int DefaultProbeAllDelayMs = 2000;
    static constexpr int DefaultProbeOneDelayMs = 200;
    static constexpr int MaxDelayMs = 600000;
    static constexpr int MaxHeartbeatMs = 0xFFFF; // the heartbeat object is 16 bits wide
    // The read-out interval is 1..65535 s of the event timer; scaled, the shortest must
    // still be a whole millisecond and the longest must fit a timer's int milliseconds.
    static constexpr int ShortestEventTimerMs = 1000;
    static constexpr int LongestEventTimerMs = 65535 * 1000;
    static constexpr double MinIntervalScale = 0.001;
    static constexpr double MaxIntervalScale = 30.0;

    int bootupDelayMs = DefaultBootupDelayMs;
    int probeAllDelayMs = DefaultProbeAllDelayMs;
    int probeOneDelayMs = DefaultProbeOneDelayMs;
    int sdoReplyDelayMs = 0;
    int heartbeatMs = 0;        // 0: no heartbeat
    double intervalScale = 1.0; // real milliseconds per event-timer millisecond

    bool isValid(QString *error) const;

    friend bool operator==(const DtrxTimings &a, const DtrxTimings &b)
    {
        return a.bootupDelayMs == b.bootupDelayMs && a.probeAllDelayMs == b.probeAllDelayMs
               && a.probeOneDelayMs == b.probeOneDelayMs && a.sdoReplyDelayMs == b.sdoReplyDelayMs
               && a.heartbeatMs == b.heartbeatMs && qFuzzyCompare(a.intervalScale, b.intervalScale);
    }
};

#endif
