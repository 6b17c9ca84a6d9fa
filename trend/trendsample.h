#ifndef TRENDSAMPLE_H
#define TRENDSAMPLE_H

#include "modulelayout.h"

#include <QtGlobal>

#include <array>

// One module's raw readings of one cycle, as the trend view draws them.
struct TrendSample
{
    static constexpr qint64 MsPerSecond = 1000;

    // The wall clock (UTC milliseconds since the epoch) when the cycle ended.
    qint64 timeMs = 0;
    // X, Y, Z as the node sends them, temperature in thousandths of a degree.
    std::array<qint32, ChannelsPerModule> values{};
    // The read-out interval the cycle was taken at; 0 when unknown.
    qint64 intervalMs = 0;
};

#endif
