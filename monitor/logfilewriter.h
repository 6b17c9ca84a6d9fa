#ifndef LOGFILEWRITER_H
#define LOGFILEWRITER_H

#include "cycleoutput.h"

#include <QFile>
#include <QFileInfo>

// The data log: one text record per completed cycle, written whole or not at all. A local
// output of the pipeline, after the data service: a cycle is in the log once its frame went
// to the push clients.
class LogFileWriter : public CycleOutput
{
    Q_OBJECT

public:
    enum class Opening { Append, Overwrite };

    explicit LogFileWriter(QObject *parent = nullptr) : CycleOutput(parent) { }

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
    // Records written whole, and records that could not be, since the program started.
    quint64 records() const { return m_records; }
    quint64 writeFailures() const { return m_writeFailures; }

    // Written while the file is open.
    void takeCycle(const CompletedCycle &cycle) override;

signals:
    // Opened, closed, or closed after it could not be opened again.
    void openChanged(bool open);

private:
    QFile m_file;
    QFileInfo m_lastFile;
    bool m_writeFailed = false;
    quint64 m_records = 0;
    quint64 m_writeFailures = 0;
};

#endif
