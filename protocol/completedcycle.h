#ifndef COMPLETEDCYCLE_H
#define COMPLETEDCYCLE_H

#include "modulelayout.h"

#include <QMetaType>
#include <QVector>

#include <array>

// One configured module's part of a completed cycle.
struct ModuleReading
{
    int string = 0;
    int slot = 0;
    int address = 0;
    // The status word of the node's module table; bit 0 is set once an emergency named the
    // module.
    int status = 0;
    // Raw readings by channel: X, Y, Z as the node sends them, temperature in thousandths of
    // a degree. A channel that did not arrive in the cycle is 0.
    std::array<qint32, ChannelsPerModule> values{};
    // Bit n set when channel n arrived in the cycle: tells a silent module from a reading of 0.
    quint8 received = 0;
};

// A read-out cycle as every output sees it, built once at the cycle's end. Copies are cheap
// (the module list is shared until written), so each output takes its own.
struct CompletedCycle
{
    // Counts cycles from program start, 1 for the first; a gap means cycles an output missed.
    quint64 sequence = 0;
    // The wall clock (UTC milliseconds since the epoch) when the cycle ended.
    qint64 timeMs = 0;
    int nodeId = 0;
    // The read-out interval in seconds.
    int intervalSeconds = 0;
    // The full scale (in Gauss) of the display's conversion; 0 while the display shows raw
    // values.
    int fullScaleGauss = 0;
    // Every configured module in string and slot order.
    QVector<ModuleReading> modules;
};

Q_DECLARE_METATYPE(CompletedCycle)

#endif
