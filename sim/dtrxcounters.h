#ifndef DTRXCOUNTERS_H
#define DTRXCOUNTERS_H

#include <QtGlobal>

// What the simulated node has done since it started (or since the counters were reset).
struct DtrxCounters
{
    qint64 sdoRequestsServed = 0; // answered, by a reply or an abort
    qint64 sdoAborts = 0;
    qint64 sdoRequestsIgnored = 0; // wrong length, or the node was stopped or booting
    qint64 nmtCommands = 0;        // NMT commands addressed to this node
    qint64 cyclesSent = 0;
    qint64 framesSent = 0; // every frame written to the bus
    qint64 measurementFramesSent = 0;
    qint64 measurementFramesDropped = 0;
    qint64 emergenciesSent = 0;
    qint64 floodEmergenciesSent = 0; // of those, sent by an emergency flood
    qint64 bootupsSent = 0;
    qint64 heartbeatsSent = 0;
    qint64 writeFailures = 0;
};

#endif
