#ifndef HTTPCONNECTIONWATCH_H
#define HTTPCONNECTIONWATCH_H

#include <QByteArray>
#include <QObject>
#include <QTimer>

class QTcpSocket;

// Watches one HTTP connection from its first byte, ahead of the HTTP server that reads it:
// where each request's header ends, how large it grew and how long it took, and whether the
// connection sits idle. A request beyond the bounds is answered here (431, 408, 413), the
// connection closed, and the HTTP server never sees the rest. Requests may carry no body
// larger than a header: nothing on this endpoint takes one.
class HttpConnectionWatch : public QObject
{
    Q_OBJECT

public:
    enum class Verdict { HeaderTooLarge, HeaderTimeout, BodyRefused };

    struct Limits
    {
        qint64 maxHeaderBytes = 0;
        int headerTimeoutMs = 0;
        int idleTimeoutMs = 0;
    };

    // After the response to a refused request went out, the connection stays this long, its
    // input thrown away, so that the client reads the response before the close.
    static constexpr int LingerMs = 500;

    // A child of the socket; connects to it before anything else does.
    HttpConnectionWatch(QTcpSocket *socket, const Limits &limits);

    // The connection carries a live stream now: no idle time-out.
    void setStreaming();

signals:
    void refused(HttpConnectionWatch::Verdict verdict);

private:
    enum class State { Idle, Header, Body, Streaming, Closing };

    void takeBytes();
    // Consumes header bytes from data at *offset; false once the request was refused.
    bool takeHeaderBytes(const QByteArray &data, qint64 *offset);
    void headerEnded();
    void timedOut();
    void refuse(Verdict verdict);
    void restartIdle();

    QTcpSocket *m_socket;
    Limits m_limits;
    State m_state = State::Idle;
    QByteArray m_header;
    qint64 m_bodyLeft = 0;
    QTimer m_timer;
};

#endif
