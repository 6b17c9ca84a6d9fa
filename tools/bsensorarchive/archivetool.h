#ifndef ARCHIVETOOL_H
#define ARCHIVETOOL_H

#include "archivereader.h"
#include "archivetooloptions.h"

#include <QByteArray>

#include <cstdio>

// Carries out one command of bsensor-archive, streaming what it reads to the output: memory
// does not grow with the time range.
class ArchiveTool
{
public:
    static constexpr int ExitSuccess = 0;
    static constexpr int ExitUnreadable = 1;
    static constexpr int ExitBadArguments = 2;

    ArchiveTool(const ArchiveToolOptions &options, std::FILE *out, std::FILE *err);

    int run();

private:
    bool info();
    bool exportReadings();
    bool events();
    bool stats();

    qint32 converted(qint32 raw) const;
    void write(const QByteArray &bytes);
    void flush();

    const ArchiveToolOptions &m_options;
    std::FILE *m_out;
    std::FILE *m_err;
    ArchiveReader m_reader;
    QByteArray m_buffer;
};

#endif
