// The module table: reading it from the node, choosing the node, and probe, remove and reset,
// as the session runs them. The simulated node plays the whole table; a scripted port takes
// its place where a failure must hit one exact request. What the window shows of the table
// is tst_configview's.
#include "canopennode.h"
#include "cobid.h"
#include "examplenode.h"
#include "objectindex.h"
#include "sessionfixture.h"

#include <QSignalSpy>
#include <QTest>

using fixture::messages;

namespace {

// The node the sessions talk to, as "node 24" in the messages shows.
constexpr int NodeId = 24;
// The SDO ids are the CobId bases plus the node id. Scripted replies are queued on SdoReplyId.
constexpr int SdoRequestId = CobId::SdoRequest + NodeId;
constexpr int SdoReplyId = CobId::SdoResponse + NodeId;
// The node's objects, named short for the scripts.
constexpr quint16 Version = ObjectIndex::FirmwareVersion;
constexpr quint16 Table = ObjectIndex::ModuleTable;
constexpr quint16 String = ObjectIndex::ModuleString;

// Gives the object index of one module's status word: ModuleStatusBase plus its address. For
// example, status(9) is the base + 9.
int status(int address)
{
    return ObjectIndex::ModuleStatusBase + address;
}

// Builds count modules on one string with consecutive addresses. For example, (33, 2, 100) gives
// addresses 100 to 132 on string 2.
QList<DtrxModule> modulesOnString(int count, int string, int firstAddress)
{
    QList<DtrxModule> modules;
    for (int i = 0; i < count; ++i)
        modules.append({firstAddress + i, string, 0});
    return modules;
}

// Copies the message's data bytes, as many as its length.
QByteArray payload(const CanMessage &message)
{
    return QByteArray(reinterpret_cast<const char *>(message.data()), message.length());
}
} // namespace

// Needed so that module lists can be a QTest data column.
Q_DECLARE_METATYPE(QList<DtrxModule>)

class TestConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void readTable_data();
    void readTable();
    void statusUploadOrder();
    void silentNodeKeepsTable();
    void failureAtEachUpload_data();
    void failureAtEachUpload();
    void totalOutOfRange_data();
    void totalOutOfRange();
    void nodeChange_data();
    void nodeChange();

    void operationRequests_data();
    void operationRequests();
    void probeAllRediscovers();
    void probeAndRemoveOne();
    void failedOperations_data();
    void failedOperations();
    void resetWithBootup();
    void resetWithoutBootup();
    void resetNotSent();
    void resetWaitsForBootup();
    void waitsComeFromTheTimeouts();

private:
    // A single simulated node serves every case. It is started in initTestCase and put back by
    // init before each case.
    std::unique_ptr<DtrxNodeRunner> node;
};

void TestConfig::initTestCase()
{
    qRegisterMetaType<QList<DtrxModule>>();
    node = examplenode::start();
}

void TestConfig::init()
{
    // Resetting here keeps any table, spares or faults a case set from leaking into the next case.
    QVERIFY(examplenode::reset(*node));
}

void TestConfig::cleanupTestCase()
{
    node.reset();
}

void TestConfig::readTable_data()
{
    QTest::addColumn<QList<DtrxModule>>("modules");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QList<int>>("counts");
    QTest::addColumn<QList<int>>("firstAddresses");
    QTest::addColumn<int>("highest");
    QTest::addColumn<QStringList>("tail");

    // The node lists 5 (string 1), 9 (string 0), 2 (string 1). String 0 therefore gets 9 and
    // string 1 gets 5 then 2, giving counts {1,2,0,0}, first addresses {9,5,-1,-1} with -1 for an
    // empty string, and highest address 9.
    QTest::newRow("three modules")
        << examplenode::modules() << true << QList<int>{1, 2, 0, 0} << QList<int>{9, 5, -1, -1} << 9
        << QStringList{"B-sensor configuration read"};
    QTest::newRow("no modules") << QList<DtrxModule>() << true << QList<int>{0, 0, 0, 0}
                                << QList<int>{-1, -1, -1, -1} << -1
                                << QStringList{"B-sensor configuration read"};
    // The module on string 4 lands on no string, so the counts add to 1 against 2 listed. The
    // table is marked invalid with the mismatch message, while highestAddress still takes in 7.
    QTest::newRow("string 4") << QList<DtrxModule>{{3, 0, 0}, {7, 4, 0}} << false
                              << QList<int>{1, 0, 0, 0} << QList<int>{3, -1, -1, -1} << 7
                              << QStringList{"###Mismatch in total number of modules found "};
    QStringList tooMany{"###Too many B-modules in config: can't read stat",
                        "B-sensor configuration read"};
    // 33 modules with addresses 100 to 132 on string 2: the count of 33 is kept and the highest
    // address is 132. The table stays valid, but the status read is refused with a message.
    QTest::newRow("33 on one string")
        << modulesOnString(33, 2, 100) << true << QList<int>{0, 0, 33, 0}
        << QList<int>{-1, -1, 100, -1} << 132 << tooMany;
}

void TestConfig::readTable()
{
    QFETCH(QList<DtrxModule>, modules);
    QFETCH(bool, valid);
    QFETCH(QList<int>, counts);
    QFETCH(QList<int>, firstAddresses);
    QFETCH(int, highest);
    QFETCH(QStringList, tail);

    // The table is set on the node, not on the session.
    QVERIFY(node->setTable(modules));
    auto session = fixture::makeSession();
    QSignalSpy versions(session.get(), &MonitorSession::firmwareVersionChanged);
    // readConfig completes before it returns, so the messages and the config are checked right
    // after it.
    session->readConfig();

    const QStringList told = messages(*session);
    QCOMPARE(told.value(0), QStringLiteral("Read DTRX firmware version MAVL.0130, node 24"));
    QCOMPARE(session->firmwareVersion(), QStringLiteral("MAVL.0130"));
    QCOMPARE(versions.size(), 1);
    QCOMPARE(versions.constFirst().at(0).toString(), QStringLiteral("MAVL.0130"));
    // Only the last tail.size() messages are compared, because the ones between the first and
    // these vary with the table.
    QCOMPARE(told.mid(told.size() - tail.size()), tail);
    const ModuleConfig &config = session->config();
    QCOMPARE(config.configValid, valid);
    int total = 0;
    for (int s = 0; s < MaxStrings; ++s) {
        QCOMPARE(config.moduleCount[s], counts[s]);
        QCOMPARE(config.moduleAddress[s][0], firstAddresses[s]);
        total += counts[s];
    }
    QCOMPARE(config.highestAddress, highest);
    // totalModules is checked only for valid tables.
    if (valid)
        QCOMPARE(config.totalModules, total);
    // Slots beyond what a string holds stay empty, also past the 32nd module.
    if (counts[2] > MaxModulesPerString) {
        // Slot 31 holds the 32nd address, 100 + 31 = 131.
        QCOMPARE(config.moduleAddress[2][31], 131);
        QCOMPARE(told.count(QStringLiteral("###Too many B-modules in config: can't read stat")), 1);
    }
}

void TestConfig::statusUploadOrder()
{
    // Reports of earlier tests' requests may still be queued for this thread.
    QCoreApplication::processEvents();
    // Each sdoServed report carries the object index as argument 0.
    QSignalSpy served(node.get(), &DtrxNodeRunner::sdoServed);
    auto session = fixture::makeSession();
    session->readConfig();
    QVERIFY(session->config().configValid);
    // The reports arrive through the event loop, so QTRY waits until enough of them are in.
    QTRY_VERIFY(served.size() >= 11);
    QList<int> statusObjects;
    for (const QList<QVariant> &call : served) {
        const int index = call.at(0).toInt();
        // The status requests are picked out from the rest of the table read by their index range.
        if (index >= ObjectIndex::ModuleStatusBase && index <= ObjectIndex::ModuleStatusLast)
            statusObjects << index;
    }
    // Status words are requested string by string: 9 on string 0, then 5 and 2 on string 1. This
    // is not the node's listing order of 5, 9, 2.
    QCOMPARE(statusObjects, (QList<int>{status(9), status(5), status(2)}));
    // Within a string the node's order is kept: 5, then 2.
    QCOMPARE(session->config().moduleAddress[1][1], 2);
}

void TestConfig::silentNodeKeepsTable()
{
    auto session = fixture::makeSession();
    session->readConfig();
    QVERIFY(session->config().configValid);

    DtrxFaults silent;
    silent.silent = true;
    QVERIFY(node->setFaults(silent));
    fixture::clearMessages(*session);
    session->readConfig();
    QCOMPARE(session->firmwareVersion(), QStringLiteral("????"));
    QCOMPARE(messages(*session), QStringList{"###Failed to read DTRX firmware version, node 24"});
    QVERIFY(session->config().configValid);
    QCOMPARE(session->config().moduleCount[1], 2);
}

void TestConfig::failureAtEachUpload_data()
{
    // answered is the number of scripted replies queued before the port stays silent. It is also
    // the index of the first request that gets no answer.
    QTest::addColumn<int>("answered");
    QTest::addColumn<QString>("message");

    // The example table asks, in order: version 0 and 1, the total, then address and string
    // of each of the three modules, then three status words.
    QTest::newRow("version") << 0 << "###Failed to read DTRX firmware version, node 24";
    QTest::newRow("total") << 2 << "###Failed to read B config (total)";
    QTest::newRow("first address") << 3 << "###Failed to read B config (addr)";
    QTest::newRow("first string") << 4 << "###Failed to read B config (str)";
    QTest::newRow("last string") << 8 << "###Failed to read B config (str)";
    QTest::newRow("first status") << 9 << "###Failed to read B config (stat)";
    QTest::newRow("last status") << 11 << "###Failed to read B config (stat)";
}

void TestConfig::failureAtEachUpload()
{
    QFETCH(int, answered);
    QFETCH(QString, message);

    auto session = fixture::makeScriptedSession();
    ScriptedPort *port = fixture::scriptedPort(*session);
    // One reply per request, in the order given in failureAtEachUpload_data: the version twice, a
    // total of 3, the address and string of 5, 9 and 2, then three status words in string order.
    const QList<QByteArray> script = {fixture::uploadReply(Version, 0, 0x4C56414D),
                                      fixture::uploadReply(Version, 1, 0x30333130),
                                      fixture::uploadReply(Table, 0, 3),
                                      fixture::uploadReply(Table, 1, 5),
                                      fixture::uploadReply(String, 5, 1),
                                      fixture::uploadReply(Table, 2, 9),
                                      fixture::uploadReply(String, 9, 0),
                                      fixture::uploadReply(Table, 3, 2),
                                      fixture::uploadReply(String, 2, 1),
                                      fixture::uploadReply(status(9), 0, 0),
                                      fixture::uploadReply(status(5), 0, 0),
                                      fixture::uploadReply(status(2), 0, 0)};
    // Only the first answered replies are queued, so request number answered gets none and times
    // out.
    for (int i = 0; i < answered; ++i)
        port->queue(SdoReplyId, script[i]);

    session->readConfig();
    QCOMPARE(messages(*session).constLast(), message);
    // A failure at any step leaves the table invalid.
    QVERIFY(!session->config().configValid);
    // Every request waits 100 ms for its answer.
    for (const auto &wait : port->waits)
        QCOMPARE(wait.second, 100);
    // Each answered request waited once, plus the one that timed out: answered + 1 waits.
    QCOMPARE(int(port->waits.size()), answered + 1);
}

void TestConfig::totalOutOfRange_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("requests");

    // A total below 0 or above 128 is refused after 3 requests (the version twice and the total),
    // and totalModules stays 0.
    QTest::newRow("largest int")
        << 2147483647 << "###Failed to read B config (total): 2147483647 modules, at most 128" << 3;
    QTest::newRow("129") << 129 << "###Failed to read B config (total): 129 modules, at most 128"
                         << 3;
    QTest::newRow("negative") << -1 << "###Failed to read B config (total): -1 modules, at most 128"
                              << 3;
    // A full table is read on: here the first address gets no answer.
    QTest::newRow("128 is read") << 128 << "###Failed to read B config (addr)" << 4;
}

// A total the table cannot hold is refused before any module is asked for.
void TestConfig::totalOutOfRange()
{
    QFETCH(int, total);
    QFETCH(QString, message);
    QFETCH(int, requests);

    auto session = fixture::makeScriptedSession();
    ScriptedPort *port = fixture::scriptedPort(*session);
    port->queue(SdoReplyId, fixture::uploadReply(Version, 0, 0x4C56414D));
    port->queue(SdoReplyId, fixture::uploadReply(Version, 1, 0x30333130));
    // The third reply is the total. Nothing is queued after it, so a fourth request would get no
    // answer.
    port->queue(SdoReplyId, fixture::uploadReply(Table, 0, total));

    session->readConfig();
    QCOMPARE(messages(*session).constLast(), message);
    QVERIFY(!session->config().configValid);
    // written counts every request sent, whether answered or not.
    QCOMPARE(int(port->written.size()), requests);
    if (requests == 3)
        QCOMPARE(session->config().totalModules, 0);
}

void TestConfig::nodeChange_data()
{
    QTest::addColumn<int>("chosen");
    QTest::addColumn<int>("nodeId");

    // 130 is out of range: the node keeps 13 from the choice before.
    QTest::newRow("130") << 130 << 13;
    QTest::newRow("25") << 25 << 25;
}

// Another node, also one out of range, makes the table and the firmware version unknown.
void TestConfig::nodeChange()
{
    QFETCH(int, chosen);
    QFETCH(int, nodeId);

    auto session = fixture::makeSession();
    // Node 13 and a table are set first, so the change has something to clear.
    session->setNodeId(13);
    fixture::setTable(*session, {{5, 9}});
    QSignalSpy versions(session.get(), &MonitorSession::firmwareVersionChanged);
    QSignalSpy cleared(session.get(), &MonitorSession::tableCleared);

    session->setNodeId(chosen);
    // The node handle's id and the session's id must agree, also when the new id is refused.
    QCOMPARE(session->nodeHandle()->nodeID(), nodeId);
    QCOMPARE(session->nodeId(), nodeId);
    // Even a refused id clears the table and the version, and each signal is emitted exactly once.
    QVERIFY(!session->config().configValid);
    QVERIFY(session->firmwareVersion().isEmpty());
    QCOMPARE(versions.size(), 1);
    QVERIFY(versions.constFirst().at(0).toString().isEmpty());
    QCOMPARE(cleared.size(), 1);
}

void TestConfig::operationRequests_data()
{
    QTest::addColumn<bool>("all");
    QTest::addColumn<bool>("remove");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("timeout");

    // The expected waits are 12000 ms for a probe of all modules, 2000 for a probe of one, and 100
    // for a remove.
    QTest::newRow("probe all") << true << false << QByteArray::fromHex("40005b0000000000") << 12000;
    QTest::newRow("probe 17") << false << false << QByteArray::fromHex("40015b1100000000") << 2000;
    QTest::newRow("remove 17") << false << true << QByteArray::fromHex("40025b1100000000") << 100;
}

void TestConfig::operationRequests()
{
    QFETCH(bool, all);
    QFETCH(bool, remove);
    QFETCH(QByteArray, request);
    QFETCH(int, timeout);

    auto session = fixture::makeScriptedSession();
    ScriptedPort *port = fixture::scriptedPort(*session);
    // The scripted port answers nothing, so the operation times out and the table read that
    // follows fails.
    if (remove)
        session->remove(17);
    else
        session->probe(all, 17);
    QVERIFY(!port->written.empty());
    // The first message written is the operation's request, sent to the node's SDO request id.
    const CanMessage &sent = port->written.front();
    QCOMPARE(sent.id(), SdoRequestId);
    QCOMPARE(payload(sent), request);
    QCOMPARE(port->waits.front().second, timeout);
    // The table read follows, without the version.
    QCOMPARE(port->written.size(), std::size_t(2));
    QCOMPARE(messages(*session).constLast(), QStringLiteral("###Failed to read B config (total)"));
}

void TestConfig::probeAllRediscovers()
{
    QVERIFY(node->call([](DtrxNode &n) {
        DtrxLayout layout = n.layout();
        // The node adds these spares to its table on a probe of all modules, so the total goes
        // from 3 to 5 and string 0 holds two modules.
        layout.spares = {{17, 3, 0}, {40, 0, 0}};
        return n.setLayout(layout, nullptr);
    }));
    auto session = fixture::makeSession();
    session->readConfig();
    QCOMPARE(session->config().totalModules, 3);
    fixture::clearMessages(*session);

    session->probe(true, 0);
    QCOMPARE(messages(*session), (QStringList{"Start probe operation", "Probe operation finished",
                                              "B-sensor configuration read"}));
    QCOMPARE(session->config().totalModules, 5);
    QCOMPARE(session->config().moduleCount[0], 2);
}

void TestConfig::probeAndRemoveOne()
{
    QVERIFY(node->call([](DtrxNode &n) {
        DtrxLayout layout = n.layout();
        // A single spare, 17, on string 0.
        layout.spares = {{17, 0, 0}};
        return n.setLayout(layout, nullptr);
    }));
    auto session = fixture::makeSession();
    session->readConfig();
    fixture::clearMessages(*session);

    // A probe of one address finds just that spare, so string 0 becomes 9 then 17.
    session->probe(false, 17);
    QCOMPARE(messages(*session).constLast(), QStringLiteral("B-sensor configuration read"));
    QCOMPARE(session->config().moduleCount[0], 2);
    QCOMPARE(session->config().moduleAddress[0][1], 17);

    fixture::clearMessages(*session);
    // Removing 9 moves 17 up to slot 0.
    session->remove(9);
    QCOMPARE(messages(*session),
             (QStringList{"Start remove single B-sensor operation", "Remove operation finished",
                          "B-sensor configuration read"}));
    QCOMPARE(session->config().moduleCount[0], 1);
    QCOMPARE(session->config().moduleAddress[0][0], 17);
}

void TestConfig::failedOperations_data()
{
    QTest::addColumn<bool>("remove");
    QTest::addColumn<int>("address");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QStringList>("expected");

    // 33 is not in the table, so the node rejects the remove and the messages name the address.
    QTest::newRow("remove rejected")
        << true << 33 << false
        << QStringList{"Start remove single B-sensor operation", "###Error in B-sensor remove op",
                       "###while removing B-sensor addr 33", "Remove operation finished",
                       "B-sensor configuration read"};
    // The rows with address 0, both the rejected probe and the silent remove, expect no "while ...
    // addr" line.
    QTest::newRow("probe of absent address 0")
        << false << 0 << false
        << QStringList{"Start probe operation", "###Error in B-sensor probe op",
                       "Probe operation finished", "B-sensor configuration read"};
    // On a silent node the operation times out, and the table read after it fails at the total.
    QTest::newRow("probe on silent node")
        << false << 21 << true
        << QStringList{"Start probe operation", "###Time-out on B-sensor probe op",
                       "###while probing for B-sensor addr 21", "Probe operation finished",
                       "###Failed to read B config (total)"};
    QTest::newRow("remove on silent node")
        << true << 0 << true
        << QStringList{"Start remove single B-sensor operation",
                       "###Time-out on B-sensor remove op", "Remove operation finished",
                       "###Failed to read B config (total)"};
}

void TestConfig::failedOperations()
{
    QFETCH(bool, remove);
    QFETCH(int, address);
    QFETCH(bool, silent);
    QFETCH(QStringList, expected);

    // The session's time-outs are chosen by whether the node will answer.
    auto session = fixture::makeSession(silent ? fixture::silentNodeTimeouts()
                                               : fixture::simulatedNodeTimeouts());
    DtrxFaults faults;
    faults.silent = silent;
    QVERIFY(node->setFaults(faults));
    if (remove)
        session->remove(address);
    else
        session->probe(false, address);
    QCOMPARE(messages(*session), expected);
}

void TestConfig::resetWithBootup()
{
    auto session = fixture::makeSession();
    // A reset sends NMT-Reset, waits for the boot-up, then reads the version and the table as
    // readConfig does.
    session->resetNode();
    const QStringList told = messages(*session);
    QCOMPARE(told.mid(0, 3), (QStringList{"Sent NMT-Reset", "Received BOOTUP message",
                                          "Read DTRX firmware version MAVL.0130, node 24"}));
    QCOMPARE(told.constLast(), QStringLiteral("B-sensor configuration read"));
    QVERIFY(session->config().configValid);
}

void TestConfig::resetWithoutBootup()
{
    DtrxFaults silent;
    silent.silent = true;
    QVERIFY(node->setFaults(silent));
    auto session = fixture::makeSession(fixture::silentNodeTimeouts());
    session->resetNode();
    // Without a boot-up the version read is still tried and fails, and no table read follows.
    QCOMPARE(messages(*session),
             (QStringList{"Sent NMT-Reset", "###Failed to receive (proper) BOOTUP message",
                          "###Failed to read DTRX firmware version, node 24"}));
}

void TestConfig::resetNotSent()
{
    auto session = fixture::makeScriptedSession();
    ScriptedPort *port = fixture::scriptedPort(*session);
    // Every write fails. The reset is reported as not sent and the version read still fails, but
    // nothing is waited for.
    port->writeSucceeds = false;
    session->resetNode();
    QCOMPARE(messages(*session), (QStringList{"###Failed to send NMT-Reset",
                                              "###Failed to read DTRX firmware version, node 24"}));
    QVERIFY(port->waits.empty());
}

// A node that never answers: the reset waits the whole boot-up time-out, then reads on.
void TestConfig::resetWaitsForBootup()
{
    auto session = fixture::makeScriptedSession();
    ScriptedPort *port = fixture::scriptedPort(*session);
    session->resetNode();
    QCOMPARE(messages(*session),
             (QStringList{"Sent NMT-Reset", "###Failed to receive (proper) BOOTUP message",
                          "###Failed to read DTRX firmware version, node 24"}));
    QVERIFY(!port->written.empty());
    QCOMPARE(payload(port->written.front()), QByteArray::fromHex("8118"));
    QVERIFY(!port->waits.empty());
    QCOMPARE(port->waits.front(), std::make_pair(0x718, 15000));
}

// Every wait of the operations, the node handle's own included, is the one the session was
// given.
void TestConfig::waitsComeFromTheTimeouts()
{
    // Each time-out has a distinct value, so each recorded wait shows which time-out it came from.
    OperationTimeouts timeouts;
    timeouts.sdoMs = 11;
    timeouts.firmwareVersionMs = 12;
    timeouts.probeAllMs = 13;
    timeouts.probeOneMs = 14;
    timeouts.removeMs = 15;
    timeouts.bootupMs = 16;
    timeouts.cycleGraceMs = 17;
    auto session = fixture::makeSessionOn(std::make_unique<ScriptedPort>(), timeouts);
    ScriptedPort *port = fixture::scriptedPort(*session);
    // The node handle is given the same time-outs as the session.
    QCOMPARE(session->nodeHandle()->timeouts().firmwareVersionMs, 12);
    const int interval = session->intervalSeconds();
    // The watchdog limit is three intervals in milliseconds plus the cycle grace: 3 × 1000 ×
    // interval + 17.
    QCOMPARE(session->status().watchdogLimitMs, 3 * 1000 * interval + 17);
    // The program's own grace, when none is given.
    QCOMPARE(fixture::makeScriptedSession()->status().watchdogLimitMs, 3 * 1000 * interval + 2000);

    // The scripted port never answers, so each operation ends by timing out.
    session->resetNode();
    session->probe(true, 0);
    session->probe(false, 0);
    session->remove(0);
    QList<int> waited;
    for (const auto &wait : port->waits)
        waited << wait.second;
    // Expected waits per operation: the reset waits 16 for the boot-up, then 12 for the version,
    // where the unanswered read stops. Probe all waits 13, then 11 for the total. Probe one waits
    // 14, then 11. Remove waits 15, then 11. Each table read stops at the unanswered total.
    QCOMPARE(waited, (QList<int>{16, 12, 13, 11, 14, 11, 15, 11}));
}

QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
