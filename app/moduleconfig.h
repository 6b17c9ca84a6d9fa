#ifndef MODULECONFIG_H
#define MODULECONFIG_H

// Strings of modules on the node, numbered 0 to 3 as the node numbers them.
constexpr int MaxStrings = 4;
// Module slots per string; the node may report more, which are counted but not stored.
constexpr int MaxModulesPerString = 32;
// Readings per module: 0 X, 1 Y, 2 Z (Hall channels), 3 temperature.
constexpr int ChannelsPerModule = 4;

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
