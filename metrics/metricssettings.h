#ifndef METRICSSETTINGS_H
#define METRICSSETTINGS_H

#include "httplimits.h"
#include "serveraccess.h"

#include <QCommandLineOption>
#include <QHostAddress>
#include <QList>
#include <QString>

class QCommandLineParser;

// Where the HTTP endpoint (web view, JSON API, health and metrics) listens; off unless
// --http ADDR:PORT (or its older name --metrics) is given.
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
    // Who may connect: the data service's --allow subnets (set by the program, not an option
    // of its own).
    ServerAccess access;
    // The archive the module history is read from; empty: the endpoint's own memory of the
    // cycles it saw.
    QString archiveFile;
    HttpLimits limits;
};

#endif
