#ifndef SOCKETCANLINK_H
#define SOCKETCANLINK_H

#include <QString>

// A SocketCAN network interface as the kernel has it now. Qt's SocketCAN backend says
// nothing when its interface goes down or disappears (its socket just stops receiving, and
// stays bound to an interface index that no longer exists after an adapter is replugged),
// so a channel asks the kernel itself.
class SocketCanLink
{
public:
    // Interface index 0: there is no interface of that name.
    struct State
    {
        unsigned index = 0;
        bool up = false;
        // Bit rate in bit/s where the kernel knows one (not on a virtual CAN interface), else 0.
        long bitRate = 0;
    };

    // Reads the interface's index and flags; bitRate only when withBitRate is set (it asks
    // over netlink, which costs more than the poll can spend every time).
    static State read(const QString &interfaceName, bool withBitRate = false);

    // "the SocketCAN interface can0 is down", for a state that is not usable; empty for an
    // interface that is up. previousIndex: the index the channel was connected on (0: none),
    // so that a replugged adapter under the same name is told apart.
    static QString problem(const QString &interfaceName, const State &state,
                           unsigned previousIndex);
};

#endif
