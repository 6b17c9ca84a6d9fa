#ifndef METRICSSETTINGS_H
#define METRICSSETTINGS_H

#include <QCommandLineOption>
#include <QHostAddress>
#include <QList>
#include <QString>

class QCommandLineParser;

// Where the health and metrics endpoint listens; off unless --metrics ADDR:PORT is given.
class MetricsSettings
{
public:
    static QList<QCommandLineOption> options();
    // False with a one-line error naming the option when its value is not ADDR:PORT.
    bool read(const QCommandLineParser &parser, QString *error);

    bool enabled() const { return !address.isNull(); }
    // As given on the command line: 127.0.0.1:9187, [::1]:9187, :9187 (localhost: 127.0.0.1).
    QString endpointText() const;

    QHostAddress address;
    quint16 port = 0;
};

#endif
