/*
 * Builds and parses the TCP data frame. encode walks a completed cycle's modules in order and
 * hands each to appendRecord, which writes the address and then each channel reading as a 4-byte
 * big-endian field. decode cuts a received frame into whole records of RecordSize bytes and counts
 * any leftover bytes instead of reading past the end.
 */
#include "dataframe.h"

#include <QtEndian>

namespace DataFrame {

namespace {

void appendField(QByteArray *frame, qint32 value)
{
    char bytes[FieldSize];
    // qToBigEndian puts the most significant byte first, so the value 1 is written as 00 00 00 01.
    qToBigEndian<qint32>(value, bytes);
    frame->append(bytes, FieldSize);
}

qint32 fieldAt(const char *record, int field)
{
    return qFromBigEndian<qint32>(record + field * FieldSize);
}

} // namespace

void appendRecord(QByteArray *frame, qint32 address, const int *values)
{
    appendField(frame, address);
    for (int channel = 0; channel < ChannelsPerModule; ++channel)
        appendField(frame, values[channel]);
}

QByteArray encode(const CompletedCycle &cycle)
{
    QByteArray frame;
    frame.reserve(int(cycle.modules.size()) * RecordSize);
    for (const ModuleReading &module : cycle.modules)
        appendRecord(&frame, module.address, module.values.data());
    return frame;
}

Decoded decode(const QByteArray &frame)
{
    Decoded result;
    // With RecordSize = 4 * 5 = 20, a 45-byte frame gives 2 records and 5 partial bytes, and those
    // partial bytes are never parsed.
    const int wholeRecords = static_cast<int>(frame.size() / RecordSize);
    result.partialBytes = static_cast<int>(frame.size() % RecordSize);
    result.records.reserve(wholeRecords);
    for (int i = 0; i < wholeRecords; ++i) {
        const char *fields = frame.constData() + i * RecordSize;
        Record record;
        record.address = fieldAt(fields, 0);
        // Fields 1 to 4 follow the channel order that appendRecord writes from values[channel]: X,
        // Y, Z, then temperature.
        record.x = fieldAt(fields, 1);
        record.y = fieldAt(fields, 2);
        record.z = fieldAt(fields, 3);
        record.temperature = fieldAt(fields, 4);
        result.records.append(record);
    }
    return result;
}

} // namespace DataFrame
