/*
 * Exercises MyServerSocket, a TCP server whose three slots take clients in order and, when full,
 * displace the next slot round-robin after a displace delay. The tests observe it only through its
 * signals, caught by QSignalSpy, and through the connectionInfo() lines, which the helpers rebuild
 * exactly with infoLine(). Most tests seat clients one at a time, so slot numbers are predictable.
 * A displace delay or close grace period of holdDelayMs freezes a wait; shortening it later
 * releases the wait at a chosen moment. The tests also cover access rules, requests taken from the
 * first byte of a burst, dropping clients that do not read, socket options, failed listens and
 * destruction.
 */
#include "myserversocket.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {
// Long enough never to end by itself during a test; tests end a wait by
// shortening the delay.
constexpr int holdDelayMs = 600000;
// Used as displace delay, grace period and brief pause, so that a wait ends almost at once once it
// is set.
constexpr int shortDelayMs = 10;
constexpr int connectTimeoutMs = 5000;
// Requested for stalled clients so the system holds little for them and the server's own queue for
// them grows soon.
constexpr int smallReceiveBuffer = 4096;

// Returns nullptr if the connect does not finish in time. The wait does not run the server's event
// loop: the connect completes in the system's listen queue before the server accepts it.
std::unique_ptr<QTcpSocket> connectClient(quint16 port, int timeoutMs = connectTimeoutMs)
{
    auto client = std::make_unique<QTcpSocket>();
    client->connectToHost(QHostAddress::LocalHost, port);
    if (!client->waitForConnected(timeoutMs))
        return nullptr;
    return client;
}

// Connects count clients one after another, each seated before the next comes, so each
// takes the next free slot in order. Test failures are recorded; the caller checks
// QTest::currentTestFailed().
void seatClients(quint16 port, const QSignalSpy &connectedSpy, int count,
                 std::vector<std::unique_ptr<QTcpSocket>> &clients)
{
    // Counts are taken relative to the spy's current value, so the helper also works after earlier
    // connections.
    const int seatedBefore = int(connectedSpy.count());
    for (int i = 0; i < count; ++i) {
        clients.push_back(connectClient(port));
        // QVERIFY returns only from this helper, which is why callers check currentTestFailed().
        QVERIFY(clients.back());
        // Waiting for each connected signal before the next connect keeps clients[i] in slot i,
        // which the infoLine comparisons rely on.
        QTRY_COMPARE(connectedSpy.count(), seatedBefore + i + 1);
    }
}

// A client that takes nothing from the connection, so the server's output
// for it piles up.
std::unique_ptr<QTcpSocket> connectStalledClient(quint16 port)
{
    auto client = connectClient(port);
    if (client) {
        // With a one-byte read buffer QTcpSocket stops pulling from the system, so the receive
        // window closes and the server's writes back up.
        client->setReadBufferSize(1);
        client->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, smallReceiveBuffer);
    }
    return client;
}

// number is the 1-based slot; the port pair is the server's port, then the client's local port.
// The address is fixed because every client here uses 127.0.0.1.
QString infoLine(int number, const MyServerSocket &server, const QTcpSocket &client,
                 const char *state, qint64 bytes)
{
    return QStringLiteral("No.%1: addr=127.0.0.1, port=%2,%3, state=%4, bytes=%5")
        .arg(number)
        .arg(server.serverPort())
        .arg(client.localPort())
        .arg(QLatin1String(state))
        .arg(bytes);
}

// Gathers connectionInfo() for indices below connectionCount().
QStringList infoLines(const MyServerSocket &server)
{
    QStringList lines;
    for (int i = 0; i < server.connectionCount(); ++i)
        lines << server.connectionInfo(i);
    return lines;
}

// Port 0 lets the system choose a free port, read back through serverPort(). The delay is set
// before any client arrives.
std::unique_ptr<MyServerSocket> startServer(int displaceDelayMs)
{
    auto server = std::make_unique<MyServerSocket>(0, nullptr);
    server->setDisplaceDelay(displaceDelayMs);
    return server;
}

// A client connecting from the given local address, which on loopback may be any of
// 127.0.0.0/8.
std::unique_ptr<QTcpSocket> connectFrom(const QHostAddress &from, const QHostAddress &to,
                                        quint16 port)
{
    auto client = std::make_unique<QTcpSocket>();
    // Binding first fixes the source address; port 0 takes any free local port. Failure, for
    // instance with no such local address, yields nullptr.
    if (!client->bind(from, 0))
        return nullptr;
    client->connectToHost(to, port);
    if (!client->waitForConnected(connectTimeoutMs))
        return nullptr;
    return client;
}

bool served(const MyServerSocket &server, const QTcpSocket &client)
{
    // The mark matches infoLine's tail for this client's port in state "connection"; exactly one
    // match is needed, so a client that is closing or not yet seated gives false.
    const QString mark = QStringLiteral(",%1, state=connection").arg(client.localPort());
    return infoLines(server).filter(mark).size() == 1;
}

bool hasIPv6Loopback()
{
    QTcpServer probe;
    // The probe listens on ::1 and closes again when it goes out of scope.
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

int intOption(qintptr descriptor, int level, int option)
{
    // Yields -1 when getsockopt fails.
    int value = -1;
    socklen_t length = sizeof value;
    if (::getsockopt(static_cast<int>(descriptor), level, option, &value, &length) != 0)
        return -1;
    return value;
}
} // namespace

class TestMyServerSocket : public QObject
{
    Q_OBJECT

private slots:
    void threeClientsFillSlotsInOrder();
    void fourthClientDisplacesRoundRobin();
    void displacedClientStillClosingTurnsNewcomerAway();
    void displacedClientReceivesItsLastOutput();
    void departedClientsNeverDisplaceOthers();
    void departedCrowdIsNotWaitedFor();
    void clientSocketsProbeForVanishedPeers();
    void allowedSubnets_data();
    void allowedSubnets();
    void listenAddressLimitsReach();
    void clientCloseEmitsDisconnectedOnce_data();
    void clientCloseEmitsDisconnectedOnce();
    void requestIsFirstByteOfBurst_data();
    void requestIsFirstByteOfBurst();
    void clientThatDoesNotReadIsDropped();
    void hostileClientsLeaveServerUsable();
    void failedListenIsReported();
    void destructorClosesClientsSilently();
};

void TestMyServerSocket::threeClientsFillSlotsInOrder()
{
    // A short delay, since no displacement happens here.
    auto server = startServer(shortDelayMs);
    QVERIFY(server->isListening());
    QVERIFY(server->listenError().isEmpty());
    QCOMPARE(server->objectName(), QStringLiteral("MYSERVER"));
    QSignalSpy connectedSpy(server.get(), &MyServerSocket::connected);
    QCOMPARE(server->connectionCount(), 0);
    // An index without a connection gives an empty line; so does index 3 below, past the third
    // slot.
    QVERIFY(server->connectionInfo(0).isEmpty());

    std::vector<std::unique_ptr<QTcpSocket>> clients;
    // The test expects slotCount to be three, the count compared just after.
    seatClients(server->serverPort(), connectedSpy, MyServerSocket::slotCount, clients);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(server->connectionCount(), 3);
    QCOMPARE(infoLines(*server), QStringList({infoLine(1, *server, *clients[0], "connection", 0),
                                              infoLine(2, *server, *clients[1], "connection", 0),
                                              infoLine(3, *server, *clients[2], "connection", 0)}));
    QVERIFY(server->connectionInfo(3).isEmpty());

    // Holds a zero byte and high bytes, sent through the pointer-and-length overload, so the data
    // must arrive verbatim rather than as a C string.
    const QByteArray first("\x00\x01\xFF\x80", 4);
    const QByteArray second("second block");
    server->sendToAll(first.constData(), static_cast<uint>(first.size()));
    server->sendToAll(second);
    // A null pointer with length zero must send nothing: expected is only first plus second.
    server->sendToAll(nullptr, 0);
    const QByteArray expected = first + second;
    for (const auto &client : clients) {
        // Waiting for the full size before readAll() keeps a partial arrival from failing the
        // comparison.
        QTRY_COMPARE(client->bytesAvailable(), qint64(expected.size()));
        QCOMPARE(client->readAll(), expected);
    }
    // The bytes field counts what was sent to that client: 4 + 12 = 16.
    QCOMPARE(server->connectionInfo(1),
             infoLine(2, *server, *clients[1], "connection", expected.size()));
}

void TestMyServerSocket::fourthClientDisplacesRoundRobin()
{
    // The displacement wait never ends on its own; the test ends it at a chosen moment.
    auto server = startServer(holdDelayMs);
    QSignalSpy connectedSpy(server.get(), &MyServerSocket::connected);
    QSignalSpy disconnectedSpy(server.get(), &MyServerSocket::disconnected);
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    seatClients(server->serverPort(), connectedSpy, 3, clients);
    if (QTest::currentTestFailed())
        return;
    // Only the first three get this byte, so the later clients' lines must show 0 bytes.
    server->sendToAll(QByteArray("x"));

    // The fourth client displaces slot 0 and then waits; the program goes on.
    clients.push_back(connectClient(server->serverPort()));
    QVERIFY(clients.back());
    // Slot 0's client is closed at once; only the seating of the newcomer waits.
    QTRY_COMPARE(clients[0]->state(), QAbstractSocket::UnconnectedState);
    bool timerFired = false;
    // A zero-delay timer that fires proves the event loop keeps running during the displacement
    // wait.
    QTimer::singleShot(0, this, [&timerFired] { timerFired = true; });
    QTRY_VERIFY(timerFired);
    QCOMPARE(connectedSpy.count(), 3);
    // The newcomer is not yet seated and slot 0 is already free.
    QCOMPARE(server->connectionCount(), 2);

    // Two more arrive during the wait and are served in turn, displacing
    // slots 1 and 2.
    for (int i = 0; i < 2; ++i) {
        clients.push_back(connectClient(server->serverPort()));
        QVERIFY(clients.back());
    }
    // Shortening the delay ends the current wait; both queued clients are then seated, each
    // displacing the next slot, bringing connected to 6.
    server->setDisplaceDelay(shortDelayMs);
    QTRY_COMPARE(connectedSpy.count(), 6);
    QTRY_COMPARE(clients[1]->state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(clients[2]->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(infoLines(*server), QStringList({infoLine(1, *server, *clients[3], "connection", 0),
                                              infoLine(2, *server, *clients[4], "connection", 0),
                                              infoLine(3, *server, *clients[5], "connection", 0)}));

    // The round wraps to slot 0.
    clients.push_back(connectClient(server->serverPort()));
    QVERIFY(clients.back());
    QTRY_COMPARE(connectedSpy.count(), 7);
    QTRY_COMPARE(clients[3]->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(server->connectionInfo(0), infoLine(1, *server, *clients[6], "connection", 0));
    QCOMPARE(clients[4]->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(clients[5]->state(), QAbstractSocket::ConnectedState);
    // Displacement is not reported as a disconnect.
    QCOMPARE(disconnectedSpy.count(), 0);
}

void TestMyServerSocket::displacedClientStillClosingTurnsNewcomerAway()
{
    auto server = startServer(holdDelayMs);
    // One GiB, far above the 192 × 64 KiB = 12 MiB sent to each client, so no stalled client is
    // dropped for pending bytes.
    server->setMaxPendingBytes(qint64(1) << 30);
    // Holds slot 0 in its closing state until the test shortens the period.
    server->setCloseGracePeriod(holdDelayMs);
    QSignalSpy connectedSpy(server.get(), &MyServerSocket::connected);
    QSignalSpy disconnectedSpy(server.get(), &MyServerSocket::disconnected);
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(connectStalledClient(server->serverPort()));
        QVERIFY(clients.back());
        QTRY_COMPARE(connectedSpy.count(), i + 1);
    }
    // More than the system's socket buffers can take, so output stays queued.
    const QByteArray chunk(64 * 1024, 'b');
    for (int i = 0; i < 192; ++i) {
        server->sendToAll(chunk);
        // Lets the server write whatever the sockets accept between chunks.
        QCoreApplication::processEvents();
    }

    auto newcomer = connectClient(server->serverPort());
    QVERIFY(newcomer);
    // Slot 0 still has queued output, so the displaced client stays "closing" rather than freeing
    // the slot.
    QTRY_VERIFY(server->connectionInfo(0).contains(QLatin1String("state=closing")));
    server->setDisplaceDelay(shortDelayMs);
    // Once the wait ends with slot 0 still closing, the newcomer is turned away instead of seated.
    QTRY_COMPARE(newcomer->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(connectedSpy.count(), 3);
    // The displaced client keeps slot 0 for its grace period, and then no longer.
    QCOMPARE(server->connectionCount(), 3);
    server->setCloseGracePeriod(shortDelayMs);
    // After the grace period the closing client is gone and its slot is free.
    QTRY_COMPARE(server->connectionCount(), 2);

    // With slot 0 free the next client is seated directly, without displacing anyone.
    auto next = connectClient(server->serverPort());
    QVERIFY(next);
    QTRY_COMPARE(connectedSpy.count(), 4);
    QCOMPARE(server->connectionInfo(0), infoLine(1, *server, *next, "connection", 0));
    QCOMPARE(clients[1]->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(clients[2]->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(disconnectedSpy.count(), 0);
}

void TestMyServerSocket::displacedClientReceivesItsLastOutput()
{
    auto server = startServer(holdDelayMs);
    server->setMaxPendingBytes(qint64(1) << 30);
    server->setCloseGracePeriod(holdDelayMs);
    QSignalSpy connectedSpy(server.get(), &MyServerSocket::connected);
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    seatClients(server->serverPort(), connectedSpy, 3, clients);
    if (QTest::currentTestFailed())
        return;
    // Slot 0's client takes nothing for now, so most of this stays queued in the server.
    QTcpSocket &displaced = *clients[0];
    // Default system buffers, but a one-byte read buffer: 256 × 64 KiB = 16 MiB mostly waits in
    // the server.
    displaced.setReadBufferSize(1);
    QByteArray output;
    for (int i = 0; i < 256; ++i)
        output += QByteArray(64 * 1024, char('A' + i % 26));
    server->sendToAll(output);

    // The newcomer finds slot 0 still busy with that output when its wait is over.
    auto newcomer = connectClient(server->serverPort());
    QVERIFY(newcomer);
    QTRY_VERIFY(server->connectionInfo(0).contains(QLatin1String("state=closing")));
    server->setDisplaceDelay(shortDelayMs);
    QTRY_COMPARE(newcomer->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(connectedSpy.count(), 3);

    // Zero means no limit, so the displaced client reads again.
    displaced.setReadBufferSize(0);
    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT(
        (received += displaced.readAll(), displaced.state() == QAbstractSocket::UnconnectedState),
        20000);
    // Collects what arrived in the same poll that saw the close.
    received += displaced.readAll();
    QCOMPARE(received.size(), output.size());
    QVERIFY(received == output);
    // An orderly close after the last byte, not a reset: the whole output is delivered first.
    QCOMPARE(displaced.error(), QAbstractSocket::RemoteHostClosedError);
    QCOMPARE(clients[1]->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(clients[2]->state(), QAbstractSocket::ConnectedState);
}

// Clients that come and go one after the other, each leaving before the server has had a
// chance to notice, and two that stay. A slot counted busy after its client left would make
// a newcomer displace a client that stays - and with a displace wait that never ends, the
// newcomer would not be served at all.
void TestMyServerSocket::departedClientsNeverDisplaceOthers()
{
    constexpr int rounds = 150;
    auto server = startServer(holdDelayMs);
    QSignalSpy connectedSpy(server.get(), &MyServerSocket::connected);
    QSignalSpy disconnectedSpy(server.get(), &MyServerSocket::disconnected);
    QSignalSpy requestSpy(server.get(), &MyServerSocket::request);
    std::vector<std::unique_ptr<QTcpSocket>> stayers;
    seatClients(server->serverPort(), connectedSpy, 2, stayers);
    if (QTest::currentTestFailed())
        return;

    int requestsSent = 0;
    for (int round = 0; round < rounds; ++round) {
        auto client = connectClient(server->serverPort());
        QVERIFY(client);
        // Two stayers plus this round's client and those of earlier rounds.
        QTRY_COMPARE(connectedSpy.count(), 3 + round);
        switch (round % 3) {
        case 0:
            // Rounds cycle through an orderly close, a reset by abort, and a request followed by a
            // close.
            client->disconnectFromHost();
            break;
        case 1:
            client->abort();
            break;
        default:
            // A request and the close right behind it: the request still counts.
            client->write(QByteArray(1, '\xFD'));
            client->flush();
            client->disconnectFromHost();
            ++requestsSent;
            break;
        }
    }
    // Each departed client is reported exactly once.
    QTRY_COMPARE(disconnectedSpy.count(), rounds);
    QTRY_COMPARE(requestSpy.count(), requestsSent);
    for (const QList<QVariant> &request : std::as_const(requestSpy))
        QCOMPARE(request.at(0).toInt(), 253);
    for (const auto &stayer : stayers)
        QCOMPARE(stayer->state(), QAbstractSocket::ConnectedState);
    // Only the two stayers remain.
    QCOMPARE(server->connectionCount(), 2);
}

// Fifty clients at once, gone again before the server got round to them. Every one of them
// gets through the system's listen queue at once, and a newcomer after them does not wait a
// displacement for each.
void TestMyServerSocket::departedCrowdIsNotWaitedFor()
{
    constexpr int crowdSize = 50;
    constexpr int crowdDisplaceDelayMs = 200;
    // The displacement wait of the default delay, the most any connect may take.
    constexpr int mostWaitMs = MyServerSocket::defaultDisplaceDelayMs;
    auto server = startServer(crowdDisplaceDelayMs);
    QSignalSpy connectedSpy(server.get(), &MyServerSocket::connected);
    auto stayer = connectClient(server->serverPort());
    QVERIFY(stayer);
    QTRY_COMPARE(connectedSpy.count(), 1);

    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    for (int i = 0; i < crowdSize; ++i) {
        crowd.push_back(std::make_unique<QTcpSocket>());
        // No wait per connect, so all fifty are under way at once.
        crowd.back()->connectToHost(QHostAddress::LocalHost, server->serverPort());
    }
    const auto allConnected = [&crowd] {
        return std::all_of(crowd.begin(), crowd.end(), [](const auto &client) {
            return client->state() == QAbstractSocket::ConnectedState;
        });
    };
    // All fifty must get through the listen queue within mostWaitMs.
    QTRY_VERIFY_WITH_TIMEOUT(allConnected(), mostWaitMs);
    for (const auto &client : crowd)
        client->abort();

    auto newcomer = connectClient(server->serverPort());
    QVERIFY(newcomer);
    // The newcomer must hold a slot in state "connection" within mostWaitMs.
    QTRY_VERIFY_WITH_TIMEOUT(served(*server, *newcomer), mostWaitMs);
}

void TestMyServerSocket::clientSocketsProbeForVanishedPeers()
{
    auto server = startServer(shortDelayMs);
    QSignalSpy connectedSpy(server.get(), &MyServerSocket::connected);
    auto client = connectClient(server->serverPort());
    QVERIFY(client);
    QTRY_COMPARE(connectedSpy.count(), 1);

    // The server's client sockets are its children; the connected one belongs to the only client.
    const QList<QTcpSocket *> sockets = server->findChildren<QTcpSocket *>();
    const auto found = std::find_if(sockets.begin(), sockets.end(), [](QTcpSocket *socket) {
        return socket->state() == QAbstractSocket::ConnectedState;
    });
    QVERIFY(found != sockets.end());
    const qintptr descriptor = (*found)->socketDescriptor();
    // getsockopt reads 1 when keepalive is on.
    QCOMPARE(intOption(descriptor, SOL_SOCKET, SO_KEEPALIVE), 1);
    // Unacknowledged data and unanswered probes alike end the connection within a minute,
    // the first probe of an idle one coming early enough for that.
    constexpr int minuteMs = 60 * 1000;
    // TCP_USER_TIMEOUT is in milliseconds; it must equal the server's default.
    const int userTimeoutMs = intOption(descriptor, IPPROTO_TCP, TCP_USER_TIMEOUT);
    QCOMPARE(userTimeoutMs, MyServerSocket::defaultDeadPeerTimeoutMs);
    QVERIFY(userTimeoutMs <= minuteMs / 2);
    // TCP_KEEPIDLE and TCP_KEEPINTVL are in seconds, hence × 1000. With a 30000 ms user time-out,
    // idle time plus one interval may take at most 30000 ms.
    QVERIFY(intOption(descriptor, IPPROTO_TCP, TCP_KEEPIDLE) * 1000
                + intOption(descriptor, IPPROTO_TCP, TCP_KEEPINTVL) * 1000
            <= minuteMs - userTimeoutMs);
}

void TestMyServerSocket::allowedSubnets_data()
{
    using Rule = QPair<QHostAddress, int>;
    QTest::addColumn<QList<Rule>>("allowed");
    QTest::addColumn<QHostAddress>("from");
    QTest::addColumn<QString>("refusal");

    const QHostAddress ipv4(QStringLiteral("127.0.0.1"));
    const QHostAddress otherIpv4(QStringLiteral("127.0.0.2"));
    // An empty rule list admits everybody.
    QTest::newRow("no rules: everybody") << QList<Rule>{} << otherIpv4 << QString();
    QTest::newRow("IPv4 in subnet")
        << QList<Rule>{QHostAddress::parseSubnet("127.0.0.0/8")} << otherIpv4 << QString();
    QTest::newRow("IPv4 outside subnet")
        << QList<Rule>{QHostAddress::parseSubnet("10.0.0.0/8"),
                       QHostAddress::parseSubnet("127.0.0.1/32")}
        << otherIpv4 << QStringLiteral("TCP connection from 127.0.0.2 refused (not allowed)");
    QTest::newRow("IPv4-mapped rule, IPv4 client")
        << QList<Rule>{QHostAddress::parseSubnet("::ffff:127.0.0.0/104")} << ipv4 << QString();
    QTest::newRow("IPv4-mapped rule, client outside")
        << QList<Rule>{QHostAddress::parseSubnet("::ffff:127.0.0.1/128")} << otherIpv4
        << QStringLiteral("TCP connection from 127.0.0.2 refused (not allowed)");
    QTest::newRow("IPv6 client, IPv6 rule")
        << QList<Rule>{QHostAddress::parseSubnet("::1/128")}
        << QHostAddress(QHostAddress::LocalHostIPv6) << QString();
    // An IPv4 rule does not admit an IPv6 client.
    QTest::newRow("IPv6 client, IPv4 rule")
        << QList<Rule>{QHostAddress::parseSubnet("127.0.0.1/32")}
        << QHostAddress(QHostAddress::LocalHostIPv6)
        << QStringLiteral("TCP connection from ::1 refused (not allowed)");
}

void TestMyServerSocket::allowedSubnets()
{
    using Rule = QPair<QHostAddress, int>;
    QFETCH(QList<Rule>, allowed);
    QFETCH(QHostAddress, from);
    QFETCH(QString, refusal);
    // The IPv6 rows need a ::1 to connect from.
    if (from.protocol() == QAbstractSocket::IPv6Protocol && !hasIPv6Loopback())
        QSKIP("no IPv6 loopback here");

    ServerAccess access;
    access.allowed = allowed;
    MyServerSocket server(0, access, nullptr);
    QVERIFY(server.isListening());
    QSignalSpy connectedSpy(&server, &MyServerSocket::connected);
    QSignalSpy refusedSpy(&server, &MyServerSocket::connectionRefused);
    QSignalSpy requestSpy(&server, &MyServerSocket::request);
    // Source and destination are the same address, so the server sees from as the peer.
    auto client = connectFrom(from, from, server.serverPort());
    QVERIFY(client);
    // An admitted client's byte yields one request; a refused client's byte must yield none.
    client->write(QByteArray(1, '\xFD'));

    if (refusal.isEmpty()) {
        QTRY_COMPARE(connectedSpy.count(), 1);
        QTRY_COMPARE(requestSpy.count(), 1);
        QVERIFY(refusedSpy.isEmpty());
        return;
    }
    // The refused client is closed by the server.
    QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(refusedSpy.count(), 1);
    QCOMPARE(refusedSpy.at(0).at(0).toString(), refusal);
    QCOMPARE(connectedSpy.count(), 0);
    QCOMPARE(requestSpy.count(), 0);
    QCOMPARE(server.connectionCount(), 0);
    // The refusal takes no slot; every rule of the table admits 127.0.0.1.
    const QHostAddress admitted(QStringLiteral("127.0.0.1"));
    auto next = connectFrom(admitted, admitted, server.serverPort());
    QVERIFY(next);
    QTRY_COMPARE(connectedSpy.count(), 1);
    QCOMPARE(refusedSpy.count(), 1);
}

void TestMyServerSocket::listenAddressLimitsReach()
{
    ServerAccess access;
    access.listenAddress = QHostAddress(QStringLiteral("127.0.0.1"));
    MyServerSocket server(0, access, nullptr);
    QVERIFY(server.isListening());
    QCOMPARE(server.serverAddress(), access.listenAddress);
    QSignalSpy connectedSpy(&server, &MyServerSocket::connected);
    auto elsewhere = std::make_unique<QTcpSocket>();
    elsewhere->connectToHost(QHostAddress(QStringLiteral("127.0.0.2")), server.serverPort());
    QVERIFY(!elsewhere->waitForConnected(connectTimeoutMs));
    QCOMPARE(elsewhere->error(), QAbstractSocket::ConnectionRefusedError);
    auto local = connectClient(server.serverPort());
    QVERIFY(local);
    QTRY_COMPARE(connectedSpy.count(), 1);
}

void TestMyServerSocket::clientCloseEmitsDisconnectedOnce_data()
{
    // False closes orderly, true resets the connection.
    QTest::addColumn<bool>("reset");
    QTest::newRow("orderly close") << false;
    QTest::newRow("connection reset") << true;
}

void TestMyServerSocket::clientCloseEmitsDisconnectedOnce()
{
    QFETCH(bool, reset);
    auto server = startServer(shortDelayMs);
    QSignalSpy connectedSpy(server.get(), &MyServerSocket::connected);
    QSignalSpy disconnectedSpy(server.get(), &MyServerSocket::disconnected);

    auto closeClient = [&](QTcpSocket &client) {
        if (!reset) {
            client.disconnectFromHost();
            return;
        }
        // Closing with unread data makes the system reset the connection.
        client.setReadBufferSize(1);
        // Data sits in the system buffer because the one-byte read buffer stops QTcpSocket from
        // taking it.
        server->sendToAll(QByteArray("unread data"));
        QTRY_VERIFY(client.bytesAvailable() > 0);
        QTest::qWait(shortDelayMs);
        client.abort();
    };

    // Slot 0 serves one client after the other.
    for (int i = 0; i < 4; ++i) {
        auto client = connectClient(server->serverPort());
        QVERIFY(client);
        QTRY_COMPARE(connectedSpy.count(), i + 1);
        closeClient(*client);
        QTRY_COMPARE(disconnectedSpy.count(), i + 1);
        // The slot is free again, so each loop's client reuses slot 0.
        QTRY_COMPARE(server->connectionCount(), 0);
    }

    // A slot reused after a displacement.
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(connectClient(server->serverPort()));
        QVERIFY(clients.back());
        // Three fill the slots; the fourth displaces slot 0 and, with the short delay, is seated
        // as well.
        QTRY_COMPARE(connectedSpy.count(), 5 + i);
    }
    QTRY_COMPARE(clients[0]->state(), QAbstractSocket::UnconnectedState);
    // The displaced clients[0] adds no disconnect.
    QCOMPARE(disconnectedSpy.count(), 4);
    // clients[3] holds the reused slot 0; its close must be counted once and not also for the
    // former occupant.
    closeClient(*clients[3]);
    QTRY_COMPARE(disconnectedSpy.count(), 5);

    // A further accept proves that no late notification is still on its way.
    auto last = connectClient(server->serverPort());
    QVERIFY(last);
    QTRY_COMPARE(connectedSpy.count(), 9);
    QCOMPARE(disconnectedSpy.count(), 5);
}

void TestMyServerSocket::requestIsFirstByteOfBurst_data()
{
    QTest::addColumn<QByteArray>("burst");
    QTest::addColumn<int>("code");
    QTest::newRow("data") << QByteArray(1, '\0') << 0;
    QTest::newRow("interval 10") << QByteArray(1, '\x0A') << 10;
    QTest::newRow("start") << QByteArray(1, '\xFD') << 253;
    QTest::newRow("stop") << QByteArray(1, '\xFE') << 254;
    // 0xFF must be read unsigned, giving 255, not -1.
    QTest::newRow("255 is unsigned") << QByteArray(1, '\xFF') << 255;
    // Only the first byte of one write counts: 0, with no requests for 253 or 254.
    QTest::newRow("0, 253, 254 in one write") << QByteArray("\x00\xFD\xFE", 3) << 0;
    // 4096 bytes must still make one request, coded 128.
    QTest::newRow("long burst") << QByteArray(4096, '\x80') << 128;
}

void TestMyServerSocket::requestIsFirstByteOfBurst()
{
    QFETCH(QByteArray, burst);
    QFETCH(int, code);
    auto server = startServer(shortDelayMs);
    QSignalSpy connectedSpy(server.get(), &MyServerSocket::connected);
    QSignalSpy requestSpy(server.get(), &MyServerSocket::request);
    auto client = connectClient(server->serverPort());
    QVERIFY(client);
    QTRY_COMPARE(connectedSpy.count(), 1);

    client->write(burst);
    QTRY_VERIFY(!requestSpy.isEmpty());
    QCOMPARE(requestSpy.count(), 1);
    QCOMPARE(requestSpy.at(0).at(0).toInt(), code);
    // The second argument is the client's address and local port.
    QCOMPARE(requestSpy.at(0).at(1).toString(),
             QStringLiteral("127.0.0.1:%1").arg(client->localPort()));

    // The rest of the burst is gone: the next write is a request of its own.
    client->write(QByteArray(1, '\x07'));
    QTRY_COMPARE(requestSpy.count(), 2);
    QCOMPARE(requestSpy.at(1).at(0).toInt(), 7);
}

void TestMyServerSocket::clientThatDoesNotReadIsDropped()
{
    // The cap is 256 KiB; 4000 rounds of 16 KiB bound the loop at about 62.5 MiB.
    constexpr qint64 cap = 256 * 1024;
    constexpr int maxRounds = 4000;
    auto server = startServer(shortDelayMs);
    server->setMaxPendingBytes(cap);
    QSignalSpy connectedSpy(server.get(), &MyServerSocket::connected);
    QSignalSpy disconnectedSpy(server.get(), &MyServerSocket::disconnected);
    QSignalSpy droppedSpy(server.get(), &MyServerSocket::clientDropped);
    auto reader = connectClient(server->serverPort());
    QVERIFY(reader);
    QTRY_COMPARE(connectedSpy.count(), 1);
    auto stalled = connectStalledClient(server->serverPort());
    QVERIFY(stalled);
    QTRY_COMPARE(connectedSpy.count(), 2);

    const QByteArray chunk(16 * 1024, 'c');
    qint64 sent = 0;
    qint64 received = 0;
    auto drainReader = [&]() {
        // Keeps a running total of what the reader received, so QTRY can poll it.
        received += reader->readAll().size();
        return received;
    };
    // Ends as soon as clientDropped is emitted.
    for (int round = 0; round < maxRounds && droppedSpy.isEmpty(); ++round) {
        server->sendToAll(chunk);
        sent += chunk.size();
        // The reading client keeps up, so only the other one falls behind.
        QTRY_COMPARE(drainReader(), sent);
    }
    QCOMPARE(droppedSpy.count(), 1);
    // The message names the stalled client's port and the cap, here 262144.
    QCOMPARE(droppedSpy.at(0).at(0).toString(),
             QStringLiteral(
                 "###TCP client 127.0.0.1:%1 dropped: not reading, more than %2 bytes pending")
                 .arg(stalled->localPort())
                 .arg(cap));
    // The drop frees the slot without a disconnected signal.
    QCOMPARE(server->connectionCount(), 1);
    QCOMPARE(disconnectedSpy.count(), 0);

    const QByteArray frame("frame after the drop");
    server->sendToAll(frame);
    sent += frame.size();
    QByteArray tail;
    // The comma expression gathers the tail on each poll until everything sent has arrived.
    QTRY_COMPARE((tail += reader->readAll(), received + tail.size()), sent);
    QVERIFY(tail.endsWith(frame));
    // The reader's byte count covers every byte sent, the last frame included.
    QCOMPARE(server->connectionInfo(0), infoLine(1, *server, *reader, "connection", sent));
}

void TestMyServerSocket::hostileClientsLeaveServerUsable()
{
    constexpr int crowd = 12;
    constexpr int crowdTimeoutMs = 20000;
    auto server = startServer(shortDelayMs);
    QSignalSpy requestSpy(server.get(), &MyServerSocket::request);

    QSignalSpy firstConnectedSpy(server.get(), &MyServerSocket::connected);
    auto flooder = connectClient(server->serverPort());
    QVERIFY(flooder);
    QTRY_COMPARE(firstConnectedSpy.count(), 1);
    // One MiB of varied bytes; any first byte makes a request, so a non-empty spy shows the server
    // read it.
    QByteArray noise(1024 * 1024, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((static_cast<quint32>(i) * 7919U) >> 3);
    flooder->write(noise);
    QTRY_VERIFY(!requestSpy.isEmpty());

    // Clients arriving by the dozen, half of them leaving at once.
    std::vector<std::unique_ptr<QTcpSocket>> crowdClients;
    // Three rounds of twelve connects without waiting; the even ones abort at once, the others
    // stay pending until the abort below.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < crowd; ++i) {
            auto client = std::make_unique<QTcpSocket>();
            client->connectToHost(QHostAddress::LocalHost, server->serverPort());
            if (i % 2 == 0)
                client->abort();
            crowdClients.push_back(std::move(client));
        }
        // Lets the server's event loop run between rounds.
        QTest::qWait(shortDelayMs);
    }
    flooder->abort();
    for (const auto &client : crowdClients)
        client->abort();

    // Arrivals are served in order, so once this last client holds a slot
    // the crowd has been dealt with. While the server works through the
    // crowd its listen queue may be full, and the system then retries the
    // connection after a second or more.
    auto client = connectClient(server->serverPort(), crowdTimeoutMs);
    QVERIFY(client);
    const QString servedMark = QStringLiteral(",%1, state=connection").arg(client->localPort());
    QTRY_VERIFY_WITH_TIMEOUT(infoLines(*server).filter(servedMark).size() == 1, crowdTimeoutMs);
    // The last client is the only one left.
    QTRY_COMPARE(server->connectionCount(), 1);
    const QByteArray frame("\x00\x00\x00\x01", 4);
    server->sendToAll(frame);
    QTRY_COMPARE(client->bytesAvailable(), qint64(frame.size()));
    QCOMPARE(client->readAll(), frame);
    // Drops the flooder's requests, so the count refers to this client alone.
    requestSpy.clear();
    client->write(QByteArray(1, '\xFD'));
    QTRY_COMPARE(requestSpy.count(), 1);
    QCOMPARE(requestSpy.at(0).at(0).toInt(), 253);
}

void TestMyServerSocket::failedListenIsReported()
{
    QTcpServer occupant;
    // The occupant holds the port on every address, so the server's listen on it fails.
    QVERIFY(occupant.listen(QHostAddress::Any, 0));
    MyServerSocket inUse(occupant.serverPort(), nullptr);
    QVERIFY(!inUse.isListening());
    QVERIFY(!inUse.listenError().isEmpty());

    // 70000 lies above the TCP port range of 0 to 65535; the error must name the number.
    MyServerSocket outOfRange(70000, nullptr);
    QVERIFY(!outOfRange.isListening());
    QVERIFY(outOfRange.listenError().contains(QLatin1String("70000")));
}

void TestMyServerSocket::destructorClosesClientsSilently()
{
    auto server = startServer(holdDelayMs);
    QSignalSpy connectedSpy(server.get(), &MyServerSocket::connected);
    QSignalSpy disconnectedSpy(server.get(), &MyServerSocket::disconnected);
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    seatClients(server->serverPort(), connectedSpy, 3, clients);
    if (QTest::currentTestFailed())
        return;
    // Two more: one displacing slot 0 and waiting, one queued behind it.
    for (int i = 0; i < 2; ++i) {
        clients.push_back(connectClient(server->serverPort()));
        QVERIFY(clients.back());
    }
    // Slot 0 was displaced; clients[3] waits out the held delay and clients[4] is queued behind
    // it.
    QTRY_COMPARE(clients[0]->state(), QAbstractSocket::UnconnectedState);
    QTest::qWait(shortDelayMs);

    // Destroying the server must close all five client connections, waiting and queued ones
    // included, without any disconnected signal.
    server.reset();
    for (const auto &client : clients)
        QTRY_COMPARE(client->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(disconnectedSpy.count(), 0);
}

// Runs the tests with a QCoreApplication; the .moc include is needed for a Q_OBJECT class defined
// in a .cpp file.
QTEST_GUILESS_MAIN(TestMyServerSocket)
#include "tst_myserversocket.moc"
