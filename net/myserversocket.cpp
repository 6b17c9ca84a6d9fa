#include "myserversocket.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <cerrno>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// Whether the client at the other end of a connection has closed or reset it,
// seen without taking anything from the connection. What Qt has not yet
// noticed because its notification is still on the way counts too.
bool peerHasGone(qintptr descriptor)
{
    pollfd entry{};
    entry.fd = static_cast<int>(descriptor);
#ifdef POLLRDHUP
    // Also seen behind unread data, which a peek would not get past.
    entry.events = POLLIN | POLLRDHUP;
#else
    entry.events = POLLIN;
#endif
    if (::poll(&entry, 1, 0) <= 0)
        return false;
    if (entry.revents & (POLLHUP | POLLERR | POLLNVAL))
        return true;
#ifdef POLLRDHUP
    return (entry.revents & POLLRDHUP) != 0;
#else
    char byte = 0;
    const ssize_t peeked = ::recv(entry.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
#endif
}

// What a departed client sent last and nobody has read yet.
QByteArray takeUnread(qintptr descriptor)
{
    constexpr int chunkBytes = 4096;
    // A client that left has nothing more to send than its socket buffer
    // holds; the bound only guards against a descriptor that never runs dry.
    constexpr int maxBytes = 16 * 1024 * 1024;
    QByteArray data;
    char chunk[chunkBytes];
    while (data.size() < maxBytes) {
        const ssize_t got = ::recv(static_cast<int>(descriptor), chunk, sizeof chunk, MSG_DONTWAIT);
        if (got <= 0)
            break;
        data.append(chunk, static_cast<int>(got));
    }
    return data;
}

QHostAddress peerAddressOf(qintptr descriptor)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(static_cast<int>(descriptor), reinterpret_cast<sockaddr *>(&address), &length)
        != 0)
        return QHostAddress();
    return QHostAddress(reinterpret_cast<const sockaddr *>(&address));
}

// Clients of a server listening on both protocols show up as IPv4-mapped IPv6
// addresses; rules and operators know them as IPv4.
QHostAddress plainAddress(const QHostAddress &address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4) : address;
}

} // namespace

MyServerSocket::MyServerSocket(int port, QObject *parent)
    : MyServerSocket(port, ServerAccess(), parent)
{
}

MyServerSocket::MyServerSocket(int port, const ServerAccess &access, QObject *parent)
    : QTcpServer(parent), m_access(access)
{
    setObjectName(QStringLiteral("MYSERVER"));

    // The slot sockets live as long as the server and are connected once
    // here: reusing a slot must not add a second notification path.
    for (int slot = 0; slot < slotCount; ++slot) {
        auto *socket = new QTcpSocket(this);
        m_clientSockets[slot] = socket;
        connect(socket, &QTcpSocket::disconnected, this, [this, slot] { connectionClosed(slot); });
        connect(socket, &QTcpSocket::readyRead, this, [this, slot] { requestReceived(slot); });
        auto *graceTimer = new QTimer(this);
        graceTimer->setSingleShot(true);
        graceTimer->setInterval(m_closeGraceMs);
        connect(graceTimer, &QTimer::timeout, this, [this, slot] { closeGraceElapsed(slot); });
        m_closeGraceTimers[slot] = graceTimer;
    }

    m_displaceTimer.setSingleShot(true);
    m_displaceTimer.setInterval(m_displaceDelayMs);
    connect(&m_displaceTimer, &QTimer::timeout, this, &MyServerSocket::displaceDelayElapsed);

    // QTcpServer stops accepting for good after a failed accept (for instance
    // when the process is out of descriptors); try again a little later.
    m_acceptRetryTimer.setSingleShot(true);
    m_acceptRetryTimer.setInterval(acceptRetryDelayMs);
    connect(&m_acceptRetryTimer, &QTimer::timeout, this, &MyServerSocket::retryAccepting);
    connect(this, &QTcpServer::acceptError, this, [this] { m_acceptRetryTimer.start(); });

    setListenBacklogSize(listenBacklog);
    constexpr int highestPort = 65535;
    const QHostAddress listenAddress = m_access.listenAddress.isNull()
                                           ? QHostAddress(QHostAddress::Any)
                                           : m_access.listenAddress;
    if (port < 0 || port > highestPort) {
        m_listenError = QStringLiteral("port %1 is outside 0 to %2").arg(port).arg(highestPort);
    } else if (!listen(listenAddress, static_cast<quint16>(port))) {
        m_listenError = errorString();
        if (m_listenError.isEmpty())
            m_listenError = QStringLiteral("cannot listen on port %1").arg(port);
    }
}

MyServerSocket::~MyServerSocket()
{
    m_displaceTimer.stop();
    m_acceptRetryTimer.stop();
    for (int slot = 0; slot < slotCount; ++slot) {
        m_closeGraceTimers[slot]->stop();
        QTcpSocket *socket = m_clientSockets[slot];
        disconnect(socket, nullptr, this, nullptr);
        if (!isBusy(slot))
            continue;
        // Hand over what the system takes at once, then close; whatever is
        // left cannot outlive the socket.
        socket->flush();
        socket->disconnectFromHost();
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->abort();
    }
    for (qintptr descriptor : m_queue)
        refuse(descriptor);
    m_queue.clear();
}

QString MyServerSocket::listenError() const
{
    return isListening() ? QString() : m_listenError;
}

void MyServerSocket::setDisplaceDelay(int ms)
{
    m_displaceDelayMs = qMax(0, ms);
    m_displaceTimer.setInterval(m_displaceDelayMs);
}

void MyServerSocket::setCloseGracePeriod(int ms)
{
    m_closeGraceMs = qMax(0, ms);
    for (QTimer *timer : m_closeGraceTimers)
        timer->setInterval(m_closeGraceMs);
}

void MyServerSocket::setMaxPendingBytes(qint64 bytes)
{
    m_maxPendingBytes = qMax<qint64>(0, bytes);
}

void MyServerSocket::setDeadPeerTimeout(int ms)
{
    constexpr int shortestMs = 1000;
    m_deadPeerTimeoutMs = qMax(shortestMs, ms);
}

bool MyServerSocket::isBusy(int slot) const
{
    return m_clientSockets[slot]->state() != QAbstractSocket::UnconnectedState;
}

int MyServerSocket::firstIdleSlot() const
{
    for (int slot = 0; slot < slotCount; ++slot) {
        if (!isBusy(slot))
            return slot;
    }
    return -1;
}

bool MyServerSocket::isAllowed(const QHostAddress &address) const
{
    return m_access.allows(address);
}

void MyServerSocket::incomingConnection(qintptr socketDescriptor)
{
    if (!m_access.allowed.isEmpty()) {
        const QHostAddress peer = peerAddressOf(socketDescriptor);
        if (!isAllowed(peer)) {
            refuse(socketDescriptor);
            // No address: the client is already gone, and there is nobody to name.
            if (!peer.isNull())
                emit connectionRefused(
                    QStringLiteral("TCP connection from %1 refused (not allowed)")
                        .arg(addressText(peer)));
            return;
        }
    }
    m_queue.push_back(socketDescriptor);
    if (m_queue.size() >= maxQueuedConnections)
        pauseAccepting();
    if (!m_displaceTimer.isActive())
        serveQueue();
}

// Serves waiting connections in arrival order until one of them has to wait
// for a displaced client to go.
void MyServerSocket::serveQueue()
{
    while (!m_queue.empty() && !m_displaceTimer.isActive()) {
        int slot = firstIdleSlot();
        if (slot < 0) {
            // The system may know of a client's departure before its
            // notification got here; nobody is displaced for a slot that is
            // free already, nor for a waiting client that has left.
            releaseDepartedClients();
            dropDepartedWaiters();
            if (m_queue.empty())
                return;
            slot = firstIdleSlot();
        }
        if (slot < 0) {
            bool stillLeaving = false;
            for (int other = 0; other < slotCount; ++other)
                stillLeaving = stillLeaving || (m_closedByServer[other] && isBusy(other));
            // While a displaced client still takes its last output, its slot
            // is the one the newcomer waits for: a second client is not
            // pushed out for the same newcomer.
            if (!stillLeaving) {
                const int victim = m_nextToClose;
                m_nextToClose = (victim + 1) % slotCount;
                closeByServer(victim, false);
            }
            m_displaceTimer.start();
            return;
        }
        const qintptr descriptor = m_queue.front();
        dequeueFront();
        accept(slot, descriptor);
    }
}

void MyServerSocket::releaseDepartedClients()
{
    for (int slot = 0; slot < slotCount; ++slot) {
        QTcpSocket *socket = m_clientSockets[slot];
        if (socket->state() != QAbstractSocket::ConnectedState || m_closedByServer[slot]
            || !peerHasGone(socket->socketDescriptor()))
            continue;
        // The last burst of a client that sends its request and leaves at once
        // still counts, as it would had Qt read it first.
        const QString peer = peerText(socket->peerAddress(), socket->peerPort());
        const QByteArray burst = socket->readAll() + takeUnread(socket->socketDescriptor());
        if (!burst.isEmpty())
            emit request(static_cast<unsigned char>(burst.front()), peer);
        // The client ended the connection: reported like any other close.
        if (socket->state() == QAbstractSocket::ConnectedState && !m_closedByServer[slot])
            socket->abort();
    }
}

void MyServerSocket::dropDepartedWaiters()
{
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        if (peerHasGone(*it)) {
            refuse(*it);
            it = m_queue.erase(it);
        } else {
            ++it;
        }
    }
    if (m_queue.size() < maxQueuedConnections && !m_acceptRetryTimer.isActive())
        resumeAccepting();
}

void MyServerSocket::displaceDelayElapsed()
{
    releaseDepartedClients();
    dropDepartedWaiters();
    if (m_queue.empty())
        return;
    const qintptr descriptor = m_queue.front();
    dequeueFront();
    const int slot = firstIdleSlot();
    // The displaced client may still be taking its last output: then only the
    // newcomer goes, and the displaced client keeps its grace period.
    if (slot >= 0)
        accept(slot, descriptor);
    else
        refuse(descriptor);
    serveQueue();
}

void MyServerSocket::closeGraceElapsed(int slot)
{
    // A client that does not take its last output must not hold the slot for good.
    if (m_closedByServer[slot] && isBusy(slot))
        m_clientSockets[slot]->abort();
    if (!m_displaceTimer.isActive())
        serveQueue();
}

void MyServerSocket::accept(int slot, qintptr socketDescriptor)
{
    QTcpSocket *socket = m_clientSockets[slot];
    m_closeGraceTimers[slot]->stop();
    // Drops whatever the previous connection of the slot left unread.
    socket->close();
    m_closedByServer[slot] = false;
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        m_closedByServer[slot] = true;
        socket->abort();
        return;
    }
    // Frames go out as whole blocks; without this a frame that follows another before the
    // client's acknowledgement waits for it (tens of milliseconds with delayed ACKs).
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    applyDeadPeerTimeout(*socket);
    m_bytesSent[slot] = 0;
    emit connected();
}

void MyServerSocket::closeByServer(int slot, bool abortAtOnce)
{
    if (!isBusy(slot))
        return;
    m_closedByServer[slot] = true;
    QTcpSocket *socket = m_clientSockets[slot];
    if (abortAtOnce) {
        socket->abort();
        return;
    }
    // Orderly: what is queued for the client still goes out first.
    socket->disconnectFromHost();
    if (isBusy(slot))
        m_closeGraceTimers[slot]->start();
}

void MyServerSocket::dequeueFront()
{
    m_queue.pop_front();
    if (m_queue.size() < maxQueuedConnections && !m_acceptRetryTimer.isActive())
        resumeAccepting();
}

void MyServerSocket::retryAccepting()
{
    if (m_queue.size() < maxQueuedConnections)
        resumeAccepting();
}

void MyServerSocket::refuse(qintptr socketDescriptor)
{
    QTcpSocket socket;
    if (socket.setSocketDescriptor(socketDescriptor))
        socket.abort();
}

void MyServerSocket::applyDeadPeerTimeout(QTcpSocket &socket) const
{
    socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    // Failing leaves the system's times in force (two hours before the first
    // probe, a quarter of an hour of retransmissions): slower, but bounded.
    const int descriptor = static_cast<int>(socket.socketDescriptor());
    constexpr int msPerSecond = 1000;
    const int probeEveryS = qMax(1, m_deadPeerTimeoutMs / keepAliveProbes / msPerSecond);
    const int probes = keepAliveProbes;
#if defined(TCP_KEEPIDLE) && defined(TCP_KEEPINTVL) && defined(TCP_KEEPCNT)
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, &probeEveryS, sizeof probeEveryS);
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPINTVL, &probeEveryS, sizeof probeEveryS);
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
#endif
#ifdef TCP_USER_TIMEOUT
    const unsigned int timeoutMs = static_cast<unsigned int>(m_deadPeerTimeoutMs);
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeoutMs, sizeof timeoutMs);
#endif
}

void MyServerSocket::connectionClosed(int slot)
{
    if (!m_closedByServer[slot])
        emit disconnected();
}

// TCP may split a client's bytes or join several writes into one delivery;
// each delivery counts as one burst, and only its first byte is a request.
void MyServerSocket::requestReceived(int slot)
{
    QTcpSocket *socket = m_clientSockets[slot];
    const QByteArray burst = socket->readAll();
    // A client on its way out because the server let it go has no say any
    // more; one that sends its request and closes at once still has.
    if (burst.isEmpty() || m_closedByServer[slot])
        return;
    emit request(static_cast<unsigned char>(burst.front()),
                 peerText(socket->peerAddress(), socket->peerPort()));
}

void MyServerSocket::sendToAll(const QByteArray &data)
{
    sendToAll(data.constData(), static_cast<uint>(data.size()));
}

void MyServerSocket::sendToAll(const char *data, uint length)
{
    if (data == nullptr || length == 0)
        return;
    // Reported after the loop: a receiver of clientDropped() must not find
    // the slots half served.
    QStringList dropped;
    for (int slot = 0; slot < slotCount; ++slot) {
        QTcpSocket *socket = m_clientSockets[slot];
        if (socket->state() != QAbstractSocket::ConnectedState)
            continue;
        if (socket->bytesToWrite() + static_cast<qint64>(length) > m_maxPendingBytes) {
            dropped << QStringLiteral(
                           "###TCP client %1 dropped: not reading, more than %2 bytes pending")
                           .arg(peerText(socket->peerAddress(), socket->peerPort()))
                           .arg(m_maxPendingBytes);
            closeByServer(slot, true);
            continue;
        }
        const qint64 written = socket->write(data, static_cast<qint64>(length));
        if (written > 0) {
            m_bytesSent[slot] += written;
            m_totalBytesSent += static_cast<quint64>(written);
        }
    }
    for (const QString &reason : std::as_const(dropped))
        emit clientDropped(reason);
}

int MyServerSocket::connectionCount() const
{
    int count = 0;
    for (int slot = 0; slot < slotCount; ++slot) {
        if (isBusy(slot))
            ++count;
    }
    return count;
}

QString MyServerSocket::addressText(const QHostAddress &address)
{
    return plainAddress(address).toString();
}

QString MyServerSocket::peerText(const QHostAddress &address, quint16 port)
{
    const QHostAddress plain = plainAddress(address);
    const QString format = plain.protocol() == QAbstractSocket::IPv6Protocol
                               ? QStringLiteral("[%1]:%2")
                               : QStringLiteral("%1:%2");
    return format.arg(plain.toString()).arg(port);
}

static QString stateName(QAbstractSocket::SocketState state)
{
    switch (state) {
    case QAbstractSocket::UnconnectedState:
        return QStringLiteral("idle");
    case QAbstractSocket::HostLookupState:
        return QStringLiteral("hostlookup");
    case QAbstractSocket::ConnectingState:
        return QStringLiteral("connecting");
    case QAbstractSocket::ConnectedState:
        return QStringLiteral("connection");
    case QAbstractSocket::ClosingState:
        return QStringLiteral("closing");
    default:
        return QStringLiteral("???");
    }
}

QString MyServerSocket::connectionInfo(int n) const
{
    int busyIndex = -1;
    for (int slot = 0; slot < slotCount; ++slot) {
        if (!isBusy(slot) || ++busyIndex != n)
            continue;
        const QTcpSocket &socket = *m_clientSockets[slot];
        QString text =
            QStringLiteral("No.%1: addr=%2").arg(n + 1).arg(addressText(socket.peerAddress()));
        if (!socket.peerName().isEmpty())
            text += QStringLiteral(" (%1)").arg(socket.peerName());
        text += QStringLiteral(", port=%1,%2, state=%3, bytes=%4")
                    .arg(socket.localPort())
                    .arg(socket.peerPort())
                    .arg(stateName(socket.state()))
                    .arg(m_bytesSent[slot]);
        return text;
    }
    return QString();
}
