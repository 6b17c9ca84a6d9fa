/*
 * An empty, invalid table: no counts, every address -1.
 */
#include "moduleconfig.h"

ModuleConfig::ModuleConfig()
    : configValid(false), totalModules(0), moduleCount{}, moduleStatus{}, highestAddress(-1)
{
    for (auto &string : moduleAddress)
        for (int &address : string)
            address = -1;
}
