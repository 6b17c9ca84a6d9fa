/*
 * Wraps one prepared SQLite statement and owns its handle: it is finalized on destruction or when
 * another statement is moved in. Callers bind, then step() or execute(), then read columns until
 * the next step() or reset().
 */
#include "sqlitestatement.h"

#include <sqlite3.h>

#include <utility>

SqliteStatement::~SqliteStatement()
{
    // A moved-from or invalid statement holds null, and finalizing null does nothing.
    sqlite3_finalize(m_statement);
}

SqliteStatement::SqliteStatement(SqliteStatement &&other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)),
      m_statement(std::exchange(other.m_statement, nullptr))
{
}

SqliteStatement &SqliteStatement::operator=(SqliteStatement &&other) noexcept
{
    // Without this guard, self-move would finalize the statement and then take back the dead
    // handle.
    if (this != &other) {
        sqlite3_finalize(m_statement);
        m_db = std::exchange(other.m_db, nullptr);
        m_statement = std::exchange(other.m_statement, nullptr);
    }
    return *this;
}

void SqliteStatement::bind(int index, qint64 value)
{
    sqlite3_bind_int64(m_statement, index, value);
}

bool SqliteStatement::execute()
{
    const bool ok = step() == SQLITE_DONE;
    // The reset runs even when the step failed, so the statement is always ready and unbound for
    // its next run.
    reset();
    return ok;
}

void SqliteStatement::bind(int index, double value)
{
    sqlite3_bind_double(m_statement, index, value);
}

void SqliteStatement::bindNull(int index)
{
    sqlite3_bind_null(m_statement, index);
}

void SqliteStatement::bind(int index, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since `utf8` is destroyed when the method
    // returns.
    sqlite3_bind_text(m_statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void SqliteStatement::bind(int index, const QByteArray &value)
{
    // An empty array still binds a blob, not NULL.
    sqlite3_bind_blob(m_statement, index, value.isNull() ? "" : value.constData(),
                      int(value.size()), SQLITE_TRANSIENT);
}

int SqliteStatement::step()
{
    return sqlite3_step(m_statement);
}

void SqliteStatement::reset()
{
    sqlite3_reset(m_statement);
    // sqlite3_reset keeps the bindings, so they are cleared here to stop a value from one run
    // reaching the next.
    sqlite3_clear_bindings(m_statement);
}

qint64 SqliteStatement::int64(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

bool SqliteStatement::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

QString SqliteStatement::text(int column) const
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    // The byte count is read after sqlite3_column_text, so it measures the UTF-8 text that call
    // produced.
    return QString::fromUtf8(text, sqlite3_column_bytes(m_statement, column));
}

const unsigned char *SqliteStatement::blob(int column, int *size) const
{
    const auto *data = static_cast<const unsigned char *>(sqlite3_column_blob(m_statement, column));
    *size = sqlite3_column_bytes(m_statement, column);
    return data;
}
