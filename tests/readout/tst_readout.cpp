// The read-out: decoding measurements, closing cycles, emergencies and the watch for
// emergencies and boot-ups, as the session decides them. Exact frames come from a scripted
// port; the simulated node shows the whole cycle on a real bus. What the window shows of it
// is tst_readoutview's.
#include "cobid.h"
#include "cyclewatchdog.h"
#include "readoutframes.h"
#include "repeatfolder.h"
#include "sessionfixture.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <deque>
#include <set>
#include <tuple>

using fixture::messages;
using fixture::setTable;
using namespace readoutframes;

namespace {

// A scripted port whose frames can say that the layer lost frames before them.
class LossyPort : public ScriptedPort
{
public:
    // One entry per frame taken, in order: 0 for none lost, otherwise the layer's count of
    // dropped frames once that frame is taken.
    std::deque<long long> dropsBeforeFrame;
    // When false, framesDropped answers -1, as a port that cannot count its losses would.
    bool countKnown = true;

    // The error flags are cleared on every read, so an overrun shows only on the frame whose entry
    // is nonzero. The dropped count is cumulative, so it stays set for later frames. An entry is
    // used up only when a frame is taken, and an empty list means no loss.
    CanMessage *readSpecific(int identifier) override
    {
        CanMessage *message = ScriptedPort::readSpecific(identifier);
        m_errorFlags = 0;
        if (message && !dropsBeforeFrame.empty()) {
            const long long count = dropsBeforeFrame.front();
            dropsBeforeFrame.pop_front();
            if (count > 0) {
                m_errorFlags = OverrunFlag;
                m_dropped = count;
            }
        }
        return message;
    }
    long long framesDropped() const override { return countKnown ? m_dropped : -1; }

private:
    long long m_dropped = 0;
};

} // namespace

class TestReadout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void decoding_data();
    void decoding();
    void moduleOnAnotherString();
    void droppedFrames();
    void cycleEnd();
    void emergencies_data();
    void emergencies();
    void emergencyMarksEveryString();
    void watchTexts_data();
    void watchTexts();
    void watchBootups();
    void bootupWhileRunningReadFails();
    void emergencyFlood();
    void repeatFolding_data();
    void repeatFolding();
    void lostFrames_data();
    void lostFrames();
    void cycleWatchdog();
    void startAndStopRequests();
    void startWithoutTableReadsIt();
    void liveCyclesFromNode();

private:
    // A simulated node is started once on a free local TCP port, kept for the whole run and
    // dropped in cleanupTestCase. liveCyclesFromNode changes its timings and sets them back.
    std::unique_ptr<DtrxNodeRunner> node;
};

void TestReadout::initTestCase()
{
    node = fixture::startNode(fixture::channelForPort(fixture::freeTcpPort()),
                              {{1, 0, 0}, {2, 1, 0}});
}

void TestReadout::cleanupTestCase()
{
    node.reset();
}

// raw scripts address 7 byte by byte, with b2 as the unused byte and b3..b5 as the value, least
// significant first.
void TestReadout::decoding_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("stored");

    const auto raw = [](int channel, quint8 b3, quint8 b4, quint8 b5, quint8 b2 = 0) {
        return measurement(7, channel, b3, b4, b5, b2);
    };
    QTest::newRow("100") << raw(0, 0x64, 0, 0) << 100;
    QTest::newRow("-1") << raw(1, 0xFF, 0xFF, 0xFF) << -1;
    QTest::newRow("min") << raw(2, 0, 0, 0x80) << -8388608;
    QTest::newRow("max") << raw(0, 0xFF, 0xFF, 0x7F) << 8388607;
    QTest::newRow("byte 2 ignored") << raw(0, 0x64, 0, 0, 0xEE) << 100;
    QTest::newRow("negative") << measurementOf(7, 0, -8388607) << -8388607;
    QTest::newRow("temperature") << measurementOf(7, 3, 25000) << 25000;
    QTest::newRow("temperature -120") << measurementOf(7, 3, -120) << -120;
}

// The raw value is stored and handed on as it came, whatever unit a view shows it in.
void TestReadout::decoding()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, stored);

    auto session = fixture::makeScriptedSession();
    ScriptedPort *port = fixture::scriptedPort(*session);
    // Address 9 is the highest, so no cycle ends and the collected value stays.
    setTable(*session, {{7, 9}});
    // A full scale is set so that any converted value would differ from the raw one the test
    // expects.
    session->setFullScaleGauss(14000);
    QSignalSpy measurements(session.get(), &MonitorSession::measurementStored);
    port->queue(MeasurementId, frame);
    session->pollReadout();

    // The channel is byte 1 of the frame, so the expected slot entry follows the row.
    const int channel = frame[1];
    QCOMPARE(session->collector().value(0, 0, channel), stored);
    QCOMPARE(measurements.count(), 1);
    QCOMPARE(measurements.at(0), (QVariantList{0, 0, channel, stored}));
}

void TestReadout::moduleOnAnotherString()
{
    auto session = fixture::makeScriptedSession();
    ScriptedPort *port = fixture::scriptedPort(*session);
    // String 2 holds more modules than string 0; the lookup still reaches them.
    setTable(*session, {{1}, {}, {3, 4, 5, 6, 40}});
    QSignalSpy measurements(session.get(), &MonitorSession::measurementStored);
    port->queue(MeasurementId, measurementOf(6, 1, 1234));
    session->pollReadout();
    // Address 6 is the fourth entry of string 2, so its channel 1 lands at string 2, slot 3.
    QCOMPARE(session->collector().value(2, 3, 1), 1234);
    QCOMPARE(measurements.count(), 1);
    QCOMPARE(measurements.at(0), (QVariantList{2, 3, 1, 1234}));
}

void TestReadout::droppedFrames()
{
    auto session = fixture::makeScriptedSession();
    ScriptedPort *port = fixture::scriptedPort(*session);
    setTable(*session, {{5, 6}});
    // The first frame is five bytes and the second seven; both are dropped, as are the channel 4
    // and 255 frames after them.
    port->queue(MeasurementId, measurementOf(5, 0, 11).left(5));
    port->queue(MeasurementId, measurementOf(5, 0, 12) + QByteArray(1, '\0'));
    port->queue(MeasurementId, measurementOf(5, 4, 13));
    port->queue(MeasurementId, measurementOf(5, 255, 14));
    port->queue(MeasurementId, measurementOf(5, 2, 15));
    session->pollReadout();
    // Only the last, well-formed frame lands; channels above 3 never reach the neighbour.
    QCOMPARE(session->collector().value(0, 0, 0), 0);
    QCOMPARE(session->collector().value(0, 0, 2), 15);
    for (int channel = 0; channel < ChannelsPerModule; ++channel)
        QCOMPARE(session->collector().value(0, 1, channel), 0);
    // Dropped frames are still taken off the queue, so none stays ahead of later ones.
    QCOMPARE(port->pending(MeasurementId), 0);

    // An address no slot holds still ends the cycle when it is the highest one.
    ModuleConfig config = session->config();
    config.highestAddress = 50;
    session->adoptTable(config);
    // With the highest address raised to 50, this frame closes the cycle. The collected 15 moves
    // to the served values, and the collector starts again at 0.
    port->queue(MeasurementId, measurementOf(50, 3, 1));
    session->pollReadout();
    QCOMPARE(fixture::servedValue(*session, 0, 0, 2), 15);
    QCOMPARE(session->collector().value(0, 0, 2), 0);
}

void TestReadout::cycleEnd()
{
    auto session = fixture::makeScriptedSession();
    ScriptedPort *port = fixture::scriptedPort(*session);
    // Address 8 is the highest, and frame (8, channel 3) is queued last, so all eight values are
    // collected before the cycle closes in the same poll.
    setTable(*session, {{3}, {8}});
    QSignalSpy cycles(session.get(), &MonitorSession::cycleCompleted);
    QSignalSpy polls(session.get(), &MonitorSession::readoutPolled);
    for (int channel = 0; channel < ChannelsPerModule; ++channel) {
        port->queue(MeasurementId, measurementOf(3, channel, 30 + channel));
        port->queue(MeasurementId, measurementOf(8, channel, 80 + channel));
    }
    session->pollReadout();
    for (int channel = 0; channel < ChannelsPerModule; ++channel) {
        QCOMPARE(fixture::servedValue(*session, 0, 0, channel), 30 + channel);
        QCOMPARE(fixture::servedValue(*session, 1, 0, channel), 80 + channel);
        QCOMPARE(session->collector().value(0, 0, channel), 0);
        QCOMPARE(session->collector().value(1, 0, channel), 0);
    }
    QCOMPARE(cycles.count(), 1);
    // A view learns that the run ended a cycle.
    QCOMPARE(polls.count(), 1);
    QCOMPARE(polls.at(0).at(0).toBool(), true);

    // A module missing from the next cycle is 0 in it.
    port->queue(MeasurementId, measurementOf(8, 3, 99));
    session->pollReadout();
    QCOMPARE(fixture::servedValue(*session, 0, 0, 1), 0);
    QCOMPARE(fixture::servedValue(*session, 1, 0, 3), 99);
    QCOMPARE(cycles.count(), 2);
}

// Address 0x0C = 12 is the first module of string 0, so it is marked. Address 7 is in no string
// and shows "string ?". Code 0x0100 prints as "100". The five-byte frame reads its missing bytes
// as zeros.
void TestReadout::emergencies_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<bool>("marks");

    QTest::newRow("module emergency")
        << QByteArray::fromHex("005000510C000AFF")
        << "###EMERGENCY message received: code 5000, data 51, 0C, 00, 0A, FF" << "\tdevice hardware: module 12 (string 0)" << true;
    QTest::newRow("address not configured")
        << QByteArray::fromHex("0050005107000AFF")
        << "###EMERGENCY message received: code 5000, data 51, 07, 00, 0A, FF" << "\tdevice hardware: module 7 (string ?)" << false;
    QTest::newRow("code 0100") << QByteArray::fromHex("0001000000000000")
                               << "###EMERGENCY message received: code 100, data 00, 00, 00, 00, 00"
                               << "\tunknown class" << false;
    QTest::newRow("kind 55 reported only")
        << QByteArray::fromHex("005000550C000000")
        << "###EMERGENCY message received: code 5000, data 55, 0C, 00, 00, 00" << "\tdevice hardware" << false;
    QTest::newRow("kind 57 marks")
        << QByteArray::fromHex("005000570C000000")
        << "###EMERGENCY message received: code 5000, data 57, 0C, 00, 00, 00" << "\tdevice hardware: module 12 (string 0)" << true;
    QTest::newRow("short frame") << QByteArray::fromHex(
        "0050005107") << "###EMERGENCY message received: code 5000, data 51, 07, 00, 00, 00"
                                 << "\tdevice hardware: module 7 (string ?)" << false;
}

void TestReadout::emergencies()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, text);
    QFETCH(QString, detail);
    QFETCH(bool, marks);

    auto session = fixture::makeScriptedSession();
    ScriptedPort *port = fixture::scriptedPort(*session);
    setTable(*session, {{12, 20}});
    QSignalSpy marked(session.get(), &MonitorSession::moduleMarked);
    // A long frame first, so that stale bytes would show in a short one.
    port->queue(EmergencyId, QByteArray::fromHex("0000000000000000"));
    port->queue(EmergencyId, QByteArray::fromHex("FFFFFFFFFFFFFFFF"));
    port->queue(EmergencyId, frame);
    session->pollReadout();
    const QStringList shown = messages(*session);
    // Each emergency adds two lines, the text and then the class detail, so the frame under test
    // gives the last two.
    QCOMPARE(shown.at(shown.size() - 2), text);
    QCOMPARE(shown.constLast(), detail);
    // A marked module has status 1 at [string][slot]; here 12 is slot 0 of string 0.
    QCOMPARE(session->config().moduleStatus[0][0], marks ? 1 : 0);
    QCOMPARE(marked.count(), marks ? 1 : 0);
    if (marks)
        QCOMPARE(marked.at(0), (QVariantList{0, 0}));
}

void TestReadout::emergencyMarksEveryString()
{
    auto session = fixture::makeScriptedSession();
    ScriptedPort *port = fixture::scriptedPort(*session);
    // Address 12 is slot 0 of strings 1 and 3, so one emergency marks both, in string order.
    // Address 7 and module 4 stay unmarked.
    setTable(*session, {{4}, {12, 7}, {}, {12}});
    QSignalSpy marked(session.get(), &MonitorSession::moduleMarked);
    port->queue(EmergencyId, QByteArray::fromHex("00500053"
                                                 "0C000000"));
    session->pollReadout();
    QCOMPARE(session->config().moduleStatus[1][0], 1);
    QCOMPARE(session->config().moduleStatus[3][0], 1);
    QCOMPARE(session->config().moduleStatus[1][1], 0);
    QCOMPARE(session->config().moduleStatus[0][0], 0);
    QCOMPARE(marked.count(), 2);
    QCOMPARE(marked.at(0), (QVariantList{1, 0}));
    QCOMPARE(marked.at(1), (QVariantList{3, 0}));
}

void TestReadout::watchTexts_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("detail");

    // The watch drops leading zeros from the data bytes but not from the code, so the text reads
    // "5000". Frame 34 12 is code 0x1234, in the generic class.
    QTest::newRow("example") << QByteArray::fromHex("0050005107000AFF")
                             << "###EMERGENCY message received: code 5000, data 51, 7, 0, A, FF"
                             << "\tdevice hardware: module 7 (string ?)";
    QTest::newRow("all zero") << QByteArray::fromHex("0000000000000000")
                              << "###EMERGENCY message received: code 0, data 0, 0, 0, 0, 0"
                              << "\terror reset or no error";
    QTest::newRow("short") << QByteArray::fromHex("3412")
                           << "###EMERGENCY message received: code 1234, data 0, 0, 0, 0, 0"
                           << "\tgeneric";
}

void TestReadout::watchTexts()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, text);
    QFETCH(QString, detail);

    auto session = fixture::makeScriptedSession();
    ScriptedPort *port = fixture::scriptedPort(*session);
    setTable(*session, {{12}});
    QSignalSpy marked(session.get(), &MonitorSession::moduleMarked);
    // The all-FF frame gives the first two of the four lines and would leave stale bytes behind
    // for the short frame.
    port->queue(EmergencyId, QByteArray::fromHex("FFFFFFFFFFFFFFFF"));
    port->queue(EmergencyId, frame);
    session->watchNode();
    const QStringList shown = messages(*session);
    QCOMPARE(shown.size(), 4);
    QCOMPARE(shown.at(2), text);
    QCOMPARE(shown.constLast(), detail);
    // The watch reports but never marks.
    QCOMPARE(session->config().moduleStatus[0][0], 0);
    QCOMPARE(marked.count(), 0);
}

void TestReadout::watchBootups()
{
    auto session = fixture::makeScriptedSession();
    ScriptedPort *port = fixture::scriptedPort(*session);
    // A heartbeat, and another master's node-guarding request: a remote frame, whatever its
    // length says. Neither is a boot-up, and neither may stay queued ahead of one.
    port->queue(BootupId, QByteArray::fromHex("05"));
    port->queue(BootupId, QByteArray::fromHex("00"), true);
    session->watchNode();
    QVERIFY(messages(*session).isEmpty());
    QCOMPARE(port->pending(BootupId), 0);
    QCOMPARE(session->counters().bootups, quint64(0));

    // Only the 00 frame is a boot-up. The firmware read that follows gets no reply from the
    // scripted port, hence the second line.
    port->queue(BootupId, QByteArray::fromHex("05"));
    port->queue(BootupId, QByteArray::fromHex("00"));
    port->queue(BootupId, QByteArray::fromHex("05"));
    session->watchNode();
    QCOMPARE(messages(*session), (QStringList{"###BOOTUP message received",
                                              "###Failed to read DTRX firmware version, node 24"}));
    QCOMPARE(port->pending(BootupId), 0);
    QCOMPARE(session->counters().bootups, quint64(1));

    // While the watch is held (the read-out button held down), its run is skipped.
    port->queue(BootupId, QByteArray::fromHex("00"));
    // While held, the watch takes nothing, so the boot-up frame stays queued.
    session->setWatchHeld(true);
    session->watchNode();
    QCOMPARE(port->pending(BootupId), 1);
    session->setWatchHeld(false);
}

// A boot-up while the read-out runs: the node is only told to send again once the table
// read worked.
void TestReadout::bootupWhileRunningReadFails()
{
    auto session = fixture::makeScriptedSession();
    ScriptedPort *port = fixture::scriptedPort(*session);
    setTable(*session, {{1}});
    // Running as a view whose button was set by hand shows it: nothing went to the node.
    session->followReadoutState(true);
    port->queue(BootupId, QByteArray::fromHex("00"));
    session->watchNode();
    QCOMPARE(messages(*session), (QStringList{"###BOOTUP message received",
                                              "###Failed to read DTRX firmware version, node 24"}));
    // A download to index 0x1803 would carry 03 18 in bytes 1 and 2, as in the start frames of
    // startAndStopRequests.
    for (const CanMessage &written : port->written)
        QVERIFY2(written.data()[1] != 0x03 || written.data()[2] != 0x18,
                 "a download to the measurement PDO after a failed read");
    session->followReadoutState(false);
}

// Twenty thousand identical emergencies at once: the event loop runs while they are taken,
// a cycle that comes meanwhile is not held up, and two lines are told, not 20,000.
void TestReadout::emergencyFlood()
{
    constexpr int Flood = 20000;
    // The watch would take what is left of the flood with its own texts if a slow machine
    // drained it for longer than the watch's interval; the read-out alone is under test.
    OperationTimeouts timeouts;
    timeouts.watchIntervalMs = 10 * 60 * 1000;
    auto session = fixture::makeSessionOn(std::make_unique<ScriptedPort>(), timeouts);
    ScriptedPort *port = fixture::scriptedPort(*session);
    setTable(*session, {{12}});
    const QByteArray emergency = QByteArray::fromHex("005000510C000AFF");
    for (int i = 0; i < Flood; ++i)
        port->queue(EmergencyId, emergency);
    const auto queueCycle = [port] {
        for (int channel = 0; channel < ChannelsPerModule; ++channel)
            port->queue(MeasurementId, measurementOf(12, channel, channel));
    };

    // Pending emergencies are recorded when the second cycle completes. A count above zero shows
    // that the cycle was handled while the flood was still being taken.
    int pendingAtSecondCycle = -1;
    int cycles = 0;
    connect(session.get(), &MonitorSession::cycleCompleted, this, [&] {
        if (++cycles == 2)
            pendingAtSecondCycle = port->pending(EmergencyId);
    });
    // Ticks from the end of the first run on: without a budget that run takes everything.
    bool tickedDuringFlood = false;
    QTimer ticker;
    // A second cycle is queued once, at the first tick that finds emergencies still waiting.
    connect(&ticker, &QTimer::timeout, this, [&] {
        if (port->pending(EmergencyId) > 0 && !tickedDuringFlood) {
            tickedDuringFlood = true;
            queueCycle();
        }
    });
    // A zero interval makes the timer fire whenever the event loop gets control between read-out
    // runs.
    connect(session.get(), &MonitorSession::cycleCompleted, &ticker, [&ticker] {
        if (!ticker.isActive())
            ticker.start(0);
    });
    queueCycle();
    session->startReadout();
    QTRY_COMPARE_WITH_TIMEOUT(port->pending(EmergencyId), 0, 60000);
    ticker.stop();
    QVERIFY(tickedDuringFlood);
    QTRY_COMPARE(cycles, 2);
    QVERIFY2(pendingAtSecondCycle > 0, "the cycle waited for the flood to be drained");

    const QString text = QStringLiteral(
        "###EMERGENCY message received: code 5000, data 51, 0C, 00, 0A, FF");
    // The first frame is told as it came, and the other 19999 are summed in one line.
    const QString folded = text + QStringLiteral(" (repeated %1 times)").arg(Flood - 1);
    // The summary is written only after a quiet spell, so the wait allows three quiet periods.
    QTRY_VERIFY_WITH_TIMEOUT(messages(*session).contains(folded), 3 * RepeatFolder::QuietMs);
    QCOMPARE(messages(*session).filter(QStringLiteral("###EMERGENCY")),
             (QStringList{text, folded}));
    // Folding shortens the lines only; every frame is still counted.
    QCOMPARE(session->counters().emergencies, quint64(Flood));
    QCOMPARE(session->config().moduleStatus[0][0], 1);
    QCOMPARE(session->counters().cyclesCompleted, quint64(2));
    session->stopReadout(QStringLiteral("the operator"));
}

void TestReadout::repeatFolding_data()
{
    // Steps "text@ms" add a text; "@ms" asks what is due. Expected: every line written.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("lines");

    // In this row, a@0 writes "a", a@10 and a@20 are held back, and b@30 writes the summary for
    // those two and then "b".
    QTest::newRow("another text ends the run")
        << QStringList{"a@0", "a@10", "a@20", "b@30", "b@40", "@50"}
        << QStringList{"a", "a (repeated 2 times)", "b"};
    QTest::newRow("no repeat, no summary")
        << QStringList{"a@0", "b@10", "a@20", "@5000"} << QStringList{"a", "b", "a"};
    // In this row, the check at 1000 is too soon after a@100, while the one at 2100 ends the run,
    // so a@2200 is told again as new.
    QTest::newRow("quiet ends the run, the text then counts as new")
        << QStringList{"a@0", "a@100", "@1000", "@2100", "a@2200", "a@2300", "@4400"}
        << QStringList{"a", "a (repeated 1 times)", "a", "a (repeated 1 times)"};
    // In this row, the eleven repeats from 1000 to 11000 ms are told as 10 and then the remaining
    // 1, not as one line once they stop.
    QTest::newRow("a long run is told at most every limit")
        << QStringList{"a@0",    "a@1000", "a@2000", "a@3000",  "a@4000",  "a@5000", "a@6000",
                       "a@7000", "a@8000", "a@9000", "a@10000", "a@11000", "@12000", "@13100"}
        << QStringList{"a", "a (repeated 10 times)", "a (repeated 1 times)"};
    // In this row, at 3000 only 1500 ms have passed since a@1500, so the run goes on, and a@3400
    // joins it.
    QTest::newRow("quiet check while repeats go on")
        << QStringList{"a@0", "a@1500", "@3000", "a@3400", "@5500"}
        << QStringList{"a", "a (repeated 2 times)"};
}

void TestReadout::repeatFolding()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, lines);
    RepeatFolder folder;
    QStringList written;
    for (const QString &step : steps) {
        const QString text = step.section(QLatin1Char('@'), 0, 0);
        // A step with nothing before '@' asks for what is due; any other step adds its text at
        // that time.
        const qint64 ms = step.section(QLatin1Char('@'), 1).toLongLong();
        if (text.isEmpty()) {
            const QString due = folder.due(ms);
            if (!due.isEmpty())
                written << due;
        } else {
            written << folder.add(text, ms);
        }
    }
    QCOMPARE(written, lines);
}

void TestReadout::lostFrames_data()
{
    QTest::addColumn<bool>("countKnown");
    QTest::addColumn<QString>("line");
    QTest::addColumn<quint64>("lost");

    // With a count, the line gives the first loss reported, 1234, and framesLost ends at the
    // layer's last count, 1300. Without one, each flagged frame counts one, giving 2.
    QTest::newRow("the layer counts")
        << true << "###CAN frames lost: the receive queue was full (1234 frames)" << quint64(1300);
    QTest::newRow("the port cannot tell")
        << false << "###CAN frames lost: the receive queue was full" << quint64(2);
}

// Frames lost twice within a short time, seen on measurements and on an emergency: one
// line for the episode, every loss counted.
void TestReadout::lostFrames()
{
    QFETCH(bool, countKnown);
    QFETCH(QString, line);
    QFETCH(quint64, lost);

    auto session = fixture::makeSessionOn(std::make_unique<LossyPort>());
    LossyPort *port = fixture::scriptedPort<LossyPort>(*session);
    setTable(*session, {{5, 6}});
    port->countKnown = countKnown;
    port->queue(MeasurementId, measurementOf(5, 0, 1));
    port->queue(MeasurementId, measurementOf(5, 1, 2));
    port->queue(MeasurementId, measurementOf(5, 2, 3));
    port->queue(EmergencyId, QByteArray::fromHex("0001000000000000"));
    // The second and fourth frames taken carry the losses; the other two report none.
    port->dropsBeforeFrame = {0, 1234, 0, 1300};
    session->pollReadout();

    const QStringList shown = messages(*session).filter(QStringLiteral("###CAN frames lost"));
    QCOMPARE(shown, QStringList{line});
    QCOMPARE(session->counters().framesLost, lost);
    // The frame that brought the news is used as any other.
    QCOMPARE(session->collector().value(0, 0, 1), 2);
    // Every measurement frame is counted, including the one that brought the loss news.
    QCOMPARE(session->counters().measurementFrames, quint64(3));
}

void TestReadout::cycleWatchdog()
{
    // Armed at 0, a silence of up to 5000 ms is within the limit; at 5001 ms check reports 5.
    // After that, check stays -1 until a cycle ends. That late cycle returns 9 for the 9999 ms gap
    // and ends the episode. From 10500, 16000 is again over the limit.
    constexpr int Interval = 1; // limit: 3 s and 2 s of grace
    CycleWatchdog watchdog;
    QCOMPARE(watchdog.check(100000, Interval), -1);
    watchdog.arm(0);
    QCOMPARE(watchdog.check(5000, Interval), -1);
    QCOMPARE(watchdog.check(5001, Interval), 5);
    QCOMPARE(watchdog.check(9000, Interval), -1);
    QCOMPARE(watchdog.cycleEnded(9999), 9);
    QCOMPARE(watchdog.cycleEnded(10500), -1);
    QCOMPARE(watchdog.check(16000, Interval), 5);

    // A disarmed watchdog reports nothing. After rearming at 30000, 4000 ms is within the limit,
    // and a 60-second interval makes a 70 s gap acceptable.
    watchdog.disarm();
    QCOMPARE(watchdog.cycleEnded(17000), -1);
    watchdog.arm(30000);
    QCOMPARE(watchdog.check(34000, Interval), -1);
    QCOMPARE(watchdog.cycleEnded(34500), -1);
    QCOMPARE(watchdog.check(100000, 60), -1);
}

void TestReadout::startAndStopRequests()
{
    auto session = fixture::makeScriptedSession();
    ScriptedPort *port = fixture::scriptedPort(*session);
    setTable(*session, {{1}});
    session->setIntervalSeconds(5);
    QSignalSpy running(session.get(), &MonitorSession::readoutChanged);
    session->startReadout();
    QVERIFY(session->readoutRunning());
    QVERIFY(!port->skipMode());
    QCOMPARE(messages(*session).constLast(), QStringLiteral("Start read-out"));

    session->stopReadout(QStringLiteral("the operator"));
    QVERIFY(!session->readoutRunning());
    QVERIFY(port->skipMode());
    QCOMPARE(messages(*session).constLast(), QStringLiteral("Stop read-out"));
    QCOMPARE(running.count(), 2);
    QCOMPARE(running.at(0).at(0).toBool(), true);
    QCOMPARE(running.at(1).at(0).toBool(), false);

    // Start writes 0xFF to sub-index 2 and then the interval of 5 to sub-index 5 of 0x1803. Stop
    // writes 0 to sub-index 5.
    QCOMPARE(port->written.size(), std::size_t(3));
    const QByteArray expected[] = {QByteArray::fromHex("2F031802FF000000"),
                                   QByteArray::fromHex("2B03180505000000"),
                                   QByteArray::fromHex("2B03180500000000")};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(port->written[i].id(), 0x618);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(port->written[i].data()),
                            port->written[i].length()),
                 expected[i]);
    }
    QCOMPARE(port->waits.at(2).second, 50);
}

void TestReadout::startWithoutTableReadsIt()
{
    // This session talks to the simulated node, so with no table yet the start first reads the
    // firmware version and the sensor configuration.
    auto session = fixture::makeSession();
    session->startReadout();
    const QStringList shown = messages(*session);
    QCOMPARE(shown.value(0), QStringLiteral("Read DTRX firmware version MAVL.0130, node 24"));
    QVERIFY(shown.contains(QStringLiteral("B-sensor configuration read")));
    QCOMPARE(shown.constLast(), QStringLiteral("Start read-out"));
    QVERIFY(session->config().configValid);
    session->shutdown();
}

void TestReadout::liveCyclesFromNode()
{
    DtrxTimings timings = node->timings();
    // The node sends its cycles twenty times as often, so three cycles arrive well within the
    // wait. The scale is set back to 1.0 at the end for the shared node.
    timings.intervalScale = 0.05;
    QVERIFY(node->setTimings(timings));
    auto session = fixture::makeSession();
    session->readConfig();
    // Which readings arrived, by string, slot and channel.
    std::set<std::tuple<int, int, int>> stored;
    connect(session.get(), &MonitorSession::measurementStored, this,
            [&stored](int string, int slot, int channel, int) {
                stored.insert({string, slot, channel});
            });
    const qint64 before = node->counters().cyclesSent;
    session->startReadout();
    QVERIFY(node->call([](DtrxNode &n) { return n.isReadoutRunning(); }));
    QTRY_VERIFY_WITH_TIMEOUT(node->counters().cyclesSent >= before + 3, 20000);
    // Each module gets all four values, on either string.
    QTRY_VERIFY(stored.size() == std::size_t(2 * ChannelsPerModule));
    for (int channel = 0; channel < ChannelsPerModule; ++channel) {
        QVERIFY(stored.count({0, 0, channel}));
        QVERIFY(stored.count({1, 0, channel}));
    }
    QTRY_VERIFY(fixture::servedValue(*session, 1, 0, 3) != 0);

    session->stopReadout(QStringLiteral("the operator"));
    QTRY_VERIFY(!node->call([](DtrxNode &n) { return n.isReadoutRunning(); }));
    timings.intervalScale = 1.0;
    QVERIFY(node->setTimings(timings));
}

// An application object is created without a GUI, so timers and the QTRY waits have an event loop.
QTEST_GUILESS_MAIN(TestReadout)
#include "tst_readout.moc"
