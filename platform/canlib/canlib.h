#ifndef CANLIB_H
#define CANLIB_H

#include "canbuserror.h"

#include <cstddef>

// The program's CAN library layer: a small channel API (open, bus parameters,
// bus on/off, write, queued reads, a synchronous wait, I/O control, error texts)
// over Qt SerialBus devices. Channel N is the N-th entry of BSENSOR_CAN_CHANNELS
// (see canchannels.h). All functions are safe to call from any thread; received
// frames are queued per handle by the layer's own worker thread.
//
// - Time stamps of received frames are milliseconds since the layer started.
// - canReadSpecific takes the oldest frame of the identifier and leaves the others;
//   canReadSpecificSkip also drops every frame queued before it. When no frame matches,
//   both answer CanlibErrNoMessage and leave the queue as it is.
// - The reads by identifier (canReadSpecific, canReadSpecificSkip, canReadSyncSpecific)
//   take standard (11-bit) frames only, so they refuse identifiers above 0x7FF. An extended
//   frame of the same number is no match: it stays for canRead.
// - canBusOn waits up to canlibBusOnTimeoutMs for a device that connects in the
//   background. canReadSyncSpecific blocks the caller on a condition variable, never in
//   an event loop, and returns early when the channel fails or goes off the bus.
// - Called on the worker thread itself (by an object moved onto canlibIoThread()),
//   nothing waits: canBusOn returns while the device still connects, and
//   canReadSyncSpecific answers at once with 0 or CanlibErrTimeout.
// - canOpenChannel refuses a channel entry it cannot use as written rather than use
//   something else: an interface name with control characters (CanlibErrParameter, like
//   any malformed entry), and a virtual bus address with a port outside 1 to 65535, the
//   host 0.0.0.0 or ::, or a host name other than localhost (CanlibErrNotFound; see
//   virtualCanDeviceInterface in canchannels.h). Host names are never looked up, so
//   opening a channel does not wait for name service.
// - canGetErrorText gives, for a code, the detailed reason of the last failure with that
//   code when there is one (e.g. why canOpenChannel found no channel and what to set),
//   otherwise a short text.

// Status codes: 0 for success, negative for failure. canGetErrorText gives a text for each.
enum CanlibStatus : int {
    CanlibOk = 0,
    CanlibErrParameter = -1,      // bad parameter
    CanlibErrNoMessage = -2,      // no message in the receive queue
    CanlibErrNotFound = -3,       // channel not found
    CanlibErrTimeout = -4,        // time-out
    CanlibErrNotOnBus = -5,       // channel not on bus
    CanlibErrOverrun = -6,        // receive queue overrun
    CanlibErrDevice = -7,         // device error (failed, disconnected, refused)
    CanlibErrInvalidHandle = -8,  // bad handle
    CanlibErrNotInitialized = -9, // library not initialised
};

// Flag values the port passes and reads, with the names the channel API uses for them.
enum : unsigned {
    canOPEN_EXCLUSIVE = 8,
    canMSG_RTR = 0x0001,
    canMSG_EXT = 0x0004, // 29-bit identifier (received, or to be sent)
    canMSG_ERROR_FRAME = 0x0020,
    canMSGERR_MASK = 0xFF00,
    canMSGERR_OVERRUN = 0x0200,    // frames were lost before this one: a queue was full
    canMSGERR_PROTOCOL = 0x0400,   // error frame: bit, stuff, form, CRC, acknowledge or arbitration
    canMSGERR_CONTROLLER = 0x0800, // error frame: controller state, bus off, restart, transceiver
    canIOCTL_FLUSH_TX_BUFFER = 11,
};

// Frames the receive queue of a channel holds at most: several seconds of a saturated
// 1 Mbit/s bus (about 10,500 frames/s). BSENSOR_CANLIB_QUEUE_LIMIT (read when a channel is
// opened) lowers the bound, for tests.
//
// A full queue gives up its oldest frame for each frame that arrives, never the arriving
// one: frames nobody reads (other nodes' PDOs, SYNC, heartbeats on a shared bus) age out
// instead of filling the queue for good, and once a flood ends the frames a reader waits
// for flow again without any call. Whether giving up a frame is a loss depends on whether
// a reader wants it. Wanted are the standard frames of the identifiers asked for by
// canReadSpecific, canReadSpecificSkip or canReadSyncSpecific within the last
// canlibWantedIdleMs, and every frame while canRead was called within that time. The layer
// keeps the canlibWantedIdentifierLimit identifiers asked for last; one more asked for
// makes the least recent one unwanted. A wanted frame given up counts as dropped
// (canlibReceiveQueueInfo) and the next frame taken carries canMSGERR_OVERRUN; any other
// frame given up only counts as discarded (also canlibReceiveQueueInfo) and sets no flag.
constexpr unsigned canlibReceiveQueueLimit = 65536;
constexpr long long canlibWantedIdleMs = 60000;
constexpr std::size_t canlibWantedIdentifierLimit = 32;
// Largest standard (11-bit) identifier.
constexpr long canlibMaxStandardId = 0x7FF;
// Frames canWrite accepts ahead of the device before it answers CanlibErrOverrun.
constexpr unsigned canlibTransmitQueueLimit = 4096;
// How long canBusOn waits for a device that connects in the background (virtual bus).
constexpr int canlibBusOnTimeoutMs = 3000;
// A channel whose device is lost after it was connected (cable or adapter pulled, interface
// gone, the program that serves a virtual bus ended) keeps its handle and reconnects on its
// own. Frames still queued are handed out first; after them reads, writes and waits fail at
// once with CanlibErrDevice and the reason. Meanwhile the worker tries a fresh device after
// canlibReconnectFirstDelayMs, then at pauses that double up to canlibReconnectMaxDelayMs;
// each try gets canlibBusOnTimeoutMs to connect. A virtual bus is joined again only once a
// program serves it: the layer does not start a bus server of its own for it. canBusOn stops
// the tries and connects at once; canBusOff and canClose stop them.
// BSENSOR_CANLIB_RECONNECT_MS (read when a channel is opened) sets the first pause instead,
// for tests; the longest is then canlibReconnectDelayGrowth times it.
constexpr int canlibReconnectFirstDelayMs = 500;
constexpr int canlibReconnectMaxDelayMs = 5000;
constexpr int canlibReconnectDelayGrowth = canlibReconnectMaxDelayMs / canlibReconnectFirstDelayMs;
// A SocketCAN channel looks at its interface this often while it is on the bus: the kernel
// does not tell a socket that its interface went down, went away or was replaced by a
// replugged adapter under the same name. A device on such an interface is lost (as above),
// and a lost channel tries at once when its interface is up again. An interface that does
// not exist yet when the channel goes on the bus counts as lost from the start.
constexpr int canlibLinkPollMs = 200;
// Identifiers a receive filter takes at most.
constexpr unsigned canlibReceiveFilterLimit = 64;
// canReadSyncSpecific time-out that never expires.
constexpr unsigned long canlibInfinite = 0xFFFFFFFFUL;

void canInitializeLibrary();
int canOpenChannel(int channel, int flags);
// The devices underneath take a bit rate only: the timing values and syncmode are accepted
// as a caller of the channel API passes them, and go no further.
int canSetBusParams(int handle, long freq, unsigned tseg1, unsigned tseg2, unsigned sjw,
                    unsigned noSamp, unsigned syncmode);
int canBusOn(int handle);
int canBusOff(int handle);
int canClose(int handle);
int canWrite(int handle, long id, const void *msg, unsigned dlc, unsigned flag);
int canRead(int handle, long *id, void *msg, unsigned *dlc, unsigned *flag, unsigned long *time);
int canReadSpecific(int handle, long id, void *msg, unsigned *dlc, unsigned *flag,
                    unsigned long *time);
int canReadSpecificSkip(int handle, long id, void *msg, unsigned *dlc, unsigned *flag,
                        unsigned long *time);
int canReadSyncSpecific(int handle, long id, unsigned long timeout);
int canIoCtl(int handle, unsigned func, void *buf, unsigned buflen);
int canGetErrorText(int err, char *buf, unsigned bufsiz);

// The functions the port calls, as a table, so a port can be built over a stand-in in tests.
struct CanlibApi
{
    void (*initializeLibrary)();
    int (*openChannel)(int, int);
    int (*setBusParams)(int, long, unsigned, unsigned, unsigned, unsigned, unsigned);
    int (*busOn)(int);
    int (*busOff)(int);
    int (*close)(int);
    int (*write)(int, long, const void *, unsigned, unsigned);
    int (*readSpecific)(int, long, void *, unsigned *, unsigned *, unsigned long *);
    int (*readSpecificSkip)(int, long, void *, unsigned *, unsigned *, unsigned long *);
    int (*readSyncSpecific)(int, long, unsigned long);
    int (*ioCtl)(int, unsigned, void *, unsigned);
    int (*getErrorText)(int, char *, unsigned);
};

// The table of the real functions above.
const CanlibApi &canlibDefaultApi();

// Diagnostics beyond the channel API.
// Frames waiting in the receive queue, wanted frames it gave up because it was full (see
// canlibReceiveQueueLimit), and the frames of identifiers nobody asked for that the full
// queue gave up (discarded): on a busy shared bus that number grows while nothing is lost.
// Each pointer may be null.
int canlibReceiveQueueInfo(int handle, unsigned *queued, unsigned long *dropped,
                           unsigned long *discarded = nullptr);
// When the worker last put received frames into the receive queue, as nanoseconds of
// std::chrono::steady_clock (0 before the first frame). Lets a caller tell how long a frame
// waited in the program after it came off the bus.
int canlibLastDelivery(int handle, long long *steadyClockNs);
// State of the channel's device: CanlibOk while it is connected, CanlibErrDevice while it is
// lost and being reconnected (the reason is the text of that code), CanlibErrNotOnBus while
// the channel is off the bus or its device is still connecting. reconnects (may be null)
// counts the lost devices replaced since the channel was opened.
int canlibDeviceState(int handle, unsigned long *reconnects);
// On SocketCAN, asks the kernel for frames of these standard identifiers only (and error
// frames), for the channel's current device and every device it connects later; count 0
// lets every frame through again. Elsewhere it changes nothing: every frame arrives.
int canlibSetReceiveFilter(int handle, const long *ids, unsigned count);
// Error frames the channel received, by kind, since it was opened, and the controller's error
// state they last told (error active until one says otherwise; a device connected afresh
// starts error active). Each pointer may be null.
int canlibBusErrors(int handle, CanBusError::Counts *counts, CanBusError::State *state);
// The oldest line for the operator that the channel has not handed out yet (such as a
// SocketCAN interface at another bit rate than the one asked for with canSetBusParams);
// CanlibErrNoMessage when there is none.
int canlibTakeNotice(int handle, char *buf, unsigned bufsiz);
// Calls notify(context) on the layer's worker thread each time received frames have been put
// into the channel's receive queue, so that a reader can take them at once instead of looking
// at intervals. notify must return quickly and must not call into this layer (it runs with the
// channel locked); a null notify ends the calls. Once this returns, the previous notify is not
// running and will not be called again.
using CanlibReceiveNotify = void (*)(void *context);
int canlibSetReceiveNotify(int handle, CanlibReceiveNotify notify, void *context);

#endif
