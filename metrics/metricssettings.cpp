#include "metricssettings.h"

#include <QCommandLineParser>

namespace {
// --metrics was the endpoint's first name, from when it served only /metrics and /healthz.
const char *const OptionName = "http";
const char *const OldOptionName = "metrics";

const char *const LoopbackName = "localhost";

// The host part: an IPv4 address (127.0.0.1), an IPv6 address in brackets ([::1]),
// "localhost" (127.0.0.1 only: no name lookup, which could give another address), or nothing:
// every interface, IPv4 and IPv6, as other exporters take ":PORT".
bool parseHost(QString host, QHostAddress *address)
{
    if (host.isEmpty()) {
        *address = QHostAddress(QHostAddress::Any);
        return true;
    }
    if (host == QLatin1String(LoopbackName)) {
        *address = QHostAddress(QHostAddress::LocalHost);
        return true;
    }
    const bool bracketed = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'));
    if (bracketed)
        host = host.mid(1, host.size() - 2);
    const QHostAddress parsed(host);
    const QAbstractSocket::NetworkLayerProtocol expected = bracketed
                                                               ? QAbstractSocket::IPv6Protocol
                                                               : QAbstractSocket::IPv4Protocol;
    if (parsed.isNull() || parsed.protocol() != expected)
        return false;
    *address = parsed;
    return true;
}

// HOST:PORT with a host as parseHost() takes it. Port 0 would let the system choose, and
// nobody could find the endpoint.
bool parseEndpoint(const QString &text, QHostAddress *address, quint16 *port)
{
    const int colon = int(text.lastIndexOf(QLatin1Char(':')));
    QHostAddress parsed;
    if (colon < 0 || !parseHost(text.left(colon), &parsed))
        return false;
    // Digits only: toUInt() would also take a sign or surrounding blanks.
    const QString portText = text.mid(colon + 1);
    bool ok = !portText.isEmpty();
    for (const QChar c : portText)
        ok = ok && c.isDigit() && c.unicode() < 0x80;
    const uint number = ok ? portText.toUInt(&ok) : 0;
    if (!ok || number == 0 || number > 65535)
        return false;
    *address = parsed;
    *port = quint16(number);
    return true;
}
} // namespace

QList<QCommandLineOption> MetricsSettings::options()
{
    return {QCommandLineOption(
        QStringList{QLatin1String(OptionName), QLatin1String(OldOptionName)},
        QStringLiteral("Serve the live web view, its JSON API, /healthz and Prometheus /metrics "
                       "over HTTP on this address and port: 127.0.0.1:9187, [::1]:9187, "
                       "localhost:9187 (127.0.0.1 only) or :9187 (every interface, IPv4 and "
                       "IPv6) (default: off). The --allow rules apply."),
        QStringLiteral("ADDR:PORT"))};
}

bool MetricsSettings::read(const QCommandLineParser &parser, QString *error)
{
    address.clear();
    port = 0;
    const QString name = QLatin1String(OptionName);
    if (!parser.isSet(name))
        return true;
    const QString text = parser.value(name);
    if (parseEndpoint(text, &address, &port))
        return true;
    address.clear();
    port = 0;
    // Named as the operator wrote it.
    const QString given = parser.optionNames().contains(QLatin1String(OldOptionName))
                              ? QLatin1String(OldOptionName)
                              : QLatin1String(OptionName);
    *error = QStringLiteral("--%2: \"%1\" is not ADDR:PORT (such as 127.0.0.1:9187, "
                            "[::1]:9187, localhost:9187 or :9187, port 1 to 65535)")
                 .arg(text, given);
    return false;
}

QString MetricsSettings::endpointText() const
{
    // Strictly: the tolerant comparison takes 0.0.0.0 and [::] for it too.
    if (address.isEqual(QHostAddress(QHostAddress::Any), QHostAddress::StrictConversion))
        return QLatin1Char(':') + QString::number(port);
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                             : address.toString();
    return host + QLatin1Char(':') + QString::number(port);
}
