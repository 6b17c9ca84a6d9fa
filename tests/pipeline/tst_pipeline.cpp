// The cycle pipeline: every output gets each cycle, event and status in order, on its own
// thread, and a stuck output holds up neither the publisher nor the other outputs; the session
// publishes what it collected.
#include "cobid.h"
#include "cycleoutput.h"
#include "cyclepipeline.h"
#include "measurement.h"
#include "sessionfixture.h"

#include <QMutex>
#include <QSemaphore>
#include <QTest>
#include <QThread>

namespace {
// The tests expect nodeId 24 in every cycle and event, and the frame ids add it to the CobId
// bases.
constexpr int NodeId = 24;
constexpr int MeasurementId = CobId::TxPdo4 + NodeId;
constexpr int EmergencyId = CobId::Emergency + NodeId;

QByteArray measurementOf(int address, int channel, int value)
{
    return Measurement::encode(address, channel, value);
}

// What an output received and on which threads; outlives the output, which the pipeline
// deletes at its shutdown.
class Recording
{
public:
    // The member pointer picks the list; every call also appends the current thread, so threadList
    // has one entry per recorded call, in order, guarded by the mutex because an output thread
    // writes while the test thread reads.
    template<typename T>
    void add(QList<T> Recording::*list, const T &value)
    {
        QMutexLocker lock(&m_mutex);
        (this->*list) << value;
        threadList << QThread::currentThread();
    }
    // Returns a copy under the lock, so the test can go through it while the output goes on
    // adding.
    template<typename T>
    QList<T> get(QList<T> Recording::*list) const
    {
        QMutexLocker lock(&m_mutex);
        return this->*list;
    }

    QList<CompletedCycle> cycles;
    QList<MonitorEvent> events;
    QList<MonitorStatus> statuses;
    QList<QString> calls;
    QList<QThread *> threadList;

private:
    mutable QMutex m_mutex;
};

// Records what arrives; may be held in its first cycle until the gate opens.
class RecordingOutput : public CycleOutput
{
public:
    // The Recording is shared so the test can still read it after the pipeline deletes the output
    // at shutdown.
    RecordingOutput(std::shared_ptr<Recording> recording, QSemaphore *gate = nullptr)
        : m_recording(std::move(recording)), m_gate(gate)
    {
    }

    void start() override
    {
        m_recording->add(&Recording::calls, QStringLiteral("start"));
        // sessionPublishesEvents() checks that this line turns up among the session's messages.
        emit diagnostic(QStringLiteral("Recording output started"));
    }
    void takeCycle(const CompletedCycle &cycle) override
    {
        // Only the first cycle waits, for one release of the gate; clearing m_gate lets every
        // later cycle through at once.
        if (m_gate) {
            m_gate->acquire();
            m_gate = nullptr;
        }
        m_recording->add(&Recording::cycles, cycle);
    }
    void takeEvent(const MonitorEvent &event) override
    {
        m_recording->add(&Recording::events, event);
    }
    void takeStatus(const MonitorStatus &status) override
    {
        m_recording->add(&Recording::statuses, status);
    }
    void finish() override { m_recording->add(&Recording::calls, QStringLiteral("finish")); }

private:
    std::shared_ptr<Recording> m_recording;
    QSemaphore *m_gate = nullptr;
};

QList<quint64> sequences(const QList<CompletedCycle> &cycles)
{
    QList<quint64> result;
    for (const CompletedCycle &cycle : cycles)
        result << cycle.sequence;
    return result;
}
} // namespace

class TestPipeline : public QObject
{
    Q_OBJECT

private slots:
    void stuckOutputHoldsUpNobody();
    void sessionPublishesCycles_data();
    void sessionPublishesCycles();
    void sessionPublishesEvents();
};

void TestPipeline::stuckOutputHoldsUpNobody()
{
    // Cycle n carries values {n, -n, 0, 0}, so the last cycle's second value is -50.
    constexpr int Cycles = 50;
    // The semaphore starts with no resources, so the stuck output blocks in its first takeCycle()
    // until release().
    QSemaphore gate;
    auto stuck = std::make_shared<Recording>();
    auto fast = std::make_shared<Recording>();
    CyclePipeline pipeline;
    pipeline.addOutput(new RecordingOutput(stuck, &gate));
    pipeline.addOutput(new RecordingOutput(fast));
    QList<quint64> published;
    for (int n = 1; n <= Cycles; ++n) {
        CompletedCycle cycle;
        cycle.sequence = quint64(n);
        cycle.modules.append(ModuleReading{0, 0, n, 0, {n, -n, 0, 0}});
        pipeline.publishCycle(cycle);
        published << cycle.sequence;
    }
    MonitorEvent event;
    event.type = MonitorEvent::Type::Bootup;
    pipeline.publishEvent(event);
    // The publisher is through and the other output has everything while one is stuck in
    // its first cycle.
    QTRY_COMPARE(sequences(fast->get(&Recording::cycles)), published);
    QTRY_COMPARE(fast->get(&Recording::events).size(), 1);
    // Still empty because its first takeCycle() has not returned.
    QVERIFY(stuck->get(&Recording::cycles).isEmpty());

    gate.release();
    // shutdown() waits for the outputs, so the reads below need no QTRY.
    pipeline.shutdown();
    // Shutdown lets it finish everything published before, in order, then finish().
    const QList<CompletedCycle> cycles = stuck->get(&Recording::cycles);
    QCOMPARE(sequences(cycles), published);
    QCOMPARE(cycles.constLast().modules.constFirst().values[1], -Cycles);
    QCOMPARE(stuck->get(&Recording::events).size(), 1);
    QCOMPARE(stuck->get(&Recording::calls), QList<QString>({"start", "finish"}));
    const QList<QThread *> threads = stuck->get(&Recording::threadList);
    // Every call of the stuck output came on one thread, and not the test's own.
    for (QThread *thread : threads)
        QVERIFY(thread != QThread::currentThread() && thread == threads.constFirst());
    // The fast output ran on a thread of its own.
    QVERIFY(fast->get(&Recording::threadList).constFirst() != threads.constFirst());
}

void TestPipeline::sessionPublishesCycles_data()
{
    // In every row the module values compared below are the raw ones, so the scale only travels
    // along in the cycle.
    QTest::addColumn<int>("fullScaleGauss");
    QTest::newRow("raw") << 0;
    QTest::newRow("4.5T") << 45000;
    QTest::newRow("1.4T") << 14000;
}

void TestPipeline::sessionPublishesCycles()
{
    QFETCH(int, fullScaleGauss);

    auto session = fixture::makeScriptedSession();
    ScriptedPort *port = fixture::scriptedPort(*session);
    // Strings 0, 1 and 2: module 5 is string 0 slot 1, module 8 is string 2 slot 0, and the empty
    // string adds no module, giving 3 modules per cycle.
    fixture::setTable(*session, {{3, 5}, {}, {8}});
    session->setFullScaleGauss(fullScaleGauss);
    session->setIntervalSeconds(7);
    auto output = std::make_shared<Recording>();
    session->cyclePipeline()->addOutput(new RecordingOutput(output));

    // Each module gets a value on every channel, so the first cycle is full: module 5 reads -50 to
    // -53.
    for (int channel = 0; channel < ChannelsPerModule; ++channel) {
        port->queue(MeasurementId, measurementOf(3, channel, 30 + channel));
        port->queue(MeasurementId, measurementOf(5, channel, -50 - channel));
        port->queue(MeasurementId, measurementOf(8, channel, 80 + channel));
    }
    session->pollReadout();
    // The next cycle lacks module 5's X: 0 there, as in the log and the TCP frame.
    port->queue(MeasurementId, measurementOf(5, 1, 7));
    // Module 3 sends nothing in this cycle and module 8 only channel 3, so their other values are
    // 0 too.
    port->queue(MeasurementId, measurementOf(8, 3, 9));
    session->pollReadout();

    QTRY_COMPARE(output->get(&Recording::cycles).size(), 2);
    const CompletedCycle first = output->get(&Recording::cycles).at(0);
    const CompletedCycle second = output->get(&Recording::cycles).at(1);
    QCOMPARE(first.sequence, 1u);
    QCOMPARE(second.sequence, 2u);
    QVERIFY(second.timeMs >= first.timeMs);
    // timeMs is wall-clock milliseconds since the epoch, checked only to within a minute.
    QVERIFY(qAbs(first.timeMs - QDateTime::currentMSecsSinceEpoch()) < 60000);
    QCOMPARE(first.nodeId, 24);
    QCOMPARE(first.intervalSeconds, 7);
    QCOMPARE(first.fullScaleGauss, fullScaleGauss);
    QCOMPARE(first.modules.size(), 3);
    const ModuleReading &five = first.modules.at(1);
    QCOMPARE(five.string, 0);
    QCOMPARE(five.slot, 1);
    QCOMPARE(five.address, 5);
    QCOMPARE(five.values, (std::array<qint32, 4>{-50, -51, -52, -53}));
    const ModuleReading &eight = first.modules.at(2);
    QCOMPARE(eight.string, 2);
    QCOMPARE(eight.slot, 0);
    QCOMPARE(eight.values, (std::array<qint32, 4>{80, 81, 82, 83}));
    QCOMPARE(second.modules.at(1).values, (std::array<qint32, 4>{0, 7, 0, 0}));
    QCOMPARE(second.modules.at(2).values, (std::array<qint32, 4>{0, 0, 0, 9}));
    // Statuses come on the output's thread, so wait for one counting both cycles before checking
    // its module count.
    QTRY_VERIFY(!output->get(&Recording::statuses).isEmpty()
                && output->get(&Recording::statuses).constLast().cycles == 2);
    QCOMPARE(output->get(&Recording::statuses).constLast().modules, 3);
}

void TestPipeline::sessionPublishesEvents()
{
    auto session = fixture::makeScriptedSession();
    ScriptedPort *port = fixture::scriptedPort(*session);
    fixture::setTable(*session, {{12, 20}});
    auto output = std::make_shared<Recording>();
    session->cyclePipeline()->addOutput(new RecordingOutput(output));

    // Two emergency frames, of five and eight bytes, whose bytes must reach the output as
    // received.
    port->queue(EmergencyId, QByteArray::fromHex("0050005514"));
    port->queue(EmergencyId, QByteArray::fromHex("1081000102030405"));
    session->pollReadout();

    QTRY_COMPARE(output->get(&Recording::events).size(), 2);
    const MonitorEvent first = output->get(&Recording::events).at(0);
    QCOMPARE(first.type, MonitorEvent::Type::Emergency);
    QCOMPARE(first.code, 0x5000);
    QCOMPARE(first.bytes, QByteArray::fromHex("0050005514"));
    QCOMPARE(first.nodeId, 24);
    QCOMPARE(output->get(&Recording::events).at(1).code, 0x8110);
    QCOMPARE(output->get(&Recording::events).at(1).bytes, QByteArray::fromHex("1081000102030405"));
    // The type also has a lower-case name, which is what other outputs are given.
    QCOMPARE(MonitorEvent::typeName(first.type), "emergency");
    // An output's own lines are the session's.
    QTRY_VERIFY(fixture::messages(*session).contains("Recording output started"));
}

QTEST_GUILESS_MAIN(TestPipeline)
#include "tst_pipeline.moc"
