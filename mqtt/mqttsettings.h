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
    static constexpr unsigned int DefaultReconnectDelayMaxSeconds = 30;

    static QList<QCommandLineOption> options();
    // False with *error set to one line naming the option ("--mqtt: ...").
    bool read(const QCommandLineParser &parser, QString *error);
    // Reads "username=..." and "password=..." lines; false with *error set when the file
    // cannot be read, is open to other users or names no user.
    bool readCredentials(const QString &path, QString *error);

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
    // The longest pause between reconnect attempts, in whole seconds as libmosquitto takes
    // them; the restart of a network thread that gave up follows it. No option sets it: the
    // default suits every broker, and test harnesses shorten it so that a returning broker
    // or a few retries take seconds, not half a minute.
    unsigned int reconnectDelayMaxSeconds = DefaultReconnectDelayMaxSeconds;

private:
    bool readUrl(const QCommandLineParser &parser, QString *error);
    bool readCa(const QCommandLineParser &parser, QString *error);
    bool readPrefix(const QCommandLineParser &parser, QString *error);
    bool readQueue(const QCommandLineParser &parser, QString *error);
};

#endif
