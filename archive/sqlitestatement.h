#ifndef SQLITESTATEMENT_H
#define SQLITESTATEMENT_H

#include <QByteArray>
#include <QString>

struct sqlite3;
struct sqlite3_stmt;

// One prepared statement, finalized with its owner. Binding indexes count from 1 and column
// indexes from 0, as SQLite counts them.
class SqliteStatement
{
public:
    SqliteStatement() = default;
    SqliteStatement(sqlite3 *db, sqlite3_stmt *statement) : m_db(db), m_statement(statement) { }
    ~SqliteStatement();
    SqliteStatement(SqliteStatement &&other) noexcept;
    SqliteStatement &operator=(SqliteStatement &&other) noexcept;
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    bool isValid() const { return m_statement != nullptr; }

    void bind(int index, qint64 value);
    void bind(int index, double value);
    void bindNull(int index);
    void bind(int index, const QString &value);
    // The bytes are copied, so the array may go at once.
    void bind(int index, const QByteArray &value);

    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    // Runs a statement that yields no rows and resets it; true when it went through.
    bool execute();
    // Resets for the next run and clears the bindings.
    void reset();

    qint64 int64(int column) const;
    bool isNull(int column) const;
    QString text(int column) const;
    // A view of the column's bytes, valid until the next step() or reset().
    const unsigned char *blob(int column, int *size) const;

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_statement = nullptr;
};

#endif
