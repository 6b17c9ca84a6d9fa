/*
 * Three TCP sockets live on a worker thread that owns them through a context QObject. Connecting,
 * sending and disconnecting are posted to that thread, and each socket's readyRead runs take
 * there. take cuts the stream into frames of one record per expected address and updates atomic
 * counters, which the getters read from the calling thread. connectAll sets the frame size, so
 * nothing is counted before it runs.
 */
#include "soakclients.h"

#include "dataframe.h"

#include <QTcpSocket>
#include <QtEndian>

SoakClients::SoakClients() : m_context(std::make_unique<QObject>())
{
    m_thread.setObjectName(QStringLiteral("soak-clients"));
    // Sockets created later as children of the context belong to m_thread, so their signals are
    // handled there.
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

SoakClients::~SoakClients()
{
    // The blocking abort finishes before the sockets are deleted on their own thread, and quit
    // comes only after that deletion has run.
    disconnectAll();
    // The sockets are the context's children: they go on their own thread.
    QMetaObject::invokeMethod(
        m_context.get(), [this] { qDeleteAll(m_context->children()); },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

bool SoakClients::connectAll(quint16 port, const QList<qint32> &addresses, int timeoutMs,
                             QString *error)
{
    m_addresses = addresses;
    // Example: 128 addresses make a frame of 128 times RecordSize bytes. With no addresses the
    // size is 0 and take counts nothing.
    m_frameBytes = addresses.size() * DataFrame::RecordSize;
    bool ok = true;
    // Because this call blocks, the lambda can capture ok, error and the locals by reference and
    // set them before the call returns.
    QMetaObject::invokeMethod(
        m_context.get(),
        [&] {
            for (int i = 0; i < Count && ok; ++i) {
                Client &client = m_clients[i];
                client.socket = new QTcpSocket(m_context.get());
                // With the socket as the receiver, take runs on the clients' thread. The captured
                // client refers into m_clients, which is a member and never moves.
                QObject::connect(client.socket, &QTcpSocket::readyRead, client.socket,
                                 [this, &client] { take(client); });
                QObject::connect(client.socket, &QTcpSocket::disconnected, client.socket,
                                 [&client] { client.connected = false; });
                client.socket->connectToHost(QHostAddress::LocalHost, port);
                if (!client.socket->waitForConnected(timeoutMs)) {
                    *error = QStringLiteral("client %1 cannot connect to port %2: %3")
                                 .arg(i + 1)
                                 .arg(port)
                                 .arg(client.socket->errorString());
                    ok = false;
                    // The clients connected before the failure stay connected, and the loop ends.
                    break;
                }
                client.connected = true;
            }
        },
        Qt::BlockingQueuedConnection);
    return ok;
}

void SoakClients::take(Client &client)
{
    client.buffer += client.socket->readAll();
    qsizetype offset = 0;
    // One read may hold several frames, and a frame may span reads. What is left over stays in
    // buffer for the next readyRead.
    while (m_frameBytes > 0 && client.buffer.size() - offset >= m_frameBytes) {
        const char *frame = client.buffer.constData() + offset;
        bool good = true;
        for (qsizetype i = 0; i < m_addresses.size() && good; ++i)
            good = qFromBigEndian<qint32>(frame + i * DataFrame::RecordSize) == m_addresses.at(i);
        if (!good)
            ++client.badFrames;
        // Bad frames are counted in frames as well.
        ++client.frames;
        offset += m_frameBytes;
    }
    client.buffer.remove(0, offset);
    client.pendingBytes = client.buffer.size();
}

void SoakClients::sendRequest(int client, quint8 code)
{
    QMetaObject::invokeMethod(
        m_context.get(),
        [this, client, code] {
            // The call is queued without blocking, so the byte may be written only after
            // sendRequest has returned.
            const char byte = static_cast<char>(code);
            if (QTcpSocket *socket = m_clients[client].socket)
                socket->write(&byte, 1);
        },
        Qt::QueuedConnection);
}

void SoakClients::disconnectAll()
{
    QMetaObject::invokeMethod(
        m_context.get(),
        [this] {
            for (Client &client : m_clients) {
                if (client.socket)
                    client.socket->abort();
                client.connected = false;
            }
        },
        Qt::BlockingQueuedConnection);
}

qint64 SoakClients::frames(int client) const
{
    return m_clients[client].frames;
}

qint64 SoakClients::badFrames(int client) const
{
    return m_clients[client].badFrames;
}

qint64 SoakClients::pendingBytes(int client) const
{
    return m_clients[client].pendingBytes;
}

bool SoakClients::isConnected(int client) const
{
    return m_clients[client].connected;
}
