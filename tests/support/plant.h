#ifndef PLANT_H
#define PLANT_H

#include "simprocess.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// The program as it runs at a plant, for end-to-end tests and benchmarks: dtrx-sim with a
// module table on a private virtual bus, and bsensor-monitor reading it out with the data
// service and the HTTP endpoint on free loopback ports. The program can be killed and started
// again on the same ports while the node runs on.
class Plant
{
public:
    struct Options
    {
        QString simProgram;
        QString monitorProgram;
        QString layoutFile;
        // Real milliseconds per node millisecond: 0.2 makes a 1 s interval 200 ms.
        double intervalScale = 0.2;
        QStringList extraArguments;
        // NAME=VALUE pairs for the program's environment.
        QStringList extraEnvironment;
    };

    explicit Plant(const Options &options);
    ~Plant();

    bool startNode(QString *error);
    bool startProgram(QString *error);
    // Kills the program at once, as a crash would.
    void killProgram();
    qint64 programId() const { return m_monitor.processId(); }

    int httpPort() const { return m_httpPort; }
    int dataPort() const { return m_dataPort; }
    QString url(const QString &path = QStringLiteral("/")) const;
    // The program's standard error so far.
    QString programErrors();
    SimProcess *node() { return m_sim.get(); }

    // One request byte to the data service; the frame it answers (empty on failure).
    QByteArray dataRequest(char request, int expectedBytes, int timeoutMs = 10000);

private:
    Options m_options;
    QTemporaryDir m_dir;
    QString m_channel;
    int m_httpPort = 0;
    int m_dataPort = 0;
    std::unique_ptr<SimProcess> m_sim;
    QProcess m_monitor;
    QString m_errors;
};

#endif
