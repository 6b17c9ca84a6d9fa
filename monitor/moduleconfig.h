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

    // Every stored module, string by string and slot by slot: visit(string, slot).
    template<typename Visit>
    void forEachModule(Visit visit) const
    {
        for (int s = 0; s < MaxStrings; ++s) {
            const int stored = storedCount(s);
            for (int j = 0; j < stored; ++j)
                visit(s, j);
        }
    }

    // The first stored slot of the module at the address; false when none has it.
    bool find(int address, int *string, int *slot) const;
    int storedTotal() const;

    bool configValid;
    int totalModules;
    int moduleCount[MaxStrings];
    int moduleAddress[MaxStrings][MaxModulesPerString];
    int moduleStatus[MaxStrings][MaxModulesPerString];
    int highestAddress;
};

#endif
