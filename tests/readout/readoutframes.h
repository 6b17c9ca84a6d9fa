#ifndef READOUTFRAMES_H
#define READOUTFRAMES_H

#include "cobid.h"
#include "measurement.h"

#include <QByteArray>

// The node's frames as the read-out's tests script them.
namespace readoutframes {

constexpr int NodeId = 24;
constexpr int MeasurementId = CobId::TxPdo4 + NodeId;
constexpr int EmergencyId = CobId::Emergency + NodeId;
constexpr int BootupId = CobId::ErrorControl + NodeId;

// A measurement frame byte by byte, for values the encoder would not make.
inline QByteArray measurement(int address, int channel, quint8 b3, quint8 b4, quint8 b5,
                              quint8 unused = 0)
{
    QByteArray bytes(6, '\0');
    bytes[0] = char(address);
    bytes[1] = char(channel);
    bytes[2] = char(unused);
    bytes[3] = char(b3);
    bytes[4] = char(b4);
    bytes[5] = char(b5);
    return bytes;
}

inline QByteArray measurementOf(int address, int channel, int value)
{
    return Measurement::encode(address, channel, value);
}

} // namespace readoutframes

#endif
