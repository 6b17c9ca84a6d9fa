#ifndef MYSERVERSOCKET_H
#define MYSERVERSOCKET_H

#include "serveraccess.h"

#include <QByteArray>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <array>
#include <deque>

class QTcpSocket;

// TCP data server with three fixed client slots. Clients receive the data
// frames handed to sendToAll() and send one-byte requests.
//
// A connection arriving while all three slots are busy displaces one client,
// the victims taken round-robin (slot 0, 1, 2, 0, ...), and the newcomer is
// served only after the displace delay, so the displaced client has time to
// go. The wait runs on a timer and never blocks the event loop; arrivals in
// the meantime queue up and are handled in order when their turn comes.
// Before anyone is displaced, slots and waiting connections whose client has
// already left are cleared, so clients that come and go never push out one
// that stays. A displaced client keeps its last output: it is closed in an
// orderly way and cut off only after a grace period.
//
// disconnected() reports only connections ended by the client (or by a
// network error). Connections the server ends itself - a displaced client, a
// client dropped for not reading, all clients when the server is destroyed -
// emit nothing.
class MyServerSocket : public QTcpServer
{
    Q_OBJECT

public:
    static constexpr int slotCount = 3;
    // Room for a crowd arriving at once: a full system listen queue drops new
    // attempts, and the client only retries a second or more later.
    static constexpr int listenBacklog = 128;
    static constexpr int defaultDisplaceDelayMs = 2000;
    // How long a displaced client may take to receive its last output.
    static constexpr int defaultCloseGraceMs = 10000;
    // How long a client may leave sent data unacknowledged, or keepalive
    // probes unanswered, before its connection is given up: a client whose
    // machine or network vanished without closing frees its slot within a
    // minute, whether frames are pushed to it or it sits idle. Without the
    // bound on unacknowledged data the system retransmits for a quarter of
    // an hour, and keepalive alone never fires while data waits to go out.
    static constexpr int defaultDeadPeerTimeoutMs = 30000;
    // Keepalive probes start after a third of that time of silence and
    // repeat at the same pace; the timeout above ends the connection.
    static constexpr int keepAliveProbes = 3;
    // Output queued for one client beyond which the client counts as not
    // reading and is dropped: without a bound a stalled client would make the
    // program's memory grow with every pushed frame.
    static constexpr qint64 defaultMaxPendingBytes = 1024 * 1024;

    MyServerSocket(int port, QObject *parent = nullptr);
    // Listens on access.listenAddress and serves only clients from the
    // allowed subnets (every client when there are none).
    MyServerSocket(int port, const ServerAccess &access, QObject *parent = nullptr);
    ~MyServerSocket() override;

    MyServerSocket(const MyServerSocket &) = delete;
    MyServerSocket &operator=(const MyServerSocket &) = delete;

    // Empty while listening; otherwise why listening failed.
    QString listenError() const;

    // Writes the whole block to every connected client.
    void sendToAll(const char *data, uint length);
    void sendToAll(const QByteArray &data);

    // Bytes handed to the clients' sockets since the server started, all clients together.
    quint64 totalBytesSent() const { return m_totalBytesSent; }

    // Busy slots (any state but unconnected), 0 to slotCount.
    int connectionCount() const;
    // One line on the n-th busy slot in slot order, empty if there is none.
    QString connectionInfo(int n) const;

    int displaceDelay() const { return m_displaceDelayMs; }
    // Also applies to a wait in progress, which restarts with the new delay.
    void setDisplaceDelay(int ms);
    int closeGracePeriod() const { return m_closeGraceMs; }
    // Also applies to displaced clients already closing.
    void setCloseGracePeriod(int ms);
    qint64 maxPendingBytes() const { return m_maxPendingBytes; }
    void setMaxPendingBytes(qint64 bytes);
    int deadPeerTimeout() const { return m_deadPeerTimeoutMs; }
    // Applies to connections accepted from then on; at least 1000 ms.
    void setDeadPeerTimeout(int ms);

signals:
    void connected();
    void disconnected();
    // The first byte of a burst of bytes from a client, 0 to 255, and the
    // client as "address:port".
    void request(int code, const QString &peer);
    // A client the server closed because it does not take its data; the text
    // is ready for the diagnostic window.
    void clientDropped(const QString &reason);
    // A connection from outside the allowed subnets, closed at once; the text
    // is ready for the diagnostic window.
    void connectionRefused(const QString &reason);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private slots:
    void connectionClosed(int slot);
    void requestReceived(int slot);
    void displaceDelayElapsed();
    void closeGraceElapsed(int slot);
    void retryAccepting();

private:
    // A queue of waiting connections longer than this stops accepting, so the
    // rest wait in the system's listen queue instead of holding descriptors.
    static constexpr std::size_t maxQueuedConnections = 64;
    static constexpr int acceptRetryDelayMs = 1000;

    bool isBusy(int slot) const;
    int firstIdleSlot() const;
    bool isAllowed(const QHostAddress &address) const;
    void serveQueue();
    void releaseDepartedClients();
    void dropDepartedWaiters();
    void accept(int slot, qintptr socketDescriptor);
    void closeByServer(int slot, bool abortAtOnce);
    void dequeueFront();
    static void refuse(qintptr socketDescriptor);
    void applyDeadPeerTimeout(QTcpSocket &socket) const;
    static QString addressText(const QHostAddress &address);
    static QString peerText(const QHostAddress &address, quint16 port);

    ServerAccess m_access;
    std::array<QTcpSocket *, slotCount> m_clientSockets{};
    std::array<QTimer *, slotCount> m_closeGraceTimers{};
    std::array<qint64, slotCount> m_bytesSent{};
    quint64 m_totalBytesSent = 0;
    // Set while a close of the slot's connection was started by the server,
    // so that its disconnected notification is not passed on.
    std::array<bool, slotCount> m_closedByServer{};
    int m_nextToClose = 0;

    std::deque<qintptr> m_queue;
    QTimer m_displaceTimer;
    QTimer m_acceptRetryTimer;
    int m_displaceDelayMs = defaultDisplaceDelayMs;
    int m_closeGraceMs = defaultCloseGraceMs;
    qint64 m_maxPendingBytes = defaultMaxPendingBytes;
    int m_deadPeerTimeoutMs = defaultDeadPeerTimeoutMs;
    QString m_listenError;
};

#endif
