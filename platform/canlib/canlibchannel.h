#ifndef CANLIBCHANNEL_H
#define CANLIBCHANNEL_H

#include "canbuserror.h"
#include "canchannels.h"
#include "canlib.h"
#include "canlibframe.h"
#include "canreceivequeue.h"

#include <QCanBusDevice>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class CanlibDeviceLink;
class QTcpSocket;
class QTimer;

// One open channel: its receive queue, its transmit list, the state of its device, and
// the texts that explain a failure. Callers of the channel API use it from any thread;
// the members marked "worker" run only on the layer's worker thread, which owns the
// device (through a CanlibDeviceLink). A blocked reader waits on the condition variable,
// which the worker signals when frames arrive or the device changes state.
//
// A device lost after it had connected is replaced by the worker on its own (see canlib.h):
// the channel waits, for a virtual bus makes sure that a program serves it, connects a
// fresh device and gives it a while to connect; any failure starts the next, longer wait.
class CanlibChannel : public std::enable_shared_from_this<CanlibChannel>
{
public:
    enum class ReadMode { Oldest, ById, ByIdSkip };

    // deviceInterface is the interface as the plugin takes it (host names resolved).
    CanlibChannel(int index, const CanChannelEntry &entry, const QString &deviceInterface,
                  bool exclusive, std::size_t queueLimit, int reconnectFirstDelayMs);
    ~CanlibChannel();

    CanlibChannel(const CanlibChannel &) = delete;
    CanlibChannel &operator=(const CanlibChannel &) = delete;

    int index() const { return m_index; }
    // After createDevice failed: only because the SocketCAN interface does not exist (yet).
    bool interfaceAbsent() const { return m_interfaceAbsent; }
    bool isExclusive() const { return m_exclusive; }
    // "channel 0 (virtualcan:can0)", for texts.
    QString label() const;

    // Worker: creates the (unconnected) device; fails when plugin or interface is unknown.
    int createDevice(QString *detail);
    // Worker: connects the device; a device that failed or is closing is replaced first.
    int busOn(QString *detail);
    // Worker: takes the device off the bus and drops it; frames queued for sending go too.
    void busOff();
    void close();
    int setBusParams(long bitRate, QString *detail);
    void drainTransmit();
    void flushDeviceOutput();

    // Worker, from the device link.
    void deliver(const std::vector<CanlibFrame> &frames);
    void deviceStateChanged(QCanBusDevice::CanBusDeviceState state);
    void deviceError(QCanBusDevice::CanBusError error, const QString &text);
    void noteBusError(const QCanBusFrame &frame);
    // Worker: the identifiers the kernel lets through to this channel (SocketCAN only; empty:
    // every frame), kept for every device the channel connects from now on.
    void setReceiveFilter(const std::vector<std::uint32_t> &identifiers);
    // Any thread: called by deliver() with the mutex held.
    void setReceiveNotify(CanlibReceiveNotify notify, void *context);

    // Any thread.
    int waitConnected(int timeoutMs, QString *detail);
    // Queues a frame for the worker; *postDrain tells the caller to wake the worker.
    int queueWrite(const QCanBusFrame &frame, bool *postDrain, QString *detail);
    // The failure of the last hand-over to the device, once.
    int takeWriteFailure(QString *detail);
    int take(ReadMode mode, std::uint32_t id, CanlibFrame *frame, QString *detail);
    // Waits until a frame with this identifier is queued; never waits on the worker
    // itself, which is what would have to deliver the frame.
    int waitForId(std::uint32_t id, unsigned long timeoutMs, bool mayWait, QString *detail);
    void flushTransmit();
    void queueInfo(unsigned *queued, unsigned long *dropped, unsigned long *discarded) const;
    long long lastDeliveryNs() const;
    int deviceState(unsigned long *reconnects, QString *detail) const;
    void busErrors(CanBusError::Counts *counts, CanBusError::State *state) const;
    // The oldest line for the operator not taken yet (a bit rate other than the one asked
    // for); false when there is none.
    bool takeNotice(QString *text);

private:
    // Where a device lost after connecting is on its way back (worker only).
    enum class Reconnect { Idle, Waiting, Probing, Connecting };

    template<typename Step>
    int waitLocked(std::unique_lock<std::mutex> &lock,
                   std::chrono::steady_clock::time_point deadline, bool noDeadline, Step step);
    bool markFailedLocked(const QString &what);
    // With the mutex held. Closed, off the bus or failed: the code, with the reason in detail.
    int usableLocked(QString *detail) const;
    int connectedLocked(QString *detail) const;
    // A failure of the last hand-over to the device, once.
    int takeWriteFailureLocked(QString *detail);
    void reconnectLater();
    void stopReconnecting();
    void reconnectTimerExpired();
    void startProbe();
    void probeAnswered(bool served);
    void connectReplacement();
    void discardProbe();
    void discardLink();
    void configureBitRate(QCanBusDevice *device);
    QString failureText(const QString &cause) const;
    bool isSocketCan() const;
    int awaitInterface(QString *detail);
    // SocketCAN: whether the interface can take a device now (exists and is up); the
    // reason in *problem when not.
    bool linkUsable(QString *problem);
    void startLinkWatch();
    void pollLink();
    void applyFilters(QCanBusDevice *device);
    void checkBitRate();
    // With the mutex held: the device is gone; true when it is worth reconnecting.
    bool loseDeviceLocked(const QString &why);

    const int m_index;
    const CanChannelEntry m_entry;
    const QString m_deviceInterface;
    const bool m_exclusive;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_waiters = 0;
    CanReceiveQueue m_queue;
    long long m_lastDeliveryNs = 0;
    CanlibReceiveNotify m_notify = nullptr;
    void *m_notifyContext = nullptr;
    std::deque<QCanBusFrame> m_transmit;
    bool m_drainPosted = false;
    bool m_onBus = false;
    bool m_failed = false;
    bool m_closed = false;
    QCanBusDevice::CanBusDeviceState m_deviceState = QCanBusDevice::UnconnectedState;
    QString m_failure;
    QString m_lastDeviceError;
    QString m_writeFailure;
    long m_bitRate = 0;
    // The device reached the connected state since the last canBusOn: only such a device
    // is reconnected when it is lost; a failing canBusOn stays the caller's to handle.
    bool m_wasConnected = false;
    unsigned long m_reconnects = 0;
    CanBusError::Counts m_busErrors{};
    CanBusError::State m_busState = CanBusError::State::Active;
    std::deque<QString> m_notices;

    // Worker only.
    CanlibDeviceLink *m_link = nullptr;
    Reconnect m_reconnect = Reconnect::Idle;
    const int m_reconnectFirstDelayMs;
    int m_reconnectDelayMs;
    // Paces the tries and bounds each one; created on first use, deleted by close().
    QTimer *m_reconnectTimer = nullptr;
    // Asks whether a program serves the virtual bus before a device is connected to it.
    QTcpSocket *m_probe = nullptr;
    // SocketCAN: watches the interface while the channel is on the bus; created on first use.
    QTimer *m_linkTimer = nullptr;
    // The interface index the current device was bound to (0: none yet).
    unsigned m_linkIndex = 0;
    std::vector<std::uint32_t> m_filter;
    // The last createDevice failed only because its SocketCAN interface does not exist.
    bool m_interfaceAbsent = false;
};

#endif
