#ifndef SOAKCLIENTS_H
#define SOAKCLIENTS_H

#include <QList>
#include <QString>
#include <QThread>

#include <array>
#include <atomic>
#include <memory>

class QTcpSocket;

// Three clients of the data server on a thread of their own, as separate programs would
// be: each reads everything it is sent, cuts it into frames of the expected size and
// checks that every frame carries the expected module addresses in order.
class SoakClients
{
public:
    static constexpr int Count = 3;

    SoakClients();
    ~SoakClients();

    SoakClients(const SoakClients &) = delete;
    SoakClients &operator=(const SoakClients &) = delete;

    // Connects all clients; addresses are the modules a frame must list, in order.
    bool connectAll(quint16 port, const QList<qint32> &addresses, int timeoutMs, QString *error);
    // Sends a one-byte request from one client.
    void sendRequest(int client, quint8 code);
    void disconnectAll();

    qint64 frames(int client) const;
    // Frames whose module addresses were not the expected ones.
    qint64 badFrames(int client) const;
    // Bytes received that do not (yet) make a whole frame.
    qint64 pendingBytes(int client) const;
    bool isConnected(int client) const;

private:
    struct Client
    {
        QTcpSocket *socket = nullptr; // child of the context, on the clients' thread
        QByteArray buffer;
        std::atomic<qint64> frames{0};
        std::atomic<qint64> badFrames{0};
        std::atomic<qint64> pendingBytes{0};
        std::atomic<bool> connected{false};
    };

    void take(Client &client);

    QThread m_thread;
    std::unique_ptr<QObject> m_context;
    std::array<Client, Count> m_clients;
    QList<qint32> m_addresses;
    qsizetype m_frameBytes = 0;
};

#endif
