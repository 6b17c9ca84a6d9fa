/*
 * Wraps the socket server as an output of the cycle pipeline. listen() creates the server and
 * forwards its connection, refusal and request signals as diagnostics or as request(). takeCycle()
 * stores the newest cycle, and in push mode serve() sends it at once. serve() lays the stored
 * cycle out against the module table, encodes one frame, sends it to every client and then zeroes
 * the readings. After stop() deletes the server, serve() does nothing and clientCount() and
 * bytesSent() give 0.
 */
#include "tcpservice.h"

#include "cyclecollector.h"
#include "dataframe.h"
#include "myserversocket.h"

TcpService::TcpService(const ServerAccess &access, const ModuleConfig *table, QObject *parent)
    : CycleOutput(parent), m_access(access), m_table(table)
{
}

void TcpService::listen(int port)
{
    // The server is a child of the service, so it also goes when the service is destroyed.
    m_server = new MyServerSocket(port, m_access, this);
    connect(m_server, &MyServerSocket::connected, this,
            [this] { emit diagnostic(QStringLiteral("TCP connection opened")); });
    connect(m_server, &MyServerSocket::disconnected, this,
            [this] { emit diagnostic(QStringLiteral("TCP connection closed")); });
    connect(m_server, &MyServerSocket::request, this, &TcpService::request);
    connect(m_server, &MyServerSocket::clientDropped, this, &TcpService::diagnostic);
    connect(m_server, &MyServerSocket::connectionRefused, this, &TcpService::diagnostic);
    if (!m_server->isListening())
        emit diagnostic(QStringLiteral("###Failed to listen on TCP port ") + QString::number(port)
                        + QStringLiteral(": ") + m_server->listenError());
}

void TcpService::stop()
{
    delete m_server;
    m_server = nullptr;
}

void TcpService::tellConnections()
{
    if (!m_server) {
        emit diagnostic(QStringLiteral("TCP-server not active"));
        return;
    }
    const int count = m_server->connectionCount();
    emit diagnostic(QStringLiteral("TCP-server: number of connections = ")
                    + QString::number(count));
    for (int i = 0; i < count; ++i)
        emit diagnostic(m_server->connectionInfo(i));
}

void TcpService::takeCycle(const CompletedCycle &cycle)
{
    // Any cycle still waiting is replaced, so a pull request always gets the newest cycle.
    m_served = cycle;
    if (!m_pullMode)
        serve();
}

void TcpService::clearServed()
{
    CycleCollector::clearReadings(&m_served);
}

void TcpService::serve()
{
    if (!m_server)
        return;
    // Returning before the readings are cleared keeps them, so a later serve() can send them once
    // the table is valid.
    if (!m_table->configValid) {
        emit diagnostic(QStringLiteral("###No valid B-sensor configuration read (yet)"));
        return;
    }
    CycleCollector::layOut(&m_served, *m_table);
    const QByteArray frame = DataFrame::encode(m_served);
    if (!frame.isEmpty())
        m_server->sendToAll(frame.constData(), static_cast<uint>(frame.size()));
    // After this, a request before the next cycle gets a frame of zeros; each cycle's readings go
    // out only once.
    CycleCollector::clearReadings(&m_served);
}

int TcpService::clientCount() const
{
    return m_server ? m_server->connectionCount() : 0;
}

quint64 TcpService::bytesSent() const
{
    return m_server ? m_server->totalBytesSent() : 0;
}
