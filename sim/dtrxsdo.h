#ifndef DTRXSDO_H
#define DTRXSDO_H

#include <QByteArray>
#include <QtGlobal>

// Expedited SDO frames as the node's server sees and answers them.
namespace DtrxSdo {

constexpr int FrameLength = 8;

// Command bytes and their fields.
constexpr quint8 CommandSpecifierMask = 0xE0;
constexpr quint8 ClientDownloadInitiate = 0x20;
constexpr quint8 ClientUploadInitiate = 0x40;
constexpr quint8 ClientAbort = 0x80;
constexpr quint8 ExpeditedBit = 0x02;
constexpr quint8 SizeIndicatedBit = 0x01;
constexpr quint8 ServerUploadExpedited = 0x43; // size indicated; OR (4 - size) << 2
constexpr quint8 ServerDownloadReply = 0x60;
constexpr quint8 ServerAbort = 0x80;

// Abort codes.
constexpr quint32 AbortCommandSpecifier = 0x05040001;
constexpr quint32 AbortWriteReadOnly = 0x06010002;
constexpr quint32 AbortNoObject = 0x06020000;
constexpr quint32 AbortHardwareError = 0x06060000;
constexpr quint32 AbortLengthMismatch = 0x06070010;
constexpr quint32 AbortNoSubIndex = 0x06090011;
constexpr quint32 AbortValueRange = 0x06090030;
constexpr quint32 AbortGeneral = 0x08000000;
constexpr quint32 AbortCannotStore = 0x08000020;
constexpr quint32 AbortDeviceState = 0x08000022;

struct Request
{
    quint8 command = 0;
    quint16 index = 0;
    quint8 subIndex = 0;
    int size = 0; // bytes of data a download carries; 0 when it does not say
    quint32 data = 0;
};

Request parseRequest(const QByteArray &payload); // payload must hold FrameLength bytes
QByteArray uploadReply(quint16 index, quint8 subIndex, quint32 value, int size);
QByteArray downloadReply(quint16 index, quint8 subIndex);
QByteArray abortReply(quint16 index, quint8 subIndex, quint32 abortCode);

} // namespace DtrxSdo

#endif
