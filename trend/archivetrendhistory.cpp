/*
 * Serves a TrendHistory from an ArchiveReader. Each call goes straight to the reader, and the
 * reader's results and error() pass through unchanged. load turns every stored sample into a
 * TrendSample on the way.
 */
#include "archivetrendhistory.h"

bool ArchiveTrendHistory::open(const QString &fileName)
{
    return m_reader.open(fileName);
}

bool ArchiveTrendHistory::info(ArchiveReader::Info *info)
{
    return m_reader.info(info);
}

bool ArchiveTrendHistory::load(int address, qint64 fromMs, qint64 toMs, const SampleSink &sink)
{
    return m_reader.forEachSample(address, fromMs, toMs,
                                  [&sink](const ArchiveReader::Sample &stored) {
                                      TrendSample sample;
                                      sample.timeMs = stored.timeMs;
                                      sample.values = stored.values;
                                      // Widened to qint64 before multiplying: 5 seconds gives 5000
                                      // ms.
                                      sample.intervalMs = qint64(stored.intervalSeconds)
                                                          * TrendSample::MsPerSecond;
                                      // The sink's answer goes back to the reader as the
                                      // callback's result.
                                      return sink(sample);
                                  });
}

bool ArchiveTrendHistory::events(qint64 fromMs, qint64 toMs, const EventSink &sink)
{
    return m_reader.forEachEvent(fromMs, toMs, sink);
}

qint64 ArchiveTrendHistory::lastTimeMs()
{
    ArchiveReader::Info info;
    // -1 is the value TrendHistory uses for "none"; it also stands for an archive whose info
    // cannot be read.
    if (!m_reader.info(&info))
        return -1;
    return info.lastMs;
}
