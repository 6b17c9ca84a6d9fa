// What leaves the program: the data log file, the TCP server's reports, the data frame
// and the one-byte requests, over real loopback sockets with the session. How the window's
// buttons reach them is tst_outputview's.
#include "commandlineoptions.h"
#include "dataframe.h"
#include "logrecord.h"
#include "metricsserver.h"
#include "monotonicclock.h"
#include "myserversocket.h"
#include "sessionfixture.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using fixture::messages;
using fixture::setTable;

namespace {

// Connects a client socket to the session's server and waits until the session reports one more
// "TCP connection opened" than before. It returns null if binding to the given source address
// fails, if the connection does not complete within 5 s, or if the report does not appear within 5
// s. Otherwise the caller knows the session has taken the connection.
std::unique_ptr<QTcpSocket> connectClient(MonitorSession &session, int port,
                                          const QHostAddress &from = QHostAddress::Any)
{
    // The count is taken before connecting, so an earlier client's report cannot satisfy the wait
    // below.
    const int opened = messages(session).count(QStringLiteral("TCP connection opened"));
    auto client = std::make_unique<QTcpSocket>();
    // Port 0 lets the system choose the local port. Only the source address is fixed, which lets
    // callers test which addresses the server admits.
    if (from != QHostAddress::Any && !client->bind(from, 0))
        return nullptr;
    client->connectToHost(QHostAddress::LocalHost, quint16(port));
    if (!client->waitForConnected(5000))
        return nullptr;
    QElapsedTimer timer;
    timer.start();
    // The session's side of the connection is handled through this thread's event loop, so events
    // must be processed here for the report to appear at all.
    while (messages(session).count(QStringLiteral("TCP connection opened")) == opened) {
        if (timer.elapsed() > 5000)
            return nullptr;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return client;
}

// Reads until at least the given number of bytes has arrived or 5 s have passed. The result can be
// shorter or longer than asked, so a caller's comparison catches both too few and too many bytes.
QByteArray receive(QTcpSocket &client, int bytes)
{
    QByteArray data;
    QElapsedTimer timer;
    timer.start();
    while (data.size() < bytes && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        data += client.readAll();
    }
    return data;
}

// Nothing more arrives within a short quiet time.
QByteArray drain(QTcpSocket &client)
{
    QByteArray data;
    // Ten waits of 10 ms each, about 100 ms in all. Everything that arrives in that time is kept,
    // however much it is.
    for (int i = 0; i < 10; ++i) {
        QTest::qWait(10);
        data += client.readAll();
    }
    return data;
}

// Builds the bytes expected for one module with DataFrame::appendRecord: a 20-byte record holding
// the address followed by the four channel values. The expected frames here are concatenations of
// these records.
QByteArray record(qint32 address, qint32 x, qint32 y, qint32 z, qint32 t)
{
    QByteArray bytes;
    const int values[ChannelsPerModule] = {x, y, z, t};
    DataFrame::appendRecord(&bytes, address, values);
    return bytes;
}

// Returns an empty array when the file cannot be opened, so a missing file compares the same as an
// empty one.
QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each private slot runs as a QtTest test function, and a slot ending in _data supplies the rows
// for the slot of the same name without that suffix.
class TestOutput : public QObject
{
    Q_OBJECT

private slots:
    void frames_data();
    void frames();
    void frameAfterTableChange();
    void frameWithoutTable();
    void requests_data();
    void requests();
    void burstServesFirstByte();
    void commandsFromClients_data();
    void commandsFromClients();
    void stoppedReadoutMakesHealthFail_data();
    void stoppedReadoutMakesHealthFail();
    void accessRulesHoldAcrossRestart();
    void serverReports();
    void failedListenReported();

    void logRecordFormat_data();
    void logRecordFormat();
    void logFileOpenings_data();
    void logFileOpenings();
    void logFileOpenFails();
    void logWriteFailureReportedOnce();
    void endToEnd();
};

void TestOutput::frames_data()
{
    QTest::addColumn<QList<QList<int>>>("strings");
    QTest::addColumn<QByteArray>("expected");

    // The expected bytes are a single 20-byte record for address 1. They are checked against the
    // readings 123, -56, 789 and 235, which frames() collects last for a one-string table.
    QTest::newRow("one module") << QList<QList<int>>{{1}}
                                << QByteArray::fromHex("00000001"
                                                       "0000007B"
                                                       "FFFFFFC8"
                                                       "00000315"
                                                       "000000EB");
    QByteArray ordered;
    // The empty second string adds no records, so the frame holds the records in string order, 10,
    // 11, 30, 31, 32, 40. For example, address 30 carries 30, -30, 60 and 130.
    const QList<QList<int>> strings{{10, 11}, {}, {30, 31, 32}, {40}};
    for (const QList<int> &string : strings)
        for (int address : string)
            ordered += record(address, address, -address, 2 * address, 100 + address);
    QTest::newRow("2, 0, 3, 1 modules") << strings << ordered;
}

void TestOutput::frames()
{
    QFETCH(QList<QList<int>>, strings);
    QFETCH(QByteArray, expected);

    // Two clients are connected so the test can show that one client's request sends the frame to
    // both.
    auto session = fixture::makeScriptedSession();
    const int port = fixture::restartServerOnFreePort(*session);
    auto first = connectClient(*session, port);
    auto second = connectClient(*session, port);
    QVERIFY(first && second);
    setTable(*session, strings);
    for (int s = 0; s < strings.size(); ++s)
        for (int j = 0; j < strings[s].size(); ++j) {
            const int a = strings[s][j];
            const int values[] = {a, -a, 2 * a, 100 + a};
            for (int c = 0; c < 4; ++c)
                fixture::collect(*session, s, j, c, values[c]);
        }
    // For a one-string table these collects replace the readings just gathered for slot 0,0. The
    // frame carries only the later values, which is what the "one module" row expects.
    if (strings.size() == 1) {
        const int values[] = {123, -56, 789, 235};
        for (int c = 0; c < 4; ++c)
            fixture::collect(*session, 0, 0, c, values[c]);
    }
    // The frame answers from what was served, so the collects above must come before this call.
    fixture::serveCollected(*session);

    // A single zero byte is the data request.
    first->write(QByteArray(1, '\0'));
    QCOMPARE(receive(*first, int(expected.size())), expected);
    // The second client never asked for data, yet it receives the same frame.
    QCOMPARE(receive(*second, int(expected.size())), expected);
    QCOMPARE(messages(*session).constLast(), QStringLiteral("TCP request for data"));

    // The cycle goes out once: a second request sends the addresses with zero readings.
    second->write(QByteArray(1, '\0'));
    // This time the second client asked, and the first still receives the answer.
    const QByteArray again = receive(*first, int(expected.size()));
    QCOMPARE(again.size(), expected.size());
    // The frame is made of 20-byte records. Each record keeps its four address bytes, and its
    // sixteen reading bytes are zero.
    for (int offset = 0; offset < again.size(); offset += 20) {
        QCOMPARE(again.mid(offset, 4), expected.mid(offset, 4));
        QCOMPARE(again.mid(offset + 4, 16), QByteArray(16, '\0'));
    }
}

// A table read between a cycle and the request: the frame follows the table, and a module
// that took another's string and slot does not get the readings that were that module's.
void TestOutput::frameAfterTableChange()
{
    auto session = fixture::makeScriptedSession();
    const int port = fixture::restartServerOnFreePort(*session);
    auto client = connectClient(*session, port);
    QVERIFY(client);
    setTable(*session, {{1, 2}, {5}});
    for (int c = 0; c < 4; ++c) {
        fixture::collect(*session, 0, 0, c, 10 + c);
        fixture::collect(*session, 0, 1, c, 20 + c);
        fixture::collect(*session, 1, 0, c, 50 + c);
    }
    fixture::serveCollected(*session);
    // Modules 1 and 5 keep their slots and readings. Module 3 now sits in string 0, slot 1, which
    // held address 2's readings 20 to 23, yet it gets zeros, as does module 4 in the new slot.
    setTable(*session, {{1, 3, 4}, {5}});

    client->write(QByteArray(1, '\0'));
    const QByteArray expected = record(1, 10, 11, 12, 13) + record(3, 0, 0, 0, 0)
                                + record(4, 0, 0, 0, 0) + record(5, 50, 51, 52, 53);
    QCOMPARE(receive(*client, int(expected.size())), expected);
}

void TestOutput::frameWithoutTable()
{
    auto session = fixture::makeScriptedSession();
    const int port = fixture::restartServerOnFreePort(*session);
    auto client = connectClient(*session, port);
    QVERIFY(client);

    client->write(QByteArray(1, '\0'));
    // The request travels over the socket, so the session reports it only after events are
    // processed; QTRY keeps retrying until then.
    QTRY_COMPARE(messages(*session).constLast(), QStringLiteral("TCP request for data"));
    // The first message is left out. After it, the request with no table read yields the
    // configuration error first and then the usual request report.
    QCOMPARE(
        messages(*session).mid(1),
        (QStringList{"###No valid B-sensor configuration read (yet)", "TCP request for data"}));

    // A valid but empty table sends nothing and says nothing.
    setTable(*session, {});
    fixture::clearMessages(*session);
    client->write(QByteArray(1, '\0'));
    // Exactly one message is expected, so an empty table adds no error line.
    QTRY_COMPARE(messages(*session), QStringList{"TCP request for data"});
    QVERIFY(drain(*client).isEmpty());
}

void TestOutput::requests_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("pullMode");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("runningAfter");
    QTest::addColumn<int>("interval");

    // A data request in push mode is reported as ignored. The codes 253 and 254 start and stop the
    // read-out. Here 10 and 255 act as interval settings in seconds, whether the read-out is
    // running or stopped.
    QTest::newRow("data, push mode")
        << 0 << false << false << QStringList{"TCP request for data ignored"} << false << 1;
    QTest::newRow("start while stopped")
        << 253 << false << true << QStringList{"TCP request to start", "Start read-out"} << true
        << 1;
    QTest::newRow("start while running")
        << 253 << true << true << QStringList{"TCP request to start ignored"} << true << 1;
    QTest::newRow("stop while running")
        << 254 << true << true << QStringList{"TCP request to stop", "Stop read-out"} << false << 1;
    QTest::newRow("stop while stopped")
        << 254 << false << true << QStringList{"TCP request to stop ignored"} << false << 1;
    // A new interval while running restarts the read-out: first the stop and start, then the
    // setting report. The read-out is left running.
    QTest::newRow("interval while running")
        << 10 << true << true
        << QStringList{"Stop read-out", "Start read-out", "TCP request for setting"} << true << 10;
    QTest::newRow("interval while stopped")
        << 255 << false << false << QStringList{"TCP request for setting"} << false << 255;
}

void TestOutput::requests()
{
    QFETCH(int, code);
    QFETCH(bool, running);
    QFETCH(bool, pullMode);
    QFETCH(QStringList, expected);
    QFETCH(bool, runningAfter);
    QFETCH(int, interval);

    auto session = fixture::makeScriptedSession();
    ScriptedPort *port = fixture::scriptedPort(*session);
    setTable(*session, {{1}});
    session->setPullMode(pullMode);
    if (running)
        session->startReadout();
    // Counted after startReadout, so only the messages caused by takeRequest are measured below.
    const std::size_t sentBefore = port->written.size();
    fixture::clearMessages(*session);

    // The request code is handed straight to the session, with no socket involved.
    session->takeRequest(code);
    QCOMPARE(messages(*session), expected);
    QCOMPARE(session->readoutRunning(), runningAfter);
    QCOMPARE(session->intervalSeconds(), interval);
    if (code == 10) {
        // The restart hands the new interval to the node.
        const CanMessage &last = port->written.back();
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(last.data()), 8),
                 QByteArray::fromHex("2B0318050A000000"));
        QCOMPARE(port->written.size(), sentBefore + 3);
    }
    // Stops the read-out so no session is left running when it is destroyed.
    if (session->readoutRunning())
        session->stopReadout(QStringLiteral("the operator"));
}

void TestOutput::burstServesFirstByte()
{
    auto session = fixture::makeScriptedSession();
    const int port = fixture::restartServerOnFreePort(*session);
    auto client = connectClient(*session, port);
    QVERIFY(client);
    fixture::clearMessages(*session);
    // Three request bytes arrive in one write. According to the expected messages, only the first,
    // the data request, is acted on.
    client->write(QByteArray::fromHex("00FDFE"));
    QTRY_VERIFY(!messages(*session).isEmpty());
    // Waits so that any later bytes would have had time to be handled and reported before the
    // check.
    QTest::qWait(100);
    QCOMPARE(messages(*session), (QStringList{"###No valid B-sensor configuration read (yet)",
                                              "TCP request for data"}));
    // The start byte in the burst had no effect.
    QVERIFY(!session->readoutRunning());
}

void TestOutput::commandsFromClients_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("runningAfter");
    QTest::addColumn<int>("interval");

    // %1 stands for the client's address and port.
    QTest::newRow("start") << false << 253 << false
                           << QStringList{"TCP request to start from %1", "Start read-out"} << true
                           << 1;
    QTest::newRow("stop ignored") << false << 254 << false
                                  << QStringList{"TCP request to stop from %1 ignored"} << false
                                  << 1;
    QTest::newRow("setting") << false << 10 << false
                             << QStringList{"TCP request for setting from %1"} << false << 10;
    // Read-only access refuses start, stop and setting and leaves the state untouched. A data
    // request is still answered, and its report carries no client address.
    QTest::newRow("read-only start")
        << true << 253 << false << QStringList{"TCP request to start from %1 refused (read-only)"}
        << false << 1;
    QTest::newRow("read-only stop")
        << true << 254 << true << QStringList{"TCP request to stop from %1 refused (read-only)"}
        << true << 1;
    QTest::newRow("read-only setting")
        << true << 10 << true << QStringList{"TCP request for setting from %1 refused (read-only)"}
        << true << 1;
    QTest::newRow("read-only data")
        << true << 0 << false << QStringList{"TCP request for data"} << false << 1;
}

void TestOutput::commandsFromClients()
{
    QFETCH(bool, readOnly);
    QFETCH(int, code);
    QFETCH(bool, running);
    QFETCH(QStringList, expected);
    QFETCH(bool, runningAfter);
    QFETCH(int, interval);

    ServerAccess access;
    access.readOnly = readOnly;
    const int port = fixture::freeServerPort();
    auto session = fixture::makeSessionOn(std::make_unique<ScriptedPort>(), OperationTimeouts(),
                                          port, access);
    setTable(*session, {{1}});
    // Only channel 0 gets a reading, 7, so the data reply is record(1, 7, 0, 0, 0).
    fixture::collect(*session, 0, 0, 0, 7);
    fixture::serveCollected(*session);
    if (running)
        session->startReadout();
    auto client = connectClient(*session, port);
    QVERIFY(client);
    fixture::clearMessages(*session);

    client->write(QByteArray(1, char(code)));
    // The server reports the client by its address and the client's own local port.
    const QString peer = QStringLiteral("127.0.0.1:%1").arg(client->localPort());
    // A line without %1, such as the data report, comes back from QString::arg unchanged (Qt warns
    // about the missing placeholder).
    for (QString &line : expected)
        line = line.arg(peer);
    QTRY_COMPARE(messages(*session), expected);
    QCOMPARE(session->readoutRunning(), runningAfter);
    QCOMPARE(session->intervalSeconds(), interval);
    if (code == 0)
        QCOMPARE(receive(*client, 20), record(1, 7, 0, 0, 0));
    if (session->readoutRunning())
        session->stopReadout(QStringLiteral("the operator"));
}

void TestOutput::stoppedReadoutMakesHealthFail_data()
{
    QTest::addColumn<bool>("startOption");
    QTest::addColumn<bool>("byClient");
    QTest::addColumn<bool>("healthy");
    // %1 stands for the client's address and port.
    QTest::addColumn<QString>("health");

    // With --start, a stop makes the health check fail, and the text says who stopped the
    // read-out. Without --start, stopped counts as healthy.
    QTest::newRow("--start, stopped by a client")
        << true << true << false << "read-out stopped (by %1)";
    QTest::newRow("--start, stopped by the operator")
        << true << false << false << "read-out stopped (by the operator)";
    QTest::newRow("no --start: stopping is a choice")
        << false << true << true << "ok: read-out stopped";
}

void TestOutput::stoppedReadoutMakesHealthFail()
{
    QFETCH(bool, startOption);
    QFETCH(bool, byClient);
    QFETCH(bool, healthy);
    QFETCH(QString, health);

    const int port = fixture::freeServerPort();
    auto session = fixture::makeSessionOn(std::make_unique<ScriptedPort>(), OperationTimeouts(),
                                          port);
    setTable(*session, {{1}});
    CommandLineOptions options;
    options.start = startOption;
    QString error;
    // applyOptions reports failure through its return value and the error text.
    QVERIFY(session->applyOptions(options, &error));
    // With --start or without, the read-out is started by whoever applied the options.
    session->startReadout();
    QVERIFY(session->readoutRunning());
    // Health is judged from the session status at the current monotonic time.
    QVERIFY(MetricsServer::health(session->status(), monotonicMs()).ok);

    // A client is connected in both cases, so its local port is known for the expected text.
    auto client = connectClient(*session, port);
    QVERIFY(client);
    if (byClient) {
        client->write(QByteArray(1, char(DataFrame::RequestStop)));
        // The stop byte arrives over the socket, so the test waits until the session has acted on
        // it.
        QTRY_VERIFY(!session->readoutRunning());
    } else {
        session->stopReadout(QStringLiteral("the operator"));
    }
    const MetricsServer::Health result = MetricsServer::health(session->status(), monotonicMs());
    QCOMPARE(result.ok, healthy);
    // For the operator row the text has no %1 and stays as it is.
    QCOMPARE(result.text, health.arg(QStringLiteral("127.0.0.1:%1").arg(client->localPort())));

    // Started again, by whoever: healthy again.
    session->startReadout();
    QVERIFY(MetricsServer::health(session->status(), monotonicMs()).ok);
    session->stopReadout(QStringLiteral("the operator"));
}

void TestOutput::accessRulesHoldAcrossRestart()
{
    ServerAccess access;
    access.listenAddress = QHostAddress(QStringLiteral("127.0.0.1"));
    access.allowed = {QHostAddress::parseSubnet(QStringLiteral("127.0.0.1/32"))};
    const int port = fixture::freeServerPort();
    auto session = fixture::makeSessionOn(std::make_unique<ScriptedPort>(), OperationTimeouts(),
                                          port, access);

    for (int round = 0; round < 2; ++round) {
        // Checked in both rounds, so the listen address also holds after the server is restarted.
        QCOMPARE(session->tcpService()->server()->serverAddress(), access.listenAddress);
        fixture::clearMessages(*session);
        QTcpSocket outsider;
        QVERIFY(outsider.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        outsider.connectToHost(QHostAddress::LocalHost, quint16(port));
        // The refused connection is reported with its source address and is not reported as
        // opened.
        QTRY_COMPARE(messages(*session),
                     QStringList{"TCP connection from 127.0.0.2 refused (not allowed)"});
        // The server side closes the refused connection.
        QTRY_COMPARE(outsider.state(), QAbstractSocket::UnconnectedState);
        auto insider = connectClient(*session, port, QHostAddress(QStringLiteral("127.0.0.1")));
        QVERIFY(insider);
        QCOMPARE(messages(*session).constLast(), QStringLiteral("TCP connection opened"));
        // The rules come with every new start of the server.
        session->stopServer();
        // The second round runs the same checks against the restarted server.
        session->startServer(port);
    }
}

void TestOutput::serverReports()
{
    auto session = fixture::makeScriptedSession();
    const int port = fixture::restartServerOnFreePort(*session);

    session->tellServerInfo();
    // With no clients, the report is a single line.
    QCOMPARE(messages(*session), QStringList{"TCP-server: number of connections = 0"});

    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(connectClient(*session, port));
        QVERIFY(clients.back());
    }
    fixture::clearMessages(*session);
    session->tellServerInfo();
    QStringList shown = messages(*session);
    // One header line, then one line per client in the order they connected.
    QCOMPARE(shown.size(), 4);
    QCOMPARE(shown[0], QStringLiteral("TCP-server: number of connections = 3"));
    for (int i = 0; i < 3; ++i) {
        // Each line gives the server's port and then the client's local port. No bytes have been
        // exchanged, so each count is 0.
        const QString expected = QStringLiteral(
                                     "No.%1: addr=127.0.0.1, port=%2,%3, state=connection, bytes=0")
                                     .arg(i + 1)
                                     .arg(port)
                                     .arg(clients[i]->localPort());
        QCOMPARE(shown[i + 1], expected);
    }

    // A fourth client displaces the first without a "closed" report.
    fixture::clearMessages(*session);
    // With three clients already held, a new connection closes the oldest. Only the new connection
    // is reported.
    clients.push_back(connectClient(*session, port));
    QVERIFY(clients.back());
    QTRY_COMPARE(clients[0]->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(messages(*session), QStringList{"TCP connection opened"});

    // A client that leaves is reported once.
    clients[1]->disconnectFromHost();
    QTRY_COMPARE(messages(*session).count(QStringLiteral("TCP connection closed")), 1);
    // The wait gives time for a second "closed" report to appear if one were going to, and the
    // count must still be 1.
    QTest::qWait(100);
    QCOMPARE(messages(*session).count(QStringLiteral("TCP connection closed")), 1);

    // Stopping the server closes the rest silently.
    fixture::clearMessages(*session);
    session->stopServer();
    // After stopping, the session holds no server object.
    QVERIFY(!session->tcpService()->server());
    QTRY_COMPARE(clients[2]->state(), QAbstractSocket::UnconnectedState);
    // The wait gives time for any late report about the closed clients. None may appear, since the
    // only line expected is the one from tellServerInfo.
    QTest::qWait(50);
    session->tellServerInfo();
    QCOMPARE(messages(*session), QStringList{"TCP-server not active"});
}

void TestOutput::failedListenReported()
{
    auto session = fixture::makeSession();
    QTcpServer occupier;
    // A free port is taken first, on any address, so the session's listen on the same port must
    // fail.
    QVERIFY(occupier.listen(QHostAddress::Any, quint16(fixture::freeServerPort())));
    session->stopServer();
    fixture::clearMessages(*session);
    session->startServer(occupier.serverPort());
    const QStringList shown = messages(*session);
    QCOMPARE(shown.size(), 1);
    // Only the prefix is compared, because the rest of the message is the system's error text.
    QVERIFY2(shown[0].startsWith(
                 QStringLiteral("###Failed to listen on TCP port %1: ").arg(occupier.serverPort())),
             qPrintable(shown[0]));
}

void TestOutput::logRecordFormat_data()
{
    QTest::addColumn<int>("msec");
    QTest::addColumn<QList<QList<int>>>("strings");
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<QString>("tail");

    // The milliseconds are zero-padded to three digits, as the 9, 10, 99, 100 and 999 ms rows
    // show. With no modules, the line ends right after the time with a space and a newline.
    QTest::newRow("no modules, 0 ms")
        << 0 << QList<QList<int>>{} << QList<int>{} << "08:05:03:000 \n";
    QTest::newRow("9 ms") << 9 << QList<QList<int>>{} << QList<int>{} << "08:05:03:009 \n";
    QTest::newRow("10 ms") << 10 << QList<QList<int>>{} << QList<int>{} << "08:05:03:010 \n";
    QTest::newRow("99 ms") << 99 << QList<QList<int>>{} << QList<int>{} << "08:05:03:099 \n";
    QTest::newRow("100 ms") << 100 << QList<QList<int>>{} << QList<int>{} << "08:05:03:100 \n";
    QTest::newRow("999 ms") << 999 << QList<QList<int>>{} << QList<int>{} << "08:05:03:999 \n";
    // Each module is written as "Addr" with its address right-aligned in four columns, followed by
    // each reading right-aligned in eight.
    QTest::newRow("example")
        << 7 << QList<QList<int>>{{1}, {17}}
        << QList<int>{12, -56, 789, 235, 0, -8388608, 8388607, 217}
        << "08:05:03:007  Addr   1       12      -56      789      235  Addr  17        0 "
           "-8388608  8388607      217 \n";
    // Empty strings add nothing to the line. A reading wider than eight columns is written in full
    // and widens its field.
    QTest::newRow("wide address and value")
        << 7 << QList<QList<int>>{{}, {}, {}, {1000}} << QList<int>{-123456789, 0, 0, 0}
        << "08:05:03:007  Addr 1000 -123456789        0        0        0 \n";
}

void TestOutput::logRecordFormat()
{
    QFETCH(int, msec);
    QFETCH(QList<QList<int>>, strings);
    QFETCH(QList<int>, values);
    QFETCH(QString, tail);

    auto session = fixture::makeSession();
    setTable(*session, strings);
    // The values are taken in string, then slot, then channel order, matching the order of the
    // rows' lists.
    int next = 0;
    for (int s = 0; s < strings.size(); ++s)
        for (int j = 0; j < strings[s].size(); ++j)
            for (int c = 0; c < 4; ++c)
                fixture::collect(*session, s, j, c, values[next++]);
    // A fixed date and time makes the line exact, and the day of the month is not zero-padded. No
    // serveCollected is needed, since the line is built from the completed cycle.
    const QDateTime when(QDate(2026, 3, 5), QTime(8, 5, 3, msec));
    QCOMPARE(LogRecord::line(session->completedCycle(), when),
             QStringLiteral("Thu Mar 5 2026 ") + tail);
}

void TestOutput::logFileOpenings_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("append");
    QTest::addColumn<QByteArray>("kept");

    QTest::newRow("new file") << false << false << QByteArray();
    QTest::newRow("append") << true << true << QByteArray("old line\n");
    QTest::newRow("overwrite") << true << false << QByteArray();
}

// An opened log starts a fresh collection; its records follow what the file kept, each in
// the file as it is written, and the file is closed with the session.
void TestOutput::logFileOpenings()
{
    QFETCH(bool, exists);
    QFETCH(bool, append);
    QFETCH(QByteArray, kept);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.log"));
    if (exists) {
        // For the append and overwrite rows, the file already holds one line before the session
        // opens it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("old line\n");
    }
    auto session = fixture::makeSession();
    setTable(*session, {{1}});
    fixture::collect(*session, 0, 0, 0, 5);
    fixture::serveCollected(*session);
    QSignalSpy openChanged(session->logFile(), &LogFileWriter::openChanged);
    QVERIFY(session->openLog(path, append ? LogFileWriter::Opening::Append
                                          : LogFileWriter::Opening::Overwrite));
    QVERIFY(session->logFile()->file().isOpen());
    QCOMPARE(openChanged.count(), 1);
    QCOMPARE(messages(*session), QStringList{QStringLiteral("Opened data file: ") + path});
    // Opening the log starts a fresh collection, so the reading 5 served before the open is no
    // longer served.
    QCOMPARE(fixture::servedValue(*session, 0, 0, 0), 0);

    fixture::collect(*session, 0, 0, 0, 42);
    // The reading 42 is collected after the open and then written from the completed cycle.
    session->logFile()->write(session->completedCycle());
    // Each record reaches the file as it is written.
    const QByteArray written = fileContent(path);
    // Append keeps the old line; overwrite and a new file start empty.
    QVERIFY(written.startsWith(kept));
    QVERIFY(written.endsWith("Addr   1       42        0        0        0 \n"));
    // Exactly one new line has been added to whatever the file kept.
    QCOMPARE(written.count('\n'), kept.count('\n') + 1);

    session->shutdown();
    QCOMPARE(messages(*session).constLast(), QStringLiteral("Closed data file: ") + path);
    // The shutdown closes the log, which emits openChanged a second time.
    QCOMPARE(openChanged.count(), 2);
    // After closing, the last file's name is still known.
    QCOMPARE(session->logFile()->lastFile().fileName(), QStringLiteral("data.log"));
}

// A file that cannot be opened leaves the log closed, the collection alone and nothing told
// (the caller says why); the file's name is kept for the next choice.
void TestOutput::logFileOpenFails()
{
    auto session = fixture::makeSession();
    setTable(*session, {{1}});
    fixture::collect(*session, 0, 0, 0, 5);
    fixture::serveCollected(*session);
    QTemporaryDir dir;
    // The "missing" directory does not exist inside the temporary directory, so the open fails.
    const QString unreachable = dir.filePath(QStringLiteral("missing/data.log"));
    QVERIFY(!session->openLog(unreachable, LogFileWriter::Opening::Append));
    QVERIFY(!session->logFile()->file().isOpen());
    QVERIFY(messages(*session).isEmpty());
    // The failed open leaves the served reading from before the attempt in place.
    QCOMPARE(fixture::servedValue(*session, 0, 0, 0), 5);
}

void TestOutput::logWriteFailureReportedOnce()
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full here");
    auto session = fixture::makeSession();
    setTable(*session, {{1}});
    // Opening /dev/full succeeds, but writes to it fail for lack of space.
    QVERIFY(session->openLog(QStringLiteral("/dev/full"), LogFileWriter::Opening::Append));
    QVERIFY(session->logFile()->file().isOpen());
    fixture::clearMessages(*session);
    session->logFile()->write(session->completedCycle());
    session->logFile()->write(session->completedCycle());
    // Two failing writes give a single report, and the report begins with the file name.
    const QStringList shown = messages(*session);
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].startsWith(QStringLiteral("###Failed to write data file /dev/full: ")),
             qPrintable(shown[0]));
    session->closeLog();
}

void TestOutput::endToEnd()
{
    // The simulated node holds three modules with the addresses 3, 7 and 5.
    auto node = fixture::startNode(fixture::channelForPort(fixture::freeTcpPort()),
                                   {{3, 0, 0}, {7, 1, 0}, {5, 0, 0}});
    DtrxTimings timings = node->timings();
    // The node's timing scale is set to 0.05 before the session reads its configuration.
    timings.intervalScale = 0.05;
    QVERIFY(node->setTimings(timings));

    auto session = fixture::makeSession();
    const int port = fixture::restartServerOnFreePort(*session);
    // The table comes from the node itself, and it must be valid before the read-out starts.
    session->readConfig();
    QVERIFY(session->config().configValid);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.log"));
    QVERIFY(session->openLog(path, LogFileWriter::Opening::Overwrite));
    QVERIFY(session->logFile()->file().isOpen());
    // In push mode each cycle goes to the connected client unasked: the client below never writes
    // a request, yet it receives every frame.
    session->setPullMode(false);
    auto client = connectClient(*session, port);
    QVERIFY(client);

    const qint64 before = node->counters().cyclesSent;
    session->startReadout();
    QTRY_VERIFY_WITH_TIMEOUT(node->counters().cyclesSent >= before + 5, 20000);
    session->stopReadout(QStringLiteral("the operator"));
    // Waits until the node has stopped. The pause after it lets the last cycles reach the log file
    // and the socket before they are counted.
    QTRY_VERIFY(!node->call([](DtrxNode &n) { return n.isReadoutRunning(); }));
    QTest::qWait(200);
    // The cycles are counted after the pause, so every cycle the node sent is included.
    const qint64 cycles = node->counters().cyclesSent - before;
    session->shutdown();

    const QByteArray log = fileContent(path);
    // The log holds one line per cycle.
    QCOMPARE(qint64(log.count('\n')), cycles);
    const QByteArray frames = drain(*client);
    // Each cycle's frame holds three 20-byte records, one per module.
    QCOMPARE(qint64(frames.size()), cycles * 3 * 20);
    // Records and frames carry the modules in string order: 3 and 5 of string 0, then 7.
    QCOMPARE(qFromBigEndian<qint32>(frames.constData()), 3);
    QCOMPARE(qFromBigEndian<qint32>(frames.constData() + 20), 5);
    QCOMPARE(qFromBigEndian<qint32>(frames.constData() + 40), 7);
    // The first log line lists module 3 first.
    QVERIFY(log.split('\n').first().contains("Addr   3 "));
}

// Runs the tests with a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(TestOutput)
#include "tst_output.moc"
