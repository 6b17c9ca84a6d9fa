/*
 * Runs one expedited SDO transfer as state without I/O. beginUpload and beginDownload record the
 * object, the reply identifier and the deadline through begin(), then return the request for the
 * caller to send. feed() passes each received frame to takeReply() when it comes on the reply
 * identifier and names the requested object, and otherwise only checks the deadline. takeReply(),
 * poll() and sendFailed() end the transfer through finish(), which clears pending and records the
 * outcome in the result.
 */
#include "sdoclient.h"

#include "cobid.h"
#include "sdo.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Keeps the node ID to 7 bits, so 0x85 gives the reply identifier of node 0x05.
constexpr int NodeIdMask = 0x7F;

} // namespace

QByteArray SdoClient::beginUpload(int nodeId, quint16 index, quint8 subIndex, qint64 nowMs,
                                  int timeoutMs)
{
    m_upload = true;
    begin(nodeId, index, subIndex, nowMs, timeoutMs);
    return Sdo::uploadRequest(index, subIndex);
}

QByteArray SdoClient::beginDownload(int nodeId, quint16 index, quint8 subIndex, quint32 value,
                                    int size, qint64 nowMs, int timeoutMs)
{
    m_upload = false;
    begin(nodeId, index, subIndex, nowMs, timeoutMs);
    // An expedited download carries 1 to 4 bytes; there is nothing sensible to send for less.
    if (size <= 0) {
        finish(Outcome::NotSent);
        return QByteArray();
    }
    // A size of 6 is sent as 4 bytes.
    return Sdo::downloadRequest(index, subIndex, value, std::min(size, Sdo::MaxExpeditedSize));
}

void SdoClient::begin(int nodeId, quint16 index, quint8 subIndex, qint64 nowMs, int timeoutMs)
{
    m_pending = true;
    m_index = index;
    m_subIndex = subIndex;
    m_replyId = CobId::SdoResponse + (nodeId & NodeIdMask);
    // A negative time-out puts the deadline at nowMs, so the first poll or unmatched frame ends
    // the transfer as TimedOut.
    m_deadlineMs = nowMs + std::max(timeoutMs, 0);
    // Cleared so that no outcome, command or value of the previous transfer survives into this
    // one.
    m_result = Result();
}

void SdoClient::sendFailed()
{
    if (m_pending)
        finish(Outcome::NotSent);
}

void SdoClient::feed(int cobId, const unsigned char *data, int length, qint64 nowMs)
{
    if (!m_pending)
        return;
    if (cobId == m_replyId && data && Sdo::names(data, length, m_index, m_subIndex)) {
        unsigned char frame[Sdo::FrameLength] = {};
        // Copying into a zeroed frame means decode reads zeros past a short reply; a length of 5
        // leaves bytes 5 to 7 at zero.
        std::memcpy(frame, data, static_cast<std::size_t>(std::clamp(length, 0, Sdo::FrameLength)));
        takeReply(frame);
        return;
    }
    poll(nowMs);
}

void SdoClient::poll(qint64 nowMs)
{
    if (m_pending && nowMs >= m_deadlineMs)
        finish(Outcome::TimedOut);
}

int SdoClient::remainingMs(qint64 nowMs) const
{
    if (!m_pending)
        return 0;
    // A passed deadline gives 0, and a gap wider than int gives INT_MAX.
    return static_cast<int>(
        std::clamp<qint64>(m_deadlineMs - nowMs, 0, std::numeric_limits<int>::max()));
}

void SdoClient::finish(Outcome outcome)
{
    m_pending = false;
    m_result.outcome = outcome;
}

// Whatever the node says about the object ends the transfer; only an expedited upload reply
// to an upload, or a confirmation of a download, carries it through.
void SdoClient::takeReply(const unsigned char *frame)
{
    const Sdo::Frame reply = Sdo::decode(frame);
    m_result.command = reply.command & Sdo::CommandSpecifierMask;
    if (m_result.command == Sdo::AbortTransfer) {
        m_result.abortCode = reply.data;
        finish(Outcome::Aborted);
    } else if (m_upload && m_result.command == Sdo::ServerUploadInitiate
               && (reply.command & Sdo::ExpeditedBit)) {
        m_result.size = Sdo::uploadSize(reply.command);
        m_result.value = Sdo::dataOfSize(reply, m_result.size);
        finish(Outcome::Confirmed);
    } else if (!m_upload && m_result.command == Sdo::ServerDownloadInitiate) {
        finish(Outcome::Confirmed);
    } else {
        finish(Outcome::Unexpected);
    }
}
