/*
 * Runs a local TCP server on a private QThread that accepts connections and reads and throws away
 * whatever they send. Each operation runs on that thread through a blocking or queued invokeMethod
 * on m_context. listen must run first, because clientCount and dropClientsLater use m_server,
 * which listen creates.
 */
#include "standinbusserver.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

StandInBusServer::StandInBusServer() : m_context(std::make_unique<QObject>())
{
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

StandInBusServer::~StandInBusServer()
{
    QMetaObject::invokeMethod(
        m_context.get(),
        [this] {
            // Runs on the server's thread, where m_server and its accepted sockets live.
            delete m_server;
            m_server = nullptr;
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

quint16 StandInBusServer::listen()
{
    quint16 port = 0;
    QMetaObject::invokeMethod(
        m_context.get(),
        [this, &port] {
            m_server = new QTcpServer(m_context.get());
            // Accepted sockets stay children of the server, which is how clientCount and
            // dropClientsLater find them again.
            QObject::connect(m_server, &QTcpServer::newConnection, m_server, [this] {
                while (QTcpSocket *client = m_server->nextPendingConnection()) {
                    // What the client says does not matter here.
                    QObject::connect(client, &QTcpSocket::readyRead, client,
                                     [client] { client->readAll(); });
                }
            });
            // Port 0 lets the system choose a port, and serverPort reports it. port stays 0 when
            // listen fails.
            if (m_server->listen(QHostAddress::LocalHost, 0))
                port = m_server->serverPort();
        },
        Qt::BlockingQueuedConnection);
    return port;
}

int StandInBusServer::clientCount()
{
    int count = 0;
    // Counts the server's QTcpSocket children. A dropped client keeps counting until its
    // deleteLater has run on this thread.
    QMetaObject::invokeMethod(
        m_context.get(),
        [this, &count] { count = static_cast<int>(m_server->findChildren<QTcpSocket *>().size()); },
        Qt::BlockingQueuedConnection);
    return count;
}

void StandInBusServer::dropClientsLater(int delayMs)
{
    QMetaObject::invokeMethod(
        m_context.get(),
        [this, delayMs] {
            QTimer::singleShot(delayMs, m_server, [this] {
                const QList<QTcpSocket *> clients = m_server->findChildren<QTcpSocket *>();
                for (QTcpSocket *client : clients) {
                    // abort closes the socket at once without flushing. deleteLater removes it
                    // from the server's children on a later pass of the event loop.
                    client->abort();
                    client->deleteLater();
                }
            });
        },
        Qt::QueuedConnection);
}
