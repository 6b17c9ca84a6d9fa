#ifndef CANOPENNODE_H
#define CANOPENNODE_H

#include "operationtimeouts.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class CanMessage;
class CanPort;

// Handle on the one CANopen node the program talks to: NMT commands, the boot-up
// wait, expedited SDO transfers of up to four bytes, non-waiting reception by
// COB-ID and the firmware version text. An object is always given as three byte
// values: index high byte, index low byte, sub-index.
class CanOpenNode
{
public:
    // COB-ID bases; a node's identifier is base | nodeID (the NMT command has none).
    static constexpr int CobIdNmt = 0x000;
    static constexpr int CobIdEmergency = 0x080;
    static constexpr int CobIdTxPdo4 = 0x480;
    static constexpr int CobIdSdoReply = 0x580;
    static constexpr int CobIdSdoRequest = 0x600;
    static constexpr int CobIdBootup = 0x700;

    // The NMT commands sendNmt() accepts.
    static constexpr int NmtStartRemoteNode = 1;
    static constexpr int NmtStopRemoteNode = 2;
    static constexpr int NmtEnterPreOperational = 128;
    static constexpr int NmtResetNode = 129;
    static constexpr int NmtResetCommunication = 130;

    // Values of lastSdoCommand(): the two local outcomes, then the top three bits
    // of the reply that matched the request.
    static constexpr int SdoNotSent = 0xFF;
    static constexpr int SdoNoReply = 0x00;
    static constexpr int SdoUploadReply = 0x40;
    static constexpr int SdoDownloadConfirm = 0x60;
    static constexpr int SdoAbort = 0x80;

    static constexpr int MaxNodeId = 127;
    static constexpr int MaxExpeditedSize = 4;
    // Smallest buffer firmwareVersion() may be given: "XXXX.YYYY" and the terminator.
    static constexpr int FirmwareVersionBufferSize = 10;

    // Milliseconds on a clock that never goes back; the waits are measured with it.
    using Clock = std::function<qint64()>;

    // The port is not owned and must outlive the node handle.
    CanOpenNode(CanPort *port, int nodeId);

    // An empty clock puts the steady system clock back.
    void setClock(Clock clock);
    // The waits of the node's own transfers (the firmware version); the others take theirs
    // as an argument.
    void setTimeouts(const OperationTimeouts &timeouts) { m_timeouts = timeouts; }
    const OperationTimeouts &timeouts() const { return m_timeouts; }

    int nodeID() const { return m_nodeID; }
    bool setNodeID(int nodeId);
    int lastSdoCommand() const { return m_lastSdoCommand; }
    std::uint8_t lastSdoAbortDetail() const { return m_lastSdoAbortDetail; }

    bool sendNmt(int command);
    // The time-out counts from the call: frames on the boot-up identifier that are not a
    // boot-up message do not extend it.
    bool waitBootup(int timeoutMs);

    // An SDO transfer waits at most timeoutMs from its request for the matching reply,
    // however many replies for other objects arrive on the node's reply identifier.
    bool sdoDownload(int indexHigh, int indexLow, int subIndex, int size, int value, int timeoutMs);
    bool sdoDownloadBytes(int indexHigh, int indexLow, int subIndex, int size,
                          const unsigned char *bytes, int timeoutMs);
    bool sdoUpload(int indexHigh, int indexLow, int subIndex, int &size, int &value, int timeoutMs);

    // Takes a pending data frame on base | nodeID without waiting; remote and error
    // frames on the identifier are dropped on the way. data must hold 8 bytes, of which
    // only the first `length` are overwritten.
    bool receive(int cobIdBase, int &length, unsigned char *data);

    // text must hold at least FirmwareVersionBufferSize characters; it is always
    // zero-terminated, also on failure (then empty).
    bool firmwareVersion(char *text);
    bool firmwareVersion(QString &text);

private:
    bool waitDownloadReply(int indexHigh, int indexLow, int subIndex, int timeoutMs);
    bool waitUploadReply(int indexHigh, int indexLow, int subIndex, int &size, int &value,
                         int timeoutMs);
    std::unique_ptr<CanMessage> takeSdoReply(int indexHigh, int indexLow, int subIndex,
                                             int timeoutMs);
    bool sendSdoRequest(const unsigned char *request);
    int remainingMs(qint64 startMs, int timeoutMs) const;

    CanPort *m_port;
    Clock m_clock;
    OperationTimeouts m_timeouts;
    int m_nodeID;
    int m_lastSdoCommand;
    std::uint8_t m_lastSdoAbortDetail;
};

#endif
