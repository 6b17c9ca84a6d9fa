#ifndef CLIENTOPTIONS_H
#define CLIENTOPTIONS_H

#include "commandlineflow.h"
#include "dataframe.h"

#include <QString>
#include <QStringList>

// The command line of bsensor-client.
class ClientOptions
{
public:
    static constexpr int noRequest = -1;
    static constexpr int lowestInterval = 1;
    static constexpr int highestInterval = 255;
    static constexpr quint16 defaultPort = 54321;
    static constexpr int defaultTimeoutMs = 3000;
    static constexpr int defaultGapMs = 50;

    using Outcome = CommandLineFlow::Outcome;

    Outcome parse(const QStringList &arguments);

    QString host = QStringLiteral("127.0.0.1");
    quint16 port = defaultPort;
    int request = DataFrame::RequestData; // request byte to send, or noRequest
    bool watch = false;
    bool csv = false;
    int timeoutMs = defaultTimeoutMs;
    int gapMs = defaultGapMs;

    QString errorText; // why parse() failed
    QString helpText;  // filled by parse() whatever its outcome
};

#endif
