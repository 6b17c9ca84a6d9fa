#ifndef MEMORYTRENDHISTORY_H
#define MEMORYTRENDHISTORY_H

#include "completedcycle.h"
#include "trendhistory.h"

#include <QHash>
#include <QVector>

// A history kept in memory: what a view has when there is no archive, and what the tests and
// the benchmark fill as they like. Cycles and events must come oldest first.
class MemoryTrendHistory : public TrendHistory
{
public:
    void addCycle(const CompletedCycle &cycle);
    void addSample(int address, const TrendSample &sample);
    void addEvent(const MonitorEvent &event);

    bool load(int address, qint64 fromMs, qint64 toMs, const SampleSink &sink) override;
    bool events(qint64 fromMs, qint64 toMs, const EventSink &sink) override;
    qint64 lastTimeMs() override { return m_lastTimeMs; }
    QString error() const override { return QString(); }
    void takeLiveCycle(const CompletedCycle &cycle) override { addCycle(cycle); }
    void takeLiveEvent(const MonitorEvent &event) override { addEvent(event); }

private:
    QHash<int, QVector<TrendSample>> m_samples;
    QVector<MonitorEvent> m_events;
    qint64 m_lastTimeMs = -1;
};

#endif
