// A client whose machine or network vanishes sends no FIN and no reset: only the server's own
// time-outs can free its slot. The program moves into a network namespace of its own and takes
// its loopback interface down under a connected client, which then neither answers nor closes.
// It needs the right to make a network namespace (root); elsewhere it skips.
#include "myserversocket.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <memory>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Short, so the test runs in seconds; the server's default is 30 s.
constexpr int deadPeerTimeoutMs = 2000;
// Far beyond the time-out, and far below what the system's own times would take (keepalive
// after two hours, retransmissions for a quarter of an hour).
constexpr int freedWithinMs = 20000;
constexpr int pushEveryMs = 100;
constexpr int frameBytes = 200;
constexpr int connectTimeoutMs = 5000;

// Sets the loopback interface of the current network namespace up or down; empty on success.
QString setLoopback(bool up)
{
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    QString error;
    if (::ioctl(control, SIOCGIFFLAGS, &request) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
    } else {
        request.ifr_flags = static_cast<short>(up ? (request.ifr_flags | IFF_UP)
                                                  : (request.ifr_flags & ~IFF_UP));
        if (::ioctl(control, SIOCSIFFLAGS, &request) != 0)
            error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ::close(control);
    return error;
}
} // namespace

class TestDeadClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void vanishedClientFreesItsSlot_data();
    void vanishedClientFreesItsSlot();

private:
    bool m_isolated = false;
};

void TestDeadClient::initTestCase()
{
    // Every socket of this program, and the loopback it takes down, are its own.
    if (::unshare(CLONE_NEWNET) != 0)
        QSKIP(qPrintable(QStringLiteral("no network namespace of its own (%1): needs root")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    m_isolated = true;
}

void TestDeadClient::init()
{
    if (m_isolated)
        QCOMPARE(setLoopback(true), QString());
}

void TestDeadClient::vanishedClientFreesItsSlot_data()
{
    QTest::addColumn<bool>("pushing");
    // Data waits unacknowledged: retransmissions, which keepalive never interrupts.
    QTest::newRow("frames pushed") << true;
    // Nothing to send: only keepalive probes can find out.
    QTest::newRow("idle") << false;
}

void TestDeadClient::vanishedClientFreesItsSlot()
{
    QFETCH(bool, pushing);
    MyServerSocket server(0);
    QVERIFY2(server.isListening(), qPrintable(server.listenError()));
    server.setDeadPeerTimeout(deadPeerTimeoutMs);
    QSignalSpy connectedSpy(&server, &MyServerSocket::connected);
    QSignalSpy disconnectedSpy(&server, &MyServerSocket::disconnected);

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(client.waitForConnected(connectTimeoutMs));
    QTRY_COMPARE(connectedSpy.count(), 1);

    QTimer push;
    const QByteArray frame(frameBytes, 'x');
    connect(&push, &QTimer::timeout, &server, [&server, &frame] { server.sendToAll(frame); });
    if (pushing) {
        push.start(pushEveryMs);
        QTRY_VERIFY(client.bytesAvailable() > 0);
    }

    QCOMPARE(setLoopback(false), QString());
    QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 0, freedWithinMs);
    QCOMPARE(disconnectedSpy.count(), 1);
}

QTEST_GUILESS_MAIN(TestDeadClient)
#include "tst_deadclient.moc"
