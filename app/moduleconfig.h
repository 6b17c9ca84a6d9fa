#ifndef MODULECONFIG_H
#define MODULECONFIG_H

#include "modulelayout.h"

// The node's module table as last read from it.
struct ModuleConfig
{
    ModuleConfig();

    // Slots of string s that hold a module: the count, but never more than the table holds.
    int storedCount(int s) const
    {
        return moduleCount[s] < MaxModulesPerString ? moduleCount[s] : MaxModulesPerString;
    }

    bool configValid;
    int totalModules;
    int moduleCount[MaxStrings];
    int moduleAddress[MaxStrings][MaxModulesPerString];
    int moduleStatus[MaxStrings][MaxModulesPerString];
    int highestAddress;
};

#endif
