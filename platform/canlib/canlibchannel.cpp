#include "canlibchannel.h"

#include "canlib.h"
#include "canlibdevicelink.h"
#include "socketcanlink.h"

#include <QCanBus>
#include <QCanBusDeviceInfo>
#include <QHostAddress>
#include <QStringList>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <algorithm>
#include <chrono>

namespace {

const QString SocketCanPlugin = QStringLiteral("socketcan");
const QString VirtualCanPlugin = QStringLiteral("virtualcan");
// Where the virtual bus plugin looks for its server when the interface names none.
constexpr quint16 DefaultVirtualBusPort = 35468;
constexpr long long NanosecondsPerMillisecond = 1000000;
const QString ReconnectNote = QStringLiteral(
    "; the channel connects again by itself as soon as the device is back");
constexpr quint32 StandardIdMask = 0x7FF;
// What a wait's step gives while the wait goes on; status codes are 0 or negative.
constexpr int KeepWaiting = 1;

// The clock of the receive queue's bookkeeping of wanted identifiers.
std::int64_t steadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

CanlibChannel::CanlibChannel(int index, const CanChannelEntry &entry,
                             const QString &deviceInterface, bool exclusive, std::size_t queueLimit,
                             int reconnectFirstDelayMs)
    : m_index(index), m_entry(entry), m_deviceInterface(deviceInterface), m_exclusive(exclusive),
      m_queue(queueLimit), m_reconnectFirstDelayMs(reconnectFirstDelayMs),
      m_reconnectDelayMs(reconnectFirstDelayMs)
{
}

// The link, the timer and the probe (if any) belong to the worker thread: close() runs there
// before the last reference goes, except when the process ends without an application
// object; then the worker deletes what is left whenever it gets to it.
CanlibChannel::~CanlibChannel()
{
    if (m_reconnectTimer)
        m_reconnectTimer->deleteLater();
    if (m_probe)
        m_probe->deleteLater();
    if (m_linkTimer)
        m_linkTimer->deleteLater();
}

QString CanlibChannel::label() const
{
    return QStringLiteral("channel %1 (%2:%3)")
        .arg(m_index)
        .arg(m_entry.plugin, m_entry.interfaceName);
}

bool CanlibChannel::isSocketCan() const
{
    return m_entry.plugin == SocketCanPlugin;
}

QString CanlibChannel::failureText(const QString &cause) const
{
    if (isSocketCan())
        return QStringLiteral("the CAN device of %1 %2; check the adapter, its cable and the "
                              "interface (ip link show %3)")
            .arg(label(), cause, m_entry.interfaceName);
    return QStringLiteral("the CAN device of %1 %2; check the interface and its cable, or for a "
                          "virtual bus whether the program that serves it still runs")
        .arg(label(), cause);
}

int CanlibChannel::createDevice(QString *detail)
{
    QCanBus *bus = QCanBus::instance();
    const QStringList plugins = bus->plugins();
    if (!plugins.contains(m_entry.plugin)) {
        *detail = QStringLiteral("the CAN plugin '%1' of %2 is not installed (installed: %3); "
                                 "correct BSENSOR_CAN_CHANNELS")
                      .arg(m_entry.plugin, label(), plugins.join(QStringLiteral(", ")));
        return CanlibErrNotFound;
    }
    if (m_entry.plugin == SocketCanPlugin) {
        bool exists = false;
        for (const QCanBusDeviceInfo &info : bus->availableDevices(SocketCanPlugin))
            exists = exists || info.name() == m_entry.interfaceName;
        m_interfaceAbsent = !exists;
        if (!exists) {
            *detail = QStringLiteral("the SocketCAN interface '%1' does not exist; bring it up "
                                     "(ip link set %1 up type can bitrate 125000) or set "
                                     "BSENSOR_CAN_CHANNELS, e.g. virtualcan:can0")
                          .arg(m_entry.interfaceName);
            return CanlibErrNotFound;
        }
    }
    QString error;
    std::unique_ptr<QCanBusDevice> device(
        bus->createDevice(m_entry.plugin, m_deviceInterface, &error));
    if (!device) {
        *detail = QStringLiteral("cannot create the CAN device of %1: %2").arg(label(), error);
        return CanlibErrNotFound;
    }
    if (device->error() != QCanBusDevice::NoError) {
        *detail = QStringLiteral("cannot use %1: %2").arg(label(), device->errorString());
        if (m_entry.plugin == VirtualCanPlugin)
            *detail += QStringLiteral(" (the virtual bus has the interfaces can0 and can1)");
        return CanlibErrNotFound;
    }
    configureBitRate(device.get());
    if (isSocketCan())
        applyFilters(device.get());
    m_link = new CanlibDeviceLink(device.release(), shared_from_this());
    return CanlibOk;
}

// Error frames are asked for (the backend's default may change), and the node's identifiers
// only, once the caller has named them: a busy shared bus then costs the program nothing for
// the frames of other nodes, which the kernel drops before they reach the socket.
void CanlibChannel::applyFilters(QCanBusDevice *device)
{
    device->setConfigurationParameter(
        QCanBusDevice::ErrorFilterKey,
        QVariant::fromValue(QCanBusFrame::FrameErrors(QCanBusFrame::AnyError)));
    // An empty list would make the kernel pass no frame at all.
    if (m_filter.empty())
        return;
    QList<QCanBusDevice::Filter> filters;
    for (const std::uint32_t id : m_filter) {
        QCanBusDevice::Filter filter;
        filter.frameId = id;
        filter.frameIdMask = StandardIdMask;
        filter.type = QCanBusFrame::InvalidFrame; // data and remote frames alike
        filter.format = QCanBusDevice::Filter::MatchBaseFormat;
        filters.append(filter);
    }
    device->setConfigurationParameter(QCanBusDevice::RawFilterKey, QVariant::fromValue(filters));
}

void CanlibChannel::setReceiveFilter(const std::vector<std::uint32_t> &identifiers)
{
    m_filter = identifiers;
    if (!isSocketCan() || !m_link)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A device being replaced gets the new filter when it connects.
        if (m_failed || !m_onBus)
            return;
    }
    // The socket is made afresh with the new filter: the backend did not let a changed list
    // through to a socket that was already open (seen on Linux 6.1). Frames already queued
    // stay; an operator's change of node is the only caller.
    discardLink();
    QString detail;
    if (createDevice(&detail) == CanlibOk && m_link->device()->connectDevice())
        return;
    discardLink();
    bool lost;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        lost = loseDeviceLocked(detail.isEmpty() ? QStringLiteral("could not be opened again")
                                                 : detail);
    }
    if (lost)
        reconnectLater();
}

// The SocketCAN backend presets a bit rate of its own and applies it at every connect,
// which needs root rights and the link down and would change a real bus behind the
// operator's back. The interface keeps the rate it was configured with instead.
void CanlibChannel::configureBitRate(QCanBusDevice *device)
{
    if (m_entry.plugin == SocketCanPlugin) {
        device->setConfigurationParameter(QCanBusDevice::BitRateKey, QVariant());
    } else if (m_entry.plugin != VirtualCanPlugin) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bitRate > 0)
            device->setConfigurationParameter(QCanBusDevice::BitRateKey,
                                              QVariant::fromValue(m_bitRate));
    }
}

void CanlibChannel::discardLink()
{
    if (m_link) {
        m_link->discard();
        m_link = nullptr;
    }
}

int CanlibChannel::busOn(QString *detail)
{
    // The caller takes over from a reconnection in progress.
    stopReconnecting();
    bool failed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        failed = m_failed;
        if (m_link && !failed) {
            const QCanBusDevice::CanBusDeviceState state = m_link->device()->state();
            if (state == QCanBusDevice::ConnectedState || state == QCanBusDevice::ConnectingState) {
                m_onBus = true;
                return CanlibOk;
            }
        }
    }
    // A device that failed, or is still closing, cannot connect again: start afresh.
    if (m_link && (failed || m_link->device()->state() != QCanBusDevice::UnconnectedState))
        discardLink();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onBus = false;
        m_failed = false;
        m_wasConnected = false;
        m_failure.clear();
        m_lastDeviceError.clear();
        m_writeFailure.clear();
    }
    if (isSocketCan())
        m_linkIndex = SocketCanLink::read(m_entry.interfaceName).index;
    if (!m_link) {
        const int status = createDevice(detail);
        if (status != CanlibOk)
            return m_interfaceAbsent ? awaitInterface(detail) : status;
    }
    QCanBusDevice *device = m_link->device();
    // On the bus before the connect: a backend that connects at once (SocketCAN) reports it
    // from inside connectDevice(), and only a device connected on the bus is reconnected
    // when it is lost.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onBus = true;
    }
    if (!device->connectDevice()) {
        *detail =
            QStringLiteral("cannot put %1 on the bus: %2").arg(label(), device->errorString());
        discardLink();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onBus = false;
        m_wasConnected = false;
        m_deviceState = QCanBusDevice::UnconnectedState;
        return CanlibErrDevice;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deviceState = device->state();
        m_changed.notify_all();
    }
    if (isSocketCan())
        startLinkWatch();
    return CanlibOk;
}

// A SocketCAN interface that does not exist yet (an adapter not plugged in, a unit started
// before the interface is set up) is a device lost from the start: the channel is on the bus
// as far as the caller is concerned and connects by itself once the interface appears.
int CanlibChannel::awaitInterface(QString *detail)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onBus = true;
        m_wasConnected = true;
        m_deviceState = QCanBusDevice::UnconnectedState;
        markFailedLocked(SocketCanLink::problem(m_entry.interfaceName, SocketCanLink::State(), 0));
        *detail = m_failure;
        m_changed.notify_all();
    }
    reconnectLater();
    startLinkWatch();
    return CanlibErrDevice;
}

void CanlibChannel::startLinkWatch()
{
    if (!m_linkTimer) {
        m_linkTimer = new QTimer;
        QObject::connect(m_linkTimer, &QTimer::timeout, m_linkTimer, [weak = weak_from_this()] {
            if (const std::shared_ptr<CanlibChannel> self = weak.lock())
                self->pollLink();
        });
    }
    if (!m_linkTimer->isActive())
        m_linkTimer->start(canlibLinkPollMs);
}

// The kernel tells a socket nothing when its interface goes down or away, so the channel
// looks: a device on an interface that is down, gone or replaced is lost, and a channel
// waiting for its interface tries at once when the interface is usable again instead of
// sleeping out its pause.
void CanlibChannel::pollLink()
{
    const SocketCanLink::State state = SocketCanLink::read(m_entry.interfaceName);
    bool failed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_onBus || m_closed)
            return;
        failed = m_failed;
    }
    if (failed) {
        if (m_reconnect == Reconnect::Waiting && state.index != 0 && state.up)
            m_reconnectTimer->start(0);
        return;
    }
    if (!m_link)
        return;
    const QString problem = SocketCanLink::problem(m_entry.interfaceName, state, m_linkIndex);
    if (problem.isEmpty())
        return;
    bool lost;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        lost = loseDeviceLocked(problem);
    }
    discardLink();
    if (lost)
        reconnectLater();
}

bool CanlibChannel::loseDeviceLocked(const QString &why)
{
    const bool lost = markFailedLocked(why);
    m_deviceState = QCanBusDevice::UnconnectedState;
    m_changed.notify_all();
    return lost;
}

void CanlibChannel::busOff()
{
    stopReconnecting();
    if (m_linkTimer)
        m_linkTimer->stop();
    discardLink();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onBus = false;
    m_failed = false;
    m_wasConnected = false;
    m_deviceState = QCanBusDevice::UnconnectedState;
    m_transmit.clear();
    m_changed.notify_all();
}

void CanlibChannel::close()
{
    busOff();
    delete m_reconnectTimer;
    m_reconnectTimer = nullptr;
    delete m_linkTimer;
    m_linkTimer = nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
}

// Only a plugin other than the virtual bus and SocketCAN is given the rate: the virtual bus has
// no bit timing, and a SocketCAN interface keeps the rate it was configured with (see
// configureBitRate). The rate is kept for a device made later and for the check of the rate a
// connected interface runs at.
int CanlibChannel::setBusParams(long bitRate, QString *detail)
{
    if (m_entry.plugin != VirtualCanPlugin && m_entry.plugin != SocketCanPlugin && m_link) {
        QCanBusDevice *device = m_link->device();
        const int errorsBefore = m_link->errorCount();
        device->setConfigurationParameter(QCanBusDevice::BitRateKey, QVariant::fromValue(bitRate));
        if (m_link->errorCount() != errorsBefore
            || device->configurationParameter(QCanBusDevice::BitRateKey)
                   != QVariant::fromValue(bitRate)) {
            *detail = QStringLiteral("the %1 plugin refused the bit rate of %2 bit/s: %3")
                          .arg(m_entry.plugin, QString::number(bitRate), device->errorString());
            return CanlibErrParameter;
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bitRate = bitRate;
    return CanlibOk;
}

void CanlibChannel::drainTransmit()
{
    std::deque<QCanBusFrame> batch;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        batch.swap(m_transmit);
        m_drainPosted = false;
    }
    if (!m_link)
        return;
    QCanBusDevice *device = m_link->device();
    for (const QCanBusFrame &frame : batch) {
        if (!device->writeFrame(frame)) {
            const QString reason = device->errorString().isEmpty()
                                       ? QStringLiteral("the device refused the frame")
                                       : device->errorString();
            std::lock_guard<std::mutex> lock(m_mutex);
            m_writeFailure = reason;
        }
    }
}

void CanlibChannel::flushDeviceOutput()
{
    if (m_link && m_link->device()->state() == QCanBusDevice::ConnectedState)
        m_link->device()->clear(QCanBusDevice::Output);
}

void CanlibChannel::deliver(const std::vector<CanlibFrame> &frames)
{
    bool wake;
    const long long now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::int64_t nowMs = now / NanosecondsPerMillisecond;
        for (const CanlibFrame &frame : frames)
            m_queue.push(frame, nowMs);
        m_lastDeliveryNs = now;
        wake = m_waiters > 0;
        // Under the lock, so that whoever ends the calls knows none is still running.
        if (m_notify && !frames.empty())
            m_notify(m_notifyContext);
    }
    // Woken outside the lock, a reader does not have to wait for it at once.
    if (wake)
        m_changed.notify_all();
}

void CanlibChannel::deviceStateChanged(QCanBusDevice::CanBusDeviceState state)
{
    bool lost = false;
    bool recovered = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_deviceState = state;
        if (state == QCanBusDevice::ConnectedState && m_onBus) {
            recovered = m_failed && m_wasConnected;
            m_wasConnected = true;
            if (recovered) {
                // A device connected afresh starts error active.
                m_busState = CanBusError::State::Active;
                m_failed = false;
                m_failure.clear();
                m_lastDeviceError.clear();
                m_writeFailure.clear();
                ++m_reconnects;
            }
        } else if (state == QCanBusDevice::UnconnectedState && m_onBus) {
            lost = markFailedLocked(
                m_lastDeviceError.isEmpty()
                    ? QStringLiteral("disconnected")
                    : QStringLiteral("disconnected (%1)").arg(m_lastDeviceError));
        }
        m_changed.notify_all();
    }
    if (recovered)
        stopReconnecting();
    else if (lost)
        reconnectLater();
    if (state == QCanBusDevice::ConnectedState && isSocketCan())
        checkBitRate();
}

// With the mutex held: the first failure of a device on the bus sets the text that later
// calls report. True when the device had connected, so it is worth reconnecting.
bool CanlibChannel::markFailedLocked(const QString &what)
{
    if (!m_failed) {
        m_failed = true;
        m_failure = failureText(what);
        if (m_wasConnected)
            m_failure += ReconnectNote;
    }
    return m_wasConnected;
}

void CanlibChannel::deviceError(QCanBusDevice::CanBusError error, const QString &text)
{
    bool lost = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastDeviceError = text;
        if (error == QCanBusDevice::WriteError)
            m_writeFailure = text;
        if (error == QCanBusDevice::ConnectionError && m_onBus) {
            lost = markFailedLocked(QStringLiteral("failed: %1").arg(text));
        }
        m_changed.notify_all();
    }
    if (lost)
        reconnectLater();
}

// Worker: the next try after a pause, unless one is already waiting.
void CanlibChannel::reconnectLater()
{
    if (m_reconnect == Reconnect::Waiting)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed || !m_onBus)
            return;
    }
    discardProbe();
    if (!m_reconnectTimer) {
        m_reconnectTimer = new QTimer;
        m_reconnectTimer->setSingleShot(true);
        QObject::connect(m_reconnectTimer, &QTimer::timeout, m_reconnectTimer,
                         [weak = weak_from_this()] {
                             if (const std::shared_ptr<CanlibChannel> self = weak.lock())
                                 self->reconnectTimerExpired();
                         });
    }
    m_reconnect = Reconnect::Waiting;
    m_reconnectTimer->start(m_reconnectDelayMs);
    m_reconnectDelayMs = std::min(2 * m_reconnectDelayMs,
                                  canlibReconnectDelayGrowth * m_reconnectFirstDelayMs);
}

void CanlibChannel::stopReconnecting()
{
    if (m_reconnectTimer)
        m_reconnectTimer->stop();
    discardProbe();
    m_reconnect = Reconnect::Idle;
    m_reconnectDelayMs = m_reconnectFirstDelayMs;
}

void CanlibChannel::reconnectTimerExpired()
{
    switch (m_reconnect) {
    case Reconnect::Idle:
        return;
    case Reconnect::Waiting: {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_closed || !m_onBus || !m_failed) {
                m_reconnect = Reconnect::Idle;
                return;
            }
        }
        discardLink();
        if (m_entry.plugin == VirtualCanPlugin)
            startProbe();
        else
            connectReplacement();
        return;
    }
    case Reconnect::Probing:
    case Reconnect::Connecting:
        // This try took too long: drop it and wait for the next.
        discardProbe();
        discardLink();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_deviceState = QCanBusDevice::UnconnectedState;
        }
        m_reconnect = Reconnect::Idle;
        reconnectLater();
        return;
    }
}

// A virtual bus exists while a program serves it. Connecting a device straight away would
// make the plugin start a server in this process when none answers (on a loopback address),
// and the channel would report a bus that no other station is on.
void CanlibChannel::startProbe()
{
    const QUrl url(m_deviceInterface);
    const QString host = url.host().isEmpty() ? QHostAddress(QHostAddress::LocalHost).toString()
                                              : url.host();
    const auto port = static_cast<quint16>(url.port(DefaultVirtualBusPort));
    m_probe = new QTcpSocket;
    const std::weak_ptr<CanlibChannel> weak = weak_from_this();
    QObject::connect(m_probe, &QTcpSocket::connected, m_probe, [weak] {
        if (const std::shared_ptr<CanlibChannel> self = weak.lock())
            self->probeAnswered(true);
    });
    QObject::connect(m_probe, &QTcpSocket::errorOccurred, m_probe, [weak] {
        if (const std::shared_ptr<CanlibChannel> self = weak.lock())
            self->probeAnswered(false);
    });
    m_reconnect = Reconnect::Probing;
    m_reconnectTimer->start(canlibBusOnTimeoutMs);
    m_probe->connectToHost(host, port);
}

void CanlibChannel::probeAnswered(bool served)
{
    if (m_reconnect != Reconnect::Probing)
        return;
    discardProbe();
    if (served) {
        connectReplacement();
    } else {
        m_reconnect = Reconnect::Idle;
        reconnectLater();
    }
}

void CanlibChannel::connectReplacement()
{
    if (isSocketCan()) {
        const SocketCanLink::State state = SocketCanLink::read(m_entry.interfaceName);
        if (state.index == 0 || !state.up) {
            m_reconnect = Reconnect::Idle;
            reconnectLater();
            return;
        }
        m_linkIndex = state.index;
    }
    // Set first: a backend that connects at once reports it before connectDevice() returns.
    m_reconnect = Reconnect::Connecting;
    m_reconnectTimer->start(canlibBusOnTimeoutMs);
    QString detail;
    if (createDevice(&detail) != CanlibOk || !m_link->device()->connectDevice()) {
        discardLink();
        m_reconnect = Reconnect::Idle;
        reconnectLater();
    }
}

void CanlibChannel::discardProbe()
{
    if (!m_probe)
        return;
    // The probe may be inside one of its own signals: it goes once control is back.
    QObject::disconnect(m_probe, nullptr, nullptr, nullptr);
    m_probe->abort();
    m_probe->deleteLater();
    m_probe = nullptr;
}

// The waits of the callers: step looks at the channel with the mutex held and gives a status,
// or KeepWaiting; in between, the caller sleeps until the worker signals a change or the
// deadline passes. step learns whether the deadline has passed, and must give a status then.
template<typename Step>
int CanlibChannel::waitLocked(std::unique_lock<std::mutex> &lock,
                              std::chrono::steady_clock::time_point deadline, bool noDeadline,
                              Step step)
{
    ++m_waiters;
    bool expired = false;
    int status;
    while ((status = step(expired)) == KeepWaiting) {
        if (noDeadline)
            m_changed.wait(lock);
        else
            expired = m_changed.wait_until(lock, deadline) == std::cv_status::timeout;
    }
    --m_waiters;
    return status;
}

int CanlibChannel::waitConnected(int timeoutMs, QString *detail)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return waitLocked(lock, deadline, false, [&](bool expired) {
        const bool connected = m_deviceState == QCanBusDevice::ConnectedState;
        if (expired && !connected) {
            *detail = QStringLiteral("%1 did not connect within %2 ms; for a virtual bus, check "
                                     "that the program serving it runs and the address is right")
                          .arg(label())
                          .arg(timeoutMs);
            return int(CanlibErrTimeout);
        }
        if (m_closed)
            return int(CanlibErrInvalidHandle);
        if (m_failed) {
            *detail = m_failure;
            return int(CanlibErrDevice);
        }
        if (!m_onBus)
            return int(CanlibErrNotOnBus);
        return connected ? int(CanlibOk) : KeepWaiting;
    });
}

int CanlibChannel::queueWrite(const QCanBusFrame &frame, bool *postDrain, QString *detail)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int status = usableLocked(detail);
    if (status == CanlibOk)
        status = takeWriteFailureLocked(detail);
    if (status == CanlibOk)
        status = connectedLocked(detail);
    if (status != CanlibOk)
        return status;
    if (m_transmit.size() >= canlibTransmitQueueLimit) {
        *detail = QStringLiteral("the transmit queue of %1 is full (%2 frames)")
                      .arg(label())
                      .arg(canlibTransmitQueueLimit);
        return CanlibErrOverrun;
    }
    m_transmit.push_back(frame);
    *postDrain = !m_drainPosted;
    m_drainPosted = true;
    return CanlibOk;
}

int CanlibChannel::takeWriteFailure(QString *detail)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return takeWriteFailureLocked(detail);
}

int CanlibChannel::usableLocked(QString *detail) const
{
    if (m_closed)
        return CanlibErrInvalidHandle;
    if (!m_onBus) {
        *detail = QStringLiteral("%1 is off the bus; canBusOn puts it on").arg(label());
        return CanlibErrNotOnBus;
    }
    if (m_failed) {
        *detail = m_failure;
        return CanlibErrDevice;
    }
    return CanlibOk;
}

int CanlibChannel::connectedLocked(QString *detail) const
{
    if (m_deviceState == QCanBusDevice::ConnectedState)
        return CanlibOk;
    *detail = QStringLiteral("%1 is not connected yet").arg(label());
    return CanlibErrNotOnBus;
}

int CanlibChannel::takeWriteFailureLocked(QString *detail)
{
    if (m_writeFailure.isEmpty())
        return CanlibOk;
    *detail = QStringLiteral("the CAN device of %1 could not send a frame: %2")
                  .arg(label(), m_writeFailure);
    m_writeFailure.clear();
    return CanlibErrDevice;
}

int CanlibChannel::take(ReadMode mode, std::uint32_t id, CanlibFrame *frame, QString *detail)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (mode == ReadMode::Oldest)
        m_queue.markAllWanted(steadyNowMs());
    else
        m_queue.markWanted(id, steadyNowMs());
    const bool taken = mode == ReadMode::Oldest
                           ? m_queue.takeOldest(frame)
                           : m_queue.takeById(id, mode == ReadMode::ByIdSkip, frame);
    if (taken)
        return CanlibOk;
    if (m_failed) {
        *detail = m_failure;
        return CanlibErrDevice;
    }
    return CanlibErrNoMessage;
}

int CanlibChannel::waitForId(std::uint32_t id, unsigned long timeoutMs, bool mayWait,
                             QString *detail)
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool waitForever = timeoutMs >= canlibInfinite;
    const Clock::time_point deadline = Clock::now()
                                       + std::chrono::milliseconds(waitForever ? 0 : timeoutMs);
    return waitLocked(lock, deadline, waitForever, [&](bool expired) {
        if (expired)
            return m_queue.containsId(id) ? int(CanlibOk) : int(CanlibErrTimeout);
        // Renewed at every wake-up: a long wait keeps the identifier wanted.
        m_queue.markWanted(id, steadyNowMs());
        if (m_queue.containsId(id))
            return int(CanlibOk);
        if (m_closed)
            return int(CanlibErrInvalidHandle);
        if (m_failed) {
            *detail = m_failure;
            return int(CanlibErrDevice);
        }
        if (!m_onBus) {
            *detail = QStringLiteral("%1 is off the bus; canBusOn puts it on").arg(label());
            return int(CanlibErrNotOnBus);
        }
        return mayWait ? KeepWaiting : int(CanlibErrTimeout);
    });
}

void CanlibChannel::flushTransmit()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_transmit.clear();
}

void CanlibChannel::setReceiveNotify(CanlibReceiveNotify notify, void *context)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_notify = notify;
    m_notifyContext = context;
}

long long CanlibChannel::lastDeliveryNs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastDeliveryNs;
}

int CanlibChannel::deviceState(unsigned long *reconnects, QString *detail) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (reconnects)
        *reconnects = m_reconnects;
    const int status = usableLocked(detail);
    return status == CanlibOk ? connectedLocked(detail) : status;
}

void CanlibChannel::queueInfo(unsigned *queued, unsigned long *dropped,
                              unsigned long *discarded) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (queued)
        *queued = static_cast<unsigned>(m_queue.size());
    if (dropped)
        *dropped = static_cast<unsigned long>(m_queue.dropped());
    if (discarded)
        *discarded = static_cast<unsigned long>(m_queue.discarded());
}

void CanlibChannel::noteBusError(const QCanBusFrame &frame)
{
    unsigned char data[CanlibFrame::MaxDataLength] = {};
    const QByteArray payload = frame.payload();
    std::copy_n(payload.constData(), std::min<qsizetype>(payload.size(), sizeof data), data);
    std::lock_guard<std::mutex> lock(m_mutex);
    CanBusError::State next = m_busState;
    const CanBusError::Kinds kinds = CanBusError::classify(
        static_cast<std::uint32_t>(frame.error()), data, m_busState, &next);
    for (std::size_t kind = 0; kind < kinds.size(); ++kind)
        m_busErrors[kind] += kinds[kind] ? 1 : 0;
    m_busState = next;
}

void CanlibChannel::busErrors(CanBusError::Counts *counts, CanBusError::State *state) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (counts)
        *counts = m_busErrors;
    if (state)
        *state = m_busState;
}

// A rate other than the node's cannot work on its bus; the interface keeps it (changing it
// needs root and the link down), so the operator is told once per connected device.
void CanlibChannel::checkBitRate()
{
    const long actual = SocketCanLink::read(m_entry.interfaceName, true).bitRate;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (actual <= 0 || m_bitRate <= 0 || actual == m_bitRate)
        return;
    m_notices.push_back(
        QStringLiteral("###CAN %1 runs at %2 bit/s, but the node's bus needs %3 bit/s: set it "
                       "with ip link set %4 down; ip link set %4 type can bitrate %3; ip link "
                       "set %4 up")
            .arg(label())
            .arg(actual)
            .arg(m_bitRate)
            .arg(m_entry.interfaceName));
}

bool CanlibChannel::takeNotice(QString *text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_notices.empty())
        return false;
    *text = m_notices.front();
    m_notices.pop_front();
    return true;
}
