#include "canopennode.h"

#include "canmessage.h"
#include "canport.h"
#include "cobid.h"
#include "objectindex.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <utility>

namespace {

constexpr int ByteMask = 0xFF;
constexpr int BitsPerByte = 8;
constexpr int DataFrame = 0; // remote flag of every frame we send
constexpr std::uint32_t SendTimeStamp = 0;

// The node's firmware tags its own abort codes with AC 53 in the two low bytes and
// puts the detail in byte 6; for standard abort codes byte 7, the error class,
// is the telling one.
constexpr int SdoAbortCodeByte0 = Sdo::DataByte;
constexpr int SdoAbortCodeByte1 = Sdo::DataByte + 1;
constexpr int SdoAbortCodeByte2 = Sdo::DataByte + 2;
constexpr int SdoAbortCodeByte3 = Sdo::DataByte + 3;
constexpr int FirmwareAbortTag0 = 0xAC;
constexpr int FirmwareAbortTag1 = 0x53;

constexpr int VersionPartLength = 4;
constexpr char VersionSeparator = '.';

bool isDataFrame(const CanMessage &message)
{
    return !message.isRemote() && !message.isErrorFrame();
}

bool isReplyFor(const CanMessage &reply, quint16 index, quint8 subIndex)
{
    return isDataFrame(reply) && Sdo::names(reply.data(), reply.length(), index, subIndex);
}

qint64 steadyClockMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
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
    setClock(Clock());
    filterReception();
}

// The node's services the program takes frames of; every other frame on the bus is of no
// use to it and, where the port can, never reaches it.
void CanOpenNode::filterReception()
{
    if (!m_port)
        return;
    m_port->setReceiveFilter({CobId::Emergency + m_nodeID, CobId::TxPdo4 + m_nodeID,
                              CobId::SdoResponse + m_nodeID, CobId::ErrorControl + m_nodeID});
}

void CanOpenNode::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock(steadyClockMs);
}

bool CanOpenNode::setNodeID(int nodeId)
{
    if (nodeId < 0 || nodeId > MaxNodeId)
        return false;
    m_nodeID = nodeId;
    filterReception();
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
    const unsigned char frame[Nmt::FrameLength] = {static_cast<unsigned char>(command),
                                                   static_cast<unsigned char>(m_nodeID)};
    return m_port->write(CanMessage(CobId::Nmt, DataFrame, Nmt::FrameLength, frame, SendTimeStamp));
}

bool CanOpenNode::waitBootup(int timeoutMs)
{
    if (!m_port)
        return false;
    const qint64 startMs = m_clock();
    int waitMs = timeoutMs;
    for (;;) {
        const std::unique_ptr<CanMessage> message(
            m_port->readSpecificWait(CobId::ErrorControl | m_nodeID, waitMs));
        if (!message)
            return false;
        // Node guarding requests of another master use this identifier too; they
        // say nothing about the node, so only the rest of the time-out is waited.
        if (isDataFrame(*message))
            return message->data()[0] == Nmt::StateBootup;
        waitMs = remainingMs(startMs, timeoutMs);
        if (waitMs <= 0)
            return false;
    }
}

bool CanOpenNode::sdoDownload(quint16 index, int subIndex, int size, int value, int timeoutMs)
{
    const auto bits = static_cast<std::uint32_t>(value);
    unsigned char bytes[Sdo::MaxExpeditedSize];
    for (int i = 0; i < Sdo::MaxExpeditedSize; ++i)
        bytes[i] = static_cast<unsigned char>((bits >> (i * BitsPerByte)) & ByteMask);
    return sdoDownloadBytes(index, subIndex, size, bytes, timeoutMs);
}

bool CanOpenNode::sdoDownloadBytes(quint16 index, int subIndex, int size,
                                   const unsigned char *bytes, int timeoutMs)
{
    m_lastSdoCommand = SdoNotSent;
    // An expedited download carries 1 to 4 bytes; there is nothing sensible to send
    // for less.
    if (size <= 0 || !bytes)
        return false;
    size = std::min(size, Sdo::MaxExpeditedSize);
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i)
        value |= static_cast<std::uint32_t>(bytes[i]) << (i * BitsPerByte);
    const auto sub = static_cast<quint8>(subIndex & ByteMask);
    if (!sendSdoRequest(Sdo::downloadRequest(index, sub, value, size)))
        return false;
    return waitDownloadReply(index, sub, timeoutMs);
}

bool CanOpenNode::sdoUpload(quint16 index, int subIndex, int &size, int &value, int timeoutMs)
{
    m_lastSdoCommand = SdoNotSent;
    const auto sub = static_cast<quint8>(subIndex & ByteMask);
    if (!sendSdoRequest(Sdo::uploadRequest(index, sub)))
        return false;
    return waitUploadReply(index, sub, size, value, timeoutMs);
}

bool CanOpenNode::receive(int cobIdBase, int &length, unsigned char *data)
{
    if (!m_port || !data)
        return false;
    std::unique_ptr<CanMessage> message;
    // A remote request on the identifier (another master asking for the frame) or an
    // error frame carries nothing the node sent; the next frame may.
    do {
        message.reset(m_port->readSpecific(cobIdBase | m_nodeID));
        if (!message)
            return false;
    } while (!isDataFrame(*message));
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
    if (!sdoUpload(ObjectIndex::FirmwareVersion, ObjectIndex::FirmwareVersionFirstSub, size, value,
                   m_timeouts.firmwareVersionMs))
        return false;
    // Always four characters, whatever size the reply named: unused bytes are zero
    // and end the text early.
    putVersionPart(text, value);
    text[VersionPartLength] = '\0';
    if (sdoUpload(ObjectIndex::FirmwareVersion, ObjectIndex::FirmwareVersionSecondSub, size, value,
                  m_timeouts.firmwareVersionMs)) {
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

bool CanOpenNode::sendSdoRequest(const QByteArray &request)
{
    if (!m_port)
        return false;
    return m_port->write(CanMessage(CobId::SdoRequest | m_nodeID, DataFrame, Sdo::FrameLength,
                                    reinterpret_cast<const unsigned char *>(request.constData()),
                                    SendTimeStamp));
}

int CanOpenNode::remainingMs(qint64 startMs, int timeoutMs) const
{
    const qint64 left = static_cast<qint64>(timeoutMs) - (m_clock() - startMs);
    return static_cast<int>(std::clamp<qint64>(left, 0, std::numeric_limits<int>::max()));
}

// The reply to the request just sent. Replies for other objects on the same identifier
// (another master's transfers, a late answer to an earlier request) and frames too short
// to name an object are dropped; they do not restart the wait, which ends timeoutMs after
// the request whatever arrives meanwhile.
std::unique_ptr<CanMessage> CanOpenNode::takeSdoReply(quint16 index, quint8 subIndex, int timeoutMs)
{
    const qint64 startMs = m_clock();
    int waitMs = timeoutMs;
    for (;;) {
        std::unique_ptr<CanMessage> reply(
            m_port->readSpecificWait(CobId::SdoResponse | m_nodeID, waitMs));
        if (!reply || isReplyFor(*reply, index, subIndex))
            return reply;
        waitMs = remainingMs(startMs, timeoutMs);
        if (waitMs <= 0)
            return nullptr;
    }
}

bool CanOpenNode::waitDownloadReply(quint16 index, quint8 subIndex, int timeoutMs)
{
    m_lastSdoCommand = SdoNoReply;
    const std::unique_ptr<CanMessage> reply = takeSdoReply(index, subIndex, timeoutMs);
    if (!reply)
        return false;
    const unsigned char *data = reply->data();
    m_lastSdoCommand = data[Sdo::CommandByte] & Sdo::CommandSpecifierMask;
    const bool firmwareAbort = data[SdoAbortCodeByte0] == FirmwareAbortTag0
                               && data[SdoAbortCodeByte1] == FirmwareAbortTag1;
    m_lastSdoAbortDetail = firmwareAbort ? data[SdoAbortCodeByte2] : data[SdoAbortCodeByte3];
    return m_lastSdoCommand == SdoDownloadConfirm;
}

bool CanOpenNode::waitUploadReply(quint16 index, quint8 subIndex, int &size, int &value,
                                  int timeoutMs)
{
    m_lastSdoCommand = SdoNoReply;
    const std::unique_ptr<CanMessage> reply = takeSdoReply(index, subIndex, timeoutMs);
    if (!reply)
        return false;
    const Sdo::Frame frame = Sdo::decode(reply->data());
    m_lastSdoCommand = frame.command & Sdo::CommandSpecifierMask;
    if (m_lastSdoCommand != SdoUploadReply || !(frame.command & Sdo::ExpeditedBit))
        return false;
    size = Sdo::uploadSize(frame.command);
    value = static_cast<std::int32_t>(Sdo::dataOfSize(frame, size));
    return true;
}
