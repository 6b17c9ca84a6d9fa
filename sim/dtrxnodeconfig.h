#ifndef DTRXNODECONFIG_H
#define DTRXNODECONFIG_H

#include "dtrxfaults.h"
#include "dtrxlayout.h"

#include <QString>

// Everything a simulated node is started with.
struct DtrxNodeConfig
{
    static constexpr int DefaultNodeId = 24;
    static constexpr quint64 DefaultSeed = 1;

    QString channel = QStringLiteral("virtualcan:can0"); // "plugin:interface"
    int nodeId = DefaultNodeId;
    DtrxLayout layout = DtrxLayout::defaultLayout();
    DtrxFaults faults;
    quint64 seed = DefaultSeed;
    bool powerOnBootup = true; // send a boot-up message on joining the bus, as a board does
    bool autoStart = true;     // go operational by itself after each boot-up
};

#endif
