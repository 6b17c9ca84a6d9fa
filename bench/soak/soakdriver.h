#ifndef SOAKDRIVER_H
#define SOAKDRIVER_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class LocalBroker;
class LogTail;
class QTemporaryDir;
class SimProcess;
class SoakSubscriber;
class SoakClients;
class VorezuveDerare;

struct SoakOptions
{
    double minutes = 30.0;
    // Real milliseconds per event-timer millisecond of the node: with the shortest
    // read-out interval of 1 s, 0.03 gives a cycle every 30 ms: the fastest at which a
    // table read during the read-out still gets its answers in time on a shared machine.
    double intervalScale = 0.03;
    QString simProgram;
    QString layout;
    // Where the log goes; a temporary directory when empty.
    QString logDirectory;
    bool keepLog = false;
    bool showWindow = true;
    int emergencyEverySeconds = 30;
    // Variants, each off at 0.
    int resetEverySeconds = 0; // NMT resets of the node; the read-out must resume by itself
    int heartbeatMs = 0;       // the node's heartbeat: foreign traffic nobody reads
    int floodRate = 0;         // emergencies a second, after the memory reference is taken
    int floodSeconds = 10;
    int mqttRestartEverySeconds = 0; // an MQTT publisher to a local broker restarted this often
};

// What one of the periodic resets of the node showed.
struct SoakReset
{
    qint64 atMs = 0;
    qint64 cyclesBefore = 0;  // the node's cycles when it reset
    qint64 silentMs = 0;      // from the reset to the first cycle after it
    qint64 cyclesNotSent = 0; // what the node would have sent in that time
    qint64 lostByLog = 0;     // cycles sent before the reset that the log lacks
    qint64 lostByClients = 0; // the same for the client that got the fewest
    bool resumed = false;
};

// One soak run: dtrx-sim in a process of its own hosts the virtual bus and sends the
// read-out of 128 modules as fast as asked; the real dialog runs here, offscreen, with
// the log open and three TCP clients in push mode; emergencies, a boot-up and a node reset
// come along the way. At the end every cycle the node sent must be in the log and at every
// client, and the memory of the process must not have grown.
class SoakDriver : public QObject
{
    Q_OBJECT

public:
    explicit SoakDriver(const SoakOptions &options, QObject *parent = nullptr);
    ~SoakDriver() override;

    // Runs the soak and prints its report; the exit status of the program.
    int run();
    // Ends a run early (from a signal handler): the report follows, and the log and the
    // node's process go as after a full run.
    static void requestStop();

private:
    bool setUp();
    bool openLog();
    void soak();
    void tick(qint64 elapsedMs);
    void sampleQueue();
    void injectEmergency();
    void injectBootup();
    void injectReset();
    void injectPeriodicReset();
    void startFlood();
    void endFlood();
    void measureLateness();
    bool startMqtt();
    void restartBroker(qint64 elapsedMs);
    void drainMqtt();
    void reportMqtt();
    bool drain();
    void report();

    // Runs the event loop until the condition holds or the time is up.
    bool waitUntil(const std::function<bool()> &condition, int timeoutMs);
    void pause(int ms);
    int messageCount(const QString &message) const;
    qint64 fewestClientFrames() const;
    void progress(qint64 elapsedMs);
    void check(bool passed, const QString &what);
    void fail(const QString &why);

    SoakOptions m_options;
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<VorezuveDerare> m_dialog;
    std::unique_ptr<SoakClients> m_clients;
    std::unique_ptr<LogTail> m_log;
    // The modules of the table, in the order frames and records list them.
    QList<qint32> m_addresses;
    QString m_logPath;
    QString m_logDirectory;
    bool m_removeLogDirectory = false;

    QElapsedTimer m_clock;
    qint64 m_durationMs = 0;
    qint64 m_firstSampleMs = 0;
    long m_rssStartKb = 0;
    long m_rssFirstKb = 0;
    long m_rssEndKb = 0;
    long m_simRssStartKb = 0;
    long m_simRssEndKb = 0;
    qint64 m_nextEmergencyMs = 0;
    qint64 m_bootupAtMs = 0;
    qint64 m_resetAtMs = 0;
    qint64 m_nextProgressMs = 0;
    qint64 m_progressEveryMs = 0;
    bool m_bootupDone = false;
    bool m_resetDone = false;
    int m_emergenciesSent = 0;
    int m_emergencyKind = 0;
    unsigned m_maxQueued = 0;
    qint64 m_cyclesSent = 0;
    qint64 m_simWriteFailures = 0;
    unsigned long m_droppedFrames = 0;
    int m_failures = 0;
    QStringList m_results;

    // Periodic resets.
    qint64 m_nextPeriodicResetMs = 0;
    bool m_periodicResetsStopped = false;
    QList<SoakReset> m_resets;

    // The emergency flood and the event loop's lateness (a timer that measures its own delay).
    QTimer *m_latenessTimer = nullptr;
    QElapsedTimer m_latenessClock;
    qint64 m_worstLatenessUs = 0;
    qint64 m_worstFloodLatenessUs = 0;
    bool m_flooding = false;
    bool m_floodDone = false;
    qint64 m_floodStartMs = 0;
    qint64 m_floodEndMs = 0;
    qint64 m_floodStartCycles = 0;
    qint64 m_floodStartRecords = 0;
    qint64 m_floodStartEmergencies = 0;
    qint64 m_floodCycles = 0;
    qint64 m_floodRecords = 0;
    qint64 m_floodEmergencies = 0;
    long m_floodPeakRssKb = 0;

    // The MQTT variant: the broker keeps its sessions on disk, the subscriber's session is
    // persistent; the broker goes away every few minutes.
    std::unique_ptr<QTemporaryDir> m_brokerFolder;
    std::unique_ptr<LocalBroker> m_broker;
    std::unique_ptr<SoakSubscriber> m_subscriber;
    QByteArray m_cycleTopic;
    quint64 m_lastCycleSequence = 0;
    qint64 m_nextBrokerStopMs = 0;
    qint64 m_brokerBackAtMs = 0;
    bool m_brokerDown = false;
    bool m_brokerFailed = false;
    int m_brokerRestarts = 0;
    qint64 m_mqttMissing = -1;
    QList<qint64> m_mqttMissingListed;
};

#endif
