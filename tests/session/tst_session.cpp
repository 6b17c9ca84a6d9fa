// The session without a window, its commands waiting for nothing, on a slow full node.
#include "dataframe.h"
#include "sessionfixture.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

namespace {
constexpr int Strings = 4;
constexpr int ModulesPerString = 32;
constexpr int SlowSdoReplyMs = 20;
// A table read of 128 modules is about 385 uploads; at 20 ms each it lasts some 8 s.
constexpr int TableReadLimitMs = 60000;
constexpr int TickMs = 10;

QList<DtrxModule> fullNode()
{
    QList<DtrxModule> modules;
    for (int s = 0; s < Strings; ++s)
        for (int j = 0; j < ModulesPerString; ++j)
            modules.append(DtrxModule{1 + s * ModulesPerString + j, s, 0});
    return modules;
}

std::unique_ptr<DtrxNodeRunner> startSlowNode(const QString &channel)
{
    qputenv("BSENSOR_CAN_CHANNELS", channel.toLatin1());
    DtrxNodeConfig config;
    config.channel = channel;
    config.powerOnBootup = false;
    config.layout.modules = fullNode();
    config.layout.spares.clear();
    config.layout.timings.sdoReplyDelayMs = SlowSdoReplyMs;
    auto runner = std::make_unique<DtrxNodeRunner>();
    QString error;
    if (!runner->start(config, &error) || !runner->waitJoined(10000))
        qFatal("simulated node did not start: %s", qPrintable(error));
    return runner;
}

// A session on a free server port whose commands return before they end, as the program's.
std::unique_ptr<MonitorSession> makeSessionWaitingForNothing()
{
    auto session = fixture::makeSessionOn(nullptr, fixture::simulatedNodeTimeouts(),
                                          fixture::freeServerPort());
    session->setWaitingTransfers(false);
    return session;
}

QString lastTold(const MonitorSession &session)
{
    const QStringList told = fixture::messages(session);
    return told.isEmpty() ? QString() : told.constLast();
}
} // namespace

using fixture::messages;

class TestSession : public QObject
{
    Q_OBJECT

private slots:
    // A process hosts one virtual bus server: one node for every case.
    void initTestCase() { m_node = startSlowNode(fixture::channelForPort(fixture::freeTcpPort())); }
    void tableReadLeavesTheLoopFree();
    void nodeChangeGivesUpTheRead();

private:
    std::unique_ptr<DtrxNodeRunner> m_node;
};

// While the table of a full node is read slowly, the event loop keeps running: a client's
// request is answered and told before the read ends. The loop's lateness is printed as a
// figure, not judged.
void TestSession::tableReadLeavesTheLoopFree()
{
    const auto session = makeSessionWaitingForNothing();
    const quint16 serverPort = session->tcpService()->server()->serverPort();

    bool ended = false;
    bool ok = false;
    int linesWhenRequestTold = -1;
    session->readConfig([&](bool read) {
        ended = true;
        ok = read;
    });
    QVERIFY(!ended);

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, serverPort);
    QVERIFY(client.waitForConnected(5000));
    QTRY_VERIFY(messages(*session).contains(QStringLiteral("TCP connection opened")));
    client.write(QByteArray(1, char(DataFrame::RequestData)));
    QTRY_VERIFY(messages(*session).contains(QStringLiteral("TCP request for data")));
    linesWhenRequestTold = int(messages(*session).size());
    QVERIFY2(!ended, "the table read ended before the request was told: not a slow read");

    qint64 worstGapMs = 0;
    QElapsedTimer sinceTick;
    sinceTick.start();
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this,
            [&] { worstGapMs = std::max(worstGapMs, sinceTick.restart() - TickMs); });
    ticker.start(TickMs);
    QTRY_VERIFY_WITH_TIMEOUT(ended, TableReadLimitMs);
    QVERIFY(ok);
    QCOMPARE(session->config().totalModules, Strings * ModulesPerString);
    const QStringList lines = messages(*session);
    QCOMPARE(lines.constLast(), QStringLiteral("B-sensor configuration read"));
    QVERIFY(linesWhenRequestTold < lines.indexOf(QStringLiteral("B-sensor configuration read")));
    qInfo("event loop: latest %lld ms late during the table read", worstGapMs);
}

// The operator picks another node while a table read runs: the read is given up without a
// word, and the next read (of the node now chosen) runs to its end.
void TestSession::nodeChangeGivesUpTheRead()
{
    const auto session = makeSessionWaitingForNothing();

    bool firstEnded = false;
    session->readConfig([&firstEnded](bool) { firstEnded = true; });
    QTRY_VERIFY(lastTold(*session).startsWith(QStringLiteral("Read DTRX firmware version")));
    session->setNodeId(MonitorSession::DefaultNodeId);
    bool ended = false;
    bool ok = false;
    session->readConfig([&](bool read) {
        ended = true;
        ok = read;
    });
    QTRY_VERIFY_WITH_TIMEOUT(ended, TableReadLimitMs);
    QVERIFY(ok);
    QVERIFY(!firstEnded);
    QCOMPARE(messages(*session).count(QStringLiteral("B-sensor configuration read")), 1);
    QCOMPARE(session->config().totalModules, Strings * ModulesPerString);
}

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
