#ifndef VOREZUVEDERARE_H
#define VOREZUVEDERARE_H

#include "alarmview.h"
#include "diagnosticview.h"
#include "modulegrid.h"
#include "moduletableview.h"
#include "monitorsession.h"
#include "vorezuvederarebase.h"

#include <memory>

struct AlarmRule;
class CommandLineOptions;
class MySpinBox;
class TrendLauncher;
class TrendView;

// The monitoring window: a view of the session. It shows the session's table, readings and
// lines and hands it the operator's commands.
class VorezuveDerare : public VorezuveDerareBase
{
    Q_OBJECT

public:
    static constexpr int RowCount = MaxModulesPerString;

    VorezuveDerare(QWidget *parent = nullptr, const char *name = nullptr, bool modal = false,
                   Qt::WindowFlags flags = {});
    // As above, with the TCP data service on the given port (0: the default) and access
    // rules, in force from the first moment it listens.
    VorezuveDerare(int serverPort, const ServerAccess &access, QWidget *parent = nullptr,
                   const char *name = nullptr, bool modal = false, Qt::WindowFlags flags = {});
    // As above, on the given port instead of channel 0 (null: channel 0 after all) and with
    // the given waits for the node.
    VorezuveDerare(std::unique_ptr<CanPort> port, const OperationTimeouts &timeouts,
                   int serverPort = 0, const ServerAccess &access = ServerAccess(),
                   QWidget *parent = nullptr, const char *name = nullptr, bool modal = false,
                   Qt::WindowFlags flags = {});
    ~VorezuveDerare() override;

    MonitorSession *session() const { return m_session; }
    // Shorthands of the session's.
    CanPort *port() const { return m_session->port(); }
    CanOpenNode *nodeHandle() const { return m_session->nodeHandle(); }
    CyclePipeline *cyclePipeline() const { return m_session->cyclePipeline(); }
    const ReadoutCounters &counters() const { return m_session->counters(); }
    MonitorStatus status() const { return m_session->status(); }

    void appendDiagnostic(const QString &message) { m_session->say(message); }
    void appendDiagnostic(const char *message) { appendDiagnostic(QString::fromLatin1(message)); }
    void clearDisplay();
    void displayConfig();

    // Puts the command line's settings into the window and, with --start, starts the
    // read-out once the event loop runs. False with a reason when the log cannot be opened.
    bool applyOptions(const CommandLineOptions &options, QString *error);
    // The archive the trend views take their history from; empty: they start with the cycles
    // that arrive while they are open.
    void setArchiveFile(const QString &fileName);
    QString archiveFile() const;
    // Opens the trend of the modules at the given addresses, or raises the one that shows
    // them already.
    TrendView *openTrend(const QList<int> &addresses);
    // Alarms by the rules of the file (already read), shown in the list and the grid.
    void enableAlarms(const QString &fileName, const QVector<AlarmRule> &rules,
                      int programFullScaleGauss);
    // The session's alarms (enabled already) in the list and the grid.
    void showAlarms() { m_alarms->follow(); }
    void openAlarmList() { m_alarms->openList(); }
    AlarmListDialog *alarmListWindow() const { return m_alarms->list(); }
    const ModuleGrid &grid() const { return m_grid; }
    // The string the grid shows.
    int currentString() const { return m_table->currentString(); }

signals:
    // A cycle's readings are complete and went to the push clients and the log.
    void cycleCompleted();

public slots:
    void setNodeID(int nodeID);
    void setNodeID(const QString &text);
    void setStringID(int string);
    void resetNode();
    // False when the version or the table could not be read (the messages say why), and while
    // the read goes on (a session whose transfers do not wait).
    bool readConfig();
    void probeForBsensors();
    void removeBsensor();
    void checkBoxProbeAllChanged();
    void checkBoxGaussChanged();
    void startStopReadout();
    void startReadout();
    void stopReadout();
    void startStopLogging();
    void closeLogFile();
    void startStopServer();
    void showServerInfo();
    void tcpRequest(int code, const QString &peer = QString());
    void quit();
    // One run of the read-out's poll and of the watch, as their timers run them.
    void getData();
    void getUnexpectedMessages();
    void clearDiagnostic();

private:
    ModuleGrid m_grid{this};

public:
    // The entries that take the place of the layout's spin boxes.
    MySpinBox *nodeIdSpinBox = nullptr;
    MySpinBox *moduleAddressSpinBox = nullptr;

private:
    void bindSession();
    void connectControls();
    void setUpFields();
    void showReadoutState(bool running);
    void showLogState(bool open);
    // The full scale in Gauss the entries choose; 0 while they choose raw values.
    int gaussScale() const;

    MonitorSession *m_session = nullptr;
    DiagnosticView m_diagnostics{ViewDiagnostic};
    ModuleTableView *m_table = nullptr;
    AlarmView *m_alarms = nullptr;
    TrendLauncher *m_trends = nullptr;
};

#endif
