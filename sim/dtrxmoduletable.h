#ifndef DTRXMODULETABLE_H
#define DTRXMODULETABLE_H

#include "dtrxlayout.h"

#include <QList>

// The modules connected to the simulated node and the node's table of them. The table lists
// a subset of the connected modules in the order the node reports them; probing all modules
// makes it the full set in connection order, probing one address appends it, removing drops
// it from the table (the module stays connected).
class DtrxModuleTable
{
public:
    // The table becomes `modules`; connected are `modules` followed by `spares`.
    void reset(const QList<DtrxModule> &modules, const QList<DtrxModule> &spares);

    int size() const;
    const DtrxModule *moduleAt(int position) const; // 0-based table position
    const DtrxModule *find(int address) const;      // only modules in the table
    bool contains(int address) const;
    bool isConnected(int address) const;

    QList<DtrxModule> modules() const; // table order
    QList<DtrxModule> spares() const;  // connected, not in the table
    QList<int> addressesAscending() const;

    int probeAll(); // returns the new table size
    bool probeOne(int address);
    bool remove(int address);

    bool setString(int address, int string);
    bool setStatus(int address, int status);
    bool addStatusBits(int address, int bits);

private:
    int connectedIndex(int address) const;

    QList<DtrxModule> m_connected;
    QList<int> m_table; // indices into m_connected
};

#endif
