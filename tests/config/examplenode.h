#ifndef EXAMPLENODE_H
#define EXAMPLENODE_H

#include "busfixture.h"

#include <memory>

// The simulated node the module table's tests run against: three modules on two strings,
// its table and faults put back before every case.
namespace examplenode {

inline QList<DtrxModule> modules()
{
    // Listed by the node in this order: address 5 on string 1, 9 on string 0, 2 on string 1.
    return {{5, 1, 0}, {9, 0, 0}, {2, 1, 0}};
}

inline std::unique_ptr<DtrxNodeRunner> start()
{
    return fixture::startNode(fixture::channelForPort(fixture::freeTcpPort()), modules());
}

// False when the node did not take its table or faults back.
inline bool reset(DtrxNodeRunner &node)
{
    DtrxLayout layout = DtrxLayout::defaultLayout();
    layout.modules = modules();
    layout.spares.clear();
    layout.timings = node.timings();
    return node.setLayout(layout) && node.setFaults(DtrxFaults());
}

} // namespace examplenode

#endif
