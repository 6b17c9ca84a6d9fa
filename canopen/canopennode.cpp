#include "canopennode.h"

#include "canmessage.h"
#include "canport.h"
#include "cobid.h"
#include "objectindex.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

namespace {

constexpr int ByteMask = 0xFF;
constexpr int BitsPerByte = 8;
constexpr int DataFrame = 0; // remote flag of every frame we send
constexpr std::uint32_t SendTimeStamp = 0;

constexpr int VersionPartLength = 4;
constexpr char VersionSeparator = '.';

bool isDataFrame(const CanMessage &message)
{
    return !message.isRemote() && !message.isErrorFrame();
}

qint64 steadyClockMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void putVersionPart(char *text, quint32 value)
{
    for (int i = 0; i < VersionPartLength; ++i)
        text[i] = static_cast<char>((value >> (i * BitsPerByte)) & ByteMask);
}

} // namespace

CanOpenNode::CanOpenNode(CanPort *port, int nodeId)
    : m_port(port), m_nodeID(nodeId & MaxNodeId), m_lastSdoCommand(SdoNoReply),
      m_lastSdoAbortCode(0)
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
    // Without bytes there is nothing to send, as for a size below 1.
    if (!bytes)
        size = 0;
    std::uint32_t value = 0;
    for (int i = 0; i < std::min(size, Sdo::MaxExpeditedSize); ++i)
        value |= static_cast<std::uint32_t>(bytes[i]) << (i * BitsPerByte);
    const auto sub = static_cast<quint8>(subIndex & ByteMask);
    const qint64 beganMs = m_clock();
    return runSdoTransfer(
        m_sdo.beginDownload(m_nodeID, index, sub, value, size, beganMs, timeoutMs), beganMs);
}

bool CanOpenNode::sdoUpload(quint16 index, int subIndex, int &size, int &value, int timeoutMs)
{
    const auto sub = static_cast<quint8>(subIndex & ByteMask);
    const qint64 beganMs = m_clock();
    if (!runSdoTransfer(m_sdo.beginUpload(m_nodeID, index, sub, beganMs, timeoutMs), beganMs))
        return false;
    size = m_sdo.result().size;
    value = static_cast<std::int32_t>(m_sdo.result().value);
    return true;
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
    const auto firstPart = static_cast<quint32>(value);
    const bool haveSecond = sdoUpload(ObjectIndex::FirmwareVersion,
                                      ObjectIndex::FirmwareVersionSecondSub, size, value,
                                      m_timeouts.firmwareVersionMs);
    composeFirmwareVersion(text, firstPart, haveSecond, static_cast<quint32>(value));
    return true;
}

bool CanOpenNode::firmwareVersion(QString &text)
{
    char buffer[FirmwareVersionBufferSize];
    const bool ok = firmwareVersion(buffer);
    text = QString::fromLatin1(buffer);
    return ok;
}

QString CanOpenNode::firmwareVersionText(quint32 firstPart, bool haveSecond, quint32 secondPart)
{
    char buffer[FirmwareVersionBufferSize];
    composeFirmwareVersion(buffer, firstPart, haveSecond, secondPart);
    return QString::fromLatin1(buffer);
}

// Always four characters a part, whatever size the reply named: unused bytes are zero and
// end the text early.
void CanOpenNode::composeFirmwareVersion(char *text, quint32 firstPart, bool haveSecond,
                                         quint32 secondPart)
{
    putVersionPart(text, firstPart);
    text[VersionPartLength] = '\0';
    if (haveSecond) {
        text[VersionPartLength] = VersionSeparator;
        putVersionPart(text + VersionPartLength + 1, secondPart);
        text[FirmwareVersionBufferSize - 1] = '\0';
    }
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

// The transfer just begun: the request goes out, then the node's reply identifier is read
// until the transfer ends. Replies for other objects do not restart the wait, which ends
// timeoutMs after the request whatever arrives meanwhile. The first wait is the whole
// time-out: the time the request took to go out is not the node's to lose.
bool CanOpenNode::runSdoTransfer(const QByteArray &request, qint64 beganMs)
{
    if (!m_sdo.finished() && !sendSdoRequest(request))
        m_sdo.sendFailed();
    qint64 waitFromMs = beganMs;
    while (m_sdo.pending()) {
        const std::unique_ptr<CanMessage> reply(
            m_port->readSpecificWait(m_sdo.replyId(), m_sdo.remainingMs(waitFromMs)));
        waitFromMs = m_clock();
        if (!reply) {
            // The port waited out all that was left, whatever the clock says to the tick.
            m_sdo.poll(std::max(m_clock(), m_sdo.deadlineMs()));
        } else if (isDataFrame(*reply)) {
            m_sdo.feed(reply->id(), reply->data(), reply->length(), m_clock());
        } else {
            m_sdo.poll(m_clock());
        }
    }
    const SdoClient::Result &result = m_sdo.result();
    switch (result.outcome) {
    case SdoClient::Outcome::NotSent:
        m_lastSdoCommand = SdoNotSent;
        break;
    case SdoClient::Outcome::TimedOut:
        m_lastSdoCommand = SdoNoReply;
        break;
    default:
        m_lastSdoCommand = result.command;
        break;
    }
    m_lastSdoAbortCode = result.outcome == SdoClient::Outcome::Aborted ? result.abortCode : 0;
    return result.confirmed();
}
