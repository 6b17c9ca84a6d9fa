// The MQTT publisher against a real mosquitto broker started by the test: the messages as
// a subscriber sees them, the presence and last will of the running program, a broker that
// goes away and comes back, the bounded queue and the settings it refuses.
#include "dialogfixture.h"
#include "localbroker.h"
#include "mqttpublisher.h"
#include "mqttsettings.h"
#include "testsubscriber.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <mosquitto.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <limits>

#include <sys/stat.h>

namespace {
// The exit code refusedAtStart expects from the program when it refuses its MQTT options and
// starts nothing.
constexpr int ExitBadArguments = 2;
// Upper bound for each single wait on a broker, subscriber or metric; the QTRY macros return as
// soon as their condition holds, so a passing case rarely waits this long.
constexpr int MessageWaitMs = 30000;
// Upper bound for the monitor program as a child process: reaching its first published cycle,
// finishing after a signal, or exiting on refused arguments.
constexpr int ProgramWaitMs = 60000;
// The publishers here try again every second (and start their network thread afresh after
// two) rather than backing off to half a minute: a returning broker or a few retries take
// seconds.
constexpr unsigned int ReconnectDelayMaxSeconds = 1;
// runOutage feeds a cycle every 10 ms, about 100 a second, so the ten-second outage leaves on the
// order of a thousand cycles for the publisher to hold and deliver afterwards.
constexpr int FeedPeriodMs = 10;
// How long runOutage keeps its broker stopped before starting it again on the same port.
constexpr int OutageMs = 10000;
// The subscriber must have seen this many cycles before the broker is stopped, so the path works
// before the outage begins.
constexpr int CyclesBeforeOutage = 50;
// Cycles fed after the publisher has reconnected, about half a second at FeedPeriodMs, before the
// feeder stops.
constexpr int CyclesAfterReturn = 50;
// The broker restart's steps, each within MessageWaitMs, and the outage.
constexpr int OutageRunWaitMs = 5 * MessageWaitMs + OutageMs;
// With no prefix set, the publisher's topics for this node fall under bsensor/node24, which
// presenceFollowsTheNode and acceptedSettings rely on.
constexpr int NodeId = 24;

// Path to the monitor program, fixed at build time through BSENSOR_MONITOR_PATH;
// lastWillOfTheProgram and refusedAtStart run it as a child.
const QString Program = QStringLiteral(BSENSOR_MONITOR_PATH);

// Settings for a broker on loopback. An empty prefix leaves the publisher to its per-node default,
// as presenceFollowsTheNode shows with bsensor/node101.
MqttSettings settingsFor(int port, const QString &prefix = QString())
{
    MqttSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = port;
    settings.prefix = prefix;
    // Capping the pause at one second keeps retries in these cases short; brokerLateAtStart and
    // refusalBacksOff set their own cap.
    settings.reconnectDelayMaxSeconds = ReconnectDelayMaxSeconds;
    return settings;
}

// Two modules on two strings with values that tell the channels apart.
CompletedCycle makeCycle(quint64 sequence, int fullScaleGauss = 0)
{
    // The first module's x is the sequence number, so a retained module message shows which cycle
    // it came from. Its string, slot and status stay at their defaults, which the expected JSON
    // shows as 0.
    CompletedCycle cycle;
    cycle.sequence = sequence;
    cycle.timeMs = 1797494400123; // 2026-12-17T08:00:00.123Z
    cycle.nodeId = NodeId;
    cycle.intervalSeconds = 1;
    // Zero means raw values: the payload then carries fullScaleGauss as null, while any other
    // value, including -1 in the extremes row, is written as a number.
    cycle.fullScaleGauss = fullScaleGauss;
    ModuleReading first;
    first.address = 5;
    // Values go in the order x, y, z, t, as moduleObject and the expected payloads read them.
    first.values = {qint32(sequence), -2, 3, 21500};
    ModuleReading second;
    second.string = 1;
    second.slot = 2;
    second.address = 7;
    second.status = 1;
    // Large values of both signs, unlike the first module's, so a swapped field or module shows in
    // the comparison.
    second.values = {-100000, 200000, -300000, -1250};
    cycle.modules = {first, second};
    return cycle;
}

// Same time and node as makeCycle, so every expected event payload starts with the same time and
// node fields.
MonitorEvent makeEvent(MonitorEvent::Type type)
{
    MonitorEvent event;
    event.type = type;
    event.timeMs = 1797494400123;
    event.nodeId = NodeId;
    return event;
}

// Runs a helper program quietly; true when it succeeded.
bool runQuietly(const QString &program, const QStringList &arguments)
{
    // Output goes to the null device, keeping the test log free of openssl and mosquitto_passwd
    // chatter.
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    // False when the program cannot start, does not finish within waitForFinished's default 30 s,
    // crashes, or exits nonzero.
    return process.waitForFinished() && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

// Linear search by metric name over the entries the publisher has written.
double figure(const OutputMetrics &metrics, const char *name)
{
    for (const OutputMetrics::Entry &entry : metrics.entries()) {
        if (entry.name == QLatin1String(name))
            return entry.value;
    }
    // A missing metric gives -1, which no compared value equals, so a metric the publisher never
    // set fails a QCOMPARE instead of passing as zero.
    return -1;
}

// The first argument of each diagnostic emission, as text and in emission order.
QStringList lines(const QSignalSpy &spy)
{
    QStringList result;
    for (const QList<QVariant> &call : spy)
        result << call.at(0).toString();
    return result;
}

// The sequence numbers of the cycle messages in arrival order.
QList<qint64> sequences(const QList<QByteArray> &payloads)
{
    QList<qint64> result;
    for (const QByteArray &payload : payloads)
        result << QJsonDocument::fromJson(payload).object().value(QStringLiteral("seq")).toInteger();
    return result;
}

// Every cycle from first to last arrived, each first time in order; a repeat (QoS 1 may
// resend what the broker took but did not confirm) is no loss.
bool completeInOrder(const QList<qint64> &seen, qint64 first, qint64 last, QString *why)
{
    // Trace for first 1, last 3: seen {1, 2, 2, 3} moves expected to 2, skips the repeated 2
    // because it is below expected, then reaches 4, which equals last + 1. Seen {1, 3} fails at 3
    // with cycle 2 missing.
    qint64 expected = first;
    for (qint64 seq : seen) {
        if (seq == expected)
            ++expected;
        else if (seq > expected) {
            *why = QStringLiteral("cycle %1 missing (next came %2)").arg(expected).arg(seq);
            return false;
        }
    }
    // Catches arrivals that stopped early: seen {1, 2} for last 3 leaves expected at 3 and reports
    // only up to cycle 2 of 3.
    if (expected != last + 1) {
        *why = QStringLiteral("only up to cycle %1 of %2").arg(expected - 1).arg(last);
        return false;
    }
    return true;
}

// What a broker restart under a fed publisher came to.
struct OutageRecord
{
    // The step that never came about; empty when every one did.
    QString stuck;
    // The cycle messages in the order the subscriber got them.
    QList<qint64> sequences;
    // Cycles handed to the publisher; the feeder numbers them from 1, so this is also the sequence
    // of the last one.
    quint64 fed = 0;
    // Every diagnostic line of the run's publisher, in order.
    QStringList said;
    // Stays at -1 unless the run reaches its end, so a stuck run can never show zero drops.
    double dropped = -1;
    // Recorded before the broker starts, so the test can rebuild the address in the diagnostics.
    int port = 0;
    // Nobody will look at the record: the run ends at its next wait.
    std::atomic<bool> abandoned{false};
};

// Takes the broker away for OutageMs under a publisher fed a cycle every FeedPeriodMs, and
// brings it back. The publisher runs on the calling thread, as it runs on the pipeline's
// output thread in the program; so the ten seconds can pass while the other cases run.
void runOutage(const QString &folder, OutageRecord *record)
{
    // Waits up to MessageWaitMs for the condition or the abandoned flag. It returns true only when
    // the condition held and the run is not abandoned; otherwise it names the step in stuck.
    // qWaitFor processes this thread's events meanwhile, which drives the feeder and the
    // publisher.
    const auto reached = [record](const char *step, const std::function<bool()> &condition) {
        const bool done = QTest::qWaitFor([&] { return record->abandoned || condition(); },
                                          MessageWaitMs);
        if (done && !record->abandoned)
            return true;
        record->stuck = QStringLiteral("never came about: %1").arg(QLatin1String(step));
        return false;
    };

    // The subscriber's session outlives the restart, so that whatever the publisher delivers
    // before the subscriber is back waits for it: a gap is the publisher's.
    LocalBroker broker(folder, fixture::freeTcpPort(), QString(), LocalBroker::Sessions::Kept);
    // Kept sessions let the subscriber's subscription survive the broker's restart, as the comment
    // above explains; the port stays the same across stop and start.
    record->port = broker.port();
    if (!broker.start()) {
        record->stuck = QString::fromLocal8Bit(broker.log());
        return;
    }
    // Subscribes only to the cycle topic under the restart prefix, so status and module messages
    // do not enter the sequence check.
    TestSubscriber subscriber("restart/cycle", "restart-subscriber");
    if (!subscriber.connect(broker.port())
        || !reached("subscribed", [&] { return subscriber.subscriptions() == 1; }))
        return;
    // Reparses every cycle payload received so far on each call.
    const auto seen = [&] { return sequences(subscriber.payloads("restart/cycle")); };

    OutputMetrics metrics;
    MqttPublisher publisher(settingsFor(broker.port(), QStringLiteral("restart")));
    publisher.setMetrics(&metrics);
    // A direct lambda rather than a QSignalSpy, since the lines land in the record that the test
    // thread reads after this thread ends.
    QObject::connect(&publisher, &CycleOutput::diagnostic,
                     [record](const QString &line) { record->said << line; });
    publisher.start();
    QTimer feeder;
    // The publisher is the timer's context object; ++fed before makeCycle numbers the cycles from
    // 1 and keeps fed equal to the last sequence given.
    QObject::connect(&feeder, &QTimer::timeout, &publisher,
                     [&] { publisher.takeCycle(makeCycle(++record->fed)); });
    feeder.start(FeedPeriodMs);

    if (!reached("cycles before the outage",
                 [&] { return seen().size() >= CyclesBeforeOutage; }))
        return;
    // Stopped only after 50 cycles have arrived, so the outage cuts a connection that was carrying
    // traffic.
    broker.stop();
    // The condition normally stays false, so this is a ten-second pause that keeps processing
    // events: the feeder goes on feeding while the broker is down. It ends early only when the run
    // is abandoned.
    if (QTest::qWaitFor([record] { return bool(record->abandoned); }, OutageMs))
        return;
    if (!broker.start()) {
        record->stuck = QString::fromLocal8Bit(broker.log());
        return;
    }
    // Reconnection is read from the connected metric rather than from a diagnostic line.
    if (!reached("reconnected",
                 [&] { return figure(metrics, "bsensor_mqtt_connected") == 1.0; }))
        return;
    // Snapshot taken at reconnection; another 50 cycles must go through the live connection after
    // it.
    const quint64 fedAtReturn = record->fed;
    if (!reached("cycles after the return",
                 [&] { return record->fed >= fedAtReturn + CyclesAfterReturn; }))
        return;
    // Stopping the feeder freezes fed, so the last cycle becomes a fixed target to wait for.
    feeder.stop();
    // Only the arrival of the last sequence is awaited here; gaps and order among earlier ones are
    // left to completeInOrder.
    if (!reached("the last cycle delivered",
                 [&] { return seen().contains(qint64(record->fed)); }))
        return;
    // Filled only at the very end, after every step came about, so stuck is empty exactly when
    // these values are meaningful.
    record->sequences = seen();
    // Over an outage of roughly a thousand cycles this must read 0, which
    // brokerRestartLosesNothing compares exactly.
    record->dropped = figure(metrics, "bsensor_mqtt_messages_dropped_total");
}
} // namespace

// QTest runs the private slots in declared order, with each _data slot feeding rows to its case.
// The cases share one broker on m_broker, the temporary folder, and the outage run started in
// initTestCase on its own thread.
class TestMqtt : public QObject
{
    Q_OBJECT

public:
    // Ends the outage thread before the record and folder it uses are destroyed.
    ~TestMqtt() override;

private slots:
    void initTestCase();
    void messagesOnTheWire_data();
    void messagesOnTheWire();
    void payloadsAsQtWritesThem_data();
    void payloadsAsQtWritesThem();
    void retainedValuesAndPresence();
    void presenceFollowsTheNode();
    void lastWillOfTheProgram_data();
    void lastWillOfTheProgram();
    void fullQueueDropsTheOldest_data();
    void fullQueueDropsTheOldest();
    void brokerLateAtStart();
    void credentials_data();
    void credentials();
    void refusalBacksOff();
    void brokerWithoutAnswer_data();
    void brokerWithoutAnswer();
    void tls_data();
    void tls();
    void refusedSettings_data();
    void refusedSettings();
    void acceptedSettings();
    void serviceCredential();
    void refusedAtStart_data();
    void refusedAtStart();
    // Last: its run goes on alongside the others.
    void brokerRestartLosesNothing();

private:
    // The environment for the monitor program as a child process.
    QProcessEnvironment programEnvironment() const;
    // Writes a file into the temporary folder with the given permissions and returns its path.
    QString writeFile(const QString &name, const QByteArray &content,
                      QFileDevice::Permissions permissions);
    // A certificate authority (name.pem, name.key) made with openssl; false when it fails.
    bool makeAuthority(const QString &name);

    // Holds broker files, password files, certificates, credential files and the FIFO; removed
    // with the test object.
    QTemporaryDir m_dir;
    // The broker most cases share; cases that need another configuration or a restart make their
    // own LocalBroker.
    std::unique_ptr<LocalBroker> m_broker;
    // The CAN channel the program reads, made once from a free port and passed to both
    // fixture::startNode and the program's environment.
    QString m_channel;
    // Written only by the outage thread; brokerRestartLosesNothing reads it only after waiting for
    // that thread to finish.
    OutageRecord m_outageRecord;
    // Runs runOutage alongside the other cases; null when initTestCase stopped before creating it.
    std::unique_ptr<QThread> m_outage;
};

TestMqtt::~TestMqtt()
{
    // The destructor body runs before members are destroyed, so m_outageRecord and m_dir outlive
    // the thread it waits for.
    if (m_outage) {
        // Makes every wait in runOutage end at once, so wait() returns soon even when
        // brokerRestartLosesNothing never waited for the run.
        m_outageRecord.abandoned = true;
        m_outage->wait();
    }
}

void TestMqtt::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Default sessions here; the cases that need kept sessions start their own broker.
    m_broker = std::make_unique<LocalBroker>(m_dir.path(), fixture::freeTcpPort());
    QVERIFY(m_broker->start());
    // A distinct free port gives this run a channel name that does not collide with others.
    m_channel = fixture::channelForPort(fixture::freeTcpPort());
    // Credentials from the surrounding shell must not reach the settings read in these cases;
    // acceptedSettings and serviceCredential set and unset them themselves.
    qunsetenv("BSENSOR_MQTT_USERNAME");
    qunsetenv("BSENSOR_MQTT_PASSWORD");
    // libmosquitto's set-up must not run on two threads at once.
    mosquitto_lib_init();
    // Created after mosquitto_lib_init and last in initTestCase; the thread gets copies of the
    // folder path and a pointer to the record.
    m_outage.reset(QThread::create(runOutage, m_dir.path(), &m_outageRecord));
    m_outage->start();
}

QProcessEnvironment TestMqtt::programEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The program runs with Qt's offscreen platform, so it needs no display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Runtime files, home and data all go to the temporary folder, so runs do not share state.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    // Nothing the program keeps may land in the user's home.
    environment.insert(QStringLiteral("HOME"), m_dir.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.path());
    // Points the program at the channel the simulated node uses.
    environment.insert(QStringLiteral("BSENSOR_CAN_CHANNELS"), m_channel);
    return environment;
}

QString TestMqtt::writeFile(const QString &name, const QByteArray &content,
                            QFileDevice::Permissions permissions)
{
    // Truncates any earlier file of the same name, so rerunning a _data slot rewrites its files.
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(content);
    // Permissions are set after writing, so the owner can still write while the file is open.
    file.setPermissions(permissions);
    return path;
}

void TestMqtt::messagesOnTheWire_data()
{
    // isCycle picks which of the cycle and event columns is published; the other holds a
    // default-constructed value.
    QTest::addColumn<bool>("isCycle");
    QTest::addColumn<CompletedCycle>("cycle");
    QTest::addColumn<MonitorEvent>("event");
    QTest::addColumn<QByteArray>("expected");

    // The modules part shared by both cycle rows; the first module's x is 9 because makeCycle(9)
    // puts the sequence there.
    const QByteArray modules =
        R"("modules":[{"address":5,"string":0,"slot":0,"status":0,"x":9,"y":-2,"z":3,"t":21500},)"
        R"({"address":7,"string":1,"slot":2,"status":1,"x":-100000,"y":200000,"z":-300000,"t":-1250}])";
    // A nonzero full scale, 45000, appears as a number.
    QTest::newRow("cycle in Gauss")
        << true << makeCycle(9, 45000) << MonitorEvent()
        << (R"({"seq":9,"time":"2026-12-17T08:00:00.123Z","node":24,"interval":1,)"
            R"("fullScaleGauss":45000,)"
            + modules + "}");
    // The same cycle with fullScaleGauss 0 gives null.
    QTest::newRow("cycle raw") << true << makeCycle(9) << MonitorEvent()
                               << (R"({"seq":9,"time":"2026-12-17T08:00:00.123Z","node":24,)"
                                   R"("interval":1,"fullScaleGauss":null,)"
                                   + modules + "}");

    MonitorEvent emergency = makeEvent(MonitorEvent::Type::Emergency);
    // The code shows as four hex digits of text, and the bytes as uppercase hex.
    emergency.code = 0x8130;
    emergency.bytes = QByteArray::fromHex("3081110500000a00");
    QTest::newRow("emergency") << false << CompletedCycle() << emergency
                               << QByteArray(R"({"time":"2026-12-17T08:00:00.123Z","node":24,)"
                                             R"("type":"emergency","code":"8130",)"
                                             R"("bytes":"3081110500000A00"})");
    MonitorEvent config = makeEvent(MonitorEvent::Type::ConfigRead);
    config.ok = true;
    // One count per string; totalModules is their sum, 3 + 0 + 1 + 0 = 4.
    config.moduleCounts = {3, 0, 1, 0};
    config.totalModules = 4;
    QTest::newRow("config") << false << CompletedCycle() << config
                            << QByteArray(R"({"time":"2026-12-17T08:00:00.123Z","node":24,)"
                                          R"("type":"config","ok":true,)"
                                          R"("moduleCounts":[3,0,1,0],"totalModules":4})");
    MonitorEvent started = makeEvent(MonitorEvent::Type::ReadoutStarted);
    // Appears as interval in the event, as intervalSeconds does for a cycle.
    started.intervalSeconds = 5;
    QTest::newRow("readout-started")
        << false << CompletedCycle() << started
        << QByteArray(R"({"time":"2026-12-17T08:00:00.123Z","node":24,)"
                      R"("type":"readout-started","interval":5})");
    MonitorEvent outage = makeEvent(MonitorEvent::Type::WatchdogRecovered);
    // The outage length appears under seconds.
    outage.seconds = 42;
    QTest::newRow("watchdog-recovered")
        << false << CompletedCycle() << outage
        << QByteArray(R"({"time":"2026-12-17T08:00:00.123Z","node":24,)"
                      R"("type":"watchdog-recovered","seconds":42})");
    // An event with no fields beyond time, node and type.
    QTest::newRow("bootup") << false << CompletedCycle()
                            << makeEvent(MonitorEvent::Type::Bootup)
                            << QByteArray(R"({"time":"2026-12-17T08:00:00.123Z","node":24,)"
                                          R"("type":"bootup"})");
}

void TestMqtt::messagesOnTheWire()
{
    QFETCH(bool, isCycle);
    QFETCH(CompletedCycle, cycle);
    QFETCH(MonitorEvent, event);
    QFETCH(QByteArray, expected);

    // A prefix per data tag keeps rows apart on the shared broker; the row "emergency" publishes
    // under wire/emergency.
    const QString prefix = QStringLiteral("wire/%1").arg(QTest::currentDataTag());
    TestSubscriber subscriber((prefix + QStringLiteral("/#")).toUtf8());
    QVERIFY(subscriber.connect(m_broker->port()));
    // Waiting for the subscription to be confirmed means nothing published afterwards can pass
    // unseen.
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.subscriptions(), 1, MessageWaitMs);

    MqttPublisher publisher(settingsFor(m_broker->port(), prefix));
    publisher.start();
    if (isCycle)
        publisher.takeCycle(cycle);
    else
        publisher.takeEvent(event);
    // Cycles go to the cycle leaf and events to the event leaf under the prefix.
    const QByteArray topic = (prefix + (isCycle ? "/cycle" : "/event")).toUtf8();
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.payloads(topic).size(), 1, MessageWaitMs);

    const QByteArray payload = subscriber.payloads(topic).constFirst();
    // Comparing parsed documents ignores key order and number spelling; the raw payload is printed
    // on failure.
    QVERIFY2(QJsonDocument::fromJson(payload) == QJsonDocument::fromJson(expected),
             payload.constData());
    // The payload must be compact JSON with no space or newline between tokens; none of the
    // expected values contain a space.
    QVERIFY(!payload.contains(' ') && !payload.contains('\n'));
}

namespace {
// The objects of a cycle's payloads as docs/mqtt.md describes them, built with Qt's JSON.
QJsonObject moduleObject(const ModuleReading &module)
{
    // Reads values[0] to values[3] as x, y, z and t, so every module needs four values.
    return QJsonObject{
        {QStringLiteral("address"), module.address}, {QStringLiteral("string"), module.string},
        {QStringLiteral("slot"), module.slot},       {QStringLiteral("status"), module.status},
        {QStringLiteral("x"), module.values[0]},     {QStringLiteral("y"), module.values[1]},
        {QStringLiteral("z"), module.values[2]},     {QStringLiteral("t"), module.values[3]},
    };
}

QString isoTime(qint64 ms)
{
    // UTC with milliseconds: 1797494400123 gives the 2026-12-17T08:00:00.123Z seen in every
    // expected payload.
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}
} // namespace

void TestMqtt::payloadsAsQtWritesThem_data()
{
    QTest::addColumn<CompletedCycle>("cycle");

    QTest::newRow("raw") << makeCycle(9);
    QTest::newRow("gauss") << makeCycle(9, 45000);
    // Largest sequence with a nonzero negative full scale, which is written as a number rather
    // than null.
    CompletedCycle extremes = makeCycle(std::numeric_limits<quint64>::max(), -1);
    extremes.timeMs = -1; // before the epoch
    // Extremes of int in node, interval, status and address test number formatting at both ends.
    extremes.nodeId = std::numeric_limits<int>::max();
    extremes.intervalSeconds = std::numeric_limits<int>::min();
    extremes.modules[0].values = {std::numeric_limits<qint32>::min(),
                                  std::numeric_limits<qint32>::max(), 0, -1};
    extremes.modules[1].status = std::numeric_limits<int>::min();
    extremes.modules[1].address = std::numeric_limits<int>::max();
    QTest::newRow("extremes") << extremes;
    CompletedCycle empty = makeCycle(1);
    // A cycle with no modules still carries a modules array, only an empty one.
    empty.modules.clear();
    QTest::newRow("no modules") << empty;
}

// The payloads are written with RapidJSON for speed; their bytes are what Qt's JSON makes of the
// same objects, which is what subscribers have always received.
void TestMqtt::payloadsAsQtWritesThem()
{
    QFETCH(CompletedCycle, cycle);

    // Every module message carries the cycle's time and sequence.
    const QString time = isoTime(cycle.timeMs);
    QJsonArray modules;
    // For each module, the array entry and its own message are built from the same object; the own
    // message adds time and seq after the module fields.
    for (const ModuleReading &module : cycle.modules) {
        modules.append(moduleObject(module));
        QJsonObject object = moduleObject(module);
        object.insert(QStringLiteral("time"), time);
        object.insert(QStringLiteral("seq"), qint64(cycle.sequence));
        // A byte comparison, so key order and number formatting must match Qt's compact output
        // exactly.
        QCOMPARE(MqttPublisher::moduleMessage(cycle, module),
                 QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
    // Key order as the cycle payload has it: seq, time, node, interval, fullScaleGauss, modules.
    const QJsonObject object{
        {QStringLiteral("seq"), qint64(cycle.sequence)},
        {QStringLiteral("time"), time},
        {QStringLiteral("node"), cycle.nodeId},
        {QStringLiteral("interval"), cycle.intervalSeconds},
        {QStringLiteral("fullScaleGauss"),
         cycle.fullScaleGauss != 0 ? QJsonValue(cycle.fullScaleGauss) : QJsonValue()},
        {QStringLiteral("modules"), modules},
    };
    // The whole cycle, modules included, must match byte for byte.
    QCOMPARE(MqttPublisher::cycleMessage(cycle),
             QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void TestMqtt::retainedValuesAndPresence()
{
    const QString prefix = QStringLiteral("retained");
    const QByteArray statusTopic = "retained/status";
    // Subscribed before the publisher starts, so it sees each presence change as it happens.
    TestSubscriber early("retained/#");
    QVERIFY(early.connect(m_broker->port()));
    QTRY_COMPARE_WITH_TIMEOUT(early.subscriptions(), 1, MessageWaitMs);

    OutputMetrics metrics;
    MqttPublisher publisher(settingsFor(m_broker->port(), prefix));
    publisher.setMetrics(&metrics);
    QSignalSpy diagnostics(&publisher, &CycleOutput::diagnostic);
    publisher.start();
    // The first thing the publisher sends on connecting is online on the status topic.
    QTRY_COMPARE_WITH_TIMEOUT(early.payloads(statusTopic), QList<QByteArray>{"online"},
                              MessageWaitMs);
    QCOMPARE(figure(metrics, "bsensor_mqtt_connected"), 1.0);
    // A successful connection says exactly one line.
    QCOMPARE(lines(diagnostics),
             QStringList{QStringLiteral("MQTT connected to 127.0.0.1:%1").arg(m_broker->port())});

    // Two cycles around one event; only cycles and their modules feed the retained module topics.
    publisher.takeCycle(makeCycle(1));
    publisher.takeEvent(makeEvent(MonitorEvent::Type::ReadoutStopped));
    publisher.takeCycle(makeCycle(2));
    // Both cycles must arrive before finish, so the retained modules hold cycle 2's values.
    QTRY_COMPARE_WITH_TIMEOUT(early.payloads("retained/cycle").size(), 2, MessageWaitMs);
    publisher.finish();
    // The broker has confirmed "offline"; handing it on to the subscriber takes its own time.
    QTRY_COMPARE_WITH_TIMEOUT(early.payloads(statusTopic),
                              (QList<QByteArray>{"online", "offline"}), MessageWaitMs);
    // Once offline has arrived, the publisher reports itself disconnected with nothing left
    // queued.
    QCOMPARE(figure(metrics, "bsensor_mqtt_connected"), 0.0);
    QCOMPARE(figure(metrics, "bsensor_mqtt_queue_length"), 0.0);
    // Online, two cycles, an event, the modules at least once, offline: all confirmed.
    QVERIFY(figure(metrics, "bsensor_mqtt_messages_published_total") >= 7);

    // Who comes later finds the latest value of each module and the presence, retained.
    TestSubscriber late("retained/#");
    // Connects after finish, so all it receives is what the broker kept as retained.
    QVERIFY(late.connect(m_broker->port()));
    // Three retained topics: the status and the two modules; cycles and events are not kept, or
    // more would arrive.
    QTRY_COMPARE_WITH_TIMEOUT(late.messages().size(), 3, MessageWaitMs);
    QMap<QByteArray, QJsonObject> retained;
    for (const ReceivedMessage &message : late.messages()) {
        // Each message reaching the late subscriber must be flagged retained.
        QVERIFY(message.retained);
        retained.insert(message.topic, QJsonDocument::fromJson(message.payload).object());
    }
    QCOMPARE(late.payloads(statusTopic), QList<QByteArray>{"offline"});
    const QJsonObject first = retained.value("retained/module/5");
    // Cycle 2's values win: seq 2, and x 2 because makeCycle puts the sequence there.
    QCOMPARE(first.value("seq").toInt(), 2);
    QCOMPARE(first.value("x").toInt(), 2);
    QCOMPARE(first.value("time").toString(), QStringLiteral("2026-12-17T08:00:00.123Z"));
    const QJsonObject second = retained.value("retained/module/7");
    // A module's message is its fields followed by time and seq.
    QCOMPARE(second,
             QJsonDocument::fromJson(
                 R"({"address":7,"string":1,"slot":2,"status":1,"x":-100000,"y":200000,)"
                 R"("z":-300000,"t":-1250,"time":"2026-12-17T08:00:00.123Z","seq":2})")
                 .object());
}

void TestMqtt::presenceFollowsTheNode()
{
    // No prefix is set, so topics follow the node under bsensor/.
    TestSubscriber subscriber("bsensor/#");
    QVERIFY(subscriber.connect(m_broker->port()));
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.subscriptions(), 1, MessageWaitMs);

    MqttPublisher publisher(settingsFor(m_broker->port()));
    publisher.start();
    // A status naming node 101 is enough for the publisher to announce online under that node,
    // before any cycle.
    MonitorStatus status;
    status.nodeId = 101;
    publisher.takeStatus(status);
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.payloads("bsensor/node101/status"),
                              QList<QByteArray>{"online"}, MessageWaitMs);

    // The operator chose another node.
    CompletedCycle cycle = makeCycle(1);
    cycle.nodeId = 102;
    // A cycle from another node moves the publisher's topics.
    publisher.takeCycle(cycle);
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.payloads("bsensor/node102/cycle").size(), 1,
                              MessageWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.payloads("bsensor/node102/status"),
                              QList<QByteArray>{"online"}, MessageWaitMs);
    // The old node is marked offline when the publisher moves; its cycle topic never received
    // anything.
    QCOMPARE(subscriber.payloads("bsensor/node101/status"),
             (QList<QByteArray>{"online", "offline"}));
    QVERIFY(subscriber.payloads("bsensor/node101/cycle").isEmpty());

    // The last will went along: a vanished program is offline on the new node's topic.
    publisher.finish();
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.payloads("bsensor/node102/status"),
                              (QList<QByteArray>{"online", "offline"}), MessageWaitMs);
}

void TestMqtt::lastWillOfTheProgram_data()
{
    QTest::addColumn<int>("signalNumber");
    // The broker speaks for a program that cannot.
    QTest::newRow("killed") << int(SIGKILL);
    // SIGTERM lets the program end on its own, which the exit code and stderr checks below
    // confirm.
    QTest::newRow("terminated") << int(SIGTERM);
}

void TestMqtt::lastWillOfTheProgram()
{
    QFETCH(int, signalNumber);

    // The node the program reads on the test channel; the published cycle must carry its two
    // modules.
    auto node = fixture::startNode(m_channel, {{1, 0, 0}, {17, 2, 0}});
    TestSubscriber subscriber("bsensor/node24/#");
    QVERIFY(subscriber.connect(m_broker->port()));
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.subscriptions(), 1, MessageWaitMs);

    QProcess monitor;
    monitor.setProcessEnvironment(programEnvironment());
    // A one-second readout pushed to the shared broker with no prefix, so topics fall under
    // bsensor/node24.
    monitor.start(Program, {"--start", "--push", "--interval", "1", "--port",
                            QString::number(fixture::freeServerPort()), "--mqtt",
                            QStringLiteral("mqtt://127.0.0.1:%1").arg(m_broker->port())});
    QVERIFY(monitor.waitForStarted());
    // Stops waiting early if the program exits, so a failed start reports its stderr rather than a
    // timeout.
    QTRY_VERIFY_WITH_TIMEOUT(!subscriber.payloads("bsensor/node24/cycle").isEmpty()
                                 || monitor.state() == QProcess::NotRunning,
                             ProgramWaitMs);
    // A program that has stopped by now could not publish; its stderr says why.
    if (monitor.state() != QProcess::Running)
        QFAIL(monitor.readAllStandardError().constData());
    const QJsonObject cycle =
        QJsonDocument::fromJson(subscriber.payloads("bsensor/node24/cycle").constFirst()).object();
    QCOMPARE(cycle.value("modules").toArray().size(), 2);
    QVERIFY(subscriber.payloads("bsensor/node24/status").contains("online"));

    // The signal goes straight to the child's pid, so the row decides how the program ends.
    QCOMPARE(::kill(pid_t(monitor.processId()), signalNumber), 0);
    QVERIFY(monitor.waitForFinished(ProgramWaitMs));
    // The last status must be offline whether the program sent it or the broker published the
    // will.
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.payloads("bsensor/node24/status").constLast(),
                              QByteArray("offline"), MessageWaitMs);
    // Only a program that ended itself exits with 0, and its stderr shows it had connected.
    if (signalNumber == SIGTERM) {
        QCOMPARE(monitor.exitCode(), 0);
        const QString err = QString::fromLocal8Bit(monitor.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("MQTT connected to 127.0.0.1:%1")
                                  .arg(m_broker->port())),
                 qPrintable(err));
    }
}

void TestMqtt::brokerRestartLosesNothing()
{
    // The run started by initTestCase; the other cases went on meanwhile.
    QVERIFY2(m_outage->wait(QDeadlineTimer(OutageRunWaitMs)), "the broker restart never ended");
    const OutageRecord &record = m_outageRecord;
    // Holds the step that never came about, or the broker's log if it failed to start.
    QVERIFY2(record.stuck.isEmpty(), qPrintable(record.stuck));
    QString why;
    // Every cycle from 1 to the last one fed must have arrived, with repeats allowed.
    QVERIFY2(completeInOrder(record.sequences, 1, qint64(record.fed), &why), qPrintable(why));
    // An exact 0.0 also rules out -1, which would mean the run never reached its end.
    QCOMPARE(record.dropped, 0.0);

    // One complaint for the outage, one line for each connection.
    const QString address = QStringLiteral("127.0.0.1:%1").arg(record.port);
    // The outage is reported once, however many reconnection attempts fail while the broker is
    // away.
    QCOMPARE(record.said.filter(QStringLiteral("###")).size(), 1);
    QVERIFY2(record.said.filter(QStringLiteral("###")).constFirst().startsWith(
                 QStringLiteral("### MQTT connection to %1 lost: ").arg(address)),
             qPrintable(record.said.join('\n')));
    // Two connections: the first one and the one after the broker returned.
    QCOMPARE(record.said.count(QStringLiteral("MQTT connected to ") + address), 2);
}

// No broker when the publisher starts: it tries again at growing pauses (1, 2, 4 s ...),
// not first after the longest one.
void TestMqtt::brokerLateAtStart()
{
    // Well short of the default longest pause (30 s) and its margin.
    constexpr int SoonerThanTheLongestPauseMs = 20000;
    // Constructed but not started, so its port has no listener when the publisher starts.
    LocalBroker broker(m_dir.path(), fixture::freeTcpPort());
    MqttSettings settings = settingsFor(broker.port(), QStringLiteral("late"));
    // The default cap, so the pauses grow as they would in the program; a cap of 1 s would hide a
    // slow first retry.
    settings.reconnectDelayMaxSeconds = MqttSettings::DefaultReconnectDelayMaxSeconds;
    OutputMetrics metrics;
    MqttPublisher publisher(settings);
    publisher.setMetrics(&metrics);
    QSignalSpy diagnostics(&publisher, &CycleOutput::diagnostic);
    publisher.start();
    // The first line must be the failure to connect, naming the address.
    QTRY_VERIFY_WITH_TIMEOUT(!lines(diagnostics).isEmpty(), MessageWaitMs);
    QVERIFY2(lines(diagnostics).constFirst().startsWith(
                 QStringLiteral("### MQTT cannot connect to 127.0.0.1:%1: ").arg(broker.port())),
             qPrintable(lines(diagnostics).join('\n')));
    // Taken while no broker is there, so it waits in the queue.
    publisher.takeCycle(makeCycle(1));

    QVERIFY2(broker.start(), broker.log().constData());
    // Connected well before the longest pause; only a short pause right after the start gets there
    // in 20 s.
    QTRY_COMPARE_WITH_TIMEOUT(figure(metrics, "bsensor_mqtt_connected"), 1.0,
                              SoonerThanTheLongestPauseMs);
    // The queue empties once the held cycle has gone out.
    QTRY_COMPARE_WITH_TIMEOUT(figure(metrics, "bsensor_mqtt_queue_length"), 0.0, MessageWaitMs);
}

void TestMqtt::fullQueueDropsTheOldest_data()
{
    // Whether the limit is set as bytes or as a number of cycles.
    QTest::addColumn<bool>("byBytes");
    QTest::newRow("cycles") << false;
    QTest::newRow("bytes") << true;
}

void TestMqtt::fullQueueDropsTheOldest()
{
    QFETCH(bool, byBytes);

    // Kept sessions hold the subscriber's subscription across the broker restart, so the cycles
    // delivered after its return wait for the subscriber.
    LocalBroker broker(m_dir.path(), fixture::freeTcpPort(), QString(),
                       LocalBroker::Sessions::Kept);
    QVERIFY2(broker.start(), broker.log().constData());
    TestSubscriber subscriber("queue/cycle", "queue-subscriber");
    QVERIFY(subscriber.connect(broker.port()));
    QTRY_COMPARE_WITH_TIMEOUT(subscriber.subscriptions(), 1, MessageWaitMs);

    MqttSettings settings = settingsFor(broker.port(), QStringLiteral("queue"));
    // Room for five cycles either way.
    if (byBytes)
        settings.queueBytes = 5 * MqttPublisher::footprint(makeCycle(1)) + 1;
    else
        settings.queueCycles = 5;
    OutputMetrics metrics;
    MqttPublisher publisher(settings);
    publisher.setMetrics(&metrics);
    QSignalSpy diagnostics(&publisher, &CycleOutput::diagnostic);
    publisher.start();
    QTRY_COMPARE_WITH_TIMEOUT(figure(metrics, "bsensor_mqtt_connected"), 1.0, MessageWaitMs);
    // Stopped after connecting, and the cycles are taken only once the metric shows the loss, so
    // all twelve go into the queue.
    broker.stop();
    QTRY_COMPARE_WITH_TIMEOUT(figure(metrics, "bsensor_mqtt_connected"), 0.0, MessageWaitMs);

    // Twelve cycles into room for five: 12 − 5 = 7 dropped, and the oldest go, leaving 8 to 12.
    for (quint64 seq = 1; seq <= 12; ++seq)
        publisher.takeCycle(makeCycle(seq));
    QCOMPARE(figure(metrics, "bsensor_mqtt_queue_length"), 5.0);
    QCOMPARE(figure(metrics, "bsensor_mqtt_messages_dropped_total"), 7.0);
    const QString full = QStringLiteral("### MQTT queue full (%1): dropping the oldest cycles")
                             .arg(byBytes ? settings.queueBytes : 5);
    QCOMPARE(lines(diagnostics).filter(full).size(), 1);

    QVERIFY2(broker.start(), broker.log().constData());
    // Only the newest five arrive, in order, after the broker returns.
    QTRY_COMPARE_WITH_TIMEOUT(sequences(subscriber.payloads("queue/cycle")),
                              (QList<qint64>{8, 9, 10, 11, 12}), MessageWaitMs);
    QCOMPARE(figure(metrics, "bsensor_mqtt_queue_length"), 0.0);
    // Once back, the publisher sums up how many were dropped while the broker was away.
    QVERIFY(lines(diagnostics).contains(
        QStringLiteral("### MQTT: 7 cycles and events dropped while the broker was away")));
}

void TestMqtt::credentials_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("said");
    // Connections the broker sees before the test looks at what was said: a refused publisher
    // must have tried again.
    QTest::addColumn<int>("attempts");
    // The right password connects on the first attempt; the wrong one needs two, proving the
    // publisher tried again without saying more.
    QTest::newRow("right") << "s3cret" << "MQTT connected to 127.0.0.1:%1" << 1;
    QTest::newRow("wrong")
        << "guess" << "### MQTT broker 127.0.0.1:%1 refused the connection: not authorised" << 2;
}

void TestMqtt::credentials()
{
    QFETCH(QString, password);
    QFETCH(QString, said);
    QFETCH(int, attempts);

    const QString passwords = m_dir.filePath(QStringLiteral("passwords"));
    // -c creates the file and -b takes the password from the command line; both rows share one
    // password file.
    QVERIFY(runQuietly(QStringLiteral("mosquitto_passwd"),
                       {"-b", "-c", passwords, "operator", "s3cret"}));
    // Anonymous clients are refused, so only the password file's user gets in.
    LocalBroker broker(m_dir.path(), fixture::freeTcpPort(),
                       QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(passwords));
    QVERIFY2(broker.start(), broker.log().constData());

    MqttSettings settings = settingsFor(broker.port(), QStringLiteral("credentials"));
    settings.username = QStringLiteral("operator");
    settings.password = password;
    OutputMetrics metrics;
    MqttPublisher publisher(settings);
    publisher.setMetrics(&metrics);
    QSignalSpy diagnostics(&publisher, &CycleOutput::diagnostic);
    publisher.start();
    const QString expected = said.arg(broker.port());
    // The single line the row expects, with the broker's port filled in.
    QTRY_VERIFY_WITH_TIMEOUT(lines(diagnostics).contains(expected), MessageWaitMs);

    // Said once however often the publisher retries, and it takes cycles all the while.
    QTRY_VERIFY2_WITH_TIMEOUT(broker.connectionAttempts() >= attempts, broker.log().constData(),
                              MessageWaitMs);
    // Taken whether or not the publisher is connected.
    publisher.takeCycle(makeCycle(1));
    if (password == "s3cret") {
        // Online, the cycle and its two modules, through the connection that was announced.
        QTRY_COMPARE_WITH_TIMEOUT(figure(metrics, "bsensor_mqtt_messages_published_total"), 4.0,
                                  MessageWaitMs);
        // One attempt: the connection that was announced is the one the messages went through.
        QCOMPARE(broker.connectionAttempts(), 1);
    }
    // Still exactly one line after the retries and the cycle.
    QCOMPARE(lines(diagnostics), QStringList{expected});
    // The password must never appear in what the publisher says.
    QVERIFY(!lines(diagnostics).join(QString()).contains(password));
    // A refused publisher keeps the cycle queued: 1 when refused, 0 when sent.
    QCOMPARE(figure(metrics, "bsensor_mqtt_queue_length"), password == "s3cret" ? 0.0 : 1.0);
}

// A broker that refuses the password is tried at pauses of 1, 2, 4 ... s up to the longest,
// never sooner: the attempts' times, as the broker's log shows them, keep the schedule.
void TestMqtt::refusalBacksOff()
{
    // With a cap of 4 s the pauses go 1, 2, 4, then stay at 4.
    constexpr unsigned int LongestSeconds = 4;
    const QList<int> pausesMs = {1000, 2000, 4000, 4000, 4000};
    // What reading the log late can take off a gap.
    constexpr int LagMs = 400;
    // Six attempts need at least 1 + 2 + 4 + 4 + 4 = 15 s of pauses, well inside this.
    constexpr int ScheduleWaitMs = 60000;

    const QString passwords = m_dir.filePath(QStringLiteral("backoff-passwords"));
    QVERIFY(runQuietly(QStringLiteral("mosquitto_passwd"),
                       {"-b", "-c", passwords, "operator", "s3cret"}));
    // Same refusing setup as credentials, with its own password file.
    LocalBroker broker(m_dir.path(), fixture::freeTcpPort(),
                       QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(passwords));
    QVERIFY2(broker.start(), broker.log().constData());
    MqttSettings settings = settingsFor(broker.port(), QStringLiteral("backoff"));
    settings.reconnectDelayMaxSeconds = LongestSeconds;
    settings.username = QStringLiteral("operator");
    settings.password = QStringLiteral("guess");
    MqttPublisher publisher(settings);
    QSignalSpy diagnostics(&publisher, &CycleOutput::diagnostic);
    publisher.start();
    // More attempts than pauses, so there are at least six attempts and five gaps to check.
    QTRY_VERIFY_WITH_TIMEOUT(broker.attemptTimesMs().size() > pausesMs.size(), ScheduleWaitMs);

    const QList<qint64> times = broker.attemptTimesMs();
    // Each gap may be longer than its pause, never shorter by more than LagMs: 1000 ms allows 600
    // ms or more.
    for (int i = 0; i < pausesMs.size(); ++i) {
        const qint64 gap = times[i + 1] - times[i];
        QVERIFY2(gap >= pausesMs[i] - LagMs,
                 qPrintable(QStringLiteral("attempt %1 came %2 ms after the one before, not "
                                           "%3 ms")
                                .arg(i + 2)
                                .arg(gap)
                                .arg(pausesMs[i])));
    }
    // One line for all the refusals.
    QCOMPARE(lines(diagnostics),
             QStringList{QStringLiteral("### MQTT broker 127.0.0.1:%1 refused the connection: "
                                        "not authorised")
                             .arg(broker.port())});
}

void TestMqtt::brokerWithoutAnswer_data()
{
    // Whether a real broker, stopped (SIGSTOP), takes the connection instead of a listener
    // that never says anything.
    QTest::addColumn<bool>("stoppedBroker");
    QTest::newRow("silent listener") << false;
    QTest::newRow("stopped broker") << true;
}

// The connection is taken but no CONNACK comes: the publisher says so and tries again.
void TestMqtt::brokerWithoutAnswer()
{
    QFETCH(bool, stoppedBroker);

    // Accepts connections and never writes to them, so no CONNACK comes; holding the sockets keeps
    // each connection open.
    QTcpServer listener;
    QList<QTcpSocket *> taken;
    connect(&listener, &QTcpServer::newConnection, &listener, [&] {
        // Each pending connection is taken, so taken.size() counts the publisher's attempts.
        while (QTcpSocket *socket = listener.nextPendingConnection())
            taken << socket;
    });
    // Made in both rows, but started only in the stopped one; the silent row uses the listener's
    // port instead.
    LocalBroker broker(m_dir.path(), fixture::freeTcpPort());
    int port = broker.port();
    if (stoppedBroker) {
        QVERIFY2(broker.start(), broker.log().constData());
        // A stopped process's listening socket still completes TCP connections through the kernel,
        // so the connection is taken but nothing answers.
        QCOMPARE(::kill(pid_t(broker.processId()), SIGSTOP), 0);
    } else {
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        port = listener.serverPort();
    }
    MqttSettings settings = settingsFor(port, QStringLiteral("silent"));
    // One second, which the expected line quotes.
    settings.answerTimeoutSeconds = 1;
    MqttPublisher publisher(settings);
    QSignalSpy diagnostics(&publisher, &CycleOutput::diagnostic);
    publisher.start();
    const QString expected = QStringLiteral("### MQTT cannot connect to 127.0.0.1:%1: no answer "
                                            "from the broker within 1 s")
                                 .arg(port);
    QTRY_VERIFY_WITH_TIMEOUT(!lines(diagnostics).isEmpty(), MessageWaitMs);
    // A snapshot of the lines before the broker goes on, so a second line arriving later cannot
    // change what is compared.
    const QStringList said = lines(diagnostics);
    // Continued before QCOMPARE, since a failing comparison returns at once and would leave the
    // broker stopped.
    if (stoppedBroker)
        ::kill(pid_t(broker.processId()), SIGCONT);
    QCOMPARE(said, QStringList{expected});
    if (stoppedBroker) {
        // Back to work, the broker is found again.
        QTRY_VERIFY_WITH_TIMEOUT(
            lines(diagnostics).contains(QStringLiteral("MQTT connected to 127.0.0.1:%1").arg(port)),
            MessageWaitMs);
    } else {
        // Tried again, said once.
        QTRY_VERIFY_WITH_TIMEOUT(taken.size() >= 2, MessageWaitMs);
        // Still one line after the retry.
        QCOMPARE(lines(diagnostics), QStringList{expected});
    }
    publisher.finish();
}

bool TestMqtt::makeAuthority(const QString &name)
{
    // A self-signed P-256 certificate valid for two days, with the key unencrypted (-nodes) and
    // the subject CN set to name.
    const QString key = m_dir.filePath(name + QStringLiteral(".key"));
    const QString pem = m_dir.filePath(name + QStringLiteral(".pem"));
    return runQuietly(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-days", "2", "-subj", "/CN=" + name, "-keyout", key, "-out",
                       pem});
}

void TestMqtt::tls_data()
{
    QTest::addColumn<QString>("authority");
    QTest::addColumn<QString>("said");
    // As in credentials(); a failed handshake ends the library's network thread, so the
    // publisher's second attempt is its fresh one.
    QTest::addColumn<int>("attempts");
    // The right authority connects once; a foreign one fails the handshake and needs two attempts,
    // as the comment above explains.
    QTest::newRow("broker's authority") << "authority" << "MQTT connected to 127.0.0.1:%1" << 1;
    QTest::newRow("another authority")
        << "stranger" << "### MQTT TLS failure with 127.0.0.1:%1" << 2;
}

void TestMqtt::tls()
{
    QFETCH(QString, authority);
    QFETCH(QString, said);
    QFETCH(int, attempts);

    // The broker's certificate, signed by "authority", for the address the publisher dials.
    QVERIFY(makeAuthority(QStringLiteral("authority")));
    // Signs nothing here; used as the publisher's authority in the second row, so the broker's
    // certificate does not check out.
    QVERIFY(makeAuthority(QStringLiteral("stranger")));
    const QString serverKey = m_dir.filePath(QStringLiteral("server.key"));
    const QString serverPem = m_dir.filePath(QStringLiteral("server.pem"));
    const QString request = m_dir.filePath(QStringLiteral("server.csr"));
    const QString names = writeFile("server.ext", "subjectAltName=IP:127.0.0.1\n",
                                    QFile::ReadOwner | QFile::WriteOwner);
    // The server's key and signing request.
    QVERIFY(runQuietly(QStringLiteral("openssl"),
                       {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", serverKey, "-out",
                        request}));
    // Signed by authority; -CAcreateserial makes a serial file next to the authority if none
    // exists.
    QVERIFY(runQuietly(QStringLiteral("openssl"),
                       {"x509", "-req", "-in", request, "-CA", m_dir.filePath("authority.pem"),
                        "-CAkey", m_dir.filePath("authority.key"), "-CAcreateserial", "-days",
                        "2", "-extfile", names, "-out", serverPem}));
    // A TLS listener with the signed certificate; anonymous clients are allowed, so only the
    // handshake can fail.
    LocalBroker broker(m_dir.path(), fixture::freeTcpPort(),
                       QStringLiteral("allow_anonymous true\ncertfile %1\nkeyfile %2\n")
                           .arg(serverPem, serverKey));
    QVERIFY2(broker.start(), broker.log().constData());

    // Settings are read through the same options the program parses, so the mqtts URL and
    // --mqtt-ca take their real path.
    QCommandLineParser parser;
    parser.addOptions(MqttSettings::options());
    QVERIFY(parser.parse({"bsensor-monitor", "--mqtt",
                          QStringLiteral("mqtts://127.0.0.1:%1").arg(broker.port()), "--mqtt-ca",
                          m_dir.filePath(authority + ".pem"), "--mqtt-prefix", "tls"}));
    MqttSettings settings;
    QString error;
    QVERIFY2(settings.read(parser, &error), qPrintable(error));
    // Set after read, which would otherwise apply the default cap.
    settings.reconnectDelayMaxSeconds = ReconnectDelayMaxSeconds;
    OutputMetrics metrics;
    MqttPublisher publisher(settings);
    publisher.setMetrics(&metrics);
    QSignalSpy diagnostics(&publisher, &CycleOutput::diagnostic);
    publisher.start();
    const QString expected = said.arg(broker.port());
    QTRY_VERIFY_WITH_TIMEOUT(!lines(diagnostics).isEmpty(), MessageWaitMs);
    // startsWith, since the TLS failure line goes on after the address.
    QVERIFY2(lines(diagnostics).constFirst().startsWith(expected),
             qPrintable(lines(diagnostics).join('\n')));
    // Once, however often the publisher tries again.
    QTRY_VERIFY2_WITH_TIMEOUT(broker.connectionAttempts() >= attempts, broker.log().constData(),
                              MessageWaitMs);
    // Only the online presence is published, as no cycle is taken: 1.
    if (authority == "authority") {
        // The presence went through the encrypted connection.
        QTRY_COMPARE_WITH_TIMEOUT(figure(metrics, "bsensor_mqtt_messages_published_total"), 1.0,
                                  MessageWaitMs);
        // A single connection served the whole run.
        QCOMPARE(broker.connectionAttempts(), 1);
    }
    // One line, whether connected or failed.
    QCOMPARE(lines(diagnostics).size(), 1);
}

void TestMqtt::refusedSettings_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    // The refusal text every malformed URL below must produce.
    const auto notUrl = [](const char *text) {
        return QStringLiteral("--mqtt: \"%1\" is not mqtt://HOST:PORT or mqtts://HOST:PORT")
            .arg(QLatin1String(text));
    };
    // No scheme, a wrong scheme, no host, port 0, a port above 65535, a path and user details are
    // each refused.
    for (const char *url : {"broker:1883", "http://broker:1883", "mqtt://:1883", "mqtt://broker:0",
                            "mqtt://broker:70000", "mqtt://broker:1883/x",
                            "mqtt://user:pw@broker:1883"})
        QTest::newRow(url) << QStringList{"--mqtt", url} << notUrl(url);
    // A CA file makes sense only with mqtts.
    QTest::newRow("ca without TLS") << QStringList{"--mqtt", "mqtt://b:1", "--mqtt-ca", "/etc/hosts"}
                                    << "--mqtt-ca: needs an mqtts:// URL";
    // Zero is outside the allowed 1 to 1000000 cycles.
    QTest::newRow("queue 0") << QStringList{"--mqtt", "mqtt://b:1", "--mqtt-queue", "0"}
                             << "--mqtt-queue: \"0\" is not a number of cycles (1 to 1000000)";
    QTest::newRow("prefix wildcard")
        << QStringList{"--mqtt", "mqtt://b:1", "--mqtt-prefix", "site/#"}
        << "--mqtt-prefix: \"site/#\" is not a topic prefix (no +, # or empty)";
    // Prefix and queue options need --mqtt.
    QTest::newRow("prefix alone") << QStringList{"--mqtt-prefix", "site"}
                                  << "--mqtt-prefix: needs --mqtt URL";
    // Topics are at most 65535 bytes of UTF-8, and the longest leaf is "/module/255".
    const auto tooLong = [](const QString &prefix) {
        // The limit 65524 is 65535 less the 11 bytes of "/module/255".
        return QStringLiteral("--mqtt-prefix: a prefix of %1 bytes (UTF-8) makes topics longer "
                              "than 65535 bytes; at most 65524")
            .arg(prefix.toUtf8().size());
    };
    // 70000 and 65525 ASCII characters are that many bytes; 21842 euro signs take 21842 × 3 =
    // 65526 bytes, so the limit counts UTF-8 bytes, not characters.
    for (const QString &prefix :
         {QString(70000, QLatin1Char('a')), QString(65525, QLatin1Char('a')),
          QString(21842, QChar(0x20AC))}) // three bytes each
        QTest::newRow(qPrintable(QStringLiteral("prefix of %1 characters").arg(prefix.size())))
            << QStringList{"--mqtt", "mqtt://b:1", "--mqtt-prefix", prefix} << tooLong(prefix);
    const auto holds = [](const QString &prefix, const char *what) {
        return QStringLiteral("--mqtt-prefix: \"%1\" holds %2").arg(prefix, QLatin1String(what));
    };
    // Control characters in the C0, DEL and C1 ranges and noncharacters are refused; the message
    // names the code point.
    const QList<std::pair<QString, const char *>> badCharacters = {
        {QStringLiteral("site\thall"), "a control character (U+0009)"},
        {QStringLiteral("site\x7f"), "a control character (U+007F)"},
        {QStringLiteral("site") + QChar(0x85), "a control character (U+0085)"},
        {QStringLiteral("site") + QChar(0xFFFF), "a non-character (U+FFFF)"},
        {QStringLiteral("site") + QChar(0xFDD0), "a non-character (U+FDD0)"},
        {QStringLiteral("site/") + QString::fromUcs4(U"\U0001FFFE"), "a non-character (U+1FFFE)"},
    };
    for (const auto &[prefix, what] : badCharacters)
        QTest::newRow(qPrintable(QStringLiteral("prefix with ") + QLatin1String(what)))
            << QStringList{"--mqtt", "mqtt://b:1", "--mqtt-prefix", prefix} << holds(prefix, what);
    QTest::newRow("prefix plus") << QStringList{
        "--mqtt", "mqtt://b:1", "--mqtt-prefix",
        "site/+/hall"} << "--mqtt-prefix: \"site/+/hall\" is not a topic prefix (no +, # or empty)";
    // 100K is below the 1M minimum.
    QTest::newRow("queue bytes too few")
        << QStringList{"--mqtt", "mqtt://b:1", "--mqtt-queue-bytes", "100K"}
        << "--mqtt-queue-bytes: \"100K\" is not a size like 64M or 1G (at least 1M)";
    // Text that is no size at all gets the same message.
    QTest::newRow("queue bytes no size")
        << QStringList{"--mqtt", "mqtt://b:1", "--mqtt-queue-bytes", "lots"}
        << "--mqtt-queue-bytes: \"lots\" is not a size like 64M or 1G (at least 1M)";
    QTest::newRow("queue bytes alone")
        << QStringList{"--mqtt-queue-bytes", "1G"} << "--mqtt-queue-bytes: needs --mqtt URL";

    // Readable by others: refused, with a chmod hint.
    const QString open = writeFile("open.credentials", "username=u\npassword=p\n",
                                   QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    QTest::newRow("credentials others can read")
        << QStringList{"--mqtt", "mqtt://b:1", "--mqtt-credentials", open}
        << QStringLiteral("--mqtt-credentials: %1 can be read by other users (chmod 600 it)")
               .arg(open);
    // Whoever can change the file chooses the user the broker sees.
    for (const auto &[tag, others] :
         {std::pair<const char *, QFileDevice::Permissions>{"others can write", QFile::WriteOther},
          {"group can write", QFile::WriteGroup}}) {
        // Named from the tag's first five letters: other.credentials and group.credentials.
        const QString writable = writeFile(
            QStringLiteral("%1.credentials").arg(QLatin1String(tag).left(5)),
            "username=u\npassword=p\n", QFile::ReadOwner | QFile::WriteOwner | others);
        QTest::newRow(qPrintable(QStringLiteral("credentials ") + QLatin1String(tag)))
            << QStringList{"--mqtt", "mqtt://b:1", "--mqtt-credentials", writable}
            << QStringLiteral("--mqtt-credentials: %1 can be changed by other users (chmod 600 "
                              "it)")
                   .arg(writable);
    }
    // Opening a FIFO for reading waits for a writer: the start must not.
    const QString fifo = m_dir.filePath(QStringLiteral("fifo.credentials"));
    // Made only when absent, so a second pass over this data keeps the existing FIFO instead of
    // failing mkfifo.
    if (!QFileInfo::exists(fifo) && ::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0)
        qFatal("cannot make %s", qPrintable(fifo));
    // A FIFO and a directory are both refused as not regular files.
    for (const QString &path : {fifo, m_dir.path()})
        QTest::newRow(qPrintable(QStringLiteral("credentials %1").arg(QFileInfo(path).fileName())))
            << QStringList{"--mqtt", "mqtt://b:1", "--mqtt-credentials", path}
            << QStringLiteral("--mqtt-credentials: %1 is not a regular file").arg(path);
    // A line with no key=value form.
    const QString garbled = writeFile("garbled.credentials", "operator s3cret\n",
                                      QFile::ReadOwner | QFile::WriteOwner);
    QTest::newRow("credentials garbled")
        << QStringList{"--mqtt", "mqtt://b:1", "--mqtt-credentials", garbled}
        << QStringLiteral("--mqtt-credentials: %1: expected lines username=... and password=...")
               .arg(garbled);
}

void TestMqtt::refusedSettings()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);

    // Parsing must succeed; the refusal has to come from MqttSettings::read, with its reason
    // compared exactly.
    QCommandLineParser parser;
    parser.addOptions(MqttSettings::options());
    QVERIFY(parser.parse(QStringList{QStringLiteral("bsensor-monitor")} + arguments));
    MqttSettings settings;
    QString reason;
    QVERIFY(!settings.read(parser, &reason));
    QCOMPARE(reason, error);
}

void TestMqtt::acceptedSettings()
{
    // A comment line, a CRLF ending and a password with spaces at both ends: only the line ending
    // is stripped, as the password comparison below shows.
    const QString credentials = writeFile("good.credentials",
                                          "# for the slow-control broker\n"
                                          "username=operator\r\npassword= two words \n",
                                          QFile::ReadOwner | QFile::WriteOwner);
    QCommandLineParser parser;
    parser.addOptions(MqttSettings::options());
    // mqtts with no port, a prefix ending in a slash, and both queue limits.
    QVERIFY(parser.parse({"bsensor-monitor", "--mqtt", "mqtts://broker.example", "--mqtt-ca",
                          "/etc/hosts", "--mqtt-credentials", credentials, "--mqtt-prefix",
                          "site/hall/", "--mqtt-queue", "20", "--mqtt-queue-bytes", "64M"}));
    MqttSettings settings;
    QString error;
    QVERIFY2(settings.read(parser, &error), qPrintable(error));
    QVERIFY(settings.enabled() && settings.tls);
    // Port 8883 is filled in for mqtts when none is given.
    QCOMPARE(settings.address(), QStringLiteral("broker.example:8883"));
    QCOMPARE(settings.username, QStringLiteral("operator"));
    QCOMPARE(settings.password, QStringLiteral(" two words "));
    // The trailing slash of the prefix is dropped.
    QCOMPARE(settings.prefixFor(NodeId), QStringLiteral("site/hall"));
    QCOMPARE(settings.queueCycles, 20);
    // 64M is 64 << 20 = 67108864 bytes.
    QCOMPARE(settings.queueBytes, qint64(64) << 20);

    // Without a file the environment names the user; without --mqtt nothing is on.
    qputenv("BSENSOR_MQTT_USERNAME", "env-user");
    // Used because no credentials file is given.
    qputenv("BSENSOR_MQTT_PASSWORD", "env-secret");
    QCommandLineParser plain;
    plain.addOptions(MqttSettings::options());
    QVERIFY(plain.parse({"bsensor-monitor", "--mqtt", "mqtt://127.0.0.1"}));
    // The same settings object is read again; username, prefix and queue size must all come from
    // this parse, not carry over from the last one.
    QVERIFY(settings.read(plain, &error));
    // Unset at once, so later cases see no credentials.
    qunsetenv("BSENSOR_MQTT_USERNAME");
    qunsetenv("BSENSOR_MQTT_PASSWORD");
    // Port 1883 is filled in for mqtt when none is given.
    QCOMPARE(settings.address(), QStringLiteral("127.0.0.1:1883"));
    QCOMPARE(settings.username, QStringLiteral("env-user"));
    QCOMPARE(settings.password, QStringLiteral("env-secret"));
    // No prefix gives the per-node default.
    QCOMPARE(settings.prefixFor(NodeId), QStringLiteral("bsensor/node24"));
    // Without --mqtt-queue-bytes the queue allows 256M, 256 << 20 bytes.
    QCOMPARE(settings.queueBytes, qint64(256) << 20);

    // The longest prefix whose topics fit, in characters of two bytes and one.
    const QString longest = QString(1, QChar(0xE9)) + QString(65522, QLatin1Char('a'));
    // One é of two bytes plus 65522 ASCII bytes makes 65524, exactly the largest allowed.
    QCommandLineParser limit;
    limit.addOptions(MqttSettings::options());
    QVERIFY(limit.parse({"bsensor-monitor", "--mqtt", "mqtt://b", "--mqtt-prefix", longest}));
    // Only the start of an error is printed, since it would quote the whole prefix.
    QVERIFY2(settings.read(limit, &error), qPrintable(error.left(200)));
    QCOMPARE(settings.prefixFor(NodeId), longest);

    // No options at all: read succeeds and leaves MQTT off.
    QCommandLineParser none;
    none.addOptions(MqttSettings::options());
    QVERIFY(none.parse({"bsensor-monitor"}));
    QVERIFY(settings.read(none, &error));
    QVERIFY(!settings.enabled());
}

// systemd's LoadCredential= hands the service a file in $CREDENTIALS_DIRECTORY: it is read
// when no --mqtt-credentials is given, before the environment, and checked alike.
void TestMqtt::serviceCredential()
{
    // The service's credential file is named mqtt inside the credentials directory.
    const QString folder = m_dir.filePath(QStringLiteral("credentials"));
    const QString credential = folder + QStringLiteral("/mqtt");
    QVERIFY(QDir().mkpath(folder));
    // QFile::copy does not overwrite, so an earlier run's copy is removed first.
    QFile::remove(credential);
    QVERIFY(QFile::copy(
        writeFile("service.credentials", "username=service\npassword=pw\n", QFile::ReadOwner),
        credential));
    // Holds only a username, and still reads.
    const QString given = writeFile("given.credentials", "username=given\n",
                                    QFile::ReadOwner | QFile::WriteOwner);
    qputenv("CREDENTIALS_DIRECTORY", QFile::encodeName(folder));
    qputenv("BSENSOR_MQTT_USERNAME", "env-user");
    // Returns the user read, or the refusal text, so one comparison checks either outcome.
    const auto userFor = [](const QStringList &arguments) {
        QCommandLineParser parser;
        parser.addOptions(MqttSettings::options());
        if (!parser.parse(QStringList{QStringLiteral("bsensor-monitor"), "--mqtt", "mqtt://b"}
                          + arguments))
            return QStringLiteral("(not parsed)");
        MqttSettings settings;
        QString error;
        return settings.read(parser, &error) ? settings.username : error;
    };
    // The service file is used when no option is given.
    const QString fromService = userFor({});
    // An explicit --mqtt-credentials wins over the service file.
    const QString fromOption = userFor({"--mqtt-credentials", given});
    // Opened to others, the service file is refused with the same message as --mqtt-credentials.
    QFile::setPermissions(credential, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    const QString fromOpenFile = userFor({});
    // With no file at all, the environment names the user.
    QFile::remove(credential);
    const QString withoutFile = userFor({});
    // Unset before the comparisons, which return early on failure.
    qunsetenv("CREDENTIALS_DIRECTORY");
    qunsetenv("BSENSOR_MQTT_USERNAME");

    QCOMPARE(fromService, QStringLiteral("service"));
    QCOMPARE(fromOption, QStringLiteral("given"));
    QCOMPARE(fromOpenFile,
             QStringLiteral("--mqtt-credentials: %1 can be read by other users (chmod 600 it)")
                 .arg(credential));
    QCOMPARE(withoutFile, QStringLiteral("env-user"));
}

void TestMqtt::refusedAtStart_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    // The line starts with the program's name and ends with a newline.
    QTest::newRow("url") << QStringList{"--mqtt", "tcp://broker:1883"}
                         << "bsensor-monitor: --mqtt: \"tcp://broker:1883\" is not "
                            "mqtt://HOST:PORT or mqtts://HOST:PORT\n";
    // Control characters are refused at start just as read refuses them.
    QTest::newRow("prefix")
        << QStringList{"--mqtt", "mqtt://broker", "--mqtt-prefix", "site\thall"}
        << "bsensor-monitor: --mqtt-prefix: \"site\thall\" holds a control character (U+0009)\n";
}

// Nothing starts, one line says why.
void TestMqtt::refusedAtStart()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);

    QProcess monitor;
    monitor.setProcessEnvironment(programEnvironment());
    // A free server port, so a refusal cannot be mistaken for a port clash.
    monitor.start(Program,
                  QStringList{"--port", QString::number(fixture::freeServerPort())} + arguments);
    QVERIFY(monitor.waitForFinished(ProgramWaitMs));
    // Exit code 2 marks refused arguments, and stderr must hold only the one line.
    QCOMPARE(monitor.exitCode(), ExitBadArguments);
    QCOMPARE(QString::fromLocal8Bit(monitor.readAllStandardError()), said);
}

QTEST_MAIN(TestMqtt)
#include "tst_mqtt.moc"
