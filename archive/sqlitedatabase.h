#ifndef SQLITEDATABASE_H
#define SQLITEDATABASE_H

#include "sqlitestatement.h"

#include <QString>

struct sqlite3;

// One connection to an SQLite file, closed with its owner. Used from one thread only.
class SqliteDatabase
{
public:
    SqliteDatabase() = default;
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase &) = delete;
    SqliteDatabase &operator=(const SqliteDatabase &) = delete;

    // Read-only connections neither create the file nor write it; false + error().
    bool open(const QString &fileName, bool readOnly);
    void close();
    bool isOpen() const { return m_db != nullptr; }

    // Runs one or more statements without results; false + error().
    bool exec(const char *sql);
    // An invalid statement + error() when it does not compile.
    SqliteStatement prepare(const char *sql);
    // The first column of the first row of a query (e.g. a PRAGMA), or `fallback`.
    qint64 queryInt(const char *sql, qint64 fallback = -1);
    qint64 lastInsertId() const;
    // Copies the write-ahead log into the database and truncates it, unless a reader or
    // writer is in the way: then it copies what it can and returns false at once.
    bool checkpoint();
    // Rows the last INSERT, UPDATE or DELETE changed.
    int changes() const;

    // The connection's last error message and (extended) code.
    QString error() const;
    int errorCode() const;

private:
    sqlite3 *m_db = nullptr;
    QString m_openError;
};

#endif
