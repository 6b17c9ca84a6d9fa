#ifndef CYCLECOLLECTOR_H
#define CYCLECOLLECTOR_H

#include "completedcycle.h"
#include "moduleconfig.h"

#include <array>

// The read-out cycle while its frames arrive: each reading goes straight into its module's
// place in the cycle every output gets, so a cycle's end only stamps it and hands it over.
// The places follow the node's table as it is when asked: a module keeps its readings while
// it stays in its string and slot, whatever else changed.
class CycleCollector
{
public:
    CycleCollector();

    // A reading of the module in the string's slot (a stored slot of the table).
    void store(const ModuleConfig &config, int string, int slot, int channel, qint32 value);
    // The cycle as collected so far, laid out by the table; sequence, time and settings unset.
    CompletedCycle snapshot(const ModuleConfig &config) const;
    // Hands the collected cycle over and begins the next one with nothing received.
    CompletedCycle take(const ModuleConfig &config);
    // Every reading back to 0 and not received.
    void clear();
    // 0 for a place the table does not hold.
    qint32 value(int string, int slot, int channel) const;

    // Puts the cycle's modules in the order and with the addresses and status words of the
    // table; a module the cycle had already in its string and slot keeps its readings.
    static void layOut(CompletedCycle *cycle, const ModuleConfig &config);
    // Every reading of the cycle back to 0 and not received.
    static void clearReadings(CompletedCycle *cycle);

private:
    // The cycle's modules are the table's (string, slot and address alike).
    static bool followsTable(const CompletedCycle &cycle, const ModuleConfig &config);
    static void takeStatus(CompletedCycle *cycle, const ModuleConfig &config);
    static void rebuild(CompletedCycle *cycle, const ModuleConfig &config);
    void followTable(const ModuleConfig &config);
    int indexOf(int string, int slot) const;

    CompletedCycle m_cycle;
    // Where each string's slot is in the module list; -1 for none.
    std::array<std::array<int, MaxModulesPerString>, MaxStrings> m_index;
};

#endif
