#ifndef BUSPEER_H
#define BUSPEER_H

#include <QCanBusFrame>
#include <QList>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QCanBusDevice;

// Another station on the bus for tests and benchmarks: a plain QCanBusDevice on a thread of
// its own with an event loop, so that it keeps working while the caller's thread blocks in
// the layer under test.
//
// Received frames either go to a frame handler, on the peer's thread, or are kept with the
// time they arrived for the caller to wait for and take. Frames on SyncId only tell that the
// peer hears the bus (heardSync()); they never reach a handler and count for no arrival.
// Times are nanoseconds of the steady clock (nowNs()), comparable across threads.
class BusPeer
{
public:
    using FrameHandler = std::function<void(const QCanBusFrame &frame, std::int64_t arrivalNs)>;
    static constexpr quint32 SyncId = 0x7FE;
    static constexpr int DefaultConnectTimeoutMs = 5000;

    static std::int64_t nowNs();

    explicit BusPeer(const QString &interfaceName,
                     const QString &plugin = QStringLiteral("virtualcan"));
    ~BusPeer();

    BusPeer(const BusPeer &) = delete;
    BusPeer &operator=(const BusPeer &) = delete;

    // Set before start(); frames it handles are not kept.
    void setFrameHandler(FrameHandler handler) { m_handler = std::move(handler); }
    // Makes the device and waits until it is on the bus; false with a reason otherwise.
    bool start(QString *error, int timeoutMs = DefaultConnectTimeoutMs);
    // A peer that takes no part in a measurement leaves the bus, so that the frames of
    // others do not wake its thread; it can join again later.
    bool leaveBus(QString *error = nullptr);
    bool joinBus(QString *error = nullptr);

    // Runs the function on the peer's thread, queued or waiting for it.
    void post(std::function<void()> function);
    void run(const std::function<void()> &function);
    // An object on the peer's thread, as a parent or context for timers and sockets.
    QObject *context() const { return m_context.get(); }
    // Peer's thread only.
    bool write(const QCanBusFrame &frame);

    // Any thread. send() waits until the frame is handed to the device; sendLater() and
    // sendBurst() return at once. sendLater() records the time just before its frame goes
    // out (sendTimes()).
    bool send(const QCanBusFrame &frame);
    bool send(quint32 id, const QByteArray &payload);
    void sendLater(const QCanBusFrame &frame, int delayMs);
    void sendBurst(const std::vector<QCanBusFrame> &frames);
    std::vector<std::int64_t> sendTimes();

    void sendSync();
    bool heardSync() const { return m_heardSync.load(); }
    void clearSync() { m_heardSync.store(false); }

    // The kept frames. Waits until at least count frames have arrived; returns all so far.
    QList<QCanBusFrame> waitForFrames(int count, int timeoutMs);
    bool waitForFrameId(quint32 id, int timeoutMs);
    // The oldest frame kept on this identifier, waiting up to timeoutMs for one.
    std::optional<QCanBusFrame> take(quint32 id, int timeoutMs);
    QList<QCanBusFrame> takeAll(quint32 id);
    // Arrival times of the kept frames other than sync frames.
    bool waitForArrivals(std::size_t count, int timeoutMs);
    std::vector<std::int64_t> arrivals();
    // Forgets the kept frames and the send times.
    void clear();

private:
    struct Kept
    {
        QCanBusFrame frame;
        std::int64_t arrivalNs;
    };

    bool changeState(bool connect, int timeoutMs, QString *error);
    void receive();

    QThread m_thread;
    std::unique_ptr<QObject> m_context;
    QCanBusDevice *m_device = nullptr; // child of m_context
    QString m_interfaceName;
    QString m_plugin;
    FrameHandler m_handler;
    std::atomic<bool> m_heardSync{false};

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Kept> m_kept;
    std::size_t m_arrivalCount = 0; // kept frames other than sync frames
    std::vector<std::int64_t> m_sendTimes;
};

#endif
