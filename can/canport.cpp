#include "canport.h"

CanPort::CanPort(const QString &interfaceType, int portNumber, int bitRate)
    : m_portName(QStringLiteral("CAN") + QString::number(portNumber)),
      m_interfaceType(interfaceType), m_bitRate(bitRate), m_status(0), m_errorFlags(0),
      m_skipMode(false)
{
    m_description = m_interfaceType + QStringLiteral(" CAN-interface initialized, port ")
                    + m_portName + QStringLiteral(", ") + QString::number(m_bitRate)
                    + QStringLiteral(" kbit/s");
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

bool CanPort::takeNotice(QString *text)
{
    Q_UNUSED(text);
    return false;
}
