/*
 * Creates and recognises the archive's SQLite schema. prepare() works inside a write transaction.
 * An empty database gets the three tables, two time indexes and the application_id and
 * user_version stamps, while a non-empty one must pass isArchive(). Any failure rolls everything
 * back. isArchive() checks both stamps, then that each table answers a query naming every column
 * the reader uses. bytesOnDisk adds the WAL file to the database's own size.
 */
#include "archiveschema.h"

#include "sqlitedatabase.h"

#include <QFileInfo>
#include <QString>

namespace {
const char *const CreateTables = R"(
PRAGMA application_id = 1112752466;
PRAGMA user_version = 1;
CREATE TABLE layouts(id INTEGER PRIMARY KEY AUTOINCREMENT, modules BLOB NOT NULL UNIQUE,
                     last_cycle INTEGER NOT NULL);
CREATE TABLE cycles(id INTEGER PRIMARY KEY, time_ms INTEGER NOT NULL, seq INTEGER NOT NULL,
                    node INTEGER NOT NULL, interval_s INTEGER NOT NULL,
                    full_scale INTEGER NOT NULL, layout INTEGER NOT NULL,
                    key INTEGER NOT NULL, data BLOB NOT NULL);
CREATE INDEX cycles_time ON cycles(time_ms);
CREATE TABLE events(id INTEGER PRIMARY KEY, time_ms INTEGER NOT NULL, type TEXT NOT NULL,
                    node INTEGER NOT NULL, code INTEGER NOT NULL, bytes BLOB NOT NULL,
                    ok INTEGER NOT NULL, module_counts TEXT NOT NULL,
                    total_modules INTEGER NOT NULL, interval_s INTEGER NOT NULL,
                    seconds INTEGER NOT NULL);
CREATE INDEX events_time ON events(time_ms);
)";
// Each compiles only when its table holds the columns named.
const char *const TableProbes[] = {
    "SELECT id, modules, last_cycle FROM layouts LIMIT 0",
    "SELECT id, time_ms, seq, node, interval_s, full_scale, layout, key, data FROM cycles "
    "LIMIT 0",
    "SELECT id, time_ms, type, node, code, bytes, ok, module_counts, total_modules, interval_s, "
    "seconds FROM events LIMIT 0",
};
const char *const WalSuffix = "-wal";
static_assert(ArchiveSchema::ApplicationId == 1112752466, "the literal above must follow");
static_assert(ArchiveSchema::Version == 1, "the literal above must follow");
} // namespace

bool ArchiveSchema::prepare(SqliteDatabase &db, bool *isNew)
{
    // Under the write lock, so that of two programs opening a new file one creates it.
    if (!db.exec("BEGIN IMMEDIATE"))
        return false;
    // Zero tables means a new file. A negative count is a failed read, which makes prepare fail.
    const qint64 tables = db.queryInt("SELECT count(*) FROM sqlite_schema");
    *isNew = tables == 0;
    // The stamps and tables are created in the same transaction, so a failure in any statement
    // rolls back to an empty file.
    const bool ok = tables >= 0 && (*isNew ? db.exec(CreateTables) : isArchive(db))
                    && db.exec("COMMIT");
    if (!ok)
        db.exec("ROLLBACK");
    return ok;
}

bool ArchiveSchema::isArchive(SqliteDatabase &db)
{
    if (db.queryInt("PRAGMA application_id") != ApplicationId
        || db.queryInt("PRAGMA user_version") != Version)
        return false;
    for (const char *probe : TableProbes) {
        // With LIMIT 0 the probe reads no rows. A missing table or column makes it fail to
        // compile, and so it is not an archive.
        if (!db.prepare(probe).isValid())
            return false;
    }
    return true;
}

qint64 ArchiveSchema::bytesOnDisk(const QString &fileName)
{
    // QFileInfo gives 0 for a file that does not exist, so an absent WAL file adds nothing.
    return QFileInfo(fileName).size() + QFileInfo(walFileName(fileName)).size();
}

QString ArchiveSchema::walFileName(const QString &fileName)
{
    return fileName + QLatin1String(WalSuffix);
}
