/*
 * Holds one SQLite connection: open() sets the access flags, extended result codes and a busy
 * timeout, and the other methods run SQL on that handle. prepare() hands each compiled statement
 * to a SqliteStatement, which finalizes it. When there is no handle, error() and errorCode() fall
 * back to the text kept from the last failed open and to SQLITE_CANTOPEN.
 */
#include "sqlitedatabase.h"

#include <sqlite3.h>

namespace {
// Readers and the writer share the file; a reader that meets a checkpoint's brief lock waits
// this long before it gives up.
constexpr int BusyTimeoutMs = 5000;
} // namespace

SqliteDatabase::~SqliteDatabase()
{
    close();
}

bool SqliteDatabase::open(const QString &fileName, bool readOnly)
{
    // Closing first means a second open() releases the earlier handle. Clearing the old text makes
    // error() describe only this attempt.
    close();
    m_openError.clear();
    const int flags = readOnly ? SQLITE_OPEN_READONLY
                               : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    const QByteArray path = fileName.toUtf8();
    // NOMUTEX drops SQLite's per-connection locking, which holds only while the connection stays
    // on one thread. sqlite3_open_v2 can leave a handle behind even when it fails, so m_db must be
    // checked and closed below.
    const int rc = sqlite3_open_v2(path.constData(), &m_db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A handle left by a failed open carries the detailed message. Without a handle, only the
        // generic text for the code is available.
        m_openError = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db))
                           : QString::fromUtf8(sqlite3_errstr(rc));
        close();
        return false;
    }
    // With this on, errorCode() returns extended codes (such as a particular kind of I/O error)
    // rather than only the primary code.
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, BusyTimeoutMs);
    return true;
}

void SqliteDatabase::close()
{
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

bool SqliteDatabase::exec(const char *sql)
{
    return m_db && sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

SqliteStatement SqliteDatabase::prepare(const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    if (!m_db
        || sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr)
               != SQLITE_OK) {
        // sqlite3_finalize accepts a null pointer, so this line is harmless when compilation
        // produced no statement.
        sqlite3_finalize(statement);
        return {};
    }
    return SqliteStatement(m_db, statement);
}

qint64 SqliteDatabase::queryInt(const char *sql, qint64 fallback)
{
    SqliteStatement statement = prepare(sql);
    if (!statement.isValid() || statement.step() != SQLITE_ROW || statement.isNull(0))
        return fallback;
    return statement.int64(0);
}

bool SqliteDatabase::checkpoint()
{
    if (!m_db)
        return false;
    // A zero timeout makes the checkpoint give up at once on a lock instead of waiting up to 5000
    // ms. The normal timeout is restored right after.
    sqlite3_busy_timeout(m_db, 0);
    const int rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                             nullptr);
    sqlite3_busy_timeout(m_db, BusyTimeoutMs);
    return rc == SQLITE_OK;
}

qint64 SqliteDatabase::lastInsertId() const
{
    return m_db ? sqlite3_last_insert_rowid(m_db) : -1;
}

int SqliteDatabase::changes() const
{
    return m_db ? sqlite3_changes(m_db) : 0;
}

QString SqliteDatabase::error() const
{
    if (!m_db)
        return m_openError.isEmpty() ? QStringLiteral("not open") : m_openError;
    return QString::fromUtf8(sqlite3_errmsg(m_db));
}

int SqliteDatabase::errorCode() const
{
    return m_db ? sqlite3_extended_errcode(m_db) : SQLITE_CANTOPEN;
}
