#include "framearrivals.h"

#include "canport.h"

FrameArrivals::FrameArrivals(CanPort *port, QObject *parent) : QObject(parent), m_port(port)
{
    m_port->setReceiveNotify([this] { noteArrival(); });
}

FrameArrivals::~FrameArrivals()
{
    // No call is running once this returns; a queued one goes with the object.
    m_port->setReceiveNotify({});
}

void FrameArrivals::noteArrival()
{
    if (m_told.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the signal: frames that come during the receivers' run are told
            // again.
            m_told = false;
            emit framesArrived();
        },
        Qt::QueuedConnection);
}
