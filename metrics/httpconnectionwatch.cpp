/*
 * Tracks each request on one socket through the states Idle, Header, Body, Streaming and Closing
 * by peeking at bytes before the HTTP server reads them. Header bytes gather until the blank line;
 * the header's Content-Length then sets how many body bytes to skip. An oversize or slow header,
 * any Transfer-Encoding, or a bad length ends in refuse(), which cuts the server off, writes a
 * fixed response and lets the connection linger. One single-shot timer serves the idle, header and
 * linger deadlines in turn, and the state tells timedOut() which one expired.
 */
#include "httpconnectionwatch.h"

#include <QTcpSocket>

namespace {
const QByteArray HeaderEnd = QByteArrayLiteral("\r\n\r\n");

struct Refusal
{
    const char *statusLine;
    const char *text;
};

// BodyRefused falls out of the switch to the shared 413 return below.
Refusal refusalOf(HttpConnectionWatch::Verdict verdict)
{
    switch (verdict) {
    case HttpConnectionWatch::Verdict::HeaderTooLarge:
        return {"431 Request Header Fields Too Large", "request header too large"};
    case HttpConnectionWatch::Verdict::HeaderTimeout:
        return {"408 Request Timeout", "request header too slow"};
    case HttpConnectionWatch::Verdict::BodyRefused:
        break;
    }
    return {"413 Content Too Large", "this endpoint takes no request body"};
}

// Content-Length counts the text plus its newline: "request header too slow" (23 bytes) gives 24.
QByteArray refusalResponse(HttpConnectionWatch::Verdict verdict)
{
    const Refusal refusal = refusalOf(verdict);
    const QByteArray body = QByteArray(refusal.text) + '\n';
    return QByteArray("HTTP/1.1 ") + refusal.statusLine
           + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
           + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// The value of a header field in a complete header, by its lower-case name; empty if absent.
QByteArray fieldValue(const QByteArray &header, const QByteArray &name)
{
    // Splits on LF only; trimmed() removes the CR of a CRLF line. Names are compared trimmed and
    // lower-cased, and the first matching line wins.
    for (const QByteArray &line : header.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}
} // namespace

HttpConnectionWatch::HttpConnectionWatch(QTcpSocket *socket, const Limits &limits)
    : QObject(socket), m_socket(socket), m_limits(limits)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HttpConnectionWatch::timedOut);
    // Made here, before the HTTP server connects its own slot, so takeBytes sees each batch of
    // bytes first.
    connect(socket, &QIODevice::readyRead, this, &HttpConnectionWatch::takeBytes);
    // Output counts as activity only while Idle or in a body; a Header keeps its own deadline, and
    // Streaming has no timer.
    connect(socket, &QIODevice::bytesWritten, this, [this] {
        if (m_state == State::Idle || m_state == State::Body)
            restartIdle();
    });
    restartIdle();
}

void HttpConnectionWatch::setStreaming()
{
    if (m_state == State::Closing)
        return;
    m_state = State::Streaming;
    m_timer.stop();
}

void HttpConnectionWatch::restartIdle()
{
    m_timer.start(m_limits.idleTimeoutMs);
}

// Called before the HTTP server's own slot, so the bytes it is about to read are the unread
// ones now.
void HttpConnectionWatch::takeBytes()
{
    // After a refusal all input is thrown away; a transaction the HTTP server left open is
    // committed first.
    if (m_state == State::Closing) {
        if (m_socket->isTransactionStarted())
            m_socket->commitTransaction();
        m_socket->readAll();
        return;
    }
    // peek leaves the bytes in the socket, so the HTTP server still reads them after this slot
    // returns.
    const QByteArray data = m_socket->peek(m_socket->bytesAvailable());
    qint64 offset = 0;
    while (offset < data.size()) {
        // Body bytes are only counted down: with 10 left and 25 available, 10 are taken, the state
        // returns to Idle and the other 15 begin the next header.
        if (m_state == State::Body) {
            const qint64 taken = qMin(m_bodyLeft, qint64(data.size()) - offset);
            offset += taken;
            m_bodyLeft -= taken;
            if (m_bodyLeft == 0)
                m_state = State::Idle;
            continue;
        }
        if (!takeHeaderBytes(data, &offset))
            return;
    }
    if (m_state == State::Idle)
        restartIdle();
}

bool HttpConnectionWatch::takeHeaderBytes(const QByteArray &data, qint64 *offset)
{
    // A new request after Idle, Body or Streaming switches the timer to the header deadline.
    if (m_state != State::Header) {
        // A stream's connection that sends another request is timed like any other.
        m_state = State::Header;
        m_header.clear();
        m_timer.start(m_limits.headerTimeoutMs);
    }
    const qsizetype before = m_header.size();
    // Starts 3 bytes before the old end so a terminator split across reads is found: with "ab\r\n"
    // held, searchFrom is 1.
    const qsizetype searchFrom = qMax<qsizetype>(0, before - (HeaderEnd.size() - 1));
    // One byte beyond the bound tells a header that is too large.
    m_header += data.mid(*offset, m_limits.maxHeaderBytes + 1 - before);
    const qsizetype end = m_header.indexOf(HeaderEnd, searchFrom);
    if (end < 0) {
        // Reached only through the extra byte: with a bound of 16384, 16385 bytes without a blank
        // line are refused.
        if (m_header.size() > m_limits.maxHeaderBytes) {
            refuse(Verdict::HeaderTooLarge);
            return false;
        }
        *offset = data.size();
        return true;
    }
    // used ends at the blank line; used - before is how many of this read's bytes were header, and
    // truncating drops bytes of a body or next request.
    const qsizetype used = end + HeaderEnd.size();
    *offset += used - before;
    m_header.truncate(used);
    headerEnded();
    // headerEnded() may have refused the request.
    return m_state != State::Closing;
}

void HttpConnectionWatch::headerEnded()
{
    // A Transfer-Encoding body has no length to skip, so any value is refused.
    if (!fieldValue(m_header, "transfer-encoding").isEmpty()) {
        refuse(Verdict::BodyRefused);
        return;
    }
    bool ok = true;
    const QByteArray length = fieldValue(m_header, "content-length");
    // A missing field means no body; the value must parse and lie in 0..maxHeaderBytes, so "-1"
    // and "12abc" are refused.
    m_bodyLeft = length.isEmpty() ? 0 : length.toLongLong(&ok);
    if (!ok || m_bodyLeft < 0 || m_bodyLeft > m_limits.maxHeaderBytes) {
        refuse(Verdict::BodyRefused);
        return;
    }
    m_header.clear();
    m_state = m_bodyLeft > 0 ? State::Body : State::Idle;
    restartIdle();
}

void HttpConnectionWatch::timedOut()
{
    // The linger has ended.
    if (m_state == State::Closing) {
        m_socket->abort();
        m_socket->deleteLater();
        return;
    }
    if (m_state == State::Header) {
        refuse(Verdict::HeaderTimeout);
        return;
    }
    // Idle: nothing is owed, so the connection just ends.
    m_socket->disconnectFromHost();
}

void HttpConnectionWatch::refuse(Verdict verdict)
{
    // Set first, so takeBytes and timedOut() treat everything after this as the refused
    // connection.
    m_state = State::Closing;
    // The HTTP server must not see the rest, nor answer the part it has.
    disconnect(m_socket, &QIODevice::readyRead, nullptr, nullptr);
    // takeBytes alone is connected again, so later input keeps being thrown away.
    connect(m_socket, &QIODevice::readyRead, this, &HttpConnectionWatch::takeBytes);
    if (m_socket->isTransactionStarted())
        m_socket->commitTransaction();
    m_socket->readAll();
    m_socket->write(refusalResponse(verdict));
    m_socket->flush();
    m_timer.start(LingerMs);
    emit refused(verdict);
}
