#ifndef OUTPUTMETRICS_H
#define OUTPUTMETRICS_H

#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>

// Figures the outputs keep about themselves (messages published, queue length ...), for a
// metrics output to show beside the program's own. Shared by all outputs of a pipeline and
// safe to use from their threads; no output needs to know which others exist.
class OutputMetrics
{
public:
    enum class Kind { Counter, Gauge };
    struct Entry
    {
        QString name; // a Prometheus metric name, e.g. "bsensor_mqtt_queue_length"
        Kind kind = Kind::Gauge;
        QString help;
        double value = 0;
    };

    void set(const QString &name, Kind kind, const QString &help, double value);
    // Every figure set so far, by name.
    QList<Entry> entries() const;

private:
    mutable QMutex m_mutex;
    QMap<QString, Entry> m_entries;
};

#endif
