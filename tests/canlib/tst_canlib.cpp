/*
 * Tests the CAN layer's C-style API against a virtual CAN bus: opening, going on and off the bus,
 * writing, the canRead family and its canlib extensions. It also tests the layer's pure helpers:
 * channel-entry parsing, the receive queue and frame conversion. initTestCase picks a free port,
 * points BSENSOR_CAN_CHANNELS at it, opens channel 0 first and then starts a BusPeer on the same
 * bus. init opens channel 0 for each case and confirms through the peer that it joined, and
 * cleanup closes it and restores the variable. Cases that need a server they can drop add a
 * StandInBusServer as channel 2.
 */
#include "buspeer.h"
#include "canchannels.h"
#include "canlib.h"
#include "canlibframe.h"
#include "canreceivequeue.h"
#include "standinbusserver.h"

#include <atomic>

#include <QCanBus>
#include <QCanBusDeviceInfo>
#include <QScopeGuard>
#include <QTcpServer>
#include <QtTest>

#include <chrono>
#include <memory>

namespace {

// The bus runs on a port that is free when the test starts, so that neither a running
// program nor another test shares it. Channel 0 is that bus, channel 1 the same bus by
// host name.
QString busUrl;
// The BSENSOR_CAN_CHANNELS value every case starts from. Cases that change the variable are undone
// when init and cleanup write this back.
QByteArray channels;

// Binds port 0 so the system picks a free port, and reports it. The port is released again when
// probe is destroyed, and 0 means listen failed.
quint16 freeLocalPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

constexpr int FrameTimeoutMs = 5000;
// Identifier used only for the handshake frames of initTestCase and joinedBus.
constexpr long SyncId = 0x7FE;
// Buffer size for canGetErrorText. errorTexts checks separately what a smaller buffer gets.
constexpr unsigned TextSize = 300;

QString errorText(int code)
{
    char text[TextSize] = {};
    canGetErrorText(code, text, sizeof text);
    return QString::fromUtf8(text);
}

QCanBusFrame dataFrame(quint32 id, const QByteArray &payload)
{
    return QCanBusFrame(id, payload);
}

// Starts the stand-in bus server and makes the bus it serves channel 2; 0 when it cannot listen.
quint16 listenAsChannel2(StandInBusServer &server)
{
    const quint16 port = server.listen();
    if (port != 0)
        qputenv("BSENSOR_CAN_CHANNELS",
                channels
                    + QStringLiteral(";virtualcan:tcp://127.0.0.1:%1/can0").arg(port).toUtf8());
    return port;
}

int openOnBus(int channel)
{
    // A negative status from canOpenChannel is passed on unchanged. A channel that opens but
    // cannot go on the bus is closed and reported as CanlibErrDevice, which replaces canBusOn's
    // own code.
    const int handle = canOpenChannel(channel, canOPEN_EXCLUSIVE);
    if (handle >= 0 && canBusOn(handle) != CanlibOk) {
        canClose(handle);
        return CanlibErrDevice;
    }
    return handle;
}

// Everything canRead returned for one frame. data holds just dlc bytes.
struct Taken
{
    int status = CanlibOk;
    long id = 0;
    QByteArray data;
    unsigned flags = 0;
};

Taken readOldest(int handle)
{
    Taken t;
    unsigned char data[8] = {};
    unsigned dlc = 0;
    unsigned long time = 0;
    // id and flags land directly in t, and the time is read but not kept. dlc starts at 0, so data
    // stays empty unless canRead sets it.
    t.status = canRead(handle, &t.id, data, &dlc, &t.flags, &time);
    t.data = QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(dlc));
    return t;
}

unsigned queuedFrames(int handle)
{
    unsigned queued = 0;
    // Only the queued count is asked for, and the loss counter is skipped with nullptr. The status
    // is ignored, and queued starts at 0.
    canlibReceiveQueueInfo(handle, &queued, nullptr);
    return queued;
}

} // namespace

// init runs before every slot, so each case starts with channel 0 open and on the bus in m_handle
// and with the peer's list cleared. A case that opens channel 0 exclusively itself therefore gets
// CanlibErrDevice.
class TestCanlib : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void parseEntry_data();
    void parseEntry();
    void channelList_data();
    void channelList();
    void openFailure_data();
    void openFailure();
    void missingSocketCanInterfaceIsAwaited();
    void channelEntry_data();
    void channelEntry();
    void receiveQueue_data();
    void receiveQueue();
    void frameFromBus_data();
    void frameFromBus();

    void framesBothWays();
    void hostNameIsResolved();
    void readByIdentifier_data();
    void readByIdentifier();
    void syncWaitWakesOnFrame();
    void syncWaitTimesOut();
    void receiveNotify();
    void fullQueue_data();
    void fullQueue();
    void extendedFrameIsNoMatchForReadsById();
    void busOffStopsWriting();
    void disappearingDeviceFailsCalls();
    void lostDeviceReconnectsByItself();
    void busOnGivesUpOnUnreachableServer();
    void callsOnTheWorkerThread();
    void busParams();
    void ioControl();
    void handles();
    void errorTexts();

private:
    bool joinedBus(int handle);
    int openBounded(unsigned limit);

    // Created once in initTestCase, shared by every case and destroyed in cleanupTestCase.
    std::unique_ptr<BusPeer> m_peer;
    // Channel 0's handle from init, or -1. cleanup closes it only when it is non-negative, so a
    // case that closes it itself must set it back to -1.
    int m_handle = -1;
};

void TestCanlib::initTestCase()
{
    // Silences the info messages of the virtualcan plugin.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.canbus.plugins.virtualcan.info=false"));
    // The port is chosen once, and both channel entries name it: channel 0 by numeric address,
    // channel 1 as localhost.
    const quint16 busPort = freeLocalPort();
    QVERIFY(busPort != 0);
    busUrl = QStringLiteral("tcp://127.0.0.1:%1/can0").arg(busPort);
    channels = QStringLiteral("virtualcan:%1;virtualcan:tcp://localhost:%2/can0")
                   .arg(busUrl)
                   .arg(busPort)
                   .toUtf8();
    qputenv("BSENSOR_CAN_CHANNELS", channels);
    canInitializeLibrary();
    // The first virtual channel of the process starts the bus server on the layer's
    // worker; the peer opens only after that, so the server does not end up on its thread.
    const int first = openOnBus(0);
    QVERIFY2(first >= 0, qPrintable(errorText(first)));
    m_peer = std::make_unique<BusPeer>(busUrl);
    QString error;
    QVERIFY2(m_peer->start(&error), qPrintable(error));
    // Once a frame of the peer reaches us, the server has registered the peer as well.
    constexpr int Attempts = 25;
    constexpr int AttemptMs = 200;
    int status = CanlibErrTimeout;
    // Up to 25 tries of 200 ms each, about five seconds in all. Each try sends a fresh sync frame,
    // because a frame sent before the server had registered the peer may never reach channel 0.
    for (int i = 0; i < Attempts && status != CanlibOk; ++i) {
        QVERIFY(m_peer->send(dataFrame(SyncId, QByteArray())));
        status = canReadSyncSpecific(first, SyncId, AttemptMs);
    }
    QCOMPARE(status, int(CanlibOk));
    // The probe handle is closed, and init reopens channel 0 for each case.
    QCOMPARE(canClose(first), int(CanlibOk));
}

void TestCanlib::init()
{
    // Restores the channel list, which the previous case may have replaced.
    qputenv("BSENSOR_CAN_CHANNELS", channels);
    m_peer->clear();
    m_handle = openOnBus(0);
    QVERIFY2(m_handle >= 0, qPrintable(errorText(m_handle)));
    // A channel whose join the peer never saw could miss the peer's frames, so the case fails here
    // rather than later.
    if (!joinedBus(m_handle)) {
        canClose(m_handle);
        m_handle = -1;
        QFAIL("the channel did not join the bus");
    }
}

// The bus server takes note of a new station when it reads the station's first line, and
// forwards the frames of others to it only from then on; a frame of the station that
// reached the peer shows that it has.
bool TestCanlib::joinedBus(int handle)
{
    const unsigned char byte = 0;
    // Because of &&, the peer's wait is skipped when the write fails.
    const bool joined = canWrite(handle, SyncId, &byte, 1, 0) == CanlibOk
                        && m_peer->waitForFrameId(SyncId, FrameTimeoutMs);
    // Cleared whether or not the join succeeded, so the sync frame never shows up in a case's
    // waitForFrames.
    m_peer->clear();
    return joined;
}

void TestCanlib::cleanup()
{
    // Closing frees the exclusive channel 0 for the next init.
    if (m_handle >= 0)
        canClose(m_handle);
    m_handle = -1;
    qputenv("BSENSOR_CAN_CHANNELS", channels);
}

void TestCanlib::cleanupTestCase()
{
    // Disconnects and deletes the peer's device on its thread, then joins that thread.
    m_peer.reset();
}

// Each row gives the raw entry and whether it parses. Valid rows also give the plugin and
// interface name expected after trimming.
void TestCanlib::parseEntry_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("plugin");
    QTest::addColumn<QString>("interfaceName");

    QTest::newRow("socketcan") << "socketcan:can0" << true << "socketcan"
                               << "can0";
    // Only the first colon separates plugin from interface, so the colons of a URL stay in the
    // interface name.
    QTest::newRow("url keeps its colons")
        << "virtualcan:tcp://127.0.0.1:35470/can0" << true << "virtualcan"
        << "tcp://127.0.0.1:35470/can0";
    // Blanks at the ends and around the colon are trimmed, but a blank inside either part makes
    // the entry invalid, as the last two rows show.
    QTest::newRow("blanks around") << "  virtualcan : can1 " << true << "virtualcan"
                                   << "can1";
    QTest::newRow("empty") << "" << false << ""
                           << "";
    QTest::newRow("no colon") << "can0" << false << ""
                              << "";
    QTest::newRow("no plugin") << ":can0" << false << ""
                               << "";
    QTest::newRow("no interface") << "socketcan:" << false << ""
                                  << "";
    QTest::newRow("bad plugin name") << "socket can:can0" << false << ""
                                     << "";
    QTest::newRow("blank in interface") << "socketcan:can 0" << false << ""
                                        << "";
}

void TestCanlib::parseEntry()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    CanChannelEntry entry;
    QString error;
    QCOMPARE(parseCanChannelEntry(text, &entry, &error), valid);
    if (valid) {
        QFETCH(QString, plugin);
        QFETCH(QString, interfaceName);
        QCOMPARE(entry.plugin, plugin);
        QCOMPARE(entry.interfaceName, interfaceName);
    } else {
        // An invalid entry must come with a reason.
        QVERIFY(!error.isEmpty());
    }
}

void TestCanlib::channelList_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("interfaces");
    QTest::addColumn<QString>("errorPart");

    // A trailing separator and a blank after a separator are tolerated, and an all-blank value is
    // a valid empty list.
    QTest::newRow("two, trailing separator") << QByteArray("virtualcan:can0; socketcan:can1;")
                                             << true << QStringList{"can0", "can1"} << "";
    QTest::newRow("blank") << QByteArray("  ") << true << QStringList{} << "";
    // Errors count entries from 0, so the second entry is reported as channel 1, with its text
    // quoted.
    QTest::newRow("malformed second")
        << QByteArray("virtualcan:can0;bogus") << false << QStringList{}
        << "channel 1 in BSENSOR_CAN_CHANNELS ('bogus')";
}

void TestCanlib::channelList()
{
    QFETCH(QByteArray, variable);
    QFETCH(bool, valid);
    qputenv("BSENSOR_CAN_CHANNELS", variable);
    // This local list hides the namespace-level channels string inside this function.
    QList<CanChannelEntry> channels;
    QString error;
    QCOMPARE(canChannelList(&channels, &error), valid);
    if (valid) {
        QFETCH(QStringList, interfaces);
        QStringList names;
        for (const CanChannelEntry &entry : channels)
            names.append(entry.interfaceName);
        QCOMPARE(names, interfaces);
    } else {
        QFETCH(QString, errorPart);
        QVERIFY2(error.contains(errorPart), qPrintable(error));
    }
}

void TestCanlib::openFailure_data()
{
    QTest::addColumn<bool>("unset");
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("textPart");

    const QString advice = QStringLiteral(
        "set BSENSOR_CAN_CHANNELS, e.g. virtualcan:can0 or socketcan:can0");
    // The first row removes the variable altogether, and the error then advises setting it.
    QTest::newRow("unset, no interface") << true << QByteArray() << 0 << int(CanlibErrNotFound)
                                         << "no CAN interface found; " + advice;
    QTest::newRow("empty") << false << QByteArray("") << 0 << int(CanlibErrNotFound)
                           << "BSENSOR_CAN_CHANNELS lists no CAN channel";
    // channels lists two entries, so channel 7 is past the end, and the message states the count.
    QTest::newRow("beyond the list")
        << false << channels << 7 << int(CanlibErrNotFound)
        << "CAN channel 7 does not exist: BSENSOR_CAN_CHANNELS lists 2 channels";
    QTest::newRow("negative") << false << channels << -1 << int(CanlibErrNotFound)
                              << "channel numbers start at 0";
    QTest::newRow("malformed entry") << false << QByteArray("virtualcan:can0;bogus") << 0
                                     << int(CanlibErrParameter) << "('bogus') is malformed";
    QTest::newRow("unknown plugin") << false << QByteArray("nosuchplugin:can0") << 0
                                    << int(CanlibErrNotFound) << "'nosuchplugin' of channel 0";
    // The error text is expected to name can0 and can1 when another virtual interface is asked
    // for.
    QTest::newRow("virtual interface out of range")
        << false << QByteArray("virtualcan:can7") << 0 << int(CanlibErrNotFound) << "can0 and can1";
}

void TestCanlib::openFailure()
{
    QFETCH(bool, unset);
    QFETCH(QByteArray, variable);
    QFETCH(int, channel);
    QFETCH(int, status);
    QFETCH(QString, textPart);
    if (unset) {
        // Without the variable, the outcome depends on the machine's SocketCAN interfaces, so this
        // row runs only where there are none.
        if (!QCanBus::instance()->availableDevices(QStringLiteral("socketcan")).isEmpty())
            QSKIP("this machine has SocketCAN interfaces");
        qunsetenv("BSENSOR_CAN_CHANNELS");
    } else {
        qputenv("BSENSOR_CAN_CHANNELS", variable);
    }
    // The returned status is passed to errorText, whose text must carry the detail of this
    // failure.
    QCOMPARE(canOpenChannel(channel, canOPEN_EXCLUSIVE), status);
    const QString text = errorText(status);
    QVERIFY2(text.contains(textPart), qPrintable(text));
}

// An adapter that is not plugged in yet is no reason to refuse the channel: it opens, and its
// device counts as lost until the interface appears (the tests on a real kernel show it
// coming back).
void TestCanlib::missingSocketCanInterfaceIsAwaited()
{
    // Channel 1: other cases keep channel 0 open.
    qputenv("BSENSOR_CAN_CHANNELS", "virtualcan:can0;socketcan:nosuchcan9");
    // Flags 0 open channel 1 without exclusivity.
    const int handle = canOpenChannel(1, 0);
    QVERIFY2(handle >= 0, qPrintable(errorText(handle)));
    auto closeHandle = qScopeGuard([handle] { canClose(handle); });
    // The open succeeds, but going on the bus fails with CanlibErrDevice while the interface is
    // absent.
    QCOMPARE(canBusOn(handle), int(CanlibErrDevice));
    QCOMPARE(canlibDeviceState(handle, nullptr), int(CanlibErrDevice));
    const QString text = errorText(CanlibErrDevice);
    QVERIFY2(text.contains(QStringLiteral("channel 1 (socketcan:nosuchcan9) the SocketCAN "
                                          "interface nosuchcan9 does not exist"))
                 && text.contains(QStringLiteral("connects again by itself")),
             qPrintable(text));
    unsigned char data[8] = {};
    // A write fails the same way while the device counts as lost.
    QCOMPARE(canWrite(handle, 0x123, data, 8, 0), int(CanlibErrDevice));
}

// Entries of the virtual bus, as channel 2 behind the test's own two.
void TestCanlib::channelEntry_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("textPart");

    // Valid rows only need to open: channelEntry never calls canBusOn, so port 35470 need not be
    // served.
    QTest::newRow("interface only") << QByteArray("virtualcan:can1") << int(CanlibOk) << "";
    QTest::newRow("numeric address")
        << QByteArray("virtualcan:tcp://127.0.0.1:35470/can0") << int(CanlibOk) << "";
    QTest::newRow("localhost") << QByteArray("virtualcan:tcp://LocalHost:35470/can1")
                               << int(CanlibOk) << "";
    QTest::newRow("IPv6 loopback")
        << QByteArray("virtualcan:tcp://[::1]:35470/can0") << int(CanlibOk) << "";
    // A URL without a port is accepted.
    QTest::newRow("default port") << QByteArray("virtualcan:tcp://127.0.0.1/can0") << int(CanlibOk)
                                  << "";
    QTest::newRow("port above range")
        << QByteArray("virtualcan:tcp://127.0.0.1:99999/can0") << int(CanlibErrNotFound)
        << "the virtual CAN interface 'tcp://127.0.0.1:99999/can0' is not a valid address "
           "(Invalid port or port number out of range)";
    QTest::newRow("port 0") << QByteArray("virtualcan:tcp://127.0.0.1:0/can0")
                            << int(CanlibErrNotFound) << "names port 0; ports run from 1 to 65535";
    // A wildcard address of either family is refused with CanlibErrNotFound.
    QTest::newRow("any IPv4 address")
        << QByteArray("virtualcan:tcp://0.0.0.0:35470/can0") << int(CanlibErrNotFound)
        << "names the host 0.0.0.0, which stands for any address";
    QTest::newRow("any IPv6 address")
        << QByteArray("virtualcan:tcp://[::]:35470/can0") << int(CanlibErrNotFound)
        << "names the host ::, which stands for any address";
    // A host name other than localhost is refused. The localhost row shows that the name is
    // matched in any case.
    QTest::newRow("host name") << QByteArray("virtualcan:tcp://bus.example:35470/can0")
                               << int(CanlibErrNotFound)
                               << "names the host 'bus.example', which is no numeric address";
    // A control character gives CanlibErrParameter, and the message shows it escaped as \x01
    // rather than raw.
    QTest::newRow("control character")
        << QByteArray("virtualcan:can\x01") << int(CanlibErrParameter)
        << "the interface 'can\\x01' contains control characters";
    // Inside a URL, a control byte makes the whole entry malformed, and the entry is quoted with
    // the byte escaped.
    QTest::newRow("escape sequence in a URL")
        << QByteArray("virtualcan:tcp://127.0.0.1:35470/\x1b[2Jcan0") << int(CanlibErrParameter)
        << "('virtualcan:tcp://127.0.0.1:35470/\\x1b[2Jcan0') is malformed";
}

void TestCanlib::channelEntry()
{
    QFETCH(QByteArray, entry);
    QFETCH(int, status);
    QFETCH(QString, textPart);
    // The entry becomes channel 2, after the two shared ones.
    qputenv("BSENSOR_CAN_CHANNELS", channels + ';' + entry);
    // An exclusive open of channel 2 is free, because init holds only channel 0.
    const int handle = canOpenChannel(2, canOPEN_EXCLUSIVE);
    if (status == CanlibOk) {
        QVERIFY2(handle >= 0, qPrintable(errorText(handle)));
        QCOMPARE(canClose(handle), int(CanlibOk));
        return;
    }
    QCOMPARE(handle, status);
    const QString text = errorText(status);
    QVERIFY2(text.contains(textPart), qPrintable(text));
}

// Operations: +N pushes a standard frame of identifier N, xN an extended one (frames count
// from 0 in push order), o takes the oldest, rN the oldest standard frame of identifier N,
// sN the same dropping older frames, wN marks identifier N wanted, a marks every frame
// wanted, tN sets the clock to N ms (it starts at 0). Each take writes the number of the
// frame taken, "!" when it carries the overrun bit, or "-" when it finds none.
void TestCanlib::receiveQueue_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<QString>("operations");
    QTest::addColumn<QString>("taken");
    QTest::addColumn<int>("dropped");
    QTest::addColumn<int>("discarded");

    QTest::newRow("oldest in order") << 8 << "+1 +2 +1 o o o o"
                                     << "0 1 2 -" << 0 << 0;
    // r2 takes frame 1, the first frame with identifier 2, and leaves 0, 2 and 3 in order for the
    // reads of the oldest.
    QTest::newRow("by identifier leaves the others") << 8 << "+1 +2 +1 +2 r2 o o o o"
                                                     << "1 0 2 3 -" << 0 << 0;
    // s2 finds frame 2 and throws away frames 0 and 1 before it, leaving 3 and 4. Both counters
    // stay 0, so frames skipped this way count neither as dropped nor as discarded.
    QTest::newRow("skip drops older frames of any identifier") << 8 << "+1 +3 +2 +1 +2 s2 o o o"
                                                               << "2 3 4 -" << 0 << 0;
    QTest::newRow("no match leaves the queue") << 8 << "+1 +2 r5 s5 o o"
                                               << "- - 0 1" << 0 << 0;
    // Limit 3: r1 takes frame 0, leaving [1]. +3 and +1 fill the queue to [1 2 3], and the reads
    // of the oldest return 1, 2, 3 and then nothing.
    QTest::newRow("freed places are reused in order") << 3 << "+1 +2 r1 +3 +1 o o o o"
                                                      << "0 1 2 3 -" << 0 << 0;
    // Limit 2: frames 0 and 1 fill the queue. Frame 2 pushes out frame 0 (identifier 1, not
    // wanted) and frame 3 pushes out frame 1, both quietly, so discarded is 2. r3 then takes 2 and
    // 3, and nothing is left.
    QTest::newRow("full queue gives up its oldest, unwanted quietly")
        << 2 << "w3 +1 +2 +3 +3 r3 r3 o r1"
        << "2 3 - -" << 0 << 2;
    // Limit 2: frame 2 pushes out frame 0, whose identifier is wanted, so dropped is 1. Only the
    // first frame taken afterwards, frame 1, carries the overrun bit.
    QTest::newRow("a wanted frame given up is a loss, once") << 2 << "w1 +1 +2 +3 o o o"
                                                             << "1! 2 -" << 1 << 0;
    // Limit 1: frame 1 pushes out the wanted frame 0 (dropped 1). Frame 2 then quietly pushes out
    // frame 1 (discarded 1). The pending overrun bit still reaches frame 2, taken by a plain read
    // of the oldest.
    QTest::newRow("overrun bit goes to the next frame taken by any call") << 1 << "w1 +1 +2 r1 +2 o"
                                                                          << "- 2!" << 1 << 1;
    // Limit 1, with everything wanted: frame 1 pushing out frame 0 counts as a loss.
    QTest::newRow("canRead makes every frame wanted") << 1 << "a +1 +2 o"
                                                      << "1!" << 1 << 0;
    // Interest marked at 0 ms still holds at 59999 ms, so frame 0 pushed out then is dropped. At
    // 60000 ms it has lapsed, so frame 1 goes quietly. Frame 2 carries the overrun bit from the
    // earlier loss.
    QTest::newRow("interest lapses") << 1 << "w1 a t59999 +1 +2 t60000 +3 o"
                                     << "2!" << 1 << 1;
    // r1 passes over the extended frame 0 and takes frame 1. The second r1 finds nothing, and a
    // read of the oldest still returns frame 0.
    QTest::newRow("extended frame is no match for its number") << 8 << "x1 +1 r1 r1 o"
                                                               << "1 - 0" << 0 << 0;
    // Limit 2: frame 2 pushes out the extended frame 0, which counts as discarded even though
    // identifier 1 is wanted, because the wanted mark covers standard frames.
    QTest::newRow("extended frame of a wanted number goes quietly") << 2 << "w1 x1 +2 +3 o o"
                                                                    << "1 2" << 0 << 1;
    // s1 takes frame 2 and drops the frames before it, including the extended frame 0. The
    // extended frame 3 stays for the next read.
    QTest::newRow("skip leaves extended frames behind the target") << 8 << "x1 +2 +1 x1 s1 o o"
                                                                   << "2 3 -" << 0 << 0;
    // Identifiers 100 to 132 asked for in turn: 100 is the one the table forgets.
    QString many;
    for (int id = 100; id <= 132; ++id)
        many += QStringLiteral("w%1 ").arg(id);
    // With limit 1, frame 0 (identifier 100) goes quietly when frame 1 arrives (discarded 1).
    // Frame 1 (identifier 132) counts as a loss when frame 2 arrives (dropped 1), and frame 2
    // carries the overrun bit.
    QTest::newRow("bounded set of wanted identifiers") << 1 << many + "+100 +132 +7 o"
                                                       << "2!" << 1 << 1;
}

void TestCanlib::receiveQueue()
{
    QFETCH(int, limit);
    QFETCH(QString, operations);
    QFETCH(QString, taken);
    QFETCH(int, dropped);
    QFETCH(int, discarded);
    CanReceiveQueue queue(static_cast<std::size_t>(limit));
    unsigned pushed = 0;
    std::int64_t now = 0;
    QStringList results;
    // Splitting skips empty parts, so extra blanks in a row are harmless.
    for (const QString &op : operations.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // For o the number part is empty, and toUInt gives 0, which goes unused.
        const std::uint32_t id = op.mid(1).toUInt();
        const QChar kind = op.at(0);
        if (kind == QLatin1Char('+') || kind == QLatin1Char('x')) {
            CanlibFrame frame;
            frame.id = id;
            frame.flags = kind == QLatin1Char('x') ? unsigned(canMSG_EXT) : 0u;
            frame.dlc = 1;
            // The single data byte is the frame's push number, which is what results record.
            frame.data[0] = static_cast<unsigned char>(pushed++);
            queue.push(frame, now);
            // The queue must never hold more than its limit after any push.
            QVERIFY(queue.size() <= static_cast<std::size_t>(limit));
            continue;
        }
        if (kind == QLatin1Char('w')) {
            queue.markWanted(id, now);
            continue;
        }
        if (kind == QLatin1Char('a')) {
            queue.markAllWanted(now);
            continue;
        }
        if (kind == QLatin1Char('t')) {
            now = op.mid(1).toLongLong();
            continue;
        }
        CanlibFrame frame;
        bool found = false;
        if (op == QLatin1String("o"))
            found = queue.takeOldest(&frame);
        else
            found = queue.takeById(id, kind == QLatin1Char('s'), &frame);
        results.append(found ? QString::number(frame.data[0])
                                   + ((frame.flags & canMSGERR_OVERRUN) ? "!" : "")
                             : QStringLiteral("-"));
    }
    QCOMPARE(results.join(QLatin1Char(' ')), taken);
    // dropped counts wanted frames given up, and discarded counts the unwanted ones.
    QCOMPARE(int(queue.dropped()), dropped);
    QCOMPARE(int(queue.discarded()), discarded);
}

void TestCanlib::frameFromBus_data()
{
    QTest::addColumn<QCanBusFrame>("frame");
    QTest::addColumn<long>("id");
    QTest::addColumn<unsigned>("dlc");
    QTest::addColumn<unsigned>("flags");

    QTest::newRow("data") << dataFrame(0x123, QByteArray::fromHex("0102")) << 0x123L << 2u << 0u;
    QCanBusFrame remote(0x124, QByteArray(3, '\0'));
    remote.setFrameType(QCanBusFrame::RemoteRequestFrame);
    QTest::newRow("remote") << remote << 0x124L << 3u << unsigned(canMSG_RTR);
    QTest::newRow("extended") << dataFrame(0x12345, QByteArray(1, '\1')) << 0x12345L << 1u
                              << unsigned(canMSG_EXT);

    // An error frame maps to identifier 0, with canMSG_ERROR_FRAME plus a flag for the kind of
    // error.
    QCanBusFrame protocol(QCanBusFrame::ErrorFrame);
    protocol.setError(QCanBusFrame::ProtocolViolationError);
    QTest::newRow("protocol error")
        << protocol << 0L << 0u << unsigned(canMSG_ERROR_FRAME | canMSGERR_PROTOCOL);
    QCanBusFrame overflow(QCanBusFrame::ErrorFrame);
    overflow.setError(QCanBusFrame::ControllerError);
    overflow.setPayload(QByteArray::fromHex("0001000000000000"));
    // The eight-byte payload appears as dlc 8, and together with ControllerError it also gives the
    // overrun bit.
    QTest::newRow("controller overflow")
        << overflow << 0L << 8u
        << unsigned(canMSG_ERROR_FRAME | canMSGERR_CONTROLLER | canMSGERR_OVERRUN);
    // An error frame with no error kind set still gets canMSGERR_CONTROLLER.
    QCanBusFrame unnamed(QCanBusFrame::ErrorFrame);
    QTest::newRow("error of no named kind")
        << unnamed << 0L << 0u << unsigned(canMSG_ERROR_FRAME | canMSGERR_CONTROLLER);
}

void TestCanlib::frameFromBus()
{
    QFETCH(QCanBusFrame, frame);
    QFETCH(long, id);
    QFETCH(unsigned, dlc);
    QFETCH(unsigned, flags);
    // 42 is an arbitrary timestamp, which the conversion must pass through unchanged.
    const CanlibFrame converted = canlibFrameFromBus(frame, 42);
    QCOMPARE(long(converted.id), id);
    QCOMPARE(converted.dlc, dlc);
    QCOMPARE(converted.flags, flags);
    QCOMPARE(converted.time, 42UL);
    // Remote and error frames carry no data to compare.
    if (!(flags & (canMSG_RTR | canMSG_ERROR_FRAME)))
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(converted.data), int(dlc)),
                 frame.payload());
}

void TestCanlib::framesBothWays()
{
    const unsigned char bytes[] = {0xDE, 0xAD, 0xBE};
    QCOMPARE(canWrite(m_handle, 0x123, bytes, 3, 0), int(CanlibOk));
    // A remote frame may pass nullptr data with dlc 2, and the peer must see it as a
    // RemoteRequestFrame.
    QCOMPARE(canWrite(m_handle, 0x124, nullptr, 2, canMSG_RTR), int(CanlibOk));
    QCOMPARE(canWrite(m_handle, 0x1ABCDEF, bytes, 1, canMSG_EXT), int(CanlibOk));
    const QList<QCanBusFrame> sent = m_peer->waitForFrames(3, FrameTimeoutMs);
    QCOMPARE(sent.size(), 3);
    QCOMPARE(sent[0].frameId(), 0x123u);
    QCOMPARE(sent[0].payload(), QByteArray::fromHex("DEADBE"));
    QCOMPARE(sent[1].frameId(), 0x124u);
    QCOMPARE(sent[1].frameType(), QCanBusFrame::RemoteRequestFrame);
    QCOMPARE(sent[2].frameId(), 0x1ABCDEFu);
    QVERIFY(sent[2].hasExtendedFrameFormat());

    QVERIFY(m_peer->send(dataFrame(0x321, QByteArray::fromHex("0102030405060708"))));
    QCanBusFrame remote(0x322, QByteArray(4, '\0'));
    remote.setFrameType(QCanBusFrame::RemoteRequestFrame);
    QVERIFY(m_peer->send(remote));
    // The empty 0x7FF frame sent last is the marker: frames arrive in order, so once the wait sees
    // it, all three are queued. The wait does not take the frame, so readOldest still finds 0x7FF
    // third.
    QVERIFY(m_peer->send(dataFrame(0x7FF, QByteArray())));
    QCOMPARE(canReadSyncSpecific(m_handle, 0x7FF, FrameTimeoutMs), int(CanlibOk));

    Taken t = readOldest(m_handle);
    QCOMPARE(t.status, int(CanlibOk));
    QCOMPARE(t.id, 0x321L);
    QCOMPARE(t.data, QByteArray::fromHex("0102030405060708"));
    QCOMPARE(t.flags, 0u);
    t = readOldest(m_handle);
    QCOMPARE(t.id, 0x322L);
    // The remote frame's dlc is 4, from the size of its zero payload.
    QCOMPARE(t.data.size(), 4);
    QCOMPARE(t.flags, unsigned(canMSG_RTR));
    t = readOldest(m_handle);
    QCOMPARE(t.id, 0x7FFL);
    QCOMPARE(t.data.size(), 0);
    // An empty queue gives CanlibErrNoMessage.
    QCOMPARE(readOldest(m_handle).status, int(CanlibErrNoMessage));
}

void TestCanlib::hostNameIsResolved()
{
    // Channel 1 reaches the same bus through localhost, so a frame it writes must reach channel 0
    // through the server.
    const int byName = openOnBus(1);
    QVERIFY2(byName >= 0, qPrintable(errorText(byName)));
    const unsigned char byte = 0x55;
    QCOMPARE(canWrite(byName, 0x42, &byte, 1, 0), int(CanlibOk));
    QCOMPARE(canReadSyncSpecific(m_handle, 0x42, FrameTimeoutMs), int(CanlibOk));
    QCOMPARE(canClose(byName), int(CanlibOk));
}

void TestCanlib::readByIdentifier_data()
{
    QTest::addColumn<bool>("skip");
    QTest::addColumn<QByteArray>("rest");

    // Sent: A1 B1 A2 B2; B1 is taken; rest = data bytes of what canRead finds after.
    QTest::newRow("specific") << false << QByteArray::fromHex("A1A2B2");
    // With skip, A1 also goes, because it was older than B1.
    QTest::newRow("skip") << true << QByteArray::fromHex("A2B2");
}

void TestCanlib::readByIdentifier()
{
    QFETCH(bool, skip);
    QFETCH(QByteArray, rest);
    constexpr long IdA = 0x181;
    constexpr long IdB = 0x182;
    // Both functions have the same signature, so one pointer serves both rows.
    const auto read = skip ? canReadSpecificSkip : canReadSpecific;
    for (const char *hex : {"A1", "B1", "A2", "B2"})
        QVERIFY(m_peer->send(dataFrame(hex[0] == 'A' ? IdA : IdB, QByteArray::fromHex(hex))));
    // Retries until all four frames are queued, because the reads below do not wait.
    QTRY_COMPARE(queuedFrames(m_handle), 4u);

    unsigned char data[8] = {};
    unsigned dlc = 0;
    unsigned flags = 0;
    unsigned long time = 0;
    // An identifier with nothing queued gives CanlibErrNoMessage and must leave all four frames in
    // place.
    QCOMPARE(read(m_handle, 0x555, data, &dlc, &flags, &time), int(CanlibErrNoMessage));
    QCOMPARE(queuedFrames(m_handle), 4u);
    QCOMPARE(read(m_handle, IdB, data, &dlc, &flags, &time), int(CanlibOk));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(data), int(dlc)), QByteArray::fromHex("B1"));

    QByteArray found;
    // Drains the rest in order until canRead reports anything other than CanlibOk.
    for (Taken t = readOldest(m_handle); t.status == CanlibOk; t = readOldest(m_handle))
        found += t.data;
    QCOMPARE(found, rest);
}

void TestCanlib::syncWaitWakesOnFrame()
{
    constexpr int SendDelayMs = 100;
    // Nanoseconds on the steady clock, the scale in which canlibLastDelivery is compared.
    const auto steadyNow = [] {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
    };
    long long delivered = -1;
    // A null output pointer is refused with CanlibErrParameter.
    QCOMPARE(canlibLastDelivery(m_handle, nullptr), int(CanlibErrParameter));
    const long long sentAfter = steadyNow();
    m_peer->sendLater(dataFrame(0x588, QByteArray::fromHex("4B")), SendDelayMs);
    QCOMPARE(canReadSyncSpecific(m_handle, 0x588, FrameTimeoutMs), int(CanlibOk));
    // The moment the frame was queued, which the wait cannot precede.
    QCOMPARE(canlibLastDelivery(m_handle, &delivered), int(CanlibOk));
    // With SendDelayMs at 100, the delivery must come at least 50,000,000 ns after sentAfter. Half
    // the delay leaves room for timer slack while still showing that the frame came from the
    // delayed send.
    QVERIFY(delivered >= sentAfter + SendDelayMs * 1000000LL / 2);
    QVERIFY(delivered <= steadyNow());
    unsigned char data[8] = {};
    unsigned dlc = 0;
    QCOMPARE(canReadSpecific(m_handle, 0x588, data, &dlc, nullptr, nullptr), int(CanlibOk));
    QCOMPARE(data[0], 0x4B);
}

void TestCanlib::syncWaitTimesOut()
{
    QVERIFY(m_peer->send(dataFrame(0x100, QByteArray())));
    // The frame stays queued, because the sync wait does not take it.
    QCOMPARE(canReadSyncSpecific(m_handle, 0x100, FrameTimeoutMs), int(CanlibOk));
    // Frames of other identifiers do not end the wait.
    QCOMPARE(canReadSyncSpecific(m_handle, 0x101, 50), int(CanlibErrTimeout));
}

// Told of every delivery before a waiting reader wakes; not told once the call is withdrawn.
void TestCanlib::receiveNotify()
{
    std::atomic<int> told{0};
    // A captureless lambda converts to the plain function pointer the C API takes, and context
    // carries the counter.
    const auto count = [](void *context) { ++*static_cast<std::atomic<int> *>(context); };
    QCOMPARE(canlibSetReceiveNotify(m_handle, count, &told), int(CanlibOk));
    QVERIFY(m_peer->send(dataFrame(0x588, QByteArray::fromHex("4B"))));
    QCOMPARE(canReadSyncSpecific(m_handle, 0x588, FrameTimeoutMs), int(CanlibOk));
    // A snapshot after the first delivery, which must not change once the notify is withdrawn.
    const int seen = told;
    QVERIFY(seen >= 1);

    QCOMPARE(canlibSetReceiveNotify(m_handle, nullptr, nullptr), int(CanlibOk));
    QVERIFY(m_peer->send(dataFrame(0x589, QByteArray::fromHex("4C"))));
    QCOMPARE(canReadSyncSpecific(m_handle, 0x589, FrameTimeoutMs), int(CanlibOk));
    QCOMPARE(int(told), seen);
    // An invalid handle is refused, even when only clearing the notify.
    QCOMPARE(canlibSetReceiveNotify(-1, nullptr, nullptr), int(CanlibErrInvalidHandle));
}

// Channel 1 reaches the same bus under another channel number, with a small queue.
int TestCanlib::openBounded(unsigned limit)
{
    // The limit is set just around openOnBus and removed straight after, so later opens do not see
    // it.
    qputenv("BSENSOR_CANLIB_QUEUE_LIMIT", QByteArray::number(limit));
    const int handle = openOnBus(1);
    qunsetenv("BSENSOR_CANLIB_QUEUE_LIMIT");
    // The join is checked through the peer as in init, so that the frames sent next are forwarded
    // to this station.
    if (handle >= 0 && !joinedBus(handle)) {
        canClose(handle);
        return CanlibErrDevice;
    }
    return handle;
}

// The reader asks once (finding nothing), then frames arrive while it does not read:
// first `foreign` frames of an identifier nobody asks for, then `wanted` frames of the
// identifier it asked for (with canRead, every frame is wanted). Each frame carries its
// place in that order as its data byte.
void TestCanlib::fullQueue_data()
{
    QTest::addColumn<bool>("plainReader");
    QTest::addColumn<int>("foreign");
    QTest::addColumn<int>("wanted");
    QTest::addColumn<QString>("read");
    QTest::addColumn<unsigned long>("dropped");
    QTest::addColumn<unsigned long>("discarded");

    // Limit 8: foreign frames 0 to 7 fill the queue. Foreign frames 8 to 19 and wanted frames 20
    // to 24 each push out the oldest foreign frame, 17 in all, leaving 17 to 24. The reader takes
    // only the wanted ones.
    QTest::newRow("foreign flood gives way to wanted frames")
        << false << 20 << 5 << "20 21 22 23 24" << 0UL << 17UL;
    QTest::newRow("wanted backlog keeps the newest, as a loss")
        << false << 0 << 12 << "4! 5 6 7 8 9 10 11" << 4UL << 0UL;
    // Twelve frames in a queue of 8 push out foreign frames 0 to 3 (discarded 4). Foreign frames 4
    // and 5 stay behind the wanted 6 to 11.
    QTest::newRow("foreign and wanted mixed") << false << 6 << 6 << "6 7 8 9 10 11" << 0UL << 4UL;
    // The same 12 frames all count as wanted, so frames 0 to 3 are a loss, and the foreign frames
    // 4 and 5 are read as well.
    QTest::newRow("canRead wants every frame")
        << true << 6 << 6 << "4! 5 6 7 8 9 10 11" << 4UL << 0UL;
}

void TestCanlib::fullQueue()
{
    QFETCH(bool, plainReader);
    QFETCH(int, foreign);
    QFETCH(int, wanted);
    QFETCH(QString, read);
    QFETCH(unsigned long, dropped);
    QFETCH(unsigned long, discarded);
    constexpr unsigned Limit = 8;
    constexpr long ForeignId = 0x181;
    constexpr long WantedId = 0x598;
    const int bounded = openBounded(Limit);
    QVERIFY2(bounded >= 0, qPrintable(errorText(bounded)));
    const auto closeBounded = qScopeGuard([bounded] { canClose(bounded); });

    unsigned char data[8] = {};
    unsigned dlc = 0;
    unsigned flags = 0;
    const auto take = [&] {
        return plainReader ? canRead(bounded, nullptr, data, &dlc, &flags, nullptr)
                           : canReadSpecific(bounded, WantedId, data, &dlc, &flags, nullptr);
    };
    // The first take finds nothing, but it marks WantedId as wanted, or every frame for canRead.
    QCOMPARE(take(), int(CanlibErrNoMessage));
    int sent = 0;
    // Each frame's data byte is its place in the sending order, counted by sent across both loops.
    for (int i = 0; i < foreign; ++i, ++sent)
        QVERIFY(m_peer->send(dataFrame(ForeignId, QByteArray(1, char(sent)))));
    for (int i = 0; i < wanted; ++i, ++sent)
        QVERIFY(m_peer->send(dataFrame(WantedId, QByteArray(1, char(sent)))));
    unsigned queued = 0;
    unsigned long lost = 0;
    unsigned long given = 0;
    // The comma operator fetches the counters on each try and then tests their sum. The retry ends
    // once every sent frame counts as queued, lost or given up, so the counters are final before
    // they are compared.
    QTRY_VERIFY((canlibReceiveQueueInfo(bounded, &queued, &lost, &given),
                 queued + lost + given == unsigned(sent)));
    QCOMPARE(lost, dropped);
    QCOMPARE(given, discarded);

    // The data byte of each frame taken, "!" when it carries the overrun bit.
    QStringList found;
    // Loops until no matching frame is left. With canReadSpecific, foreign frames stay behind.
    while (take() == CanlibOk)
        found.append(QString::number(data[0]) + ((flags & canMSGERR_OVERRUN) ? "!" : ""));
    QCOMPARE(found.join(QLatin1Char(' ')), read);

    // Once the flood is over, the next wanted frame comes through at once.
    QVERIFY(m_peer->send(dataFrame(WantedId, QByteArray(1, '\x55'))));
    QCOMPARE(canReadSyncSpecific(bounded, WantedId, FrameTimeoutMs), int(CanlibOk));
    QCOMPARE(canReadSpecific(bounded, WantedId, data, &dlc, &flags, nullptr), int(CanlibOk));
    QCOMPARE(data[0], 0x55);
    // The overrun bit went with the first frame taken, so it must not appear again.
    QVERIFY(!(flags & canMSGERR_OVERRUN));
}

void TestCanlib::extendedFrameIsNoMatchForReadsById()
{
    constexpr long Id = 0x098;
    constexpr long MarkerId = 0x099;
    QCanBusFrame extended(Id, QByteArray::fromHex("E1"));
    extended.setExtendedFrameFormat(true);
    QVERIFY(m_peer->send(extended));
    QVERIFY(m_peer->send(dataFrame(MarkerId, QByteArray())));
    // Frames arrive in order: once the marker is there, so is the extended frame.
    QCOMPARE(canReadSyncSpecific(m_handle, MarkerId, FrameTimeoutMs), int(CanlibOk));

    unsigned char data[8] = {};
    unsigned dlc = 0;
    unsigned flags = 0;
    // A zero timeout returns at once, and the queued extended frame with the same number does not
    // satisfy the wait.
    QCOMPARE(canReadSyncSpecific(m_handle, Id, 0), int(CanlibErrTimeout));
    QCOMPARE(canReadSpecific(m_handle, Id, data, &dlc, &flags, nullptr), int(CanlibErrNoMessage));
    QCOMPARE(canReadSpecificSkip(m_handle, Id, data, &dlc, &flags, nullptr),
             int(CanlibErrNoMessage));
    // 0x12345 lies outside the standard range, so a read by identifier refuses it outright.
    QCOMPARE(canReadSpecific(m_handle, 0x12345, data, &dlc, &flags, nullptr),
             int(CanlibErrParameter));
    QVERIFY2(errorText(CanlibErrParameter).contains("standard frames only"),
             qPrintable(errorText(CanlibErrParameter)));
    // 0x800 is the first value past 0x7FF, and the sync wait refuses it as well.
    QCOMPARE(canReadSyncSpecific(m_handle, 0x800, 0), int(CanlibErrParameter));

    // The extended frame is still first in the queue, untouched by the failed reads by identifier.
    const Taken t = readOldest(m_handle);
    QCOMPARE(t.status, int(CanlibOk));
    QCOMPARE(t.id, Id);
    QCOMPARE(t.flags, unsigned(canMSG_EXT));
    QCOMPARE(t.data, QByteArray::fromHex("E1"));
}

void TestCanlib::busOffStopsWriting()
{
    const unsigned char byte = 1;
    QCOMPARE(canBusOff(m_handle), int(CanlibOk));
    QCOMPARE(canWrite(m_handle, 0x10, &byte, 1, 0), int(CanlibErrNotOnBus));
    QVERIFY(errorText(CanlibErrNotOnBus).contains("off the bus"));
    // A sync wait while off the bus fails with CanlibErrNotOnBus rather than CanlibErrTimeout.
    QCOMPARE(canReadSyncSpecific(m_handle, 0x10, FrameTimeoutMs), int(CanlibErrNotOnBus));

    QCOMPARE(canBusOn(m_handle), int(CanlibOk));
    QCOMPARE(canWrite(m_handle, 0x11, &byte, 1, 0), int(CanlibOk));
    // Only one frame may arrive, and it must be 0x11: the 0x10 frame refused while off the bus
    // never reached the peer.
    const QList<QCanBusFrame> sent = m_peer->waitForFrames(1, FrameTimeoutMs);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].frameId(), 0x11u);
}

void TestCanlib::disappearingDeviceFailsCalls()
{
    // Destroyed at the end of the case, after the handle has been closed.
    StandInBusServer server;
    const quint16 port = listenAsChannel2(server);
    QVERIFY(port != 0);
    const int handle = openOnBus(2);
    QVERIFY2(handle >= 0, qPrintable(errorText(handle)));
    // Waits until the layer's client has connected, so the drop below has a client to close.
    QTRY_COMPARE(server.clientCount(), 1);

    // A reader waiting for a frame learns of the loss instead of waiting out its time.
    server.dropClientsLater(100);
    // 60000 ms is far longer than the 100 ms drop delay, so CanlibErrDevice shows that the loss
    // ended the wait.
    QCOMPARE(canReadSyncSpecific(handle, 0x1, 60000), int(CanlibErrDevice));
    const QString text = errorText(CanlibErrDevice);
    QVERIFY2(text.contains("channel 2") && text.contains("disconnected"), qPrintable(text));
    const unsigned char byte = 1;
    QCOMPARE(canWrite(handle, 0x10, &byte, 1, 0), int(CanlibErrDevice));
    QCOMPARE(readOldest(handle).status, int(CanlibErrDevice));

    // Going on the bus again connects a fresh device.
    QCOMPARE(canBusOn(handle), int(CanlibOk));
    QCOMPARE(canWrite(handle, 0x10, &byte, 1, 0), int(CanlibOk));
    QCOMPARE(canClose(handle), int(CanlibOk));
}

void TestCanlib::lostDeviceReconnectsByItself()
{
    StandInBusServer server;
    const quint16 port = listenAsChannel2(server);
    QVERIFY(port != 0);
    const int handle = openOnBus(2);
    QVERIFY2(handle >= 0, qPrintable(errorText(handle)));
    unsigned long reconnects = 0;
    QCOMPARE(canlibDeviceState(handle, &reconnects), int(CanlibOk));
    QCOMPARE(reconnects, 0UL);

    // The server is still there: a fresh device connects without canBusOn, same handle.
    server.dropClientsLater(0);
    // Allows four times the largest reconnect delay for exactly one reconnect to be counted.
    QTRY_VERIFY_WITH_TIMEOUT(canlibDeviceState(handle, &reconnects) == CanlibOk && reconnects == 1,
                             4 * canlibReconnectMaxDelayMs);
    const unsigned char byte = 1;
    QCOMPARE(canWrite(handle, 0x10, &byte, 1, 0), int(CanlibOk));

    // Lost again and closed while the next try is pending: the try must find nothing.
    server.dropClientsLater(0);
    // Waits until the device counts as lost again, so that the close comes while a reconnect is
    // pending.
    QTRY_COMPARE(canlibDeviceState(handle, nullptr), int(CanlibErrDevice));
    QCOMPARE(canClose(handle), int(CanlibOk));
    // Twice the first reconnect delay gives the pending try time to run. It must not bring the
    // closed handle back.
    QTest::qWait(2 * canlibReconnectFirstDelayMs);
    QCOMPARE(canlibDeviceState(handle, nullptr), int(CanlibErrInvalidHandle));
}

void TestCanlib::busOnGivesUpOnUnreachableServer()
{
    // 192.0.2.0/24 is reserved for documentation: nothing answers there.
    qputenv("BSENSOR_CAN_CHANNELS", "virtualcan:can1;virtualcan:tcp://192.0.2.1:35491/can0");
    // Channel 1 is the unreachable entry. Channel 0 here is a plain interface name.
    const int handle = canOpenChannel(1, canOPEN_EXCLUSIVE);
    QVERIFY2(handle >= 0, qPrintable(errorText(handle)));
    QCOMPARE(canBusOn(handle), int(CanlibErrDevice));
    QVERIFY2(errorText(CanlibErrDevice).contains("did not connect within"),
             qPrintable(errorText(CanlibErrDevice)));
    const unsigned char byte = 1;
    // After the failed canBusOn, the channel counts as off the bus, not as a lost device, so a
    // write gives CanlibErrNotOnBus.
    QCOMPARE(canWrite(handle, 0x10, &byte, 1, 0), int(CanlibErrNotOnBus));
    QCOMPARE(canClose(handle), int(CanlibOk));
}

// Objects on the layer's worker (a simulated node, say) use the layer from there: no call
// may wait for the worker, which is the caller itself.
void TestCanlib::callsOnTheWorkerThread()
{
    QObject onWorker;
    // Moving the helper to canlibIoThread makes invokeMethod run the lambdas on the layer's
    // worker.
    onWorker.moveToThread(canlibIoThread());
    int handle = -1;
    // Each result starts at a value the checks reject, so a lambda that did not run fails the
    // case.
    int busOn = CanlibErrParameter;
    int sync = CanlibErrParameter;
    QMetaObject::invokeMethod(
        &onWorker,
        [&] {
            // Channel 1 is used because init holds channel 0 exclusively.
            handle = canOpenChannel(1, canOPEN_EXCLUSIVE);
            busOn = canBusOn(handle);
            sync = canReadSyncSpecific(handle, 0x5, FrameTimeoutMs);
        },
        Qt::BlockingQueuedConnection);
    QVERIFY2(handle >= 0, qPrintable(errorText(handle)));
    QCOMPARE(busOn, int(CanlibOk));
    // Waiting there would stop the very thread that delivers frames: it answers at once.
    QCOMPARE(sync, int(CanlibErrTimeout));

    int written = CanlibErrParameter;
    const unsigned char byte = 0x77;
    // The write is retried from the worker until it returns CanlibOk, and invokeMethod's own
    // result must be true as well.
    QTRY_VERIFY(QMetaObject::invokeMethod(
                    &onWorker, [&] { written = canWrite(handle, 0x77, &byte, 1, 0); },
                    Qt::BlockingQueuedConnection)
                && written == CanlibOk);
    QVERIFY(m_peer->waitForFrameId(0x77, FrameTimeoutMs));
    int closed = CanlibErrParameter;
    QThread *testThread = QThread::currentThread();
    QMetaObject::invokeMethod(
        &onWorker,
        [&] {
            closed = canClose(handle);
            // moveToThread must be called from the object's current thread, so the helper is moved
            // back here, before it is destroyed on the test thread.
            onWorker.moveToThread(testThread);
        },
        Qt::BlockingQueuedConnection);
    QCOMPARE(closed, int(CanlibOk));
}

void TestCanlib::busParams()
{
    // 125000 bit/s is accepted, while 0 and 1000001 bit/s are refused, so the upper limit lies
    // below 1000001.
    QCOMPARE(canSetBusParams(m_handle, 125000, 13, 2, 1, 0, 0), int(CanlibOk));
    QCOMPARE(canSetBusParams(m_handle, 0, 13, 2, 1, 0, 0), int(CanlibErrParameter));
    QVERIFY2(errorText(CanlibErrParameter).contains("bit rate 0 bit/s is out of range"),
             qPrintable(errorText(CanlibErrParameter)));
    QCOMPARE(canSetBusParams(m_handle, 1000001, 13, 2, 1, 0, 0), int(CanlibErrParameter));
}

void TestCanlib::ioControl()
{
    QCOMPARE(canIoCtl(m_handle, canIOCTL_FLUSH_TX_BUFFER, nullptr, 0), int(CanlibOk));
    // An unknown function code, here 99, is refused.
    QCOMPARE(canIoCtl(m_handle, 99, nullptr, 0), int(CanlibErrParameter));
}

void TestCanlib::handles()
{
    const unsigned char byte = 0;
    // 9999 is expected to be no open handle.
    QCOMPARE(canWrite(9999, 0x1, &byte, 1, 0), int(CanlibErrInvalidHandle));
    // 0x800 is beyond the standard range of a write without canMSG_EXT, and dlc 9 is beyond 8.
    QCOMPARE(canWrite(m_handle, 0x800, &byte, 1, 0), int(CanlibErrParameter));
    QCOMPARE(canWrite(m_handle, 0x1, &byte, 9, 0), int(CanlibErrParameter));
    // One exclusive user per channel.
    QCOMPARE(canOpenChannel(0, canOPEN_EXCLUSIVE), int(CanlibErrDevice));
    QVERIFY(errorText(CanlibErrDevice).contains("already open"));

    const int closed = m_handle;
    QCOMPARE(canClose(closed), int(CanlibOk));
    // Set back before the checks, so cleanup does not close the handle a second time.
    m_handle = -1;
    QCOMPARE(readOldest(closed).status, int(CanlibErrInvalidHandle));
    QCOMPARE(canClose(closed), int(CanlibErrInvalidHandle));
}

void TestCanlib::errorTexts()
{
    QCOMPARE(errorText(CanlibOk), QStringLiteral("No error"));
    // An unknown code still gets a text that quotes the number.
    QVERIFY(errorText(-42).contains("-42"));
    QSet<QString> texts;
    // Codes are negative, and CanlibErrParameter is the one nearest 0. Every code from there down
    // to CanlibErrNotInitialized must have a text of its own, so the set's size equals the count
    // of codes.
    for (int code = CanlibErrParameter; code >= CanlibErrNotInitialized; --code)
        texts.insert(errorText(code));
    QCOMPARE(texts.size(), CanlibErrParameter - CanlibErrNotInitialized + 1);

    char small[5];
    QCOMPARE(canGetErrorText(CanlibOk, small, sizeof small), int(CanlibOk));
    // A five-byte buffer holds four characters plus the terminator, and the cut text still reports
    // CanlibOk.
    QCOMPARE(QByteArray(small), QByteArray("No e"));
    // A null buffer is refused, whatever the size.
    QCOMPARE(canGetErrorText(CanlibOk, nullptr, 10), int(CanlibErrParameter));
}

// Runs the tests without a GUI application. The moc include supplies the Q_OBJECT code for a class
// defined in this source file.
QTEST_GUILESS_MAIN(TestCanlib)
#include "tst_canlib.moc"
