#ifndef MODULELAYOUT_H
#define MODULELAYOUT_H

// Strings of modules on the node, numbered 0 to 3 as the node numbers them.
constexpr int MaxStrings = 4;
// Module slots per string; the node may report more, which are counted but not stored.
constexpr int MaxModulesPerString = 32;
// Readings per module: 0 X, 1 Y, 2 Z (Hall channels), 3 temperature.
constexpr int ChannelsPerModule = 4;

#endif
