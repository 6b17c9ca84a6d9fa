/*
 * Unit tests drive CanOpenNode against ScriptedPort, which records each frame the node writes,
 * hands out frames queued per identifier and keeps its own clock, which the node reads once
 * setClock(port.clock()) is called. Each test builds a fresh port and node, queues the replies a
 * device would send, makes one node call and then checks the return value, the frames in
 * port.written, the time-outs in port.waits, what stays queued (pending) and the node's last SDO
 * command and abort code. Each *_data() table feeds the slot of the same name, which QFETCHes its
 * columns by name and type. Expected frames are hex strings, so every byte is matched through
 * bytesOf().
 */
#include "canopennode.h"
#include "cobid.h"
#include "objectindex.h"
#include "scriptedport.h"

#include <QtTest>

#include <cstring>

namespace {

// Node 24 is 0x18: NMT frames below carry 18 as their second byte, and each per-node identifier is
// a base plus 0x18.
constexpr int NodeId = 24;
// The identifiers the node must use for NodeId: SDO requests out, SDO replies in, and boot-up and
// guard frames in; ScriptedPort keys its queues and its recorded waits by these.
constexpr int SdoRequestId = CobId::SdoRequest + NodeId;
constexpr int SdoReplyId = CobId::SdoResponse + NodeId;
constexpr int BootupId = CobId::ErrorControl + NodeId;
// Time-out passed to every SDO call here; the expected wait lists in sdoWaitEndsAtTimeout start
// from it.
constexpr int TimeoutMs = 100;
// Sentinel preloaded into output parameters: any other value afterwards shows that the node wrote
// to them.
constexpr int Untouched = -7;

// Turns a hex string into frame bytes; fromHex skips non-hex characters, so the spaced strings in
// firmwareVersion_data read the same as unspaced ones.
QByteArray hex(const char *digits)
{
    return QByteArray::fromHex(digits);
}

// Exactly the first length() bytes, so comparing with a hex string also checks the frame's length.
QByteArray bytesOf(const CanMessage &message)
{
    return QByteArray(reinterpret_cast<const char *>(message.data()), message.length());
}

// Queued without a time, so all frames are there from clock 0 and are handed out in list order.
void queueAll(ScriptedPort &port, int identifier, const QByteArrayList &frames)
{
    for (const QByteArray &frame : frames)
        port.queue(identifier, frame);
}

} // namespace

// Which node call requestFrames makes and which listener nonDataFramesPassedOver exercises;
// Q_DECLARE_METATYPE lets QTest hold them in data columns and QFETCH them.
enum class Request { Nmt, Download, DownloadBytes, Upload };
Q_DECLARE_METATYPE(Request)
enum class Listener { Receive, Upload, Bootup };
Q_DECLARE_METATYPE(Listener)

class TestCanOpenNode : public QObject
{
    Q_OBJECT

private slots:
    void construction_data();
    void construction();
    void setNodeID_data();
    void setNodeID();
    void requestFrames_data();
    void requestFrames();
    void downloadReply_data();
    void downloadReply();
    void uploadReply_data();
    void uploadReply();
    void sdoWaitEndsAtTimeout_data();
    void sdoWaitEndsAtTimeout();
    void receive_data();
    void receive();
    void waitBootup_data();
    void waitBootup();
    void nonDataFramesPassedOver_data();
    void nonDataFramesPassedOver();
    void firmwareVersion_data();
    void firmwareVersion();
    void withoutPort();
};

// Node IDs given to the constructor keep only their low seven bits: 200 is 0xC8, and 0xC8 & 0x7F
// is 0x48, 72; 128 becomes 0.
void TestCanOpenNode::construction_data()
{
    QTest::addColumn<int>("given");
    QTest::addColumn<int>("stored");

    QTest::newRow("24") << 24 << 24;
    QTest::newRow("200 masked") << 200 << 72;
    QTest::newRow("128 masked") << 128 << 0;
}

void TestCanOpenNode::construction()
{
    QFETCH(int, given);
    QFETCH(int, stored);

    ScriptedPort port;
    CanOpenNode node(&port, given);
    QCOMPARE(node.nodeID(), stored);
}

// Unlike the constructor, setNodeID refuses values outside 0..127 instead of masking them, and the
// old ID stays.
void TestCanOpenNode::setNodeID_data()
{
    QTest::addColumn<int>("requested");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("expectedId");

    QTest::newRow("-1 refused") << -1 << false << NodeId;
    QTest::newRow("128 refused") << 128 << false << NodeId;
    QTest::newRow("0") << 0 << true << 0;
    QTest::newRow("127") << 127 << true << 127;
    QTest::newRow("25") << 25 << true << 25;
}

void TestCanOpenNode::setNodeID()
{
    QFETCH(int, requested);
    QFETCH(bool, accepted);
    QFETCH(int, expectedId);

    ScriptedPort port;
    CanOpenNode node(&port, NodeId);
    QCOMPARE(node.setNodeID(requested), accepted);
    QCOMPARE(node.nodeID(), expectedId);

    // The frames must follow the ID in force, not the one given at construction.
    QVERIFY(node.sendNmt(CanOpenNode::NmtStartRemoteNode));
    // The upload has no scripted reply and must fail, but it still writes its request and waits
    // once, which shows the identifiers in use.
    int size = 0;
    int value = 0;
    QVERIFY(!node.sdoUpload(ObjectIndex::ModuleTable, 0, size, value, TimeoutMs));
    QCOMPARE(port.written.size(), std::size_t(2));
    // The second NMT byte is the addressed node ID.
    QCOMPARE(int(port.written[0].data()[1]), expectedId);
    QCOMPARE(port.written[1].id(), CobId::SdoRequest + expectedId);
    QCOMPARE(port.waits.size(), std::size_t(1));
    QCOMPARE(port.waits[0].first, CobId::SdoResponse + expectedId);
}

// Download command bytes follow the size: 0x23 for 4 bytes plus (4 - size) * 4, so 1 byte gives
// 0x2F, 2 gives 0x2B and 3 gives 0x27; then come the index low byte first (0x1803 as 03 18), the
// sub-index and the value little-endian, zero-padded to eight bytes.
void TestCanOpenNode::requestFrames_data()
{
    QTest::addColumn<Request>("request");
    QTest::addColumn<int>("argument"); // NMT command or sub-index
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("writeSucceeds");
    QTest::addColumn<int>("expectedId");
    QTest::addColumn<QByteArray>("expectedData"); // empty: nothing sent
    QTest::addColumn<bool>("expectedResult");
    QTest::addColumn<int>("expectedCommand"); // -1: not an SDO transfer

    const QByteArray none;
    // NMT frames go to identifier 0 as two bytes, command then node ID: 129 and 24 give 81 18.
    QTest::newRow("nmt reset node")
        << Request::Nmt << 129 << 0 << 0 << none << true << 0x000 << hex("8118") << true << -1;
    QTest::newRow("nmt start") << Request::Nmt << 1 << 0 << 0 << none << true << 0x000
                               << hex("0118") << true << -1;
    QTest::newRow("nmt stop") << Request::Nmt << 2 << 0 << 0 << none << true << 0x000 << hex("0218")
                              << true << -1;
    QTest::newRow("nmt pre-operational")
        << Request::Nmt << 128 << 0 << 0 << none << true << 0x000 << hex("8018") << true << -1;
    QTest::newRow("nmt reset communication")
        << Request::Nmt << 130 << 0 << 0 << none << true << 0x000 << hex("8218") << true << -1;
    // Command 3 is refused before anything is written.
    QTest::newRow("nmt unknown command")
        << Request::Nmt << 3 << 0 << 0 << none << true << 0 << none << false << -1;
    // A failed write still leaves the frame recorded, but the call returns false.
    QTest::newRow("nmt write fails")
        << Request::Nmt << 129 << 0 << 0 << none << false << 0x000 << hex("8118") << false << -1;

    // Downloads return false in this table because no confirmation is scripted; after that
    // time-out the recorded command is 0.
    QTest::newRow("download 1 byte") << Request::Download << 2 << 1 << 255 << none << true
                                     << SdoRequestId << hex("2F031802FF000000") << false << 0;
    QTest::newRow("download 2 bytes") << Request::Download << 5 << 2 << 5 << none << true
                                      << SdoRequestId << hex("2B03180505000000") << false << 0;
    // Only the low size bytes of the value go out: 0x1234 with size 1 sends 34.
    QTest::newRow("download 1 byte of 0x1234")
        << Request::Download << 2 << 1 << 0x1234 << none << true << SdoRequestId
        << hex("2F03180234000000") << false << 0;
    QTest::newRow("download 3 bytes") << Request::Download << 2 << 3 << 0x123456 << none << true
                                      << SdoRequestId << hex("2703180256341200") << false << 0;
    // -2 goes out as its two's complement, FE FF FF FF.
    QTest::newRow("download 4 bytes negative")
        << Request::Download << 2 << 4 << -2 << none << true << SdoRequestId
        << hex("23031802FEFFFFFF") << false << 0;
    // A size above four is sent as a four-byte transfer with command 0x23.
    QTest::newRow("download size clipped to 4")
        << Request::Download << 2 << 7 << 0x11223344 << none << true << SdoRequestId
        << hex("2303180244332211") << false << 0;
    // Sizes of 0 or less send nothing and leave the command at 0xFF, the same value a failed write
    // leaves.
    QTest::newRow("download size 0 not sent")
        << Request::Download << 2 << 0 << 1 << none << true << 0 << none << false << 0xFF;
    QTest::newRow("download size -1 not sent")
        << Request::Download << 2 << -1 << 1 << none << true << 0 << none << false << 0xFF;
    // Only size bytes of the buffer are copied: AA BB out of AA BB CC.
    QTest::newRow("download bytes copies size bytes")
        << Request::DownloadBytes << 2 << 2 << 0 << hex("AABBCC") << true << SdoRequestId
        << hex("2B031802AABB0000") << false << 0;
    QTest::newRow("download write fails")
        << Request::Download << 2 << 1 << 1 << none << false << SdoRequestId
        << hex("2F03180201000000") << false << 0xFF;

    // An upload request is 0x40, index 0x5100 as 00 51, the sub-index and four zero bytes.
    QTest::newRow("upload") << Request::Upload << 0 << 0 << 0 << none << true << SdoRequestId
                            << hex("4000510000000000") << false << 0;
    QTest::newRow("upload write fails") << Request::Upload << 3 << 0 << 0 << none << false
                                        << SdoRequestId << hex("4000510300000000") << false << 0xFF;
}

// Replies are never scripted here: every SDO transfer that got its request out
// ends in a time-out.
void TestCanOpenNode::requestFrames()
{
    QFETCH(Request, request);
    QFETCH(int, argument);
    QFETCH(int, size);
    QFETCH(int, value);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, writeSucceeds);
    QFETCH(int, expectedId);
    QFETCH(QByteArray, expectedData);
    QFETCH(bool, expectedResult);
    QFETCH(int, expectedCommand);

    ScriptedPort port;
    port.writeSucceeds = writeSucceeds;
    CanOpenNode node(&port, NodeId);

    // Starts opposite to the expected result, so a row whose request matches no case fails the
    // comparison.
    bool result = !expectedResult;
    int uploadSize = Untouched;
    int uploadValue = Untouched;
    switch (request) {
    case Request::Nmt:
        result = node.sendNmt(argument);
        break;
    case Request::Download:
        result = node.sdoDownload(ObjectIndex::TxPdo4Communication, argument, size, value,
                                  TimeoutMs);
        break;
    case Request::DownloadBytes:
        result = node.sdoDownloadBytes(ObjectIndex::TxPdo4Communication, argument, size,
                                       reinterpret_cast<const unsigned char *>(bytes.constData()),
                                       TimeoutMs);
        break;
    case Request::Upload:
        result = node.sdoUpload(ObjectIndex::ModuleTable, argument, uploadSize, uploadValue,
                                TimeoutMs);
        break;
    }

    QCOMPARE(result, expectedResult);
    if (expectedCommand >= 0)
        QCOMPARE(node.lastSdoCommand(), expectedCommand);
    // A failed upload must leave both output parameters as they were.
    QCOMPARE(uploadSize, Untouched);
    QCOMPARE(uploadValue, Untouched);

    // No expected data means the node must refuse before writing: NMT command 3 and download sizes
    // of 0 or less.
    if (expectedData.isEmpty()) {
        QVERIFY(port.written.empty());
    } else {
        QCOMPARE(port.written.size(), std::size_t(1));
        const CanMessage &sent = port.written.front();
        QCOMPARE(sent.id(), expectedId);
        QCOMPARE(bytesOf(sent), expectedData);
        // Requests must go out as plain data frames.
        QVERIFY(!sent.isRemote());
        QVERIFY(!sent.isErrorFrame());
    }

    // Only an SDO request that went out waits, once, for its reply.
    const bool waits = request != Request::Nmt && writeSucceeds && !expectedData.isEmpty();
    QCOMPARE(port.waits.size(), std::size_t(waits ? 1 : 0));
    if (waits)
        QCOMPARE(port.waits.front(), std::make_pair(SdoReplyId, TimeoutMs));
}

// A reply repeats the index and sub-index after its command byte; only a reply naming 0x1803
// sub-index 2 with at least four bytes settles the transfer, and an abort's code is read
// little-endian from bytes 4 to 7: 00 00 02 06 gives 0x06020000.
void TestCanOpenNode::downloadReply_data()
{
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<bool>("expectedResult");
    QTest::addColumn<int>("expectedCommand");
    QTest::addColumn<quint32>("expectedAbortCode");
    QTest::addColumn<int>("leftOver");

    // The request is object 0x1803 sub-index 2.
    const quint32 none = 0;
    QTest::newRow("confirmed") << QByteArrayList{hex("6003180200000000")} << true << 0x60 << none
                               << 0;
    QTest::newRow("abort") << QByteArrayList{hex("8003180200000206")} << false << 0x80
                           << Sdo::AbortNoObject << 0;
    QTest::newRow("firmware abort keeps all four bytes")
        << QByteArrayList{hex("80031802AC531106")} << false << 0x80 << quint32(0x061153AC) << 0;
    // The recorded command keeps only the top three bits of the reply's first byte, so 0x43 is
    // recorded as 0x40, and anything but a confirmation fails.
    QTest::newRow("other command")
        << QByteArrayList{hex("4303180201000000")} << false << 0x40 << none << 0;
    // With nothing queued the wait times out and the command reads 0.
    QTest::newRow("no reply") << QByteArrayList{} << false << 0 << none << 0;
    // The first match ends the transfer; the abort behind it stays queued.
    QTest::newRow("matching reply ends the wait")
        << QByteArrayList{hex("6003180200000000"), hex("8003180200000206")} << true << 0x60 << none
        << 1;
    // Replies for sub-index 5, or for object 0x5100, are consumed and ignored while the transfer
    // keeps waiting.
    QTest::newRow("other object dropped, wait goes on")
        << QByteArrayList{hex("6003180500000000"), hex("6000510000000000"), hex("6003180200000000")}
        << true << 0x60 << none << 0;
    // A reply that never matches leaves the command at 0, as after a time-out, even though it was
    // an abort.
    QTest::newRow("other object only")
        << QByteArrayList{hex("8003180500000206")} << false << 0 << none << 0;
    // Frames shorter than four bytes cannot name the object and are consumed without effect, while
    // a four-byte frame is accepted.
    QTest::newRow("short reply dropped")
        << QByteArrayList{hex("600318")} << false << 0 << none << 0;
    QTest::newRow("short reply, then confirmed")
        << QByteArrayList{hex("60"), hex("6003180200000000")} << true << 0x60 << none << 0;
    QTest::newRow("4-byte abort reads missing bytes as 0")
        << QByteArrayList{hex("80031802")} << false << 0x80 << none << 0;
    // Bytes 4 and 5 are 00 11 and the missing two count as 0, giving 0x1100.
    QTest::newRow("6-byte abort reads missing bytes as 0")
        << QByteArrayList{hex("800318020011")} << false << 0x80 << quint32(0x1100) << 0;
}

void TestCanOpenNode::downloadReply()
{
    QFETCH(QByteArrayList, replies);
    QFETCH(bool, expectedResult);
    QFETCH(int, expectedCommand);
    QFETCH(quint32, expectedAbortCode);
    QFETCH(int, leftOver);

    ScriptedPort port;
    CanOpenNode node(&port, NodeId);
    // Sharing the port's clock lets the node count each wait's remaining time on the scripted
    // clock.
    node.setClock(port.clock());
    // A stale code from an earlier abort must not survive a new transfer.
    port.queue(SdoReplyId, hex("80031802040000FF"));
    // The abort's last bytes 04 00 00 FF read little-endian as 0xFF000004.
    QVERIFY(!node.sdoDownload(ObjectIndex::TxPdo4Communication, 2, 1, 1, TimeoutMs));
    QCOMPARE(node.lastSdoAbortCode(), quint32(0xFF000004));

    queueAll(port, SdoReplyId, replies);
    // Only the waits of the second transfer are checked.
    port.waits.clear();
    QCOMPARE(node.sdoDownload(ObjectIndex::TxPdo4Communication, 2, 1, 1, TimeoutMs),
             expectedResult);
    QCOMPARE(node.lastSdoCommand(), expectedCommand);
    QCOMPARE(node.lastSdoAbortCode(), expectedAbortCode);
    // leftOver counts the replies queued after the one that settled the transfer.
    QCOMPARE(port.pending(SdoReplyId), leftOver);
    // All replies are there at once, so no time passes: every wait gets the caller's
    // whole time-out.
    for (const auto &wait : port.waits)
        QCOMPARE(wait, std::make_pair(SdoReplyId, TimeoutMs));
}

// An expedited reply gives its size in the command byte: bit 1 marks expedited, bit 0 a stated
// size, bits 2 and 3 hold 4 - size, so 0x4B gives 2 bytes, 0x43 gives 4, 0x4F 1 and 0x47 3; 0x42
// states no size and is read as 4 bytes.
void TestCanOpenNode::uploadReply_data()
{
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<bool>("expectedResult");
    QTest::addColumn<int>("expectedCommand");
    QTest::addColumn<int>("expectedSize");
    QTest::addColumn<int>("expectedValue");
    QTest::addColumn<int>("leftOver");

    // The request is object 0x5100 sub-index 0.
    QTest::newRow("2 bytes") << QByteArrayList{hex("4B00510020000000")} << true << 0x40 << 2 << 32
                             << 0;
    QTest::newRow("4 bytes") << QByteArrayList{hex("4300510078563412")} << true << 0x40 << 4
                             << 0x12345678 << 0;
    // Bytes past the stated size are ignored: 7F AA BB CC with size 1 gives 0x7F.
    QTest::newRow("1 byte ignores the rest")
        << QByteArrayList{hex("4F0051007FAABBCC")} << true << 0x40 << 1 << 0x7F << 0;
    QTest::newRow("3 bytes") << QByteArrayList{hex("47005100010203FF")} << true << 0x40 << 3
                             << 0x030201 << 0;
    QTest::newRow("size not indicated")
        << QByteArrayList{hex("4200510001020304")} << true << 0x40 << 4 << 0x04030201 << 0;
    QTest::newRow("negative 4-byte value")
        << QByteArrayList{hex("43005100FEFFFFFF")} << true << 0x40 << 4 << -2 << 0;
    // Bytes combine unsigned: FF 80 gives 0x80FF, not a sign-extended value.
    QTest::newRow("bytes are unsigned")
        << QByteArrayList{hex("4B005100FF800000")} << true << 0x40 << 2 << 0x80FF << 0;
    // 0x41 announces a segmented transfer, which is refused: false, outputs untouched, command
    // 0x40.
    QTest::newRow("segmented") << QByteArrayList{hex("4100510004000000")} << false << 0x40
                               << Untouched << Untouched << 0;
    QTest::newRow("abort") << QByteArrayList{hex("8000510000000206")} << false << 0x80 << Untouched
                           << Untouched << 0;
    QTest::newRow("abort with a code of its own")
        << QByteArrayList{hex("80005100AC531106")} << false << 0x80 << Untouched << Untouched << 0;
    // A download confirmation is the wrong answer to an upload: recorded as 0x60, yet the call
    // fails.
    QTest::newRow("download confirmation")
        << QByteArrayList{hex("6000510000000000")} << false << 0x60 << Untouched << Untouched << 0;
    QTest::newRow("no reply") << QByteArrayList{} << false << 0 << Untouched << Untouched << 0;
    QTest::newRow("reply for 0x5101 dropped, wait goes on")
        << QByteArrayList{hex("4B01510005000000"), hex("4B00510020000000")} << true << 0x40 << 2
        << 32 << 0;
    // Sub-index 1 of 0x5100 does not match sub-index 0.
    QTest::newRow("reply for another sub-index only")
        << QByteArrayList{hex("4B00510105000000")} << false << 0 << Untouched << Untouched << 0;
    QTest::newRow("short reply dropped")
        << QByteArrayList{hex("4B0051")} << false << 0 << Untouched << Untouched << 0;
    // A six-byte reply stating size 4 reads 11 22 and two zero bytes: 0x2211.
    QTest::newRow("6-byte reply reads missing bytes as 0")
        << QByteArrayList{hex("430051001122")} << true << 0x40 << 4 << 0x2211 << 0;
    // The first of two matching replies supplies the value 1; the second stays queued.
    QTest::newRow("matching reply ends the wait")
        << QByteArrayList{hex("4F00510001000000"), hex("4F00510002000000")} << true << 0x40 << 1
        << 1 << 1;
}

void TestCanOpenNode::uploadReply()
{
    QFETCH(QByteArrayList, replies);
    QFETCH(bool, expectedResult);
    QFETCH(int, expectedCommand);
    QFETCH(int, expectedSize);
    QFETCH(int, expectedValue);
    QFETCH(int, leftOver);

    ScriptedPort port;
    CanOpenNode node(&port, NodeId);
    node.setClock(port.clock());
    // A stale code from an earlier abort must not survive a new transfer.
    port.queue(SdoReplyId, hex("80005100040000FF"));
    int size = Untouched;
    int value = Untouched;
    // The stale abort makes this upload fail with code 0xFF000004 and leaves size and value at -7
    // for the second upload.
    QVERIFY(!node.sdoUpload(ObjectIndex::ModuleTable, 0, size, value, TimeoutMs));
    QCOMPARE(node.lastSdoAbortCode(), quint32(0xFF000004));
    queueAll(port, SdoReplyId, replies);

    port.waits.clear();
    QCOMPARE(node.sdoUpload(ObjectIndex::ModuleTable, 0, size, value, TimeoutMs), expectedResult);
    QCOMPARE(node.lastSdoCommand(), expectedCommand);
    QCOMPARE(size, expectedSize);
    QCOMPARE(value, expectedValue);
    // Each row with an abort has it as the last reply, so decoding that reply gives the expected
    // code; every other outcome must have cleared the stale code to 0.
    const bool aborted = expectedCommand == CanOpenNode::SdoAbort;
    const QByteArray last = replies.isEmpty() ? QByteArray() : replies.last();
    QCOMPARE(node.lastSdoAbortCode(), aborted ? Sdo::decode(last).data : 0u);
    QCOMPARE(port.pending(SdoReplyId), leftOver);
    for (const auto &wait : port.waits)
        QCOMPARE(wait, std::make_pair(SdoReplyId, TimeoutMs));
}

// Worked case: other replies at 30, 60 and 90 ms; the waits ask 100, take the frame at 30, ask 70,
// take 60, ask 40, take 90, ask 10 and get the reply at 95, ending at 95.
void TestCanOpenNode::sdoWaitEndsAtTimeout_data()
{
    QTest::addColumn<bool>("upload");
    QTest::addColumn<QList<int>>("othersAtMs"); // replies for another object
    QTest::addColumn<int>("replyAtMs");         // the matching reply
    QTest::addColumn<bool>("expectedResult");
    QTest::addColumn<QList<int>>("expectedWaits");
    QTest::addColumn<int>("endMs");

    const QList<int> threeOthers{30, 60, 90};
    QTest::newRow("upload: others shorten the wait, reply in time")
        << true << threeOthers << 95 << true << QList<int>{100, 70, 40, 10} << 95;
    // With the reply at 120, the last wait of 10 from 90 runs out at 100, so the transfer fails
    // with the clock at 100.
    QTest::newRow("upload: reply after the time-out is not waited for")
        << true << threeOthers << 120 << false << QList<int>{100, 70, 40, 10} << 100;
    QTest::newRow("download: reply after the time-out is not waited for")
        << false << threeOthers << 120 << false << QList<int>{100, 70, 40, 10} << 100;

    // Another station's transfers, 20 a second for 10 s, with our reply at the very end.
    QList<int> steady;
    // Frames at 50, 100, ... 10000: the wait of 100 takes the one at 50, the wait of 50 takes the
    // one at 100, then no time is left and the node stops without another wait, so the reply at
    // 10000 is never reached.
    for (int at = 50; at <= 10000; at += 50)
        steady << at;
    QTest::newRow("upload: 20 others a second for 10 s")
        << true << steady << 10000 << false << QList<int>{100, 50} << 100;
    QTest::newRow("download: 20 others a second for 10 s")
        << false << steady << 10000 << false << QList<int>{100, 50} << 100;
}

// Replies for other objects on the node's reply identifier must not stretch a transfer:
// each wait gets only what is left of the time-out counted from the request.
void TestCanOpenNode::sdoWaitEndsAtTimeout()
{
    QFETCH(bool, upload);
    QFETCH(QList<int>, othersAtMs);
    QFETCH(int, replyAtMs);
    QFETCH(bool, expectedResult);
    QFETCH(QList<int>, expectedWaits);
    QFETCH(int, endMs);

    // Upload of 0x5100 sub-index 0, or download to 0x1803 sub-index 2; the others name
    // sub-index 1 or 5 of the same object.
    const QByteArray other = upload ? hex("4B01510005000000") : hex("6003180500000000");
    const QByteArray reply = upload ? hex("4B00510020000000") : hex("6003180200000000");
    ScriptedPort port;
    CanOpenNode node(&port, NodeId);
    node.setClock(port.clock());
    // Each frame carries its arrival time, so every wait moves the port's clock only to the frame
    // it hands out.
    for (int at : othersAtMs)
        port.queueAt(at, SdoReplyId, other);
    port.queueAt(replyAtMs, SdoReplyId, reply);

    int size = Untouched;
    int value = Untouched;
    const bool result = upload ? node.sdoUpload(ObjectIndex::ModuleTable, 0, size, value, TimeoutMs)
                               : node.sdoDownload(ObjectIndex::TxPdo4Communication, 2, 1, 1,
                                                  TimeoutMs);
    QCOMPARE(result, expectedResult);
    // A success records 0x40 or 0x60; a failed wait must record SdoNoReply.
    QCOMPARE(node.lastSdoCommand(),
             expectedResult ? (upload ? 0x40 : 0x60) : int(CanOpenNode::SdoNoReply));
    if (upload)
        QCOMPARE(value, expectedResult ? 32 : Untouched);

    QList<int> waits;
    for (const auto &wait : port.waits) {
        QCOMPARE(wait.first, SdoReplyId);
        waits << wait.second;
    }
    QCOMPARE(waits, expectedWaits);
    // The clock must end where the matching reply arrived, or at exactly the time-out.
    QCOMPARE(port.nowMs, qint64(endMs));
}

// receive takes a base and adds the node ID: TxPdo4 with node 24 reads 0x498, so the rows imply
// TxPdo4 0x480, Emergency 0x080 and ErrorControl 0x700.
void TestCanOpenNode::receive_data()
{
    QTest::addColumn<int>("base");
    QTest::addColumn<int>("queuedId");
    QTest::addColumn<QByteArray>("queuedData");
    QTest::addColumn<bool>("expectedResult");

    QTest::newRow("measurement") << CobId::TxPdo4 << 0x498 << hex("010203040506") << true;
    QTest::newRow("emergency") << CobId::Emergency << 0x098 << hex("1122334455667788") << true;
    QTest::newRow("boot-up") << CobId::ErrorControl << 0x718 << hex("00") << true;
    // An empty frame still counts as received, with length 0.
    QTest::newRow("empty frame") << CobId::ErrorControl << 0x718 << QByteArray() << true;
    // A frame on the node's emergency identifier does not answer a TxPdo4 read.
    QTest::newRow("nothing on this identifier") << CobId::TxPdo4 << 0x098 << hex("01") << false;
}

void TestCanOpenNode::receive()
{
    QFETCH(int, base);
    QFETCH(int, queuedId);
    QFETCH(QByteArray, queuedData);
    QFETCH(bool, expectedResult);

    constexpr unsigned char Filler = 0xEE;
    constexpr int OtherBaseId = 0x418; // same node, another base
    constexpr int OtherNodeId = 0x499; // same base, node 25

    ScriptedPort port;
    CanOpenNode node(&port, NodeId);
    port.queue(OtherBaseId, hex("AA"));
    port.queue(OtherNodeId, hex("BB"));
    // Two copies are queued so the checks below can show that receive takes exactly one frame.
    port.queue(queuedId, queuedData);
    port.queue(queuedId, queuedData);

    int length = Untouched;
    unsigned char data[8];
    // Filler marks the bytes receive must not write: those past the frame's length.
    std::memset(data, Filler, sizeof data);
    QCOMPARE(node.receive(base, length, data), expectedResult);

    const int copied = expectedResult ? int(queuedData.size()) : 0;
    QCOMPARE(length, expectedResult ? copied : Untouched);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(data), copied), queuedData.left(copied));
    for (int i = copied; i < 8; ++i)
        QCOMPARE(data[i], Filler);

    QCOMPARE(port.pending(queuedId), expectedResult ? 1 : 2);
    QCOMPARE(port.pending(OtherBaseId), 1);
    QCOMPARE(port.pending(OtherNodeId), 1);
    // receive reads without waiting and writes nothing.
    QVERIFY(port.waits.empty());
    QVERIFY(port.written.empty());
}

// A single 00 byte on the node's error-control identifier is a boot-up; another state byte, here
// 05, ends the wait with false, and the first data frame decides even when a boot-up follows.
void TestCanOpenNode::waitBootup_data()
{
    QTest::addColumn<bool>("guardRequestFirst");
    QTest::addColumn<QByteArrayList>("frames");
    QTest::addColumn<bool>("expectedResult");
    QTest::addColumn<int>("leftOver");

    QTest::newRow("boot-up") << false << QByteArrayList{hex("00")} << true << 0;
    QTest::newRow("state 5") << false << QByteArrayList{hex("05")} << false << 0;
    QTest::newRow("first message decides")
        << false << QByteArrayList{hex("05"), hex("00")} << false << 1;
    QTest::newRow("none") << false << QByteArrayList{} << false << 0;
    // A remote frame, as a guard request is here, is skipped and the wait goes on.
    QTest::newRow("guard request passed over") << true << QByteArrayList{hex("00")} << true << 0;
    QTest::newRow("guard request only") << true << QByteArrayList{} << false << 0;
}

void TestCanOpenNode::waitBootup()
{
    QFETCH(bool, guardRequestFirst);
    QFETCH(QByteArrayList, frames);
    QFETCH(bool, expectedResult);
    QFETCH(int, leftOver);

    constexpr int BootupTimeoutMs = 15000;
    ScriptedPort port;
    CanOpenNode node(&port, NodeId);
    // Another node's boot-up on BootupId + 1 must be neither taken nor accepted.
    port.queue(BootupId + 1, hex("00")); // another node's boot-up
    if (guardRequestFirst)
        port.queue(BootupId, hex("00"), true);
    queueAll(port, BootupId, frames);

    QCOMPARE(node.waitBootup(BootupTimeoutMs), expectedResult);
    QCOMPARE(port.pending(BootupId), leftOver);
    QCOMPARE(port.pending(BootupId + 1), 1);
    QVERIFY(!port.waits.empty());
    // The first wait gets the whole time-out and any later wait no more than that.
    QCOMPARE(port.waits.front(), std::make_pair(BootupId, BootupTimeoutMs));
    for (const auto &wait : port.waits) {
        QCOMPARE(wait.first, BootupId);
        QVERIFY(wait.second <= BootupTimeoutMs);
    }
}

// Each listener gets a remote frame and an error frame, both to be consumed and ignored,
// optionally followed by a data frame that should succeed.
void TestCanOpenNode::nonDataFramesPassedOver_data()
{
    QTest::addColumn<Listener>("listener");
    QTest::addColumn<bool>("dataFrameFollows");

    QTest::newRow("emergency, then data") << Listener::Receive << true;
    QTest::newRow("emergency, none") << Listener::Receive << false;
    QTest::newRow("upload reply, then data") << Listener::Upload << true;
    QTest::newRow("upload reply, none") << Listener::Upload << false;
    QTest::newRow("boot-up, then data") << Listener::Bootup << true;
    QTest::newRow("boot-up, none") << Listener::Bootup << false;
}

// A remote request on an identifier the node sends on, or an error frame a port hands
// out for it, is no message of the node, even with bytes that would fit.
void TestCanOpenNode::nonDataFramesPassedOver()
{
    QFETCH(Listener, listener);
    QFETCH(bool, dataFrameFollows);

    // 0x098 is this node's emergency identifier, matching the CobId::Emergency base passed to
    // receive below.
    const int identifier = listener == Listener::Receive  ? 0x098
                           : listener == Listener::Upload ? SdoReplyId
                                                          : BootupId;
    const QByteArray frame = listener == Listener::Receive  ? hex("1122334455667788")
                             : listener == Listener::Upload ? hex("4B00510020000000")
                                                            : hex("00");
    ScriptedPort port;
    CanOpenNode node(&port, NodeId);
    node.setClock(port.clock());
    port.queue(identifier, frame, true);
    port.queueErrorFrame(identifier);
    if (dataFrameFollows)
        port.queue(identifier, frame);

    int length = Untouched;
    int value = Untouched;
    unsigned char data[8] = {};
    bool result = false;
    switch (listener) {
    case Listener::Receive:
        result = node.receive(CobId::Emergency, length, data);
        break;
    case Listener::Upload:
        result = node.sdoUpload(ObjectIndex::ModuleTable, 0, length, value, TimeoutMs);
        break;
    case Listener::Bootup:
        result = node.waitBootup(TimeoutMs);
        break;
    }
    QCOMPARE(result, dataFrameFollows);
    // Both non-data frames are taken off the queue whether or not data follows.
    QCOMPARE(port.pending(identifier), 0);
    if (listener == Listener::Receive) {
        QCOMPARE(length, dataFrameFollows ? 8 : Untouched);
        if (dataFrameFollows)
            QCOMPARE(QByteArray(reinterpret_cast<const char *>(data), 8), frame);
    }
    if (listener == Listener::Upload)
        QCOMPARE(value, dataFrameFollows ? 32 : Untouched);
}

// The version is read as two uploads of 0x100A, sub-indices 0 and 1, of up to four characters
// each, joined with a dot; a zero byte ends a part early and a two-byte part gives two characters.
void TestCanOpenNode::firmwareVersion_data()
{
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<bool>("expectedResult");
    QTest::addColumn<QString>("expectedText");
    QTest::addColumn<int>("expectedRequests");

    const QByteArray first = hex("43 0A 10 00 41 42 43 44");  // "ABCD"
    const QByteArray second = hex("43 0A 10 01 31 32 33 34"); // "1234"

    QTest::newRow("both parts") << QByteArrayList{first, second} << true
                                << QStringLiteral("ABCD.1234") << 2;
    // A missing second part still succeeds with the first part alone, after both requests went
    // out.
    QTest::newRow("first part only")
        << QByteArrayList{first} << true << QStringLiteral("ABCD") << 2;
    QTest::newRow("no answer") << QByteArrayList{} << false << QString() << 1;
    // An aborted first part fails at once, so the second part is never requested.
    QTest::newRow("first part aborted")
        << QByteArrayList{hex("800A100000000206"), second} << false << QString() << 1;
    QTest::newRow("zero byte in first part")
        << QByteArrayList{hex("430A100041420044"), second} << true << QStringLiteral("AB") << 2;
    QTest::newRow("first part of 2 bytes")
        << QByteArrayList{hex("4B0A100041420000"), second} << true << QStringLiteral("AB") << 2;
    QTest::newRow("zero byte in second part")
        << QByteArrayList{first, hex("430A100131003334")} << true << QStringLiteral("ABCD.1") << 2;
}

void TestCanOpenNode::firmwareVersion()
{
    QFETCH(QByteArrayList, replies);
    QFETCH(bool, expectedResult);
    QFETCH(QString, expectedText);
    QFETCH(int, expectedRequests);

    // Filler and a buffer larger than FirmwareVersionBufferSize let the test see any write past
    // that size.
    constexpr char Filler = 'x';
    constexpr int BufferSize = 16;
    ScriptedPort port;
    CanOpenNode node(&port, NodeId);
    queueAll(port, SdoReplyId, replies);

    char text[BufferSize];
    std::memset(text, Filler, sizeof text);
    QCOMPARE(node.firmwareVersion(text), expectedResult);
    // Terminated inside the ten characters the caller must provide, nothing beyond.
    QVERIFY(std::memchr(text, '\0', CanOpenNode::FirmwareVersionBufferSize) != nullptr);
    for (int i = CanOpenNode::FirmwareVersionBufferSize; i < BufferSize; ++i)
        QCOMPARE(text[i], Filler);
    QCOMPARE(QString::fromLatin1(text), expectedText);

    QCOMPARE(int(port.written.size()), expectedRequests);
    for (int i = 0; i < expectedRequests; ++i) {
        QCOMPARE(port.written[i].id(), SdoRequestId);
        QByteArray request = hex("400A100000000000");
        // Requests differ only in byte 3, the sub-index.
        request[3] = char(i); // sub-index 0, then 1
        QCOMPARE(bytesOf(port.written[i]), request);
    }
    // These calls take no time-out argument, so each wait must use
    // OperationTimeouts::DefaultFirmwareVersionMs.
    for (const auto &wait : port.waits)
        QCOMPARE(wait, std::make_pair(SdoReplyId, OperationTimeouts::DefaultFirmwareVersionMs));

    // The QString overload must give the same text from the same replies and replace the old
    // contents, leaving an empty string on failure.
    ScriptedPort textPort;
    CanOpenNode textNode(&textPort, NodeId);
    queueAll(textPort, SdoReplyId, replies);
    QString version = QStringLiteral("stale");
    QCOMPARE(textNode.firmwareVersion(version), expectedResult);
    QCOMPARE(version, expectedText);
}

// With a null port every call fails without touching its outputs, and SDO calls record SdoNotSent.
void TestCanOpenNode::withoutPort()
{
    CanOpenNode node(nullptr, NodeId);
    int size = Untouched;
    int value = Untouched;
    int length = Untouched;
    unsigned char data[8] = {};
    QString version;

    QVERIFY(!node.sendNmt(CanOpenNode::NmtResetNode));
    QVERIFY(!node.waitBootup(TimeoutMs));
    QVERIFY(!node.sdoDownload(ObjectIndex::TxPdo4Communication, 2, 1, 1, TimeoutMs));
    QCOMPARE(node.lastSdoCommand(), CanOpenNode::SdoNotSent);
    QVERIFY(!node.sdoUpload(ObjectIndex::ModuleTable, 0, size, value, TimeoutMs));
    QCOMPARE(node.lastSdoCommand(), CanOpenNode::SdoNotSent);
    QVERIFY(!node.receive(CobId::TxPdo4, length, data));
    QVERIFY(!node.firmwareVersion(version));
    QVERIFY(version.isEmpty());
    QCOMPARE(size, Untouched);
    QCOMPARE(length, Untouched);
}

// Runs the tests under a QCoreApplication with no GUI; the moc include supplies the meta-object
// code for TestCanOpenNode's Q_OBJECT and its slots.
QTEST_GUILESS_MAIN(TestCanOpenNode)
#include "tst_canopennode.moc"
