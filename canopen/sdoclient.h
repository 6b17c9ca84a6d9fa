#ifndef SDOCLIENT_H
#define SDOCLIENT_H

#include <QByteArray>
#include <QtGlobal>

// One expedited SDO transfer (upload or download of up to four bytes) with one node, as a
// state machine: the caller sends the request it is given, hands in every frame it takes on
// the node's reply identifier and the time, and asks how the transfer ended. It does no I/O
// and reads no clock, so a blocking caller and an event loop drive it alike.
//
// A reply counts when it names the object of the request (index and sub-index, so at least
// four bytes); whatever it says then ends the transfer. Replies for other objects (another
// master's transfers, a late answer to an earlier request) are passed over and do not move
// the deadline, which stays timeoutMs after the start.
class SdoClient
{
public:
    enum class Outcome {
        None,       // nothing begun, or still waiting
        Confirmed,  // upload: expedited reply with the data; download: confirmation
        Aborted,    // the node aborted; abortCode holds its whole code
        Unexpected, // the node answered for the object, but with another command
        TimedOut,   // no reply for the object before the deadline
        NotSent     // nothing to send (download of no bytes), or the request did not go out
    };

    struct Result
    {
        Outcome outcome = Outcome::None;
        // Top three bits of the command byte of the reply that ended the transfer; 0 when
        // none did.
        int command = 0;
        // Upload only: the data bytes and their value, least significant byte first.
        int size = 0;
        quint32 value = 0;
        quint32 abortCode = 0;

        bool confirmed() const { return outcome == Outcome::Confirmed; }
    };

    // The request to send on the node's request identifier, 8 bytes; a new transfer drops
    // whatever one was pending. timeoutMs below 0 counts as 0.
    QByteArray beginUpload(int nodeId, quint16 index, quint8 subIndex, qint64 nowMs, int timeoutMs);
    // size is clipped to 4. Below 1 there is nothing to send: the request is empty and the
    // transfer has ended as NotSent.
    QByteArray beginDownload(int nodeId, quint16 index, quint8 subIndex, quint32 value, int size,
                             qint64 nowMs, int timeoutMs);
    // The request could not be written.
    void sendFailed();

    // A data frame taken on cobId; the first `length` bytes of data count (at most 8), the
    // rest read as zero. Frames on other identifiers are passed over. A frame that does not
    // end the transfer times it out once the deadline is reached.
    void feed(int cobId, const unsigned char *data, int length, qint64 nowMs);
    // Time passes without a frame.
    void poll(qint64 nowMs);

    bool pending() const { return m_pending; }
    bool finished() const { return !m_pending && m_result.outcome != Outcome::None; }
    const Result &result() const { return m_result; }
    int replyId() const { return m_replyId; }
    qint64 deadlineMs() const { return m_deadlineMs; }
    // What is left until the deadline, 0 once it is reached or nothing is pending.
    int remainingMs(qint64 nowMs) const;

private:
    void begin(int nodeId, quint16 index, quint8 subIndex, qint64 nowMs, int timeoutMs);
    void finish(Outcome outcome);
    void takeReply(const unsigned char *frame);

    bool m_pending = false;
    bool m_upload = false;
    quint16 m_index = 0;
    quint8 m_subIndex = 0;
    int m_replyId = 0;
    qint64 m_deadlineMs = 0;
    Result m_result;
};

#endif
