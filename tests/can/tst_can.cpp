/*
 * Checks CanMessage and KvaserCanPort against a CanlibApi table of plain functions that play the
 * CAN library: each records its call and arguments as text in the global standIn and returns a
 * result scripted there, success when none is. init() replaces standIn before each case, so
 * scripts and logs never carry over. openPort() constructs a port on handle 5 and then clears the
 * log, so a case sees only the calls it makes itself. The cases compare that log, the port's
 * status, error flags and description, and the messages it returns.
 */
#include "canlib.h"
#include "canmessage.h"
#include "kvasercanport.h"

#include <QHash>
#include <QtTest>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// A stand-in for the CAN library: records every call with its arguments and answers with
// scripted results.
struct StandIn
{
    // One entry per library call, in call order, as the function name with its arguments; the
    // cases compare these strings exactly.
    QStringList calls;
    // Returned by openChannel as the handle: 5 matches Handle, and a negative error code makes the
    // port's open fail.
    int openResult = 5;
    QHash<QString, int> results; // by function name; 0 when not scripted
    // Bytes giveFrame copies into the read buffer; their count is returned as the length.
    QByteArray frameData;
    // Flags returned with every frame that is read.
    unsigned frameFlags = 0;
    // Copied out by getErrorText, cut to the buffer it is given.
    QByteArray errorText = "library text";
    // Bytes of the last write, kept whatever result the write returns.
    QByteArray written;
};

// Global because the CanlibApi entries are plain function pointers with no place for state.
StandIn standIn;

// Looks up the scripted result by the name the function records under; with no entry it is 0,
// which the port takes as success.
int result(const char *function)
{
    return standIn.results.value(QLatin1String(function), 0);
}

void record(const QString &call)
{
    standIn.calls.append(call);
}

// Shared by both reads: a non-zero scripted status returns at once and leaves buffer, length and
// flags untouched, which the failed-read case relies on; otherwise the frame data and flags are
// handed back.
int giveFrame(const char *function, void *msg, unsigned *dlc, unsigned *flag)
{
    const int status = result(function);
    if (status != 0)
        return status;
    std::memcpy(msg, standIn.frameData.constData(),
                static_cast<std::size_t>(standIn.frameData.size()));
    *dlc = static_cast<unsigned>(standIn.frameData.size());
    *flag = standIn.frameFlags;
    return 0;
}

void initializeLibrary()
{
    record("initializeLibrary()");
}

// Logged as channel and flags; a port on channel 0 is expected to log openChannel(0,8).
int openChannel(int channel, int flags)
{
    record(QStringLiteral("openChannel(%1,%2)").arg(channel).arg(flags));
    return standIn.openResult;
}

// Logs all seven bus parameters; at 125 kbit/s the port is expected to pass 125000, 13, 2, 1, 0,
// 0.
int setBusParams(int handle, long freq, unsigned tseg1, unsigned tseg2, unsigned sjw,
                 unsigned noSamp, unsigned syncmode)
{
    record(QStringLiteral("setBusParams(%1,%2,%3,%4,%5,%6,%7)")
               .arg(handle)
               .arg(freq)
               .arg(tseg1)
               .arg(tseg2)
               .arg(sjw)
               .arg(noSamp)
               .arg(syncmode));
    return result("setBusParams");
}

int busOn(int handle)
{
    record(QStringLiteral("busOn(%1)").arg(handle));
    return result("busOn");
}

int busOff(int handle)
{
    record(QStringLiteral("busOff(%1)").arg(handle));
    return result("busOff");
}

// Logged as close(...) and scripted under "close", not under the function's own name.
int closeChannel(int handle)
{
    record(QStringLiteral("close(%1)").arg(handle));
    return result("close");
}

// The id is logged in decimal, so 0x618 shows as 1560.
int write(int handle, long id, const void *msg, unsigned dlc, unsigned flag)
{
    record(QStringLiteral("write(%1,%2,%3,%4)").arg(handle).arg(id).arg(dlc).arg(flag));
    standIn.written = QByteArray(static_cast<const char *>(msg), static_cast<int>(dlc));
    return result("write");
}

// The last pointer argument is ignored.
int readSpecific(int handle, long id, void *msg, unsigned *dlc, unsigned *flag, unsigned long *)
{
    record(QStringLiteral("readSpecific(%1,%2)").arg(handle).arg(id));
    return giveFrame("readSpecific", msg, dlc, flag);
}

int readSpecificSkip(int handle, long id, void *msg, unsigned *dlc, unsigned *flag, unsigned long *)
{
    record(QStringLiteral("readSpecificSkip(%1,%2)").arg(handle).arg(id));
    return giveFrame("readSpecificSkip", msg, dlc, flag);
}

int readSyncSpecific(int handle, long id, unsigned long timeout)
{
    record(QStringLiteral("readSyncSpecific(%1,%2,%3)").arg(handle).arg(id).arg(timeout));
    return result("readSyncSpecific");
}

// Logs whether a buffer was passed rather than its address, so the log is the same on every run.
int ioCtl(int handle, unsigned func, void *buf, unsigned buflen)
{
    record(QStringLiteral("ioCtl(%1,%2,%3,%4)")
               .arg(handle)
               .arg(func)
               .arg(buf ? "buffer" : "null")
               .arg(buflen));
    return result("ioCtl");
}

// Copies at most bufsiz - 1 bytes and terminates them, so a short buffer cuts the text; the cases
// expect 300.
int getErrorText(int err, char *buf, unsigned bufsiz)
{
    record(QStringLiteral("getErrorText(%1,%2)").arg(err).arg(bufsiz));
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(standIn.errorText.size()),
                                                bufsiz - 1);
    std::memcpy(buf, standIn.errorText.constData(), n);
    buf[n] = '\0';
    return 0;
}

// Entries follow the order of CanlibApi's members, since aggregate initialization is positional.
const CanlibApi StandInApi = {
    &initializeLibrary,
    &openChannel,
    &setBusParams,
    &busOn,
    &busOff,
    &closeChannel,
    &write,
    &readSpecific,
    &readSpecificSkip,
    &readSyncSpecific,
    &ioCtl,
    &getErrorText,
};

// The handle every port gets from the default openResult.
constexpr int Handle = 5;
// First two calls of a port constructed on channel 0.
const QStringList OpenCalls = {"initializeLibrary()", "openChannel(0,8)"};

// Builds a port on the scripted library and then empties the log of its opening calls; the bit
// rate defaults to 125 kbit/s.
std::unique_ptr<KvaserCanPort> openPort(int channel = 0, int bitRate = 125)
{
    auto port = std::make_unique<KvaserCanPort>(channel, bitRate, &StandInApi);
    standIn.calls.clear();
    return port;
}

// Only the first length() bytes of the message.
QByteArray bytesOf(const CanMessage &message)
{
    return QByteArray(reinterpret_cast<const char *>(message.data()), message.length());
}

} // namespace

class TestCan : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void messageFromValues_data();
    void messageFromValues();
    void errorMessage();

    void construction_data();
    void construction();
    void openFailure();
    void setupFailureOnlySetsStatus_data();
    void setupFailureOnlySetsStatus();

    void write_data();
    void write();
    void takingFrames_data();
    void takingFrames();
    void failedReadKeepsStatusUntilNextOperation();
    void waitThatTimesOutReadsNothing();
    void flushTxQueue_data();
    void flushTxQueue();
    void errorText();
    void destructorClosesOpenChannel_data();
    void destructorClosesOpenChannel();
};

// Runs before every case and every data row.
void TestCan::init()
{
    standIn = StandIn();
}

void TestCan::messageFromValues_data()
{
    QTest::addColumn<int>("identifier");
    QTest::addColumn<int>("remoteFlag");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<QByteArray>("data");

    const QByteArray twelve = QByteArray::fromHex("0102030405060708090A0B0C");
    // 0x1234 keeps its low 11 bits, 0x234; a remote flag of 5 counts as remote; a length of 12
    // stops at 8 bytes; -3 copies none.
    QTest::newRow("identifier masked to 11 bits")
        << 0x1234 << 0 << 2 << 0x234 << false << twelve.left(2);
    QTest::newRow("any non-zero remote flag") << 0x100 << 5 << 0 << 0x100 << true << QByteArray();
    QTest::newRow("length clipped to 8") << 0x7FF << 0 << 12 << 0x7FF << false << twelve.left(8);
    QTest::newRow("negative length copies nothing") << 1 << 0 << -3 << 1 << false << QByteArray();
}

void TestCan::messageFromValues()
{
    QFETCH(int, identifier);
    QFETCH(int, remoteFlag);
    QFETCH(int, length);
    const QByteArray source = QByteArray::fromHex("0102030405060708090A0B0C");
    const CanMessage message(identifier, remoteFlag, length,
                             reinterpret_cast<const unsigned char *>(source.constData()));
    QTEST(message.id(), "id");
    QTEST(message.isRemote(), "remote");
    QTEST(bytesOf(message), "data");
    // A message built from values is never an error frame.
    QVERIFY(!message.isErrorFrame());
    // Bytes beyond the length are not taken from the source.
    for (int i = message.length(); i < CanMessage::MaxLength; ++i)
        QCOMPARE(message.data()[i], 0);
}

// A default-constructed message is the error frame, id 1919 with no data, and a copy keeps both.
void TestCan::errorMessage()
{
    const CanMessage message;
    QVERIFY(message.isErrorFrame());
    QCOMPARE(message.id(), 1919);
    QCOMPARE(message.length(), 0);
    QVERIFY(!message.isRemote());
    const CanMessage copy = message;
    QVERIFY(copy.isErrorFrame());
    QCOMPARE(copy.id(), 1919);
}

void TestCan::construction_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("bitRate");
    QTest::addColumn<QString>("busParams");
    QTest::addColumn<QString>("description");

    // Expected setBusParams: bit/s, then tseg1 of 5 at 1000 kbit/s, 7 at 800 and 13 below; tseg2
    // 2, sjw 1 and the last three zero.
    const QString fmt = QStringLiteral("setBusParams(5,%1,%2,2,1,0,0)");
    const QString text = QStringLiteral("KVASER CAN-interface initialized, port CAN%1, %2 kbit/s");
    QTest::newRow("1000") << 0 << 1000 << fmt.arg(1000000).arg(5) << text.arg(0).arg(1000);
    QTest::newRow("800") << 0 << 800 << fmt.arg(800000).arg(7) << text.arg(0).arg(800);
    for (int rate : {500, 250, 125, 50, 20, 10})
        QTest::newRow(qPrintable(QString::number(rate)))
            << 0 << rate << fmt.arg(rate * 1000).arg(13) << text.arg(0).arg(rate);
    // 100 kbit/s is not a rate the port sets: the bus runs at 125000 bit/s while the description
    // still names 100.
    QTest::newRow("100 runs at 125") << 0 << 100 << fmt.arg(125000).arg(13) << text.arg(0).arg(100);
    QTest::newRow("port 1 at 500") << 1 << 500 << fmt.arg(500000).arg(13) << text.arg(1).arg(500);
}

// Construction alone opens the channel, sets the bus parameters and goes on bus, in that order,
// leaving status and error flags at 0.
void TestCan::construction()
{
    QFETCH(int, channel);
    QFETCH(int, bitRate);
    QFETCH(QString, busParams);
    const KvaserCanPort port(channel, bitRate, &StandInApi);
    const QStringList expected = {"initializeLibrary()",
                                  QStringLiteral("openChannel(%1,8)").arg(channel), busParams,
                                  "busOn(5)"};
    QCOMPARE(standIn.calls, expected);
    QTEST(port.description(), "description");
    QCOMPARE(port.handle(), Handle);
    QCOMPARE(port.status(), 0);
    QCOMPARE(port.errorFlags(), 0);
}

// When open fails the port fetches the error text and goes no further: no bus parameters, no bus
// on, and its handle keeps the error code.
void TestCan::openFailure()
{
    standIn.openResult = CanlibErrNotFound;
    // Longer than 64 characters: the operator must see all of it.
    standIn.errorText = "no CAN interface found; set BSENSOR_CAN_CHANNELS, e.g. virtualcan:can0 "
                        "or socketcan:can0";
    {
        KvaserCanPort port(0, 125, &StandInApi);
        QCOMPARE(standIn.calls.mid(0, 2), OpenCalls);
        QCOMPARE(standIn.calls.size(), 3);
        QVERIFY(standIn.calls[2].startsWith(
            QStringLiteral("getErrorText(%1,").arg(int(CanlibErrNotFound))));
        QCOMPARE(port.description(),
                 "###Error in canOpenChannel: " + QString::fromLatin1(standIn.errorText));
        QCOMPARE(port.status(), int(CanlibErrNotFound));
        QCOMPARE(port.handle(), int(CanlibErrNotFound));

        // A later write still reaches the library with that handle, and its refusal becomes the
        // status.
        standIn.results["write"] = CanlibErrInvalidHandle;
        QVERIFY(!port.write(CanMessage(0x600, 0, 0, nullptr)));
        QCOMPARE(port.status(), int(CanlibErrInvalidHandle));
        // Emptied so that any call from the destructor would show; none comes for a channel that
        // never opened.
        standIn.calls.clear();
    }
    QVERIFY2(standIn.calls.isEmpty(), qPrintable(standIn.calls.join(' ')));
}

void TestCan::setupFailureOnlySetsStatus_data()
{
    QTest::addColumn<int>("paramsResult");
    QTest::addColumn<int>("busOnResult");
    QTest::addColumn<int>("status");

    // A failing setBusParams does not stop busOn; the status is the last failure, and the
    // description still says initialized.
    QTest::newRow("bus parameters") << -1 << 0 << -1;
    QTest::newRow("bus on") << 0 << -7 << -7;
    QTest::newRow("the last failure wins") << -1 << -5 << -5;
}

void TestCan::setupFailureOnlySetsStatus()
{
    QFETCH(int, paramsResult);
    QFETCH(int, busOnResult);
    standIn.results["setBusParams"] = paramsResult;
    standIn.results["busOn"] = busOnResult;
    const KvaserCanPort port(0, 125, &StandInApi);
    QTEST(port.status(), "status");
    QCOMPARE(standIn.calls.last(), QStringLiteral("busOn(5)"));
    QCOMPARE(port.description(),
             QStringLiteral("KVASER CAN-interface initialized, port CAN0, 125 kbit/s"));
}

void TestCan::write_data()
{
    QTest::addColumn<int>("remoteFlag");
    QTest::addColumn<int>("libraryResult");
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("written");

    // 0x618 is 1560 in the log; any non-zero remote flag is passed as 1; a refused write returns
    // false and keeps the library's code as status.
    QTest::newRow("data frame") << 0 << 0 << "write(5,1560,3,0)" << true;
    QTest::newRow("remote flag 5 written as 1") << 5 << 0 << "write(5,1560,3,1)" << true;
    QTest::newRow("refused") << 0 << int(CanlibErrNotOnBus) << "write(5,1560,3,0)" << false;
}

void TestCan::write()
{
    QFETCH(int, remoteFlag);
    QFETCH(int, libraryResult);
    QFETCH(bool, written);
    auto port = openPort();
    standIn.results["write"] = libraryResult;
    const unsigned char bytes[] = {0x40, 0x0A, 0x10};
    QCOMPARE(port->write(CanMessage(0x618, remoteFlag, 3, bytes)), written);
    QFETCH(QString, call);
    QCOMPARE(standIn.calls, QStringList{call});
    // The three data bytes reach the library even when the write is refused.
    QCOMPARE(standIn.written, QByteArray::fromHex("400A10"));
    QCOMPARE(port->status(), libraryResult);
}

void TestCan::takingFrames_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<bool>("skip");
    QTest::addColumn<unsigned>("flags");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("errorFrame");
    QTest::addColumn<bool>("remote");
    QTest::addColumn<int>("errorFlags");

    // 0x598 is 1432; the message takes the requested id, since the library returns none, while an
    // error frame carries id 1919 and no data, and errorFlags keeps only the error bits, not
    // canMSG_ERROR_FRAME or canMSG_RTR.
    const QStringList specific = {"readSpecific(5,1432)"};
    QTest::newRow("specific takes the requested id")
        << "specific" << false << 0u << specific << 0x598 << false << false << 0;
    QTest::newRow("specific remote")
        << "specific" << false << unsigned(canMSG_RTR) << specific << 0x598 << false << true << 0;
    QTest::newRow("specific error frame")
        << "specific" << false << unsigned(canMSG_ERROR_FRAME | canMSGERR_PROTOCOL) << specific
        << 1919 << true << false << int(canMSGERR_PROTOCOL);
    QTest::newRow("overrun bit kept")
        << "specific" << false << unsigned(canMSGERR_OVERRUN | canMSG_RTR) << specific << 0x598
        << false << true << int(canMSGERR_OVERRUN);
    QTest::newRow("specific in skip mode")
        << "specific" << true << 0u << QStringList{"readSpecificSkip(5,1432)"} << 0x598 << false
        << false << 0;
    // readSpecificWait first waits with the timeout, then reads the same id, through the skip
    // variant in skip mode.
    QTest::newRow("wait") << "wait" << false << 0u
                          << QStringList{"readSyncSpecific(5,1432,100)", "readSpecific(5,1432)"}
                          << 0x598 << false << false << 0;
    QTest::newRow("wait in skip mode, error frame")
        << "wait" << true << unsigned(canMSG_ERROR_FRAME | canMSGERR_CONTROLLER)
        << QStringList{"readSyncSpecific(5,1432,100)", "readSpecificSkip(5,1432)"} << 1919 << true
        << false << int(canMSGERR_CONTROLLER);
}

void TestCan::takingFrames()
{
    QFETCH(QString, operation);
    QFETCH(bool, skip);
    QFETCH(unsigned, flags);
    constexpr int RequestedId = 0x598;
    auto port = openPort();
    // Left alone, a port starts out of skip mode.
    if (skip)
        port->setSkipMode(true);
    standIn.frameData = QByteArray::fromHex("0102030405");
    standIn.frameFlags = flags;

    // The returned message belongs to the caller and is freed by the unique_ptr.
    std::unique_ptr<CanMessage> message(operation == "specific"
                                            ? port->readSpecific(RequestedId)
                                            : port->readSpecificWait(RequestedId, 100));
    QVERIFY(message);
    QTEST(standIn.calls, "calls");
    QTEST(message->id(), "id");
    QTEST(message->isErrorFrame(), "errorFrame");
    QTEST(message->isRemote(), "remote");
    QTEST(port->errorFlags(), "errorFlags");
    // A read that returns a frame, error frame included, leaves the status at 0.
    QCOMPARE(port->status(), 0);
    if (message->isErrorFrame()) {
        QCOMPARE(message->length(), 0);
    } else {
        QCOMPARE(bytesOf(*message), standIn.frameData);
    }
}

// A read with the overrun bit sets the error flags; a failed read then returns null, sets the
// status and leaves the flags; description() keeps the status, and the next successful write sets
// it back to 0.
void TestCan::failedReadKeepsStatusUntilNextOperation()
{
    auto port = openPort();
    standIn.frameFlags = canMSGERR_OVERRUN;
    std::unique_ptr<CanMessage> first(port->readSpecific(0x598));
    QVERIFY(first);
    QCOMPARE(port->errorFlags(), int(canMSGERR_OVERRUN));

    standIn.results["readSpecific"] = CanlibErrNoMessage;
    QVERIFY(!port->readSpecific(0x598));
    QCOMPARE(port->status(), int(CanlibErrNoMessage));
    // Nothing was taken: the flags of the last frame stay.
    QCOMPARE(port->errorFlags(), int(canMSGERR_OVERRUN));
    QCOMPARE(port->description(),
             QStringLiteral("KVASER CAN-interface initialized, port CAN0, 125 kbit/s"));
    QCOMPARE(port->status(), int(CanlibErrNoMessage));

    QVERIFY(port->write(CanMessage(0x618, 0, 0, nullptr)));
    QCOMPARE(port->status(), 0);
}

// When the wait fails, no read follows and null comes back, with the timeout code as status.
void TestCan::waitThatTimesOutReadsNothing()
{
    auto port = openPort();
    standIn.results["readSyncSpecific"] = CanlibErrTimeout;
    QVERIFY(!port->readSpecificWait(0x598, 100));
    QCOMPARE(standIn.calls, QStringList{"readSyncSpecific(5,1432,100)"});
    QCOMPARE(port->status(), int(CanlibErrTimeout));
}

void TestCan::flushTxQueue_data()
{
    QTest::addColumn<int>("libraryResult");
    QTest::newRow("flushed") << 0;
    QTest::newRow("refused") << int(CanlibErrDevice);
}

void TestCan::flushTxQueue()
{
    QFETCH(int, libraryResult);
    auto port = openPort();
    // A failed read first leaves a non-zero status, so the flush's own result, 0 included, must
    // replace it.
    standIn.results["readSpecific"] = CanlibErrNoMessage;
    delete port->readSpecific(1);
    standIn.calls.clear();
    standIn.results["ioCtl"] = libraryResult;
    QCOMPARE(port->flushTxQueue(), libraryResult);
    // One ioCtl on the port's handle with function 11 and no buffer.
    QCOMPARE(standIn.calls, QStringList{"ioCtl(5,11,null,0)"});
    QCOMPARE(port->status(), libraryResult);
}

// errorText asks the library for the text of the current status with a 300-byte buffer and
// prefixes the given word; after a failed read that status is -2, and asking leaves it unchanged.
void TestCan::errorText()
{
    auto port = openPort();
    standIn.errorText = "No error";
    QCOMPARE(port->errorText("diagnosis"), QStringLiteral("diagnosis: No error"));
    QCOMPARE(standIn.calls, QStringList{"getErrorText(0,300)"});

    standIn.results["readSpecific"] = CanlibErrNoMessage;
    delete port->readSpecific(0x598);
    standIn.calls.clear();
    standIn.errorText = "No message in the receive queue";
    QCOMPARE(port->errorText("diagnosis"),
             QStringLiteral("diagnosis: No message in the receive queue"));
    QCOMPARE(standIn.calls, QStringList{"getErrorText(-2,300)"});
    QCOMPARE(port->status(), int(CanlibErrNoMessage));
}

// A handle of 0 still counts as open, so the destructor takes the bus off and then closes; after a
// failed open it makes no call.
void TestCan::destructorClosesOpenChannel_data()
{
    QTest::addColumn<int>("openResult");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("open") << 5 << QStringList{"busOff(5)", "close(5)"};
    QTest::newRow("handle 0") << 0 << QStringList{"busOff(0)", "close(0)"};
    QTest::newRow("open failed") << int(CanlibErrNotFound) << QStringList{};
}

void TestCan::destructorClosesOpenChannel()
{
    QFETCH(int, openResult);
    standIn.openResult = openResult;
    // openPort empties the log of the opening calls and reset() destroys the port at once, so only
    // the destructor's calls remain.
    openPort().reset();
    QTEST(standIn.calls, "calls");
}

QTEST_GUILESS_MAIN(TestCan)
#include "tst_can.moc"
