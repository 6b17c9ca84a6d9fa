/*
 * Keeps the sockets that have been turned into server-sent-event streams and writes each event to
 * all of them. add() writes the status line, headers, retry time and first events, then lists the
 * socket. send() walks the list, dropping closed sockets, and write() aborts any socket whose
 * queued bytes would pass MaxBacklogBytes. The keep-alive timer runs only while at least one
 * socket is listed: add() starts it and send() stops it once the list is empty.
 */
#include "livechannel.h"

#include "httpgate.h"
#include "httpreply.h"

#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

namespace {
// After a drop, further drops within this quiet time are counted but not reported again.
constexpr qint64 DropEpisodeQuietMs = 60000;
// An event rather than a comment: a page's script sees events only.
const QByteArray KeepAliveEvent = QByteArrayLiteral("event: ping\ndata: {}\n\n");
} // namespace

LiveChannel::LiveChannel(QObject *parent) : QObject(parent)
{
    m_keepAlive.setInterval(KeepAliveMs);
    connect(&m_keepAlive, &QTimer::timeout, this, [this] { send(KeepAliveEvent); });
}

QByteArray LiveChannel::eventText(const char *name, const QJsonObject &data)
{
    return QByteArray("event: ") + name
           + "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) + "\n\n";
}

void LiveChannel::add(QHttpServerResponder &&responder, const QByteArray &firstEvents)
{
    QTcpSocket *socket = responder.socket();
    responder.writeStatusLine(QHttpServerResponder::StatusCode::Ok);
    HttpReply::writeCommonHeaders(&responder, QByteArrayLiteral("text/event-stream"));
    // No length: the stream ends when the connection does.
    responder.writeBody(QByteArray("retry: ") + QByteArray::number(RetryMs) + "\n\n" + firstEvents);
    HttpGate::markStreaming(socket);
    m_clients.append(socket);
    if (!m_keepAlive.isActive())
        m_keepAlive.start();
}

void LiveChannel::send(const QByteArray &event)
{
    // Walks backwards so that removeAt(i) does not shift the entries still to be visited.
    for (qsizetype i = m_clients.size() - 1; i >= 0; --i) {
        QTcpSocket *socket = m_clients.at(i);
        // A QPointer turns null once its socket is deleted; an aborted or closed socket stays
        // listed until this check removes it.
        if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
            m_clients.removeAt(i);
            continue;
        }
        write(socket, event);
    }
    if (m_clients.isEmpty())
        m_keepAlive.stop();
}

void LiveChannel::write(QTcpSocket *socket, const QByteArray &bytes)
{
    // For example, with 500 KiB still queued, a 20 KiB event makes 520 KiB, past the 512 KiB
    // bound, so the socket is aborted instead of buffering more.
    if (socket->bytesToWrite() + bytes.size() <= MaxBacklogBytes) {
        socket->write(bytes);
        return;
    }
    ++m_dropped;
    const QString peer = socket->peerAddress().toString();
    socket->abort();
    // Decided before start() resets the timer, so a steady trickle of drops keeps the episode open
    // and is reported only once.
    const bool opens = !m_lastDrop.isValid() || m_lastDrop.elapsed() > DropEpisodeQuietMs;
    m_lastDrop.start();
    if (opens)
        emit diagnostic(QStringLiteral("###Web view: the page at %1 stopped reading its live "
                                       "updates and was dropped; it connects again when it "
                                       "reads (the same within a minute is not reported again)")
                            .arg(peer));
}
