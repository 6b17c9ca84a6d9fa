/*
 * Runs a CAN device on a thread of its own and hands work to it through a context object that
 * lives on that thread: run() blocks until a function has executed there, while post() only queues
 * it. The constructor starts the thread, start() creates and connects the device, and the
 * destructor tears everything down on that same thread before stopping it. Frames read in
 * receive() go either straight to the handler or into m_kept under m_mutex, and each append wakes
 * the waiters on m_changed in other threads. m_arrivalCount follows the kept frames whose
 * identifier is not SyncId, so every removal adjusts it the same way.
 */
#include "buspeer.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QEventLoop>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <chrono>

std::int64_t BusPeer::nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

BusPeer::BusPeer(const QString &interfaceName, const QString &plugin)
    : m_context(std::make_unique<QObject>()), m_interfaceName(interfaceName), m_plugin(plugin)
{
    // The context moves before the thread starts, so every later queued call to it runs on
    // m_thread.
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

BusPeer::~BusPeer()
{
    // Everything made on the peer's thread (the device, timers, sockets) goes there too.
    run([this] {
        if (m_device && m_device->state() != QCanBusDevice::UnconnectedState)
            m_device->disconnectDevice();
        // m_device is a child of m_context and is deleted by qDeleteAll below, so the pointer is
        // cleared first.
        m_device = nullptr;
        // A copy of the list is iterated, since each deletion removes an entry from the context's
        // own list.
        const QObjectList children = m_context->children();
        qDeleteAll(children);
    });
    m_thread.quit();
    m_thread.wait();
}

bool BusPeer::start(QString *error, int timeoutMs)
{
    QString reason;
    run([this, &reason] {
        // Creating the device inside run() gives it the peer's thread affinity, so its signals and
        // sockets are served by that thread's event loop.
        m_device = QCanBus::instance()->createDevice(m_plugin, m_interfaceName, &reason);
        if (!m_device)
            return;
        // Parenting to the context is what lets the destructor delete the device along with the
        // rest.
        m_device->setParent(m_context.get());
        // The SocketCAN backend would set its own bit rate at the connect, which needs root and
        // a link that is down; the interface keeps its own, as in the program.
        if (m_plugin == QLatin1String("socketcan"))
            m_device->setConfigurationParameter(QCanBusDevice::BitRateKey, QVariant());
        QObject::connect(m_device, &QCanBusDevice::framesReceived, m_context.get(),
                         [this] { receive(); });
    });
    // run() has finished by now, so m_device and reason hold what the peer's thread set.
    if (!m_device) {
        if (error)
            *error = reason;
        return false;
    }
    return changeState(true, timeoutMs, error);
}

void BusPeer::receive()
{
    // One timestamp serves every frame drained in this call, so frames read together share an
    // arrival time.
    const std::int64_t arrival = nowNs();
    std::vector<Kept> kept;
    while (m_device->framesAvailable() > 0) {
        const QCanBusFrame frame = m_device->readFrame();
        // The sync flag is set whether or not a handler is installed, so heardSync() works in both
        // modes.
        if (frame.frameId() == SyncId)
            m_heardSync.store(true);
        if (m_handler) {
            if (frame.frameId() != SyncId)
                m_handler(frame, arrival);
        } else {
            kept.push_back({frame, arrival});
        }
    }
    // The mutex is taken and waiters woken only once per batch, and not at all when the handler
    // consumed everything.
    if (kept.empty())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Kept &frame : kept) {
        if (frame.frame.frameId() != SyncId)
            ++m_arrivalCount;
    }
    m_kept.insert(m_kept.end(), kept.begin(), kept.end());
    m_changed.notify_all();
}

bool BusPeer::joinBus(QString *error)
{
    return changeState(true, DefaultConnectTimeoutMs, error);
}

bool BusPeer::leaveBus(QString *error)
{
    return changeState(false, DefaultConnectTimeoutMs, error);
}

bool BusPeer::changeState(bool connect, int timeoutMs, QString *error)
{
    const QCanBusDevice::CanBusDeviceState wanted = connect ? QCanBusDevice::ConnectedState
                                                            : QCanBusDevice::UnconnectedState;
    QString reason;
    bool reached = false;
    run([&] {
        if (!m_device)
            return;
        // When the device is already in the wanted state, nothing is waited for and reached is
        // read directly below.
        if (m_device->state() != wanted) {
            // Both ways take a while on the virtual bus; wait here, on the peer's thread.
            QEventLoop loop;
            QTimer timeout;
            timeout.setSingleShot(true);
            QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
            // Either settled state ends the wait, so a failed connect does not hang until the
            // timeout; the check below decides success.
            QObject::connect(m_device, &QCanBusDevice::stateChanged, &loop,
                             [&loop](QCanBusDevice::CanBusDeviceState state) {
                                 if (state == QCanBusDevice::ConnectedState
                                     || state == QCanBusDevice::UnconnectedState)
                                     loop.quit();
                             });
            if (connect) {
                if (!m_device->connectDevice()) {
                    reason = m_device->errorString();
                    return;
                }
            } else {
                m_device->disconnectDevice();
            }
            // The state may already be reached when the call returns; the loop runs only if not,
            // ending on a state change or after timeoutMs.
            if (m_device->state() != wanted) {
                timeout.start(timeoutMs);
                loop.exec();
            }
        }
        reached = m_device->state() == wanted;
        // An empty reason means connectDevice() itself did not fail, giving for example "joining
        // can0 failed: " followed by the device error.
        if (!reached && reason.isEmpty())
            reason = QStringLiteral("%1 %2 failed: %3")
                         .arg(connect ? QStringLiteral("joining") : QStringLiteral("leaving"),
                              m_interfaceName, m_device->errorString());
    });
    if (!reached && error)
        *error = reason;
    return reached;
}

void BusPeer::post(std::function<void()> function)
{
    QMetaObject::invokeMethod(m_context.get(), std::move(function), Qt::QueuedConnection);
}

void BusPeer::run(const std::function<void()> &function)
{
    // It waits for the peer's thread, so it must not be called from that thread itself.
    QMetaObject::invokeMethod(m_context.get(), function, Qt::BlockingQueuedConnection);
}

bool BusPeer::write(const QCanBusFrame &frame)
{
    return m_device && m_device->writeFrame(frame);
}

bool BusPeer::send(const QCanBusFrame &frame)
{
    bool sent = false;
    // Capturing by reference is sound because run() returns only after the lambda has run.
    run([this, &frame, &sent] { sent = write(frame); });
    return sent;
}

bool BusPeer::send(quint32 id, const QByteArray &payload)
{
    return send(QCanBusFrame(id, payload));
}

void BusPeer::sendLater(const QCanBusFrame &frame, int delayMs)
{
    post([this, frame, delayMs] {
        // With the context as receiver, the timer fires on the peer's thread, and a precise timer
        // keeps the delay close to delayMs.
        QTimer::singleShot(delayMs, Qt::PreciseTimer, m_context.get(), [this, frame] {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_sendTimes.push_back(nowNs());
            }
            write(frame);
        });
    });
}

void BusPeer::sendBurst(const std::vector<QCanBusFrame> &frames)
{
    post([this, frames] {
        // All frames are written in order within one event-loop turn.
        for (const QCanBusFrame &frame : frames)
            write(frame);
    });
}

std::vector<std::int64_t> BusPeer::sendTimes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sendTimes;
}

void BusPeer::sendSync()
{
    post([this] { write(QCanBusFrame(SyncId, QByteArray())); });
}

QList<QCanBusFrame> BusPeer::waitForFrames(int count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // It returns after the timeout even when fewer frames arrived; the count includes sync frames,
    // and nothing is removed.
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [this, count] { return m_kept.size() >= std::size_t(count); });
    QList<QCanBusFrame> frames;
    for (const Kept &kept : m_kept)
        frames.append(kept.frame);
    return frames;
}

bool BusPeer::waitForFrameId(quint32 id, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this, id] {
        return std::any_of(m_kept.cbegin(), m_kept.cend(),
                           [id](const Kept &kept) { return kept.frame.frameId() == id; });
    });
}

std::optional<QCanBusFrame> BusPeer::take(quint32 id, int timeoutMs)
{
    const auto matches = [id](const Kept &kept) { return kept.frame.frameId() == id; };
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this, &matches] {
            return std::any_of(m_kept.cbegin(), m_kept.cend(), matches);
        }))
        return std::nullopt;
    // m_kept is in arrival order, so the first match is the oldest.
    const auto it = std::find_if(m_kept.begin(), m_kept.end(), matches);
    const QCanBusFrame frame = it->frame;
    m_kept.erase(it);
    if (id != SyncId)
        --m_arrivalCount;
    return frame;
}

QList<QCanBusFrame> BusPeer::takeAll(quint32 id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<QCanBusFrame> taken;
    // stable_partition keeps the arrival order of both groups: for ids [A,B,A] and id A it gives
    // [B,A,A], with rest at the second element.
    const auto rest = std::stable_partition(m_kept.begin(), m_kept.end(), [id](const Kept &kept) {
        return kept.frame.frameId() != id;
    });
    for (auto it = rest; it != m_kept.end(); ++it) {
        taken.append(it->frame);
        if (id != SyncId)
            --m_arrivalCount;
    }
    m_kept.erase(rest, m_kept.end());
    return taken;
}

bool BusPeer::waitForArrivals(std::size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Taken frames were subtracted, so this counts non-sync frames still kept, not every one ever
    // received.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this, count] { return m_arrivalCount >= count; });
}

std::vector<std::int64_t> BusPeer::arrivals()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::int64_t> times;
    for (const Kept &kept : m_kept) {
        if (kept.frame.frameId() != SyncId)
            times.push_back(kept.arrivalNs);
    }
    return times;
}

void BusPeer::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_kept.clear();
    // heardSync is left as it is; clearSync() resets it.
    m_arrivalCount = 0;
    m_sendTimes.clear();
}
