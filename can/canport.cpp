/*
 * Base port state and fallback answers: unless a port overrides them, the channel is Unknown,
 * drops are -1, bus errors and notices are absent, and filters and notify functions are ignored.
 */
#include "canport.h"

// The description reads, for example, "KVASER CAN-interface initialized, port CAN0, 125 kbit/s",
// with the rate as requested.
CanPort::CanPort(const QString &interfaceType, int portNumber, int bitRate)
    : m_description(interfaceType + QStringLiteral(" CAN-interface initialized, port CAN")
                    + QString::number(portNumber) + QStringLiteral(", ") + QString::number(bitRate)
                    + QStringLiteral(" kbit/s")),
      m_status(0), m_errorFlags(0), m_skipMode(false)
{
}

CanPort::~CanPort() = default;

CanPort::ChannelState CanPort::channelState(QString *reason) const
{
    Q_UNUSED(reason);
    return ChannelState::Unknown;
}

long long CanPort::framesDropped() const
{
    return -1;
}

bool CanPort::busErrors(BusErrors *errors) const
{
    Q_UNUSED(errors);
    return false;
}

void CanPort::setReceiveFilter(const std::vector<int> &identifiers)
{
    Q_UNUSED(identifiers);
}

void CanPort::setReceiveNotify(std::function<void()> notify)
{
    Q_UNUSED(notify);
}

bool CanPort::takeNotice(QString *text)
{
    Q_UNUSED(text);
    return false;
}
