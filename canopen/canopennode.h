#ifndef CANOPENNODE_H
#define CANOPENNODE_H

#include "nmt.h"
#include "operationtimeouts.h"
#include "sdo.h"
#include "sdoclient.h"

#include <QString>

#include <functional>

class CanMessage;
class CanPort;

// Handle on the one CANopen node the program talks to: NMT commands, the boot-up
// wait, expedited SDO transfers of up to four bytes, non-waiting reception by
// COB-ID and the firmware version text. An object is given as its 16-bit index and
// a sub-index. The SDO transfers here wait on the port until they end; SdoQueue runs them
// without waiting.
class CanOpenNode
{
public:
    // The NMT commands sendNmt() accepts.
    static constexpr int NmtStartRemoteNode = Nmt::StartRemoteNode;
    static constexpr int NmtStopRemoteNode = Nmt::StopRemoteNode;
    static constexpr int NmtEnterPreOperational = Nmt::EnterPreOperational;
    static constexpr int NmtResetNode = Nmt::ResetNode;
    static constexpr int NmtResetCommunication = Nmt::ResetCommunication;

    // Values of lastSdoCommand(): the two local outcomes, then the top three bits
    // of the reply that matched the request.
    static constexpr int SdoNotSent = 0xFF;
    static constexpr int SdoNoReply = 0x00;
    static constexpr int SdoUploadReply = Sdo::ServerUploadInitiate;
    static constexpr int SdoDownloadConfirm = Sdo::ServerDownloadInitiate;
    static constexpr int SdoAbort = Sdo::AbortTransfer;

    static constexpr int MaxNodeId = 127;
    // Smallest buffer firmwareVersion() may be given: "XXXX.YYYY" and the terminator.
    static constexpr int FirmwareVersionBufferSize = 10;

    // Milliseconds on a clock that never goes back; the waits are measured with it.
    using Clock = std::function<qint64()>;

    // The port is not owned and must outlive the node handle.
    CanOpenNode(CanPort *port, int nodeId);

    // An empty clock puts the steady system clock back.
    void setClock(Clock clock);
    qint64 nowMs() const { return m_clock(); }
    // The waits of the node's own transfers (the firmware version); the others take theirs
    // as an argument.
    void setTimeouts(const OperationTimeouts &timeouts) { m_timeouts = timeouts; }
    const OperationTimeouts &timeouts() const { return m_timeouts; }

    int nodeID() const { return m_nodeID; }
    bool setNodeID(int nodeId);
    int lastSdoCommand() const { return m_lastSdoCommand; }
    // The whole code of the abort that ended the last SDO transfer; 0 when it did not end
    // in an abort.
    quint32 lastSdoAbortCode() const { return m_lastSdoAbortCode; }

    bool sendNmt(int command);
    // The time-out counts from the call: frames on the boot-up identifier that are not a
    // boot-up message do not extend it.
    bool waitBootup(int timeoutMs);

    // An SDO transfer waits at most timeoutMs from its request for the matching reply,
    // however many replies for other objects arrive on the node's reply identifier.
    bool sdoDownload(quint16 index, int subIndex, int size, int value, int timeoutMs);
    bool sdoDownloadBytes(quint16 index, int subIndex, int size, const unsigned char *bytes,
                          int timeoutMs);
    bool sdoUpload(quint16 index, int subIndex, int &size, int &value, int timeoutMs);
    // Writes the 8 bytes of an SDO request on the node's request identifier.
    bool sendSdoRequest(const QByteArray &request);

    // Takes a pending data frame on base | nodeID without waiting; remote and error
    // frames on the identifier are dropped on the way. data must hold 8 bytes, of which
    // only the first `length` are overwritten.
    bool receive(int cobIdBase, int &length, unsigned char *data);

    // text must hold at least FirmwareVersionBufferSize characters; it is always
    // zero-terminated, also on failure (then empty).
    bool firmwareVersion(char *text);
    bool firmwareVersion(QString &text);
    // The text of the two version parts as read; without the second (its read failed) the
    // first alone.
    static QString firmwareVersionText(quint32 firstPart, bool haveSecond, quint32 secondPart);

private:
    static void composeFirmwareVersion(char *text, quint32 firstPart, bool haveSecond,
                                       quint32 secondPart);
    void filterReception();
    bool runSdoTransfer(const QByteArray &request, qint64 beganMs);
    int remainingMs(qint64 startMs, int timeoutMs) const;

    CanPort *m_port;
    Clock m_clock;
    OperationTimeouts m_timeouts;
    int m_nodeID;
    SdoClient m_sdo;
    int m_lastSdoCommand;
    quint32 m_lastSdoAbortCode;
};

#endif
