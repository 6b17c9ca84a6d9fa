#ifndef ARCHIVETOOL_H
#define ARCHIVETOOL_H

#include "archivereader.h"
#include "archivetooloptions.h"

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>
#include <QVariantList>

#include <cstdio>

// Carries out one command of bsensor-archive, streaming what it reads to the output: memory
// does not grow with the time range.
class ArchiveTool
{
public:
    static constexpr int ExitSuccess = 0;
    static constexpr int ExitUnreadable = 1;

    ArchiveTool(const ArchiveToolOptions &options, std::FILE *out, std::FILE *err);

    int run();

private:
    bool info();
    bool exportReadings();
    bool events();
    bool stats();

    QStringList readingColumns() const;
    bool readingValues(const CompletedCycle &cycle, const ModuleReading &module,
                       const QString &time, QVariantList *values);
    int fullScaleOf(const CompletedCycle &cycle) const;
    bool failWith(const QString &message);
    static double gauss(qint32 raw, int fullScaleGauss);
    static QByteArray csvText(const QVariant &value);
    static QJsonObject eventObject(const MonitorEvent &event);
    static QByteArray eventLine(const MonitorEvent &event);
    static QByteArray codeText(int code);
    void write(const QByteArray &bytes);
    void flush();

    const ArchiveToolOptions &m_options;
    std::FILE *m_out;
    std::FILE *m_err;
    ArchiveReader m_reader;
    QByteArray m_buffer;
    // Why a command stopped when the reader did not fail.
    QString m_failure;
};

#endif
