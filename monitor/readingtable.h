#ifndef READINGTABLE_H
#define READINGTABLE_H

#include "moduleconfig.h"

// Raw readings of the read-out, [string][slot][channel]: the cycle being collected and
// the last completed one.
struct ReadingTable
{
    int collecting[MaxStrings][MaxModulesPerString][ChannelsPerModule] = {};
    int completed[MaxStrings][MaxModulesPerString][ChannelsPerModule] = {};
    // The channels of the cycle being collected that arrived, a bit each (bit n: channel n).
    unsigned char received[MaxStrings][MaxModulesPerString] = {};
};

#endif
