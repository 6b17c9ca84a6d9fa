#ifndef WEBHISTORY_H
#define WEBHISTORY_H

#include "completedcycle.h"

#include <QJsonObject>
#include <QString>

#include <array>
#include <deque>

// A module's readings over a time range for the web view's chart: from the archive when the
// program writes one, else from the cycles this endpoint saw itself (the last hour). Thinned
// to the chart's width: of the readings in one column only those with the lowest and the
// highest |B| stay, so a spike survives; a pause longer than a few intervals becomes a row of
// nulls, so the chart does not join across it.
class WebHistory
{
public:
    static constexpr qint64 MemoryKeepMs = 3600 * 1000;
    static constexpr int MemoryMaxCycles = 3600;
    static constexpr int MaxColumns = 4000;
    // Readings further apart than this many intervals have a gap between them.
    static constexpr double GapIntervals = 2.5;

    struct Row
    {
        qint64 timeMs = 0;
        std::array<qint32, ChannelsPerModule> values{};
        quint8 received = 0;
        qint64 intervalMs = 0;
    };

    explicit WebHistory(const QString &archiveFile = QString());

    // Remembered only without an archive.
    void takeCycle(const CompletedCycle &cycle);
    // t (seconds since the epoch), x, y, z, temp (raw; null where missing or in a gap).
    bool query(int address, qint64 fromMs, qint64 toMs, int columns, QJsonObject *result,
               QString *error) const;

private:
    bool readArchive(int address, qint64 fromMs, qint64 toMs,
                     const std::function<void(const Row &)> &sink, QString *error) const;
    void readMemory(int address, qint64 fromMs, qint64 toMs,
                    const std::function<void(const Row &)> &sink) const;

    QString m_archiveFile;
    std::deque<CompletedCycle> m_cycles;
};

#endif
