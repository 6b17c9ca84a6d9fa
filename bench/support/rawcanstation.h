#ifndef RAWCANSTATION_H
#define RAWCANSTATION_H

#include <QCanBusFrame>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QCanBusDevice;

// A plain Qt SerialBus device on the virtual bus, on a thread of its own with an event loop,
// so that it keeps working while the main thread blocks. A handler sees every received frame
// on that thread together with the time the batch arrived (BenchEnvironment::nowNs()).
// Frames on SyncId are kept from the handler: they only tell that the station hears the bus.
class RawCanStation
{
public:
    using FrameHandler = std::function<void(const QCanBusFrame &frame, std::int64_t arrivalNs)>;
    static constexpr quint32 SyncId = 0x7FE;

    explicit RawCanStation(const QString &busUrl);
    ~RawCanStation();

    RawCanStation(const RawCanStation &) = delete;
    RawCanStation &operator=(const RawCanStation &) = delete;

    // Set before start().
    void setFrameHandler(FrameHandler handler) { m_handler = std::move(handler); }
    bool start(QString *error);
    // A station that takes no part in a measurement leaves the bus, so that the frames of
    // others do not wake its thread; it can join again later.
    bool leaveBus(QString *error = nullptr);
    bool joinBus(QString *error = nullptr);

    // Runs the function on the station's thread, queued or waiting for it.
    void post(std::function<void()> function);
    void run(const std::function<void()> &function);
    // An object on the station's thread, as a parent or context for timers and sockets.
    QObject *context() const { return m_context.get(); }

    // Station thread only.
    bool write(const QCanBusFrame &frame);

    // Any thread.
    void sendSync();
    bool heardSync() const { return m_heardSync.load(); }
    void clearSync() { m_heardSync.store(false); }

private:
    bool changeState(bool connect, QString *error);

    QThread m_thread;
    std::unique_ptr<QObject> m_context;
    QCanBusDevice *m_device = nullptr; // child of m_context
    QString m_busUrl;
    FrameHandler m_handler;
    std::atomic<bool> m_heardSync{false};
};

#endif
