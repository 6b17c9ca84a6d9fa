#ifndef MQTTSETTINGS_H
#define MQTTSETTINGS_H

#include <QCommandLineOption>
#include <QList>
#include <QString>

class QCommandLineParser;

// Where and how the MQTT publisher sends: taken from the command line, the credentials from a
// file or the environment (never from the command line, where every user could read them).
class MqttSettings
{
public:
    static constexpr int DefaultPort = 1883;
    static constexpr int DefaultTlsPort = 8883;
    static constexpr int DefaultQueueCycles = 10000;
    static constexpr int MaxQueueCycles = 1000000;
    static constexpr qint64 DefaultQueueBytes = qint64(256) << 20;
    static constexpr qint64 MinQueueBytes = qint64(1) << 20;
    static constexpr unsigned int DefaultReconnectDelayMaxSeconds = 30;
    static constexpr unsigned int DefaultAnswerTimeoutSeconds = 10;
    // The MQTT limit on a topic in UTF-8 bytes.
    static constexpr int MaxTopicBytes = 65535;
    // The longest leaf the publisher appends to the prefix: "/module/" and a module address,
    // which is one byte on the bus.
    static constexpr int LongestLeafBytes = 11;
    // Where systemd's LoadCredential= puts the service's credentials, and the name of the one
    // read when no --mqtt-credentials is given.
    static constexpr const char *CredentialsDirectoryVariable = "CREDENTIALS_DIRECTORY";
    static constexpr const char *CredentialName = "mqtt";

    static QList<QCommandLineOption> options();
    // False with *error set to one line naming the option ("--mqtt: ...").
    bool read(const QCommandLineParser &parser, QString *error);
    // Reads "username=..." and "password=..." lines; false with *error set when the file
    // cannot be read, is not a regular file, is open to other users or names no user.
    bool readCredentials(const QString &path, QString *error);
    // Why prefix cannot start the topics (empty when it can): too long, a wildcard, a control
    // or non-character. The prefix as taken, without trailing slashes.
    static QString prefixProblem(const QString &prefix);

    bool enabled() const { return !host.isEmpty(); }
    // The topic prefix for a node: the one given, else "bsensor/node<ID>".
    QString prefixFor(int nodeId) const;
    // host:port, for the operator's messages.
    QString address() const;

    QString host;
    int port = DefaultPort;
    bool tls = false;
    // Empty: the system's certificate authorities.
    QString caFile;
    QString username;
    QString password;
    // Empty: the default per node.
    QString prefix;
    int queueCycles = DefaultQueueCycles;
    // What the queue may hold in memory, in bytes; the oldest go first beyond either bound.
    qint64 queueBytes = DefaultQueueBytes;
    // The longest pause between reconnect attempts, in whole seconds as libmosquitto takes
    // them; the restart of a network thread that gave up follows it. No option sets it: the
    // default suits every broker, and test harnesses shorten it so that a returning broker
    // or a few retries take seconds, not half a minute.
    unsigned int reconnectDelayMaxSeconds = DefaultReconnectDelayMaxSeconds;
    // How long a connection attempt may wait for the broker's answer (CONNACK) before it is
    // given up and tried again later; no option sets it either.
    unsigned int answerTimeoutSeconds = DefaultAnswerTimeoutSeconds;

private:
    bool readUrl(const QCommandLineParser &parser, QString *error);
    bool readCa(const QCommandLineParser &parser, QString *error);
    bool readPrefix(const QCommandLineParser &parser, QString *error);
    bool readQueue(const QCommandLineParser &parser, QString *error);
    bool readQueueBytes(const QCommandLineParser &parser, QString *error);
    bool readCredentialSources(const QCommandLineParser &parser, QString *error);
};

#endif
