/*
 * Writes HTTP responses through QHttpServerResponder with the same content-type, security and
 * cache headers on each reply. send writes the status, those headers and a Content-Length before
 * the body; sendText and methodNotAllowed build plain-text bodies on top of it, the latter adding
 * an Allow header.
 */
#include "httpreply.h"

#include <QHttpServerRequest>

void HttpReply::writeCommonHeaders(QHttpServerResponder *responder, const QByteArray &contentType)
{
    responder->writeHeader(QByteArrayLiteral("Content-Type"), contentType);
    responder->writeHeader(QByteArrayLiteral("Content-Security-Policy"),
                           QByteArray(ContentSecurityPolicy));
    responder->writeHeader(QByteArrayLiteral("X-Content-Type-Options"),
                           QByteArrayLiteral("nosniff"));
    responder->writeHeader(QByteArrayLiteral("Referrer-Policy"), QByteArrayLiteral("no-referrer"));
    responder->writeHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-store"));
}

void HttpReply::send(const QHttpServerRequest &request, QHttpServerResponder &&responder,
                     QHttpServerResponder::StatusCode status, const QByteArray &contentType,
                     const QByteArray &body)
{
    responder.writeStatusLine(status);
    writeCommonHeaders(&responder, contentType);
    responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(body.size()));
    // For HEAD the Content-Length still gives the full body size while no body bytes are sent.
    responder.writeBody(request.method() == QHttpServerRequest::Method::Head ? QByteArray() : body);
}

void HttpReply::sendText(const QHttpServerRequest &request, QHttpServerResponder &&responder,
                         QHttpServerResponder::StatusCode status, const QString &text)
{
    // The newline is added before UTF-8 encoding, so Content-Length counts bytes, not characters.
    send(request, std::move(responder), status, QByteArray(PlainText),
         (text + QLatin1Char('\n')).toUtf8());
}

void HttpReply::methodNotAllowed(QHttpServerResponder &&responder)
{
    // 19 bytes, which the Content-Length below states.
    const QByteArray body = QByteArrayLiteral("method not allowed\n");
    responder.writeStatusLine(QHttpServerResponder::StatusCode::MethodNotAllowed);
    writeCommonHeaders(&responder, QByteArray(PlainText));
    responder.writeHeader(QByteArrayLiteral("Allow"), QByteArray(AllowedMethods));
    responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(body.size()));
    responder.writeBody(body);
}
