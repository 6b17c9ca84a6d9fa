/*
 * Implements a CANlib-style C interface over Qt SerialBus channels. A process-wide Layer, guarded
 * by one mutex, maps each handle to a shared CanlibChannel and keeps the last detailed text for
 * each failure code. Calls on a handle take their channel through channelFor, check their
 * arguments, and run device work on CanlibWorker's thread through call or post.
 * canInitializeLibrary must run first; before it, and once closeAllChannels has run at application
 * end, opens and handle calls fail with CanlibErrNotInitialized. Most failures go through fail, so
 * canGetErrorText can return their detail later.
 */
#include "canlib.h"

#include "canchannels.h"
#include "canlibchannel.h"
#include "canlibframe.h"
#include "canlibworker.h"

#include <QMutex>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

// Read afresh by missingChannelText, so its messages can tell whether the list came from the
// variable.
const char ChannelsVariable[] = "BSENSOR_CAN_CHANNELS";
const char QueueLimitVariable[] = "BSENSOR_CANLIB_QUEUE_LIMIT";
const char ReconnectVariable[] = "BSENSOR_CANLIB_RECONNECT_MS";
const QString VirtualCanPlugin = QStringLiteral("virtualcan");
const QString ChannelExample = QStringLiteral("e.g. virtualcan:can0 or socketcan:can0");

// CAN identifiers are at most 29 bits in extended format; MaxBitRate caps the bit rate at 1
// Mbit/s.
constexpr long MaxExtendedId = 0x1FFFFFFF;
constexpr long MaxBitRate = 1000000;

// Handles are kept as shared pointers so that a call which has already looked a channel up keeps
// using it after canClose or closeAllChannels empties its slot.
struct Layer
{
    QMutex mutex;
    // initialized and shutDown move from false/false before canInitializeLibrary, to true/false
    // while running, to false/true after closeAllChannels; from then on canInitializeLibrary no
    // longer turns the layer on.
    bool initialized = false;
    bool shutDown = false;
    // Index = handle; a closed handle leaves an empty slot for the next open.
    std::vector<std::shared_ptr<CanlibChannel>> handles;
    // The detailed reason of the last failure with each code, for canGetErrorText.
    std::map<int, QString> details;
};

Layer &layer()
{
    static Layer instance;
    return instance;
}

// Returns the code and keeps the detail as the text of that code (an empty detail
// brings back the plain text).
int fail(int code, const QString &detail = QString())
{
    Layer &l = layer();
    QMutexLocker locker(&l.mutex);
    // An empty detail erases the stored one, so canGetErrorText falls back to plainText for that
    // code; otherwise the newest detail replaces the older one, e.g. two CanlibErrParameter
    // failures leave only the second text.
    if (detail.isEmpty())
        l.details.erase(code);
    else
        l.details[code] = detail;
    return code;
}

QString plainText(int code)
{
    switch (code) {
    case CanlibOk:
        return QStringLiteral("No error");
    case CanlibErrParameter:
        return QStringLiteral("Invalid parameter");
    case CanlibErrNoMessage:
        return QStringLiteral("No message in the receive queue");
    case CanlibErrNotFound:
        return QStringLiteral("CAN channel not found");
    case CanlibErrTimeout:
        return QStringLiteral("Timed out");
    case CanlibErrNotOnBus:
        return QStringLiteral("CAN channel is not on the bus");
    case CanlibErrOverrun:
        return QStringLiteral("Queue overrun: frames were lost");
    case CanlibErrDevice:
        return QStringLiteral("CAN device error");
    case CanlibErrInvalidHandle:
        return QStringLiteral("Invalid CAN channel handle");
    case CanlibErrNotInitialized:
        return QStringLiteral("CAN library not initialized (canInitializeLibrary not called, or "
                              "the program is ending)");
    default:
        return QStringLiteral("Unknown CAN library status %1").arg(code);
    }
}

void copyText(const QString &text, char *buf, unsigned bufsiz)
{
    const QByteArray utf8 = text.toUtf8();
    // bufsiz - 1 leaves room for the terminating zero, so bufsiz must be at least 1. The loop
    // below moves the cut back while it falls on a UTF-8 continuation byte (10xxxxxx): "Grü" is 47
    // 72 C3 BC; with bufsiz 4, n starts at 3, byte 3 is BC, so n becomes 2 and only "Gr" is
    // copied.
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(utf8.size()), bufsiz - 1);
    // Never cut a character in half.
    while (n > 0 && n < static_cast<std::size_t>(utf8.size())
           && (static_cast<unsigned char>(utf8.at(static_cast<qsizetype>(n))) & 0xC0) == 0x80)
        --n;
    std::memcpy(buf, utf8.constData(), n);
    buf[n] = '\0';
}

std::shared_ptr<CanlibChannel> channelFor(int handle, int *status)
{
    Layer &l = layer();
    QMutexLocker locker(&l.mutex);
    if (!l.initialized) {
        *status = CanlibErrNotInitialized;
        return nullptr;
    }
    // A negative handle, one past the end of the table and an emptied slot all give
    // CanlibErrInvalidHandle.
    if (handle < 0 || static_cast<std::size_t>(handle) >= l.handles.size()
        || !l.handles[static_cast<std::size_t>(handle)]) {
        *status = CanlibErrInvalidHandle;
        return nullptr;
    }
    *status = CanlibOk;
    // A copy of the shared pointer is returned, so the channel stays alive after the lock is
    // released even if another thread closes the handle.
    return l.handles[static_cast<std::size_t>(handle)];
}

// A missing handle keeps the plain text of its code.
#define CANLIB_CHANNEL_OR_RETURN(var, handle)                                                      \
    int var##Status = CanlibOk;                                                                    \
    const std::shared_ptr<CanlibChannel> var = channelFor((handle), &var##Status);                 \
    if (!var)                                                                                      \
        return fail(var##Status);

QString missingChannelText(int channel, const QList<CanChannelEntry> &channels)
{
    const bool variableSet = qEnvironmentVariableIsSet(ChannelsVariable);
    if (channel < 0)
        return QStringLiteral("CAN channel %1 does not exist: channel numbers start at 0")
            .arg(channel);
    if (channels.isEmpty()) {
        if (!variableSet)
            return QStringLiteral("no CAN interface found; set %1, %2")
                .arg(QLatin1String(ChannelsVariable), ChannelExample);
        return QStringLiteral("%1 lists no CAN channel; set it to a ';'-separated list, %2")
            .arg(QLatin1String(ChannelsVariable), ChannelExample);
    }
    QStringList names;
    for (const CanChannelEntry &entry : channels)
        names.append(entry.plugin + QLatin1Char(':') + entry.interfaceName);
    // Example: with the variable listing two entries and channel 3 asked for, this reads "CAN
    // channel 3 does not exist: BSENSOR_CAN_CHANNELS lists 2 channels (virtualcan:can0;
    // socketcan:can0); add an entry, e.g. ..."; the final two-argument arg fills %4 and %5 in one
    // pass.
    if (variableSet)
        return QStringLiteral("CAN channel %1 does not exist: %2 lists %3 (%4); add an entry, %5")
            .arg(channel)
            .arg(QLatin1String(ChannelsVariable))
            .arg(channels.size() == 1 ? QStringLiteral("1 channel")
                                      : QStringLiteral("%1 channels").arg(channels.size()))
            .arg(names.join(QStringLiteral("; ")), ChannelExample);
    return QStringLiteral("CAN channel %1 does not exist: %2 found (%3); set %4, %5")
        .arg(channel)
        .arg(channels.size() == 1 ? QStringLiteral("1 SocketCAN interface")
                                  : QStringLiteral("%1 SocketCAN interfaces").arg(channels.size()))
        .arg(names.join(QStringLiteral("; ")), QLatin1String(ChannelsVariable), ChannelExample);
}

std::size_t queueLimitSetting()
{
    bool ok = false;
    const qulonglong value = qEnvironmentVariable(QueueLimitVariable).toULongLong(&ok);
    // Only a smaller positive value is taken: an unset or non-numeric variable, 0, or a value at
    // or above canlibReceiveQueueLimit all give the built-in limit, so the variable can shorten
    // the queue but never lengthen it.
    if (ok && value > 0 && value < canlibReceiveQueueLimit)
        return static_cast<std::size_t>(value);
    return canlibReceiveQueueLimit;
}

int reconnectDelaySetting()
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(ReconnectVariable, &ok);
    // Same rule as the queue limit: the variable can only shorten the first reconnect delay.
    if (ok && value > 0 && value < canlibReconnectFirstDelayMs)
        return value;
    return canlibReconnectFirstDelayMs;
}

// Installed by canInitializeLibrary as the worker's stop hook, so it runs when the application
// ends.
void closeAllChannels()
{
    // The table is emptied under the lock, so every later call sees the layer as not initialized;
    // the channels are then closed through the worker with the mutex released.
    std::vector<std::shared_ptr<CanlibChannel>> open;
    {
        Layer &l = layer();
        QMutexLocker locker(&l.mutex);
        l.initialized = false;
        l.shutDown = true;
        open.swap(l.handles);
    }
    CanlibWorker &worker = CanlibWorker::instance();
    for (const std::shared_ptr<CanlibChannel> &channel : open) {
        if (channel)
            worker.call(
                [&channel] {
                    channel->close();
                    return CanlibOk;
                },
                CanlibOk);
    }
}

bool isStandardId(long id)
{
    return id >= 0 && id <= canlibMaxStandardId;
}

QString standardIdText(long id)
{
    return QStringLiteral("identifier %1 is out of range (0 to 0x7FF): the reads by identifier "
                          "take standard frames only; canRead takes extended ones")
        .arg(id);
}

int takeFrame(int handle, CanlibChannel::ReadMode mode, long id, long *idOut, void *msg,
              unsigned *dlc, unsigned *flag, unsigned long *time)
{
    CANLIB_CHANNEL_OR_RETURN(channel, handle)
    if (mode != CanlibChannel::ReadMode::Oldest && !isStandardId(id))
        return fail(CanlibErrParameter, standardIdText(id));
    // The identifier check above applies only to the reads by identifier; Oldest ignores the id,
    // so canRead can also return extended frames.
    CanlibFrame frame;
    QString detail;
    const int status = channel->take(mode, static_cast<std::uint32_t>(id), &frame, &detail);
    // An empty queue is the usual answer to polling; returning it directly leaves the stored
    // detail alone and skips the layer lock.
    if (status == CanlibErrNoMessage)
        return status;
    if (status != CanlibOk)
        return fail(status, detail);
    if (idOut)
        *idOut = static_cast<long>(frame.id);
    // msg receives frame.dlc bytes; every output pointer may be null and is then skipped.
    if (msg)
        std::memcpy(msg, frame.data, frame.dlc);
    if (dlc)
        *dlc = frame.dlc;
    if (flag)
        *flag = frame.flags;
    if (time)
        *time = frame.time;
    return CanlibOk;
}

} // namespace

void canInitializeLibrary()
{
    CanlibWorker &worker = CanlibWorker::instance();
    Layer &l = layer();
    QMutexLocker locker(&l.mutex);
    // Repeated calls do nothing, and once the layer has shut down it stays off.
    if (l.initialized || l.shutDown)
        return;
    worker.setStopHook(&closeAllChannels);
    l.initialized = true;
}

int canOpenChannel(int channel, int flags)
{
    {
        Layer &l = layer();
        QMutexLocker locker(&l.mutex);
        if (!l.initialized) {
            // The lock is released before fail because fail takes the same mutex and QMutex is not
            // recursive; the same holds at each unlock before fail below.
            locker.unlock();
            return fail(CanlibErrNotInitialized);
        }
    }
    // The list is read again at every open, so a change to BSENSOR_CAN_CHANNELS or to the
    // SocketCAN interfaces shows at the next canOpenChannel, and the channel number indexes that
    // fresh list.
    QList<CanChannelEntry> channels;
    QString error;
    if (!canChannelList(&channels, &error))
        return fail(CanlibErrParameter, error);
    if (channel < 0 || channel >= channels.size())
        return fail(CanlibErrNotFound, missingChannelText(channel, channels));
    const CanChannelEntry entry = channels.at(channel);
    QString deviceInterface = entry.interfaceName;
    if (entry.plugin == VirtualCanPlugin
        && !virtualCanDeviceInterface(entry.interfaceName, &deviceInterface, &error))
        return fail(CanlibErrNotFound, error);

    const bool exclusive = (static_cast<unsigned>(flags) & canOPEN_EXCLUSIVE) != 0;
    auto opened = std::make_shared<CanlibChannel>(channel, entry, deviceInterface, exclusive,
                                                  queueLimitSetting(), reconnectDelaySetting());
    CanlibWorker &worker = CanlibWorker::instance();
    QString detail;
    const int status = worker.call([&] { return opened->createDevice(&detail); },
                                   CanlibErrNotInitialized);
    // A SocketCAN interface that is not there yet is waited for from canBusOn on.
    if (status != CanlibOk && !opened->interfaceAbsent())
        return fail(status, detail);

    Layer &l = layer();
    QMutexLocker locker(&l.mutex);
    // The exclusive check runs after the device exists and under the same lock as the insertion,
    // so two concurrent opens cannot both pass it. A clash refuses when either side asked for
    // exclusive use, and the new device is closed again.
    for (const std::shared_ptr<CanlibChannel> &other : l.handles) {
        if (other && other->index() == channel && (exclusive || other->isExclusive())) {
            locker.unlock();
            worker.call(
                [&] {
                    opened->close();
                    return CanlibOk;
                },
                CanlibOk);
            return fail(CanlibErrDevice,
                        QStringLiteral("CAN %1 is already open for exclusive use in this program")
                            .arg(opened->label()));
        }
    }
    // Handles reuse the lowest emptied slot: with slots A, empty, C the new channel gets handle 1;
    // with no empty slot the table grows by one.
    const auto freeSlot = std::find(l.handles.begin(), l.handles.end(), nullptr);
    if (freeSlot != l.handles.end()) {
        *freeSlot = opened;
        return static_cast<int>(freeSlot - l.handles.begin());
    }
    l.handles.push_back(opened);
    return static_cast<int>(l.handles.size() - 1);
}

// Only the bit rate is used, within 1 to 1000000 bit/s; the remaining timing parameters are
// accepted and ignored.
int canSetBusParams(int handle, long freq, unsigned, unsigned, unsigned, unsigned, unsigned)
{
    CANLIB_CHANNEL_OR_RETURN(channel, handle)
    if (freq <= 0 || freq > MaxBitRate)
        return fail(CanlibErrParameter,
                    QStringLiteral("bit rate %1 bit/s is out of range (1 to %2)")
                        .arg(freq)
                        .arg(MaxBitRate));
    QString detail;
    const int status = CanlibWorker::instance().call(
        [&] { return channel->setBusParams(freq, &detail); }, CanlibErrNotInitialized);
    return status == CanlibOk ? CanlibOk : fail(status, detail);
}

int canBusOn(int handle)
{
    CANLIB_CHANNEL_OR_RETURN(channel, handle)
    CanlibWorker &worker = CanlibWorker::instance();
    QString detail;
    // busOn starts the connection on the worker; a caller on another thread then waits for it for
    // up to canlibBusOnTimeoutMs.
    int status = worker.call([&] { return channel->busOn(&detail); }, CanlibErrNotInitialized);
    if (status != CanlibOk)
        return fail(status, detail);
    // A device on the worker connects only once the worker is back in its event loop.
    if (worker.onWorkerThread())
        return CanlibOk;
    status = channel->waitConnected(canlibBusOnTimeoutMs, &detail);
    // A connection that does not come in time is taken off the bus again before the device error
    // is returned, with the wait's detail as its text.
    if (status == CanlibErrTimeout) {
        worker.call(
            [&] {
                channel->busOff();
                return CanlibOk;
            },
            CanlibOk);
        return fail(CanlibErrDevice, detail);
    }
    return status == CanlibOk ? CanlibOk : fail(status, detail);
}

int canBusOff(int handle)
{
    CANLIB_CHANNEL_OR_RETURN(channel, handle)
    return CanlibWorker::instance().call(
        [&] {
            channel->busOff();
            return CanlibOk;
        },
        CanlibErrNotInitialized);
}

int canClose(int handle)
{
    std::shared_ptr<CanlibChannel> channel;
    {
        Layer &l = layer();
        QMutexLocker locker(&l.mutex);
        // The slot is emptied under the lock, so the handle is invalid for every other call at
        // once and can go to the next open; a second canClose on it gets CanlibErrInvalidHandle.
        if (l.initialized && handle >= 0 && static_cast<std::size_t>(handle) < l.handles.size())
            channel.swap(l.handles[static_cast<std::size_t>(handle)]);
        if (!channel) {
            const int status = l.initialized ? CanlibErrInvalidHandle : CanlibErrNotInitialized;
            locker.unlock();
            return fail(status);
        }
    }
    // The close itself runs through the worker after the lock is released; the local shared
    // pointer keeps the channel alive until then.
    return CanlibWorker::instance().call(
        [&] {
            channel->close();
            return CanlibOk;
        },
        CanlibErrNotInitialized);
}

int canWrite(int handle, long id, const void *msg, unsigned dlc, unsigned flag)
{
    CANLIB_CHANNEL_OR_RETURN(channel, handle)
    const bool extended = (flag & canMSG_EXT) != 0;
    // An identifier above canlibMaxStandardId without canMSG_EXT fails with the hint to set
    // canMSG_EXT; with it, the limit is MaxExtendedId.
    if (id < 0 || id > (extended ? MaxExtendedId : canlibMaxStandardId))
        return fail(
            CanlibErrParameter,
            QStringLiteral("identifier %1 is out of range (0 to %2%3)")
                .arg(id)
                .arg(extended ? MaxExtendedId : canlibMaxStandardId)
                .arg(extended ? QString() : QStringLiteral("; larger ones need canMSG_EXT")));
    if (dlc > CanlibFrame::MaxDataLength)
        return fail(CanlibErrParameter, QStringLiteral("length %1 is more than 8 bytes").arg(dlc));
    // A remote frame or a zero length may come without data; any other frame needs msg.
    if (!msg && dlc > 0 && !(flag & canMSG_RTR))
        return fail(CanlibErrParameter, QStringLiteral("no data for a frame of %1 bytes").arg(dlc));

    const QCanBusFrame frame = canlibFrameToBus(static_cast<std::uint32_t>(id), msg, dlc, flag);
    CanlibWorker &worker = CanlibWorker::instance();
    QString detail;
    bool postDrain = false;
    // The frame goes into the channel's own transmit queue in the caller's thread; postDrain tells
    // whether a drain has to be posted to the worker.
    int status = channel->queueWrite(frame, &postDrain, &detail);
    if (status != CanlibOk)
        return fail(status, detail);
    // On the worker thread the queue is drained at once, so a write failure can be reported by
    // this very call; on other threads only a queueing failure or a refused post is returned here.
    if (worker.onWorkerThread()) {
        channel->drainTransmit();
        status = channel->takeWriteFailure(&detail);
        return status == CanlibOk ? CanlibOk : fail(status, detail);
    }
    if (postDrain && !worker.post([channel] { channel->drainTransmit(); }))
        return fail(CanlibErrNotInitialized);
    return CanlibOk;
}

int canRead(int handle, long *id, void *msg, unsigned *dlc, unsigned *flag, unsigned long *time)
{
    // Oldest ignores the identifier, so 0 is passed; the reads by identifier pass no idOut because
    // the caller already knows the id.
    return takeFrame(handle, CanlibChannel::ReadMode::Oldest, 0, id, msg, dlc, flag, time);
}

int canReadSpecific(int handle, long id, void *msg, unsigned *dlc, unsigned *flag,
                    unsigned long *time)
{
    return takeFrame(handle, CanlibChannel::ReadMode::ById, id, nullptr, msg, dlc, flag, time);
}

int canReadSpecificSkip(int handle, long id, void *msg, unsigned *dlc, unsigned *flag,
                        unsigned long *time)
{
    return takeFrame(handle, CanlibChannel::ReadMode::ByIdSkip, id, nullptr, msg, dlc, flag, time);
}

int canReadSyncSpecific(int handle, long id, unsigned long timeout)
{
    CANLIB_CHANNEL_OR_RETURN(channel, handle)
    if (!isStandardId(id))
        return fail(CanlibErrParameter, standardIdText(id));
    QString detail;
    // The flag tells waitForId whether the caller is off the worker thread; a timeout is an
    // expected outcome and is returned without storing a detail.
    const int status = channel->waitForId(static_cast<std::uint32_t>(id), timeout,
                                          !CanlibWorker::instance().onWorkerThread(), &detail);
    if (status == CanlibOk || status == CanlibErrTimeout)
        return status;
    return fail(status, detail);
}

int canIoCtl(int handle, unsigned func, void *buf, unsigned buflen)
{
    Q_UNUSED(buf)
    Q_UNUSED(buflen)
    CANLIB_CHANNEL_OR_RETURN(channel, handle)
    if (func != canIOCTL_FLUSH_TX_BUFFER)
        return fail(CanlibErrParameter,
                    QStringLiteral("I/O control function %1 is not supported").arg(func));
    channel->flushTransmit();
    // Frames the backend itself still holds (backends with an own transmit queue).
    CanlibWorker::instance().post([channel] { channel->flushDeviceOutput(); });
    return CanlibOk;
}

int canGetErrorText(int err, char *buf, unsigned bufsiz)
{
    // Rejected before any copy, because copyText needs room for at least the terminating zero.
    if (!buf || bufsiz == 0)
        return CanlibErrParameter;
    QString text;
    {
        Layer &l = layer();
        QMutexLocker locker(&l.mutex);
        // A stored detail for this code wins over the plain text; the result is cut to bufsiz - 1
        // bytes on a character boundary.
        const auto detail = l.details.find(err);
        if (detail != l.details.end())
            text = detail->second;
    }
    copyText(text.isEmpty() ? plainText(err) : text, buf, bufsiz);
    return CanlibOk;
}

const CanlibApi &canlibDefaultApi()
{
    // Static, so every caller gets the same table; the entries fill CanlibApi's fields in
    // declaration order, so both must stay in the same order.
    static const CanlibApi api = {
        &canInitializeLibrary,
        &canOpenChannel,
        &canSetBusParams,
        &canBusOn,
        &canBusOff,
        &canClose,
        &canWrite,
        &canReadSpecific,
        &canReadSpecificSkip,
        &canReadSyncSpecific,
        &canIoCtl,
        &canGetErrorText,
    };
    return api;
}

int canlibReceiveQueueInfo(int handle, unsigned *queued, unsigned long *dropped,
                           unsigned long *discarded)
{
    CANLIB_CHANNEL_OR_RETURN(channel, handle)
    channel->queueInfo(queued, dropped, discarded);
    return CanlibOk;
}

int canlibLastDelivery(int handle, long long *steadyClockNs)
{
    // A null output is rejected before the handle lookup, and the code is returned without
    // touching any stored detail.
    if (!steadyClockNs)
        return CanlibErrParameter;
    CANLIB_CHANNEL_OR_RETURN(channel, handle)
    *steadyClockNs = channel->lastDeliveryNs();
    return CanlibOk;
}

int canlibDeviceState(int handle, unsigned long *reconnects)
{
    CANLIB_CHANNEL_OR_RETURN(channel, handle)
    QString detail;
    const int status = channel->deviceState(reconnects, &detail);
    return status == CanlibOk ? CanlibOk : fail(status, detail);
}

int canlibSetReceiveFilter(int handle, const long *ids, unsigned count)
{
    CANLIB_CHANNEL_OR_RETURN(channel, handle)
    if (count > canlibReceiveFilterLimit || (count > 0 && !ids))
        return fail(CanlibErrParameter,
                    QStringLiteral("a receive filter takes 1 to %1 identifiers, or none")
                        .arg(canlibReceiveFilterLimit));
    // Every identifier is checked before any is applied, so one bad entry leaves the current
    // filter as it was; a count of 0 passes an empty list.
    std::vector<std::uint32_t> identifiers;
    for (unsigned i = 0; i < count; ++i) {
        if (ids[i] < 0 || ids[i] > canlibMaxStandardId)
            return fail(CanlibErrParameter, standardIdText(ids[i]));
        identifiers.push_back(static_cast<std::uint32_t>(ids[i]));
    }
    return CanlibWorker::instance().call(
        [&] {
            channel->setReceiveFilter(identifiers);
            return CanlibOk;
        },
        CanlibErrNotInitialized);
}

int canlibBusErrors(int handle, CanBusError::Counts *counts, CanBusError::State *state)
{
    CANLIB_CHANNEL_OR_RETURN(channel, handle)
    channel->busErrors(counts, state);
    return CanlibOk;
}

int canlibSetReceiveNotify(int handle, CanlibReceiveNotify notify, void *context)
{
    CANLIB_CHANNEL_OR_RETURN(channel, handle)
    channel->setReceiveNotify(notify, context);
    return CanlibOk;
}

int canlibTakeNotice(int handle, char *buf, unsigned bufsiz)
{
    CANLIB_CHANNEL_OR_RETURN(channel, handle)
    QString text;
    // Returns CanlibErrNoMessage, without storing a detail, when no notice is waiting; a longer
    // notice is cut to bufsiz - 1 bytes on a character boundary.
    if (!channel->takeNotice(&text))
        return CanlibErrNoMessage;
    copyText(text, buf, bufsiz);
    return CanlibOk;
}
