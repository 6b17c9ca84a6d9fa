#ifndef TCPSERVICE_H
#define TCPSERVICE_H

#include "moduleconfig.h"
#include "serveraccess.h"

#include <QObject>

class MyServerSocket;

// The TCP data service: the listening server, its lines for the operator, and the binary
// data frame of a cycle.
class TcpService : public QObject
{
    Q_OBJECT

public:
    explicit TcpService(const ServerAccess &access, QObject *parent = nullptr);

    // Listens on the port; a port that cannot be listened on is told, as the operator would
    // otherwise believe the service runs while no client can connect.
    void start(int port);
    void stop();
    bool isRunning() const { return m_server != nullptr; }
    MyServerSocket *server() const { return m_server; }
    const ServerAccess &access() const { return m_access; }
    // The lines of the "Info" button.
    void tellConnections();
    // One record per stored module, table order, to every client.
    void sendFrame(const ModuleConfig &config,
                   const int values[MaxStrings][MaxModulesPerString][ChannelsPerModule]);
    int clientCount() const;
    quint64 bytesSent() const;

signals:
    void diagnostic(const QString &line);
    // A client's request byte, and the client as "address:port".
    void request(int code, const QString &peer);

private:
    ServerAccess m_access;
    MyServerSocket *m_server = nullptr;
};

#endif
