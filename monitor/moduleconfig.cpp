/*
 * Builds an empty table and answers lookups on it, looking only at the slots storedCount allows,
 * so a string counted past its size is read no further than the table holds.
 */
#include "moduleconfig.h"

ModuleConfig::ModuleConfig()
    : configValid(false), totalModules(0), moduleCount{}, moduleStatus{}, highestAddress(-1)
{
    // -1 marks a slot that holds no module.
    for (auto &string : moduleAddress)
        for (int &address : string)
            address = -1;
}

bool ModuleConfig::find(int address, int *string, int *slot) const
{
    for (int s = 0; s < MaxStrings; ++s) {
        const int stored = storedCount(s);
        for (int j = 0; j < stored; ++j) {
            if (moduleAddress[s][j] == address) {
                *string = s;
                *slot = j;
                return true;
            }
        }
    }
    return false;
}

int ModuleConfig::storedTotal() const
{
    int total = 0;
    for (int s = 0; s < MaxStrings; ++s)
        total += storedCount(s);
    return total;
}
