// The read-out: decoding and showing measurements, closing cycles, emergencies and the
// watch for emergencies and boot-ups. Exact frames come from a scripted port; the
// simulated node shows the whole cycle on a real bus.
#include "cobid.h"
#include "cyclewatchdog.h"
#include "dialogfixture.h"
#include "measurement.h"
#include "myspinbox.h"
#include "repeatfolder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <deque>

using fixture::messages;

namespace {
// The readout tests also show the table, as a read would.
void setTable(VorezuveDerare &dialog, const QList<QList<int>> &strings)
{
    fixture::setTable(dialog, strings);
    dialog.clearDisplay();
    dialog.displayConfig();
}
} // namespace

namespace {
constexpr int NodeId = 24;
constexpr int MeasurementId = CobId::TxPdo4 + NodeId;
constexpr int EmergencyId = CobId::Emergency + NodeId;
constexpr int BootupId = CobId::ErrorControl + NodeId;

QByteArray measurement(int address, int channel, quint8 b3, quint8 b4, quint8 b5, quint8 unused = 0)
{
    QByteArray bytes(6, '\0');
    bytes[0] = char(address);
    bytes[1] = char(channel);
    bytes[2] = char(unused);
    bytes[3] = char(b3);
    bytes[4] = char(b4);
    bytes[5] = char(b5);
    return bytes;
}

QByteArray measurementOf(int address, int channel, int value)
{
    return Measurement::encode(address, channel, value);
}

// A scripted port whose frames can say that the layer lost frames before them.
class LossyPort : public ScriptedPort
{
public:
    // One entry per frame taken, in order: 0 for none lost, otherwise the layer's count of
    // dropped frames once that frame is taken.
    std::deque<long long> dropsBeforeFrame;
    bool countKnown = true;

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
    void displayWhileRunning();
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

void TestReadout::decoding_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("gauss");
    QTest::addColumn<int>("scaleItem");
    QTest::addColumn<int>("stored");
    QTest::addColumn<QString>("shown");

    const auto raw = [](int channel, quint8 b3, quint8 b4, quint8 b5, quint8 b2 = 0) {
        return measurement(7, channel, b3, b4, b5, b2);
    };
    QTest::newRow("100") << raw(0, 0x64, 0, 0) << false << 0 << 100 << "100";
    QTest::newRow("-1") << raw(1, 0xFF, 0xFF, 0xFF) << false << 0 << -1 << "-1";
    QTest::newRow("min") << raw(2, 0, 0, 0x80) << false << 0 << -8388608 << "-8388608";
    QTest::newRow("max") << raw(0, 0xFF, 0xFF, 0x7F) << false << 0 << 8388607 << "8388607";
    QTest::newRow("byte 2 ignored") << raw(0, 0x64, 0, 0, 0xEE) << false << 0 << 100 << "100";
    QTest::newRow("2.5T full") << raw(1, 0xFF, 0xFF, 0x7F) << true << 1 << 8388607 << "25000";
    QTest::newRow("1.4T full") << raw(2, 0xFF, 0xFF, 0x7F) << true << 2 << 8388607 << "14000";
    QTest::newRow("4.5T negative")
        << measurementOf(7, 0, -8388607) << true << 0 << -8388607 << "-45000";
    QTest::newRow("1.4T 600") << measurementOf(7, 0, 600) << true << 2 << 600 << "1";
    QTest::newRow("1.4T 599") << measurementOf(7, 0, 599) << true << 2 << 599 << "0";
    QTest::newRow("1.4T -599 toward zero") << measurementOf(7, 0, -599) << true << 2 << -599 << "0";
    QTest::newRow("temperature") << measurementOf(7, 3, 25000) << false << 0 << 25000 << "25.00";
    QTest::newRow("temperature 250") << measurementOf(7, 3, 250) << true << 2 << 250 << "0.25";
    QTest::newRow("temperature -120") << measurementOf(7, 3, -120) << false << 0 << -120 << "-0.12";
}

void TestReadout::decoding()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, gauss);
    QFETCH(int, scaleItem);
    QFETCH(int, stored);
    QFETCH(QString, shown);

    auto dialog = fixture::makeScriptedDialog();
    ScriptedPort *port = fixture::scriptedPort(*dialog);
    // Address 9 is the highest, so no cycle ends and the collected value stays visible.
    setTable(*dialog, {{7, 9}});
    dialog->CheckBoxGauss->setChecked(gauss);
    dialog->ComboBoxFullScale->setCurrentIndex(scaleItem);
    port->queue(MeasurementId, frame);
    dialog->getData();

    const int channel = frame[1];
    QCOMPARE(dialog->session()->collector().value(0, 0, channel), stored);
    QLineEdit *fields[] = {dialog->xFields[0], dialog->yFields[0], dialog->zFields[0],
                           dialog->temperatureFields[0]};
    QCOMPARE(fields[channel]->text(), shown);
}

void TestReadout::moduleOnAnotherString()
{
    auto dialog = fixture::makeScriptedDialog();
    ScriptedPort *port = fixture::scriptedPort(*dialog);
    // String 2 holds more modules than string 0 shows; the lookup still reaches them.
    setTable(*dialog, {{1}, {}, {3, 4, 5, 6, 40}});
    port->queue(MeasurementId, measurementOf(6, 1, 1234));
    dialog->getData();
    QCOMPARE(dialog->session()->collector().value(2, 3, 1), 1234);
    QVERIFY(dialog->yFields[3]->text().isEmpty());
    QVERIFY(dialog->yFields[0]->text().isEmpty());
}

void TestReadout::droppedFrames()
{
    auto dialog = fixture::makeScriptedDialog();
    ScriptedPort *port = fixture::scriptedPort(*dialog);
    setTable(*dialog, {{5, 6}});
    port->queue(MeasurementId, measurementOf(5, 0, 11).left(5));
    port->queue(MeasurementId, measurementOf(5, 0, 12) + QByteArray(1, '\0'));
    port->queue(MeasurementId, measurementOf(5, 4, 13));
    port->queue(MeasurementId, measurementOf(5, 255, 14));
    port->queue(MeasurementId, measurementOf(5, 2, 15));
    dialog->getData();
    // Only the last, well-formed frame lands; channels above 3 never reach the neighbour.
    QCOMPARE(dialog->session()->collector().value(0, 0, 0), 0);
    QCOMPARE(dialog->session()->collector().value(0, 0, 2), 15);
    for (int channel = 0; channel < ChannelsPerModule; ++channel)
        QCOMPARE(dialog->session()->collector().value(0, 1, channel), 0);
    QCOMPARE(port->pending(MeasurementId), 0);

    // An address no slot holds still ends the cycle when it is the highest one.
    ModuleConfig config = dialog->session()->config();
    config.highestAddress = 50;
    dialog->session()->adoptTable(config);
    port->queue(MeasurementId, measurementOf(50, 3, 1));
    dialog->getData();
    QCOMPARE(fixture::servedValue(*dialog->session(), 0, 0, 2), 15);
    QCOMPARE(dialog->session()->collector().value(0, 0, 2), 0);
}

void TestReadout::cycleEnd()
{
    auto dialog = fixture::makeScriptedDialog();
    ScriptedPort *port = fixture::scriptedPort(*dialog);
    setTable(*dialog, {{3}, {8}});
    QSignalSpy cycles(dialog.get(), &VorezuveDerare::cycleCompleted);
    for (int channel = 0; channel < ChannelsPerModule; ++channel) {
        port->queue(MeasurementId, measurementOf(3, channel, 30 + channel));
        port->queue(MeasurementId, measurementOf(8, channel, 80 + channel));
    }
    dialog->getData();
    for (int channel = 0; channel < ChannelsPerModule; ++channel) {
        QCOMPARE(fixture::servedValue(*dialog->session(), 0, 0, channel), 30 + channel);
        QCOMPARE(fixture::servedValue(*dialog->session(), 1, 0, channel), 80 + channel);
        QCOMPARE(dialog->session()->collector().value(0, 0, channel), 0);
        QCOMPARE(dialog->session()->collector().value(1, 0, channel), 0);
    }
    // The display keeps the last values of the shown string.
    QCOMPARE(dialog->temperatureFields[0]->text(), QStringLiteral("0.03"));
    QCOMPARE(cycles.count(), 1);

    // A module missing from the next cycle is 0 in it.
    port->queue(MeasurementId, measurementOf(8, 3, 99));
    dialog->getData();
    QCOMPARE(fixture::servedValue(*dialog->session(), 0, 0, 1), 0);
    QCOMPARE(fixture::servedValue(*dialog->session(), 1, 0, 3), 99);
    QCOMPARE(cycles.count(), 2);
}

void TestReadout::displayWhileRunning()
{
    auto dialog = fixture::makeScriptedDialog();
    ScriptedPort *port = fixture::scriptedPort(*dialog);
    // Address 9 is the highest and never sends: no cycle ends.
    setTable(*dialog, {{3, 4, 9}});
    dialog->PushButtonStartStopReadout->setChecked(true);

    // Runs close together: the first refreshes the fields, the next ones wait for it.
    port->queue(MeasurementId, measurementOf(3, 3, 1000));
    dialog->getData();
    QCOMPARE(dialog->temperatureFields[0]->text(), QStringLiteral("1.00"));
    port->queue(MeasurementId, measurementOf(3, 3, 1100));
    port->queue(MeasurementId, measurementOf(4, 3, 2500));
    dialog->getData();
    // Values waiting when their module reports an emergency, or when the unit changes,
    // never show up in the cleared fields.
    port->queue(MeasurementId, measurementOf(4, 3, 3000));
    port->queue(MeasurementId, measurementOf(3, 1, 5));
    port->queue(EmergencyId, QByteArray::fromHex("0050005104000000"));
    dialog->getData();
    dialog->CheckBoxGauss->setChecked(true);
    dialog->checkBoxGaussChanged();
    // Without a cycle end the newest value still reaches its field.
    QTRY_COMPARE(dialog->temperatureFields[0]->text(), QStringLiteral("1.10"));
    QTest::qWait(100);
    QVERIFY(dialog->temperatureFields[1]->text().isEmpty());
    QVERIFY(dialog->yFields[0]->text().isEmpty());

    // Stopping shows what the last runs read.
    port->queue(MeasurementId, measurementOf(3, 3, 1230));
    dialog->getData();
    port->queue(MeasurementId, measurementOf(3, 3, 1240));
    dialog->getData();
    dialog->PushButtonStartStopReadout->setChecked(false);
    dialog->stopReadout();
    QCOMPARE(dialog->temperatureFields[0]->text(), QStringLiteral("1.24"));
}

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

    auto dialog = fixture::makeScriptedDialog();
    ScriptedPort *port = fixture::scriptedPort(*dialog);
    setTable(*dialog, {{12, 20}});
    dialog->temperatureFields[0]->setText(QStringLiteral("1.00"));
    // A long frame first, so that stale bytes would show in a short one.
    port->queue(EmergencyId, QByteArray::fromHex("0000000000000000"));
    port->queue(EmergencyId, QByteArray::fromHex("FFFFFFFFFFFFFFFF"));
    port->queue(EmergencyId, frame);
    dialog->getData();
    const QStringList shown = messages(*dialog);
    QCOMPARE(shown.at(shown.size() - 2), text);
    QCOMPARE(shown.constLast(), detail);
    QCOMPARE(dialog->session()->config().moduleStatus[0][0], marks ? 1 : 0);
    QCOMPARE(dialog->addressFields[0]->palette() == dialog->markedPalette, marks);
    QCOMPARE(dialog->LineEditBtotal->palette() == dialog->markedPalette, marks);
    QCOMPARE(dialog->temperatureFields[0]->text().isEmpty(), marks);
}

void TestReadout::emergencyMarksEveryString()
{
    auto dialog = fixture::makeScriptedDialog();
    ScriptedPort *port = fixture::scriptedPort(*dialog);
    setTable(*dialog, {{4}, {12, 7}, {}, {12}});
    port->queue(EmergencyId, QByteArray::fromHex("00500053"
                                                 "0C000000"));
    dialog->getData();
    QCOMPARE(dialog->session()->config().moduleStatus[1][0], 1);
    QCOMPARE(dialog->session()->config().moduleStatus[3][0], 1);
    QCOMPARE(dialog->session()->config().moduleStatus[1][1], 0);
    QCOMPARE(dialog->session()->config().moduleStatus[0][0], 0);
    QVERIFY(dialog->addressFields[0]->palette() != dialog->markedPalette);
    QVERIFY(dialog->LineEditBtotal->palette() == dialog->markedPalette);
}

void TestReadout::watchTexts_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("detail");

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

    auto dialog = fixture::makeScriptedDialog();
    ScriptedPort *port = fixture::scriptedPort(*dialog);
    setTable(*dialog, {{12}});
    port->queue(EmergencyId, QByteArray::fromHex("FFFFFFFFFFFFFFFF"));
    port->queue(EmergencyId, frame);
    dialog->getUnexpectedMessages();
    const QStringList shown = messages(*dialog);
    QCOMPARE(shown.size(), 4);
    QCOMPARE(shown.at(2), text);
    QCOMPARE(shown.constLast(), detail);
    // The watch reports but never marks.
    QCOMPARE(dialog->session()->config().moduleStatus[0][0], 0);
}

void TestReadout::watchBootups()
{
    auto dialog = fixture::makeScriptedDialog();
    ScriptedPort *port = fixture::scriptedPort(*dialog);
    // A heartbeat, and another master's node-guarding request: a remote frame, whatever its
    // length says. Neither is a boot-up, and neither may stay queued ahead of one.
    port->queue(BootupId, QByteArray::fromHex("05"));
    port->queue(BootupId, QByteArray::fromHex("00"), true);
    dialog->getUnexpectedMessages();
    QVERIFY(messages(*dialog).isEmpty());
    QCOMPARE(port->pending(BootupId), 0);
    QCOMPARE(dialog->counters().bootups, quint64(0));

    port->queue(BootupId, QByteArray::fromHex("05"));
    port->queue(BootupId, QByteArray::fromHex("00"));
    port->queue(BootupId, QByteArray::fromHex("05"));
    dialog->getUnexpectedMessages();
    QCOMPARE(messages(*dialog), (QStringList{"###BOOTUP message received",
                                             "###Failed to read DTRX firmware version, node 24"}));
    QCOMPARE(port->pending(BootupId), 0);
    QCOMPARE(dialog->counters().bootups, quint64(1));

    // A held-down read-out button skips the run.
    port->queue(BootupId, QByteArray::fromHex("00"));
    dialog->PushButtonStartStopReadout->setDown(true);
    dialog->getUnexpectedMessages();
    QCOMPARE(port->pending(BootupId), 1);
    dialog->PushButtonStartStopReadout->setDown(false);
}

// A boot-up while the read-out runs: the node is only told to send again once the table
// read worked.
void TestReadout::bootupWhileRunningReadFails()
{
    auto dialog = fixture::makeScriptedDialog();
    ScriptedPort *port = fixture::scriptedPort(*dialog);
    setTable(*dialog, {{1}});
    dialog->PushButtonStartStopReadout->setChecked(true);
    port->queue(BootupId, QByteArray::fromHex("00"));
    dialog->getUnexpectedMessages();
    QCOMPARE(messages(*dialog), (QStringList{"###BOOTUP message received",
                                             "###Failed to read DTRX firmware version, node 24"}));
    for (const CanMessage &written : port->written)
        QVERIFY2(written.data()[1] != 0x03 || written.data()[2] != 0x18,
                 "a download to the measurement PDO after a failed read");
    dialog->PushButtonStartStopReadout->setChecked(false);
}

// Twenty thousand identical emergencies at once: the event loop runs while they are taken,
// a cycle that comes meanwhile is not held up, and the window gets two lines, not 20,000.
void TestReadout::emergencyFlood()
{
    constexpr int Flood = 20000;
    // The watch would take what is left of the flood with its own texts if a slow machine
    // drained it for longer than the watch's interval; the read-out alone is under test.
    OperationTimeouts timeouts;
    timeouts.watchIntervalMs = 10 * 60 * 1000;
    auto dialog = fixture::makeDialogOn(std::make_unique<ScriptedPort>(), timeouts);
    ScriptedPort *port = fixture::scriptedPort(*dialog);
    setTable(*dialog, {{12}});
    const QByteArray emergency = QByteArray::fromHex("005000510C000AFF");
    for (int i = 0; i < Flood; ++i)
        port->queue(EmergencyId, emergency);
    const auto queueCycle = [port] {
        for (int channel = 0; channel < ChannelsPerModule; ++channel)
            port->queue(MeasurementId, measurementOf(12, channel, channel));
    };

    int pendingAtSecondCycle = -1;
    int cycles = 0;
    connect(dialog.get(), &VorezuveDerare::cycleCompleted, this, [&] {
        if (++cycles == 2)
            pendingAtSecondCycle = port->pending(EmergencyId);
    });
    // Ticks from the end of the first run on: without a budget that run takes everything.
    bool tickedDuringFlood = false;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] {
        if (port->pending(EmergencyId) > 0 && !tickedDuringFlood) {
            tickedDuringFlood = true;
            queueCycle();
        }
    });
    connect(dialog.get(), &VorezuveDerare::cycleCompleted, &ticker, [&ticker] {
        if (!ticker.isActive())
            ticker.start(0);
    });
    queueCycle();
    QTest::mouseClick(dialog->PushButtonStartStopReadout, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(port->pending(EmergencyId), 0, 60000);
    ticker.stop();
    QVERIFY(tickedDuringFlood);
    QTRY_COMPARE(cycles, 2);
    QVERIFY2(pendingAtSecondCycle > 0, "the cycle waited for the flood to be drained");

    const QString text = QStringLiteral(
        "###EMERGENCY message received: code 5000, data 51, 0C, 00, 0A, FF");
    const QString folded = text + QStringLiteral(" (repeated %1 times)").arg(Flood - 1);
    QTRY_VERIFY_WITH_TIMEOUT(messages(*dialog).contains(folded), 3 * RepeatFolder::QuietMs);
    QCOMPARE(messages(*dialog).filter(QStringLiteral("###EMERGENCY")), (QStringList{text, folded}));
    QCOMPARE(dialog->counters().emergencies, quint64(Flood));
    QCOMPARE(dialog->session()->config().moduleStatus[0][0], 1);
    QCOMPARE(dialog->counters().cyclesCompleted, quint64(2));
    QTest::mouseClick(dialog->PushButtonStartStopReadout, Qt::LeftButton);
}

void TestReadout::repeatFolding_data()
{
    // Steps "text@ms" add a text; "@ms" asks what is due. Expected: every line written.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("another text ends the run")
        << QStringList{"a@0", "a@10", "a@20", "b@30", "b@40", "@50"}
        << QStringList{"a", "a (repeated 2 times)", "b"};
    QTest::newRow("no repeat, no summary")
        << QStringList{"a@0", "b@10", "a@20", "@5000"} << QStringList{"a", "b", "a"};
    QTest::newRow("quiet ends the run, the text then counts as new")
        << QStringList{"a@0", "a@100", "@1000", "@2100", "a@2200", "a@2300", "@4400"}
        << QStringList{"a", "a (repeated 1 times)", "a", "a (repeated 1 times)"};
    QTest::newRow("a long run is told at most every limit")
        << QStringList{"a@0",    "a@1000", "a@2000", "a@3000",  "a@4000",  "a@5000", "a@6000",
                       "a@7000", "a@8000", "a@9000", "a@10000", "a@11000", "@12000", "@13100"}
        << QStringList{"a", "a (repeated 10 times)", "a (repeated 1 times)"};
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

    auto dialog = fixture::makeDialogOn(std::make_unique<LossyPort>());
    LossyPort *port = fixture::scriptedPort<LossyPort>(*dialog);
    setTable(*dialog, {{5, 6}});
    port->countKnown = countKnown;
    port->queue(MeasurementId, measurementOf(5, 0, 1));
    port->queue(MeasurementId, measurementOf(5, 1, 2));
    port->queue(MeasurementId, measurementOf(5, 2, 3));
    port->queue(EmergencyId, QByteArray::fromHex("0001000000000000"));
    port->dropsBeforeFrame = {0, 1234, 0, 1300};
    dialog->getData();

    const QStringList shown = messages(*dialog).filter(QStringLiteral("###CAN frames lost"));
    QCOMPARE(shown, QStringList{line});
    QCOMPARE(dialog->counters().framesLost, lost);
    // The frame that brought the news is used as any other.
    QCOMPARE(dialog->session()->collector().value(0, 0, 1), 2);
    QCOMPARE(dialog->counters().measurementFrames, quint64(3));
}

// One report per outage, its length when cycles come again; stopping ends an outage silently
// and starting again restarts the clock.
void TestReadout::cycleWatchdog()
{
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

    watchdog.disarm();
    QCOMPARE(watchdog.cycleEnded(17000), -1);
    watchdog.arm(30000);
    QCOMPARE(watchdog.check(34000, Interval), -1);
    QCOMPARE(watchdog.cycleEnded(34500), -1);
    QCOMPARE(watchdog.check(100000, 60), -1);
}

void TestReadout::startAndStopRequests()
{
    auto dialog = fixture::makeScriptedDialog();
    ScriptedPort *port = fixture::scriptedPort(*dialog);
    setTable(*dialog, {{1}});
    dialog->SpinBoxInterval->setValue(5);
    QTest::mouseClick(dialog->PushButtonStartStopReadout, Qt::LeftButton);
    QCOMPARE(dialog->PushButtonStartStopReadout->text(), QStringLiteral("Stop"));
    for (QWidget *widget : {static_cast<QWidget *>(dialog->PushButtonStartStopLog),
                            static_cast<QWidget *>(dialog->PushButtonReset),
                            static_cast<QWidget *>(dialog->PushButtonProbe),
                            static_cast<QWidget *>(dialog->CheckBoxProbeAll),
                            static_cast<QWidget *>(dialog->nodeIdSpinBox),
                            static_cast<QWidget *>(dialog->SpinBoxInterval)})
        QVERIFY(!widget->isEnabled());
    QVERIFY(!port->skipMode());
    QCOMPARE(messages(*dialog).constLast(), QStringLiteral("Start read-out"));

    QTest::mouseClick(dialog->PushButtonStartStopReadout, Qt::LeftButton);
    QCOMPARE(dialog->PushButtonStartStopReadout->text(), QStringLiteral("Start"));
    QVERIFY(dialog->SpinBoxInterval->isEnabled());
    QVERIFY(dialog->nodeIdSpinBox->isEnabled());
    QVERIFY(port->skipMode());
    QCOMPARE(messages(*dialog).constLast(), QStringLiteral("Stop read-out"));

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
    auto dialog = fixture::makeDialog();
    QTest::mouseClick(dialog->PushButtonStartStopReadout, Qt::LeftButton);
    const QStringList shown = messages(*dialog);
    QCOMPARE(shown.value(0), QStringLiteral("Read DTRX firmware version MAVL.0130, node 24"));
    QVERIFY(shown.contains(QStringLiteral("B-sensor configuration read")));
    QCOMPARE(shown.constLast(), QStringLiteral("Start read-out"));
    QVERIFY(dialog->session()->config().configValid);
    dialog->quit();
}

void TestReadout::liveCyclesFromNode()
{
    DtrxTimings timings = node->timings();
    timings.intervalScale = 0.05;
    QVERIFY(node->setTimings(timings));
    auto dialog = fixture::makeDialog();
    dialog->readConfig();
    const qint64 before = node->counters().cyclesSent;
    QTest::mouseClick(dialog->PushButtonStartStopReadout, Qt::LeftButton);
    QVERIFY(node->call([](DtrxNode &n) { return n.isReadoutRunning(); }));
    QTRY_VERIFY_WITH_TIMEOUT(node->counters().cyclesSent >= before + 3, 20000);
    // The shown string's module gets all four values; the other string's module is stored.
    QTRY_VERIFY(!dialog->temperatureFields[0]->text().isEmpty());
    QVERIFY(!dialog->xFields[0]->text().isEmpty());
    QTRY_VERIFY(fixture::servedValue(*dialog->session(), 1, 0, 3) != 0);

    QTest::mouseClick(dialog->PushButtonStartStopReadout, Qt::LeftButton);
    QTRY_VERIFY(!node->call([](DtrxNode &n) { return n.isReadoutRunning(); }));
    timings.intervalScale = 1.0;
    QVERIFY(node->setTimings(timings));
}

QTEST_MAIN(TestReadout)
#include "tst_readout.moc"
