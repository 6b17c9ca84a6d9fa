/*
 * Runs a Qt virtual CAN device on a private QThread. Every device call is sent to that thread
 * through invokeMethod on m_context, while the test's thread blocks only on m_mutex and m_changed.
 * The device's signal handlers append received frames and update the connected flag under the
 * mutex, and the wait methods sleep on condition-variable predicates over that shared state. start
 * creates the device, so send returns false until it exists. The destructor removes the device on
 * its own thread before stopping the thread.
 */
#include "buspeer.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QTimer>

#include <algorithm>
#include <chrono>

BusPeer::BusPeer(const QString &interfaceName)
    : m_context(std::make_unique<QObject>()), m_interfaceName(interfaceName)
{
    // The context object, and every child the lambdas create on it, belongs to m_thread. The
    // thread starts here so that queued calls have an event loop to run in.
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

BusPeer::~BusPeer()
{
    // The device lives on the peer's thread, so it is deleted there. Blocking makes sure it is
    // gone before the event loop is told to quit.
    QMetaObject::invokeMethod(
        m_context.get(),
        [this] {
            if (m_device) {
                m_device->disconnectDevice();
                delete m_device;
                m_device = nullptr;
            }
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

bool BusPeer::start(QString *error)
{
    QString reason;
    // A non-empty reason after this blocking call means the device could not be created or did not
    // connect: createDevice fills it on failure, and a failed connectDevice copies the device's
    // error string into it.
    QMetaObject::invokeMethod(
        m_context.get(),
        [this, &reason] {
            m_device = QCanBus::instance()->createDevice(QStringLiteral("virtualcan"),
                                                         m_interfaceName, &reason);
            if (!m_device)
                return;
            m_device->setParent(m_context.get());
            // Frames are drained on the peer's thread and appended under the mutex. notify_all
            // wakes every waiter whose predicate may now hold.
            QObject::connect(m_device, &QCanBusDevice::framesReceived, m_context.get(), [this] {
                const QList<QCanBusFrame> frames = m_device->readAllFrames();
                std::lock_guard<std::mutex> lock(m_mutex);
                m_received += frames;
                m_changed.notify_all();
            });
            QObject::connect(m_device, &QCanBusDevice::stateChanged, m_context.get(),
                             [this](QCanBusDevice::CanBusDeviceState state) {
                                 std::lock_guard<std::mutex> lock(m_mutex);
                                 m_connected = state == QCanBusDevice::ConnectedState;
                                 m_changed.notify_all();
                             });
            if (!m_device->connectDevice())
                reason = m_device->errorString();
        },
        Qt::BlockingQueuedConnection);
    if (!reason.isEmpty()) {
        *error = reason;
        return false;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // connectDevice can return before the device reaches ConnectedState, so this waits up to five
    // seconds for the stateChanged handler to set m_connected.
    if (!m_changed.wait_for(lock, std::chrono::seconds(5), [this] { return m_connected; })) {
        *error = QStringLiteral("the peer did not connect to %1").arg(m_interfaceName);
        return false;
    }
    return true;
}

bool BusPeer::send(const QCanBusFrame &frame)
{
    bool sent = false;
    // The call blocks until the write has run on the peer's thread, so frame and sent can be
    // captured by reference. The result is false when there is no device or writeFrame fails.
    QMetaObject::invokeMethod(
        m_context.get(), [this, &frame, &sent] { sent = m_device && m_device->writeFrame(frame); },
        Qt::BlockingQueuedConnection);
    return sent;
}

void BusPeer::sendLater(const QCanBusFrame &frame, int delayMs)
{
    // frame and delayMs are copied into the lambda because the call is queued and returns at once.
    // The timer then fires on the peer's thread, under m_context.
    QMetaObject::invokeMethod(
        m_context.get(),
        [this, frame, delayMs] {
            QTimer::singleShot(delayMs, m_context.get(),
                               [this, frame] { m_device->writeFrame(frame); });
        },
        Qt::QueuedConnection);
}

QList<QCanBusFrame> BusPeer::waitForFrames(int count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Everything received so far is returned even when the timeout passes with fewer than count
    // frames, so the caller checks the size.
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [this, count] { return m_received.size() >= count; });
    return m_received;
}

bool BusPeer::waitForFrameId(quint32 id, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // True when a frame with that identifier is already in m_received or arrives before the
    // timeout. The list is not changed, so a match stays until clearReceived.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this, id] {
        return std::any_of(m_received.cbegin(), m_received.cend(),
                           [id](const QCanBusFrame &frame) { return frame.frameId() == id; });
    });
}

void BusPeer::clearReceived()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.clear();
}
