/*
 * Simulates one node on a Qt CAN bus device, CANopen style: it answers NMT commands and expedited
 * SDO requests on a small object dictionary, and sends heartbeats, boot-up, emergency frames and a
 * measurement frame per module channel on each read-out cycle. Device signals lead to handleFrame,
 * which passes NMT frames to handleNmt and SDO requests to handleSdo; every reply leaves through
 * replySdo and send. configure must come before start and is refused while running. A generation
 * counter, raised by stop and by each reset, makes delayed replies and probe answers that are
 * still pending give up.
 */
#include "dtrxnode.h"

#include "canchannels.h"
#include "cobid.h"
#include "emergency.h"
#include "measurement.h"
#include "modulelayout.h"
#include "nmt.h"
#include "objectindex.h"
#include "sdo.h"

#include <QCanBus>
#include <QHostAddress>
#include <QHostInfo>
#include <QUrl>
#include <QVariant>

#include <algorithm>

namespace {

// Set in the COB-ID that the PDO communication object reports; for node 5 the value is this bit
// together with TxPdo4 + 5.
constexpr quint32 PdoNoRtrBit = 0x40000000;
// Transmission types 241..251 are refused with a range abort; 254 and 255 are the two event-driven
// types that let cycles go out.
constexpr int FirstReservedType = 241;
constexpr int LastReservedType = 251;
constexpr int EventTypeManufacturer = 254;
constexpr int EventTypeProfile = 255;

// Sizes in bytes that are passed to the SDO reply encoder.
constexpr int ByteSize = 1;
constexpr int WordSize = 2;
constexpr int LongSize = 4;
constexpr quint32 ByteMask = 0xFF;
constexpr quint32 WordMask = 0xFFFF;

// A malformed frame keeps only the first five bytes of a measurement payload.
constexpr int ShortMalformedLength = 5;
constexpr int FirstInvalidChannel = ChannelsPerModule;
// Channels from ChannelsPerModule up to 255 are invalid, and the malformed fault cycles through
// all of them.
constexpr int InvalidChannelCount = 256 - ChannelsPerModule;
constexpr int MillisecondsPerSecond = 1000;
// After a stall the flood catches up with at most this much of its rate at once: a burst
// that makes up for seconds would be a flood of another kind.
constexpr int FloodCatchUpMs = 100;
// XORed into the seed so that drop decisions follow a sequence of their own, apart from the
// readings.
constexpr quint64 DropSeedSalt = 0x5DEECE66DULL;

constexpr char VirtualCanPlugin[] = "virtualcan";

// A null error pointer means the caller does not want the text.
void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// A request that does not state its size is taken to carry exactly the object's size.
bool sizeFits(int size, int objectSize)
{
    // For a 2-byte object, sizes 0 and 2 pass, and 1, 3 and 4 fail.
    return size == 0 || size == objectSize;
}
} // namespace

DtrxNode::DtrxNode(QObject *parent)
    : QObject(parent), m_layout(DtrxLayout::defaultLayout()), m_joinTimer(this),
      m_rejoinTimer(this), m_bootTimer(this), m_readoutTimer(this), m_heartbeatTimer(this),
      m_floodTimer(this)
{
    // Sets the channel, node ID, layout and table from the defaults before any explicit configure;
    // the error text is thrown away.
    DtrxNodeConfig defaults;
    QString ignored;
    configure(defaults, &ignored);

    m_joinTimer.setSingleShot(true);
    m_joinTimer.setInterval(JoinTimeoutMs);
    m_rejoinTimer.setSingleShot(true);
    m_rejoinTimer.setInterval(RejoinDelayMs);
    m_bootTimer.setSingleShot(true);
    // Precise timers, so read-out periods and flood pacing stay close to what was asked for.
    m_readoutTimer.setTimerType(Qt::PreciseTimer);
    m_floodTimer.setTimerType(Qt::PreciseTimer);
    m_floodTimer.setInterval(FloodBurstMs);
    connect(&m_joinTimer, &QTimer::timeout, this, &DtrxNode::onJoinTimeout);
    connect(&m_rejoinTimer, &QTimer::timeout, this, &DtrxNode::onRejoin);
    // Fires once the boot-up delay after a reset has passed; the restarted node always announces
    // itself.
    connect(&m_bootTimer, &QTimer::timeout, this, [this] { completeBoot(true); });
    connect(&m_readoutTimer, &QTimer::timeout, this, &DtrxNode::sendCycle);
    connect(&m_heartbeatTimer, &QTimer::timeout, this, &DtrxNode::sendHeartbeat);
    connect(&m_floodTimer, &QTimer::timeout, this, &DtrxNode::sendFloodBurst);
}

DtrxNode::~DtrxNode()
{
    stop();
}

bool DtrxNode::configure(const DtrxNodeConfig &config, QString *error)
{
    // Refused while running, because it replaces the layout, table, timings and faults that the
    // timers and handlers are using.
    if (m_wantJoined) {
        setError(error, QStringLiteral("the node is running; stop it first"));
        return false;
    }
    CanChannelEntry entry;
    QString reason;
    if (!parseCanChannelEntry(config.channel, &entry, &reason)) {
        setError(error, QStringLiteral("channel \"%1\": %2").arg(config.channel, reason));
        return false;
    }
    if (config.nodeId < MinNodeId || config.nodeId > MaxNodeId) {
        setError(error, QStringLiteral("node ID %1 is outside %2..%3")
                            .arg(config.nodeId)
                            .arg(MinNodeId)
                            .arg(MaxNodeId));
        return false;
    }
    // The reason comes from whichever check failed first, the layout or the faults.
    if (!config.layout.isValid(&reason) || !config.faults.isValid(&reason)) {
        setError(error, reason);
        return false;
    }
    m_channel = config.channel;
    m_plugin = entry.plugin;
    m_interfaceName = entry.interfaceName;
    m_nodeId = config.nodeId;
    m_powerOnBootup = config.powerOnBootup;
    m_autoStart = config.autoStart;
    m_layout = config.layout;
    // A separate copy of the timings, so setTimings can change them without touching the layout.
    m_timings = config.layout.timings;
    m_faults = config.faults;
    m_table.reset(m_layout.modules, m_layout.spares);
    m_heartbeatMs = m_timings.heartbeatMs;
    m_transmissionType = DefaultTransmissionType;
    m_eventTimerSeconds = 0;
    // The same seed gives the same readings and the same drops on every run.
    setSeed(config.seed);
    return true;
}

bool DtrxNode::start(QString *error)
{
    if (m_wantJoined) {
        setError(error, QStringLiteral("the node is already running"));
        return false;
    }
    // The plugin is checked only here, against the plugins available at start time.
    if (!QCanBus::instance()->plugins().contains(m_plugin)) {
        setError(error,
                 QStringLiteral("CAN plugin \"%1\" is not available (available: %2)")
                     .arg(m_plugin, QCanBus::instance()->plugins().join(QStringLiteral(", "))));
        return false;
    }
    // everJoined is cleared, so the first connect counts as power-on and a failure before it ends
    // the start.
    m_joined = false;
    m_everJoined = false;
    m_state = NmtState::Initialising;

    QString interfaceName = m_interfaceName;
    if (m_plugin == QLatin1String(VirtualCanPlugin)) {
        // The virtual bus takes the host of its URL as an address literal; a name must be
        // resolved first, and that must not block this thread.
        QUrl url(interfaceName);
        const QString host = url.host();
        if (!host.isEmpty() && QHostAddress(host).isNull()) {
            // localhost is turned into the loopback literal without a lookup.
            if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
                url.setHost(QHostAddress(QHostAddress::LocalHost).toString());
                interfaceName = url.toString();
            } else {
                // wantJoined is set before the lookup so the callback can tell the start still
                // stands; start then reports success, and a later failure arrives through
                // busError.
                m_wantJoined = true;
                resolveAndOpen(interfaceName);
                return true;
            }
        }
    }
    if (!openDevice(interfaceName, error))
        return false;
    m_wantJoined = true;
    return true;
}

void DtrxNode::resolveAndOpen(const QString &interfaceName)
{
    m_hostLookupId = QHostInfo::lookupHost(
        QUrl(interfaceName).host(), this, [this, interfaceName](const QHostInfo &info) {
            // Cleared first, so a later stop does not abort a lookup that has already finished.
            m_hostLookupId = -1;
            if (!m_wantJoined)
                return;
            const QList<QHostAddress> addresses = info.addresses();
            if (info.error() != QHostInfo::NoError || addresses.isEmpty()) {
                // A failed lookup ends the start, just as a failed open would.
                m_wantJoined = false;
                emit busError(QStringLiteral("channel \"%1\": cannot resolve host \"%2\": %3")
                                  .arg(m_channel, info.hostName(), info.errorString()));
                return;
            }
            // An IPv4 address is preferred; otherwise the first address returned is used.
            const auto ipv4 = std::find_if(addresses.cbegin(), addresses.cend(),
                                           [](const QHostAddress &a) {
                                               return a.protocol() == QAbstractSocket::IPv4Protocol;
                                           });
            QUrl url(interfaceName);
            // The resolved URL is kept as the opened interface, so rejoining does not resolve the
            // name again.
            url.setHost((ipv4 != addresses.cend() ? *ipv4 : addresses.first()).toString());
            QString error;
            if (!openDevice(url.toString(), &error)) {
                m_wantJoined = false;
                emit busError(error);
            }
        });
}

bool DtrxNode::openDevice(const QString &interfaceName, QString *error)
{
    QString reason;
    QCanBusDevice *device = QCanBus::instance()->createDevice(m_plugin, interfaceName, &reason);
    if (!device) {
        setError(error,
                 QStringLiteral("cannot open CAN channel \"%1\": %2").arg(m_channel, reason));
        return false;
    }
    // Parented to the node, so the device is destroyed along with it.
    device->setParent(this);
    // A device can refuse its interface name already when it is created.
    if (device->error() != QCanBusDevice::NoError) {
        setError(error, QStringLiteral("cannot open CAN channel \"%1\": %2")
                            .arg(m_channel, device->errorString()));
        delete device;
        return false;
    }
    // Qt's SocketCAN backend would set a bit rate of its own at the connect (through
    // libsocketcan, where installed); the node joins the bus at the rate the interface has.
    if (m_plugin == QLatin1String("socketcan"))
        device->setConfigurationParameter(QCanBusDevice::BitRateKey, QVariant());
    m_device = device;
    m_openedInterface = interfaceName;
    connect(device, &QCanBusDevice::stateChanged, this, &DtrxNode::onDeviceStateChanged);
    connect(device, &QCanBusDevice::errorOccurred, this, &DtrxNode::onDeviceError);
    connect(device, &QCanBusDevice::framesReceived, this, &DtrxNode::onFramesReceived);
    // Armed before connecting: if ConnectedState does not follow within JoinTimeoutMs,
    // onJoinTimeout closes the device.
    m_joinTimer.start();
    // While this is set, onDeviceError ignores errors raised during connectDevice itself; those
    // are reported through the return value.
    m_opening = true;
    const bool connecting = device->connectDevice();
    m_opening = false;
    if (!connecting) {
        setError(error, QStringLiteral("cannot open CAN channel \"%1\": %2")
                            .arg(m_channel, device->errorString()));
        // Also stops the join timer that was just started.
        closeDevice();
        return false;
    }
    return true;
}

void DtrxNode::closeDevice()
{
    m_joinTimer.stop();
    if (!m_device)
        return;
    QCanBusDevice *device = m_device;
    // Cleared first, so a call that comes back in while the device is closing sees no device.
    m_device = nullptr;
    // Without this, the UnconnectedState raised by disconnectDevice would reach
    // onDeviceStateChanged and schedule a rejoin.
    device->disconnect(this);
    if (device->state() != QCanBusDevice::UnconnectedState)
        device->disconnectDevice();
    // Possibly called from one of the device's own signals: let it finish first.
    device->deleteLater();
}

void DtrxNode::stop()
{
    // Read before it is cleared, so the leave message appears only if the node was on the bus.
    const bool wasJoined = m_joined;
    m_wantJoined = false;
    m_joined = false;
    if (m_hostLookupId >= 0) {
        QHostInfo::abortHostLookup(m_hostLookupId);
        m_hostLookupId = -1;
    }
    // Pending probe answers and delayed SDO replies compare against this value and drop
    // themselves.
    ++m_generation;
    m_probeBusy = false;
    m_rejoinTimer.stop();
    m_bootTimer.stop();
    m_readoutTimer.stop();
    m_heartbeatTimer.stop();
    m_floodTimer.stop();
    m_state = NmtState::Initialising;
    closeDevice();
    if (wasJoined)
        emit logMessage(QStringLiteral("left %1").arg(m_channel));
}

void DtrxNode::onDeviceStateChanged(QCanBusDevice::CanBusDeviceState state)
{
    // The first connect boots the node; a reconnect after a lost bus resumes the state it kept,
    // and enterState restarts its timers.
    if (state == QCanBusDevice::ConnectedState && !m_joined) {
        m_joinTimer.stop();
        m_joined = true;
        const bool firstJoin = !m_everJoined;
        m_everJoined = true;
        emit logMessage(QStringLiteral("joined %1 as node %2").arg(m_channel).arg(m_nodeId));
        emit busJoined();
        // The boot-up frame on first join appears only when power-on boot-up is configured.
        if (firstJoin)
            completeBoot(m_powerOnBootup);
        else
            enterState(m_state);
    } else if (state == QCanBusDevice::UnconnectedState && m_joined && m_wantJoined) {
        // The bus went away (for the virtual bus: the process hosting it ended). Keep the
        // node's state and come back when the bus is there again.
        m_joined = false;
        m_readoutTimer.stop();
        m_heartbeatTimer.stop();
        emit logMessage(QStringLiteral("lost the bus %1, trying to rejoin").arg(m_channel));
        closeDevice();
        // After RejoinDelayMs, onRejoin reopens the interface that was last opened.
        m_rejoinTimer.start();
    }
}

void DtrxNode::onDeviceError(QCanBusDevice::CanBusError error)
{
    // The text is taken before any step below can close the device.
    const QString text = m_device ? m_device->errorString() : QString();
    if (m_opening)
        return;
    // A connection error before the first join ends the start; after that, errors are only logged
    // and a lost bus is handled through the state change.
    if (!m_everJoined && error == QCanBusDevice::ConnectionError) {
        closeDevice();
        m_wantJoined = false;
        emit busError(QStringLiteral("cannot open CAN channel \"%1\": %2").arg(m_channel, text));
        return;
    }
    emit logMessage(QStringLiteral("CAN error on %1: %2").arg(m_channel, text));
}

void DtrxNode::onJoinTimeout()
{
    // The connect arrived in time, so there is nothing left to do.
    if (m_joined)
        return;
    closeDevice();
    if (!m_everJoined) {
        m_wantJoined = false;
        emit busError(QStringLiteral("cannot join CAN channel \"%1\" within %2 ms")
                          .arg(m_channel)
                          .arg(JoinTimeoutMs));
        return;
    }
    // After a lost bus the node keeps trying until it is stopped.
    m_rejoinTimer.start();
}

void DtrxNode::onRejoin()
{
    // A device that is present means an open is already under way.
    if (!m_wantJoined || m_device)
        return;
    QString error;
    if (!openDevice(m_openedInterface, &error)) {
        emit logMessage(error);
        m_rejoinTimer.start();
    }
}

void DtrxNode::onFramesReceived()
{
    if (!m_device)
        return;
    const QList<QCanBusFrame> frames = m_device->readAllFrames();
    for (const QCanBusFrame &frame : frames)
        handleFrame(frame);
}

void DtrxNode::handleFrame(const QCanBusFrame &frame)
{
    // The silent fault makes the node deaf as well as mute; remote frames, error frames and
    // extended identifiers are ignored.
    if (m_faults.silent || frame.frameType() != QCanBusFrame::DataFrame
        || frame.hasExtendedFrameFormat()) {
        return;
    }
    const quint32 id = frame.frameId();
    // NMT has one fixed identifier; SDO requests arrive at the request base plus this node's ID.
    if (id == quint32(CobId::Nmt))
        handleNmt(frame.payload());
    else if (id == quint32(CobId::SdoRequest + m_nodeId))
        handleSdo(frame.payload());
}

void DtrxNode::handleNmt(const QByteArray &payload)
{
    if (payload.size() != Nmt::FrameLength)
        return;
    const quint8 command = quint8(payload.at(Nmt::CommandByte));
    const quint8 target = quint8(payload.at(Nmt::NodeByte));
    // Acts only on broadcast commands and on commands addressed to this node ID.
    if (target != Nmt::AllNodes && target != m_nodeId)
        return;
    ++m_counters.nmtCommands;
    emit logMessage(QStringLiteral("NMT command %1").arg(command));
    switch (command) {
    // Start, stop and pre-operational are ignored while booting; the two reset commands are
    // accepted in any state.
    case Nmt::StartRemoteNode:
        if (m_state != NmtState::Initialising)
            enterState(NmtState::Operational);
        break;
    case Nmt::StopRemoteNode:
        if (m_state != NmtState::Initialising)
            enterState(NmtState::Stopped);
        break;
    case Nmt::EnterPreOperational:
        if (m_state != NmtState::Initialising)
            enterState(NmtState::PreOperational);
        break;
    case Nmt::ResetNode:
        beginReset(true);
        break;
    case Nmt::ResetCommunication:
        beginReset(false);
        break;
    default:
        break;
    }
}

void DtrxNode::handleSdo(const QByteArray &payload)
{
    using namespace Sdo;
    // A board's SDO server looks only at complete 8-byte requests; anything else on the
    // request identifier is not an SDO frame and goes unanswered. While stopped or booting
    // the server does not run at all.
    if (payload.size() != FrameLength || m_state == NmtState::Initialising
        || m_state == NmtState::Stopped) {
        ++m_counters.sdoRequestsIgnored;
        return;
    }
    const Frame request = decode(payload);
    const quint8 specifier = request.command & CommandSpecifierMask;
    if (specifier == AbortTransfer)
        return; // the client gave up a transfer; an abort is never answered
    // A forced abort code answers every request, ahead of the busy check and the object lookup.
    if (m_faults.abortCode != 0) {
        replySdo(abortFrame(request.index, request.subIndex, m_faults.abortCode));
        return;
    }
    // While a probe is pending, each new request is aborted with the device-state code.
    if (m_probeBusy) {
        replySdo(abortFrame(request.index, request.subIndex, AbortDeviceState));
        return;
    }
    QByteArray reply;
    if (specifier == ClientUploadInitiate) {
        reply = upload(request.index, request.subIndex);
    } else if (specifier == ClientDownloadInitiate && (request.command & ExpeditedBit)) {
        reply = download(request.index, request.subIndex, indicatedSize(request.command),
                         request.data);
    } else {
        // Segmented and block transfers are not offered: no object needs more than 4 bytes.
        reply = abortFrame(request.index, request.subIndex, AbortCommandSpecifier);
    }
    // An empty reply means a probe will answer later, from deferProbe.
    if (!reply.isEmpty())
        replySdo(reply);
}

QByteArray DtrxNode::upload(quint16 index, quint8 subIndex)
{
    using namespace Sdo;
    const auto value = [index, subIndex](quint32 data, int size) {
        return uploadReply(index, subIndex, data, size);
    };
    const auto abort = [index, subIndex](quint32 code) {
        return abortFrame(index, subIndex, code);
    };

    switch (index) {
    case ObjectIndex::FirmwareVersion: {
        quint32 text = 0;
        // Sub-indices 0 and 1 are the two 4-character parts of the firmware text; any other
        // sub-index is aborted.
        return m_layout.firmwareValue(subIndex, &text) ? value(text, LongSize)
                                                       : abort(AbortNoSubIndex);
    }
    case ObjectIndex::HeartbeatTime:
        return subIndex == 0 ? value(quint32(m_heartbeatMs), WordSize) : abort(AbortNoSubIndex);
    case ObjectIndex::TxPdo4Communication:
        return uploadPdoCommunication(subIndex);
    case ObjectIndex::ModuleTable:
    case ObjectIndex::ModuleString:
        return uploadModuleObject(index, subIndex);
    case ObjectIndex::ProbeAll:
        if (subIndex != 0)
            return abort(AbortNoSubIndex);
        // No answer now; finishProbe answers once the probe delay has passed.
        deferProbe(index, subIndex, m_timings.probeAllDelayMs);
        return QByteArray();
    case ObjectIndex::ProbeOne:
        // The sub-index is the module address to probe, so addresses 0..255 can be reached.
        deferProbe(index, subIndex, m_timings.probeOneDelayMs);
        return QByteArray();
    case ObjectIndex::Remove:
        // The sub-index is the module address; reading this object removes the module from the
        // table, and the answer is the new table size.
        if (!m_table.remove(subIndex))
            return abort(AbortCannotStore);
        emit logMessage(QStringLiteral("removed module %1 from the table").arg(subIndex));
        return value(quint32(m_table.size()), ByteSize);
    default:
        break;
    }
    // The status objects are one per address: ModuleStatusBase + 7 reads module 7, and only while
    // module 7 is in the table.
    if (index >= ObjectIndex::ModuleStatusBase && index <= ObjectIndex::ModuleStatusLast) {
        const DtrxModule *module = m_table.find(index - ObjectIndex::ModuleStatusBase);
        if (!module)
            return abort(AbortNoObject);
        return subIndex == 0 ? value(quint32(module->status), WordSize) : abort(AbortNoSubIndex);
    }
    return abort(AbortNoObject);
}

QByteArray DtrxNode::uploadPdoCommunication(quint8 subIndex) const
{
    using namespace Sdo;
    const quint16 index = ObjectIndex::TxPdo4Communication;
    switch (subIndex) {
    case 0:
        // Sub-index 0 reports the highest sub-index.
        return uploadReply(index, subIndex, ObjectIndex::PdoHighestSub, ByteSize);
    case ObjectIndex::PdoCobIdSub:
        return uploadReply(index, subIndex, PdoNoRtrBit | (quint32(CobId::TxPdo4 + m_nodeId)),
                           LongSize);
    case ObjectIndex::PdoTransmissionTypeSub:
        return uploadReply(index, subIndex, quint32(m_transmissionType), ByteSize);
    case ObjectIndex::PdoInhibitTimeSub:
        // The inhibit time always reads as 0 and cannot be written.
        return uploadReply(index, subIndex, 0, WordSize);
    case ObjectIndex::PdoEventTimerSub:
        return uploadReply(index, subIndex, quint32(m_eventTimerSeconds), WordSize);
    default:
        return abortFrame(index, subIndex, AbortNoSubIndex);
    }
}

QByteArray DtrxNode::uploadModuleObject(quint16 index, quint8 subIndex) const
{
    using namespace Sdo;
    if (index == ObjectIndex::ModuleTable) {
        if (subIndex == 0)
            return uploadReply(index, subIndex, quint32(m_table.size()), ByteSize);
        // Sub-index n reads table position n - 1, so sub-index 1 is the first module the node
        // lists.
        if (const DtrxModule *module = m_table.moduleAt(subIndex - 1))
            return uploadReply(index, subIndex, quint32(module->address), ByteSize);
        return abortFrame(index, subIndex, AbortNoSubIndex);
    }
    // For the string object the sub-index is the module address, not a table position.
    if (const DtrxModule *module = m_table.find(subIndex)) {
        // A string number that does not fit the byte goes out in full.
        const bool fits = module->string >= 0 && quint32(module->string) <= ByteMask;
        return uploadReply(index, subIndex, quint32(module->string), fits ? ByteSize : LongSize);
    }
    return abortFrame(index, subIndex, AbortNoSubIndex);
}

QByteArray DtrxNode::download(quint16 index, quint8 subIndex, int size, quint32 data)
{
    using namespace Sdo;
    const auto abort = [index, subIndex](quint32 code) {
        return abortFrame(index, subIndex, code);
    };

    switch (index) {
    case ObjectIndex::TxPdo4Communication:
        return downloadPdoCommunication(subIndex, size, data);
    case ObjectIndex::HeartbeatTime:
        if (subIndex != 0)
            return abort(AbortNoSubIndex);
        if (!sizeFits(size, WordSize))
            return abort(AbortLengthMismatch);
        // Masked to 16 bits; a value of 0 stops the heartbeat in updateHeartbeatTimer.
        m_heartbeatMs = int(data & WordMask);
        updateHeartbeatTimer();
        return downloadReply(index, subIndex);
    case ObjectIndex::FirmwareVersion: {
        quint32 ignored = 0;
        // Writing a read-only object that exists aborts as read-only; writing one that does not
        // exist aborts as a missing sub-index, the same answer an upload gives.
        return abort(m_layout.firmwareValue(subIndex, &ignored) ? AbortWriteReadOnly
                                                                : AbortNoSubIndex);
    }
    case ObjectIndex::ModuleTable:
        // Sub-indices 0..size exist: the count, then one entry per table position.
        return abort(subIndex <= m_table.size() ? AbortWriteReadOnly : AbortNoSubIndex);
    case ObjectIndex::ModuleString:
        return abort(m_table.contains(subIndex) ? AbortWriteReadOnly : AbortNoSubIndex);
    case ObjectIndex::ProbeAll:
        return abort(subIndex == 0 ? AbortWriteReadOnly : AbortNoSubIndex);
    case ObjectIndex::ProbeOne:
    case ObjectIndex::Remove:
        return abort(AbortWriteReadOnly);
    default:
        break;
    }
    // The same address rule as in upload, applied to writes.
    if (index >= ObjectIndex::ModuleStatusBase && index <= ObjectIndex::ModuleStatusLast) {
        if (!m_table.contains(index - ObjectIndex::ModuleStatusBase))
            return abort(AbortNoObject);
        return abort(subIndex == 0 ? AbortWriteReadOnly : AbortNoSubIndex);
    }
    return abort(AbortNoObject);
}

QByteArray DtrxNode::downloadPdoCommunication(quint8 subIndex, int size, quint32 data)
{
    using namespace Sdo;
    const quint16 index = ObjectIndex::TxPdo4Communication;
    switch (subIndex) {
    case 0:
    case ObjectIndex::PdoCobIdSub:
    case ObjectIndex::PdoInhibitTimeSub:
        // These entries are fixed and cannot be written.
        return abortFrame(index, subIndex, AbortWriteReadOnly);
    case ObjectIndex::PdoTransmissionTypeSub: {
        if (!sizeFits(size, ByteSize))
            return abortFrame(index, subIndex, AbortLengthMismatch);
        // Only the low byte counts: 0xF5 (245) lies in the reserved range and is refused.
        const int type = int(data & ByteMask);
        if (type >= FirstReservedType && type <= LastReservedType)
            return abortFrame(index, subIndex, AbortValueRange);
        m_transmissionType = type;
        // Restarting the timer here keeps a running cycle in step; the type itself is checked
        // again at each cycle.
        updateReadoutTimer();
        break;
    }
    case ObjectIndex::PdoEventTimerSub:
        if (!sizeFits(size, WordSize))
            return abortFrame(index, subIndex, AbortLengthMismatch);
        m_eventTimerSeconds = int(data & WordMask);
        emit logMessage(QStringLiteral("event timer %1 s").arg(m_eventTimerSeconds));
        updateReadoutTimer();
        break;
    default:
        return abortFrame(index, subIndex, AbortNoSubIndex);
    }
    return downloadReply(index, subIndex);
}

void DtrxNode::deferProbe(quint16 index, quint8 subIndex, int delayMs)
{
    // The board walks its strings before it answers; meanwhile its SDO server is busy.
    m_probeBusy = true;
    // Snapshot of the generation; a stop or reset during the delay drops this answer.
    const int generation = m_generation;
    QTimer::singleShot(delayMs, this, [this, index, subIndex, generation] {
        if (generation != m_generation)
            return;
        // Cleared before the reply, so the next request is served rather than aborted as busy.
        m_probeBusy = false;
        replySdo(finishProbe(index, subIndex));
    });
}

QByteArray DtrxNode::finishProbe(quint16 index, quint8 subIndex)
{
    using namespace Sdo;
    if (index == ObjectIndex::ProbeAll) {
        // Spares join the table, so found is the total number of connected modules.
        const int found = m_table.probeAll();
        emit logMessage(QStringLiteral("probe found %1 modules").arg(found));
        return uploadReply(index, subIndex, quint32(found), ByteSize);
    }
    // An address with no connected module answers with a hardware-error abort; a found module
    // echoes its address.
    if (!m_table.probeOne(subIndex)) {
        emit logMessage(QStringLiteral("probe found no module at address %1").arg(subIndex));
        return abortFrame(index, subIndex, AbortHardwareError);
    }
    emit logMessage(QStringLiteral("probe found module %1").arg(subIndex));
    return uploadReply(index, subIndex, subIndex, ByteSize);
}

void DtrxNode::replySdo(const QByteArray &payload)
{
    const int delay = m_timings.sdoReplyDelayMs;
    // A delay of zero or less sends the reply at once and in order.
    if (delay <= 0) {
        transmitSdoReply(payload);
        return;
    }
    const int generation = m_generation;
    QTimer::singleShot(delay, this, [this, payload, generation] {
        if (generation == m_generation)
            transmitSdoReply(payload);
    });
}

void DtrxNode::transmitSdoReply(const QByteArray &payload)
{
    // Counters and the served signal cover only frames that were actually written.
    if (!send(CobId::SdoResponse, payload))
        return;
    const Sdo::Frame reply = Sdo::decode(payload);
    quint32 abortCode = 0;
    ++m_counters.sdoRequestsServed;
    // The abort code is the data word of an abort reply; other replies report 0.
    if (reply.command == Sdo::AbortTransfer) {
        ++m_counters.sdoAborts;
        abortCode = reply.data;
    }
    emit sdoServed(reply.index, reply.subIndex, abortCode);
}

void DtrxNode::reset(bool resetApplication)
{
    beginReset(resetApplication);
}

void DtrxNode::beginReset(bool resetApplication)
{
    // Everything in flight is dropped: pending replies, a running probe, the read-out.
    ++m_generation;
    m_probeBusy = false;
    // ORed in, so a communication reset that arrives while an application reset is pending does
    // not cancel it.
    m_resetApplicationPending = m_resetApplicationPending || resetApplication;
    // An event timer of zero keeps the read-out stopped from here until it is written again.
    m_eventTimerSeconds = 0;
    emit logMessage(resetApplication ? QStringLiteral("reset node")
                                     : QStringLiteral("reset communication"));
    enterState(NmtState::Initialising);
    // Each new reset starts the boot-up delay again.
    m_bootTimer.start(m_timings.bootupDelayMs);
}

void DtrxNode::completeBoot(bool announce)
{
    // Only an application reset rebuilds the table from the layout; a communication reset keeps
    // probes and removals.
    if (m_resetApplicationPending)
        m_table.reset(m_layout.modules, m_layout.spares);
    m_resetApplicationPending = false;
    m_transmissionType = DefaultTransmissionType;
    m_eventTimerSeconds = 0;
    m_heartbeatMs = m_timings.heartbeatMs;
    if (announce)
        sendBootup();
    // autoStart skips pre-operational and waits for no NMT start.
    enterState(m_autoStart ? NmtState::Operational : NmtState::PreOperational);
}

void DtrxNode::enterState(NmtState state)
{
    m_state = state;
    updateReadoutTimer();
    updateHeartbeatTimer();
}

void DtrxNode::updateReadoutTimer()
{
    if (m_eventTimerSeconds <= 0 || m_state == NmtState::Initialising || !m_joined) {
        m_readoutTimer.stop();
        return;
    }
    // 2 s at a scale of 0.5 gives 1000 ms; 1 s at a scale of 0.0001 gives 0.1 ms, which rounds to
    // 0 and is raised to 1 ms.
    const double period = m_eventTimerSeconds * MillisecondsPerSecond * m_timings.intervalScale;
    m_readoutTimer.start(qMax(1, qRound(period)));
}

void DtrxNode::updateHeartbeatTimer()
{
    if (m_heartbeatMs <= 0 || m_state == NmtState::Initialising || !m_joined) {
        m_heartbeatTimer.stop();
        return;
    }
    // Restarted only when off or changed, so a state change does not shift the beat.
    if (!m_heartbeatTimer.isActive() || m_heartbeatTimer.interval() != m_heartbeatMs)
        m_heartbeatTimer.start(m_heartbeatMs);
}

bool DtrxNode::isReadoutRunning() const
{
    // The timer may run in pre-operational too; cycles go out only when operational and with type
    // 254 or 255.
    return m_readoutTimer.isActive() && m_state == NmtState::Operational
           && (m_transmissionType == EventTypeManufacturer
               || m_transmissionType == EventTypeProfile);
}

void DtrxNode::sendCycle()
{
    // Transmit PDOs go out only in the operational state, and this one only event-driven;
    // synchronous transmission types would wait for SYNC, which the board never gets here.
    if (!isReadoutRunning() || m_faults.silent)
        return;
    const QList<int> addresses = m_table.addressesAscending();
    // With an empty table no frames go out and the cycle count does not advance.
    if (addresses.isEmpty())
        return;
    // Malformed frames go ahead of the cycle, under the lowest address.
    if (m_faults.malformed)
        sendMalformedFrames(addresses.first());
    // Ascending addresses, channels 0..3 each: the highest address's temperature comes last,
    // which is how the receiving side knows a cycle is complete.
    for (int address : addresses) {
        for (int channel = 0; channel < ChannelsPerModule; ++channel) {
            // The simulated sequence advances for a module with set readings too, so setting
            // one module leaves the readings of all the others as they would have been.
            qint32 value = m_measurements.next(address, channel);
            const auto fixed = m_fixedReadings.constFind(address);
            if (fixed != m_fixedReadings.constEnd())
                value = fixed->at(std::size_t(channel));
            const QByteArray payload = Measurement::encode(address, channel, value);
            // A dropped frame still uses up a frame number and a reading.
            if (dropNextMeasurement()) {
                ++m_counters.measurementFramesDropped;
                continue;
            }
            if (send(CobId::TxPdo4, payload))
                ++m_counters.measurementFramesSent;
        }
    }
    // The cycle is counted even if some writes failed.
    ++m_counters.cyclesSent;
    emit cycleSent(m_counters.cyclesSent);
}

void DtrxNode::sendMalformedFrames(int address)
{
    // Draws an extra reading, so turning this fault on shifts the noise of later readings.
    const qint32 value = m_measurements.next(address, 0);
    send(CobId::TxPdo4, Measurement::encode(address, 0, value).left(ShortMalformedLength));
    // With four channels per module the count is 252: cycle 0 uses channel 4, cycle 251 uses
    // channel 255, and cycle 252 uses channel 4 again.
    const int channel = FirstInvalidChannel + int(m_counters.cyclesSent % InvalidChannelCount);
    send(CobId::TxPdo4, Measurement::encode(address, channel, value));
}

bool DtrxNode::dropNextMeasurement()
{
    ++m_measurementFrameNumber;
    // With dropEvery 3, frames 3, 6, 9 and so on are dropped; the random draw is made only for
    // frames not already dropped.
    if (m_faults.dropEvery > 0 && m_measurementFrameNumber % m_faults.dropEvery == 0)
        return true;
    return m_faults.dropProbability > 0.0 && m_dropRandom.nextUnit() < m_faults.dropProbability;
}

void DtrxNode::sendHeartbeat()
{
    // The heartbeat byte is the numeric value of the NMT state.
    if (send(CobId::ErrorControl, QByteArray(1, char(m_state))))
        ++m_counters.heartbeatsSent;
}

bool DtrxNode::send(quint32 base, const QByteArray &payload)
{
    if (m_faults.silent || !m_joined || !m_device)
        return false;
    // Every frame goes out with the base plus this node's ID as its identifier.
    const QCanBusFrame frame(base + quint32(m_nodeId), payload);
    if (!m_device->writeFrame(frame)) {
        ++m_counters.writeFailures;
        return false;
    }
    ++m_counters.framesSent;
    return true;
}

bool DtrxNode::sendEmergency(quint16 code, quint8 errorRegister,
                             const QByteArray &manufacturerBytes)
{
    if (!sendEmergencyFrame(code, errorRegister, manufacturerBytes))
        return false;
    // The code is shown as four hex digits, with leading zeros.
    emit logMessage(QStringLiteral("emergency %1 sent").arg(code, 4, 16, QLatin1Char('0')));
    return true;
}

bool DtrxNode::sendEmergencyFrame(quint16 code, quint8 errorRegister,
                                  const QByteArray &manufacturerBytes)
{
    // No emergencies from a stopped node, nor before it has booted.
    if (m_state == NmtState::Initialising || m_state == NmtState::Stopped)
        return false;
    const QByteArray payload = Emergency::encode(code, errorRegister, manufacturerBytes);
    if (!send(CobId::Emergency, payload))
        return false;
    ++m_counters.emergenciesSent;
    return true;
}

bool DtrxNode::startEmergencyFlood(int ratePerSecond, int seconds, QString *error)
{
    // Rate and duration are bounded so a flood cannot run for ever or flood without limit.
    if (ratePerSecond < 1 || ratePerSecond > MaxFloodRate || seconds < 1
        || seconds > MaxFloodSeconds) {
        setError(error, QStringLiteral("a flood takes 1..%1 emergencies a second for 1..%2 s")
                            .arg(MaxFloodRate)
                            .arg(MaxFloodSeconds));
        return false;
    }
    if (m_faults.silent || !m_joined || m_state == NmtState::Initialising
        || m_state == NmtState::Stopped) {
        setError(error,
                 QStringLiteral("emergency flood not started (silent, stopped or not on the bus)"));
        return false;
    }
    m_floodRate = ratePerSecond;
    // The duration caps the elapsed time used in sendFloodBurst, so the last burst sends exactly
    // what remains due.
    m_floodDurationMs = qint64(seconds) * MillisecondsPerSecond;
    m_floodScheduled = 0;
    m_floodClock.start();
    m_floodTimer.start();
    emit logMessage(
        QStringLiteral("emergency flood: %1 a second for %2 s").arg(ratePerSecond).arg(seconds));
    return true;
}

void DtrxNode::stopEmergencyFlood()
{
    if (!m_floodTimer.isActive())
        return;
    m_floodTimer.stop();
    emit logMessage(QStringLiteral("emergency flood ended"));
}

bool DtrxNode::isFlooding() const
{
    return m_floodTimer.isActive();
}

void DtrxNode::sendFloodBurst()
{
    // The timer only paces; how many frames are due follows from the clock, so a late or
    // coarse timer does not lower the rate.
    const qint64 elapsedMs = qMin(m_floodClock.elapsed(), m_floodDurationMs);
    // At 500 a second and 230 ms elapsed, 115 are due; catchUp is 50, so with none scheduled yet
    // 50 are sent and 115 recorded, and the other 65 are skipped, not carried over.
    const qint64 due = qint64(m_floodRate) * elapsedMs / MillisecondsPerSecond;
    const qint64 catchUp = qMax<qint64>(1, qint64(m_floodRate) * FloodCatchUpMs
                                               / MillisecondsPerSecond);
    const qint64 count = qMin(due - m_floodScheduled, catchUp);
    m_floodScheduled = due;
    // The same frame each time, as a board repeating one fault would send it.
    const QByteArray noDetail(Emergency::ManufacturerBytes, '\0');
    for (qint64 i = 0; i < count; ++i) {
        // Stops early if the node stops or leaves the bus; the timer runs on until the flood's
        // duration is over.
        if (!sendEmergencyFrame(FloodEmergencyCode, Emergency::ErrorRegisterGeneric, noDetail))
            break;
        ++m_counters.floodEmergenciesSent;
    }
    if (elapsedMs >= m_floodDurationMs)
        stopEmergencyFlood();
}

bool DtrxNode::sendModuleEmergency(int address, quint8 kind)
{
    if (address < 0 || address > DtrxLayout::MaxAddress)
        return false;
    // Any kind except unmarked sets the marked bit in the module's status, whether or not the
    // module is in the table; an address that is not connected changes nothing, but the emergency
    // is still sent.
    if (kind != Emergency::ModuleUnmarkedKind)
        m_table.addStatusBits(address, Emergency::ModuleMarkedStatusBit);
    QByteArray bytes(Emergency::ManufacturerBytes, '\0');
    // The kind and address go at their frame offsets, shifted to the start of the manufacturer
    // bytes.
    bytes[Emergency::ModuleKindByte - Emergency::ManufacturerByte] = char(kind);
    bytes[Emergency::ModuleAddressByte - Emergency::ManufacturerByte] = char(address);
    return sendEmergency(Emergency::ModuleCode, Emergency::ErrorRegisterGeneric, bytes);
}

bool DtrxNode::sendBootup()
{
    if (!send(CobId::ErrorControl, QByteArray(1, char(Nmt::StateBootup))))
        return false;
    ++m_counters.bootupsSent;
    emit bootupSent();
    return true;
}

bool DtrxNode::isJoined() const
{
    return m_joined;
}

QString DtrxNode::channel() const
{
    return m_channel;
}

int DtrxNode::nodeId() const
{
    return m_nodeId;
}

DtrxNode::NmtState DtrxNode::nmtState() const
{
    return m_state;
}

QString DtrxNode::stateName(NmtState state)
{
    switch (state) {
    case NmtState::Initialising:
        return QStringLiteral("initialising");
    case NmtState::Stopped:
        return QStringLiteral("stopped");
    case NmtState::Operational:
        return QStringLiteral("operational");
    case NmtState::PreOperational:
        return QStringLiteral("pre-operational");
    }
    return QString();
}

DtrxLayout DtrxNode::layout() const
{
    return m_layout;
}

bool DtrxNode::setLayout(const DtrxLayout &layout, QString *error)
{
    if (!layout.isValid(error))
        return false;
    m_layout = layout;
    // The table is replaced at once, even while running; probes and removals are lost.
    m_table.reset(layout.modules, layout.spares);
    return setTimings(layout.timings, error);
}

QList<DtrxModule> DtrxNode::table() const
{
    return m_table.modules();
}

QList<DtrxModule> DtrxNode::spares() const
{
    return m_table.spares();
}

bool DtrxNode::setTable(const QList<DtrxModule> &modules, QString *error)
{
    if (!DtrxLayout::validateModules(modules, {}, error))
        return false;
    // No spares: modules left out of the list are no longer connected, so probing cannot find
    // them.
    m_table.reset(modules, {});
    return true;
}

bool DtrxNode::setModuleString(int address, int string)
{
    return m_table.setString(address, string);
}

bool DtrxNode::setModuleStatus(int address, int status)
{
    return m_table.setStatus(address, status);
}

bool DtrxNode::setModuleReadings(int address, const std::array<qint32, ChannelsPerModule> &readings)
{
    // Allowed for any connected module; the values are used only while that module is in the
    // table.
    if (!m_table.isConnected(address))
        return false;
    m_fixedReadings.insert(address, readings);
    return true;
}

bool DtrxNode::clearModuleReadings(int address)
{
    if (!m_table.isConnected(address))
        return false;
    m_fixedReadings.remove(address);
    return true;
}

DtrxTimings DtrxNode::timings() const
{
    return m_timings;
}

bool DtrxNode::setTimings(const DtrxTimings &timings, QString *error)
{
    if (!timings.isValid(error))
        return false;
    const bool heartbeatChanged = timings.heartbeatMs != m_timings.heartbeatMs;
    // The scale is compared with tolerance, so a change from rounding alone does not restart the
    // read-out.
    const bool scaleChanged = !qFuzzyCompare(timings.intervalScale, m_timings.intervalScale);
    m_timings = timings;
    // A new heartbeat time overrides one written over SDO; an unchanged one leaves the SDO value
    // in place.
    if (heartbeatChanged) {
        m_heartbeatMs = timings.heartbeatMs;
        updateHeartbeatTimer();
    }
    if (scaleChanged)
        updateReadoutTimer();
    return true;
}

DtrxFaults DtrxNode::faults() const
{
    return m_faults;
}

bool DtrxNode::setFaults(const DtrxFaults &faults, QString *error)
{
    if (!faults.isValid(error))
        return false;
    // A new period counts from the next frame rather than from the old count.
    if (faults.dropEvery != m_faults.dropEvery)
        m_measurementFrameNumber = 0;
    m_faults = faults;
    return true;
}

void DtrxNode::setSeed(quint64 seed)
{
    m_measurements.setSeed(seed);
    m_dropRandom.setSeed(seed ^ DropSeedSalt);
}

int DtrxNode::transmissionType() const
{
    return m_transmissionType;
}

int DtrxNode::eventTimerSeconds() const
{
    return m_eventTimerSeconds;
}

void DtrxNode::setEventTimerSeconds(int seconds)
{
    // Clamped to 0..65535, the range an SDO write can set.
    m_eventTimerSeconds = qBound(0, seconds, int(WordMask));
    updateReadoutTimer();
}

int DtrxNode::heartbeatMs() const
{
    return m_heartbeatMs;
}

DtrxCounters DtrxNode::counters() const
{
    return m_counters;
}

void DtrxNode::resetCounters()
{
    m_counters = DtrxCounters();
}
