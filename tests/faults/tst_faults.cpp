// The program under faults that an unattended run meets: a node that goes silent, reboots
// or refuses every request, a bus that disappears with the program serving it and comes
// back, and a log file whose disk is full. The session runs without a window; the node is the
// simulated one, in this process or, where the bus has to go away with it, as dtrx-sim.
#include "canlib.h"
#include "cobid.h"
#include "kvasercanport.h"
#include "objectindex.h"
#include "sdo.h"
#include "sessionfixture.h"
#include "simprocess.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

using fixture::messages;

namespace {

constexpr int NodeTimeoutMs = 30000;
// The layer's first pause before it tries a lost device again; the pauses grow from it.
constexpr int ReconnectFirstDelayMs = 50;
// The bus is back within one pause of the layer's tries, and that connect takes a while.
constexpr int ReconnectTimeoutMs = 4 * canlibReconnectMaxDelayMs;
// Real milliseconds per event-timer millisecond: a cycle every 20 ms.
constexpr double FastCycles = 0.02;
constexpr int FastCycleGraceMs = 1000;
constexpr int SdoReplyWaitMs = 5000;
constexpr unsigned TextSize = 300;
constexpr long NodeId = 24;
constexpr long SdoRequestId = CobId::SdoRequest + NodeId;
constexpr long SdoReplyId = CobId::SdoResponse + NodeId;
constexpr long EmergencyId = CobId::Emergency + NodeId;
constexpr int CyclesToWatch = 5;
constexpr int AbsentAddress = 21;
// The session's watch for emergencies and boot-ups runs this often.
constexpr int WatchPeriodMs = fixture::SimWatchIntervalMs;
const QString VersionFailure = QStringLiteral("###Failed to read DTRX firmware version, node 24");
const QString TableRead = QStringLiteral("B-sensor configuration read");
const QString WriteFailure = QStringLiteral("###Failed to write data file ");
const QString VersionRead = QStringLiteral("Read DTRX firmware version MAVL.0130, node 24");
const QString ResumedAfterBootup = QStringLiteral("Read-out resumed after node boot-up");
const QString ChannelLost = QStringLiteral("###CAN channel lost: ");
const QString ChannelBack = QStringLiteral("CAN channel back");
const QString ResumedAfterChannel = QStringLiteral("Read-out resumed after CAN channel back");
const QString NoCycle = QStringLiteral("###No read-out cycle for ");
const QString CyclesAgain = QStringLiteral("Read-out cycles again after ");
// A queue this small is full within a second of the node's 10 ms heartbeat.
constexpr int SmallQueue = 64;
constexpr int FastHeartbeatMs = 10;

QList<DtrxModule> exampleModules()
{
    return {{5, 1, 0}, {9, 0, 0}, {2, 1, 0}};
}

QString errorText(int code)
{
    char text[TextSize] = {};
    canGetErrorText(code, text, sizeof text);
    return QString::fromUtf8(text);
}

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int lineCount(const QString &path)
{
    return int(fileContent(path).count('\n'));
}

// Every line after the kept text is a whole record of the given number of modules.
bool wholeRecords(const QByteArray &content, const QByteArray &kept, int modules, QString *why)
{
    if (!content.startsWith(kept)) {
        *why = QStringLiteral("the earlier content is gone");
        return false;
    }
    if (!content.endsWith('\n')) {
        *why = QStringLiteral("the file ends inside a record");
        return false;
    }
    const QList<QByteArray> lines = content.mid(kept.size()).chopped(1).split('\n');
    for (const QByteArray &line : lines) {
        if (line.count(" Addr ") != modules) {
            *why = QStringLiteral("not a whole record: \"%1\"").arg(QString::fromLatin1(line));
            return false;
        }
    }
    return true;
}

int countStartingWith(const QStringList &lines, const QString &prefix)
{
    return int(std::count_if(lines.begin(), lines.end(),
                             [&prefix](const QString &line) { return line.startsWith(prefix); }));
}

// The messages without the watchdog's: whether a pause was long enough for those depends on
// how loaded the machine is.
QStringList withoutCycleNews(const QStringList &lines)
{
    QStringList kept;
    for (const QString &line : lines) {
        if (!line.startsWith(NoCycle) && !line.startsWith(CyclesAgain))
            kept << line;
    }
    return kept;
}

int portHandle(const MonitorSession &session)
{
    const auto *port = dynamic_cast<const KvaserCanPort *>(session.port());
    return port ? port->handle() : -1;
}

// The log as the operator opens it: a new file, or an existing one appended to or overwritten.
bool openLog(MonitorSession &session, const QString &path,
             LogFileWriter::Opening opening = LogFileWriter::Opening::Overwrite)
{
    return session.openLog(path, opening) && session.logFile()->file().isOpen();
}

// The largest file this process may write; lifted again when it goes.
class FileSizeLimit
{
public:
    FileSizeLimit() { getrlimit(RLIMIT_FSIZE, &m_original); }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool set(qint64 bytes)
    {
        rlimit limit = m_original;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    void lift() { setrlimit(RLIMIT_FSIZE, &m_original); }

private:
    rlimit m_original{};
};

// An expedited upload of the firmware version, answered by the node: frames go both ways.
bool versionAnswered(int handle)
{
    const QByteArray request = Sdo::uploadRequest(ObjectIndex::FirmwareVersion,
                                                  ObjectIndex::FirmwareVersionFirstSub);
    if (canWrite(handle, SdoRequestId, request.constData(), unsigned(request.size()), 0) != CanlibOk
        || canReadSyncSpecific(handle, SdoReplyId, SdoReplyWaitMs) != CanlibOk)
        return false;
    unsigned char reply[Sdo::FrameLength] = {};
    unsigned length = 0;
    unsigned flags = 0;
    unsigned long time = 0;
    return canReadSpecific(handle, SdoReplyId, reply, &length, &flags, &time) == CanlibOk
           && reply[Sdo::CommandByte] == Sdo::ExpeditedUploadReply;
}

unsigned queuedFrames(int handle)
{
    unsigned queued = 0;
    canlibReceiveQueueInfo(handle, &queued, nullptr);
    return queued;
}

QStringList simArguments(const QString &channel)
{
    return {QStringLiteral("--channel"), channel, QStringLiteral("--no-power-on-bootup"),
            QStringLiteral("--interval-scale"), QString::number(FastCycles)};
}

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    // First: no bus server may run in this process yet, as in the monitoring program.
    void lostBusFailsCallsAndReconnects();
    void lostBusSeenByTheSession();

    void refusingNode_data();
    void refusingNode();
    void silenceAndBootupDuringReadout();
    void nodeResetDuringReadout_data();
    void nodeResetDuringReadout();
    void silentNodeWatchdog();
    void fullQueueKeepsCycles();
    void logDiskFull_data();
    void logDiskFull();

private:
    // Starts the node in this process (hosting its bus) on first use.
    void useInProcessNode(double intervalScale);

    std::unique_ptr<DtrxNodeRunner> node;
    QByteArray inProcessChannel;
};

void TestFaults::initTestCase()
{
    // A write beyond the file size limit must fail, not end the process.
    std::signal(SIGXFSZ, SIG_IGN);
    qputenv("BSENSOR_CANLIB_RECONNECT_MS", QByteArray::number(ReconnectFirstDelayMs));
}

void TestFaults::cleanupTestCase()
{
    node.reset();
}

void TestFaults::useInProcessNode(double intervalScale)
{
    if (!node) {
        inProcessChannel = fixture::channelForPort(fixture::freeTcpPort()).toUtf8();
        node = fixture::startNode(QString::fromUtf8(inProcessChannel), exampleModules());
    }
    qputenv("BSENSOR_CAN_CHANNELS", inProcessChannel);
    DtrxLayout layout = DtrxLayout::defaultLayout();
    layout.modules = exampleModules();
    layout.spares.clear();
    layout.timings = node->timings();
    layout.timings.intervalScale = intervalScale;
    QVERIFY(node->setLayout(layout));
    QVERIFY(node->setTimings(layout.timings));
    QVERIFY(node->setFaults(DtrxFaults()));
}

void TestFaults::refusingNode_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("expected");
    // The CAN status line that follows the first error message; empty: there is none,
    // because an aborted request is an answer, not a failure on the bus.
    QTest::addColumn<QString>("statusLine");
    // Lines with the node's abort code: under a failed probe or remove and under a table read
    // that it refused.
    QTest::addColumn<int>("abortLines");

    const QString timedOut = QStringLiteral("\tCAN status: FFFFFFFC, diagnosis: ");
    QTest::newRow("silent: read") << true << "read" << QStringList{VersionFailure} << timedOut << 0;
    QTest::newRow("silent: start and stop read-out")
        << true << "read-out" << QStringList{VersionFailure, "Start read-out", "Stop read-out"}
        << timedOut << 0;
    QTest::newRow("abort: read") << false << "read" << QStringList{VersionFailure} << QString() << 0;
    QTest::newRow("abort: start and stop read-out")
        << false << "read-out" << QStringList{VersionFailure, "Start read-out", "Stop read-out"}
        << QString() << 0;
    QTest::newRow("abort: probe one")
        << false << "probe"
        << QStringList{"Start probe operation", "###Error in B-sensor probe op",
                       "###while probing for B-sensor addr 21", "Probe operation finished",
                       "###Failed to read B config (total)"}
        << QString() << 2;
    QTest::newRow("abort: remove one")
        << false << "remove"
        << QStringList{"Start remove single B-sensor operation", "###Error in B-sensor remove op",
                       "###while removing B-sensor addr 21", "Remove operation finished",
                       "###Failed to read B config (total)"}
        << QString() << 2;
    QTest::newRow("abort: reset") << false << "reset"
                                  << QStringList{"Sent NMT-Reset", "Received BOOTUP message",
                                                 VersionFailure}
                                  << QString() << 0;
}

// A node that answers nothing or refuses every request: every operation comes back with its
// messages, and none leaves the program waiting.
void TestFaults::refusingNode()
{
    QFETCH(bool, silent);
    QFETCH(QString, operation);
    QFETCH(QStringList, expected);
    QFETCH(QString, statusLine);
    QFETCH(int, abortLines);

    useInProcessNode(1.0);
    DtrxFaults faults;
    faults.silent = silent;
    if (!silent)
        faults.abortCode = Sdo::AbortGeneral;
    QVERIFY(node->setFaults(faults));
    auto session = fixture::makeSession(silent ? fixture::silentNodeTimeouts()
                                               : fixture::simulatedNodeTimeouts());
    if (operation == QLatin1String("read")) {
        session->readConfig();
    } else if (operation == QLatin1String("read-out")) {
        session->startReadout();
        session->stopReadout(QStringLiteral("the operator"));
    } else if (operation == QLatin1String("reset")) {
        session->resetNode();
    } else {
        if (operation == QLatin1String("probe"))
            session->probe(false, AbsentAddress);
        else
            session->remove(AbsentAddress);
    }
    QCOMPARE(messages(*session), expected);

    const QStringList lines = fixture::shownLines(*session);
    if (statusLine.isEmpty()) {
        QCOMPARE(countStartingWith(lines, QStringLiteral("\tCAN status")), 0);
    } else {
        const auto firstError = std::find_if(lines.begin(), lines.end(), [](const QString &line) {
            return line.startsWith(QLatin1String("###"));
        });
        QVERIFY(firstError != lines.end() && firstError + 1 != lines.end());
        QVERIFY2((firstError + 1)->startsWith(statusLine), qPrintable(*(firstError + 1)));
    }
    QCOMPARE(countStartingWith(lines, QStringLiteral("\tSDO abort 08000000: General error")),
             abortLines);
    if (!silent)
        QVERIFY(node->counters().sdoAborts > 0);
}

// The node falls silent while the read-out runs and comes back with a boot-up: the read-out
// goes on by itself, a table read in between fails with its message and keeps the last table.
void TestFaults::silenceAndBootupDuringReadout()
{
    useInProcessNode(FastCycles);
    auto session = fixture::makeSession();
    session->readConfig();
    QVERIFY(session->config().configValid);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("silence.log"));
    QVERIFY(openLog(*session, path));
    session->startReadout();
    QTRY_VERIFY_WITH_TIMEOUT(lineCount(path) >= CyclesToWatch, NodeTimeoutMs);

    DtrxFaults silent;
    silent.silent = true;
    QVERIFY(node->setFaults(silent));
    fixture::clearMessages(*session);
    session->readConfig();
    QCOMPARE(messages(*session), QStringList{VersionFailure});
    QVERIFY2(fixture::shownLines(*session).value(1).startsWith(
                 QLatin1String("\tCAN status: FFFFFFFC, diagnosis: ")),
             qPrintable(fixture::shownLines(*session).value(1)));
    QVERIFY(session->config().configValid);
    QVERIFY(session->readoutRunning());

    fixture::clearMessages(*session);
    QVERIFY(node->setFaults(DtrxFaults()));
    QVERIFY(node->sendBootup());
    QTRY_VERIFY_WITH_TIMEOUT(messages(*session).contains(TableRead), NodeTimeoutMs);
    QTRY_VERIFY(messages(*session).contains(ResumedAfterBootup));
    QCOMPARE(
        withoutCycleNews(messages(*session)),
        (QStringList{"###BOOTUP message received", VersionRead, TableRead, ResumedAfterBootup}));
    const int lines = lineCount(path);
    QTRY_VERIFY_WITH_TIMEOUT(lineCount(path) >= lines + CyclesToWatch, NodeTimeoutMs);

    session->stopReadout(QStringLiteral("the operator"));
    session->shutdown();
    QString why;
    QVERIFY2(wholeRecords(fileContent(path), QByteArray(), 3, &why), qPrintable(why));
}

void TestFaults::nodeResetDuringReadout_data()
{
    QTest::addColumn<bool>("running");
    QTest::newRow("read-out running") << true;
    QTest::newRow("read-out stopped") << false;
}

// The node resets (here by the session's own NMT request, as another master might send it) and
// comes back with its read-out off: a running read-out gets it going again, a stopped one
// stays stopped.
void TestFaults::nodeResetDuringReadout()
{
    QFETCH(bool, running);

    useInProcessNode(FastCycles);
    auto session = fixture::makeSession();
    session->readConfig();
    QVERIFY(session->config().configValid);
    if (running) {
        session->startReadout();
        QTRY_VERIFY_WITH_TIMEOUT(session->counters().cyclesCompleted >= quint64(CyclesToWatch),
                                 NodeTimeoutMs);
    }
    fixture::clearMessages(*session);
    QVERIFY(session->nodeHandle()->sendNmt(CanOpenNode::NmtResetNode));
    QTRY_VERIFY_WITH_TIMEOUT(messages(*session).contains(TableRead), NodeTimeoutMs);
    QStringList expected{"###BOOTUP message received", VersionRead, TableRead};
    if (running) {
        expected << ResumedAfterBootup;
        const quint64 cycles = session->counters().cyclesCompleted;
        QTRY_VERIFY_WITH_TIMEOUT(session->counters().cyclesCompleted >= cycles + CyclesToWatch,
                                 NodeTimeoutMs);
    } else {
        QTest::qWait(WatchPeriodMs);
    }
    QCOMPARE(withoutCycleNews(messages(*session)), expected);
    QCOMPARE(node->call([](DtrxNode &n) { return n.isReadoutRunning(); }), running);
    QCOMPARE(session->counters().bootups, quint64(1));
    if (running)
        session->stopReadout(QStringLiteral("the operator"));
    session->shutdown();
}

// The node stops sending while the read-out runs: one line when the outage is noticed, one
// when cycles come again, nothing in between.
void TestFaults::silentNodeWatchdog()
{
    useInProcessNode(FastCycles);
    // The watch counts the interval at the node's pace, with room for a loaded machine.
    OperationTimeouts timeouts = fixture::simulatedNodeTimeouts();
    timeouts.intervalSecondMs = int(FastCycles * OperationTimeouts::DefaultIntervalSecondMs);
    timeouts.cycleGraceMs = FastCycleGraceMs;
    auto session = fixture::makeSession(timeouts);
    session->readConfig();
    QVERIFY(session->config().configValid);
    session->startReadout();
    QTRY_VERIFY_WITH_TIMEOUT(session->counters().cyclesCompleted >= quint64(CyclesToWatch),
                             NodeTimeoutMs);
    fixture::clearMessages(*session);
    node->call([](DtrxNode &n) { n.setEventTimerSeconds(0); });
    QTRY_VERIFY_WITH_TIMEOUT(countStartingWith(messages(*session), NoCycle) == 1, NodeTimeoutMs);
    // The interval is 1 s: three of them and the grace.
    const qint64 limitMs = session->status().watchdogLimitMs;
    QCOMPARE(limitMs, 3 * timeouts.intervalSecondMs + FastCycleGraceMs);
    const QString outage = messages(*session).filter(NoCycle).constFirst();
    QVERIFY2(outage.mid(NoCycle.size()).section(' ', 0, 0).toInt()
                 >= limitMs / timeouts.intervalSecondMs,
             qPrintable(outage));
    QTest::qWait(WatchPeriodMs);
    QCOMPARE(messages(*session).size(), 1);

    node->call([](DtrxNode &n) { n.setEventTimerSeconds(1); });
    QTRY_VERIFY_WITH_TIMEOUT(countStartingWith(messages(*session), CyclesAgain) == 1,
                             NodeTimeoutMs);
    const quint64 cycles = session->counters().cyclesCompleted;
    QTRY_VERIFY_WITH_TIMEOUT(session->counters().cyclesCompleted >= cycles + CyclesToWatch,
                             NodeTimeoutMs);
    QCOMPARE(messages(*session).size(), 2);
    QCOMPARE(session->counters().watchdogOutages, quint64(1));

    // Stopped, the read-out is not watched.
    session->stopReadout(QStringLiteral("the operator"));
    fixture::clearMessages(*session);
    QTest::qWait(int(limitMs) + 2 * WatchPeriodMs);
    QVERIFY2(messages(*session).isEmpty(), qPrintable(messages(*session).join('\n')));
    session->shutdown();
}

// The node's fast heartbeat floods a small receive queue while the read-out runs: the
// measurements must still get through, and a boot-up among the heartbeats is still seen.
void TestFaults::fullQueueKeepsCycles()
{
    useInProcessNode(FastCycles);
    DtrxTimings timings = node->timings();
    timings.heartbeatMs = FastHeartbeatMs;
    QVERIFY(node->setTimings(timings));
    qputenv("BSENSOR_CANLIB_QUEUE_LIMIT", QByteArray::number(SmallQueue));
    auto restore = qScopeGuard([this, timings]() mutable {
        qunsetenv("BSENSOR_CANLIB_QUEUE_LIMIT");
        timings.heartbeatMs = 0;
        node->setTimings(timings);
    });
    // The watch at a slow pace, so that heartbeats pile up between its runs: more than half
    // the queue each time.
    OperationTimeouts timeouts = fixture::simulatedNodeTimeouts();
    timeouts.watchIntervalMs = SmallQueue * FastHeartbeatMs * 5 / 8;
    auto session = fixture::makeSession(timeouts);
    session->readConfig();
    QVERIFY(session->config().configValid);
    session->startReadout();
    // Long enough for the heartbeats alone to fill the queue, had the watch not taken them.
    QTest::qWait(SmallQueue * FastHeartbeatMs * 5 / 4);
    const quint64 cycles = session->counters().cyclesCompleted;
    QTRY_VERIFY2_WITH_TIMEOUT(session->counters().cyclesCompleted >= cycles + CyclesToWatch,
                              qPrintable(messages(*session).join('\n')), NodeTimeoutMs);
    // The heartbeat shares the boot-up's identifier, which the watch reads: none of it may be
    // left to pile up, be lost, or stand ahead of the next boot-up.
    QCOMPARE(session->counters().framesLost, quint64(0));
    QVERIFY(session->nodeHandle()->sendNmt(CanOpenNode::NmtResetNode));
    QTRY_VERIFY2_WITH_TIMEOUT(messages(*session).contains(ResumedAfterBootup),
                              qPrintable(messages(*session).join('\n')), NodeTimeoutMs);
    const quint64 resumed = session->counters().cyclesCompleted;
    QTRY_VERIFY_WITH_TIMEOUT(session->counters().cyclesCompleted >= resumed + CyclesToWatch,
                             NodeTimeoutMs);
    QCOMPARE(session->counters().framesLost, quint64(0));
    session->stopReadout(QStringLiteral("the operator"));
    session->shutdown();
}

void TestFaults::logDiskFull_data()
{
    QTest::addColumn<QByteArray>("kept");
    // How an existing file is opened: "Append" or "Overwrite"; empty for a new file.
    QTest::addColumn<QString>("opening");
    // Where the limit falls: this many bytes past the end of the last whole record.
    QTest::addColumn<int>("intoRecord");

    QTest::newRow("new file, limit inside a record") << QByteArray() << QString() << 10;
    QTest::newRow("append, limit at the end of a record")
        << QByteArray("old line\n") << "Append" << 0;
    QTest::newRow("overwrite, limit inside a record")
        << QByteArray("old line\n") << "Overwrite" << 10;
}

// The disk fills while the log is written: the failure is reported once, the file keeps whole
// records, and with room again the records go on; a new failure is reported anew.
void TestFaults::logDiskFull()
{
    QFETCH(QByteArray, kept);
    QFETCH(QString, opening);
    QFETCH(int, intoRecord);

    useInProcessNode(FastCycles);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("full.log"));
    if (!kept.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kept);
    }
    if (opening == QLatin1String("Overwrite"))
        kept.clear();
    auto session = fixture::makeSession();
    session->readConfig();
    QVERIFY(openLog(*session, path,
                    opening == QLatin1String("Append") ? LogFileWriter::Opening::Append
                                                       : LogFileWriter::Opening::Overwrite));
    session->startReadout();
    QTRY_VERIFY_WITH_TIMEOUT(lineCount(path) >= int(kept.count('\n')) + CyclesToWatch,
                             NodeTimeoutMs);

    FileSizeLimit limit;
    const auto failures = [&session] {
        return countStartingWith(messages(*session), WriteFailure);
    };
    // Records are written by this thread: the file cannot grow between here and the limit.
    QVERIFY(limit.set(QFileInfo(path).size() + intoRecord));
    QTRY_COMPARE_WITH_TIMEOUT(failures(), 1, NodeTimeoutMs);
    const qint64 cycles = node->counters().cyclesSent;
    QTRY_VERIFY_WITH_TIMEOUT(node->counters().cyclesSent >= cycles + CyclesToWatch, NodeTimeoutMs);
    QTest::qWait(200);
    QCOMPARE(failures(), 1);
    const QString reported = messages(*session).filter(WriteFailure).constFirst();
    // The system's reason, also when the limit cuts a record short.
    QCOMPARE(reported, WriteFailure + path + QStringLiteral(": ")
                           + QString::fromLocal8Bit(std::strerror(EFBIG)));
    QString why;
    QVERIFY2(wholeRecords(fileContent(path), kept, 3, &why), qPrintable(why));

    limit.lift();
    const int lines = lineCount(path);
    QTRY_VERIFY_WITH_TIMEOUT(lineCount(path) >= lines + CyclesToWatch, NodeTimeoutMs);
    QCOMPARE(failures(), 1);

    QVERIFY(limit.set(QFileInfo(path).size() + intoRecord));
    QTRY_COMPARE_WITH_TIMEOUT(failures(), 2, NodeTimeoutMs);
    limit.lift();

    session->stopReadout(QStringLiteral("the operator"));
    session->shutdown();
    QCOMPARE(messages(*session).constLast(), QStringLiteral("Closed data file: ") + path);
    QVERIFY2(wholeRecords(fileContent(path), kept, 3, &why), qPrintable(why));
}

// The program that serves the bus ends: the channel's handle stays, what had arrived is
// handed out, then every call fails at once with a device error that says why; once a
// program serves the bus again the channel is back by itself.
void TestFaults::lostBusFailsCallsAndReconnects()
{
    const QString channel = fixture::channelForPort(fixture::freeTcpPort());
    qputenv("BSENSOR_CAN_CHANNELS", channel.toUtf8());
    SimProcess first(QStringLiteral(BSENSOR_DTRX_SIM));
    QString error;
    QVERIFY2(first.start(simArguments(channel), &error), qPrintable(error));
    canInitializeLibrary();
    const int handle = canOpenChannel(0, 0);
    QVERIFY2(handle >= 0, qPrintable(errorText(handle)));
    auto closeHandle = qScopeGuard([handle] { canClose(handle); });
    QCOMPARE(canBusOn(handle), int(CanlibOk));
    QVERIFY(versionAnswered(handle));
    QCOMPARE(first.command(QStringLiteral("emcy 1000 01 02 03 04 05 06")),
             QStringLiteral("emergency sent"));
    QTRY_VERIFY(queuedFrames(handle) >= 1);

    first.kill();
    unsigned long reconnects = 0;
    QTRY_COMPARE_WITH_TIMEOUT(canlibDeviceState(handle, &reconnects), int(CanlibErrDevice),
                              NodeTimeoutMs);
    const QString text = errorText(CanlibErrDevice);
    QVERIFY2(text.contains(QStringLiteral("channel 0 (%1)").arg(channel))
                 && text.contains("disconnected") && text.contains("connects again by itself"),
             qPrintable(text));

    long id = 0;
    unsigned char data[8] = {};
    unsigned length = 0;
    unsigned flags = 0;
    unsigned long time = 0;
    QCOMPARE(canRead(handle, &id, data, &length, &flags, &time), int(CanlibOk));
    QCOMPARE(id, EmergencyId);
    QCOMPARE(canRead(handle, &id, data, &length, &flags, &time), int(CanlibErrDevice));
    QCOMPARE(canWrite(handle, SdoRequestId, data, 8, 0), int(CanlibErrDevice));
    QCOMPARE(canReadSyncSpecific(handle, SdoReplyId, canlibInfinite), int(CanlibErrDevice));

    // Nobody serves the bus: the tries go on and fail. The layer must not serve it itself
    // (the plugin would, on a loopback address, for the first device of a process that
    // does not serve a bus yet): then it would report a bus without the node.
    QTest::qWait(ReconnectFirstDelayMs * 7);
    QCOMPARE(canlibDeviceState(handle, &reconnects), int(CanlibErrDevice));
    QCOMPARE(reconnects, 0UL);

    SimProcess second(QStringLiteral(BSENSOR_DTRX_SIM));
    QVERIFY2(second.start(simArguments(channel), &error), qPrintable(error));
    QTRY_COMPARE_WITH_TIMEOUT(canlibDeviceState(handle, &reconnects), int(CanlibOk),
                              ReconnectTimeoutMs);
    QCOMPARE(reconnects, 1UL);
    QVERIFY(versionAnswered(handle));
    closeHandle.dismiss();
    QCOMPARE(canClose(handle), int(CanlibOk));
}

// The same, seen from the session: the loss is told once, later operations fail with their
// messages and the device error, and when the bus is back the program goes on without a
// restart: the new node is asked again and its read-out runs, its boot-up is heard.
void TestFaults::lostBusSeenByTheSession()
{
    const QString channel = fixture::channelForPort(fixture::freeTcpPort());
    qputenv("BSENSOR_CAN_CHANNELS", channel.toUtf8());
    SimProcess first(QStringLiteral(BSENSOR_DTRX_SIM));
    QString error;
    QVERIFY2(first.start(simArguments(channel), &error), qPrintable(error));
    auto session = fixture::makeSession();
    QVERIFY2(!session->port()->description().startsWith(QLatin1String("###")),
             qPrintable(session->port()->description()));
    const int handle = portHandle(*session);
    session->readConfig();
    QVERIFY(session->config().configValid);
    const int modules = session->config().totalModules;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bus.log"));
    QVERIFY(openLog(*session, path));
    session->startReadout();
    QTRY_VERIFY_WITH_TIMEOUT(lineCount(path) >= CyclesToWatch, NodeTimeoutMs);

    fixture::clearMessages(*session);
    first.kill();
    QTRY_COMPARE_WITH_TIMEOUT(canlibDeviceState(handle, nullptr), int(CanlibErrDevice),
                              NodeTimeoutMs);
    // The read-out's polling and the watch go on against the lost device: the loss is told
    // once, nothing floods the window.
    QTRY_VERIFY_WITH_TIMEOUT(!messages(*session).isEmpty(), NodeTimeoutMs);
    QTest::qWait(2 * WatchPeriodMs);
    QCOMPARE(withoutCycleNews(messages(*session)).size(), 1);
    const QString lost = messages(*session).constFirst();
    QVERIFY2(lost.startsWith(
                 ChannelLost
                 + QStringLiteral("the CAN device of channel 0 (%1) disconnected").arg(channel)),
             qPrintable(lost));
    QVERIFY(session->readoutRunning());

    fixture::clearMessages(*session);
    session->readConfig();
    QCOMPARE(withoutCycleNews(messages(*session)), QStringList{VersionFailure});
    const QStringList raw = fixture::shownLines(*session);
    const auto failure = std::find_if(
        raw.begin(), raw.end(), [](const QString &line) { return line.endsWith(VersionFailure); });
    const QString statusLine = failure != raw.end() ? raw.value(int(failure - raw.begin()) + 1)
                                                    : QString();
    QVERIFY2(
        statusLine.startsWith(QStringLiteral("\tCAN status: FFFFFFF9, diagnosis: the CAN device of "
                                             "channel 0 (%1) disconnected")
                                  .arg(channel)),
        qPrintable(statusLine));
    QCOMPARE(session->firmwareVersion(), QStringLiteral("????"));

    // The new node starts with its read-out off and its boot-up went unheard: the session
    // asks it again once the channel is back, and the read-out runs into the same log.
    fixture::clearMessages(*session);
    int lines = lineCount(path);
    SimProcess second(QStringLiteral(BSENSOR_DTRX_SIM));
    QVERIFY2(second.start(simArguments(channel), &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(messages(*session).contains(ResumedAfterChannel), ReconnectTimeoutMs);
    QCOMPARE(withoutCycleNews(messages(*session)),
             (QStringList{ChannelBack, VersionRead, TableRead, ResumedAfterChannel}));
    QCOMPARE(session->config().totalModules, modules);
    QTRY_VERIFY_WITH_TIMEOUT(lineCount(path) >= lines + CyclesToWatch, NodeTimeoutMs);

    // A reset of the new node is heard as well.
    fixture::clearMessages(*session);
    QCOMPARE(second.command(QStringLiteral("bootup")), QStringLiteral("boot-up sent"));
    QTRY_VERIFY_WITH_TIMEOUT(messages(*session).contains(ResumedAfterBootup), NodeTimeoutMs);
    QCOMPARE(withoutCycleNews(messages(*session)).constFirst(),
             QStringLiteral("###BOOTUP message received"));
    lines = lineCount(path);
    QTRY_VERIFY_WITH_TIMEOUT(lineCount(path) >= lines + CyclesToWatch, NodeTimeoutMs);
    session->stopReadout(QStringLiteral("the operator"));
    session->shutdown();
    QString why;
    QVERIFY2(wholeRecords(fileContent(path), QByteArray(), modules, &why), qPrintable(why));
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
