/*
 * Keeps the latest value for each metric name under one mutex, and hands entries back as copies in
 * name order.
 */
#include "outputmetrics.h"

void OutputMetrics::set(const QString &name, Kind kind, const QString &help, double value)
{
    QMutexLocker lock(&m_mutex);
    m_entries.insert(name, Entry{name, kind, help, value});
}

QList<OutputMetrics::Entry> OutputMetrics::entries() const
{
    QMutexLocker lock(&m_mutex);
    return m_entries.values();
}
