#ifndef STANDINBUSSERVER_H
#define STANDINBUSSERVER_H

#include <QThread>

#include <memory>

class QTcpServer;

// Stands in for the virtual bus server of another process: accepts the layer's client
// on its own thread and can drop it, as when that process ends.
class StandInBusServer
{
public:
    StandInBusServer();
    ~StandInBusServer();

    StandInBusServer(const StandInBusServer &) = delete;
    StandInBusServer &operator=(const StandInBusServer &) = delete;

    // Listens on a free local port; returns it, or 0 on failure.
    quint16 listen();
    int clientCount();
    // Closes every client connection after a delay; returns at once.
    void dropClientsLater(int delayMs);

private:
    QThread m_thread;
    std::unique_ptr<QObject> m_context;
    QTcpServer *m_server = nullptr; // child of m_context, on the server's thread
};

#endif
