/*
 * Keeps every connected module in one list and the node's table as a list of indices into that
 * list, so a module in the table and the same module as a spare are one record, and string or
 * status edits show in both views. Lookups by address scan the connected list and take the first
 * match; table membership is then a check on that index. Probing and removing change only the
 * index list, never the connected modules.
 */
#include "dtrxmoduletable.h"

#include <algorithm>

void DtrxModuleTable::reset(const QList<DtrxModule> &modules, const QList<DtrxModule> &spares)
{
    // Modules come first, so indices 0..modules.size()-1 are exactly the starting table: 3 modules
    // and 2 spares give connected indices 0..4 and the table [0, 1, 2].
    m_connected = modules + spares;
    m_table.clear();
    for (int i = 0; i < modules.size(); ++i)
        m_table.append(i);
}

int DtrxModuleTable::size() const
{
    return int(m_table.size());
}

const DtrxModule *DtrxModuleTable::moduleAt(int position) const
{
    if (position < 0 || position >= m_table.size())
        return nullptr;
    // The table position selects an index, and that index selects the connected module.
    return &m_connected.at(m_table.at(position));
}

int DtrxModuleTable::connectedIndex(int address) const
{
    for (int i = 0; i < m_connected.size(); ++i) {
        // The first module with the address wins; a later duplicate could never be found.
        if (m_connected.at(i).address == address)
            return i;
    }
    return -1;
}

const DtrxModule *DtrxModuleTable::find(int address) const
{
    const int index = connectedIndex(address);
    // A connected module that is not in the table counts as absent here.
    if (index < 0 || !m_table.contains(index))
        return nullptr;
    return &m_connected.at(index);
}

bool DtrxModuleTable::contains(int address) const
{
    return find(address) != nullptr;
}

bool DtrxModuleTable::isConnected(int address) const
{
    return connectedIndex(address) >= 0;
}

QList<DtrxModule> DtrxModuleTable::modules() const
{
    QList<DtrxModule> result;
    result.reserve(m_table.size());
    for (int index : m_table)
        result.append(m_connected.at(index));
    return result;
}

QList<DtrxModule> DtrxModuleTable::spares() const
{
    QList<DtrxModule> result;
    for (int i = 0; i < m_connected.size(); ++i) {
        // A spare is any connected index missing from the table, listed in connection order.
        if (!m_table.contains(i))
            result.append(m_connected.at(i));
    }
    return result;
}

QList<int> DtrxModuleTable::addressesAscending() const
{
    QList<int> result;
    result.reserve(m_table.size());
    for (int index : m_table)
        result.append(m_connected.at(index).address);
    // Only the copy is sorted; the table keeps the order the node reports.
    std::sort(result.begin(), result.end());
    return result;
}

int DtrxModuleTable::probeAll()
{
    // Rebuilt in connection order, so an order built up by probeOne is lost: a table [2, 0] with
    // five connected modules becomes [0, 1, 2, 3, 4].
    m_table.clear();
    for (int i = 0; i < m_connected.size(); ++i)
        m_table.append(i);
    return size();
}

bool DtrxModuleTable::probeOne(int address)
{
    const int index = connectedIndex(address);
    if (index < 0)
        return false;
    // Probing an address already in the table adds nothing but still succeeds.
    if (!m_table.contains(index))
        m_table.append(index);
    return true;
}

bool DtrxModuleTable::remove(int address)
{
    const int index = connectedIndex(address);
    // False when the address is not connected or not in the table.
    return index >= 0 && m_table.removeOne(index);
}

bool DtrxModuleTable::setString(int address, int string)
{
    const int index = connectedIndex(address);
    if (index < 0)
        return false;
    // No range check: a string outside 0..3 is allowed on purpose.
    m_connected[index].string = string;
    return true;
}

bool DtrxModuleTable::setStatus(int address, int status)
{
    const int index = connectedIndex(address);
    // A status outside 0..MaxStatus is refused and the module is left unchanged.
    if (index < 0 || status < 0 || status > DtrxLayout::MaxStatus)
        return false;
    m_connected[index].status = status;
    return true;
}

bool DtrxModuleTable::addStatusBits(int address, int bits)
{
    const int index = connectedIndex(address);
    if (index < 0)
        return false;
    // Bits above 16 are dropped: status 0x0001 with bits 0x10002 gives 0x0003.
    m_connected[index].status = (m_connected.at(index).status | bits) & DtrxLayout::MaxStatus;
    return true;
}
