#include "monitorsession.h"

#include "alarmoutput.h"
#include "alarmrulesfile.h"
#include "buswatch.h"
#include "canopennode.h"
#include "canport.h"
#include "commandlineoptions.h"
#include "cyclepipeline.h"
#include "framearrivals.h"
#include "kvasercanport.h"
#include "measurement.h"
#include "moduletablereader.h"
#include "nodetransfers.h"
#include "monotonicclock.h"
#include "objectindex.h"
#include "tcpservice.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>

MonitorSession::MonitorSession(Settings settings, QObject *parent)
    : QObject(parent), m_port(std::move(settings.port)), m_timeouts(settings.timeouts),
      m_serverPort(settings.serverPort > 0 ? settings.serverPort : DefaultServerPort)
{
    m_pipeline = new CyclePipeline(this);
    connect(m_pipeline, &CyclePipeline::diagnostic, this,
            [this](const QString &line) { say(line, false); });
    // The data service's frame, then the log record, then the other outputs.
    m_tcp = new TcpService(settings.access, &m_config, this);
    connect(m_tcp, &TcpService::diagnostic, this, [this](const QString &line) { say(line); });
    connect(m_tcp, &TcpService::request, this,
            [this](int code, const QString &peer) { takeRequest(code, peer); });
    m_log = new LogFileWriter(this);
    connect(m_log, &LogFileWriter::diagnostic, this, [this](const QString &line) { say(line); });
    m_pipeline->addLocalOutput(m_tcp);
    m_pipeline->addLocalOutput(m_log);

    m_readoutTimer = new QTimer(this);
    m_readoutTimer->setSingleShot(true);
    connect(m_readoutTimer, &QTimer::timeout, this, &MonitorSession::pollReadout);
    m_watchTimer = new QTimer(this);
    m_watchTimer->setSingleShot(true);
    connect(m_watchTimer, &QTimer::timeout, this, &MonitorSession::watchNode);
    m_busTimer = new QTimer(this);
    m_cycleWatchdog.setGraceMs(m_timeouts.cycleGraceMs);
    m_cycleWatchdog.setSecondMs(m_timeouts.intervalSecondMs);
}

MonitorSession::~MonitorSession()
{
    // Outputs finish before the port goes; the node handle points at the port: it goes first.
    m_pipeline->shutdown();
    delete m_busWatch;
    delete m_tableReader;
    // It tells the port to stop its calls: before the port goes.
    delete m_frameArrivals;
    m_node.reset();
    m_port.reset();
}

void MonitorSession::start()
{
    setUpPort(std::move(m_port));
    m_tcp->listen(m_serverPort);
    m_watchTimer->start(m_timeouts.watchIntervalMs);
    m_busTimer->start(BusWatchIntervalMs);
}

void MonitorSession::setUpPort(std::unique_ptr<CanPort> port)
{
    m_port = port ? std::move(port) : std::make_unique<KvaserCanPort>(CanChannel, CanBitRate);
    m_port->setSkipMode(false);
    m_node = std::make_unique<CanOpenNode>(m_port.get(), DefaultNodeId);
    m_node->setTimeouts(m_timeouts);
    m_transfers = new NodeTransfers(m_node.get(), this);
    m_transfers->setWaiting(m_waitingTransfers);
    // A reply is taken as it arrives: looking only every millisecond stretched a table read of
    // a fast node several times over.
    m_frameArrivals = new FrameArrivals(m_port.get(), this);
    connect(m_frameArrivals, &FrameArrivals::framesArrived, m_transfers,
            &NodeTransfers::takeArrivals);
    // The read-out too: a cycle ends as its last frame arrives, not at the next look.
    connect(m_frameArrivals, &FrameArrivals::framesArrived, this, [this] {
        if (m_running)
            pollReadout();
    });
    m_tableReader = new ModuleTableReader(m_transfers, m_timeouts.sdoMs);
    connect(m_tableReader, &ModuleTableReader::diagnostic, this,
            [this](const QString &line, const QString &detail) { say(line, true, detail); });
    m_busWatch = new BusWatch(m_port.get());
    connect(m_busWatch, &BusWatch::diagnostic, this,
            [this](const QString &line, bool canStatus) { say(line, canStatus); });
    connect(m_busWatch, &BusWatch::channelBack, this,
            [this] { m_resumeAfterChannelBack = m_running; });
    connect(m_busTimer, &QTimer::timeout, m_busWatch, &BusWatch::watchBus);
    say(m_port->description());
}

int MonitorSession::nodeId() const
{
    return m_node ? m_node->nodeID() : 0;
}

void MonitorSession::say(const QString &line, bool withCanStatus, const QString &detail)
{
    MonitorDiagnostic told = MonitorDiagnostic::fromLine(line, QDateTime::currentMSecsSinceEpoch());
    // Any line that starts like a failure gets the status of a failing port.
    if (withCanStatus && line.startsWith(QLatin1Char('#')) && m_port && m_port->status() != 0) {
        told.canStatus = static_cast<quint32>(m_port->status());
        told.canStatusText = m_port->errorText("diagnosis");
    }
    told.detail = detail;
    emit diagnostic(told);
    m_pipeline->publishDiagnostic(told);
}

void MonitorSession::setNodeId(int nodeId)
{
    m_firmwareVersion.clear();
    emit firmwareVersionChanged(m_firmwareVersion);
    if (!m_node)
        return;
    // What was asked of the old node is not the new one's business: an operation on the
    // table is given up, and the next one starts on the new node.
    abandonTableOperations();
    m_node->setNodeID(nodeId);
    m_config.configValid = false;
    emit tableCleared();
}

void MonitorSession::setIntervalSeconds(int seconds)
{
    seconds = std::clamp(seconds, int(MinIntervalSeconds), int(MaxIntervalSeconds));
    if (seconds == m_intervalSeconds)
        return;
    m_intervalSeconds = seconds;
    emit intervalChanged(seconds);
}

void MonitorSession::setFullScaleGauss(int gauss)
{
    m_fullScaleGauss = gauss;
}

void MonitorSession::setPullMode(bool pull)
{
    m_pullMode = pull;
    m_tcp->setPullMode(pull);
}

bool MonitorSession::applyOptions(const CommandLineOptions &options, QString *error)
{
    if (options.nodeId != CommandLineOptions::NotGiven)
        setNodeId(options.nodeId);
    if (options.interval != CommandLineOptions::NotGiven)
        setIntervalSeconds(options.interval);
    if (options.fullScaleIndex != CommandLineOptions::NotGiven)
        setFullScaleGauss(
            Measurement::fullScaleGauss(Measurement::fullScaleAt(options.fullScaleIndex)));
    if (options.push)
        setPullMode(false);
    if (!options.logFile.isEmpty()
        && !openLog(options.logFile, options.overwriteLog ? LogFileWriter::Opening::Overwrite
                                                          : LogFileWriter::Opening::Append)) {
        *error = QStringLiteral("--log: cannot open %1: %2")
                     .arg(options.logFile, m_log->errorString());
        return false;
    }
    m_readoutExpected = options.start;
    return true;
}

bool MonitorSession::openLog(const QString &fileName, LogFileWriter::Opening opening)
{
    if (!m_log->open(fileName, opening))
        return false;
    m_collector.clear();
    m_tcp->clearServed();
    return true;
}

void MonitorSession::closeLog()
{
    m_log->close();
}

void MonitorSession::reopenLog()
{
    m_log->reopen();
}

void MonitorSession::startServer(int port)
{
    m_serverPort = port;
    m_tcp->listen(port);
}

void MonitorSession::stopServer()
{
    m_tcp->stop();
}

void MonitorSession::tellServerInfo()
{
    m_tcp->tellConnections();
}

void MonitorSession::shutdown()
{
    // The node is told to stop before the program goes: nothing queued may come first, and
    // the event loop that would send it is about to end.
    abandonTableOperations();
    stopReadout(QString(), true);
    closeLog();
}

void MonitorSession::enableAlarms(const QString &fileName, const QVector<AlarmRule> &rules,
                                  int programFullScaleGauss)
{
    m_alarmRulesFile = fileName;
    m_alarmFullScaleGauss = programFullScaleGauss;
    m_alarmOutput = new AlarmOutput(rules, programFullScaleGauss);
    m_pipeline->addOutput(m_alarmOutput);
    say(QStringLiteral("Alarm rules from %1: %2 rules").arg(fileName).arg(rules.size()));
}

bool MonitorSession::reloadAlarmRules()
{
    if (!m_alarmOutput)
        return false;
    QVector<AlarmRule> rules;
    QString error;
    if (!AlarmRulesFile::load(m_alarmRulesFile, m_alarmFullScaleGauss, &rules, &error)) {
        say(QStringLiteral("###Alarm rules not reloaded, the rules in force stay: ") + error);
        return false;
    }
    AlarmOutput *output = m_alarmOutput;
    QMetaObject::invokeMethod(
        output, [output, rules] { output->setRules(rules); }, Qt::QueuedConnection);
    return true;
}
