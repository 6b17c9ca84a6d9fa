/*
 * Collects one read-out cycle in place: store() writes each value into its module's entry in
 * m_cycle.modules, found through m_index, a grid from string and slot to a position in that list.
 * When the grid misses or the address at that place differs from the table, followTable() lays the
 * list out again from the table and rebuilds the grid. take() does the same before handing the
 * cycle over and zeroing the readings for the next. layOut() is the static form used on a copy, so
 * snapshot() leaves the collector as it is.
 */
#include "cyclecollector.h"

#include <algorithm>
#include <utility>

CycleCollector::CycleCollector()
{
    // Until the first followTable() no place holds a module, so the first store() always lays the
    // list out.
    for (auto &places : m_index)
        places.fill(-1);
}

void CycleCollector::store(const ModuleConfig &config, int string, int slot, int channel,
                           qint32 value)
{
    // Bad channels are dropped; received keeps one bit per channel, so channel 2 sets the bit of
    // value 4.
    if (channel < 0 || channel >= ChannelsPerModule)
        return;
    int index = indexOf(string, slot);
    // A miss or another address means the table changed since the last layout; after followTable()
    // the place is looked up again, and a reading for a place the table does not hold is dropped.
    if (index < 0 || m_cycle.modules.at(index).address != config.moduleAddress[string][slot]) {
        followTable(config);
        index = indexOf(string, slot);
        if (index < 0)
            return;
    }
    ModuleReading &module = m_cycle.modules[index];
    module.values[static_cast<std::size_t>(channel)] = value;
    module.received |= static_cast<quint8>(1U << channel);
}

CompletedCycle CycleCollector::snapshot(const ModuleConfig &config) const
{
    // A copy laid out by the given table; m_cycle and m_index stay unchanged.
    CompletedCycle cycle = m_cycle;
    layOut(&cycle, config);
    return cycle;
}

CompletedCycle CycleCollector::take(const ModuleConfig &config)
{
    // Laid out first so a table change since the last reading shows in the cycle handed over; the
    // module list stays, only its readings are cleared.
    followTable(config);
    CompletedCycle cycle = m_cycle;
    clearReadings(&m_cycle);
    return cycle;
}

void CycleCollector::clear()
{
    clearReadings(&m_cycle);
}

qint32 CycleCollector::value(int string, int slot, int channel) const
{
    const int index = indexOf(string, slot);
    if (index < 0 || channel < 0 || channel >= ChannelsPerModule)
        return 0;
    return m_cycle.modules.at(index).values[static_cast<std::size_t>(channel)];
}

void CycleCollector::layOut(CompletedCycle *cycle, const ModuleConfig &config)
{
    if (followsTable(*cycle, config))
        takeStatus(cycle, config);
    else
        rebuild(cycle, config);
}

// Status words change without the table changing (an emergency marks a module). The module
// list is shared with the outputs that got the cycle: it is copied only when a word changed.
void CycleCollector::takeStatus(CompletedCycle *cycle, const ModuleConfig &config)
{
    // Reading through a const reference keeps the shared vector from detaching; only the write to
    // cycle->modules[i] can copy it.
    const QVector<ModuleReading> &modules = std::as_const(cycle->modules);
    for (int i = 0; i < modules.size(); ++i) {
        const int status = config.moduleStatus[modules.at(i).string][modules.at(i).slot];
        if (modules.at(i).status != status)
            cycle->modules[i].status = status;
    }
}

void CycleCollector::rebuild(CompletedCycle *cycle, const ModuleConfig &config)
{
    // A copy of the old list, since cycle->modules is replaced at the end.
    const QVector<ModuleReading> before = cycle->modules;
    QVector<ModuleReading> modules;
    modules.reserve(config.storedTotal());
    // Both lists run in string and slot order: one walk pairs the places they share.
    auto earlier = before.cbegin();
    config.forEachModule([&](int s, int j) {
        ModuleReading module;
        module.string = s;
        module.slot = j;
        module.address = config.moduleAddress[s][j];
        module.status = config.moduleStatus[s][j];
        // Old entries before (s, j) are passed over: old places (0,1), (0,3) against new (0,3)
        // skip (0,1) and match (0,3).
        while (earlier != before.cend()
               && std::make_pair(earlier->string, earlier->slot) < std::make_pair(s, j))
            ++earlier;
        // Readings belong to a module, not to a place: a place taken by another module
        // starts empty.
        if (earlier != before.cend() && earlier->string == s && earlier->slot == j
            && earlier->address == module.address) {
            module.values = earlier->values;
            module.received = earlier->received;
        }
        modules.append(module);
    });
    cycle->modules = modules;
}

void CycleCollector::clearReadings(CompletedCycle *cycle)
{
    for (ModuleReading &module : cycle->modules) {
        module.values.fill(0);
        module.received = 0;
    }
}

bool CycleCollector::followsTable(const CompletedCycle &cycle, const ModuleConfig &config)
{
    // A different count is enough to rebuild; otherwise each place is compared in table order, the
    // order rebuild() lays out.
    if (cycle.modules.size() != config.storedTotal())
        return false;
    int i = 0;
    bool same = true;
    config.forEachModule([&](int s, int j) {
        const ModuleReading &module = cycle.modules.at(i++);
        same = same && module.string == s && module.slot == j
               && module.address == config.moduleAddress[s][j];
    });
    return same;
}

void CycleCollector::followTable(const ModuleConfig &config)
{
    if (followsTable(m_cycle, config)) {
        takeStatus(&m_cycle, config);
        return;
    }
    // Only a rebuild moves modules, so only then is the grid filled again; a status-only change
    // keeps every position.
    rebuild(&m_cycle, config);
    for (auto &places : m_index)
        places.fill(-1);
    for (int i = 0; i < m_cycle.modules.size(); ++i) {
        const ModuleReading &module = m_cycle.modules.at(i);
        m_index[static_cast<std::size_t>(module.string)][static_cast<std::size_t>(module.slot)] = i;
    }
}

int CycleCollector::indexOf(int string, int slot) const
{
    if (string < 0 || string >= MaxStrings || slot < 0 || slot >= MaxModulesPerString)
        return -1;
    const int index = m_index[static_cast<std::size_t>(string)][static_cast<std::size_t>(slot)];
    // An index past the end of the list counts as no module.
    return index < m_cycle.modules.size() ? index : -1;
}
