// The alarms end to end: the session reads out dtrx-sim, a process of its own on a private
// bus, whose module is driven over a limit and back; the alarm shows as a line, a retained
// MQTT message, a metric and an archive event, and goes away once cleared and acknowledged.
// The alarm list window that the operator acknowledges in is tst_alarmsview's.
#include "alarmoutput.h"
#include "alarmrulesfile.h"
#include "archivereader.h"
#include "archivesettings.h"
#include "archivewriter.h"
#include "cyclepipeline.h"
#include "localbroker.h"
#include "metricsserver.h"
#include "metricssettings.h"
#include "monitorevent.h"
#include "mqttpublisher.h"
#include "mqttsettings.h"
#include "sessionfixture.h"
#include "simprocess.h"
#include "testsubscriber.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

using fixture::messages;

namespace {

// Generous: the machine may be busy with other builds.
constexpr int WaitMs = 30000;
constexpr int ReplyWaitMs = 10000;
// Real milliseconds per event-timer millisecond: a cycle every 20 ms.
constexpr double FastCycles = 0.02;
constexpr unsigned int ReconnectDelayMaxSeconds = 1;
const QString Prefix = QStringLiteral("e2e");
const QByteArray FieldTopic = "e2e/alarm/field high/5";
const QByteArray WarmTopic = "e2e/alarm/warm/9";

// The simulated Hall readings stay within about 1.5 million counts a channel, so B of the
// simulated values is below 2.6 million: far from the limit either way.
const QByteArray RulesJson = R"({"rules": [
  {"name": "field high", "modules": [5], "quantity": "B", "unit": "raw", "high": 4000000,
   "hysteresis": 100000, "delay": 2, "severity": "major"},
  {"name": "warm", "modules": [9], "quantity": "t", "unit": "C", "high": 45, "hysteresis": 1}
]})";
const QByteArray LayoutJson = R"({"modules": [
  {"address": 5, "string": 1, "status": 0}, {"address": 9, "string": 0, "status": 0},
  {"address": 2, "string": 1, "status": 0}],
  "timings": {"probeAllDelayMs": 200, "probeOneDelayMs": 50, "bootupDelayMs": 200}})";

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.write(content) == content.size();
}

// The sample of one metric on the scrape page; NaN when the page (or the page itself) lacks it.
double metric(int port, const QString &name)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkReply *reply = manager.get(
        QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(port))));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    const bool answered = finished.wait(ReplyWaitMs);
    const QByteArray page = answered ? reply->readAll() : QByteArray();
    delete reply;
    for (const QByteArray &line : page.split('\n')) {
        const qsizetype blank = line.lastIndexOf(' ');
        if (blank > 0 && QString::fromLatin1(line.left(blank)) == name)
            return line.mid(blank + 1).toDouble();
    }
    return std::nan("");
}

// The JSON of the archive's alarm events, oldest first.
QList<QJsonObject> archivedAlarms(const QString &path)
{
    QList<QJsonObject> alarms;
    ArchiveReader reader;
    if (!reader.open(path))
        return alarms;
    reader.forEachEvent(0, std::numeric_limits<qint64>::max(), [&](const MonitorEvent &event) {
        if (event.type == MonitorEvent::Type::Alarm)
            alarms << QJsonDocument::fromJson(event.bytes).object();
        return true;
    });
    return alarms;
}

QJsonObject lastJson(const TestSubscriber &subscriber, const QByteArray &topic)
{
    const QList<QByteArray> payloads = subscriber.payloads(topic);
    return payloads.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(payloads.last()).object();
}

// Whether a subscriber that came later was handed the topic's message as a retained one.
bool retainedFor(const TestSubscriber &subscriber, const QByteArray &topic)
{
    for (const ReceivedMessage &message : subscriber.messages()) {
        if (message.topic == topic && message.retained)
            return true;
    }
    return false;
}

} // namespace

class TestAlarmsRun : public QObject
{
    Q_OBJECT

private slots:
    void raisedClearedAcknowledged();
};

void TestAlarmsRun::raisedClearedAcknowledged()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString rulesPath = dir.filePath(QStringLiteral("rules.json"));
    const QString layoutPath = dir.filePath(QStringLiteral("layout.json"));
    const QString archivePath = dir.filePath(QStringLiteral("archive.sqlite"));
    QVERIFY(writeFile(rulesPath, RulesJson));
    QVERIFY(writeFile(layoutPath, LayoutJson));

    LocalBroker broker(dir.path(), fixture::freeTcpPort());
    QVERIFY2(broker.start(), broker.log().constData());
    TestSubscriber live("e2e/alarm/#");
    QVERIFY(live.connect(broker.port()));
    QTRY_VERIFY_WITH_TIMEOUT(live.subscriptions() >= 1, WaitMs);

    const QString channel = fixture::channelForPort(fixture::freeTcpPort());
    qputenv("BSENSOR_CAN_CHANNELS", channel.toUtf8());
    SimProcess sim(QStringLiteral(BSENSOR_DTRX_SIM));
    QString error;
    QVERIFY2(
        sim.start({QStringLiteral("--channel"), channel, QStringLiteral("--no-power-on-bootup"),
                   QStringLiteral("--layout"), layoutPath, QStringLiteral("--interval-scale"),
                   QString::number(FastCycles)},
                  &error),
        qPrintable(error));

    // The outputs as main() adds them, alarms last.
    auto session = fixture::makeSession();
    MetricsSettings metricsSettings;
    metricsSettings.address = QHostAddress::LocalHost;
    metricsSettings.port = quint16(fixture::freeTcpPort());
    session->cyclePipeline()->addOutput(new MetricsServer(metricsSettings));
    ArchiveSettings archiveSettings;
    archiveSettings.fileName = archivePath;
    session->cyclePipeline()->addOutput(new ArchiveWriter(archiveSettings));
    MqttSettings mqttSettings;
    mqttSettings.host = QStringLiteral("127.0.0.1");
    mqttSettings.port = broker.port();
    mqttSettings.prefix = Prefix;
    mqttSettings.reconnectDelayMaxSeconds = ReconnectDelayMaxSeconds;
    session->cyclePipeline()->addOutput(new MqttPublisher(mqttSettings));
    QVector<AlarmRule> rules;
    QVERIFY2(AlarmRulesFile::load(rulesPath, 0, &rules, &error), qPrintable(error));
    session->enableAlarms(rulesPath, rules, 0);

    session->readConfig();
    QVERIFY(session->config().configValid);
    session->startReadout();
    const int metricsPort = metricsSettings.port;
    const QString activeMajor = QStringLiteral("bsensor_alarms_active{severity=\"major\"}");

    // B = 5,000,000 counts, above the limit: raised after the rule's two cycles.
    QCOMPARE(sim.command(QStringLiteral("value 5 3000000 4000000 0 25000")),
             QStringLiteral("value set"));
    const QString raised = QStringLiteral(
        "###ALARM major field high: module 5 (string 1) B 5000000 raw above 4000000");
    QTRY_VERIFY2_WITH_TIMEOUT(messages(*session).contains(raised),
                              qPrintable(messages(*session).join(QLatin1Char('\n'))), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(lastJson(live, FieldTopic).value(QLatin1String("state")),
                              QJsonValue(QStringLiteral("active")), WaitMs);
    const QJsonObject active = lastJson(live, FieldTopic);
    QCOMPARE(active.value(QLatin1String("module")).toInt(), 5);
    QCOMPARE(active.value(QLatin1String("string")).toInt(), 1);
    QCOMPARE(active.value(QLatin1String("value")).toDouble(), 5000000.0);
    QCOMPARE(active.value(QLatin1String("limit")).toDouble(), 4000000.0);
    QCOMPARE(active.value(QLatin1String("severity")).toString(), QStringLiteral("major"));
    {
        TestSubscriber late("e2e/alarm/#");
        QVERIFY(late.connect(broker.port()));
        QTRY_VERIFY_WITH_TIMEOUT(retainedFor(late, FieldTopic), WaitMs);
        QCOMPARE(lastJson(late, FieldTopic), active);
    }
    QTRY_COMPARE_WITH_TIMEOUT(metric(metricsPort, activeMajor), 1.0, WaitMs);
    QVERIFY(metric(metricsPort, QStringLiteral("bsensor_alarm_transitions_total")) >= 1.0);
    QTRY_VERIFY_WITH_TIMEOUT(!archivedAlarms(archivePath).isEmpty(), WaitMs);
    QCOMPARE(archivedAlarms(archivePath).constFirst(), active);

    // A second alarm, so that acknowledging one is seen to leave the other.
    QCOMPARE(sim.command(QStringLiteral("value 9 0 0 0 50000")), QStringLiteral("value set"));
    QTRY_VERIFY_WITH_TIMEOUT(!lastJson(live, WarmTopic).isEmpty(), WaitMs);

    // B = 3,000,000 counts, inside the limit by more than the hysteresis.
    QCOMPARE(sim.command(QStringLiteral("value 5 3000000 0 0 25000")), QStringLiteral("value set"));
    const QString cleared = QStringLiteral(
        "Alarm cleared field high: module 5 (string 1) B 3000000 raw");
    QTRY_VERIFY2_WITH_TIMEOUT(messages(*session).contains(cleared),
                              qPrintable(messages(*session).join(QLatin1Char('\n'))), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(lastJson(live, FieldTopic).value(QLatin1String("state")),
                              QJsonValue(QStringLiteral("cleared unacknowledged")), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(metric(metricsPort, activeMajor), 0.0, WaitMs);

    // The operator acknowledges the cleared alarm; the other one stays.
    AlarmOutput *alarms = session->alarmOutput();
    QVERIFY(alarms);
    QMetaObject::invokeMethod(
        alarms, [alarms] { alarms->acknowledge(QStringLiteral("field high"), 5); },
        Qt::QueuedConnection);
    const QString acknowledged = QStringLiteral(
        "Alarm acknowledged field high: module 5 (string 1)");
    QTRY_VERIFY2_WITH_TIMEOUT(messages(*session).contains(acknowledged),
                              qPrintable(messages(*session).join(QLatin1Char('\n'))), WaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(live.payloads(FieldTopic).last(), QByteArray(), WaitMs);

    // A subscriber from now on is handed the alarm that is still there, and not the gone one.
    TestSubscriber after("e2e/alarm/#");
    QVERIFY(after.connect(broker.port()));
    QTRY_VERIFY_WITH_TIMEOUT(retainedFor(after, WarmTopic), WaitMs);
    QVERIFY(after.payloads(FieldTopic).isEmpty());
}

QTEST_GUILESS_MAIN(TestAlarmsRun)
#include "tst_alarmsrun.moc"
