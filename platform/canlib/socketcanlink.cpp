#include "socketcanlink.h"

#include <QFileInfo>

#include <libsocketcan.h>
#include <linux/can/netlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

// Any socket answers the interface ioctls; a datagram socket of the local family needs no
// CAN support in the kernel and no right beyond those every process has.
bool interfaceFlags(const QByteArray &name, short *flags)
{
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, name.constData(), IFNAMSIZ - 1);
    const bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    ::close(fd);
    if (ok)
        *flags = request.ifr_flags;
    return ok;
}

} // namespace

SocketCanLink::State SocketCanLink::read(const QString &interfaceName, bool withBitRate)
{
    State state;
    const QByteArray name = interfaceName.toLocal8Bit();
    if (name.isEmpty() || name.size() >= IFNAMSIZ)
        return state;
    state.index = ::if_nametoindex(name.constData());
    short flags = 0;
    if (state.index == 0 || !interfaceFlags(name, &flags)) {
        state.index = 0;
        return state;
    }
    state.up = (flags & IFF_UP) != 0;
    // Only an interface on real hardware has a bit rate; asked about a virtual one, the
    // library complains on standard error.
    if (withBitRate
        && QFileInfo::exists(QStringLiteral("/sys/class/net/%1/device").arg(interfaceName))) {
        can_bittiming timing{};
        if (::can_get_bittiming(name.constData(), &timing) == 0)
            state.bitRate = static_cast<long>(timing.bitrate);
    }
    return state;
}

QString SocketCanLink::problem(const QString &interfaceName, const State &state,
                               unsigned previousIndex)
{
    if (state.index == 0)
        return QStringLiteral("the SocketCAN interface %1 does not exist (adapter unplugged "
                              "or interface deleted)")
            .arg(interfaceName);
    if (previousIndex != 0 && state.index != previousIndex)
        return QStringLiteral("the SocketCAN interface %1 was replaced (adapter plugged in "
                              "again)")
            .arg(interfaceName);
    if (!state.up)
        return QStringLiteral("the SocketCAN interface %1 is down (ip link set %1 up brings it "
                              "up)")
            .arg(interfaceName);
    return QString();
}
