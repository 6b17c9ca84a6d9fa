/*
 * Drives SdoClient through table-driven Qt tests. requests() checks the frame that beginUpload or
 * beginDownload returns and the state right after it. replies() plays a scripted list of steps and
 * checks after which step the transfer ends and what Result then holds; each step is either feed()
 * with a COB-ID and bytes or poll() at a time, both counted from StartMs. The last two tests cover
 * sendFailed() and a second begin call replacing a pending transfer.
 */
#include "cobid.h"
#include "objectindex.h"
#include "sdo.h"
#include "sdoclient.h"

#include <QtTest>

namespace {

constexpr int NodeId = 24;
// Replies from NodeId come on this id, the SDO response base plus the node id; requests() checks
// that replyId() returns it.
constexpr int ReplyId = CobId::SdoResponse + NodeId;
// Response id of node NodeId + 1: traffic the client passes over until a transfer targets that
// node.
constexpr int OtherNodeReplyId = ReplyId + 1;
// All step times are offsets from this, so the deadline in replies() is 1000 + 100 = 1100.
constexpr qint64 StartMs = 1000;
constexpr int TimeoutMs = 100;
// A step that feeds no frame: only the time passes.
constexpr int NoFrame = -1;

// Lets frames be written as hex digits in bus order.
QByteArray hex(const char *digits)
{
    return QByteArray::fromHex(digits);
}

// A frame taken from the port (or, with NoFrame, a look at the clock) at StartMs + atMs.
struct Step
{
    // Offset in ms from StartMs at which the step happens.
    int atMs = 0;
    // NoFrame here turns the step into a poll() with no bytes.
    int cobId = ReplyId;
    QByteArray bytes;
};

} // namespace

// Registering both types lets them serve as QFETCH columns.
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(SdoClient::Outcome)

class TestSdoClient : public QObject
{
    Q_OBJECT

private slots:
    void requests_data();
    void requests();
    void replies_data();
    void replies();
    void sendFailed();
    void newTransferDropsThePendingOne();
};

void TestSdoClient::requests_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("expectedRequest"); // empty: nothing to send

    // Size plays no part in an upload request.
    QTest::newRow("upload") << true << 0 << hex("4003180200000000");
    // The value is sent low byte first, so with size 1 only the low byte 44 is sent and the other
    // data bytes stay zero.
    QTest::newRow("download 1 byte of 0x11223344") << false << 1 << hex("2F03180244000000");
    QTest::newRow("download 3 bytes") << false << 3 << hex("2703180244332200");
    // A size of 9 gives the same four value bytes as a size of 4 would.
    QTest::newRow("download size clipped to 4") << false << 9 << hex("2303180244332211");
    // Sizes of zero or less produce no frame at all, and the client reports NotSent at once.
    QTest::newRow("download of no bytes") << false << 0 << QByteArray();
    QTest::newRow("download of -1 bytes") << false << -1 << QByteArray();
}

void TestSdoClient::requests()
{
    QFETCH(bool, upload);
    QFETCH(int, size);
    QFETCH(QByteArray, expectedRequest);

    SdoClient client;
    const QByteArray request = upload
                                   ? client.beginUpload(NodeId, ObjectIndex::TxPdo4Communication, 2,
                                                        StartMs, TimeoutMs)
                                   : client.beginDownload(NodeId, ObjectIndex::TxPdo4Communication,
                                                          2, 0x11223344, size, StartMs, TimeoutMs);
    QCOMPARE(request, expectedRequest);
    // A request that went out leaves the transfer pending and unfinished; one that did not leaves
    // it finished.
    QCOMPARE(client.pending(), !expectedRequest.isEmpty());
    QCOMPARE(client.finished(), expectedRequest.isEmpty());
    QCOMPARE(client.result().outcome,
             expectedRequest.isEmpty() ? SdoClient::Outcome::NotSent : SdoClient::Outcome::None);
    QCOMPARE(client.replyId(), ReplyId);
    // 30 ms after the start 70 ms remain; with nothing sent there is no time left.
    QCOMPARE(client.remainingMs(StartMs + 30), expectedRequest.isEmpty() ? 0 : TimeoutMs - 30);
}

void TestSdoClient::replies_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<int>("endStep"); // the step after which the transfer has ended
    QTest::addColumn<SdoClient::Outcome>("outcome");
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("size");
    QTest::addColumn<quint32>("value");
    QTest::addColumn<quint32>("abortCode");

    using O = SdoClient::Outcome;
    // The upload is of 0x5100 sub-index 0, the download to 0x1803 sub-index 2.
    const Step otherSub{10, ReplyId, hex("4B01510005000000")};
    // A well-formed reply on the neighbour's id, passed over because the client waits on ReplyId.
    const Step otherNode{10, OtherNodeReplyId, hex("4B00510020000000")};
    const quint32 zero = 0;

    // The data bytes 20 00 are read low byte first as 0x0020, that is 32, with the size 2 the
    // reply gives.
    QTest::newRow("upload 2 bytes") << true << QList<Step>{{10, ReplyId, hex("4B00510020000000")}}
                                    << 0 << O::Confirmed << 0x40 << 2 << 32u << zero;
    // With size 1, only the first data byte counts: 7F, not the AA BB CC after it.
    QTest::newRow("upload 1 byte ignores the rest")
        << true << QList<Step>{{10, ReplyId, hex("4F0051007FAABBCC")}} << 0 << O::Confirmed << 0x40
        << 1 << 0x7Fu << zero;
    // Without a size in the reply, all four data bytes are taken: 01 02 03 04 becomes 0x04030201
    // and size 4.
    QTest::newRow("upload size not indicated")
        << true << QList<Step>{{10, ReplyId, hex("4200510001020304")}} << 0 << O::Confirmed << 0x40
        << 4 << 0x04030201u << zero;
    // Only two data bytes are present; the two missing bytes count as zero, so the value is 0x2211
    // while size stays 4.
    QTest::newRow("upload 6-byte reply reads missing bytes as 0")
        << true << QList<Step>{{10, ReplyId, hex("430051001122")}} << 0 << O::Confirmed << 0x40 << 4
        << 0x2211u << zero;
    // Such a reply ends the transfer as Unexpected: its command is kept, but size and value stay
    // zero.
    QTest::newRow("upload segmented") << true << QList<Step>{{10, ReplyId, hex("4100510004000000")}}
                                      << 0 << O::Unexpected << 0x40 << 0 << zero << zero;
    QTest::newRow("upload answered by a download confirmation")
        << true << QList<Step>{{10, ReplyId, hex("6000510000000000")}} << 0 << O::Unexpected << 0x60
        << 0 << zero << zero;
    // The abort code fills all four data bytes, low first: AC 53 11 06 gives 0x061153AC.
    QTest::newRow("upload aborted, the whole code")
        << true << QList<Step>{{10, ReplyId, hex("80005100AC531106")}} << 0 << O::Aborted << 0x80
        << 0 << zero << 0x061153ACu;
    QTest::newRow("download confirmed")
        << false << QList<Step>{{10, ReplyId, hex("6003180200000000")}} << 0 << O::Confirmed << 0x60
        << 0 << zero << zero;
    QTest::newRow("download aborted")
        << false << QList<Step>{{10, ReplyId, hex("8003180200000206")}} << 0 << O::Aborted << 0x80
        << 0 << zero << Sdo::AbortNoObject;
    // An abort with only the four header bytes ends the transfer with abort code zero.
    QTest::newRow("download 4-byte abort reads missing bytes as 0")
        << false << QList<Step>{{10, ReplyId, hex("80031802")}} << 0 << O::Aborted << 0x80 << 0
        << zero << zero;
    QTest::newRow("download answered by an upload reply")
        << false << QList<Step>{{10, ReplyId, hex("4303180201000000")}} << 0 << O::Unexpected
        << 0x40 << 0 << zero << zero;

    // endStep 1: the first frame leaves the transfer pending and only the second one ends it.
    QTest::newRow("another sub-index passed over, then the reply")
        << true << QList<Step>{otherSub, {20, ReplyId, hex("4B00510020000000")}} << 1
        << O::Confirmed << 0x40 << 2 << 32u << zero;
    QTest::newRow("another node passed over, then the reply")
        << true << QList<Step>{otherNode, {20, ReplyId, hex("4B00510021000000")}} << 1
        << O::Confirmed << 0x40 << 2 << 33u << zero;
    // A 3-byte frame and an empty one leave the transfer pending; only the full frame at step 2
    // ends it.
    QTest::newRow("short frames passed over, then the reply")
        << true
        << QList<Step>{{5, ReplyId, hex("4B0051")},
                       {6, ReplyId, QByteArray()},
                       {7, ReplyId, hex("4B00510020000000")}}
        << 2 << O::Confirmed << 0x40 << 2 << 32u << zero;
    // A reply that comes exactly at StartMs + TimeoutMs still confirms the transfer.
    QTest::newRow("the reply at the deadline counts")
        << true << QList<Step>{{TimeoutMs, ReplyId, hex("4B00510020000000")}} << 0 << O::Confirmed
        << 0x40 << 2 << 32u << zero;

    // Frames for the same node but another object, at 50, 99 and 100 ms, are passed over; the one
    // at 100 ms ends the transfer as TimedOut. The matching reply at 101 ms comes after the end
    // and leaves command 0.
    QTest::newRow("other objects do not extend the time-out")
        << false
        << QList<Step>{{50, ReplyId, hex("6003180500000000")},
                       {99, ReplyId, hex("6003180500000000")},
                       {TimeoutMs, ReplyId, hex("6003180500000000")},
                       {101, ReplyId, hex("6003180200000000")}}
        << 2 << O::TimedOut << 0 << 0 << zero << zero;
    // A poll at 99 ms leaves the transfer pending; a poll at 100 ms ends it as TimedOut.
    QTest::newRow("time passing times out at the deadline")
        << true << QList<Step>{{99, NoFrame, {}}, {TimeoutMs, NoFrame, {}}} << 1 << O::TimedOut << 0
        << 0 << zero << zero;
    // One poll long past the deadline is enough to time the transfer out.
    QTest::newRow("a late look still times out")
        << true << QList<Step>{{5000, NoFrame, {}}} << 0 << O::TimedOut << 0 << 0 << zero << zero;
}

void TestSdoClient::replies()
{
    QFETCH(bool, upload);
    QFETCH(QList<Step>, steps);
    QFETCH(int, endStep);
    QFETCH(SdoClient::Outcome, outcome);
    QFETCH(int, command);
    QFETCH(int, size);
    QFETCH(quint32, value);
    QFETCH(quint32, abortCode);

    SdoClient client;
    if (upload)
        client.beginUpload(NodeId, ObjectIndex::ModuleTable, 0, StartMs, TimeoutMs);
    else
        client.beginDownload(NodeId, ObjectIndex::TxPdo4Communication, 2, 1, 1, StartMs, TimeoutMs);
    // The begin call sets the deadline to its start time plus the time-out.
    QCOMPARE(client.deadlineMs(), StartMs + TimeoutMs);

    for (int i = 0; i < steps.size(); ++i) {
        const Step &step = steps.at(i);
        // A NoFrame step only moves the clock on through poll().
        if (step.cobId == NoFrame)
            client.poll(StartMs + step.atMs);
        else
            client.feed(step.cobId, reinterpret_cast<const unsigned char *>(step.bytes.constData()),
                        int(step.bytes.size()), StartMs + step.atMs);
        // Nothing that comes after the end changes the outcome.
        QCOMPARE(client.finished(), i >= endStep);
        QCOMPARE(client.pending(), i < endStep);
        // Passed-over frames leave the deadline where it was.
        QCOMPARE(client.deadlineMs(), StartMs + TimeoutMs);
    }

    const SdoClient::Result &result = client.result();
    QCOMPARE(result.outcome, outcome);
    QCOMPARE(result.confirmed(), outcome == SdoClient::Outcome::Confirmed);
    QCOMPARE(result.command, command);
    QCOMPARE(result.size, size);
    QCOMPARE(result.value, value);
    QCOMPARE(result.abortCode, abortCode);
    // Once the transfer has ended, no time remains, even when asked at the start time.
    QCOMPARE(client.remainingMs(StartMs), 0);
}

void TestSdoClient::sendFailed()
{
    SdoClient client;
    client.beginUpload(NodeId, ObjectIndex::ModuleTable, 0, StartMs, TimeoutMs);
    // Reporting that the request could not be sent ends the transfer at once.
    client.sendFailed();
    QVERIFY(client.finished());
    QCOMPARE(client.result().outcome, SdoClient::Outcome::NotSent);

    // A reply that comes anyway is not taken for the request that never went out.
    const QByteArray reply = hex("4B00510020000000");
    // A full, matching reply on the right id, at a time inside the time-out.
    client.feed(ReplyId, reinterpret_cast<const unsigned char *>(reply.constData()), 8, StartMs);
    QCOMPARE(client.result().outcome, SdoClient::Outcome::NotSent);
    // The value stays zero, so nothing from the reply was stored.
    QCOMPARE(client.result().value, 0u);
}

void TestSdoClient::newTransferDropsThePendingOne()
{
    SdoClient client;
    client.beginUpload(NodeId, ObjectIndex::ModuleTable, 0, StartMs, TimeoutMs);
    // The second begin, for another node and 500 ms later, replaces the first: the reply id and
    // the deadline follow it.
    client.beginUpload(NodeId + 1, ObjectIndex::ModuleTable, 1, StartMs + 500, TimeoutMs);
    QCOMPARE(client.replyId(), OtherNodeReplyId);
    QCOMPARE(client.deadlineMs(), StartMs + 500 + TimeoutMs);

    const QByteArray stale = hex("4B00510020000000");
    const QByteArray reply = hex("4B00510121000000");
    // The first node's id is no longer watched, so this frame is passed over.
    client.feed(ReplyId, reinterpret_cast<const unsigned char *>(reply.constData()), 8,
                StartMs + 510);
    // Right id, but it answers sub-index 0 while sub-index 1 was asked for, so the transfer stays
    // pending.
    client.feed(OtherNodeReplyId, reinterpret_cast<const unsigned char *>(stale.constData()), 8,
                StartMs + 520);
    QVERIFY(client.pending());
    // The matching reply: data byte 0x21 gives the expected value 33.
    client.feed(OtherNodeReplyId, reinterpret_cast<const unsigned char *>(reply.constData()), 8,
                StartMs + 530);
    QCOMPARE(client.result().outcome, SdoClient::Outcome::Confirmed);
    QCOMPARE(client.result().value, 33u);
}

// The test runs without a GUI; the moc include is needed because the Q_OBJECT class lives in this
// .cpp.
QTEST_GUILESS_MAIN(TestSdoClient)
#include "tst_sdoclient.moc"
