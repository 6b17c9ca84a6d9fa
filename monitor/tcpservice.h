#ifndef TCPSERVICE_H
#define TCPSERVICE_H

#include "cycleoutput.h"
#include "moduleconfig.h"
#include "serveraccess.h"

class MyServerSocket;

// The TCP data service: the listening server, its lines for the operator, and the binary
// data frame of a cycle. A local output of the pipeline: in push mode each cycle goes to
// every client as it completes; in pull mode the last one waits for a client's request.
// Either way a cycle goes out once: what a client gets after that is zeros until the next.
class TcpService : public CycleOutput
{
    Q_OBJECT

public:
    // table: the node's module table, as the session keeps it; the frames follow it.
    TcpService(const ServerAccess &access, const ModuleConfig *table, QObject *parent = nullptr);

    // Listens on the port; a port that cannot be listened on is told, as the operator would
    // otherwise believe the service runs while no client can connect.
    void listen(int port);
    void stop();
    bool isRunning() const { return m_server != nullptr; }
    MyServerSocket *server() const { return m_server; }
    const ServerAccess &access() const { return m_access; }
    void setPullMode(bool pull) { m_pullMode = pull; }
    // The lines of the "Info" button.
    void tellConnections();
    // The cycle waiting to be served, with the modules of the table (a module keeps its
    // readings while it stays in its string and slot), to every client; then its readings are
    // zeros. Nothing happens while the service is stopped; without a valid table a line says
    // so and the readings wait.
    void serve();
    // The cycle waiting to be served (zeros once served).
    const CompletedCycle &servedCycle() const { return m_served; }
    // Forgets the readings waiting to be served.
    void clearServed();
    int clientCount() const;
    quint64 bytesSent() const;

    void takeCycle(const CompletedCycle &cycle) override;

signals:
    // A client's request byte, and the client as "address:port".
    void request(int code, const QString &peer);

private:
    ServerAccess m_access;
    const ModuleConfig *m_table;
    MyServerSocket *m_server = nullptr;
    bool m_pullMode = true;
    CompletedCycle m_served;
};

#endif
