#ifndef LOGTAIL_H
#define LOGTAIL_H

#include <QByteArray>
#include <QFile>

// Follows a growing data log file and counts its records: whole lines that list the
// expected number of modules. A line that lists another number is counted as bad.
class LogTail
{
public:
    LogTail(const QString &fileName, int modules);

    // Reads what was added since the last call; false when the file cannot be read.
    bool update();

    qint64 records() const { return m_records; }
    qint64 badRecords() const { return m_badRecords; }
    // Bytes after the last line feed: a record that is not whole (yet).
    qint64 partialBytes() const { return m_line.size(); }
    qint64 bytesRead() const { return m_bytesRead; }

private:
    void endOfLine();

    QFile m_file;
    int m_modules;
    QByteArray m_line;
    qint64 m_records = 0;
    qint64 m_badRecords = 0;
    qint64 m_bytesRead = 0;
};

#endif
