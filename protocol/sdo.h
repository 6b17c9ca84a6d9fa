#ifndef SDO_H
#define SDO_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Expedited SDO transfers (up to four data bytes) as both ends of the link write and read
// them: command byte, index (low byte first), sub-index, four data bytes, least significant
// first.
namespace Sdo {

constexpr int FrameLength = 8;
constexpr int CommandByte = 0;
constexpr int IndexLowByte = 1;
constexpr int IndexHighByte = 2;
constexpr int SubIndexByte = 3;
constexpr int DataByte = 4;
// A frame shorter than this cannot name an object.
constexpr int HeaderLength = 4;
constexpr int MaxExpeditedSize = 4;

// The command byte: a specifier in the top three bits, then flags.
constexpr quint8 CommandSpecifierMask = 0xE0;
constexpr quint8 ClientDownloadInitiate = 0x20;
constexpr quint8 ClientUploadInitiate = 0x40;
constexpr quint8 ServerUploadInitiate = 0x40;
constexpr quint8 ServerDownloadInitiate = 0x60;
constexpr quint8 AbortTransfer = 0x80;
constexpr quint8 ExpeditedBit = 0x02;
constexpr quint8 SizeIndicatedBit = 0x01;
// With the size indicated, bits 2 and 3 count the data bytes that are not used.
constexpr int UnusedBytesShift = 2;
constexpr quint8 UnusedBytesMask = 0x03;
// Expedited with the size indicated; OR in the unused bytes.
constexpr quint8 ExpeditedDownloadRequest = ClientDownloadInitiate | ExpeditedBit
                                            | SizeIndicatedBit;
constexpr quint8 ExpeditedUploadReply = ServerUploadInitiate | ExpeditedBit | SizeIndicatedBit;

// Abort codes.
constexpr quint32 AbortToggleBit = 0x05030000;
constexpr quint32 AbortTimedOut = 0x05040000;
constexpr quint32 AbortCommandSpecifier = 0x05040001;
constexpr quint32 AbortBlockSize = 0x05040002;
constexpr quint32 AbortSequenceNumber = 0x05040003;
constexpr quint32 AbortCrc = 0x05040004;
constexpr quint32 AbortOutOfMemory = 0x05040005;
constexpr quint32 AbortUnsupportedAccess = 0x06010000;
constexpr quint32 AbortReadWriteOnly = 0x06010001;
constexpr quint32 AbortWriteReadOnly = 0x06010002;
constexpr quint32 AbortNoObject = 0x06020000;
constexpr quint32 AbortCannotMap = 0x06040041;
constexpr quint32 AbortPdoLength = 0x06040042;
constexpr quint32 AbortParameterIncompatible = 0x06040043;
constexpr quint32 AbortDeviceIncompatible = 0x06040047;
constexpr quint32 AbortHardwareError = 0x06060000;
constexpr quint32 AbortLengthMismatch = 0x06070010;
constexpr quint32 AbortLengthTooHigh = 0x06070012;
constexpr quint32 AbortLengthTooLow = 0x06070013;
constexpr quint32 AbortNoSubIndex = 0x06090011;
constexpr quint32 AbortValueRange = 0x06090030;
constexpr quint32 AbortValueTooHigh = 0x06090031;
constexpr quint32 AbortValueTooLow = 0x06090032;
constexpr quint32 AbortMaxBelowMin = 0x06090036;
constexpr quint32 AbortNoConnection = 0x060A0023;
constexpr quint32 AbortGeneral = 0x08000000;
constexpr quint32 AbortCannotStore = 0x08000020;
constexpr quint32 AbortLocalControl = 0x08000021;
constexpr quint32 AbortDeviceState = 0x08000022;
constexpr quint32 AbortNoDictionary = 0x08000023;
constexpr quint32 AbortNoData = 0x08000024;

// What a frame says; the data are the four data bytes whatever the command.
struct Frame
{
    quint8 command = 0;
    quint16 index = 0;
    quint8 subIndex = 0;
    quint32 data = 0;
};

// bytes must hold FrameLength bytes.
Frame decode(const unsigned char *bytes);
// Bytes missing from a short payload count as zero.
Frame decode(const QByteArray &payload);

// True when a frame of `length` bytes names the object.
bool names(const unsigned char *bytes, int length, quint16 index, quint8 subIndex);

// The data bytes a command with the size indicated states; 0 when it does not say.
int indicatedSize(quint8 command);
// The bytes an expedited upload reply carries: as indicated, else all four.
int uploadSize(quint8 command);
// The frame's data cut to its first `size` bytes.
quint32 dataOfSize(const Frame &frame, int size);

QByteArray uploadRequest(quint16 index, quint8 subIndex);
// size is 1 to 4; bytes beyond it are sent as zero.
QByteArray downloadRequest(quint16 index, quint8 subIndex, quint32 value, int size);
QByteArray uploadReply(quint16 index, quint8 subIndex, quint32 value, int size);
QByteArray downloadReply(quint16 index, quint8 subIndex);
QByteArray abortFrame(quint16 index, quint8 subIndex, quint32 abortCode);

// The usual English description of a standard abort code; empty for any other code.
QString abortText(quint32 abortCode);

} // namespace Sdo

#endif
