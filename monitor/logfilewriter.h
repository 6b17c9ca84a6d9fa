#ifndef LOGFILEWRITER_H
#define LOGFILEWRITER_H

#include "completedcycle.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>

// The data log: one text record per completed cycle, written whole or not at all.
class LogFileWriter : public QObject
{
    Q_OBJECT

public:
    enum class Opening { Append, Overwrite };

    using QObject::QObject;

    // False (the reason in errorString()) when the file cannot be opened.
    bool open(const QString &fileName, Opening opening);
    // Says so when a file was open.
    void close();
    // Opens the file again by its name, after logrotate or the operator moved it away:
    // records go on in a new file of that name (appended if one exists). When the name cannot
    // be opened, the records stay in the file already open and a line says why. Records are
    // written whole between two events, so none is split or lost across the files.
    void reopen();
    // True when the record went out whole; a failure is told once until a write succeeds.
    bool write(const CompletedCycle &cycle);

    bool isOpen() const { return m_file.isOpen(); }
    QString fileName() const { return m_file.fileName(); }
    // The name chosen last, also after the file was closed (the file dialog starts there).
    const QFileInfo &lastFile() const { return m_lastFile; }
    QString errorString() const { return m_file.errorString(); }
    QFile &file() { return m_file; }

signals:
    void diagnostic(const QString &line);
    // Opened, closed, or closed after it could not be opened again.
    void openChanged(bool open);

private:
    QFile m_file;
    QFileInfo m_lastFile;
    bool m_writeFailed = false;
};

#endif
