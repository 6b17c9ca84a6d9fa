/*
 * Builds and reads expedited SDO frames for both ends of the link. frameHead lays out the command,
 * the index low byte first and the sub-index in a zeroed 8-byte frame, and putData fills the data
 * bytes least significant first; each request and reply builder combines the two. On receipt,
 * decode splits a frame into a Frame and names matches it against an object. indicatedSize,
 * uploadSize and dataOfSize then cut the data to the bytes the command declares. abortText looks
 * codes up in a fixed table.
 */
#include "sdo.h"

namespace Sdo {

namespace {

constexpr int BitsPerByte = 8;
constexpr quint32 ByteMask = 0xFF;

QByteArray frameHead(quint8 command, quint16 index, quint8 subIndex)
{
    // The frame starts zeroed, so data bytes that putData does not write go out as zero;
    // downloadReply, for example, carries four zero data bytes.
    QByteArray frame(FrameLength, '\0');
    frame[CommandByte] = char(command);
    frame[IndexLowByte] = char(index & ByteMask);
    // Index 0x1017 is written as byte 17 followed by byte 10.
    frame[IndexHighByte] = char(index >> BitsPerByte);
    frame[SubIndexByte] = char(subIndex);
    return frame;
}

void putData(QByteArray *frame, quint32 value, int size)
{
    // A value of 0x1234 with size 2 writes 34 12 and leaves bytes 6 and 7 untouched.
    for (int i = 0; i < size; ++i)
        (*frame)[DataByte + i] = char((value >> (BitsPerByte * i)) & ByteMask);
}

struct AbortDescription
{
    quint32 code;
    const char *text;
};

// abortText searches this table linearly, so the order of entries does not matter; a code with no
// entry yields empty text.
constexpr AbortDescription AbortDescriptions[] = {
    {AbortToggleBit, "Toggle bit not alternated"},
    {AbortTimedOut, "SDO protocol timed out"},
    {AbortCommandSpecifier, "Client/server command specifier not valid or unknown"},
    {AbortBlockSize, "Invalid block size"},
    {AbortSequenceNumber, "Invalid sequence number"},
    {AbortCrc, "CRC error"},
    {AbortOutOfMemory, "Out of memory"},
    {AbortUnsupportedAccess, "Unsupported access to an object"},
    {AbortReadWriteOnly, "Attempt to read a write only object"},
    {AbortWriteReadOnly, "Attempt to write a read only object"},
    {AbortNoObject, "Object does not exist in the object dictionary"},
    {AbortCannotMap, "Object cannot be mapped to the PDO"},
    {AbortPdoLength, "The number and length of the objects to be mapped would exceed PDO length"},
    {AbortParameterIncompatible, "General parameter incompatibility reason"},
    {AbortDeviceIncompatible, "General internal incompatibility in the device"},
    {AbortHardwareError, "Access failed due to a hardware error"},
    {AbortLengthMismatch, "Data type does not match, length of service parameter does not match"},
    {AbortLengthTooHigh, "Data type does not match, length of service parameter too high"},
    {AbortLengthTooLow, "Data type does not match, length of service parameter too low"},
    {AbortNoSubIndex, "Sub-index does not exist"},
    {AbortValueRange, "Invalid value for parameter"},
    {AbortValueTooHigh, "Value of parameter written too high"},
    {AbortValueTooLow, "Value of parameter written too low"},
    {AbortMaxBelowMin, "Maximum value is less than minimum value"},
    {AbortNoConnection, "Resource not available: SDO connection"},
    {AbortGeneral, "General error"},
    {AbortCannotStore, "Data cannot be transferred or stored to the application"},
    {AbortLocalControl,
     "Data cannot be transferred or stored to the application because of local control"},
    {AbortDeviceState, "Data cannot be transferred or stored to the application because of the "
                       "present device state"},
    {AbortNoDictionary,
     "Object dictionary dynamic generation fails or no object dictionary is present"},
    {AbortNoData, "No data available"},
};

} // namespace

Frame decode(const unsigned char *bytes)
{
    Frame frame;
    frame.command = bytes[CommandByte];
    // The high byte is promoted to int before the shift, so it lands in bits 8 to 15.
    frame.index = quint16(bytes[IndexLowByte] | (bytes[IndexHighByte] << BitsPerByte));
    frame.subIndex = bytes[SubIndexByte];
    // All four data bytes are read whatever size the command states; dataOfSize later drops the
    // unused ones.
    for (int i = 0; i < MaxExpeditedSize; ++i)
        frame.data |= quint32(bytes[DataByte + i]) << (BitsPerByte * i);
    return frame;
}

Frame decode(const QByteArray &payload)
{
    unsigned char bytes[FrameLength] = {};
    // A payload longer than FrameLength is cut to its first 8 bytes, and a shorter one leaves the
    // missing bytes at zero.
    for (int i = 0; i < FrameLength && i < payload.size(); ++i)
        bytes[i] = static_cast<unsigned char>(payload.at(i));
    return decode(bytes);
}

bool names(const unsigned char *bytes, int length, quint16 index, quint8 subIndex)
{
    // Only the index and sub-index bytes are compared, never the command. The length is checked
    // first, so a short frame is never read past its end.
    return length >= HeaderLength && bytes[IndexLowByte] == (index & ByteMask)
           && bytes[IndexHighByte] == (index >> BitsPerByte) && bytes[SubIndexByte] == subIndex;
}

int indicatedSize(quint8 command)
{
    // Without the size bit the command says nothing about size, so the result is 0 rather than a
    // guess.
    if (!(command & SizeIndicatedBit))
        return 0;
    // For command 0x4B the size bit is set and (0x4B >> 2) & 3 = 2 unused bytes, so 4 - 2 = 2 data
    // bytes.
    return MaxExpeditedSize - ((command >> UnusedBytesShift) & UnusedBytesMask);
}

int uploadSize(quint8 command)
{
    const int size = indicatedSize(command);
    // A reply whose command states no size is taken to carry all four bytes.
    return size > 0 ? size : MaxExpeditedSize;
}

quint32 dataOfSize(const Frame &frame, int size)
{
    // Size 4 returns before the mask is built, because shifting a 32-bit 1 by 32 is undefined.
    if (size >= MaxExpeditedSize)
        return frame.data;
    if (size <= 0)
        return 0;
    // For size 2 the mask is (1 << 16) - 1 = 0xFFFF.
    return frame.data & ((quint32(1) << (BitsPerByte * size)) - 1);
}

QByteArray uploadRequest(quint16 index, quint8 subIndex)
{
    return frameHead(ClientUploadInitiate, index, subIndex);
}

QByteArray downloadRequest(quint16 index, quint8 subIndex, quint32 value, int size)
{
    // qBound clamps the size to 1 to 4, so size 0 still sends one byte and size 8 sends four.
    const int bytes = qBound(1, size, MaxExpeditedSize);
    QByteArray frame = frameHead(
        quint8(ExpeditedDownloadRequest | ((MaxExpeditedSize - bytes) << UnusedBytesShift)), index,
        subIndex);
    putData(&frame, value, bytes);
    return frame;
}

QByteArray uploadReply(quint16 index, quint8 subIndex, quint32 value, int size)
{
    const int bytes = qBound(1, size, MaxExpeditedSize);
    QByteArray frame = frameHead(
        quint8(ExpeditedUploadReply | ((MaxExpeditedSize - bytes) << UnusedBytesShift)), index,
        subIndex);
    putData(&frame, value, bytes);
    return frame;
}

QByteArray downloadReply(quint16 index, quint8 subIndex)
{
    return frameHead(ServerDownloadInitiate, index, subIndex);
}

QByteArray abortFrame(quint16 index, quint8 subIndex, quint32 abortCode)
{
    QByteArray frame = frameHead(AbortTransfer, index, subIndex);
    // The abort code fills all four data bytes, least significant first.
    putData(&frame, abortCode, MaxExpeditedSize);
    return frame;
}

QString abortText(quint32 abortCode)
{
    for (const AbortDescription &description : AbortDescriptions) {
        if (description.code == abortCode)
            return QString::fromLatin1(description.text);
    }
    return QString();
}

} // namespace Sdo
