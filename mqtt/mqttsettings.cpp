/*
 * Turns the command line into MQTT settings: options() declares the flags, and read() resets every
 * field to its default, then checks each option in turn and stops at the first problem with a
 * one-line message built by fail(). The URL is read first because the CA check depends on the tls
 * flag it sets. Credentials come from the --mqtt-credentials file, else from the service's
 * credentials folder, else from two environment variables. The remaining helpers derive the
 * per-node topic prefix and the host:port text from the fields read.
 */
#include "mqttsettings.h"

#include "bytesize.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
// Option names without the leading dashes; fail() adds "--" when it names one in a message.
const char *const UrlOption = "mqtt";
const char *const CaOption = "mqtt-ca";
const char *const CredentialsOption = "mqtt-credentials";
const char *const PrefixOption = "mqtt-prefix";
const char *const QueueOption = "mqtt-queue";
const char *const QueueBytesOption = "mqtt-queue-bytes";

const char *const PlainScheme = "mqtt";
const char *const TlsScheme = "mqtts";
const char *const UsernameKey = "username";
const char *const PasswordKey = "password";
// Read only when neither a credentials file nor the service's credential file exists.
const char *const UsernameVariable = "BSENSOR_MQTT_USERNAME";
const char *const PasswordVariable = "BSENSOR_MQTT_PASSWORD";
const char *const DefaultPrefix = "bsensor/node%1";
// A credentials file is a few short lines; anything larger is not one.
constexpr qint64 MaxCredentialsBytes = 4096;
// Used to print a rejected code point as at least four uppercase hex digits after "U+".
constexpr int CodePointDigits = 4;
constexpr int HexBase = 16;

// Wraps an option or key constant as a QString, for the parser's lookups and for messages.
QString name(const char *option)
{
    return QLatin1String(option);
}

// Always returns false, so that callers can write "return fail(...)".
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
        QCommandLineOption(name(QueueBytesOption),
                           QStringLiteral("Memory the MQTT queue may take, e.g. 64M or 1G "
                                          "(default 256M); the oldest go first."),
                           QStringLiteral("SIZE")),
    };
}

bool MqttSettings::read(const QCommandLineParser &parser, QString *error)
{
    *this = MqttSettings();
    // With no --mqtt the fields stay at the defaults just set, so host is empty and enabled() is
    // false.
    const bool given = parser.isSet(name(UrlOption));
    // Any other MQTT option without a URL is an error; the first one set, in this order, is the
    // one named.
    if (!given) {
        for (const char *option :
             {CaOption, CredentialsOption, PrefixOption, QueueOption, QueueBytesOption}) {
            if (parser.isSet(name(option)))
                return fail(error, option, QStringLiteral("needs --mqtt URL"));
        }
        return true;
    }
    // The && chain stops at the first failure, so fields after it keep their defaults; readUrl
    // must come before readCa, which checks tls.
    return readUrl(parser, error) && readCa(parser, error) && readCredentialSources(parser, error)
           && readPrefix(parser, error) && readQueue(parser, error)
           && readQueueBytes(parser, error);
}

bool MqttSettings::readCredentialSources(const QCommandLineParser &parser, QString *error)
{
    // An explicit file wins, and its errors are final: there is no fallback to the other sources.
    if (parser.isSet(name(CredentialsOption)))
        return readCredentials(parser.value(name(CredentialsOption)), error);
    // The service's credential (systemd's LoadCredential=), when there is one.
    const QString folder = qEnvironmentVariable(CredentialsDirectoryVariable);
    if (!folder.isEmpty()) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(CredentialName);
        // A folder without the credential file falls through to the environment; a file that
        // exists but fails any check is an error.
        if (QFileInfo::exists(path))
            return readCredentials(path, error);
    }
    // Unset variables leave both empty, which is accepted here, unlike a file that names no user.
    username = qEnvironmentVariable(UsernameVariable);
    password = qEnvironmentVariable(PasswordVariable);
    return true;
}

bool MqttSettings::readUrl(const QCommandLineParser &parser, QString *error)
{
    const QString urlText = parser.value(name(UrlOption));
    // StrictMode makes malformed text invalid rather than repaired, so the isValid() check below
    // can catch it.
    const QUrl url(urlText, QUrl::StrictMode);
    const QString scheme = url.scheme();
    const bool knownScheme = scheme == name(PlainScheme) || scheme == name(TlsScheme);
    // Bare means no user info, no path beyond "/", no query and no fragment, so credentials can
    // never come from the URL.
    const bool bare = url.userInfo().isEmpty() && (url.path().isEmpty() || url.path() == "/")
                      && !url.hasQuery() && !url.hasFragment();
    // port() is -1 when none is written, which passes; only an explicit port 0 is refused.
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
    // Stored before the tls check; a failing read() leaves the settings unusable either way.
    caFile = parser.value(name(CaOption));
    if (!tls)
        return fail(error, CaOption, QStringLiteral("needs an mqtts:// URL"));
    // Opened only to prove the file readable at startup; the QFile closes it on return.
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
    // Trailing slashes go, so "site/a//" becomes "site/a" and topics get no empty level.
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    const QString problem = prefixProblem(prefix);
    if (problem.isEmpty())
        return true;
    // A prefix too long to be a topic is not worth repeating in full.
    if (prefix.toUtf8().size() + LongestLeafBytes > MaxTopicBytes)
        return fail(error, PrefixOption, problem);
    // Quotes the value as the user typed it, trailing slashes included.
    return fail(error, PrefixOption,
                QStringLiteral("\"%1\" %2").arg(parser.value(name(PrefixOption)), problem));
}

QString MqttSettings::prefixProblem(const QString &prefix)
{
    // An empty prefix here means only slashes were given, for instance "/".
    if (prefix.isEmpty() || prefix.contains(QLatin1Char('+')) || prefix.contains(QLatin1Char('#')))
        return QStringLiteral("is not a topic prefix (no +, # or empty)");
    const qsizetype bytes = prefix.toUtf8().size();
    // For example 65525 bytes plus the 11-byte longest leaf makes 65536, over the limit; 65524
    // bytes is the most allowed.
    if (bytes + LongestLeafBytes > MaxTopicBytes)
        return QStringLiteral("a prefix of %1 bytes (UTF-8) makes topics longer than %2 bytes; "
                              "at most %3")
            .arg(bytes)
            .arg(MaxTopicBytes)
            .arg(MaxTopicBytes - LongestLeafBytes);
    // MQTT forbids NUL and lone surrogates in topics and advises against control and
    // non-characters, which brokers may refuse: the publisher would then send nothing.
    for (const char32_t code : prefix.toUcs4()) {
        // Lone surrogates stay separate code points in toUcs4(), so isSurrogate() sees them; the
        // message names them "a non-character".
        const bool control = QChar::category(code) == QChar::Other_Control;
        const bool surrogate = QChar::isSurrogate(code);
        if (!control && !surrogate && !QChar::isNonCharacter(code))
            continue;
        const QString what = control ? QStringLiteral("a control character")
                                     : QStringLiteral("a non-character");
        // For example code 0x1F prints as "U+001F"; codes above 0xFFFF take more digits.
        return QStringLiteral("holds %1 (U+%2)")
            .arg(what, QStringLiteral("%1")
                           .arg(uint(code), CodePointDigits, HexBase, QLatin1Char('0'))
                           .toUpper());
    }
    return QString();
}

bool MqttSettings::readQueue(const QCommandLineParser &parser, QString *error)
{
    if (!parser.isSet(name(QueueOption)))
        return true;
    const QString text = parser.value(name(QueueOption));
    bool ok = false;
    // toInt() sets ok to false on text that is not a number or does not fit an int.
    queueCycles = text.toInt(&ok);
    if (!ok || queueCycles < 1 || queueCycles > MaxQueueCycles)
        return fail(error, QueueOption,
                    QStringLiteral("\"%1\" is not a number of cycles (1 to %2)")
                        .arg(text)
                        .arg(MaxQueueCycles));
    return true;
}

bool MqttSettings::readQueueBytes(const QCommandLineParser &parser, QString *error)
{
    if (!parser.isSet(name(QueueBytesOption)))
        return true;
    const QString text = parser.value(name(QueueBytesOption));
    // Any result below MinQueueBytes (1 MiB) is rejected, so every accepted bound is at least
    // that.
    queueBytes = ByteSize::parse(text);
    if (queueBytes < MinQueueBytes)
        return fail(error, QueueBytesOption,
                    QStringLiteral("\"%1\" is not a size like 64M or 1G (at least 1M)").arg(text));
    return true;
}

bool MqttSettings::readCredentials(const QString &path, QString *error)
{
    const QByteArray localPath = QFile::encodeName(path);
    // Looked at before it is opened, and opened without waiting: a FIFO or a device in its
    // place must not hold up the start.
    // Where it cannot be looked at, the open below tells why.
    struct stat before = {};
    // A failed stat is not reported here: the open below gives the reason.
    if (::stat(localPath.constData(), &before) == 0 && !S_ISREG(before.st_mode))
        return fail(error, CredentialsOption, QStringLiteral("%1 is not a regular file").arg(path));
    // O_NONBLOCK keeps a FIFO from blocking the open; O_CLOEXEC keeps the descriptor out of child
    // processes.
    const int descriptor = ::open(localPath.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    QFile file;
    struct stat opened = {};
    // The reason is taken from errno before close(), which could change it.
    if (descriptor < 0 || ::fstat(descriptor, &opened) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        if (descriptor >= 0)
            ::close(descriptor);
        return fail(error, CredentialsOption,
                    QStringLiteral("cannot read %1: %2").arg(path, reason));
    }
    // From here the QFile owns the descriptor and closes it on every return below.
    file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    // Checked again on the opened file, since the path may have been replaced after the first
    // stat.
    if (!S_ISREG(opened.st_mode))
        return fail(error, CredentialsOption, QStringLiteral("%1 is not a regular file").arg(path));
    // A password others can read is no secret, and one they can change lets them choose the
    // broker's user; ssh refuses such keys for the same reasons.
    if (opened.st_mode & (S_IRGRP | S_IROTH))
        return fail(error, CredentialsOption,
                    QStringLiteral("%1 can be read by other users (chmod 600 it)").arg(path));
    if (opened.st_mode & (S_IWGRP | S_IWOTH))
        return fail(error, CredentialsOption,
                    QStringLiteral("%1 can be changed by other users (chmod 600 it)").arg(path));
    // At most 4096 bytes are read; anything beyond is ignored.
    const QByteArray content = file.read(MaxCredentialsBytes);
    for (const QByteArray &rawLine : content.split('\n')) {
        // Accepts CRLF line ends by dropping a final carriage return.
        const QByteArray line = rawLine.endsWith('\r') ? rawLine.chopped(1) : rawLine;
        // Blank lines and lines starting with "#" after blanks are skipped.
        if (line.trimmed().isEmpty() || line.trimmed().startsWith('#'))
            continue;
        // With no "=" this is -1, so left() yields the whole line; the equals < 0 test below
        // rejects it.
        const qsizetype equals = line.indexOf('=');
        const QByteArray key = line.left(equals).trimmed();
        // The value as written: a password may start or end with a blank.
        const QString value = QString::fromUtf8(line.mid(equals + 1));
        // One bad line fails the whole file; a key given twice keeps its last value.
        if (equals < 0 || (key != UsernameKey && key != PasswordKey))
            return fail(
                error, CredentialsOption,
                QStringLiteral("%1: expected lines username=... and password=...").arg(path));
        (key == UsernameKey ? username : password) = value;
    }
    // An empty or missing password is accepted; only the user is required.
    if (username.isEmpty())
        return fail(error, CredentialsOption, QStringLiteral("%1 names no user").arg(path));
    return true;
}

QString MqttSettings::prefixFor(int nodeId) const
{
    // For example node 7 with no --mqtt-prefix gives "bsensor/node7"; a given prefix is the same
    // for every node.
    return prefix.isEmpty() ? QString::fromLatin1(DefaultPrefix).arg(nodeId) : prefix;
}

QString MqttSettings::address() const
{
    // For example "broker.local:8883".
    return QStringLiteral("%1:%2").arg(host).arg(port);
}
