#ifndef READOUTCOUNTERS_H
#define READOUTCOUNTERS_H

#include <QtGlobal>

// What the read-out and the watch have seen since the program started; counts only grow.
struct ReadoutCounters
{
    quint64 cyclesCompleted = 0;
    quint64 measurementFrames = 0; // taken on the measurement identifier, any length
    quint64 framesLost = 0;        // dropped by the CAN layer before anyone took them
    quint64 emergencies = 0;
    quint64 bootups = 0;
    quint64 watchdogOutages = 0; // times the cycles stopped long enough to be reported
};

#endif
