/*
 * Keeps each module's samples in a vector under its address and all events in one vector, both in
 * the order they are added. load finds its start by binary search, so it relies on samples
 * arriving oldest first; events scans every event. m_lastTimeMs follows the newest sample added.
 */
#include "memorytrendhistory.h"

#include <algorithm>

void MemoryTrendHistory::addCycle(const CompletedCycle &cycle)
{
    for (const ModuleReading &module : cycle.modules) {
        TrendSample sample;
        sample.timeMs = cycle.timeMs;
        sample.values = module.values;
        sample.intervalMs = qint64(cycle.intervalSeconds) * TrendSample::MsPerSecond;
        addSample(module.address, sample);
    }
}

void MemoryTrendHistory::addSample(int address, const TrendSample &sample)
{
    m_samples[address].append(sample);
    // max keeps a late, older sample from moving the newest time back; the first sample replaces
    // the starting -1.
    m_lastTimeMs = std::max(m_lastTimeMs, sample.timeMs);
}

void MemoryTrendHistory::addEvent(const MonitorEvent &event)
{
    m_events.append(event);
}

bool MemoryTrendHistory::load(int address, qint64 fromMs, qint64 toMs, const SampleSink &sink)
{
    const auto found = m_samples.constFind(address);
    // An address that was never added has no samples, which is not an error.
    if (found == m_samples.constEnd())
        return true;
    const QVector<TrendSample> &samples = *found;
    // The first sample at or after fromMs; correct only when timeMs ascends.
    auto it = std::lower_bound(samples.cbegin(), samples.cend(), fromMs,
                               [](const TrendSample &s, qint64 t) { return s.timeMs < t; });
    // toMs is inclusive.
    for (; it != samples.cend() && it->timeMs <= toMs; ++it) {
        if (!sink(*it))
            break;
    }
    return true;
}

bool MemoryTrendHistory::events(qint64 fromMs, qint64 toMs, const EventSink &sink)
{
    // Each event is tested on its own and the scan does not stop past toMs, so an event out of
    // order is still found.
    for (const MonitorEvent &event : std::as_const(m_events)) {
        if (event.timeMs < fromMs || event.timeMs > toMs)
            continue;
        if (!sink(event))
            break;
    }
    return true;
}
