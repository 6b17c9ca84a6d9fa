#ifndef DATAFRAMEDECODER_H
#define DATAFRAMEDECODER_H

#include <QByteArray>
#include <QString>
#include <QTime>
#include <QVector>

// Collects the bytes of one data frame and decodes its module records.
//
// A frame is a plain sequence of 20-byte records (address, X, Y, Z,
// temperature, each a big-endian signed 32-bit integer) with no header or
// length, so the caller decides where a frame ends, for instance after a
// quiet gap on the connection. Bytes that do not fill a last record are
// reported, not decoded.
class DataFrameDecoder
{
public:
    static constexpr int fieldSize = 4;
    static constexpr int fieldCount = 5;
    static constexpr int recordSize = fieldSize * fieldCount;

    struct ModuleRecord
    {
        qint32 address = 0;
        qint32 x = 0;
        qint32 y = 0;
        qint32 z = 0;
        qint32 temperature = 0;
    };

    struct Frame
    {
        QVector<ModuleRecord> records;
        int partialBytes = 0; // trailing bytes that do not make a whole record
    };

    void append(const QByteArray &bytes) { m_pending += bytes; }
    bool isEmpty() const { return m_pending.isEmpty(); }
    int pendingBytes() const { return static_cast<int>(m_pending.size()); }
    // Ends the current frame: decodes the bytes collected so far and starts over.
    Frame takeFrame();

    static Frame decode(const QByteArray &frame);

    // Text output: a header line per frame, then "address X Y Z T" per module.
    static QString frameHeader(int frameNumber, const QTime &received, int moduleCount);
    static QString textLine(const ModuleRecord &record);
    // CSV output: one header line for the whole run, then one row per module
    // with the frame number and its time of arrival in front.
    static QString csvHeader();
    static QString csvLine(int frameNumber, const QTime &received, const ModuleRecord &record);
    static QString partialRecordError(int frameNumber, int partialBytes);

private:
    QByteArray m_pending;
};

#endif
