#ifndef MYSERVERSOCKET_H
#define MYSERVERSOCKET_H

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
    static constexpr int listenBacklog = 3;
    static constexpr int defaultDisplaceDelayMs = 2000;
    // Output queued for one client beyond which the client counts as not
    // reading and is dropped: without a bound a stalled client would make the
    // program's memory grow with every pushed frame.
    static constexpr qint64 defaultMaxPendingBytes = 1024 * 1024;

    MyServerSocket(int port, QObject *parent = nullptr);
    ~MyServerSocket() override;

    MyServerSocket(const MyServerSocket &) = delete;
    MyServerSocket &operator=(const MyServerSocket &) = delete;

    // Empty while listening; otherwise why listening failed.
    QString listenError() const;

    // Writes the whole block to every connected client.
    void sendToAll(const char *data, uint length);
    void sendToAll(const QByteArray &data);

    // Busy slots (any state but unconnected), 0 to slotCount.
    int connectionCount() const;
    // One line on the n-th busy slot in slot order, empty if there is none.
    QString connectionInfo(int n) const;

    int displaceDelay() const { return m_displaceDelayMs; }
    // Also applies to a wait in progress, which restarts with the new delay.
    void setDisplaceDelay(int ms);
    qint64 maxPendingBytes() const { return m_maxPendingBytes; }
    void setMaxPendingBytes(qint64 bytes);

signals:
    void connected();
    void disconnected();
    // The first byte of a burst of bytes from a client, 0 to 255.
    void request(int code);
    // A client the server closed because it does not take its data; the text
    // is ready for the diagnostic window.
    void clientDropped(const QString &reason);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private slots:
    void connectionClosed(int slot);
    void requestReceived(int slot);
    void displaceDelayElapsed();
    void retryAccepting();

private:
    // A queue of waiting connections longer than this stops accepting, so the
    // rest wait in the system's listen queue instead of holding descriptors.
    static constexpr std::size_t maxQueuedConnections = listenBacklog;
    static constexpr int acceptRetryDelayMs = 1000;

    bool isBusy(int slot) const;
    int firstIdleSlot() const;
    void serveQueue();
    void accept(int slot, qintptr socketDescriptor);
    void closeByServer(int slot, bool abortAtOnce);
    void dequeueFront();
    static void refuse(qintptr socketDescriptor);
    static QString addressText(const QTcpSocket &socket);

    std::array<QTcpSocket *, slotCount> m_clientSockets{};
    std::array<qint64, slotCount> m_bytesSent{};
    // Set while a close of the slot's connection was started by the server,
    // so that its disconnected notification is not passed on.
    std::array<bool, slotCount> m_closedByServer{};
    int m_nextToClose = 0;
    int m_lastDisplaced = -1;

    std::deque<qintptr> m_queue;
    QTimer m_displaceTimer;
    QTimer m_acceptRetryTimer;
    int m_displaceDelayMs = defaultDisplaceDelayMs;
    qint64 m_maxPendingBytes = defaultMaxPendingBytes;
    QString m_listenError;
};

#endif
