/*
 * Bridges one QCanBusDevice to its CanlibChannel: the constructor takes the device over and wires
 * its three signals to handlers that pass frames, state changes and errors on to the channel.
 * discard() ends the link and lets the event loop delete it.
 */
#include "canlibdevicelink.h"

#include "canlibchannel.h"
#include "canlibframe.h"
#include "canlibworker.h"

#include <vector>

CanlibDeviceLink::CanlibDeviceLink(QCanBusDevice *device, std::shared_ptr<CanlibChannel> channel)
    : m_device(device), m_channel(std::move(channel))
{
    // As a Qt child, the device is deleted together with the link when discard() calls
    // deleteLater().
    m_device->setParent(this);
    connect(m_device, &QCanBusDevice::framesReceived, this, &CanlibDeviceLink::takeFrames);
    connect(m_device, &QCanBusDevice::stateChanged, this, &CanlibDeviceLink::stateChanged);
    connect(m_device, &QCanBusDevice::errorOccurred, this, &CanlibDeviceLink::errorOccurred);
}

CanlibDeviceLink::~CanlibDeviceLink() = default;

void CanlibDeviceLink::discard()
{
    // Disconnecting first means nothing the device emits from here on reaches the channel,
    // including state changes caused by disconnectDevice() below.
    disconnect(m_device, nullptr, this, nullptr);
    if (m_device->state() != QCanBusDevice::UnconnectedState)
        m_device->disconnectDevice();
    deleteLater();
}

void CanlibDeviceLink::takeFrames()
{
    const unsigned long now = CanlibWorker::instance().elapsedMs();
    std::vector<CanlibFrame> frames;
    // Repeats until the device reports no frames left; every frame of one call shares the time
    // stamp taken above.
    while (m_device->framesAvailable() > 0) {
        const QList<QCanBusFrame> batch = m_device->readAllFrames();
        frames.reserve(frames.size() + static_cast<std::size_t>(batch.size()));
        for (const QCanBusFrame &frame : batch) {
            if (!frame.isValid())
                continue;
            // Error frames are counted by the channel and still queued like any other frame, so
            // readers see them too.
            if (frame.frameType() == QCanBusFrame::ErrorFrame)
                m_channel->noteBusError(frame);
            frames.push_back(canlibFrameFromBus(frame, now));
        }
    }
    // A call whose frames were all invalid does not reach the channel at all.
    if (!frames.empty())
        m_channel->deliver(frames);
}

void CanlibDeviceLink::stateChanged(QCanBusDevice::CanBusDeviceState state)
{
    m_channel->deviceStateChanged(state);
}

void CanlibDeviceLink::errorOccurred(QCanBusDevice::CanBusError error)
{
    ++m_errorCount;
    m_channel->deviceError(error, m_device->errorString());
}
