#ifndef CANLIBDEVICELINK_H
#define CANLIBDEVICELINK_H

#include <QCanBusDevice>
#include <QObject>

#include <memory>

class CanlibChannel;

// Ties one Qt SerialBus device to its channel on the worker thread: hands received frames
// to the channel's queue and reports state changes and errors. Owns the device (as its Qt
// child); lives and dies on the worker thread.
class CanlibDeviceLink : public QObject
{
    Q_OBJECT

public:
    CanlibDeviceLink(QCanBusDevice *device, std::shared_ptr<CanlibChannel> channel);
    ~CanlibDeviceLink() override;

    QCanBusDevice *device() const { return m_device; }
    // Errors the device has reported so far; tells a refused setting from an accepted one.
    int errorCount() const { return m_errorCount; }

    // Stops listening, takes the device off the bus and deletes link and device once
    // control is back in the event loop (the caller may be inside one of its signals).
    void discard();

private:
    void takeFrames();
    void stateChanged(QCanBusDevice::CanBusDeviceState state);
    void errorOccurred(QCanBusDevice::CanBusError error);

    QCanBusDevice *m_device;
    std::shared_ptr<CanlibChannel> m_channel;
    int m_errorCount = 0;
};

#endif
