/*
 * Decodes an expedited SDO client frame into a Request and builds the server's three replies:
 * expedited upload, download acknowledgement and abort. Each reply starts from frameHead, which
 * writes the command and the little-endian index and sub-index. Multi-byte values go into bytes
 * 4..7, least significant byte first.
 */
#include "dtrxsdo.h"

namespace DtrxSdo {

namespace {

constexpr int MaxExpeditedSize = 4;
constexpr int SizeShift = 2;
constexpr int SizeFieldMask = 0x03;
constexpr int DataOffset = 4;

QByteArray frameHead(quint8 command, quint16 index, quint8 subIndex)
{
    // Zero-filled to FrameLength, so data bytes that a reply does not set go out as zero.
    QByteArray frame(FrameLength, '\0');
    frame[0] = char(command);
    frame[1] = char(index & 0xFF);
    frame[2] = char(index >> 8);
    frame[3] = char(subIndex);
    return frame;
}

void putData(QByteArray *frame, quint32 value, int size)
{
    for (int i = 0; i < size; ++i)
        (*frame)[DataOffset + i] = char((value >> (8 * i)) & 0xFF);
}

} // namespace

Request parseRequest(const QByteArray &payload)
{
    Request request;
    const auto byte = [&payload](int i) { return quint8(payload.at(i)); };
    request.command = byte(0);
    // The index is little-endian: bytes 0x00 then 0x51 give 0x5100.
    request.index = quint16(byte(1) | (byte(2) << 8));
    request.subIndex = byte(3);
    for (int i = 0; i < MaxExpeditedSize; ++i)
        request.data |= quint32(byte(DataOffset + i)) << (8 * i);
    // The command's n field counts unused bytes only when the size-indicated bit is set: 0x2B
    // gives n = 2 and size 2. Without the bit, size stays 0 while data still holds all four bytes.
    if (request.command & SizeIndicatedBit)
        request.size = MaxExpeditedSize - ((request.command >> SizeShift) & SizeFieldMask);
    return request;
}

QByteArray uploadReply(quint16 index, quint8 subIndex, quint32 value, int size)
{
    // Sizes outside 1..4 are clamped, so size 0 sends one byte with command 0x4F, and size 2 sends
    // command 0x4B.
    const int bytes = qBound(1, size, MaxExpeditedSize);
    QByteArray frame = frameHead(
        quint8(ServerUploadExpedited | ((MaxExpeditedSize - bytes) << SizeShift)), index, subIndex);
    putData(&frame, value, bytes);
    return frame;
}

QByteArray downloadReply(quint16 index, quint8 subIndex)
{
    return frameHead(ServerDownloadReply, index, subIndex);
}

QByteArray abortReply(quint16 index, quint8 subIndex, quint32 abortCode)
{
    QByteArray frame = frameHead(ServerAbort, index, subIndex);
    putData(&frame, abortCode, MaxExpeditedSize);
    return frame;
}

} // namespace DtrxSdo
