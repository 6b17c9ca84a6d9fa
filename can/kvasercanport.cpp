/*
 * Drives one channel of the CAN library through a function table: the constructor opens it
 * exclusively, sets bus timing for the requested rate and goes on the bus, keeping any nonzero
 * library code in m_status. Each write, read and flush clears m_status and stores a nonzero
 * library result there, which errorText turns into text. Reads return a new CanMessage the caller
 * deletes, or null, through takeFrame. Queries, filter and notify reach the library only on the
 * default table with an open handle.
 */
#include "kvasercanport.h"

#include "canchannels.h"
#include "canlib.h"
#include "canmessage.h"

namespace {

const QString InterfaceType = QStringLiteral("KVASER");

constexpr int KbitToBit = 1000;
constexpr unsigned SyncModeOff = 0;
// Texts of the library can be long: the open failure and the status line explain what
// the operator should do, which does not fit the 64 characters of a short buffer.
constexpr unsigned ErrorTextSize = 300;

// Eight time quanta per bit at 1000 kbit/s, ten at 800 kbit/s, sixteen below.
constexpr KvaserCanPort::BusTiming BusTimings[] = {
    {1000, 1000, 5, 2, 1, 0}, {800, 800, 7, 2, 1, 0},  {500, 500, 13, 2, 1, 0},
    {250, 250, 13, 2, 1, 0},  {125, 125, 13, 2, 1, 0}, {50, 50, 13, 2, 1, 0},
    {20, 20, 13, 2, 1, 0},    {10, 10, 13, 2, 1, 0},
};
// Any rate not in the table runs at 125 kbit/s.
constexpr KvaserCanPort::BusTiming DefaultBusTiming = {0, 125, 13, 2, 1, 0};

} // namespace

static_assert(CanPort::OverrunFlag == canMSGERR_OVERRUN,
              "the port hands the library's overrun flag on unchanged");

// A linear search on the requested rate: 100 matches nothing, so the bus runs at 125 kbit/s while
// the description says 100.
const KvaserCanPort::BusTiming &KvaserCanPort::busTimingFor(int bitRate)
{
    for (const BusTiming &timing : BusTimings) {
        if (timing.requestedKbit == bitRate)
            return timing;
    }
    return DefaultBusTiming;
}

// m_api is a reference, so a passed table must outlive the port; null binds the default table.
KvaserCanPort::KvaserCanPort(int channel, int bitRate, const CanlibApi *api)
    : CanPort(InterfaceType, channel, bitRate), m_api(api ? *api : canlibDefaultApi()), m_handle(-1)
{
    m_api.initializeLibrary();
    QList<CanChannelEntry> channels;
    // The name is set only when the list succeeds and holds the channel number; otherwise
    // channelName() stays empty.
    if (canChannelList(&channels, nullptr) && channel >= 0 && channel < channels.size())
        m_channelName = channels.at(channel).plugin + QLatin1Char(':')
                        + channels.at(channel).interfaceName;
    m_handle = m_api.openChannel(channel, canOPEN_EXCLUSIVE);
    // A failed open makes the negative handle the status and swaps the description for the
    // library's text, skipping bus timing and bus-on.
    if (m_handle < 0) {
        m_status = m_handle;
        char text[ErrorTextSize] = {};
        m_api.getErrorText(m_handle, text, sizeof text);
        m_description = QStringLiteral("###Error in canOpenChannel: ") + QString::fromUtf8(text);
        return;
    }
    const BusTiming &timing = busTimingFor(bitRate);
    int result = m_api.setBusParams(m_handle, static_cast<long>(timing.usedKbit) * KbitToBit,
                                    timing.tseg1, timing.tseg2, timing.sjw, timing.noSamp,
                                    SyncModeOff);
    // A failing setBusParams is kept but busOn still runs; if both fail, the busOn code is what
    // remains.
    if (result != 0)
        m_status = result;
    result = m_api.busOn(m_handle);
    if (result != 0)
        m_status = result;
}

KvaserCanPort::~KvaserCanPort()
{
    // Notification goes off before the handle closes, so the library is left with no callback into
    // this port.
    if (usesRealLibrary())
        canlibSetReceiveNotify(m_handle, nullptr, nullptr);
    if (m_handle >= 0) {
        m_api.busOff(m_handle);
        m_api.close(m_handle);
    }
}

bool KvaserCanPort::write(const CanMessage &message)
{
    m_status = 0;
    const int result = m_api.write(m_handle, message.id(), message.data(),
                                   static_cast<unsigned>(message.length()),
                                   message.isRemote() ? canMSG_RTR : 0u);
    if (result != 0) {
        m_status = result;
        return false;
    }
    return true;
}

// A nonzero result returns null and leaves errorFlags() unchanged; otherwise errorFlags() takes
// the masked flags, even for an error frame.
CanMessage *KvaserCanPort::takeFrame(int result, long identifier, const unsigned char *data,
                                     unsigned length, unsigned flags)
{
    if (result != 0) {
        m_status = result;
        return nullptr;
    }
    m_errorFlags = static_cast<int>(flags & canMSGERR_MASK);
    if (flags & canMSG_ERROR_FRAME)
        return new CanMessage();
    return new CanMessage(static_cast<int>(identifier), (flags & canMSG_RTR) ? 1 : 0,
                          static_cast<int>(length), data);
}

CanMessage *KvaserCanPort::readById(int identifier)
{
    unsigned char data[CanMessage::MaxLength] = {};
    unsigned length = 0;
    unsigned flags = 0;
    const auto call = m_skipMode ? m_api.readSpecificSkip : m_api.readSpecific;
    const int result = call(m_handle, identifier, data, &length, &flags, nullptr);
    return takeFrame(result, identifier, data, length, flags);
}

CanMessage *KvaserCanPort::readSpecific(int identifier)
{
    m_status = 0;
    return readById(identifier);
}

CanMessage *KvaserCanPort::readSpecificWait(int identifier, int timeoutMs)
{
    m_status = 0;
    const int result = m_api.readSyncSpecific(m_handle, identifier,
                                              static_cast<unsigned long>(timeoutMs));
    // A nonzero wait result returns null with that code in m_status; otherwise the frame is taken
    // by the read readSpecific uses.
    if (result != 0) {
        m_status = result;
        return nullptr;
    }
    return readById(identifier);
}

int KvaserCanPort::flushTxQueue()
{
    m_status = 0;
    const int result = m_api.ioCtl(m_handle, canIOCTL_FLUSH_TX_BUFFER, nullptr, 0);
    if (result != 0)
        m_status = result;
    return result;
}

QString KvaserCanPort::errorText(const char *prefix)
{
    char text[ErrorTextSize] = {};
    // The text is for the last operation's status, so ask before another operation clears it; a
    // null prefix gives a bare ": ".
    m_api.getErrorText(m_status, text, sizeof text);
    return QString::asprintf("%s: ", prefix ? prefix : "") + QString::fromUtf8(text);
}

bool KvaserCanPort::usesRealLibrary() const
{
    // Compares addresses: only the very table canlibDefaultApi() returns counts, with an open
    // handle, since another table's handles mean nothing to the library.
    return m_handle >= 0 && &m_api == &canlibDefaultApi();
}

CanPort::ChannelState KvaserCanPort::channelState(QString *reason) const
{
    if (!usesRealLibrary())
        return ChannelState::Unknown;
    // Only CanlibOk and CanlibErrDevice are told apart; any other code reads as Unknown, and the
    // reason is the library's text for the device error.
    const int state = canlibDeviceState(m_handle, nullptr);
    if (state == CanlibOk)
        return ChannelState::Up;
    if (state != CanlibErrDevice)
        return ChannelState::Unknown;
    if (reason) {
        char text[ErrorTextSize] = {};
        m_api.getErrorText(state, text, sizeof text);
        *reason = QString::fromUtf8(text);
    }
    return ChannelState::Lost;
}

long long KvaserCanPort::framesDropped() const
{
    unsigned long dropped = 0;
    if (!usesRealLibrary() || canlibReceiveQueueInfo(m_handle, nullptr, &dropped) != CanlibOk)
        return -1;
    return static_cast<long long>(dropped);
}

bool KvaserCanPort::busErrors(BusErrors *errors) const
{
    // errors must point to a BusErrors; it is filled only through the library call.
    return usesRealLibrary()
           && canlibBusErrors(m_handle, &errors->counts, &errors->state) == CanlibOk;
}

void KvaserCanPort::setReceiveFilter(const std::vector<int> &identifiers)
{
    if (!usesRealLibrary())
        return;
    const std::vector<long> ids(identifiers.begin(), identifiers.end());
    canlibSetReceiveFilter(m_handle, ids.data(), static_cast<unsigned>(ids.size()));
}

void KvaserCanPort::setReceiveNotify(std::function<void()> notify)
{
    if (!usesRealLibrary())
        return;
    // Off first: the layer's answer guarantees the old function is not running while it is
    // replaced.
    canlibSetReceiveNotify(m_handle, nullptr, nullptr);
    // Kept in the port because the library calls the static notifyReceived with this pointer,
    // which forwards here; an empty function leaves notification off.
    m_receiveNotify = std::move(notify);
    if (m_receiveNotify)
        canlibSetReceiveNotify(m_handle, &KvaserCanPort::notifyReceived, this);
}

void KvaserCanPort::notifyReceived(void *port)
{
    static_cast<KvaserCanPort *>(port)->m_receiveNotify();
}

bool KvaserCanPort::takeNotice(QString *text)
{
    char buffer[ErrorTextSize] = {};
    if (!usesRealLibrary() || canlibTakeNotice(m_handle, buffer, sizeof buffer) != CanlibOk)
        return false;
    *text = QString::fromUtf8(buffer);
    return true;
}
