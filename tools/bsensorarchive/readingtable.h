#ifndef READINGTABLE_H
#define READINGTABLE_H

#include "sqlitedatabase.h"

#include <QString>
#include <QStringList>
#include <QVariant>

// The export's readings as a plain SQL table in a new SQLite file, one row per module and
// cycle, indexed by time and by address once all rows are in: sqlite3, pandas and
// Grafana's SQLite source read it as it is. Written in one transaction to a file beside the
// target and renamed at the end, so a failed export leaves no half table behind.
class ReadingTable
{
public:
    static constexpr const char *TableName = "readings";

    ReadingTable() = default;
    ~ReadingTable();
    ReadingTable(const ReadingTable &) = delete;
    ReadingTable &operator=(const ReadingTable &) = delete;

    // `columns` are the names of the row's values in order; the first is the time.
    bool create(const QString &fileName, const QStringList &columns);
    // One value per column: integers, doubles, text or null.
    bool add(const QVariantList &values);
    bool finish();
    QString error() const { return m_error; }

private:
    bool fail(const QString &what);

    QString m_fileName;
    QString m_partName;
    QStringList m_columns;
    SqliteDatabase m_db;
    SqliteStatement m_insert;
    QString m_error;
};

#endif
