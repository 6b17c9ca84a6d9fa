/*
 * arm() starts counting from now; check() reports an outage once when the time since the last
 * cycle end passes limitMs(), and cycleEnded() closes it, e.g. 7500 ms at 1000 ms per second gives
 * 7.
 */
#include "cyclewatchdog.h"

void CycleWatchdog::arm(qint64 nowMs)
{
    m_armed = true;
    m_outage = false;
    m_lastCycleMs = nowMs;
}

void CycleWatchdog::disarm()
{
    m_armed = false;
    m_outage = false;
}

qint64 CycleWatchdog::check(qint64 nowMs, int intervalSeconds)
{
    if (!m_armed || m_outage || nowMs - m_lastCycleMs <= limitMs(intervalSeconds))
        return -1;
    m_outage = true;
    return (nowMs - m_lastCycleMs) / m_secondMs;
}

qint64 CycleWatchdog::cycleEnded(qint64 nowMs)
{
    const qint64 outage = m_armed && m_outage ? (nowMs - m_lastCycleMs) / m_secondMs : -1;
    m_outage = false;
    m_lastCycleMs = nowMs;
    return outage;
}
