#ifndef SERVERACCESS_H
#define SERVERACCESS_H

#include <QHostAddress>
#include <QList>
#include <QPair>

// Who may reach the TCP data service and what they may do there. The defaults are the
// open service remote analysis programs rely on: every interface, every client, every request.
struct ServerAccess
{
    // QHostAddress::Any: every interface, IPv4 and IPv6.
    QHostAddress listenAddress = QHostAddress::Any;
    // Client subnets (address, prefix length) that are served; empty: every address.
    QList<QPair<QHostAddress, int>> allowed;
    // Data requests are served; start, stop and interval requests are refused.
    bool readOnly = false;

    // Whether a client at this address is served: in one of the allowed subnets, or every
    // client when there are none. IPv4 clients on a dual-stack socket match IPv4 subnets.
    bool allows(const QHostAddress &peer) const;
};

#endif
