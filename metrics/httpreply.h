#ifndef HTTPREPLY_H
#define HTTPREPLY_H

#include <QByteArray>
#include <QHttpServerResponder>

class QHttpServerRequest;

// How the HTTP endpoint answers: the same security headers on every response, and HEAD as
// GET without the body.
class HttpReply
{
public:
    // Scripts only from the endpoint's own files: no inline script, nothing from outside.
    static constexpr const char *ContentSecurityPolicy =
        "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
        "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    static constexpr const char *AllowedMethods = "GET, HEAD";
    static constexpr const char *PlainText = "text/plain; charset=utf-8";
    static constexpr const char *Json = "application/json";

    // Also no caching: the files are small, and a page must never run an older script.
    static void writeCommonHeaders(QHttpServerResponder *responder, const QByteArray &contentType);
    // The whole response; the body only for GET.
    static void send(const QHttpServerRequest &request, QHttpServerResponder &&responder,
                     QHttpServerResponder::StatusCode status, const QByteArray &contentType,
                     const QByteArray &body);
    static void sendText(const QHttpServerRequest &request, QHttpServerResponder &&responder,
                         QHttpServerResponder::StatusCode status, const QString &text);
    // 405 with the methods allowed.
    static void methodNotAllowed(QHttpServerResponder &&responder);
};

#endif
