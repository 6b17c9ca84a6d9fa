#ifndef MONITORSESSION_H
#define MONITORSESSION_H

#include "canport.h"
#include "completedcycle.h"
#include "cyclecollector.h"
#include "cyclewatchdog.h"
#include "logfilewriter.h"
#include "moduleconfig.h"
#include "monitordiagnostic.h"
#include "monitorevent.h"
#include "monitorstatus.h"
#include "operationtimeouts.h"
#include "readoutcounters.h"
#include "repeatfolder.h"
#include "serveraccess.h"
#include "tcpservice.h"

#include <QObject>
#include <QVector>

#include <deque>
#include <functional>

#include <memory>

class AlarmOutput;
struct AlarmRule;
class BusWatch;
class CommandLineOptions;
class CanOpenNode;
class FrameArrivals;
class CyclePipeline;
class ModuleTableReader;
class NodeTransfers;
class QTimer;
class RunBudget;

// The monitoring system without a window: the CAN port and the node on it, the module table,
// the read-out and the watch, the log file, the TCP data service and the pipeline to the other
// outputs. It takes the operator's commands (from a window, a client or the command line) and
// tells what happens as typed diagnostics, events and status. Everything runs on the thread
// that made it, driven by its event loop.
class MonitorSession : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultNodeId = 24;
    static constexpr int DefaultIntervalSeconds = 1;
    static constexpr int DefaultServerPort = 54321;
    static constexpr int MinNodeId = 1;
    static constexpr int MaxNodeId = 127;
    static constexpr int MinIntervalSeconds = 1;
    static constexpr int MaxIntervalSeconds = 255;
    // The data service's ports: the dynamic range, which no registered service takes.
    static constexpr int MinServerPort = 49152;
    static constexpr int MaxServerPort = 65535;
    static constexpr int CanChannel = 0;
    static constexpr int CanBitRate = 125;
    // How often the CAN channel's state and bus errors are looked at.
    static constexpr int BusWatchIntervalMs = 250;

    struct Settings
    {
        // Null: channel 0 of the CAN layer.
        std::unique_ptr<CanPort> port;
        OperationTimeouts timeouts;
        // 0: the default.
        int serverPort = 0;
        ServerAccess access;
    };

    explicit MonitorSession(Settings settings, QObject *parent = nullptr);
    ~MonitorSession() override;

    // Opens the port and the data service; what it tells goes to those connected by then.
    void start();

    CanPort *port() const { return m_port.get(); }
    CanOpenNode *nodeHandle() const { return m_node.get(); }
    const OperationTimeouts &operationTimeouts() const { return m_timeouts; }
    CyclePipeline *cyclePipeline() const { return m_pipeline; }
    TcpService *tcpService() const { return m_tcp; }
    LogFileWriter *logFile() const { return m_log; }
    const ModuleConfig &config() const { return m_config; }
    // The cycle being collected (the last one completed waits in the data service).
    CycleCollector &collector() { return m_collector; }
    const ReadoutCounters &counters() const { return m_counters; }
    QString firmwareVersion() const { return m_firmwareVersion; }
    // A table known without reading it (a harness's); nothing is told.
    void adoptTable(const ModuleConfig &config) { m_config = config; }

    bool readoutRunning() const { return m_running; }
    int intervalSeconds() const { return m_intervalSeconds; }
    // The full scale in Gauss the readings are converted with; 0 for raw values.
    int fullScaleGauss() const { return m_fullScaleGauss; }
    bool pullMode() const { return m_pullMode; }
    int nodeId() const;

    // The cycle being collected, as the outputs would get it if it ended now.
    CompletedCycle completedCycle() const;
    MonitorStatus status() const;

    // A line for the operator, the port's status under it when it is the port's failure, and
    // the detail (a tab first) under both.
    void say(const QString &line, bool withCanStatus = true, const QString &detail = QString());

    using Done = std::function<void(bool ok)>;

    // Waiting transfers: every command has ended when its call returns (for a harness that
    // plays the node's answers at once). Otherwise nothing waits and commands end later.
    void setWaitingTransfers(bool waiting);

    // Commands on the node's table run one after the other; done, when given, learns whether
    // the table could be read (the lines say why not).
    void readConfig(Done done = {});
    // The table alone, without the firmware version or an event.
    void readTable(Done done = {});
    void probe(bool all, int address);
    void remove(int address);
    void resetNode();
    // Reads the table first when there is no valid one.
    void startReadout();
    // by: who stops it ("the operator", a client's address), for the health check.
    // waitForNode: the node's confirmation is awaited (the program ends after it).
    void stopReadout(const QString &by = QString(), bool waitForNode = false);
    void setNodeId(int nodeId);
    void setIntervalSeconds(int seconds);
    void setFullScaleGauss(int gauss);
    void setPullMode(bool pull);
    // The read-out was asked for from the start (--start): the health check holds it to that.
    void setReadoutExpected(bool expected) { m_readoutExpected = expected; }
    // The command line's settings (node, interval, full scale, push, log, --start's
    // expectation); the read-out itself is started by the caller. False with a reason when
    // the log cannot be opened.
    bool applyOptions(const CommandLineOptions &options, QString *error);
    bool openLog(const QString &fileName, LogFileWriter::Opening opening);
    void closeLog();
    void reopenLog();
    void startServer(int port);
    void stopServer();
    void tellServerInfo();
    // peer: the client as "address:port", named in the lines of commands; empty when the
    // request does not come from a client.
    void takeRequest(int code, const QString &peer = QString());
    // Stops the read-out on the node and closes the log.
    void shutdown();

    // Alarms by the rules of the file (already read); programFullScaleGauss as the rules file
    // was read with.
    void enableAlarms(const QString &fileName, const QVector<AlarmRule> &rules,
                      int programFullScaleGauss);
    // Reads the rules file again; the alarms of unchanged rules stay. False (and a line that
    // says why, the rules in force kept) when the file is wrong or alarms are off.
    bool reloadAlarmRules();
    // Runs on the pipeline's thread: reach it through queued calls only.
    AlarmOutput *alarmOutput() const { return m_alarmOutput; }

    // The read-out's state as a view shows it, without telling the node: a view whose button
    // was set by hand keeps the session in step with it.
    void followReadoutState(bool running) { m_running = running; }
    // While held (the operator holds the read-out button down), the watch skips its runs.
    void setWatchHeld(bool held) { m_watchHeld = held; }
    // One run of the read-out's poll and of the watch; the timers call them.
    void pollReadout();
    void watchNode();

signals:
    void diagnostic(const MonitorDiagnostic &diagnostic);
    // The table was cleared (a read begins, the node changed) or read.
    void tableCleared();
    void tableRead();
    void firmwareVersionChanged(const QString &version);
    void readoutChanged(bool running);
    void intervalChanged(int seconds);
    // A reading of a stored module, as it arrives.
    void measurementStored(int string, int slot, int channel, int value);
    // A poll run ended; cycleEnded when a cycle completed in it.
    void readoutPolled(bool cycleEnded);
    // An emergency named a stored module: its values are void until the next.
    void moduleMarked(int string, int slot);
    // A cycle's readings are complete and went to the push clients and the log.
    void cycleCompleted();

private:
    void setUpPort(std::unique_ptr<CanPort> port);
    using TableOperation = std::function<void(std::function<void()> finished)>;
    void queueTableOperation(TableOperation operation);
    void runNextTableOperation();
    void readConfigNow(Done done);
    void readTableNow(Done done);
    void startReadoutNow();
    void waitBootup(Done done);
    void pollBootup(qint64 deadlineMs, quint64 generation, Done done);
    void abandonTableOperations();
    void sendStartDownloads();
    // The lines of a probe or remove that failed, by what it was, then the table read again.
    void runTableChange(quint16 index, int subIndex, int timeoutMs, const QString &what,
                        const QString &addressLine, std::function<void()> finished);
    bool takeFrame(int cobIdBase, int &length, unsigned char *data);
    bool takeMeasurements(RunBudget &budget);
    void storeMeasurement(int address, int channel, int value);
    void endCycle();
    void stampCycle(CompletedCycle *cycle) const;
    void takeEmergencies(RunBudget &budget, bool watching);
    void markModule(int address);
    void reportEmergency(const QString &text, const unsigned char *data);
    void writeDueRepeats();
    void watchCycles();
    void takeBootup(RunBudget &budget);
    void resumeNodeReadout(const QString &message);
    void setRunning(bool running);
    MonitorEvent newEvent(MonitorEvent::Type type) const;
    void publishEvent(const MonitorEvent &event);
    void publishStatus();
    void publishConfigRead(bool ok);

    std::unique_ptr<CanPort> m_port;
    std::unique_ptr<CanOpenNode> m_node;
    OperationTimeouts m_timeouts;
    int m_serverPort;
    CyclePipeline *m_pipeline = nullptr;
    TcpService *m_tcp = nullptr;
    LogFileWriter *m_log = nullptr;
    BusWatch *m_busWatch = nullptr;
    NodeTransfers *m_transfers = nullptr;
    FrameArrivals *m_frameArrivals = nullptr;
    ModuleTableReader *m_tableReader = nullptr;
    bool m_waitingTransfers = false;
    std::deque<TableOperation> m_tableOperations;
    bool m_tableBusy = false;
    // Counts the table operations given up (the node changed): what they still had coming
    // is passed over.
    quint64 m_tableGeneration = 0;
    // A reset awaits the node's boot-up: the watch leaves the frames to it.
    bool m_awaitingBootup = false;
    // The one pending run of the read-out's poll; restarting the read-out re-arms it, so at
    // most one chain of runs exists.
    QTimer *m_readoutTimer = nullptr;
    QTimer *m_watchTimer = nullptr;
    QTimer *m_busTimer = nullptr;

    ModuleConfig m_config;
    CycleCollector m_collector;
    ReadoutCounters m_counters;
    CycleWatchdog m_cycleWatchdog;
    RepeatFolder m_emergencyRepeats;
    QString m_firmwareVersion;
    bool m_running = false;
    bool m_watchHeld = false;
    int m_intervalSeconds = DefaultIntervalSeconds;
    int m_fullScaleGauss = 0;
    bool m_pullMode = true;
    quint64 m_cycleSequence = 0;
    qint64 m_lastCycleSteadyMs = -1;
    // The channel came back while the read-out ran: the node is asked again on the next watch.
    bool m_resumeAfterChannelBack = false;
    bool m_readoutExpected = false;
    QString m_readoutStoppedBy;

    AlarmOutput *m_alarmOutput = nullptr;
    QString m_alarmRulesFile;
    int m_alarmFullScaleGauss = 0;
};

#endif
