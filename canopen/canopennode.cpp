#include "canopennode.h"

#include "canmessage.h"
#include "canport.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cstring>

namespace {

constexpr int ByteMask = 0xFF;
constexpr int BitsPerByte = 8;
constexpr int DataFrame = 0;          // remote flag of every frame we send
constexpr std::uint32_t SendTimeStamp = 0;

constexpr int NmtFrameLength = 2;
constexpr int BootupState = 0;        // first byte of a boot-up message

// SDO frame layout: command, index low, index high, sub-index, four data bytes.
constexpr int SdoFrameLength = 8;
constexpr int SdoCommandByte = 0;
constexpr int SdoIndexLowByte = 1;
constexpr int SdoIndexHighByte = 2;
constexpr int SdoSubIndexByte = 3;
constexpr int SdoDataByte = 4;
// Anything shorter cannot name an object, so it cannot answer our request.
constexpr int SdoHeaderLength = 4;

constexpr int SdoDownloadRequest = 0x23;   // expedited, size indicated, 4 bytes
constexpr int SdoUploadRequest = 0x40;
constexpr int SdoCommandMask = 0xE0;
constexpr int SdoExpeditedFlag = 0x02;
constexpr int SdoSizeIndicatedFlag = 0x01;
constexpr int SdoUnusedBytesShift = 2;
constexpr int SdoUnusedBytesMask = 0x03;

// The node's firmware tags its own abort codes with AC 53 in the two low bytes and
// puts the detail in byte 6; for standard abort codes byte 7, the error class,
// is the telling one.
constexpr int SdoAbortCodeByte0 = 4;
constexpr int SdoAbortCodeByte1 = 5;
constexpr int SdoAbortCodeByte2 = 6;
constexpr int SdoAbortCodeByte3 = 7;
constexpr int FirmwareAbortTag0 = 0xAC;
constexpr int FirmwareAbortTag1 = 0x53;

// Object 0x100A: the version text in two four-character parts.
constexpr int VersionIndexHigh = 0x10;
constexpr int VersionIndexLow = 0x0A;
constexpr int VersionFirstPartSubIndex = 0;
constexpr int VersionSecondPartSubIndex = 1;
constexpr int VersionPartLength = 4;
constexpr char VersionSeparator = '.';

bool isReplyFor(const CanMessage &reply, int indexHigh, int indexLow, int subIndex)
{
    if (reply.isErrorFrame() || reply.isRemote() || reply.length() < SdoHeaderLength)
        return false;
    const unsigned char *data = reply.data();
    return data[SdoIndexLowByte] == (indexLow & ByteMask)
           && data[SdoIndexHighByte] == (indexHigh & ByteMask)
           && data[SdoSubIndexByte] == (subIndex & ByteMask);
}

void fillSdoHeader(unsigned char *request, int command, int indexHigh, int indexLow,
                   int subIndex)
{
    std::fill(request, request + SdoFrameLength, 0);
    request[SdoCommandByte] = static_cast<unsigned char>(command);
    request[SdoIndexLowByte] = static_cast<unsigned char>(indexLow & ByteMask);
    request[SdoIndexHighByte] = static_cast<unsigned char>(indexHigh & ByteMask);
    request[SdoSubIndexByte] = static_cast<unsigned char>(subIndex & ByteMask);
}

void putVersionPart(char *text, int value)
{
    const auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < VersionPartLength; ++i)
        text[i] = static_cast<char>((bits >> (i * BitsPerByte)) & ByteMask);
}

} // namespace

CanOpenNode::CanOpenNode(CanPort *port, int nodeId)
    : m_port(port), m_nodeID(nodeId & MaxNodeId), m_lastSdoCommand(SdoNoReply),
      m_lastSdoAbortDetail(0)
{
}

bool CanOpenNode::setNodeID(int nodeId)
{
    if (nodeId < 0 || nodeId > MaxNodeId)
        return false;
    m_nodeID = nodeId;
    return true;
}

bool CanOpenNode::sendNmt(int command)
{
    switch (command) {
    case NmtStartRemoteNode:
    case NmtStopRemoteNode:
    case NmtEnterPreOperational:
    case NmtResetNode:
    case NmtResetCommunication:
        break;
    default:
        return false;
    }
    if (!m_port)
        return false;
    const unsigned char frame[NmtFrameLength] = {static_cast<unsigned char>(command),
                                                 static_cast<unsigned char>(m_nodeID)};
    return m_port->write(CanMessage(CobIdNmt, DataFrame, NmtFrameLength, frame, SendTimeStamp));
}

bool CanOpenNode::waitBootup(int timeoutMs)
{
    if (!m_port)
        return false;
    QElapsedTimer clock;
    clock.start();
    int remainingMs = timeoutMs;
    for (;;) {
        const std::unique_ptr<CanMessage> message(
            m_port->readSpecificWait(CobIdBootup | m_nodeID, remainingMs));
        if (!message)
            return false;
        // Node guarding requests of another master use this identifier too; they
        // say nothing about the node, so only the rest of the time-out is waited.
        if (!message->isRemote() && !message->isErrorFrame())
            return message->data()[0] == BootupState;
        remainingMs = timeoutMs - static_cast<int>(clock.elapsed());
        if (remainingMs <= 0)
            return false;
    }
}

bool CanOpenNode::sdoDownload(int indexHigh, int indexLow, int subIndex, int size,
                              int value, int timeoutMs)
{
    const auto bits = static_cast<std::uint32_t>(value);
    unsigned char bytes[MaxExpeditedSize];
    for (int i = 0; i < MaxExpeditedSize; ++i)
        bytes[i] = static_cast<unsigned char>((bits >> (i * BitsPerByte)) & ByteMask);
    return sdoDownloadBytes(indexHigh, indexLow, subIndex, size, bytes, timeoutMs);
}

bool CanOpenNode::sdoDownloadBytes(int indexHigh, int indexLow, int subIndex, int size,
                                   const unsigned char *bytes, int timeoutMs)
{
    m_lastSdoCommand = SdoNotSent;
    // An expedited download carries 1 to 4 bytes; there is nothing sensible to send
    // for less.
    if (size <= 0 || !bytes)
        return false;
    size = std::min(size, MaxExpeditedSize);

    unsigned char request[SdoFrameLength];
    fillSdoHeader(request,
                  SdoDownloadRequest | ((MaxExpeditedSize - size) << SdoUnusedBytesShift),
                  indexHigh, indexLow, subIndex);
    std::memcpy(request + SdoDataByte, bytes, static_cast<std::size_t>(size));
    if (!sendSdoRequest(request))
        return false;
    return waitDownloadReply(indexHigh, indexLow, subIndex, timeoutMs);
}

bool CanOpenNode::sdoUpload(int indexHigh, int indexLow, int subIndex, int &size, int &value,
                            int timeoutMs)
{
    m_lastSdoCommand = SdoNotSent;
    unsigned char request[SdoFrameLength];
    fillSdoHeader(request, SdoUploadRequest, indexHigh, indexLow, subIndex);
    if (!sendSdoRequest(request))
        return false;
    return waitUploadReply(indexHigh, indexLow, subIndex, size, value, timeoutMs);
}

bool CanOpenNode::receive(int cobIdBase, int &length, unsigned char *data)
{
    if (!m_port || !data)
        return false;
    const std::unique_ptr<CanMessage> message(m_port->readSpecific(cobIdBase | m_nodeID));
    if (!message)
        return false;
    const int count = std::clamp(message->length(), 0, CanMessage::MaxLength);
    std::memcpy(data, message->data(), static_cast<std::size_t>(count));
    length = count;
    return true;
}

bool CanOpenNode::firmwareVersion(char *text)
{
    if (!text)
        return false;
    text[0] = '\0';
    int size = 0;
    int value = 0;
    if (!sdoUpload(VersionIndexHigh, VersionIndexLow, VersionFirstPartSubIndex, size, value,
                   FirmwareVersionTimeoutMs))
        return false;
    // Always four characters, whatever size the reply named: unused bytes are zero
    // and end the text early.
    putVersionPart(text, value);
    text[VersionPartLength] = '\0';
    if (sdoUpload(VersionIndexHigh, VersionIndexLow, VersionSecondPartSubIndex, size, value,
                  FirmwareVersionTimeoutMs)) {
        text[VersionPartLength] = VersionSeparator;
        putVersionPart(text + VersionPartLength + 1, value);
        text[FirmwareVersionBufferSize - 1] = '\0';
    }
    return true;
}

bool CanOpenNode::firmwareVersion(QString &text)
{
    char buffer[FirmwareVersionBufferSize];
    const bool ok = firmwareVersion(buffer);
    text = QString::fromLatin1(buffer);
    return ok;
}

bool CanOpenNode::sendSdoRequest(const unsigned char *request)
{
    if (!m_port)
        return false;
    return m_port->write(CanMessage(CobIdSdoRequest | m_nodeID, DataFrame, SdoFrameLength,
                                    request, SendTimeStamp));
}

std::unique_ptr<CanMessage> CanOpenNode::takeSdoReply(int timeoutMs)
{
    return std::unique_ptr<CanMessage>(
        m_port->readSpecificWait(CobIdSdoReply | m_nodeID, timeoutMs));
}

bool CanOpenNode::waitDownloadReply(int indexHigh, int indexLow, int subIndex, int timeoutMs)
{
    m_lastSdoCommand = SdoNoReply;
    for (;;) {
        const std::unique_ptr<CanMessage> reply = takeSdoReply(timeoutMs);
        if (!reply)
            return false;
        // A late answer to an earlier request (or a reply too short to name an
        // object) is not ours: drop it and wait afresh.
        if (!isReplyFor(*reply, indexHigh, indexLow, subIndex))
            continue;
        const unsigned char *data = reply->data();
        m_lastSdoCommand = data[SdoCommandByte] & SdoCommandMask;
        const bool firmwareAbort = data[SdoAbortCodeByte0] == FirmwareAbortTag0
                                   && data[SdoAbortCodeByte1] == FirmwareAbortTag1;
        m_lastSdoAbortDetail = firmwareAbort ? data[SdoAbortCodeByte2] : data[SdoAbortCodeByte3];
        return m_lastSdoCommand == SdoDownloadConfirm;
    }
}

bool CanOpenNode::waitUploadReply(int indexHigh, int indexLow, int subIndex, int &size,
                                  int &value, int timeoutMs)
{
    m_lastSdoCommand = SdoNoReply;
    for (;;) {
        const std::unique_ptr<CanMessage> reply = takeSdoReply(timeoutMs);
        if (!reply)
            return false;
        if (!isReplyFor(*reply, indexHigh, indexLow, subIndex))
            continue;
        const unsigned char *data = reply->data();
        const int command = data[SdoCommandByte];
        m_lastSdoCommand = command & SdoCommandMask;
        if (m_lastSdoCommand != SdoUploadReply || !(command & SdoExpeditedFlag))
            return false;
        const int replySize =
            (command & SdoSizeIndicatedFlag)
                ? MaxExpeditedSize - ((command >> SdoUnusedBytesShift) & SdoUnusedBytesMask)
                : MaxExpeditedSize;
        std::uint32_t bits = 0;
        for (int i = 0; i < replySize; ++i)
            bits |= static_cast<std::uint32_t>(data[SdoDataByte + i]) << (i * BitsPerByte);
        size = replySize;
        value = static_cast<std::int32_t>(bits);
        return true;
    }
}
