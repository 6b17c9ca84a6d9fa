#ifndef ARCHIVETRENDHISTORY_H
#define ARCHIVETRENDHISTORY_H

#include "archivereader.h"
#include "trendhistory.h"

#include <QList>

// The history of a trend read from an archive file, which the program may be writing at the
// same time.
class ArchiveTrendHistory : public TrendHistory
{
public:
    // False (the reason in error()) when the file is missing or no archive.
    bool open(const QString &fileName);
    // What the archive holds: the time of its first and last cycle and the addresses of its
    // modules; false with error() when it cannot be read.
    bool info(ArchiveReader::Info *info);

    bool load(int address, qint64 fromMs, qint64 toMs, const SampleSink &sink) override;
    bool events(qint64 fromMs, qint64 toMs, const EventSink &sink) override;
    qint64 lastTimeMs() override;
    QString error() const override { return m_reader.error(); }

private:
    ArchiveReader m_reader;
};

#endif
