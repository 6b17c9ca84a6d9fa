/*
 * Tests the simulated node over a virtual CAN bus: one node runner and one bus peer are started
 * once for the whole run, and init() gives every case the fixture layout, no faults, a stopped
 * readout and an empty receive queue. Most cases send SDO requests through exchange() and compare
 * the reply byte for byte with one built by the Sdo helpers, then read the module table back with
 * tableOverBus() to see what a request changed. Other cases drive the node's command interpreter
 * through the runner, watch the measurement and emergency streams, parse layout JSON, and run the
 * simulator program with bad command lines to check its exit code and error text.
 */
#include "buspeer.h"
#include "cobid.h"

#include "dtrxcommandinterpreter.h"
#include "dtrxlayout.h"
#include "dtrxnode.h"
#include "dtrxnoderunner.h"
#include "measurement.h"
#include "objectindex.h"
#include "sdo.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

// Lets DtrxFaults be a column of faults_data().
Q_DECLARE_METATYPE(DtrxFaults)

namespace {

// A bus of our own on a port nobody listens on now, so that nothing else on the machine
// (another run of these tests included) talks on it.
QString freeBusInterface()
{
    // Port 0 makes the system choose a free port; the probe closes when it goes out of scope, so
    // the port is only known to be free at that moment. An empty result is rejected by
    // initTestCase().
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return QString();
    return QStringLiteral("tcp://127.0.0.1:%1/can0").arg(probe.serverPort());
}
constexpr int NodeId = 24;
constexpr quint32 NmtId = CobId::Nmt;
// Each identifier is its base plus the node's id, so take() and takeAll() pick up only frames of
// node 24.
constexpr quint32 EmergencyId = CobId::Emergency + NodeId;
constexpr quint32 MeasurementId = CobId::TxPdo4 + NodeId;
constexpr quint32 SdoReplyId = CobId::SdoResponse + NodeId;
constexpr quint32 SdoRequestId = CobId::SdoRequest + NodeId;
constexpr quint32 BootupId = CobId::ErrorControl + NodeId;
// The node's objects, named short for the tables.
constexpr quint16 Version = ObjectIndex::FirmwareVersion;
constexpr quint16 Table = ObjectIndex::ModuleTable;
constexpr quint16 String = ObjectIndex::ModuleString;
constexpr quint16 Pdo = ObjectIndex::TxPdo4Communication;
constexpr quint16 ProbeAll = ObjectIndex::ProbeAll;
constexpr quint16 ProbeOne = ObjectIndex::ProbeOne;
constexpr quint16 Remove = ObjectIndex::Remove;
constexpr int ReplyTimeoutMs = 5000;
// How long a case waits to show that nothing more arrives.
constexpr int SilenceMs = 400;
// At most 50 attempts of 100 ms each, so the node has about 5 s to be heard.
constexpr int HandshakeAttempts = 50;
constexpr int HandshakeWaitMs = 100;

QByteArray bytes(std::initializer_list<int> values)
{
    // Each value is cut to one byte, so {129, 24} gives the two bytes 0x81 0x18.
    QByteArray result;
    for (int value : values)
        result.append(char(value));
    return result;
}

// An 8-byte SDO frame with any command byte, for requests no client should send.
QByteArray rawSdo(int command, quint16 index, int subIndex)
{
    // Starts from a well-formed upload request so index and sub-index are laid out as usual; only
    // the command byte is replaced.
    QByteArray frame = Sdo::uploadRequest(index, quint8(subIndex));
    frame[Sdo::CommandByte] = char(command);
    return frame;
}

quint16 status(int address)
{
    // Each module has its own status object at the base plus its address, so module 9's status is
    // at the base plus 9.
    return quint16(ObjectIndex::ModuleStatusBase + address);
}

QByteArray upload(quint16 index, int subIndex)
{
    return Sdo::uploadRequest(index, quint8(subIndex));
}

QByteArray download(quint16 index, int subIndex, quint32 value, int size)
{
    return Sdo::downloadRequest(index, quint8(subIndex), value, size);
}

QByteArray uploadReply(quint16 index, int subIndex, quint32 value, int size)
{
    return Sdo::uploadReply(index, quint8(subIndex), value, size);
}

QByteArray confirm(quint16 index, int subIndex)
{
    return Sdo::downloadReply(index, quint8(subIndex));
}

QByteArray sdoAbort(quint16 index, int subIndex, quint32 code)
{
    return Sdo::abortFrame(index, quint8(subIndex), code);
}

qint32 rawValue(const QByteArray &payload)
{
    return Measurement::decodeValue(reinterpret_cast<const unsigned char *>(payload.constData())
                                    + Measurement::ValueByte);
}

DtrxModule module(int address, int string, int status = 0)
{
    DtrxModule m;
    m.address = address;
    m.string = string;
    m.status = status;
    return m;
}

// Three modules at 5, 9 and 2 on strings 1, 0 and 1, one more connected at 30; short delays.
DtrxLayout fixtureLayout()
{
    DtrxLayout layout;
    // Module 9 starts with status 0x10, the value moduleEmergency() sees changed or kept; address
    // 30 is connected but not listed, so only a probe puts it in the table.
    layout.modules = {module(5, 1), module(9, 0, 0x10), module(2, 1)};
    layout.spares = {module(30, 3)};
    layout.timings.bootupDelayMs = 100;
    layout.timings.probeAllDelayMs = 100;
    layout.timings.probeOneDelayMs = 20;
    layout.timings.intervalScale = 0.05;
    return layout;
}

QString sourceLayoutDir()
{
    return QStringLiteral(BSENSOR_SIM_LAYOUT_DIR);
}

} // namespace

class TestSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void sdoObjects_data();
    void sdoObjects();
    void readoutStream();
    void nmtReset_data();
    void nmtReset();
    void probeAndRemove_data();
    void probeAndRemove();
    void moduleEmergency_data();
    void moduleEmergency();
    void emergencyFlood();
    void faults_data();
    void faults();
    void commands_data();
    void commands();
    void setReadings();
    void layoutParsing_data();
    void layoutParsing();
    void shippedLayouts_data();
    void shippedLayouts();
    void commandLine_data();
    void commandLine();

private:
    QByteArray exchange(const QByteArray &request);
    QList<int> tableOverBus();

    std::unique_ptr<DtrxNodeRunner> m_runner;
    std::unique_ptr<BusPeer> m_peer;
    QTemporaryDir m_files;
};

void TestSim::initTestCase()
{
    // Silences the virtual CAN plugin's info messages for the whole run.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.canbus.plugins.virtualcan.info=false"));
    DtrxNodeConfig config;
    const QString busInterface = freeBusInterface();
    QVERIFY(!busInterface.isEmpty());
    config.channel = QStringLiteral("virtualcan:") + busInterface;
    config.nodeId = NodeId;
    config.layout = fixtureLayout();
    // The node opens first, so the bus lives on the CAN layer's thread for the whole run.
    m_runner = std::make_unique<DtrxNodeRunner>();
    QString error;
    QVERIFY2(m_runner->start(config, &error), qPrintable(error));
    QVERIFY(m_runner->waitJoined(ReplyTimeoutMs));

    m_peer = std::make_unique<BusPeer>(busInterface);
    QVERIFY2(m_peer->start(&error, ReplyTimeoutMs), qPrintable(error));
    // Both ends register with the bus asynchronously; ask until the node is heard.
    bool heard = false;
    // Each attempt asks for the firmware version and waits 100 ms; the loop stops at the first
    // reply on the node's SDO reply identifier.
    for (int attempt = 0; attempt < HandshakeAttempts && !heard; ++attempt) {
        QVERIFY(m_peer->send(SdoRequestId, upload(Version, 0)));
        heard = m_peer->take(SdoReplyId, HandshakeWaitMs).has_value();
    }
    QVERIFY2(heard, "the simulated node does not answer on the bus");
}

void TestSim::init()
{
    QString error;
    // Every case starts without faults and with the fixture layout, whatever the previous case
    // left behind.
    QVERIFY2(m_runner->setFaults(DtrxFaults(), &error), qPrintable(error));
    QVERIFY2(m_runner->setLayout(fixtureLayout(), &error), qPrintable(error));
    // An event timer of 0 stops the readout stream, as readoutStream() checks.
    m_runner->call([](DtrxNode &node) { node.setEventTimerSeconds(0); });
    // Drops frames left over from the previous case so they are not taken as replies in this one.
    m_peer->clear();
}

void TestSim::cleanupTestCase()
{
    m_peer.reset();
    m_runner.reset();
}

QByteArray TestSim::exchange(const QByteArray &request)
{
    // Stale replies are dropped first, so the frame taken next answers this request; a failed send
    // or a timeout gives an empty array, which matches no expected reply.
    m_peer->takeAll(SdoReplyId);
    if (!m_peer->send(SdoRequestId, request))
        return QByteArray();
    const std::optional<QCanBusFrame> reply = m_peer->take(SdoReplyId, ReplyTimeoutMs);
    return reply ? reply->payload() : QByteArray();
}

QList<int> TestSim::tableOverBus()
{
    QList<int> addresses;
    // Sub-index 0 holds the number of entries; sub-indices 1 up to that number hold the addresses
    // in table order.
    const QByteArray total = exchange(upload(Table, 0));
    // A valid answer is an 8-byte upload-initiate reply whose command byte says one data byte
    // follows.
    const auto isByteReply = [](const QByteArray &frame) {
        const quint8 command = Sdo::decode(frame).command;
        return frame.size() == Sdo::FrameLength
               && (command & Sdo::CommandSpecifierMask) == Sdo::ServerUploadInitiate
               && Sdo::indicatedSize(command) == 1;
    };
    // {-1} matches no table a case expects, so a bad total fails the comparison.
    if (!isByteReply(total))
        return {-1};
    // With the fixture layout the total is 3, so sub-indices 1, 2 and 3 are read and give {5, 9,
    // 2}.
    for (int i = 1; i <= quint8(total.at(Sdo::DataByte)); ++i) {
        const QByteArray answer = exchange(upload(Table, i));
        // An entry not answered as a byte becomes -1 instead of ending the read, so the comparison
        // shows where it went wrong.
        addresses.append(isByteReply(answer) ? quint8(answer.at(Sdo::DataByte)) : -1);
    }
    return addresses;
}

void TestSim::sdoObjects_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("version, sub 0") << upload(Version, 0) << uploadReply(Version, 0, 0x4C56414D, 4);
    QTest::newRow("version, sub 1") << upload(Version, 1) << uploadReply(Version, 1, 0x30333130, 4);
    QTest::newRow("version, sub 2")
        << upload(Version, 2) << sdoAbort(Version, 2, Sdo::AbortNoSubIndex);
    // The fixture lists 5, 9 and 2 in that order, so the total is 3, entry 1 is 5 and entry 3 is
    // 2; entry 4 is past the total and is aborted.
    QTest::newRow("total") << upload(Table, 0) << uploadReply(Table, 0, 3, 1);
    QTest::newRow("first address") << upload(Table, 1) << uploadReply(Table, 1, 5, 1);
    QTest::newRow("last address") << upload(Table, 3) << uploadReply(Table, 3, 2, 1);
    QTest::newRow("address past the total")
        << upload(Table, 4) << sdoAbort(Table, 4, Sdo::AbortNoSubIndex);
    QTest::newRow("string of 9") << upload(String, 9) << uploadReply(String, 9, 0, 1);
    QTest::newRow("string of 2") << upload(String, 2) << uploadReply(String, 2, 1, 1);
    // A spare is connected but not in the table, so its string and status objects do not exist.
    QTest::newRow("string of a spare")
        << upload(String, 30) << sdoAbort(String, 30, Sdo::AbortNoSubIndex);
    QTest::newRow("status of 9") << upload(status(9), 0) << uploadReply(status(9), 0, 0x10, 2);
    QTest::newRow("status of 5") << upload(status(5), 0) << uploadReply(status(5), 0, 0, 2);
    QTest::newRow("status of a spare")
        << upload(status(30), 0) << sdoAbort(status(30), 0, Sdo::AbortNoObject);
    QTest::newRow("unknown object") << upload(0x1234, 0) << sdoAbort(0x1234, 0, Sdo::AbortNoObject);
    QTest::newRow("write to the table")
        << download(Table, 0, 7, 1) << sdoAbort(Table, 0, Sdo::AbortWriteReadOnly);
    // Transmission type 0xFF is accepted and 0xF5 is refused as out of range.
    QTest::newRow("transmission type") << download(Pdo, 2, 0xFF, 1) << confirm(Pdo, 2);
    QTest::newRow("reserved transmission type")
        << download(Pdo, 2, 0xF5, 1) << sdoAbort(Pdo, 2, Sdo::AbortValueRange);
    // The event timer is a 2-byte entry, so a 1-byte download is refused and a read after init()
    // gives 0.
    QTest::newRow("event timer as one byte")
        << download(Pdo, 5, 1, 1) << sdoAbort(Pdo, 5, Sdo::AbortLengthMismatch);
    QTest::newRow("event timer read") << upload(Pdo, 5) << uploadReply(Pdo, 5, 0, 2);
    QTest::newRow("segmented download")
        << rawSdo(0x21, Pdo, 5) << sdoAbort(Pdo, 5, Sdo::AbortCommandSpecifier);
    QTest::newRow("unknown command")
        << rawSdo(0xE0, Table, 0) << sdoAbort(Table, 0, Sdo::AbortCommandSpecifier);
}

void TestSim::sdoObjects()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    // Compared as spaced hex so a failure prints the bytes of both frames.
    QCOMPARE(exchange(request).toHex(' '), reply.toHex(' '));
}

void TestSim::readoutStream()
{
    // Transmission type 0xFF and an event timer of 1 start the stream; once three cycles are
    // counted, an event timer of 0 stops it.
    QCOMPARE(exchange(download(Pdo, 2, 0xFF, 1)), confirm(Pdo, 2));
    QCOMPARE(exchange(download(Pdo, 5, 1, 2)), confirm(Pdo, 5));
    QTRY_VERIFY_WITH_TIMEOUT(m_runner->counters().cyclesSent >= 3, ReplyTimeoutMs);
    QCOMPARE(exchange(download(Pdo, 5, 0, 2)), confirm(Pdo, 5));
    QVERIFY(!m_runner->call([](DtrxNode &node) { return node.isReadoutRunning(); }));

    // The frames of each cycle: ascending addresses, channels 0..3, so the last frame of a
    // cycle is the temperature of the highest address.
    QList<QPair<int, int>> cycle;
    for (int address : {2, 5, 9}) {
        for (int channel = 0; channel < 4; ++channel)
            cycle.append({address, channel});
    }
    // Frames still on their way when the stop was confirmed are in the queue by now: the
    // node sends a whole cycle at once, before it handles the next request.
    const QList<QCanBusFrame> frames = m_peer->takeAll(MeasurementId);
    // At least the three counted cycles, and only whole cycles of 12 frames each (three modules by
    // four channels).
    QVERIFY(frames.size() >= 3 * cycle.size());
    QCOMPARE(frames.size() % cycle.size(), 0);
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const QByteArray payload = frames.at(i).payload();
        // Six bytes: address, channel, a zero byte, then the value that rawValue() decodes.
        QCOMPARE(payload.size(), 6);
        const QPair<int, int> expected = cycle.at(i % cycle.size());
        QCOMPARE(int(quint8(payload.at(0))), expected.first);
        QCOMPARE(int(quint8(payload.at(1))), expected.second);
        QCOMPARE(int(payload.at(2)), 0);
        const qint32 value = rawValue(payload);
        // Channel 3 must lie between 19000 and 31000; the other channels only within plus or minus
        // 4000000.
        if (expected.second == 3)
            QVERIFY2(value >= 19000 && value <= 31000, qPrintable(QString::number(value)));
        else
            QVERIFY2(value > -4000000 && value < 4000000, qPrintable(QString::number(value)));
    }

    // An unchanged counter and an empty queue after 400 ms show the stream really stopped.
    const qint64 cycles = m_runner->counters().cyclesSent;
    QTest::qWait(SilenceMs);
    QCOMPARE(m_runner->counters().cyclesSent, cycles);
    QVERIFY(m_peer->takeAll(MeasurementId).isEmpty());
}

void TestSim::nmtReset_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("line"); // an operator's command instead of the NMT frame
    QTest::addColumn<bool>("bootup");
    QTest::addColumn<QList<int>>("tableAfter");

    // Module 5 is removed before each reset; only a reset of the node brings it back.
    QTest::newRow("reset node") << 129 << NodeId << QString() << true << QList<int>{5, 9, 2};
    QTest::newRow("reset node, all nodes") << 129 << 0 << QString() << true << QList<int>{5, 9, 2};
    QTest::newRow("reset communication") << 130 << NodeId << QString() << true << QList<int>{9, 2};
    QTest::newRow("reset of another node")
        << 129 << NodeId + 1 << QString() << false << QList<int>{9, 2};
    QTest::newRow("reset command") << 0 << 0 << "reset" << true << QList<int>{5, 9, 2};
    QTest::newRow("reset communication command")
        << 0 << 0 << "reset communication" << true << QList<int>{9, 2};
}

void TestSim::nmtReset()
{
    QFETCH(int, command);
    QFETCH(int, target);
    QFETCH(QString, line);
    QFETCH(bool, bootup);
    QFETCH(QList<int>, tableAfter);

    // Removing 5 is answered with 2, as many entries as remain, so each row starts from {9, 2}.
    QCOMPARE(exchange(upload(Remove, 5)), uploadReply(Remove, 5, 2, 1));
    // Readout is started so that a reset can be seen to stop it: after a boot-up the event timer
    // reads 0 again.
    QCOMPARE(exchange(download(Pdo, 5, 1, 2)), confirm(Pdo, 5));
    // Only a boot-up caused by this row's reset may be taken below.
    m_peer->takeAll(BootupId);
    // An empty line sends the NMT frame of command and target, with 129 and 130 the two resets the
    // rows name and target 0 meaning every node; otherwise the interpreter runs the line on the
    // node.
    if (line.isEmpty()) {
        QVERIFY(m_peer->send(NmtId, bytes({command, target})));
    } else {
        const auto outcome = m_runner->call([&line](DtrxNode &node) {
            QString reply;
            return DtrxCommandInterpreter(&node).execute(line, &reply);
        });
        QCOMPARE(outcome, DtrxCommandInterpreter::Outcome::Done);
    }

    if (bootup) {
        const std::optional<QCanBusFrame> frame = m_peer->take(BootupId, ReplyTimeoutMs);
        QVERIFY(frame);
        // The boot-up frame carries the single byte 0.
        QCOMPARE(frame->payload(), bytes({0}));
        QCOMPARE(exchange(upload(Pdo, 5)), uploadReply(Pdo, 5, 0, 2));
        QVERIFY(!m_runner->call([](DtrxNode &node) { return node.isReadoutRunning(); }));
    } else {
        // A node that resets answers nothing until its boot-up; this one answers at once.
        QCOMPARE(exchange(upload(Pdo, 5)), uploadReply(Pdo, 5, 1, 2));
        // No boot-up came for a reset addressed to node 25.
        QVERIFY(m_peer->takeAll(BootupId).isEmpty());
    }
    QCOMPARE(tableOverBus(), tableAfter);
}

void TestSim::probeAndRemove_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QList<int>>("tableAfter");

    // Probing all finds four modules and adds spare 30 to the table.
    QTest::newRow("probe all") << upload(ProbeAll, 0) << uploadReply(ProbeAll, 0, 4, 1)
                               << QList<int>{5, 9, 2, 30};
    QTest::newRow("probe a spare")
        << upload(ProbeOne, 30) << uploadReply(ProbeOne, 30, 30, 1) << QList<int>{5, 9, 2, 30};
    // Probing a listed module answers with its address and leaves the table as it was.
    QTest::newRow("probe a listed one")
        << upload(ProbeOne, 9) << uploadReply(ProbeOne, 9, 9, 1) << QList<int>{5, 9, 2};
    // A module that is neither listed nor a spare is answered with a hardware error, and nothing
    // changes.
    QTest::newRow("probe an absent one")
        << upload(ProbeOne, 77) << sdoAbort(ProbeOne, 77, Sdo::AbortHardwareError)
        << QList<int>{5, 9, 2};
    QTest::newRow("remove") << upload(Remove, 5) << uploadReply(Remove, 5, 2, 1)
                            << QList<int>{9, 2};
    // Removing an address not in the table is refused, and the table stays whole.
    QTest::newRow("remove an unlisted one")
        << upload(Remove, 30) << sdoAbort(Remove, 30, Sdo::AbortCannotStore) << QList<int>{5, 9, 2};
}

void TestSim::probeAndRemove()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    QFETCH(QList<int>, tableAfter);

    QCOMPARE(exchange(request).toHex(' '), reply.toHex(' '));
    QCOMPARE(tableOverBus(), tableAfter);
}

void TestSim::moduleEmergency_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("statusAfter");

    // Kinds 0x51 and 0x57 set bit 0x01 in module 9's status, turning 0x10 into 0x11; 0x55 leaves
    // it at 0x10.
    QTest::newRow("0x51 marks") << 0x51 << 0x11;
    QTest::newRow("0x57 marks") << 0x57 << 0x11;
    QTest::newRow("0x55 does not") << 0x55 << 0x10;
}

void TestSim::moduleEmergency()
{
    QFETCH(int, kind);
    QFETCH(int, statusAfter);

    QVERIFY(m_runner->sendModuleEmergency(9, quint8(kind)));
    const std::optional<QCanBusFrame> frame = m_peer->take(EmergencyId, ReplyTimeoutMs);
    QVERIFY(frame);
    // The emergency carries the kind in byte 3 and the module's address, 9, in byte 4.
    QCOMPARE(frame->payload().toHex(' '), bytes({0x00, 0x50, 0x01, kind, 9, 0, 0, 0}).toHex(' '));
    QCOMPARE(exchange(upload(status(9), 0)), uploadReply(status(9), 0, quint32(statusAfter), 2));
}

void TestSim::emergencyFlood()
{
    constexpr int Rate = 2000;
    const auto run = [this](const QString &line) {
        return m_runner->call([&line](DtrxNode &node) {
            QString reply;
            return DtrxCommandInterpreter(&node).execute(line, &reply);
        });
    };
    // Only the emergencies sent from here on are compared with the flood's own counter.
    const qint64 emergenciesBefore = m_runner->counters().emergenciesSent;
    m_peer->takeAll(EmergencyId);
    QCOMPARE(run(QStringLiteral("flood %1 1").arg(Rate)), DtrxCommandInterpreter::Outcome::Done);
    QTRY_VERIFY_WITH_TIMEOUT(!m_runner->call([](DtrxNode &node) { return node.isFlooding(); }),
                             ReplyTimeoutMs);
    const DtrxCounters counters = m_runner->counters();
    // The rate follows the clock, not the bursts; only a stall of the node's thread longer
    // than its catch-up would lower it.
    QVERIFY2(counters.floodEmergenciesSent > Rate / 2 && counters.floodEmergenciesSent <= Rate,
             qPrintable(QString::number(counters.floodEmergenciesSent)));
    // Every emergency sent during the flood belongs to it; no other source sent any.
    QCOMPARE(counters.emergenciesSent - emergenciesBefore, counters.floodEmergenciesSent);
    qint64 received = 0;
    // takeAll() empties the queue, so each retry adds what has arrived since the last one until
    // the total reaches the count sent.
    QTRY_VERIFY_WITH_TIMEOUT((received += m_peer->takeAll(EmergencyId).size())
                                 >= counters.floodEmergenciesSent,
                             ReplyTimeoutMs);
    // Exactly as many as were sent: none lost on the bus and none extra.
    QCOMPARE(received, counters.floodEmergenciesSent);
    // Ended by itself: nothing more comes.
    QTest::qWait(SilenceMs);
    QVERIFY(m_peer->takeAll(EmergencyId).isEmpty());

    // Stopped by the operator before its time.
    QCOMPARE(run(QStringLiteral("flood %1 60").arg(Rate)), DtrxCommandInterpreter::Outcome::Done);
    // The first emergency shows the 60-second flood has begun before it is switched off.
    QVERIFY(m_peer->take(EmergencyId, ReplyTimeoutMs));
    QCOMPARE(run(QStringLiteral("flood off")), DtrxCommandInterpreter::Outcome::Done);
    QVERIFY(!m_runner->call([](DtrxNode &node) { return node.isFlooding(); }));
    const qint64 sent = m_runner->counters().floodEmergenciesSent;
    // An unchanged counter after 400 ms shows "flood off" stopped it.
    QTest::qWait(SilenceMs);
    QCOMPARE(m_runner->counters().floodEmergenciesSent, sent);
}

void TestSim::faults_data()
{
    QTest::addColumn<DtrxFaults>("faults");
    QTest::addColumn<QByteArray>("reply");

    DtrxFaults silent;
    silent.silent = true;
    DtrxFaults aborting;
    aborting.abortCode = Sdo::AbortGeneral;
    // A silent node sends no reply at all; with an abort code every request is answered by an
    // abort carrying it.
    QTest::newRow("silent") << silent << QByteArray();
    QTest::newRow("abort every request") << aborting << sdoAbort(Table, 0, Sdo::AbortGeneral);
}

void TestSim::faults()
{
    QFETCH(DtrxFaults, faults);
    QFETCH(QByteArray, reply);

    QVERIFY(m_runner->setFaults(faults));
    const QByteArray request = upload(Table, 0);
    m_peer->takeAll(SdoReplyId);
    QVERIFY(m_peer->send(SdoRequestId, request));
    const std::optional<QCanBusFrame> frame = m_peer->take(
        SdoReplyId, reply.isEmpty() ? SilenceMs : ReplyTimeoutMs);
    QCOMPARE(frame ? frame->payload() : QByteArray(), reply);

    // Switched off again, the node answers as before.
    QVERIFY(m_runner->setFaults(DtrxFaults()));
    // After the faults are cleared the table total reads 3 again.
    QCOMPARE(exchange(request), uploadReply(Table, 0, 3, 1));
}

void TestSim::commands_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("outcome");

    // Outcomes are kept as ints in the data table and compared as ints.
    const int done = int(DtrxCommandInterpreter::Outcome::Done);
    const int failed = int(DtrxCommandInterpreter::Outcome::Failed);
    QTest::newRow("fault on") << "silent on" << done;
    QTest::newRow("abort with a code") << "abort 06060000" << done;
    QTest::newRow("emergency") << "emcy 5000 01 51 09" << done;
    QTest::newRow("emergency, byte too big") << "emcy 5000 100" << failed;
    QTest::newRow("drop, negative") << "drop -1" << failed;
    QTest::newRow("probability above 1") << "drop-probability 1.5" << failed;
    QTest::newRow("address out of range") << "module-emcy 256" << failed;
    QTest::newRow("flood without a time") << "flood 1000" << failed;
    QTest::newRow("flood above the rate") << "flood 20001 1" << failed;
    QTest::newRow("flood of nothing") << "flood 0 1" << failed;
    QTest::newRow("string of an absent module") << "string 77 4" << failed;
    QTest::newRow("value") << "value 9 -8388608 0 8388607 25000" << done;
    QTest::newRow("value back to auto") << "value 9 auto" << done;
    QTest::newRow("value of an absent module") << "value 77 1 2 3 4" << failed;
    QTest::newRow("value beyond 24 bits") << "value 9 8388608 0 0 0" << failed;
    QTest::newRow("value without t") << "value 9 1 2 3" << failed;
    QTest::newRow("unknown") << "frobnicate" << failed;
    QTest::newRow("quit") << "quit" << int(DtrxCommandInterpreter::Outcome::Quit);
}

void TestSim::commands()
{
    QFETCH(QString, line);
    QFETCH(int, outcome);

    QString reply;
    const auto result = m_runner->call([&](DtrxNode &node) {
        DtrxCommandInterpreter interpreter(&node);
        return interpreter.execute(line, &reply);
    });
    QCOMPARE(int(result), outcome);
    // The reply starts with "error:" exactly when the command failed.
    QCOMPARE(reply.startsWith(QLatin1String("error:")),
             outcome == int(DtrxCommandInterpreter::Outcome::Failed));
}

void TestSim::setReadings()
{
    const auto command = [this](const QString &line) {
        QString reply;
        m_runner->call([&](DtrxNode &node) {
            DtrxCommandInterpreter interpreter(&node);
            interpreter.execute(line, &reply);
        });
        return reply;
    };
    // Restores module 5's automatic readings and stops the stream even when a check fails and the
    // case returns early.
    const auto stopReadout = qScopeGuard([&] {
        command(QStringLiteral("value 5 auto"));
        m_runner->call([](DtrxNode &node) { node.setEventTimerSeconds(0); });
    });
    // Module 5's readings by channel, one list a cycle, gathered from the frames as they come.
    QList<QList<qint32>> cycles;
    // Only module 5's frames count; channel 0 opens a new cycle, and frames before the first
    // channel 0 are dropped because no cycle is open yet. The count includes a cycle still being
    // filled.
    const auto gather = [&] {
        for (const QCanBusFrame &frame : m_peer->takeAll(MeasurementId)) {
            const QByteArray payload = frame.payload();
            if (quint8(payload.at(0)) != 5)
                continue;
            if (quint8(payload.at(1)) == 0)
                cycles.append(QList<qint32>());
            if (!cycles.isEmpty())
                cycles.last().append(rawValue(payload));
        }
        return qsizetype(cycles.size());
    };

    // One value for each channel 0 to 3, including both ends of the 24-bit range.
    QCOMPARE(command(QStringLiteral("value 5 -8388608 -1 8388607 45000")),
             QStringLiteral("value set"));
    QCOMPARE(exchange(download(Pdo, 2, 0xFF, 1)), confirm(Pdo, 2));
    QCOMPARE(exchange(download(Pdo, 5, 1, 2)), confirm(Pdo, 5));
    QTRY_VERIFY_WITH_TIMEOUT(gather() >= 2, 3 * ReplyTimeoutMs);
    const QList<qint32> set{-8388608, -1, 8388607, 45000};
    for (const QList<qint32> &cycle : std::as_const(cycles))
        QCOMPARE(cycle, set.mid(0, cycle.size())); // the last may still be coming

    QCOMPARE(command(QStringLiteral("value 5 auto")), QStringLiteral("value auto"));
    // Cycles already on their way may still carry the set values; later ones do not.
    const qsizetype before = cycles.size();
    // Three more cycles after the switch to automatic ensure that the second to last one is both
    // complete and sent after the switch.
    QTRY_VERIFY_WITH_TIMEOUT(gather() >= before + 3, 3 * ReplyTimeoutMs);
    QVERIFY(cycles.at(cycles.size() - 2) != set); // the last may not be complete yet
}

void TestSim::layoutParsing_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error"); // empty: the layout is valid
    QTest::addColumn<int>("modules");

    // 256 modules, addresses 0 to 255, one more than the 255 a layout may hold.
    QByteArray tooMany = "{\"modules\": [";
    for (int address = 0; address < 256; ++address)
        tooMany += (address ? "," : "") + QByteArray("{\"address\":") + QByteArray::number(address)
                   + ",\"string\":0}";
    tooMany += "]}";

    QTest::newRow("minimal") << QByteArray(R"({"modules": [{"address": 1, "string": 0}]})")
                             << QString() << 1;
    QTest::newRow("everything") << QByteArray(
        R"({"firmware": "AB.1", "modules": [{"address": 0, "string": -3,
        "status": 65535}, {"address": 255, "string": 7}], "spare": [{"address": 4, "string": 1}],
        "timings": {"bootupDelayMs": 0, "heartbeatMs": 1000, "intervalScale": 0.01}})")
                                << QString() << 2;
    QTest::newRow("empty table") << QByteArray(R"({"modules": []})") << QString() << 0;
    // The error column is matched as part of the reason, not the whole of it.
    QTest::newRow("malformed JSON") << QByteArray(R"({"modules": [)") << "not valid JSON" << 0;
    QTest::newRow("not an object") << QByteArray("[1, 2]") << "must be a JSON object" << 0;
    QTest::newRow("no modules") << QByteArray(R"({"firmware": "MAVL"})") << "\"modules\" is missing"
                                << 0;
    QTest::newRow("address above 255")
        << QByteArray(R"({"modules": [{"address": 256, "string": 0}]})")
        << "modules[0].address: 256 is outside 0..255" << 0;
    QTest::newRow("negative address")
        << QByteArray(R"({"modules": [{"address": -1, "string": 0}]})") << "outside 0..255" << 0;
    QTest::newRow("fractional address")
        << QByteArray(R"({"modules": [{"address": 1.5, "string": 0}]})") << "expected an integer"
        << 0;
    QTest::newRow("address as text")
        << QByteArray(R"({"modules": [{"address": "1", "string": 0}]})") << "expected an integer"
        << 0;
    // The reason need only name the field; a number like 1e300 must be refused, not converted.
    QTest::newRow("huge string number")
        << QByteArray(R"({"modules": [{"address": 1, "string": 1e300}]})") << "string" << 0;
    QTest::newRow("address twice") << QByteArray(R"({"modules": [{"address": 3, "string": 0}],
        "spare": [{"address": 3, "string": 1}]})")
                                   << "appears twice" << 0;
    QTest::newRow("too many modules") << tooMany << "at most 255" << 0;
    QTest::newRow("status too big")
        << QByteArray(R"({"modules": [{"address": 1, "string": 0, "status": 65536}]})")
        << "outside 0..65535" << 0;
    QTest::newRow("unknown key") << QByteArray(R"({"modules": [], "modlues": []})") << "unknown key"
                                 << 0;
    QTest::newRow("firmware too long")
        << QByteArray(R"({"firmware": "MAVLX.0130", "modules": []})") << "firmware" << 0;
    QTest::newRow("negative delay")
        << QByteArray(R"({"modules": [], "timings": {"probeAllDelayMs": -5}})") << "probeAllDelayMs"
        << 0;
    QTest::newRow("zero interval scale")
        << QByteArray(R"({"modules": [], "timings": {"intervalScale": 0}})") << "interval scale"
        << 0;
    // A period that rounds to no time at all, or one that overflows the node's timer.
    QTest::newRow("tiny interval scale")
        << QByteArray(R"({"modules": [], "timings": {"intervalScale": 1e-300}})")
        << "outside 0.001..30" << 0;
    QTest::newRow("huge interval scale")
        << QByteArray(R"({"modules": [], "timings": {"intervalScale": 1000}})")
        << "outside 0.001..30" << 0;
    QTest::newRow("shortest interval scale")
        << QByteArray(R"({"modules": [], "timings": {"intervalScale": 0.001}})") << QString() << 0;
    // The parser keeps one of two equal keys silently.
    QTest::newRow("top-level key twice")
        << QByteArray(R"({"modules": [], "timings": {}, "modules": []})")
        << "layout: key \"modules\" appears twice" << 0;
    QTest::newRow("module key twice, one escaped")
        << QByteArray(R"({"modules": [{"address": 1, "string": 0},
        {"address": 2, "string": 0, "addr\u0065ss": 3}]})")
        << "modules[1]: key \"address\" appears twice" << 0;
    QTest::newRow("timing twice") << QByteArray(
        R"({"modules": [], "timings": {"heartbeatMs": 1, "heartbeatMs": 2}})")
                                  << "timings: key \"heartbeatMs\" appears twice" << 0;
    // The braces and key inside a text value must not count as a second key of the spare entry.
    QTest::newRow("same keys in other objects, braces in a text")
        << QByteArray(R"({"modules": [{"address": 1, "string": 0}],
        "spare": [{"address": 2, "string": "{\"string\": 1,"}]})")
        << "spare[0].string: expected an integer" << 0;
    // Texts of any length come back cut short.
    QTest::newRow("long firmware")
        << "{\"firmware\": \"" + QByteArray(100000, 'A') + "\", \"modules\": []}"
        << "\"" + QString(40, QLatin1Char('A')) + "...\" (100000 characters)" << 0;
    QTest::newRow("long key") << "{\"modules\": [], \"" + QByteArray(100000, 'k') + "\": 1}"
                              << "unknown key \"" + QString(40, QLatin1Char('k')) + "...\"" << 0;
}

void TestSim::layoutParsing()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    QFETCH(int, modules);

    DtrxLayout layout;
    // A value the JSON never sets, so it shows whether a failed parse touched the target.
    layout.firmware = QStringLiteral("KEPT");
    QString reason;
    const bool ok = DtrxLayout::fromJson(json, &layout, &reason);
    QCOMPARE(ok, error.isEmpty());
    if (ok) {
        QCOMPARE(layout.modules.size(), modules);
    } else {
        QVERIFY2(reason.contains(error), qPrintable(reason.left(1000)));
        // The reason stays under 300 characters even for the 100000-character inputs.
        QVERIFY2(reason.size() < 300, qPrintable(reason.left(1000)));
        QCOMPARE(layout.firmware, QStringLiteral("KEPT")); // a failed read leaves the target alone
    }
}

void TestSim::shippedLayouts_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QList<int>>("perString"); // modules on strings 0..3

    QTest::newRow("default") << "default.json" << QList<int>{3, 3, 3, 3};
    QTest::newRow("full") << "full-128.json" << QList<int>{32, 32, 32, 32};
    QTest::newRow("string overflow") << "string-overflow.json" << QList<int>{1, 0, 33, 0};
}

void TestSim::shippedLayouts()
{
    QFETCH(QString, file);
    QFETCH(QList<int>, perString);

    DtrxLayout layout;
    QString error;
    QVERIFY2(DtrxLayout::fromFile(sourceLayoutDir() + QLatin1Char('/') + file, &layout, &error),
             qPrintable(error));
    QList<int> counts(4, 0);
    for (const DtrxModule &m : layout.modules) {
        // Every module must be on string 0 to 3, which also keeps the index into counts in range.
        QVERIFY(m.string >= 0 && m.string < 4);
        ++counts[m.string];
    }
    QCOMPARE(counts, perString);
    // The default file must describe exactly the layout the node uses when given none.
    if (file == QLatin1String("default.json"))
        QVERIFY(layout == DtrxLayout::defaultLayout()); // the file documents the built-in default
}

void TestSim::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments"); // %1: the directory of the files below
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message"); // part of what goes to standard error

    // A failed check here ends the data function before any rows are added.
    QVERIFY(m_files.isValid());
    const auto write = [this](const QString &name, const QByteArray &content) {
        QFile file(m_files.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    };
    QVERIFY(write(QStringLiteral("twice.json"), R"({"modules": [], "spare": [], "modules": []})"));
    QVERIFY(write(QStringLiteral("firmware.json"),
                  "{\"firmware\": \"" + QByteArray(100000, 'F') + "\", \"modules\": []}"));
    // A sparse file: its size is what counts, not what the node would read of it.
    QFile big(m_files.filePath(QStringLiteral("big.json")));
    // resize() makes a 40000000-byte file without writing its contents; the program must refuse it
    // by size, with 1048576 bytes the most it takes.
    QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(40000000));
    big.close();

    // Each %1 is replaced in commandLine() by the temporary directory's path.
    const QString dir = QStringLiteral("%1/");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--frobnicate")} << 2
                                    << "Unknown option 'frobnicate'; see --help";
    QTest::newRow("option without its value")
        << QStringList{QStringLiteral("--node-id")} << 2 << "Missing value after '--node-id'";
    QTest::newRow("extra argument")
        << QStringList{QStringLiteral("can0")} << 2 << "unexpected argument";
    QTest::newRow("key twice") << QStringList{QStringLiteral("--layout"), dir + "twice.json"} << 2
                               << "layout: key \"modules\" appears twice";
    QTest::newRow("40 MB layout") << QStringList{QStringLiteral("--layout"), dir + "big.json"} << 2
                                  << "the file is 40000000 bytes, at most 1048576 are accepted";
    QTest::newRow("100,000-character firmware")
        << QStringList{QStringLiteral("--layout"), dir + "firmware.json"} << 2
        << QString(40, QLatin1Char('F')) + "...\" (100000 characters)";
    QTest::newRow("interval scale 1e-300")
        << QStringList{QStringLiteral("--interval-scale"), QStringLiteral("1e-300")} << 2
        << "interval scale 1e-300 is outside 0.001..30";
    QTest::newRow("long option value")
        << QStringList{QStringLiteral("--node-id"), QString(100000, QLatin1Char('9'))} << 2
        << QString(40, QLatin1Char('9')) + "...\" is not a number";
    QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0 << QString();
}

void TestSim::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    // Puts the temporary directory where the data rows wrote %1.
    for (QString &argument : arguments)
        argument.replace(QStringLiteral("%1"), m_files.path());
    // A command line that got past its checks would fail to open this channel with 1, and
    // join no bus on the way.
    arguments.prepend(QStringLiteral("nosuchplugin:can0"));
    // Prepended after its value, so the line starts "--channel nosuchplugin:can0".
    arguments.prepend(QStringLiteral("--channel"));
    QProcess sim;
    sim.start(QStringLiteral(BSENSOR_SIM_PROGRAM), arguments);
    // A program that does not end within 5 s fails the case with the process's error text.
    QVERIFY2(sim.waitForFinished(ReplyTimeoutMs), qPrintable(sim.errorString()));
    const QString errors = QString::fromUtf8(sim.readAllStandardError());
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    // Rejected command lines end with 2 and --help ends with 0; the empty message of the help row
    // is contained in any output.
    QCOMPARE(sim.exitCode(), exitCode);
    QVERIFY2(errors.contains(message), qPrintable(errors.left(1000)));
    // Even for 100000-character arguments the error output stays under 300 characters.
    QVERIFY2(errors.size() < 300, qPrintable(errors.left(1000)));
}

QTEST_GUILESS_MAIN(TestSim)
#include "tst_sim.moc"
