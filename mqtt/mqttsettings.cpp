#include "mqttsettings.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {
const char *const UrlOption = "mqtt";
const char *const CaOption = "mqtt-ca";
const char *const CredentialsOption = "mqtt-credentials";
const char *const PrefixOption = "mqtt-prefix";
const char *const QueueOption = "mqtt-queue";

const char *const PlainScheme = "mqtt";
const char *const TlsScheme = "mqtts";
const char *const UsernameKey = "username";
const char *const PasswordKey = "password";
const char *const UsernameVariable = "BSENSOR_MQTT_USERNAME";
const char *const PasswordVariable = "BSENSOR_MQTT_PASSWORD";
const char *const DefaultPrefix = "bsensor/node%1";
// A credentials file is a few short lines; anything larger is not one.
constexpr qint64 MaxCredentialsBytes = 4096;

QString name(const char *option)
{
    return QLatin1String(option);
}

bool fail(QString *error, const char *option, const QString &reason)
{
    *error = QStringLiteral("--") + name(option) + QStringLiteral(": ") + reason;
    return false;
}
} // namespace

QList<QCommandLineOption> MqttSettings::options()
{
    return {
        QCommandLineOption(name(UrlOption),
                           QStringLiteral("Publish cycles and events to this MQTT broker "
                                          "(mqtt://HOST:PORT or mqtts://HOST:PORT)."),
                           QStringLiteral("URL")),
        QCommandLineOption(name(CaOption),
                           QStringLiteral("Certificate authority (PEM) for mqtts:// "
                                          "(default: the system's)."),
                           QStringLiteral("FILE")),
        QCommandLineOption(name(CredentialsOption),
                           QStringLiteral("MQTT user name and password: lines username=... and "
                                          "password=..., readable by the owner only (default: "
                                          "BSENSOR_MQTT_USERNAME, BSENSOR_MQTT_PASSWORD)."),
                           QStringLiteral("FILE")),
        QCommandLineOption(name(PrefixOption),
                           QStringLiteral("MQTT topic prefix (default bsensor/node<ID>)."),
                           QStringLiteral("PREFIX")),
        QCommandLineOption(name(QueueOption),
                           QStringLiteral("Cycles kept while the MQTT broker is away (default "
                                          "%1); the oldest go first.")
                               .arg(DefaultQueueCycles),
                           QStringLiteral("N")),
    };
}

bool MqttSettings::read(const QCommandLineParser &parser, QString *error)
{
    *this = MqttSettings();
    const bool given = parser.isSet(name(UrlOption));
    if (!given) {
        for (const char *option : {CaOption, CredentialsOption, PrefixOption, QueueOption}) {
            if (parser.isSet(name(option)))
                return fail(error, option, QStringLiteral("needs --mqtt URL"));
        }
        return true;
    }
    if (!readUrl(parser, error) || !readCa(parser, error))
        return false;
    if (parser.isSet(name(CredentialsOption))) {
        if (!readCredentials(parser.value(name(CredentialsOption)), error))
            return false;
    } else {
        username = qEnvironmentVariable(UsernameVariable);
        password = qEnvironmentVariable(PasswordVariable);
    }
    return readPrefix(parser, error) && readQueue(parser, error);
}

bool MqttSettings::readUrl(const QCommandLineParser &parser, QString *error)
{
    const QString urlText = parser.value(name(UrlOption));
    const QUrl url(urlText, QUrl::StrictMode);
    const QString scheme = url.scheme();
    const bool knownScheme = scheme == name(PlainScheme) || scheme == name(TlsScheme);
    const bool bare = url.userInfo().isEmpty() && (url.path().isEmpty() || url.path() == "/")
                      && !url.hasQuery() && !url.hasFragment();
    if (!url.isValid() || !knownScheme || url.host().isEmpty() || !bare || url.port() == 0)
        return fail(
            error, UrlOption,
            QStringLiteral("\"%1\" is not mqtt://HOST:PORT or mqtts://HOST:PORT").arg(urlText));
    tls = scheme == name(TlsScheme);
    host = url.host();
    port = url.port(tls ? DefaultTlsPort : DefaultPort);
    return true;
}

bool MqttSettings::readCa(const QCommandLineParser &parser, QString *error)
{
    if (!parser.isSet(name(CaOption)))
        return true;
    caFile = parser.value(name(CaOption));
    if (!tls)
        return fail(error, CaOption, QStringLiteral("needs an mqtts:// URL"));
    QFile ca(caFile);
    if (!ca.open(QIODevice::ReadOnly))
        return fail(error, CaOption,
                    QStringLiteral("cannot read %1: %2").arg(caFile, ca.errorString()));
    return true;
}

bool MqttSettings::readPrefix(const QCommandLineParser &parser, QString *error)
{
    if (!parser.isSet(name(PrefixOption)))
        return true;
    prefix = parser.value(name(PrefixOption));
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    if (prefix.isEmpty() || prefix.contains(QLatin1Char('+')) || prefix.contains(QLatin1Char('#'))
        || prefix.contains(QChar(0)))
        return fail(error, PrefixOption,
                    QStringLiteral("\"%1\" is not a topic prefix (no +, # or empty)")
                        .arg(parser.value(name(PrefixOption))));
    return true;
}

bool MqttSettings::readQueue(const QCommandLineParser &parser, QString *error)
{
    if (!parser.isSet(name(QueueOption)))
        return true;
    const QString text = parser.value(name(QueueOption));
    bool ok = false;
    queueCycles = text.toInt(&ok);
    if (!ok || queueCycles < 1 || queueCycles > MaxQueueCycles)
        return fail(error, QueueOption,
                    QStringLiteral("\"%1\" is not a number of cycles (1 to %2)")
                        .arg(text)
                        .arg(MaxQueueCycles));
    return true;
}

bool MqttSettings::readCredentials(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(error, CredentialsOption,
                    QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    // A password others can read is no secret; ssh refuses such keys for the same reason.
    const QFileDevice::Permissions open = QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (QFileInfo(path).permissions() & open)
        return fail(error, CredentialsOption,
                    QStringLiteral("%1 can be read by other users (chmod 600 it)").arg(path));
    const QByteArray content = file.read(MaxCredentialsBytes);
    for (const QByteArray &rawLine : content.split('\n')) {
        const QByteArray line = rawLine.endsWith('\r') ? rawLine.chopped(1) : rawLine;
        if (line.trimmed().isEmpty() || line.trimmed().startsWith('#'))
            continue;
        const qsizetype equals = line.indexOf('=');
        const QByteArray key = line.left(equals).trimmed();
        // The value as written: a password may start or end with a blank.
        const QString value = QString::fromUtf8(line.mid(equals + 1));
        if (equals < 0 || (key != UsernameKey && key != PasswordKey))
            return fail(
                error, CredentialsOption,
                QStringLiteral("%1: expected lines username=... and password=...").arg(path));
        (key == UsernameKey ? username : password) = value;
    }
    if (username.isEmpty())
        return fail(error, CredentialsOption, QStringLiteral("%1 names no user").arg(path));
    return true;
}

QString MqttSettings::prefixFor(int nodeId) const
{
    return prefix.isEmpty() ? QString::fromLatin1(DefaultPrefix).arg(nodeId) : prefix;
}

QString MqttSettings::address() const
{
    return QStringLiteral("%1:%2").arg(host).arg(port);
}
