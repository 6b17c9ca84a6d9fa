#ifndef HTTPGATE_H
#define HTTPGATE_H

#include "httplimits.h"
#include "serveraccess.h"

#include <QElapsedTimer>
#include <QTcpServer>

class QTcpSocket;

// The listening socket of the HTTP endpoint, and what a service on a plant network must bound
// before the HTTP server sees a byte: who may connect (the --allow rules), how many may be
// connected at once (descriptors stay for the data service), how large a request's header may
// grow and how long it may take to come, and how long a connection may sit idle. Each
// accepted socket is watched from its first byte; the HTTP server reads it after the watch.
class HttpGate : public QTcpServer
{
    Q_OBJECT

public:
    // A cap hit again within this time of the last is the same episode: no new line.
    static constexpr qint64 EpisodeQuietMs = 60000;

    explicit HttpGate(const ServerAccess &access, const HttpLimits &limits,
                      QObject *parent = nullptr);

    int openConnections() const { return m_open; }
    // A socket that now carries a live stream: no idle time-out; its writer bounds it.
    static void markStreaming(QTcpSocket *socket);

signals:
    // An operator's line ("###" for a cap hit, once per episode).
    void diagnostic(const QString &message);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    enum Cap {
        NotAllowed,
        TooManyConnections,
        HeaderTooLarge,
        BodyRefused,
        HeaderTimeout,
        CapCount
    };
    struct Episode
    {
        QElapsedTimer lastHit;
        quint64 hits = 0;
    };

    void watch(QTcpSocket *socket);
    QString capText(Cap cap, const QString &peer) const;
    // Writes the line for a cap hit when it opens an episode.
    void capHit(Cap cap, const QString &peer);

    ServerAccess m_access;
    HttpLimits m_limits;
    int m_open = 0;
    Episode m_episodes[CapCount];
};

#endif
