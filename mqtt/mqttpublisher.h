#ifndef MQTTPUBLISHER_H
#define MQTTPUBLISHER_H

#include "cycleoutput.h"
#include "mqttsettings.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QMutex>
#include <QTimer>

#include <atomic>
#include <deque>
#include <thread>

struct mosquitto;
struct mosquitto_message;

// Publishes every completed cycle, the latest values of each module and the events to an
// MQTT broker with QoS 1, and the program's presence ("online"/"offline", also the last will).
// A network thread of the publisher's own runs libmosquitto's loop for one connection at a
// time; this object runs on the pipeline's output thread, decides when to try again and keeps
// what the library has not taken yet in a bounded queue, handing the library only a window of
// unacknowledged messages. So a broker restart loses nothing within the bound: the library
// resends its window after the reconnect and the queue follows in order.
class MqttPublisher : public CycleOutput
{
    Q_OBJECT

public:
    static constexpr int Qos = 1;
    // Unacknowledged messages the library holds at most (also its in-flight limit): some
    // cycles of 128 modules (a cycle message and one per module), so that a cycle does not
    // wait for the acknowledgements of the one before.
    static constexpr int MaxInflight = 1000;
    static constexpr int KeepAliveSeconds = 20;
    // The pauses between connection attempts double from this up to the settings' longest.
    // Only the publisher tries again: libmosquitto's own reconnecting (loop_forever) has a
    // schedule of its own and gives up after some failures, so the network thread ends with
    // its connection and the publisher starts the next one.
    static constexpr unsigned int ReconnectDelayMinSeconds = 1;
    // How long the network thread waits for the socket at most: it checks the keep-alive
    // then. Whatever the publisher hands over wakes it at once.
    static constexpr int LoopTimeoutMs = 1000;
    // At a clean exit, how long the rest of the queue and the "offline" may take to go out;
    // below the pipeline's wait for its outputs.
    static constexpr int FinishFlushMs = 3000;
    static constexpr int FinishPollMs = 5;

    explicit MqttPublisher(const MqttSettings &settings, QObject *parent = nullptr);
    ~MqttPublisher() override;

    MqttPublisher(const MqttPublisher &) = delete;
    MqttPublisher &operator=(const MqttPublisher &) = delete;

    // Where a cycle is on its way to the broker, for a benchmark's stage stamps; null (the
    // default) in the program. Acknowledged: the broker's acknowledgement of the cycle message
    // is back (on the network thread).
    enum class Stage { Taken, Built, HandedOver, Acknowledged };
    using StageProbe = void (*)(Stage stage, quint64 sequence);
    static void setStageProbe(StageProbe probe);

    // What an entry of the queue holds in memory, as counted against the byte bound.
    static qint64 footprint(const CompletedCycle &cycle);

    // The payloads, compact JSON.
    static QByteArray cycleMessage(const CompletedCycle &cycle);
    static QByteArray moduleMessage(const CompletedCycle &cycle, const ModuleReading &module);
    static QByteArray eventMessage(const MonitorEvent &event);
    // Retained under <prefix>/alarm/<rule>/<address>; empty once the alarm is gone (cleared
    // and acknowledged), which removes the retained message.
    static QByteArray alarmMessage(const AlarmTransition &alarm);
    // A rule's name as a topic level: "/", "+" and "#" become "_".
    static QString alarmTopicLevel(const QString &rule);

public slots:
    void start() override;
    void takeCycle(const CompletedCycle &cycle) override;
    void takeEvent(const MonitorEvent &event) override;
    void takeStatus(const MonitorStatus &status) override;
    void finish() override;

private:
    // A cycle or an event waiting for the library. A cycle goes out as its own message and,
    // unless a newer cycle waits behind it, one retained message per module.
    struct Pending
    {
        bool isCycle = false;
        bool retain = false;
        CompletedCycle cycle;
        // An event's message; for a cycle, what its module messages share: the topic up to
        // the address, and the cycle's time in ISO form.
        QByteArray topic;
        QByteArray payload;
        // Messages of this entry the library has taken; the entry is never dropped once
        // it has started.
        int handedOver = 0;
        qint64 bytes = 0;
    };

    static int longestPauseMs(unsigned int reconnectDelayMaxSeconds);
    static void probe(Stage stage, quint64 sequence);
    static void onConnect(mosquitto *mosq, void *self, int rc);
    static void onDisconnect(mosquitto *mosq, void *self, int rc);
    static void onPublish(mosquitto *mosq, void *self, int mid);
    static void onLog(mosquitto *mosq, void *self, int level, const char *text);

    // Starts the connection once the topic prefix is known; moves the presence to another
    // node's topics.
    void learnNode(int nodeId);
    void switchWhenQuiet();
    bool connectBroker();
    // One connection attempt on a new network thread, which ends with the connection.
    void startAttempt();
    // On the network thread: connects, runs the library's loop while the connection lasts.
    void runNetwork(quint64 attempt, bool first);
    // Asks the network thread to end (it disconnects cleanly when connected) and waits for it.
    void endAttempt();
    // The next try, after the present pause; the pause grows.
    void retryLater();
    void handleConnect(int rc);
    void handleNetworkEnded(quint64 attempt, int rc, int error);
    void handleNoAnswer();
    void handleLibraryError(const QString &line);
    void enqueue(Pending pending);
    void dropForRoom();
    void takeFromQueueFront();
    // Hands the library what fits in its window, in order.
    void pump();
    // The front entry's next message; done: the entry has handed over its last one.
    bool handOverNext(Pending &front, bool *done);
    bool handOver(const QByteArray &topic, const QByteArray &payload, bool retain,
                  int *mid = nullptr);
    // Waits (polling) until the queue is out and acknowledged, or the time is up.
    void flush(const QDeadlineTimer &deadline);
    void reportOutage(const QString &reason);
    void updateFigures();
    QByteArray topic(int nodeId, const char *leaf) const;
    // The diagnostic line, with the library's last error line (OpenSSL's reason).
    QString tlsFailure();

    MqttSettings m_settings;
    mosquitto *m_mosq = nullptr;
    int m_nodeId = 0;
    QByteArray m_statusTopic;
    // Moving to another node's presence, waiting for the broker's acknowledgements.
    bool m_switching = false;
    QTimer *m_restartTimer = nullptr;
    // Gives up an attempt that the broker does not answer.
    QTimer *m_answerTimer = nullptr;
    int m_retryPauseMs = 0;
    std::thread m_network;
    std::atomic<bool> m_stopNetwork{false};
    // Counts the attempts, so that the end of one asked to end is not taken for a failure.
    quint64 m_attempt = 0;
    // The present attempt got through to the broker.
    bool m_sessionUp = false;

    std::deque<Pending> m_queue;
    int m_queuedCycles = 0;
    qint64 m_queuedBytes = 0;
    bool m_outageReported = false;
    bool m_dropReported = false;
    quint64 m_droppedThisOutage = 0;
    quint64 m_dropped = 0;

    // Written by the network thread.
    std::atomic<bool> m_connected{false};
    // errno when the library told of the lost connection, before anything overwrote it.
    std::atomic<int> m_disconnectError{0};
    std::atomic<int> m_outstanding{0};
    std::atomic<quint64> m_acknowledged{0};
    std::atomic<bool> m_pumpPosted{false};
    // The last cycle message handed over while a probe is set: its message ID (none is 0)
    // and the cycle's number.
    std::atomic<int> m_probedMid{0};
    std::atomic<quint64> m_probedSequence{0};
    QMutex m_errorMutex;
    QString m_lastError;
};

#endif
