#include "myserversocket.h"

#include <QHostAddress>
#include <QTcpSocket>

MyServerSocket::MyServerSocket(int port, QObject *parent)
    : QTcpServer(parent)
{
    setObjectName(QStringLiteral("MYSERVER"));

    // The slot sockets live as long as the server and are connected once
    // here: reusing a slot must not add a second notification path.
    for (int slot = 0; slot < slotCount; ++slot) {
        auto *socket = new QTcpSocket(this);
        m_clientSockets[slot] = socket;
        connect(socket, &QTcpSocket::disconnected, this, [this, slot] { connectionClosed(slot); });
        connect(socket, &QTcpSocket::readyRead, this, [this, slot] { requestReceived(slot); });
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
    if (port < 0 || port > highestPort) {
        m_listenError = QStringLiteral("port %1 is outside 0 to %2").arg(port).arg(highestPort);
    } else if (!listen(QHostAddress::Any, static_cast<quint16>(port))) {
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

void MyServerSocket::setMaxPendingBytes(qint64 bytes)
{
    m_maxPendingBytes = qMax<qint64>(0, bytes);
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

void MyServerSocket::incomingConnection(qintptr socketDescriptor)
{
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
        const int slot = firstIdleSlot();
        if (slot < 0) {
            const int victim = m_nextToClose;
            m_nextToClose = (victim + 1) % slotCount;
            m_lastDisplaced = victim;
            closeByServer(victim, false);
            m_displaceTimer.start();
            return;
        }
        const qintptr descriptor = m_queue.front();
        dequeueFront();
        accept(slot, descriptor);
    }
}

void MyServerSocket::displaceDelayElapsed()
{
    if (m_queue.empty())
        return;
    const qintptr descriptor = m_queue.front();
    dequeueFront();
    const int slot = firstIdleSlot();
    if (slot >= 0) {
        accept(slot, descriptor);
    } else {
        // The displaced client is still taking its last output: the newcomer
        // goes, and the displaced client, having had its time, is cut off so
        // that a client that never reads cannot hold the slot for good.
        refuse(descriptor);
        if (m_lastDisplaced >= 0 && m_closedByServer[m_lastDisplaced])
            closeByServer(m_lastDisplaced, true);
    }
    m_lastDisplaced = -1;
    serveQueue();
}

void MyServerSocket::accept(int slot, qintptr socketDescriptor)
{
    QTcpSocket *socket = m_clientSockets[slot];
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
    m_bytesSent[slot] = 0;
    emit connected();
}

void MyServerSocket::closeByServer(int slot, bool abortAtOnce)
{
    if (!isBusy(slot))
        return;
    m_closedByServer[slot] = true;
    QTcpSocket *socket = m_clientSockets[slot];
    if (abortAtOnce)
        socket->abort();
    else
        socket->disconnectFromHost();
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
    emit request(static_cast<unsigned char>(burst.front()));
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
            dropped << QStringLiteral("###TCP client %1:%2 dropped: not reading, more than %3 bytes pending")
                           .arg(addressText(*socket))
                           .arg(socket->peerPort())
                           .arg(m_maxPendingBytes);
            closeByServer(slot, true);
            continue;
        }
        const qint64 written = socket->write(data, static_cast<qint64>(length));
        if (written > 0)
            m_bytesSent[slot] += written;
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

QString MyServerSocket::addressText(const QTcpSocket &socket)
{
    const QHostAddress address = socket.peerAddress();
    // The server listens on both protocols, so IPv4 clients show up as
    // IPv4-mapped IPv6 addresses; operators know them in dotted form.
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4).toString() : address.toString();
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
        QString text = QStringLiteral("No.%1: addr=%2").arg(n + 1).arg(addressText(socket));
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
