#ifndef ARCHIVESCHEMA_H
#define ARCHIVESCHEMA_H

#include <QtGlobal>

class QString;
class SqliteDatabase;

// The archive's tables. A file is an archive when its application id is ours; user_version
// tells the layout of its tables.
//   layouts(id, modules, last_cycle): where each module of a module table sits, once per
//     table; last_cycle is the newest keyframe that used it, so pruning can drop it. Ids are
//     never reused, so a reader may keep the layouts it has read.
//   cycles(id, time_ms, seq, node, interval_s, full_scale, layout, key, data): one row per
//     cycle in the order written; data is CycleCodec's form, key marks a keyframe.
//   events(id, time_ms, type, node, code, bytes, ok, module_counts, total_modules,
//     interval_s, seconds): one row per event, type by MonitorEvent::typeName().
class ArchiveSchema
{
public:
    static constexpr int ApplicationId = 0x42534152;
    static constexpr int Version = 1;

    // Creates the tables in an empty file; false when the file holds something else.
    static bool prepare(SqliteDatabase &db, bool *isNew);
    // True when an open file is an archive this program can read: our application id and
    // version, and the tables with the columns read from them.
    static bool isArchive(SqliteDatabase &db);
    // What the archive takes on disk: the database and its write-ahead log, which holds
    // what is committed but not yet copied into the database.
    static qint64 bytesOnDisk(const QString &fileName);
    static QString walFileName(const QString &fileName);
};

#endif
