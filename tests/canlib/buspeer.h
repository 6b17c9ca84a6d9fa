#ifndef BUSPEER_H
#define BUSPEER_H

#include <QCanBusFrame>
#include <QList>
#include <QString>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

class QCanBusDevice;

// An independent station on the virtual bus: a plain Qt SerialBus device with its own
// thread and event loop, so that it keeps working while the test's thread blocks in the
// layer. Records every frame it receives.
class BusPeer
{
public:
    explicit BusPeer(const QString &interfaceName);
    ~BusPeer();

    BusPeer(const BusPeer &) = delete;
    BusPeer &operator=(const BusPeer &) = delete;

    // Connects and waits until the device is on the bus; false with a reason otherwise.
    bool start(QString *error);
    bool send(const QCanBusFrame &frame);
    // Sends from the peer's thread after a delay; returns at once.
    void sendLater(const QCanBusFrame &frame, int delayMs);

    // Waits until at least count frames have arrived; returns all received so far.
    QList<QCanBusFrame> waitForFrames(int count, int timeoutMs);
    // Waits until a frame with this identifier has arrived.
    bool waitForFrameId(quint32 id, int timeoutMs);
    void clearReceived();

private:
    QThread m_thread;
    std::unique_ptr<QObject> m_context;
    QCanBusDevice *m_device = nullptr; // child of m_context, on the peer's thread
    QString m_interfaceName;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    QList<QCanBusFrame> m_received;
    bool m_connected = false;
};

#endif
