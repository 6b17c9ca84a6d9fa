#ifndef DATAFRAME_H
#define DATAFRAME_H

#include "completedcycle.h"
#include "modulelayout.h"

#include <QByteArray>
#include <QVector>
#include <QtGlobal>

// The TCP data service: one-byte requests of the clients, and the data frame the server
// answers with, a plain sequence of 20-byte module records (address, X, Y, Z, temperature,
// each a big-endian signed 32-bit integer) with no header or length.
namespace DataFrame {

// Request bytes; any other byte from 1 to 255 sets the read-out interval in seconds.
constexpr int RequestData = 0;
constexpr int RequestStart = 253;
constexpr int RequestStop = 254;

constexpr int FieldSize = 4;
constexpr int FieldCount = 1 + ChannelsPerModule;
constexpr int RecordSize = FieldSize * FieldCount;

struct Record
{
    qint32 address = 0;
    qint32 x = 0;
    qint32 y = 0;
    qint32 z = 0;
    qint32 temperature = 0;
};

struct Decoded
{
    QVector<Record> records;
    int partialBytes = 0; // trailing bytes that do not make a whole record
};

// values holds ChannelsPerModule readings in channel order.
void appendRecord(QByteArray *frame, qint32 address, const int *values);
// The frame of every module of the cycle, in its order.
QByteArray encode(const CompletedCycle &cycle);
Decoded decode(const QByteArray &frame);

} // namespace DataFrame

#endif
