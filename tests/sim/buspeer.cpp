/*
 * Runs a QCanBusDevice on a private thread and hands the frames it receives to the calling thread
 * through a mutex-guarded queue. Every call into the device (connect, state, write, disconnect) is
 * a blocking queued invocation, so it runs on the device's thread while the caller waits for its
 * result. A direct-connected handler on that thread moves each batch of received frames into
 * m_frames and wakes any caller blocked in take(). open() must succeed before send() does
 * anything, and the destructor disconnects the device, stops the thread and only then deletes the
 * device.
 */
#include "buspeer.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QDeadlineTimer>
#include <QMutexLocker>

namespace {
// How often open() asks the device for its state while it waits; a 1000 ms timeout allows about
// 100 polls.
constexpr int StatePollMs = 10;
}

BusPeer::BusPeer()
{
    // Started at construction so that the queued calls made from open() have an event loop to run
    // in once the device is moved here.
    m_thread.start();
}

BusPeer::~BusPeer()
{
    if (m_device) {
        QCanBusDevice *device = m_device.get();
        // Blocking, so the disconnect has finished on the device's thread before that thread's
        // loop is told to quit.
        QMetaObject::invokeMethod(
            device, [device] { device->disconnectDevice(); }, Qt::BlockingQueuedConnection);
    }
    m_thread.quit();
    m_thread.wait();
    // Nothing runs the device's events any more, so it can go from this thread.
    m_device.reset();
}

bool BusPeer::open(const QString &plugin, const QString &interfaceName, int timeoutMs,
                   QString *error)
{
    // A second open is refused and leaves the first device in place.
    if (m_device) {
        *error = QStringLiteral("already open");
        return false;
    }
    m_device.reset(QCanBus::instance()->createDevice(plugin, interfaceName, error));
    if (!m_device)
        return false;
    QCanBusDevice *device = m_device.get();
    // With a direct connection the handler runs on the device's thread as the signal fires; the
    // frames are read before the lock is taken, so the mutex is held only for the append.
    QObject::connect(
        device, &QCanBusDevice::framesReceived, device,
        [this, device] {
            const QList<QCanBusFrame> frames = device->readAllFrames();
            QMutexLocker locker(&m_mutex);
            m_frames.append(frames);
            m_arrived.wakeAll();
        },
        Qt::DirectConnection);
    // Moved after the handler is connected and before connectDevice(), so the connection is made
    // on the device's own thread.
    device->moveToThread(&m_thread);
    bool connecting = false;
    QMetaObject::invokeMethod(
        device, [device, &connecting] { connecting = device->connectDevice(); },
        Qt::BlockingQueuedConnection);
    // connectDevice() returning true only means the connection has begun; the state is polled
    // until it reports ConnectedState or the deadline passes.
    const QDeadlineTimer deadline(timeoutMs);
    while (connecting && !deadline.hasExpired()) {
        QCanBusDevice::CanBusDeviceState state = QCanBusDevice::UnconnectedState;
        QMetaObject::invokeMethod(
            device, [device, &state] { state = device->state(); }, Qt::BlockingQueuedConnection);
        if (state == QCanBusDevice::ConnectedState)
            return true;
        QThread::msleep(StatePollMs);
    }
    *error = connecting ? QStringLiteral("not connected in time") : device->errorString();
    return false;
}

bool BusPeer::send(quint32 id, const QByteArray &payload)
{
    bool written = false;
    QCanBusDevice *device = m_device.get();
    if (!device)
        return false;
    const QCanBusFrame frame(id, payload);
    // The frame lives on this stack and is captured by reference, which holds because the call
    // blocks until writeFrame() returns.
    QMetaObject::invokeMethod(
        device, [device, &frame, &written] { written = device->writeFrame(frame); },
        Qt::BlockingQueuedConnection);
    return written;
}

std::optional<QCanBusFrame> BusPeer::take(quint32 id, int timeoutMs)
{
    // The deadline starts before the lock is taken, so time spent waiting for the mutex counts
    // against timeoutMs.
    const QDeadlineTimer deadline(timeoutMs);
    QMutexLocker locker(&m_mutex);
    for (;;) {
        // The queue is scanned from the front, so the first match is the oldest frame with this
        // identifier; frames with other identifiers stay queued.
        for (qsizetype i = 0; i < m_frames.size(); ++i) {
            if (m_frames.at(i).frameId() == id)
                return m_frames.takeAt(i);
        }
        // wait() releases the mutex while it sleeps and is woken by any arriving batch, so the
        // queue is scanned again; once the deadline passes with no match the result is empty.
        if (!m_arrived.wait(&m_mutex, deadline))
            return std::nullopt;
    }
}

QList<QCanBusFrame> BusPeer::takeAll(quint32 id)
{
    QMutexLocker locker(&m_mutex);
    QList<QCanBusFrame> result;
    // The index advances only when a frame is kept, because takeAt() shifts the later frames down.
    for (qsizetype i = 0; i < m_frames.size();) {
        if (m_frames.at(i).frameId() == id)
            result.append(m_frames.takeAt(i));
        else
            ++i;
    }
    return result;
}

void BusPeer::clear()
{
    QMutexLocker locker(&m_mutex);
    m_frames.clear();
}
