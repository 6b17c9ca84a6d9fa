/*
 * Turns the bytes gathered for one frame into decoded records and formats them for output.
 * takeFrame() hands everything appended so far to DataFrame::decode() and empties the buffer, so
 * the next append starts a new frame. The static helpers build the text header and lines, the CSV
 * header and rows, and the partial-record message, and the text header and CSV rows stamp the
 * frame's arrival time as hh:mm:ss.zzz.
 */
#include "dataframedecoder.h"

namespace {
const QString timeFormat = QStringLiteral("hh:mm:ss.zzz");
} // namespace

DataFrameDecoder::Frame DataFrameDecoder::takeFrame()
{
    const Frame frame = decode(m_pending);
    // Clearing after decoding also drops any partial bytes, so they never run into the next frame.
    m_pending.clear();
    return frame;
}

DataFrameDecoder::Frame DataFrameDecoder::decode(const QByteArray &frame)
{
    return DataFrame::decode(frame);
}

QString DataFrameDecoder::frameHeader(int frameNumber, const QTime &received, int moduleCount)
{
    // The plural "s" is left out only for exactly one: "1 module", but "0 modules" and "2
    // modules".
    return QStringLiteral("# frame %1 at %2: %3 module%4")
        .arg(frameNumber)
        .arg(received.toString(timeFormat))
        .arg(moduleCount)
        .arg(moduleCount == 1 ? QString() : QStringLiteral("s"));
}

QString DataFrameDecoder::textLine(const ModuleRecord &record)
{
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(record.address)
        .arg(record.x)
        .arg(record.y)
        .arg(record.z)
        .arg(record.temperature);
}

QString DataFrameDecoder::csvHeader()
{
    return QStringLiteral("frame,time,address,x,y,z,temperature");
}

QString DataFrameDecoder::csvLine(int frameNumber, const QTime &received,
                                  const ModuleRecord &record)
{
    return QStringLiteral("%1,%2,%3,%4,%5,%6,%7")
        .arg(frameNumber)
        .arg(received.toString(timeFormat))
        .arg(record.address)
        .arg(record.x)
        .arg(record.y)
        .arg(record.z)
        .arg(record.temperature);
}

QString DataFrameDecoder::partialRecordError(int frameNumber, int partialBytes)
{
    // The message gives the record size so the leftover count can be read against it, for example
    // 7 bytes left over against 20-byte records.
    return QStringLiteral("frame %1 ends in a partial record of %2 byte%3 (records are %4 bytes)")
        .arg(frameNumber)
        .arg(partialBytes)
        .arg(partialBytes == 1 ? QString() : QStringLiteral("s"))
        .arg(DataFrame::RecordSize);
}
