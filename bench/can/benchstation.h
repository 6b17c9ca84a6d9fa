#ifndef BENCHSTATION_H
#define BENCHSTATION_H

#include <QCanBusFrame>
#include <QList>
#include <QString>
#include <QThread>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class QCanBusDevice;

// A plain Qt SerialBus device on the virtual bus with its own thread and event loop:
// sends bursts or single frames and records when each frame arrives. Times are
// nanoseconds of the steady clock, comparable across threads.
class BenchStation
{
public:
    static std::int64_t nowNs();

    explicit BenchStation(const QString &interfaceName);
    ~BenchStation();

    BenchStation(const BenchStation &) = delete;
    BenchStation &operator=(const BenchStation &) = delete;

    bool start(QString *error);
    // Sends from the station's thread, at once (a burst) or after a delay; the time just
    // before each single frame goes out is recorded.
    void sendBurst(const std::vector<QCanBusFrame> &frames);
    void sendLater(const QCanBusFrame &frame, int delayMs);
    bool send(const QCanBusFrame &frame);

    // Arrivals of frames other than the ignored identifier.
    void setIgnoredId(quint32 id) { m_ignoredId = id; }
    void resetRecords();
    bool waitForArrivals(std::size_t count, int timeoutMs);
    std::vector<std::int64_t> arrivals();
    std::vector<std::int64_t> sendTimes();
    bool receivedId(quint32 id);

private:
    QThread m_thread;
    std::unique_ptr<QObject> m_context;
    QCanBusDevice *m_device = nullptr; // child of m_context, on the station's thread
    QString m_interfaceName;
    quint32 m_ignoredId = 0xFFFFFFFFu;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_connected = false;
    std::vector<std::int64_t> m_arrivals;
    std::vector<std::int64_t> m_sendTimes;
    std::vector<quint32> m_ids;
};

#endif
