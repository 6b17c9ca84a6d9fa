/*
 * Runs a Qt SerialBus virtualcan device on a thread of its own and records what it sends and
 * receives, with steady-clock times. Every call on the device is posted to a context object that
 * lives on that thread. The records are shared with the calling threads under m_mutex, and
 * m_changed wakes anyone who waits on them. start must succeed before any send call, because those
 * calls use the device it creates. The destructor deletes the device on its own thread before it
 * stops the thread.
 */
#include "benchstation.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QTimer>

#include <algorithm>
#include <chrono>

std::int64_t BenchStation::nowNs()
{
    // The steady clock does not follow changes to the wall clock, so differences between its
    // values are true durations.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

BenchStation::BenchStation(const QString &interfaceName)
    : m_context(std::make_unique<QObject>()), m_interfaceName(interfaceName)
{
    // The context moves before the thread starts, so every lambda posted to it runs in that
    // thread's event loop.
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

BenchStation::~BenchStation()
{
    // The call blocks, so the device is disconnected and deleted on its own thread before the
    // event loop quits. If start never made a device, nothing is done.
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

bool BenchStation::start(QString *error)
{
    QString reason;
    // Because the call blocks, reason is filled in before it is checked, and the lambda can
    // capture it by reference.
    QMetaObject::invokeMethod(
        m_context.get(),
        [this, &reason] {
            m_device = QCanBus::instance()->createDevice(QStringLiteral("virtualcan"),
                                                         m_interfaceName, &reason);
            if (!m_device)
                return;
            m_device->setParent(m_context.get());
            QObject::connect(m_device, &QCanBusDevice::framesReceived, m_context.get(), [this] {
                // A single time is taken for the whole batch, before reading, so all frames of one
                // framesReceived get the same arrival time.
                const std::int64_t now = nowNs();
                const QList<QCanBusFrame> frames = m_device->readAllFrames();
                std::lock_guard<std::mutex> lock(m_mutex);
                for (const QCanBusFrame &frame : frames) {
                    m_ids.push_back(frame.frameId());
                    // Every identifier is recorded, but only frames other than the ignored one
                    // count as arrivals, both for arrivals() and for waitForArrivals.
                    if (frame.frameId() != m_ignoredId)
                        m_arrivals.push_back(now);
                }
                m_changed.notify_all();
            });
            QObject::connect(m_device, &QCanBusDevice::stateChanged, m_context.get(),
                             [this](QCanBusDevice::CanBusDeviceState state) {
                                 std::lock_guard<std::mutex> lock(m_mutex);
                                 m_connected = state == QCanBusDevice::ConnectedState;
                                 m_changed.notify_all();
                             });
            // If connectDevice returns true, the connection may still be pending; the wait below
            // catches the state change.
            if (!m_device->connectDevice())
                reason = m_device->errorString();
        },
        Qt::BlockingQueuedConnection);
    if (!reason.isEmpty()) {
        *error = reason;
        return false;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate checks m_connected, so a ConnectedState that came before this wait is not
    // missed. After 5 s the call gives up.
    if (!m_changed.wait_for(lock, std::chrono::seconds(5), [this] { return m_connected; })) {
        *error = QStringLiteral("no connection to %1").arg(m_interfaceName);
        return false;
    }
    return true;
}

void BenchStation::sendBurst(const std::vector<QCanBusFrame> &frames)
{
    QMetaObject::invokeMethod(
        m_context.get(),
        [this, frames] {
            for (const QCanBusFrame &frame : frames)
                m_device->writeFrame(frame);
        },
        Qt::QueuedConnection);
}

void BenchStation::sendLater(const QCanBusFrame &frame, int delayMs)
{
    QMetaObject::invokeMethod(
        m_context.get(),
        [this, frame, delayMs] {
            // The timer starts on the station's thread. The send time is taken under the lock only
            // when the timer fires, right before writeFrame.
            QTimer::singleShot(delayMs, Qt::PreciseTimer, m_context.get(), [this, frame] {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_sendTimes.push_back(nowNs());
                }
                m_device->writeFrame(frame);
            });
        },
        Qt::QueuedConnection);
}

bool BenchStation::send(const QCanBusFrame &frame)
{
    bool sent = false;
    QMetaObject::invokeMethod(
        m_context.get(), [this, &frame, &sent] { sent = m_device->writeFrame(frame); },
        Qt::BlockingQueuedConnection);
    return sent;
}

void BenchStation::resetRecords()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_connected is left as it is; only the three records are cleared.
    m_arrivals.clear();
    m_sendTimes.clear();
    m_ids.clear();
}

bool BenchStation::waitForArrivals(std::size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The count covers non-ignored arrivals since the last resetRecords. The call returns false if
    // the time runs out first.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this, count] { return m_arrivals.size() >= count; });
}

std::vector<std::int64_t> BenchStation::arrivals()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_arrivals;
}

std::vector<std::int64_t> BenchStation::sendTimes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sendTimes;
}

bool BenchStation::receivedId(quint32 id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A linear search over all recorded identifiers, including the ignored one.
    return std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end();
}
