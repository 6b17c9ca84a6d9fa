/*
 * Runs a virtualcan QCanBusDevice on a dedicated thread. All device work goes through run
 * (blocking) or post (queued) onto m_context, which lives on that thread and parents the device.
 * start creates the device and hooks framesReceived: SyncId frames only set a flag, and the other
 * frames go to the handler. joinBus and leaveBus share changeState, which waits for the state
 * change under a timeout. The destructor tears everything down on the station's thread before
 * stopping it.
 */
#include "rawcanstation.h"

#include "benchenvironment.h"

#include <QCanBus>
#include <QCanBusDevice>
#include <QEventLoop>
#include <QTimer>

namespace {
constexpr int ConnectTimeoutMs = 5000;
}

RawCanStation::RawCanStation(const QString &busUrl)
    : m_context(std::make_unique<QObject>()), m_busUrl(busUrl)
{
    // Moved before the thread starts, so queued calls for it are run by that thread's event loop
    // from the outset.
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

RawCanStation::~RawCanStation()
{
    // Everything made on the station's thread (the device, timers, sockets) goes there too.
    run([this] {
        // Disconnects only when not already unconnected. Deleting the children here, on their own
        // thread, leaves m_context empty by the time the unique_ptr destroys it after the thread
        // has stopped.
        if (m_device && m_device->state() != QCanBusDevice::UnconnectedState)
            m_device->disconnectDevice();
        m_device = nullptr;
        const QObjectList children = m_context->children();
        qDeleteAll(children);
    });
    // quit then wait: the thread must have finished before m_thread and m_context are destroyed.
    m_thread.quit();
    m_thread.wait();
}

bool RawCanStation::start(QString *error)
{
    QString reason;
    run([this, &reason] {
        // Created on the station's thread, so the device belongs to that thread. createDevice
        // fills reason when it fails.
        m_device = QCanBus::instance()->createDevice(QStringLiteral("virtualcan"), m_busUrl,
                                                     &reason);
        if (!m_device)
            return;
        m_device->setParent(m_context.get());
        QObject::connect(m_device, &QCanBusDevice::framesReceived, m_context.get(), [this] {
            // One timestamp per signal: every frame drained by the loop below shares it.
            const std::int64_t arrival = BenchEnvironment::nowNs();
            while (m_device->framesAvailable() > 0) {
                const QCanBusFrame frame = m_device->readFrame();
                if (frame.frameId() == SyncId)
                    m_heardSync.store(true);
                else if (m_handler)
                    m_handler(frame, arrival);
            }
        });
    });
    // Reading m_device here is sound because run has returned, so the lambda has finished.
    if (!m_device) {
        if (error)
            *error = reason;
        return false;
    }
    // A successful start also joins the bus.
    return joinBus(error);
}

bool RawCanStation::joinBus(QString *error)
{
    return changeState(true, error);
}

bool RawCanStation::leaveBus(QString *error)
{
    return changeState(false, error);
}

bool RawCanStation::changeState(bool connect, QString *error)
{
    const QCanBusDevice::CanBusDeviceState wanted = connect ? QCanBusDevice::ConnectedState
                                                            : QCanBusDevice::UnconnectedState;
    QString reason;
    bool reached = false;
    run([&] {
        if (!m_device)
            return;
        if (m_device->state() != wanted) {
            // Both ways take a while on the virtual bus; wait here, on the station's thread.
            QEventLoop loop;
            QTimer timeout;
            timeout.setSingleShot(true);
            QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
            QObject::connect(m_device, &QCanBusDevice::stateChanged, &loop,
                             [&loop](QCanBusDevice::CanBusDeviceState state) {
                                 // Quits on either end state, so a connect that falls back to
                                 // Unconnected ends the wait early. The result is then checked
                                 // against wanted.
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
            // Waits only if the change was not immediate, and for at most ConnectTimeoutMs.
            if (m_device->state() != wanted) {
                timeout.start(ConnectTimeoutMs);
                loop.exec();
            }
        }
        reached = m_device->state() == wanted;
        // Keeps the connectDevice error if one was already set.
        if (!reached && reason.isEmpty())
            reason = QStringLiteral("%1 %2 failed: %3")
                         .arg(connect ? QStringLiteral("joining") : QStringLiteral("leaving"),
                              m_busUrl, m_device->errorString());
    });
    if (!reached && error)
        *error = reason;
    return reached;
}

void RawCanStation::post(std::function<void()> function)
{
    // Returns at once; the function runs later on the station's thread.
    QMetaObject::invokeMethod(m_context.get(), std::move(function), Qt::QueuedConnection);
}

void RawCanStation::run(const std::function<void()> &function)
{
    // Blocks the caller until the function has run on the station's thread. As with any
    // BlockingQueuedConnection, calling it from that thread itself would deadlock.
    QMetaObject::invokeMethod(m_context.get(), function, Qt::BlockingQueuedConnection);
}

bool RawCanStation::write(const QCanBusFrame &frame)
{
    // False when there is no device or the device refuses the frame.
    return m_device && m_device->writeFrame(frame);
}

void RawCanStation::sendSync()
{
    // Queued onto the station's thread because write is for that thread only; the frame is sent on
    // SyncId with an empty payload.
    post([this] { write(QCanBusFrame(SyncId, QByteArray())); });
}
