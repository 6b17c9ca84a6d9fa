#include "logfilewriter.h"

#include "logrecord.h"

#include <QDateTime>

#include <algorithm>

bool LogFileWriter::open(const QString &fileName, Opening opening)
{
    m_file.setFileName(fileName);
    // Unbuffered: every record goes to the operating system as it is written, and a failed
    // write can be undone before the next one. A file that does not exist yet is created
    // either way.
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    mode |= opening == Opening::Append ? QIODevice::Append : QIODevice::Truncate;
    if (!m_file.open(mode))
        return false;
    m_lastFile.setFile(fileName);
    m_writeFailed = false;
    emit diagnostic(QStringLiteral("Opened data file: ") + fileName);
    emit openChanged(true);
    return true;
}

void LogFileWriter::close()
{
    if (m_file.isOpen()) {
        m_file.flush();
        m_file.close();
        emit diagnostic(QStringLiteral("Closed data file: ") + m_file.fileName());
    }
    emit openChanged(false);
}

void LogFileWriter::reopen()
{
    if (!m_file.isOpen())
        return;
    const QString fileName = m_file.fileName();
    // Tried first, so that a name that cannot be opened leaves the records where they went.
    QFile probe(fileName);
    if (!probe.open(QIODevice::WriteOnly | QIODevice::Append)) {
        emit diagnostic(QStringLiteral("###Failed to reopen data file ") + fileName
                        + QStringLiteral(": ") + probe.errorString());
        return;
    }
    probe.close();
    m_file.close();
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered | QIODevice::Append)) {
        emit diagnostic(QStringLiteral("###Failed to reopen data file ") + fileName
                        + QStringLiteral(": ") + m_file.errorString());
        close();
        return;
    }
    m_writeFailed = false;
    emit diagnostic(QStringLiteral("Reopened data file: ") + fileName);
}

void LogFileWriter::takeCycle(const CompletedCycle &cycle)
{
    if (!isOpen())
        return;
    if (write(cycle))
        ++m_records;
    else
        ++m_writeFailures;
}

bool LogFileWriter::write(const CompletedCycle &cycle)
{
    // One clock reading for date and time, so a record written at midnight is consistent.
    const QByteArray record = LogRecord::line(cycle, QDateTime::currentDateTime()).toLatin1();
    const bool regularFile = !m_file.isSequential();
    const qint64 sizeBefore = regularFile ? m_file.size() : 0;
    qint64 written = m_file.write(record);
    if (written >= 0 && written < record.size()) {
        // A short write sets no error: the rest, written once more, either completes the
        // record or fails with the system's reason (a full disk, a size limit).
        const qint64 rest = m_file.write(record.constData() + written, record.size() - written);
        if (rest > 0)
            written += rest;
    }
    if (written == record.size()) {
        m_writeFailed = false;
        return true;
    }
    const QString reason = m_file.error() != QFileDevice::NoError
                               ? m_file.errorString()
                               : QStringLiteral("only %1 of %2 bytes written")
                                     .arg(std::max<qint64>(written, 0))
                                     .arg(record.size());
    // Take back a partial record so the file keeps whole lines for its readers.
    if (regularFile)
        m_file.resize(sizeBefore);
    if (!m_writeFailed)
        emit diagnostic(QStringLiteral("###Failed to write data file ") + m_file.fileName()
                        + QStringLiteral(": ") + reason);
    m_writeFailed = true;
    return false;
}
