#include "canopennode.h"
#include "cobid.h"
#include "objectindex.h"
#include "scriptedport.h"
#include "sdoqueue.h"

#include <QElapsedTimer>
#include <QtTest>

#include <optional>

namespace {

constexpr int NodeId = 24;
constexpr int ReplyId = CobId::SdoResponse + NodeId;
// Long enough never to run out in a test whose clock stands still.
constexpr int LongTimeoutMs = 60000;

QByteArray hex(const char *digits)
{
    return QByteArray::fromHex(digits);
}

QByteArray bytesOf(const CanMessage &message)
{
    return QByteArray(reinterpret_cast<const char *>(message.data()), message.length());
}

// A queue on a scripted node whose clock stands still unless the test moves it.
struct Station
{
    Station() { node.setClock(port.clock()); }

    ScriptedPort port;
    CanOpenNode node{&port, NodeId};
    SdoQueue queue{&node};
};

// What one callback was given, in the order the callbacks came.
struct Call
{
    QString name;
    SdoClient::Result result;
    int requestsWritten = 0;
};

} // namespace

Q_DECLARE_METATYPE(SdoClient::Outcome)

class TestSdoQueue : public QObject
{
    Q_OBJECT

private slots:
    void outcomes_data();
    void outcomes();
    void runInOrderWithoutReentry();
    void eventLoopFreeDuringTransfer();
    void clearDropsCallbacks();
    void firmwareVersion_data();
    void firmwareVersion();
    void abortLine_data();
    void abortLine();
};

void TestSdoQueue::outcomes_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("writeSucceeds");
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<int>("expectedRequests");
    QTest::addColumn<SdoClient::Outcome>("outcome");
    QTest::addColumn<quint32>("value");
    QTest::addColumn<quint32>("abortCode");

    using O = SdoClient::Outcome;
    const quint32 zero = 0;
    // The upload is of 0x5100 sub-index 0, the download to 0x1803 sub-index 2.
    QTest::newRow("upload confirmed")
        << true << 0 << LongTimeoutMs << true << QByteArrayList{hex("4B00510020000000")} << 1
        << O::Confirmed << 32u << zero;
    QTest::newRow("other object passed over, then the reply")
        << true << 0 << LongTimeoutMs << true
        << QByteArrayList{hex("4B01510005000000"), hex("4B00510020000000")} << 1 << O::Confirmed
        << 32u << zero;
    QTest::newRow("download aborted")
        << false << 1 << LongTimeoutMs << true << QByteArrayList{hex("80031802AC531106")} << 1
        << O::Aborted << zero << 0x061153ACu;
    QTest::newRow("download confirmed")
        << false << 1 << LongTimeoutMs << true << QByteArrayList{hex("6003180200000000")} << 1
        << O::Confirmed << zero << zero;
    QTest::newRow("no reply") << true << 0 << 0 << true << QByteArrayList{} << 1 << O::TimedOut
                              << zero << zero;
    QTest::newRow("request not written")
        << true << 0 << LongTimeoutMs << false << QByteArrayList{hex("4B00510020000000")} << 1
        << O::NotSent << zero << zero;
    QTest::newRow("download of no bytes") << false << 0 << LongTimeoutMs << true << QByteArrayList{}
                                          << 0 << O::NotSent << zero << zero;
}

// Whatever the outcome, even one known before anything is sent, the callback comes from the
// event loop after upload() or download() has returned.
void TestSdoQueue::outcomes()
{
    QFETCH(bool, upload);
    QFETCH(int, size);
    QFETCH(int, timeoutMs);
    QFETCH(bool, writeSucceeds);
    QFETCH(QByteArrayList, replies);
    QFETCH(int, expectedRequests);
    QFETCH(SdoClient::Outcome, outcome);
    QFETCH(quint32, value);
    QFETCH(quint32, abortCode);

    Station station;
    station.port.writeSucceeds = writeSucceeds;
    for (const QByteArray &reply : replies)
        station.port.queue(ReplyId, reply);

    int calls = 0;
    SdoClient::Result result;
    const auto callback = [&](const SdoClient::Result &given) {
        ++calls;
        result = given;
    };
    if (upload)
        station.queue.upload(ObjectIndex::ModuleTable, 0, timeoutMs, callback);
    else
        station.queue.download(ObjectIndex::TxPdo4Communication, 2, size, 1, timeoutMs, callback);
    QCOMPARE(calls, 0);
    QVERIFY(station.queue.busy());

    QTRY_COMPARE(calls, 1);
    QVERIFY(!station.queue.busy());
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.value, value);
    QCOMPARE(result.abortCode, abortCode);
    QCOMPARE(station.port.writeCount(), expectedRequests);
    QCOMPARE(station.port.pending(ReplyId), writeSucceeds ? 0 : int(replies.size()));
    // The queue never waits on the port.
    QVERIFY(station.port.waits.empty());
}

// Each request goes out once the transfer before it has ended, and a transfer queued from a
// callback takes its place behind those queued before.
void TestSdoQueue::runInOrderWithoutReentry()
{
    Station station;
    // Replies in the order of the requests; the first answer of the download is for another
    // object and must not end it.
    station.port.queue(ReplyId, hex("4F00510101000000"));
    station.port.queue(ReplyId, hex("6003180500000000"));
    station.port.queue(ReplyId, hex("6003180200000000"));
    station.port.queue(ReplyId, hex("4F00510303000000"));
    station.port.queue(ReplyId, hex("4F00510404000000"));

    std::vector<Call> calls;
    int depth = 0;
    int deepest = 0;
    const auto recorder = [&](const QString &name) {
        return [&, name](const SdoClient::Result &result) {
            deepest = std::max(deepest, ++depth);
            calls.push_back({name, result, station.port.writeCount()});
            if (name == QLatin1String("first"))
                station.queue.upload(ObjectIndex::ModuleTable, 4, LongTimeoutMs,
                                     [&](const SdoClient::Result &last) {
                                         deepest = std::max(deepest, ++depth);
                                         calls.push_back({QStringLiteral("queued by first"), last,
                                                          station.port.writeCount()});
                                         --depth;
                                     });
            --depth;
        };
    };
    station.queue.upload(ObjectIndex::ModuleTable, 1, LongTimeoutMs, recorder("first"));
    station.queue.download(ObjectIndex::TxPdo4Communication, 2, 1, 7, LongTimeoutMs,
                           recorder("second"));
    station.queue.upload(ObjectIndex::ModuleTable, 3, LongTimeoutMs, recorder("third"));
    QVERIFY(calls.empty());
    QCOMPARE(station.port.writeCount(), 0);

    QTRY_COMPARE(int(calls.size()), 4);
    QCOMPARE(deepest, 1);
    const QStringList expectedNames{"first", "second", "third", "queued by first"};
    const QList<quint32> expectedValues{1, 0, 3, 4};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(calls[i].name, expectedNames[i]);
        QVERIFY(calls[i].result.confirmed());
        QCOMPARE(calls[i].result.value, expectedValues[i]);
        QCOMPARE(calls[i].requestsWritten, i + 1);
    }
    const QByteArrayList expectedRequests{hex("4000510100000000"), hex("2F03180207000000"),
                                          hex("4000510300000000"), hex("4000510400000000")};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(bytesOf(station.port.written[i]), expectedRequests[i]);
}

// The node's reply comes half a second after the request, on the real clock: a queue that
// waited for it would keep the test's own timer from firing meanwhile, and the scripted port
// hands the reply out only once that timer has moved the port's clock past it.
void TestSdoQueue::eventLoopFreeDuringTransfer()
{
    constexpr int ReplyAfterMs = 500;
    constexpr int TickMs = 10;
    QElapsedTimer elapsed;
    elapsed.start();
    Station station;
    station.node.setClock([&elapsed] { return elapsed.elapsed(); });
    station.port.queueAt(ReplyAfterMs, ReplyId, hex("4B00510020000000"));

    int ticksWhileBusy = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        station.port.nowMs = elapsed.elapsed();
        if (station.queue.busy())
            ++ticksWhileBusy;
    });
    ticker.start(TickMs);

    std::optional<SdoClient::Result> slow;
    std::optional<SdoClient::Result> unanswered;
    station.queue.upload(ObjectIndex::ModuleTable, 0, 4 * ReplyAfterMs,
                         [&](const SdoClient::Result &result) { slow = result; });
    // Its deadline is counted from its own start, after the slow one.
    station.queue.upload(ObjectIndex::ModuleTable, 1, ReplyAfterMs / 5,
                         [&](const SdoClient::Result &result) { unanswered = result; });

    QTRY_VERIFY_WITH_TIMEOUT(unanswered.has_value(), 20 * ReplyAfterMs);
    QVERIFY(slow.has_value());
    QCOMPARE(slow->outcome, SdoClient::Outcome::Confirmed);
    QCOMPARE(slow->value, 32u);
    QCOMPARE(unanswered->outcome, SdoClient::Outcome::TimedOut);
    QVERIFY(ticksWhileBusy > 1);
    QVERIFY(station.port.waits.empty());
}

void TestSdoQueue::clearDropsCallbacks()
{
    Station station;
    QStringList called;
    const auto recorder = [&](const QString &name) {
        return [&called, name](const SdoClient::Result &) { called << name; };
    };

    // Dropped before anything went out.
    station.queue.upload(ObjectIndex::ModuleTable, 1, LongTimeoutMs, recorder("never started"));
    station.queue.clear();
    QVERIFY(!station.queue.busy());

    // Dropped while its reply is awaited, with another one behind it.
    station.queue.upload(ObjectIndex::ModuleTable, 2, LongTimeoutMs, recorder("pending"));
    station.queue.upload(ObjectIndex::ModuleTable, 3, LongTimeoutMs, recorder("queued"));
    QTRY_COMPARE(station.port.writeCount(), 1);
    station.queue.clear();
    QVERIFY(!station.queue.busy());

    // The dropped transfer's late reply is passed over by the next one.
    station.port.queue(ReplyId, hex("4F00510202000000"));
    station.port.queue(ReplyId, hex("4F00510505000000"));
    station.queue.upload(ObjectIndex::ModuleTable, 5, LongTimeoutMs, recorder("after clear"));
    QTRY_VERIFY(!called.isEmpty());
    QCOMPARE(called, QStringList{"after clear"});
    QCOMPARE(station.port.writeCount(), 2);
    QCOMPARE(bytesOf(station.port.written[0]), hex("4000510200000000"));
    QCOMPARE(bytesOf(station.port.written[1]), hex("4000510500000000"));
}

void TestSdoQueue::firmwareVersion_data()
{
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<bool>("expectedResult");
    QTest::addColumn<QString>("expectedText");

    const QByteArray first = hex("43 0A 10 00 41 42 43 44");  // "ABCD"
    const QByteArray second = hex("43 0A 10 01 31 32 33 34"); // "1234"

    QTest::newRow("both parts") << QByteArrayList{first, second} << true
                                << QStringLiteral("ABCD.1234");
    QTest::newRow("first part only") << QByteArrayList{first} << true << QStringLiteral("ABCD");
    QTest::newRow("no answer") << QByteArrayList{} << false << QString();
    QTest::newRow("first part aborted")
        << QByteArrayList{hex("800A100000000206"), second} << false << QString();
    QTest::newRow("zero byte in first part")
        << QByteArrayList{hex("430A100041420044"), second} << true << QStringLiteral("AB");
}

// The second part is read right after the first, ahead of what was queued meanwhile.
void TestSdoQueue::firmwareVersion()
{
    QFETCH(QByteArrayList, replies);
    QFETCH(bool, expectedResult);
    QFETCH(QString, expectedText);

    Station station;
    OperationTimeouts timeouts;
    timeouts.firmwareVersionMs = 0; // the clock stands still: what is not there has not come
    station.node.setTimeouts(timeouts);
    for (const QByteArray &reply : replies)
        station.port.queue(ReplyId, reply);

    std::optional<std::pair<bool, QString>> version;
    bool uploadCalled = false;
    station.queue.firmwareVersion(
        [&](bool ok, const QString &text) { version = std::make_pair(ok, text); });
    station.queue.upload(ObjectIndex::ModuleTable, 0, 0,
                         [&](const SdoClient::Result &) { uploadCalled = true; });
    QVERIFY(!version);

    QTRY_VERIFY(uploadCalled);
    QVERIFY(version.has_value());
    QCOMPARE(version->first, expectedResult);
    QCOMPARE(version->second, expectedText);

    QByteArrayList requests;
    for (const CanMessage &message : station.port.written)
        requests << bytesOf(message);
    QByteArrayList expectedRequests{hex("400A100000000000")};
    if (expectedResult)
        expectedRequests << hex("400A100100000000");
    expectedRequests << hex("4000510000000000");
    QCOMPARE(requests, expectedRequests);
}

void TestSdoQueue::abortLine_data()
{
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("line");

    QTest::newRow("standard") << Sdo::AbortNoObject
                              << "\tSDO abort 06020000: Object does not exist in the object "
                                 "dictionary";
    QTest::newRow("upper-case digits")
        << Sdo::AbortNoConnection << "\tSDO abort 060A0023: Resource not available: SDO connection";
    QTest::newRow("leading zeros") << quint32(0x00A0) << "\tSDO abort 000000A0";
    QTest::newRow("the node's own code") << quint32(0x061153AC) << "\tSDO abort 061153AC";
}

void TestSdoQueue::abortLine()
{
    QFETCH(quint32, code);
    QFETCH(QString, line);

    QCOMPARE(SdoQueue::abortLine(code), line);
}

QTEST_GUILESS_MAIN(TestSdoQueue)
#include "tst_sdoqueue.moc"
