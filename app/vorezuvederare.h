#ifndef VOREZUVEDERARE_H
#define VOREZUVEDERARE_H

#include "completedcycle.h"
#include "cyclewatchdog.h"
#include "moduleconfig.h"
#include "monitorevent.h"
#include "monitorstatus.h"
#include "operationtimeouts.h"
#include "readingtable.h"
#include "readoutcounters.h"
#include "repeatfolder.h"
#include "runbudget.h"
#include "serveraccess.h"
#include "vorezuvederarebase.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPalette>

#include <array>
#include <memory>

class AlarmListDialog;
class AlarmOutput;
struct AlarmRule;
class CanOpenNode;
class CanPort;
class CommandLineOptions;
class CyclePipeline;
class MyServerSocket;
class MySpinBox;
class QDateTime;
class QLineEdit;
class QTimer;
class TrendView;

// The monitoring dialog: the window and the controller of the whole system. Its
// operations live in one source file per concern (start and diagnostics, configuration,
// read-out, log file, TCP server).
class VorezuveDerare : public VorezuveDerareBase
{
    Q_OBJECT

public:
    static constexpr int DefaultNodeId = 24;
    static constexpr int DefaultIntervalSeconds = 1;
    static constexpr int DefaultServerPort = 54321;
    static constexpr int CanChannel = 0;
    static constexpr int CanBitRate = 125;
    // How often the CAN channel's state and bus errors are looked at.
    static constexpr int BusWatchIntervalMs = 250;
    static constexpr int RowCount = MaxModulesPerString;

    VorezuveDerare(QWidget *parent = nullptr, const char *name = nullptr, bool modal = false,
                   Qt::WindowFlags flags = {});
    // As above, with the TCP data service on the given port (0: the window's default) and
    // access rules, in force from the first moment it listens.
    VorezuveDerare(int serverPort, const ServerAccess &access, QWidget *parent = nullptr,
                   const char *name = nullptr, bool modal = false, Qt::WindowFlags flags = {});
    // As above, on the given port instead of channel 0 (null: channel 0 after all) and with
    // the given waits for the node.
    VorezuveDerare(std::unique_ptr<CanPort> port, const OperationTimeouts &timeouts,
                   int serverPort = 0, const ServerAccess &access = ServerAccess(),
                   QWidget *parent = nullptr, const char *name = nullptr, bool modal = false,
                   Qt::WindowFlags flags = {});
    ~VorezuveDerare() override;

    // The port and the node handle on it; both live as long as the dialog.
    CanPort *port() const { return canPort.get(); }
    CanOpenNode *nodeHandle() const { return node.get(); }
    const OperationTimeouts &operationTimeouts() const { return timeouts; }

    void appendDiagnostic(const QString &message);
    void appendDiagnostic(const char *message);

    void clearDisplay();
    void displayConfig();
    bool readFirmwareVersion();
    bool readBsensorConfig();
    bool readModuleTotal();
    bool readModuleStrings();
    bool readModuleStatus();
    void startReadout();
    void stopReadout();
    void sendDataFrame();
    // The record of the cycle being collected; the read-out writes the cycle it just built.
    void writeLogRecord();
    void writeLogRecord(const CompletedCycle &cycle);
    void closeLogFile();
    // Opens the log file again by its name, after logrotate or the operator moved it away:
    // records go on in a new file of that name (appended if one exists). When the name cannot
    // be opened, the records stay in the file already open and a line says why. Records are
    // written whole between two events, so none is split or lost across the files.
    void reopenLogFile();
    // The log line for the cycle just collected, stamped with the given time.
    QString logRecord(const QDateTime &now) const;
    // What the read-out and the watch have counted so far.
    const ReadoutCounters &counters() const { return readoutCounters; }
    // The cycle just collected, as the outputs get it (valid during cycleCompleted()).
    CompletedCycle completedCycle() const;
    // The state and counters as the health and metrics outputs get them.
    MonitorStatus status() const;
    // Where completed cycles, events and status go after the TCP frame and the log record;
    // outputs subscribe here. Owned by the dialog.
    CyclePipeline *cyclePipeline() const { return pipeline; }

signals:
    // A cycle's readings are complete and went to the push clients and the log.
    void cycleCompleted();

public slots:
    void setNodeID(int nodeID);
    void setNodeID(const QString &text);
    void setStringID(int string);
    void resetNode();
    // False when the version or the table could not be read (the messages say why).
    bool readConfig();
    void probeForBsensors();
    void removeBsensor();
    void checkBoxProbeAllChanged();
    void checkBoxGaussChanged();
    void startStopReadout();
    void startStopLogging();
    void startStopServer();
    void showServerInfo();
    void tcpOpened();
    void tcpClosed();
    // peer: the client as "address:port", named in the lines of commands; empty when
    // the request does not come from a client.
    void tcpRequest(int code, const QString &peer = QString());
    void quit();
    void getData();
    void getUnexpectedMessages();
    void clearDiagnostic();

public:
    // Running as a service: the bounded diagnostic view, the log without questions, the
    // settings of the command line.
    // Lines the diagnostic view keeps; older ones drop out of the view (standard error keeps
    // every line).
    static constexpr int DiagnosticLineLimit = 20000;
    enum class LogOpening { Append, Overwrite };
    // Opens the log as the log button does once the file is chosen, without asking; false
    // (the reason in logFile.errorString()) when the file cannot be opened.
    bool openLogFile(const QString &fileName, LogOpening opening);
    // Puts the command line's settings into the window and, with --start, starts the
    // read-out once the event loop runs. False with a reason when the log cannot be opened.
    bool applyOptions(const CommandLineOptions &options, QString *error);
    // The archive the trend views take their history from; empty: they start with the cycles
    // that arrive while they are open (vorezuvederare_trend.cpp).
    void setArchiveFile(const QString &fileName);
    QString archiveFile() const { return trendArchiveFile; }
    // Opens the trend of the modules at the given addresses, or raises the one that shows
    // them already.
    TrendView *openTrend(const QList<int> &addresses);

    // Alarms by the rules of the file (already read); programFullScaleGauss as the rules file
    // was read with (vorezuvederare_alarms.cpp).
    void enableAlarms(const QString &fileName, const QVector<AlarmRule> &rules,
                      int programFullScaleGauss);
    // Reads the rules file again; the alarms of unchanged rules stay. False (and a line that
    // says why, the rules in force kept) when the file is wrong or alarms are off.
    bool reloadAlarmRules();
    void openAlarmList();
    AlarmListDialog *alarmListWindow() const { return alarmList; }

protected:
    // The grid's fields open a module's trend from their context menu and a double click.
    bool eventFilter(QObject *watched, QEvent *event) override;

public:
    // State shared by the operations; public so the tests can look at it.
    ModuleConfig config;
    ReadingTable readings;
    int currentString = 0;
    QFile logFile;
    QFileInfo logFileInfo;
    MyServerSocket *tcpServer = nullptr;
    ServerAccess serverAccess;
    std::array<QLineEdit *, RowCount> addressFields{};
    std::array<QLineEdit *, RowCount> temperatureFields{};
    std::array<QLineEdit *, RowCount> xFields{};
    std::array<QLineEdit *, RowCount> yFields{};
    std::array<QLineEdit *, RowCount> zFields{};
    QPalette normalPalette;
    QPalette markedPalette;
    QPalette alarmPalette;
    MySpinBox *nodeIdSpinBox = nullptr;
    MySpinBox *moduleAddressSpinBox = nullptr;

private:
    // The status of a failing CAN port follows a failure line, unless the line is an
    // output's (MQTT, metrics, archive), whose failures are not the port's.
    void appendDiagnosticLine(const QString &message, bool withCanStatus);
    void setUpPort(std::unique_ptr<CanPort> port);
    void connectControls();
    void setUpFields();
    void createServer();
    void setupTrend();
    void setUpAlarms();
    void takeAlarmEvent(const MonitorEvent &event);
    void showAlarmMarks();
    // The address of the module in the grid row of the field; -1 for a row without one.
    int trendAddressAt(QObject *field) const;
    int trendFullScaleGauss() const;
    void fillFieldGroups();
    // The full scale in Gauss the display converts with; 0 while it shows raw values.
    int gaussScale() const;
    void showPendingValues();
    void dropPendingValues();
    void dropPendingValues(int row);

    // What getData() read for the rows on display, by row and channel, until the fields
    // are next refreshed: at a cycle's end, and in between at most every DisplayRefreshMs.
    // Setting and repainting the fields on every 1 ms poll would cost the GUI thread more
    // than the read-out itself and hold up the end of a cycle that arrives meanwhile.
    struct PendingValue
    {
        qint64 shown = 0;
        bool set = false;
    };
    std::array<std::array<PendingValue, ChannelsPerModule>, RowCount> pendingValues{};
    bool valuesPending = false;
    QElapsedTimer sinceDisplayRefresh;

    // The one pending run of getData(); restarting the read-out re-arms it, so at most one
    // chain of runs exists.
    QTimer *readoutTimer = nullptr;
    QTimer *watchTimer = nullptr;
    // Looks at the CAN channel more often than the watch runs: a lost channel and bus errors
    // are told within a fraction of a second.
    QTimer *busTimer = nullptr;
    // A log write failure is reported once, until a write succeeds again.
    bool logWriteFailed = false;

    // The read-out's and the watch's steps and state (vorezuvederare_readout.cpp,
    // vorezuvederare_watch.cpp).
    bool takeFrame(int cobIdBase, int &length, unsigned char *data);
    bool takeMeasurements(RunBudget &budget);
    void storeMeasurement(int address, int channel, int value, qint64 fullScaleGauss);
    void endCycle();
    void refreshDisplay(bool cycleEnded);
    void takeEmergencies(RunBudget &budget);
    void markModule(int address);
    void publishEmergency(const unsigned char *data, int length);
    // text: the emergency's own line; its decoded line follows whenever that is written.
    void reportEmergency(const QString &text, const unsigned char *data);
    // The string of the configured module at the address; -1 when none has it.
    int stringOfModule(int address) const;
    void writeDueRepeats();
    void watchCycles();
    void noteFramesLost();
    void sendStartDownloads();
    bool takeWatchEmergencies(RunBudget &budget);
    void takeBootup(RunBudget &budget);
    void watchChannel();
    void watchBus();
    void watchBusErrors();
    bool resumeNodeReadout(const char *message);
    MonitorEvent newEvent(MonitorEvent::Type type) const;
    void publishEvent(const MonitorEvent &event);
    void publishStatus();
    void publishConfigRead(bool ok);

    std::unique_ptr<CanPort> canPort;
    std::unique_ptr<CanOpenNode> node;
    OperationTimeouts timeouts;

    CyclePipeline *pipeline = nullptr;
    // Runs on the pipeline's thread; reached through queued calls only.
    AlarmOutput *alarmOutput = nullptr;
    AlarmListDialog *alarmList = nullptr;
    QString alarmRulesFile;
    int alarmFullScaleGauss = 0;
    QString trendArchiveFile;
    quint64 cycleSequence = 0;
    qint64 lastCycleSteadyMs = -1;

    ReadoutCounters readoutCounters;
    RepeatFolder emergencyRepeats;
    CycleWatchdog cycleWatchdog;
    // The last time frames were lost (-1: never), and the port's count of dropped frames
    // that has been reported.
    qint64 lastLossMs = -1;
    long long droppedReported = 0;
    bool channelLost = false;
    // The port's bus errors as last told; one folder per kind, so that two kinds that
    // alternate still fold.
    CanBusError::Counts busErrorCountsTold{};
    CanBusError::State busStateTold = CanBusError::State::Active;
    std::array<RepeatFolder, CanBusError::KindCount> busErrorRepeats;
    // The channel came back while the read-out ran: the node is asked again on the next watch.
    bool resumeAfterChannelBack = false;
    // Started with --start, and who stopped the read-out since (the health check reports it).
    bool readoutExpected = false;
    QString readoutStoppedBy;
};

#endif
