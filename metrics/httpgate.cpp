/*
 * Accepts TCP connections for the HTTP endpoint and filters them before QTcpServer queues them: a
 * peer the access rules reject is dropped, and once m_open reaches maxConnections a new peer gets
 * a fixed 503 and is closed. Each admitted socket gets an HttpConnectionWatch child and counts in
 * m_open until the socket object is destroyed; it deletes itself on disconnect. Refusals by the
 * gate and by the watches all go through capHit, which reports each kind of cap once per episode.
 */
#include "httpgate.h"

#include "httpconnectionwatch.h"

#include <QTcpSocket>

namespace {
constexpr qint64 BytesPerKiB = 1024;
constexpr int MsPerSecond = 1000;
// Content-Length 22 is "too many connections" (20 bytes) plus CRLF.
const QByteArray BusyResponse = QByteArrayLiteral(
    "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Content-Length: 22\r\nRetry-After: 10\r\nConnection: close\r\n\r\ntoo many connections\r\n");

QString peerText(const QHostAddress &address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4).toString() : address.toString();
}
} // namespace

HttpGate::HttpGate(const ServerAccess &access, const HttpLimits &limits, QObject *parent)
    : QTcpServer(parent), m_access(access), m_limits(limits)
{
}

void HttpGate::markStreaming(QTcpSocket *socket)
{
    // Finds the watch by type among the socket's children; a null socket or one without a watch is
    // ignored.
    if (auto *watch = socket ? socket->findChild<HttpConnectionWatch *>() : nullptr)
        watch->setStreaming();
}

void HttpGate::incomingConnection(qintptr descriptor)
{
    auto *socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    const QHostAddress peer = socket->peerAddress();
    // A rejected peer gets no reply at all.
    if (!m_access.allows(peer)) {
        socket->abort();
        delete socket;
        capHit(NotAllowed, peerText(peer));
        return;
    }
    // Closed at once rather than left waiting: a held descriptor is what the data service
    // would miss.
    if (m_open >= m_limits.maxConnections) {
        // flush sends what the socket takes at once; abort then drops anything still pending.
        socket->write(BusyResponse);
        socket->flush();
        socket->abort();
        delete socket;
        capHit(TooManyConnections, peerText(peer));
        return;
    }
    watch(socket);
    addPendingConnection(socket);
}

void HttpGate::watch(QTcpSocket *socket)
{
    ++m_open;
    // Tied to destruction, so the slot stays counted until the socket object is really gone.
    connect(socket, &QObject::destroyed, this, [this] { --m_open; });
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    const HttpConnectionWatch::Limits limits{m_limits.maxHeaderBytes, m_limits.headerTimeoutMs,
                                             m_limits.idleTimeoutMs};
    auto *connectionWatch = new HttpConnectionWatch(socket, limits);
    const QString peer = peerText(socket->peerAddress());
    connect(connectionWatch, &HttpConnectionWatch::refused, this,
            [this, peer](HttpConnectionWatch::Verdict verdict) {
                switch (verdict) {
                case HttpConnectionWatch::Verdict::HeaderTooLarge:
                    capHit(HeaderTooLarge, peer);
                    break;
                case HttpConnectionWatch::Verdict::HeaderTimeout:
                    capHit(HeaderTimeout, peer);
                    break;
                case HttpConnectionWatch::Verdict::BodyRefused:
                    capHit(BodyRefused, peer);
                    break;
                }
            });
}

QString HttpGate::capText(Cap cap, const QString &peer) const
{
    switch (cap) {
    case NotAllowed:
        return QStringLiteral("HTTP connection from %1 refused (not allowed)").arg(peer);
    case TooManyConnections:
        return QStringLiteral("###HTTP endpoint: %1 connections open, the most it keeps; "
                              "more (the first from %2) are closed at once")
            .arg(QString::number(m_limits.maxConnections), peer);
    case HeaderTooLarge:
        // Integer division: a bound of 16384 bytes reads as 16 KiB.
        return QStringLiteral("###HTTP endpoint: request header from %1 over %2 KiB, answered "
                              "431 and closed")
            .arg(peer, QString::number(m_limits.maxHeaderBytes / BytesPerKiB));
    case HeaderTimeout:
        return QStringLiteral("###HTTP endpoint: request header from %1 not complete within "
                              "%2 s, answered 408 and closed")
            .arg(peer, QString::number(m_limits.headerTimeoutMs / MsPerSecond));
    case BodyRefused:
    case CapCount:
        break;
    }
    // BodyRefused shares this return with the CapCount sentinel.
    return QStringLiteral("###HTTP endpoint: request with a body from %1 refused (413) and "
                          "closed")
        .arg(peer);
}

void HttpGate::capHit(Cap cap, const QString &peer)
{
    Episode &episode = m_episodes[cap];
    // An episode opens on the first hit or after more than EpisodeQuietMs without one; each hit
    // restarts the clock, so hits every 30 s keep one episode open and print one line.
    const bool opens = !episode.lastHit.isValid() || episode.lastHit.elapsed() > EpisodeQuietMs;
    episode.lastHit.start();
    ++episode.hits;
    if (opens)
        emit diagnostic(capText(cap, peer)
                        + QStringLiteral(" (the same within a minute is not reported again)"));
}
