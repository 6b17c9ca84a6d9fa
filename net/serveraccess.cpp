#include "serveraccess.h"

namespace {
// An IPv4 client on a dual-stack socket shows as ::ffff:a.b.c.d; subnets are compared with
// its plain IPv4 form.
QHostAddress plainAddress(const QHostAddress &address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4) : address;
}

constexpr int Ipv4MappedPrefixBits = 96;
} // namespace

bool ServerAccess::allows(const QHostAddress &peer) const
{
    if (allowed.isEmpty())
        return true;
    const QHostAddress plainPeer = plainAddress(peer);
    for (const auto &[network, prefixLength] : allowed) {
        const QHostAddress plainNetwork = plainAddress(network);
        int plainPrefix = prefixLength;
        if (plainNetwork.protocol() == QAbstractSocket::IPv4Protocol
            && network.protocol() == QAbstractSocket::IPv6Protocol)
            plainPrefix = qMax(0, prefixLength - Ipv4MappedPrefixBits);
        if (plainPeer.isInSubnet(plainNetwork, plainPrefix))
            return true;
    }
    return false;
}
