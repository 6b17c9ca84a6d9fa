#ifndef CYCLEWATCHDOG_H
#define CYCLEWATCHDOG_H

#include "operationtimeouts.h"

#include <QtGlobal>

// Notices when the read-out's cycles stop: an outage begins when no cycle has ended for
// OutageIntervals read-out intervals and a grace (by default
// OperationTimeouts::DefaultCycleGraceMs), and ends with the next cycle. Only while armed;
// disarming ends an outage without a word. Times are milliseconds of a monotonic clock; a
// second of the interval lasts OperationTimeouts::DefaultIntervalSecondMs unless set.
class CycleWatchdog
{
public:
    static constexpr qint64 OutageIntervals = 3;

    void arm(qint64 nowMs);
    void disarm();
    bool isArmed() const { return m_armed; }
    // An outage has been reported and no cycle has ended since.
    bool inOutage() const { return m_armed && m_outage; }
    // While armed: the last cycle end or the arming, whichever came later.
    qint64 countingSinceMs() const { return m_lastCycleMs; }
    void setGraceMs(qint64 graceMs) { m_graceMs = graceMs; }
    void setSecondMs(qint64 secondMs) { m_secondMs = secondMs; }
    // How long cycles may stop before it is an outage.
    qint64 limitMs(int intervalSeconds) const
    {
        return OutageIntervals * intervalSeconds * m_secondMs + m_graceMs;
    }

    // An outage that begins now: the whole seconds since the last cycle end (or the arming),
    // once per outage; otherwise -1. Seconds as the interval counts them.
    qint64 check(qint64 nowMs, int intervalSeconds);
    // A cycle ended: the whole seconds the reported outage lasted, or -1 when there was none.
    qint64 cycleEnded(qint64 nowMs);

private:
    bool m_armed = false;
    bool m_outage = false;
    qint64 m_lastCycleMs = 0;
    qint64 m_graceMs = OperationTimeouts::DefaultCycleGraceMs;
    qint64 m_secondMs = OperationTimeouts::DefaultIntervalSecondMs;
};

#endif
