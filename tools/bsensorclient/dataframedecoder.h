#ifndef DATAFRAMEDECODER_H
#define DATAFRAMEDECODER_H

#include "dataframe.h"

#include <QByteArray>
#include <QString>
#include <QTime>
#include <QVector>

// Collects the bytes of one data frame and decodes its module records.
//
// A frame has no header or length, so the caller decides where a frame ends,
// for instance after a quiet gap on the connection. Bytes that do not fill a
// last record are reported, not decoded.
class DataFrameDecoder
{
public:
    using ModuleRecord = DataFrame::Record;
    using Frame = DataFrame::Decoded;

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
