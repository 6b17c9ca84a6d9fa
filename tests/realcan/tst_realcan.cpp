// The program on the kernel's own CAN stack: interfaces that are missing at start, go down,
// are deleted and made again (an adapter replugged) while the node boots, error frames the
// controller reports, and a busy bus of other nodes. The dialog runs offscreen in this process
// with the real CAN layer on SocketCAN; the node is dtrx-sim on the same vcan interface; the
// kernel's own tools (ip, candump) and raw sockets are the independent peers.
#include "canbuserror.h"
#include "canlib.h"
#include "cobid.h"
#include "dialogfixture.h"
#include "kvasercanport.h"
#include "simprocess.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

using fixture::messages;

namespace {

constexpr int NodeTimeoutMs = 30000;
constexpr double FastCycles = 0.02;
constexpr int CyclesToWatch = 5;
constexpr int NodeId = 24;
const QString ChannelLost = QStringLiteral("###CAN channel lost: ");
const QString ChannelBack = QStringLiteral("CAN channel back");
const QString ResumedAfterChannel = QStringLiteral("Read-out resumed after CAN channel back");
const QString ResumedPrefix = QStringLiteral("Read-out resumed after ");
const QString ActiveAgain = QStringLiteral("CAN bus state: error active again");

bool run(const QString &program, const QStringList &arguments, QString *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ok = process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit
                    && process.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return ok;
}

bool ip(const QStringList &arguments)
{
    QString output;
    if (run(QStringLiteral("ip"), arguments, &output))
        return true;
    qWarning("ip %s: %s", qPrintable(arguments.join(' ')), qPrintable(output));
    return false;
}

bool makeInterface(const QString &name)
{
    return ip({QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("dev"), name,
               QStringLiteral("type"), QStringLiteral("vcan")})
           && ip({QStringLiteral("link"), QStringLiteral("set"), name, QStringLiteral("up")});
}

void removeInterface(const QString &name)
{
    QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("del"), name});
}

bool setLink(const QString &name, bool up)
{
    return ip({QStringLiteral("link"), QStringLiteral("set"), name,
               up ? QStringLiteral("up") : QStringLiteral("down")});
}

// A raw CAN socket on the interface, for frames the node would not send.
class RawSocket
{
public:
    explicit RawSocket(const QString &interfaceName)
    {
        m_fd = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
        if (m_fd < 0)
            return;
        sockaddr_can address{};
        address.can_family = AF_CAN;
        address.can_ifindex = int(if_nametoindex(interfaceName.toLocal8Bit().constData()));
        if (::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawSocket(const RawSocket &) = delete;
    RawSocket &operator=(const RawSocket &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    bool send(canid_t id, const QByteArray &data)
    {
        can_frame frame{};
        frame.can_id = id;
        frame.can_dlc = quint8(std::min<qsizetype>(data.size(), CAN_MAX_DLEN));
        std::memcpy(frame.data, data.constData(), frame.can_dlc);
        return ::write(m_fd, &frame, sizeof frame) == sizeof frame;
    }

private:
    int m_fd = -1;
};

QStringList simArguments(const QString &channel, bool bootup = false)
{
    QStringList arguments{QStringLiteral("--channel"), channel, QStringLiteral("--interval-scale"),
                          QString::number(FastCycles)};
    if (!bootup)
        arguments << QStringLiteral("--no-power-on-bootup");
    return arguments;
}

// Takes a queued frame of the identifier; false when none is queued.
bool takeQueued(int handle, long id)
{
    unsigned char data[8] = {};
    unsigned length = 0;
    unsigned flags = 0;
    unsigned long time = 0;
    return canReadSpecific(handle, id, data, &length, &flags, &time) == CanlibOk;
}

int portHandle(const VorezuveDerare &dialog)
{
    const auto *port = dynamic_cast<const KvaserCanPort *>(dialog.port());
    return port ? port->handle() : -1;
}

quint64 cycles(const VorezuveDerare &dialog)
{
    return dialog.status().cycles;
}

int count(const QStringList &lines, const QString &prefix)
{
    return int(std::count_if(lines.begin(), lines.end(),
                             [&prefix](const QString &line) { return line.startsWith(prefix); }));
}

} // namespace

class TestRealCan : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void missingAtStart();
    void linkDownAndUp();
    void replugWhileNodeBoots();
    void busErrors_data();
    void busErrors();
    void foreignTrafficStaysInTheKernel();
    void framesOnTheWire();

private:
    // A dialog reading out a node on the test's interface.
    std::unique_ptr<VorezuveDerare> startReadout(SimProcess *sim);

    QString m_interface;
    QString m_channel;
    int m_serial = 0;
};

void TestRealCan::initTestCase()
{
    const int fd = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (fd < 0)
        QSKIP("no CAN socket can be made on this kernel: the tests of the real CAN stack run "
              "in a virtual machine (scripts/run-vm-tests.sh)");
    ::close(fd);
    if (::geteuid() != 0)
        QSKIP("making vcan interfaces needs root: run the tests of the real CAN stack as root "
              "or through scripts/run-vm-tests.sh");
    qputenv("BSENSOR_CANLIB_RECONNECT_MS", "50");
}

void TestRealCan::init()
{
    m_interface = QStringLiteral("rcan%1").arg(m_serial++);
    m_channel = QStringLiteral("socketcan:") + m_interface;
    qputenv("BSENSOR_CAN_CHANNELS", m_channel.toUtf8());
}

void TestRealCan::cleanup()
{
    removeInterface(m_interface);
}

std::unique_ptr<VorezuveDerare> TestRealCan::startReadout(SimProcess *sim)
{
    QString error;
    if (!sim->start(simArguments(m_channel), &error))
        qWarning("dtrx-sim: %s", qPrintable(error));
    auto dialog = fixture::makeDialog();
    dialog->readConfig();
    if (dialog->session()->config().configValid)
        QTest::mouseClick(dialog->PushButtonStartStopReadout, Qt::LeftButton);
    return dialog;
}

// Started before its adapter is there, the program says so once and reads out once the
// interface appears.
void TestRealCan::missingAtStart()
{
    auto dialog = fixture::makeDialog();
    QTRY_COMPARE_WITH_TIMEOUT(count(messages(*dialog), ChannelLost), 1, NodeTimeoutMs);
    const QString lost = messages(*dialog).filter(ChannelLost).constFirst();
    QVERIFY2(
        lost.contains(QStringLiteral("the SocketCAN interface %1 does not exist").arg(m_interface)),
        qPrintable(lost));
    QTest::qWait(1000);
    QCOMPARE(count(messages(*dialog), ChannelLost), 1);

    QVERIFY(makeInterface(m_interface));
    SimProcess sim(QStringLiteral(BSENSOR_DTRX_SIM));
    QString error;
    QVERIFY2(sim.start(simArguments(m_channel), &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(messages(*dialog).contains(ChannelBack), NodeTimeoutMs);
    dialog->readConfig();
    QVERIFY(dialog->session()->config().configValid);
    QTest::mouseClick(dialog->PushButtonStartStopReadout, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(cycles(*dialog) >= CyclesToWatch, NodeTimeoutMs);
    QTest::mouseClick(dialog->PushButtonStartStopReadout, Qt::LeftButton);
}

// A link taken down is told at once (the socket itself hears nothing) and the read-out goes
// on when it is up again.
void TestRealCan::linkDownAndUp()
{
    QVERIFY(makeInterface(m_interface));
    SimProcess sim(QStringLiteral(BSENSOR_DTRX_SIM));
    auto dialog = startReadout(&sim);
    QTRY_VERIFY_WITH_TIMEOUT(cycles(*dialog) >= CyclesToWatch, NodeTimeoutMs);

    dialog->clearDiagnostic();
    QVERIFY(setLink(m_interface, false));
    QTRY_COMPARE_WITH_TIMEOUT(count(messages(*dialog), ChannelLost), 1, NodeTimeoutMs);
    const QString lost = messages(*dialog).filter(ChannelLost).constFirst();
    QVERIFY2(lost.contains(QStringLiteral("the SocketCAN interface %1 is down").arg(m_interface)),
             qPrintable(lost));
    QTest::qWait(1000);
    QCOMPARE(count(messages(*dialog), ChannelLost), 1);

    QVERIFY(setLink(m_interface, true));
    QTRY_VERIFY_WITH_TIMEOUT(messages(*dialog).contains(ResumedAfterChannel), NodeTimeoutMs);
    QCOMPARE(count(messages(*dialog), ChannelLost), 1);
    QCOMPARE(messages(*dialog).count(ChannelBack), 1);
    const quint64 before = cycles(*dialog);
    QTRY_VERIFY_WITH_TIMEOUT(cycles(*dialog) >= before + CyclesToWatch, NodeTimeoutMs);
    QTest::mouseClick(dialog->PushButtonStartStopReadout, Qt::LeftButton);
}

// Unplugging a USB adapter deletes its interface; plugging it back makes a new one under the
// same name, while the node on the bus boots. The program follows it to the new interface.
void TestRealCan::replugWhileNodeBoots()
{
    QVERIFY(makeInterface(m_interface));
    auto first = std::make_unique<SimProcess>(QStringLiteral(BSENSOR_DTRX_SIM));
    auto dialog = startReadout(first.get());
    const int modules = dialog->session()->config().totalModules;
    QTRY_VERIFY_WITH_TIMEOUT(cycles(*dialog) >= CyclesToWatch, NodeTimeoutMs);

    dialog->clearDiagnostic();
    first->kill();
    removeInterface(m_interface);
    QTRY_COMPARE_WITH_TIMEOUT(count(messages(*dialog), ChannelLost), 1, NodeTimeoutMs);
    QVERIFY(makeInterface(m_interface));
    SimProcess second(QStringLiteral(BSENSOR_DTRX_SIM));
    QString error;
    QVERIFY2(second.start(simArguments(m_channel, true), &error), qPrintable(error));
    // Whichever comes first, the channel or the node's boot-up, resumes the read-out.
    QTRY_VERIFY_WITH_TIMEOUT(messages(*dialog).contains(ChannelBack)
                                 && count(messages(*dialog), ResumedPrefix) >= 1,
                             NodeTimeoutMs);
    QCOMPARE(count(messages(*dialog), ChannelLost), 1);
    QCOMPARE(dialog->session()->config().totalModules, modules);
    const quint64 before = cycles(*dialog);
    QTRY_VERIFY_WITH_TIMEOUT(cycles(*dialog) >= before + CyclesToWatch, NodeTimeoutMs);
    QTest::mouseClick(dialog->PushButtonStartStopReadout, Qt::LeftButton);
}

void TestRealCan::busErrors_data()
{
    QTest::addColumn<quint32>("errorClass");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("state");

    using namespace CanBusError;
    const QByteArray none(8, '\0');
    auto controller = [](quint8 details) {
        QByteArray data(8, '\0');
        data[ControllerByte] = char(details);
        return data;
    };
    QTest::newRow("bus off") << ClassBusOff << none << int(Kind::BusOff) << int(State::BusOff);
    QTest::newRow("error passive") << ClassController << controller(ControllerTxPassive)
                                   << int(Kind::ErrorPassive) << int(State::Passive);
    QTest::newRow("error warning") << ClassController << controller(ControllerRxWarning)
                                   << int(Kind::ErrorWarning) << int(State::Warning);
    QTest::newRow("no acknowledgement")
        << ClassNoAck << none << int(Kind::AckMissing) << int(State::Active);
    QTest::newRow("controller overflow") << ClassController << controller(ControllerRxOverflow)
                                         << int(Kind::ControllerOverflow) << int(State::Active);
}

// The controller's error frames are asked for, counted by kind and told folded; the way back
// to error active is told once.
void TestRealCan::busErrors()
{
    QFETCH(quint32, errorClass);
    QFETCH(QByteArray, data);
    QFETCH(int, kind);
    QFETCH(int, state);

    QVERIFY(makeInterface(m_interface));
    auto dialog = fixture::makeDialog();
    RawSocket raw(m_interface);
    QVERIFY(raw.isOpen());
    constexpr int Repeats = 50;
    for (int i = 0; i < Repeats; ++i)
        QVERIFY(raw.send(CAN_ERR_FLAG | errorClass, data));
    CanPort::BusErrors errors;
    QTRY_VERIFY_WITH_TIMEOUT(dialog->port()->busErrors(&errors)
                                 && errors.counts[std::size_t(kind)] == Repeats,
                             NodeTimeoutMs);
    QCOMPARE(int(errors.state), state);
    const QString line = QStringLiteral("###CAN bus error: ")
                         + QLatin1String(CanBusError::text(CanBusError::Kind(kind)));
    QTRY_VERIFY_WITH_TIMEOUT(messages(*dialog).contains(line
                                                        + QStringLiteral(" (repeated %1 "
                                                                         "times)")
                                                              .arg(Repeats - 1)),
                             NodeTimeoutMs);
    QCOMPARE(messages(*dialog).count(line), 1);
    QCOMPARE(dialog->status().canBusErrors[std::size_t(kind)], quint64(Repeats));

    QVERIFY(raw.send(CAN_ERR_FLAG | CanBusError::ClassController,
                     QByteArray::fromHex("0040000000000000")));
    if (state != int(CanBusError::State::Active)) {
        QTRY_COMPARE_WITH_TIMEOUT(messages(*dialog).count(ActiveAgain), 1, NodeTimeoutMs);
    } else {
        QTest::qWait(3 * MonitorSession::BusWatchIntervalMs);
        QCOMPARE(messages(*dialog).count(ActiveAgain), 0);
    }
    QCOMPARE(int(dialog->status().canBusState), int(CanBusError::State::Active));
}

// The kernel passes the node's frames only: a flood of another node's frames never reaches
// the program's queue, and a new node ID moves the filter to the new node.
void TestRealCan::foreignTrafficStaysInTheKernel()
{
    QVERIFY(makeInterface(m_interface));
    SimProcess sim(QStringLiteral(BSENSOR_DTRX_SIM));
    auto dialog = startReadout(&sim);
    QTRY_VERIFY_WITH_TIMEOUT(cycles(*dialog) >= CyclesToWatch, NodeTimeoutMs);
    const int handle = portHandle(*dialog);
    QVERIFY(handle >= 0);

    RawSocket raw(m_interface);
    QVERIFY(raw.isOpen());
    constexpr int Flood = 5000;
    constexpr canid_t Foreign = 0x123;
    const canid_t otherNodesReply = CobId::SdoResponse + NodeId + 1;
    for (int i = 0; i < Flood; ++i) {
        if (!raw.send(Foreign, QByteArray(8, char(i))))
            QTest::qWait(1); // the interface's queue is full for a moment
    }
    QVERIFY(raw.send(otherNodesReply, QByteArray(8, '\0')));
    const quint64 before = cycles(*dialog);
    QTRY_VERIFY_WITH_TIMEOUT(cycles(*dialog) >= before + CyclesToWatch, NodeTimeoutMs);
    unsigned queued = 0;
    unsigned long dropped = 0;
    unsigned long discarded = 0;
    QCOMPARE(canlibReceiveQueueInfo(handle, &queued, &dropped, &discarded), int(CanlibOk));
    // Without the kernel's filter every foreign frame would be queued (nobody takes them).
    QVERIFY2(queued + discarded < Flood / 10,
             qPrintable(QStringLiteral("%1 queued, %2 discarded").arg(queued).arg(discarded)));
    QCOMPARE(dropped, 0UL);
    QVERIFY(!takeQueued(handle, long(otherNodesReply)));

    // The node on the bus is now another one: its replies get through once the program
    // talks to it.
    QTest::mouseClick(dialog->PushButtonStartStopReadout, Qt::LeftButton);
    sim.kill();
    SimProcess other(QStringLiteral(BSENSOR_DTRX_SIM));
    QString error;
    QVERIFY2(other.start(simArguments(m_channel)
                             << QStringLiteral("--node-id") << QString::number(NodeId + 1),
                         &error),
             qPrintable(error));
    dialog->setNodeID(NodeId + 1);
    dialog->readConfig();
    QVERIFY(dialog->session()->config().configValid);
}

// What the program puts on the wire, as candump (an independent reader) records it: the
// firmware version asked for with a well-formed SDO upload request, every request 8 bytes.
void TestRealCan::framesOnTheWire()
{
    QVERIFY(makeInterface(m_interface));
    QProcess candump;
    candump.start(QStringLiteral("candump"), {QStringLiteral("-L"), m_interface});
    QVERIFY(candump.waitForStarted());
    auto stop = qScopeGuard([&candump] {
        candump.terminate();
        candump.waitForFinished();
    });
    QTest::qWait(300);
    SimProcess sim(QStringLiteral(BSENSOR_DTRX_SIM));
    auto dialog = startReadout(&sim);
    QTRY_VERIFY_WITH_TIMEOUT(cycles(*dialog) >= 1, NodeTimeoutMs);
    QTest::mouseClick(dialog->PushButtonStartStopReadout, Qt::LeftButton);
    QTest::qWait(300);
    candump.terminate();
    QVERIFY(candump.waitForFinished());
    stop.dismiss();
    const QString log = QString::fromLatin1(candump.readAllStandardOutput());
    // candump -L: "(time) interface ID#DATA", the identifier in upper-case hex.
    const QString request = QStringLiteral("%1 %2#").arg(
        m_interface, QString::number(CobId::SdoRequest + NodeId, 16).toUpper());
    QVERIFY2(log.contains(request + QStringLiteral("400A100000000000")), qPrintable(log));
    int requests = 0;
    for (const QString &line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.contains(request))
            continue;
        ++requests;
        QCOMPARE(line.section(QLatin1Char('#'), 1).size(), 16); // always 8 bytes
    }
    QVERIFY(requests > 1);
}

QTEST_MAIN(TestRealCan)
#include "tst_realcan.moc"
