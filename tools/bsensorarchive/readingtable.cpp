/*
 * Writes export rows into a new SQLite table through a sibling file whose name ends in ".part".
 * create() opens that file, defines one column per name, turns journaling and syncing off, opens a
 * transaction and prepares one insert. add() binds and runs that insert once per row. finish()
 * builds both indexes, commits, closes and renames the part file onto the target. The calls must
 * come in that order, and until finish() succeeds the destructor deletes the part file, so the
 * target name appears only once the table is complete.
 */
#include "readingtable.h"

#include <QFile>

namespace {
const char *const PartSuffix = ".part";
const char *const TimeIndex = "readings_time";
const char *const AddressIndex = "readings_address";
} // namespace

ReadingTable::~ReadingTable()
{
    // m_partName is cleared only by a successful finish(), so a non-empty name marks an unfinished
    // export. The prepared statement is dropped before the database closes, so nothing still
    // refers to it.
    if (!m_partName.isEmpty()) {
        m_insert = {};
        m_db.close();
        QFile::remove(m_partName);
    }
}

bool ReadingTable::fail(const QString &what)
{
    m_error = QStringLiteral("%1: %2").arg(what, m_db.error());
    return false;
}

bool ReadingTable::create(const QString &fileName, const QStringList &columns)
{
    m_fileName = fileName;
    m_partName = fileName + QLatin1String(PartSuffix);
    m_columns = columns;
    // A part file left by an earlier run is deleted, so the table is created in an empty file.
    QFile::remove(m_partName);
    if (!m_db.open(m_partName, false))
        return fail(QStringLiteral("cannot create %1").arg(m_partName));
    QStringList definitions;
    QStringList places;
    // Column names are quoted and given no type, and parameters are numbered from 1. For the
    // columns time, address and x the statements become CREATE TABLE readings("time", "address",
    // "x") and INSERT INTO readings VALUES (?1, ?2, ?3).
    for (int n = 0; n < columns.size(); ++n) {
        definitions << QStringLiteral("\"%1\"").arg(columns[n]);
        places << QStringLiteral("?%1").arg(n + 1);
    }
    const QByteArray table = QStringLiteral("CREATE TABLE %1(%2)")
                                 .arg(QLatin1String(TableName),
                                      definitions.join(QLatin1String(", ")))
                                 .toUtf8();
    const QByteArray insert = QStringLiteral("INSERT INTO %1 VALUES (%2)")
                                  .arg(QLatin1String(TableName), places.join(QLatin1String(", ")))
                                  .toUtf8();
    // Nothing to keep should the export fail half-way: no journal, no syncs until the end.
    if (!m_db.exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF")
        || !m_db.exec(table.constData()) || !m_db.exec("BEGIN"))
        return fail(QStringLiteral("cannot create the table"));
    m_insert = m_db.prepare(insert.constData());
    return m_insert.isValid() || fail(QStringLiteral("cannot create the table"));
}

bool ReadingTable::add(const QVariantList &values)
{
    for (int n = 0; n < values.size(); ++n) {
        const QVariant &value = values[n];
        // The n-th value fills parameter n+1, so values must come in column order. Doubles and
        // strings bind as they are, a null variant binds SQL NULL, and any other type is converted
        // to a 64-bit integer.
        switch (value.typeId()) {
        case QMetaType::Double:
            m_insert.bind(n + 1, value.toDouble());
            break;
        case QMetaType::QString:
            m_insert.bind(n + 1, value.toString());
            break;
        default:
            if (value.isNull())
                m_insert.bindNull(n + 1);
            else
                m_insert.bind(n + 1, value.toLongLong());
        }
    }
    return m_insert.execute() || fail(QStringLiteral("cannot write %1").arg(m_partName));
}

bool ReadingTable::finish()
{
    // The insert is released before the indexes are built. Building them only after all rows are
    // in spares updating them row by row.
    m_insert = {};
    const QString time = m_columns.value(0);
    // The time index uses the first column's name, quoted as in create(). The second index names a
    // column called address, so create() must have been given one.
    const QByteArray indexes = QStringLiteral("CREATE INDEX %1 ON %2(\"%3\"); "
                                              "CREATE INDEX %4 ON %2(address, \"%3\");")
                                   .arg(QLatin1String(TimeIndex), QLatin1String(TableName), time,
                                        QLatin1String(AddressIndex))
                                   .toUtf8();
    if (!m_db.exec(indexes.constData()) || !m_db.exec("COMMIT"))
        return fail(QStringLiteral("cannot write %1").arg(m_partName));
    m_db.close();
    // Unlike rename(2), this does not replace a file made there meanwhile.
    if (!QFile::rename(m_partName, m_fileName)) {
        m_error = QStringLiteral("cannot rename %1 to %2").arg(m_partName, m_fileName);
        return false;
    }
    // With the name cleared, the destructor leaves the renamed file alone.
    m_partName.clear();
    return true;
}
