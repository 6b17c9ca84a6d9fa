#ifndef ARCHIVEREADER_H
#define ARCHIVEREADER_H

#include "completedcycle.h"
#include "monitorevent.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVector>

#include <array>
#include <functional>
#include <memory>

class SqliteDatabase;
class SqliteStatement;

// Reads an archive file while the program may be writing it (WAL: readers never block the
// writer). One instance per thread. No exceptions: false/empty plus error().
class ArchiveReader
{
public:
    struct Info
    {
        qint64 firstMs = -1, lastMs = -1;
        qint64 cycles = 0;
        qint64 events = 0;
        QList<int> addresses;
        qint64 fileBytes = 0;
    };
    struct Sample
    {
        qint64 timeMs;
        quint64 sequence;
        int status;
        std::array<qint32, ChannelsPerModule> values; // raw readings
        int intervalSeconds;
    };

    ArchiveReader();
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader &) = delete;
    ArchiveReader &operator=(const ArchiveReader &) = delete;

    bool open(const QString &fileName); // read-only; false + error() if missing/not an archive
    QString error() const;
    bool info(Info *info);
    // Every cycle with timeMs in [fromMs, toMs], oldest first, with only the modules whose
    // address is in `addresses` (all when empty); streams (memory does not grow with the
    // range); stops early when the sink returns false.
    bool forEachCycle(qint64 fromMs, qint64 toMs, const QList<int> &addresses,
                      const std::function<bool(const CompletedCycle &)> &sink);
    // One module's readings over a range, oldest first.
    bool forEachSample(int address, qint64 fromMs, qint64 toMs,
                       const std::function<bool(const Sample &)> &sink);
    bool forEachEvent(qint64 fromMs, qint64 toMs,
                      const std::function<bool(const MonitorEvent &)> &sink);

private:
    struct Range
    {
        qint64 firstId = 0; // a keyframe, or the first cycle when none precedes it
        qint64 lastId = -1;
    };
    bool fail(const QString &message);
    bool failWithDatabase();
    // The rows to decode for [fromMs, toMs]: from the keyframe before the first cycle in the
    // range to the last; empty when nothing is in the range.
    bool findRange(qint64 fromMs, qint64 toMs, Range *range);
    bool forEachRow(const Range &range, const std::function<bool(SqliteStatement &row)> &visit);

    std::unique_ptr<SqliteDatabase> m_db;
    // The module table of a layout id; null when there is none, or when it is impossible
    // (m_damage then says why).
    const QVector<ModuleReading> *layout(qint64 id);

    QHash<qint64, QVector<ModuleReading>> m_layouts;
    QString m_fileName;
    QString m_error;
    // Set once a module table proved impossible: reading stops with it.
    QString m_damage;
};

#endif
