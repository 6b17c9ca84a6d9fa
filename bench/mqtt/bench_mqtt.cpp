// The road of a cycle to an MQTT subscriber: the simulated node (in-process) runs its read-out,
// a monitoring session without a window reads it and hands each completed cycle to the MQTT
// publisher on the pipeline's thread, and a subscriber of a broker started here notes when each
// cycle message arrives. Measured in the same run as baseline: a plain libmosquitto client
// that, as soon as the cycle's last frame reaches a plain Qt SerialBus device, publishes what
// the publisher does (the cycle message and the retained message of every module) with the
// same QoS. The publisher's run also stamps each cycle's stages on the way (the session's cycle
// end, the publisher taking it, its JSON built, handed to libmosquitto, acknowledged by the
// broker), and the plain client its publish call, so the report shows where the time goes.
// Then the session thread's time to build and hand over a cycle, and a broker restart under a
// running read-out, after which every cycle must have arrived.
//
// Options: --modules N (1-128, default 128), --cycles N (default 10000), --baseline-cycles N
// (default 2000), --period-us N (node period, default 50000), --handovers N (default 2000),
// --restart-cycles N (default 600), --outage-ms N (default 7000).

#include "benchbus.h"
#include "benchenvironment.h"
#include "benchnode.h"
#include "benchreport.h"
#include "buspeer.h"
#include "cobid.h"
#include "cycleclock.h"
#include "localbroker.h"
#include "testsubscriber.h"

#include "canmessage.h"
#include "canport.h"
#include "cyclepipeline.h"
#include "dtrxnoderunner.h"
#include "monitorsession.h"
#include "mqttpublisher.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <mosquitto.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int NodeId = BenchNode::NodeId;
constexpr quint32 MeasurementId = CobId::TxPdo4 + NodeId;
constexpr int MeasurementLength = 6;
constexpr int TemperatureChannel = 3;

constexpr int DefaultModules = 128;
constexpr int DefaultCycles = 10000;
constexpr int DefaultBaselineCycles = 2000;
// 20 cycles a second of 128 modules (2580 messages a second): a 1 s interval scaled by 1/20.
constexpr int DefaultPeriodUs = 50000;
constexpr int DefaultHandovers = 2000;
constexpr int DefaultRestartCycles = 600;
// Longer than the publisher's first pauses between tries (1, 2, 4 s).
constexpr int DefaultOutageMs = 7000;
constexpr int ConnectTimeoutMs = 10000;
// The node answers at once: a table of 128 modules is read in well under this.
constexpr int TableReadTimeoutMs = 60000;
constexpr int StallTimeoutMs = 5000;
// The publisher's backed-off retries reach a returning broker within this.
constexpr int ReconnectTimeoutMs = 60000;
constexpr int SettleMs = 500;
constexpr int HandoverPauseMs = 1;
constexpr int KeepAliveSeconds = 20;
constexpr double NsPerMs = 1e6;
constexpr double NsPerUs = 1e3;
constexpr double UsPerS = 1e6;
const char *const Prefix = "bench";
const char *const CycleTopic = "bench/cycle";
const char *const PlainTopic = "plain/cycle";
const char *const ConnectedFigure = "bsensor_mqtt_connected";

void runWhileProgressing(const std::function<long()> &progress, long goal)
{
    BenchEnvironment::runWhileProgressing(progress, goal, StallTimeoutMs);
}

// Arrival times by cycle sequence number (the first arrival of each), from the subscriber's
// network thread.
class Arrivals
{
public:
    void take(const ReceivedMessage &message)
    {
        static const QByteArray key("\"seq\":");
        const qsizetype at = message.payload.lastIndexOf(key);
        if (at < 0)
            return;
        const qint64 seq =
            message.payload.mid(at + key.size(), 20).split(',').constFirst().toLongLong();
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_messages;
        m_bySeq.emplace(seq, message.arrivedNs);
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bySeq.clear();
        m_messages = 0;
    }
    long messages()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    std::map<qint64, std::int64_t> bySeq()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bySeq;
    }

private:
    std::mutex m_mutex;
    std::map<qint64, std::int64_t> m_bySeq;
    long m_messages = 0;
};

// The baseline: a plain device that, when the cycle's last frame reaches it, publishes a
// message of the publisher's size through a plain libmosquitto client.
class PlainPublisher
{
public:
    PlainPublisher(const QString &busUrl, const CompletedCycle &cycle)
        : m_payload(MqttPublisher::cycleMessage(cycle)), m_station(busUrl)
    {
        for (const ModuleReading &module : cycle.modules) {
            m_highest = std::max(m_highest, module.address);
            m_modules.push_back({"plain/module/" + QByteArray::number(module.address),
                                 MqttPublisher::moduleMessage(cycle, module)});
        }
        mosquitto_lib_init();
        m_mosq = mosquitto_new(nullptr, true, nullptr);
        mosquitto_max_inflight_messages_set(m_mosq, MqttPublisher::MaxInflight);
        m_station.setFrameHandler([this](const QCanBusFrame &frame, std::int64_t) {
            const QByteArray data = frame.payload();
            if (!m_active.load() || frame.frameId() != MeasurementId
                || data.size() != MeasurementLength || quint8(data[0]) != m_highest
                || data[1] != TemperatureChannel)
                return;
            // The sequence number lets the subscriber match the message to the cycle.
            QByteArray message = m_payload;
            message.replace("\"seq\":1,", "\"seq\":" + QByteArray::number(++m_sent) + ",");
            m_publishedNs.push_back(BenchEnvironment::nowNs());
            mosquitto_publish(m_mosq, nullptr, PlainTopic, int(message.size()), message.constData(),
                              MqttPublisher::Qos, false);
            for (const auto &[topic, payload] : m_modules)
                mosquitto_publish(m_mosq, nullptr, topic.constData(), int(payload.size()),
                                  payload.constData(), MqttPublisher::Qos, true);
        });
    }
    ~PlainPublisher()
    {
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, false);
        mosquitto_destroy(m_mosq);
    }

    bool start(int port, QString *error)
    {
        if (mosquitto_connect(m_mosq, "127.0.0.1", port, KeepAliveSeconds) != MOSQ_ERR_SUCCESS
            || mosquitto_loop_start(m_mosq) != MOSQ_ERR_SUCCESS) {
            *error = QStringLiteral("the plain client did not connect");
            return false;
        }
        return m_station.start(error);
    }
    BusPeer &station() { return m_station; }
    void setActive(bool active) { m_active.store(active); }
    // When each message went to the library, by its sequence number less one; read once the
    // station has left the bus.
    const std::vector<std::int64_t> &publishedNs() const { return m_publishedNs; }

private:
    QByteArray m_payload;
    std::vector<std::pair<QByteArray, QByteArray>> m_modules;
    int m_highest = 0;
    mosquitto *m_mosq = nullptr;
    std::atomic<bool> m_active{false};
    qint64 m_sent = 0; // station thread
    std::vector<std::int64_t> m_publishedNs; // station thread
    BusPeer m_station; // last: its thread stops before the handler's state goes
};

// Arrival of cycle firstSeq + k less the node's send time of cycle k, in ms.
std::vector<double> delays(const std::vector<std::int64_t> &sent,
                           const std::map<qint64, std::int64_t> &arrivals, qint64 firstSeq)
{
    std::vector<double> result;
    for (std::size_t k = 0; k < sent.size(); ++k) {
        const auto found = arrivals.find(firstSeq + qint64(k));
        if (found != arrivals.end())
            result.push_back(double(found->second - sent[k]) / NsPerMs);
    }
    return result;
}

// When each cycle (by sequence number) passed the stages on its way to the broker; written by
// the session's thread, the publisher's and its network thread, read after the run.
class StageStamps
{
public:
    enum Stage { Pipeline, Taken, Built, HandedOver, Acknowledged, StageCount };

    explicit StageStamps(std::size_t capacity)
    {
        for (auto &stage : m_at)
            stage = std::vector<std::atomic<std::int64_t>>(capacity);
    }
    void stamp(Stage stage, quint64 sequence)
    {
        if (sequence < m_at[stage].size())
            m_at[stage][sequence].store(BenchEnvironment::nowNs(), std::memory_order_relaxed);
    }
    std::int64_t at(Stage stage, quint64 sequence) const
    {
        return sequence < m_at[stage].size() ? m_at[stage][sequence].load() : 0;
    }

private:
    std::array<std::vector<std::atomic<std::int64_t>>, StageCount> m_at;
};

StageStamps *g_stamps = nullptr;

void stampPublisherStage(MqttPublisher::Stage stage, quint64 sequence)
{
    switch (stage) {
    case MqttPublisher::Stage::Taken:
        g_stamps->stamp(StageStamps::Taken, sequence);
        break;
    case MqttPublisher::Stage::Built:
        g_stamps->stamp(StageStamps::Built, sequence);
        break;
    case MqttPublisher::Stage::HandedOver:
        g_stamps->stamp(StageStamps::HandedOver, sequence);
        break;
    case MqttPublisher::Stage::Acknowledged:
        g_stamps->stamp(StageStamps::Acknowledged, sequence);
        break;
    }
}

// The parts of the delay in ms, stage to stage: each a list over the cycles that passed both.
// The broker's acknowledgement is a part of its own: it comes back about when the broker
// passes the message on, sometimes after the subscriber has it.
std::vector<std::pair<const char *, std::vector<double>>> stageDelays(
    const StageStamps &stamps, const std::vector<std::int64_t> &sent,
    const std::map<qint64, std::int64_t> &arrivals, qint64 firstSeq)
{
    enum Point { Sent, Pipeline, Taken, Built, HandedOver, Arrived, Acknowledged, PointCount };
    struct Part
    {
        const char *name;
        Point from;
        Point to;
    };
    const std::array<Part, 6> parts = {{
        {"last CAN frame -> cycle end, pipeline hand-over", Sent, Pipeline},
        {"-> publisher takes it (its thread)", Pipeline, Taken},
        {"-> JSON built", Taken, Built},
        {"-> handed to libmosquitto", Built, HandedOver},
        {"-> at the subscriber", HandedOver, Arrived},
        {"handed to libmosquitto -> broker's PUBACK back", HandedOver, Acknowledged},
    }};
    std::vector<std::pair<const char *, std::vector<double>>> delays;
    for (const Part &part : parts)
        delays.push_back({part.name, {}});
    for (std::size_t k = 0; k < sent.size(); ++k) {
        const quint64 seq = quint64(firstSeq) + k;
        const auto arrived = arrivals.find(qint64(seq));
        const std::array<std::int64_t, PointCount> at = {
            sent[k],
            stamps.at(StageStamps::Pipeline, seq),
            stamps.at(StageStamps::Taken, seq),
            stamps.at(StageStamps::Built, seq),
            stamps.at(StageStamps::HandedOver, seq),
            arrived == arrivals.end() ? 0 : arrived->second,
            stamps.at(StageStamps::Acknowledged, seq),
        };
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (at[parts[i].from] != 0 && at[parts[i].to] != 0)
                delays[i].second.push_back(double(at[parts[i].to] - at[parts[i].from]) / NsPerMs);
        }
    }
    return delays;
}

double figure(OutputMetrics *metrics, const char *name)
{
    for (const OutputMetrics::Entry &entry : metrics->entries()) {
        if (entry.name == QLatin1String(name))
            return entry.value;
    }
    return -1;
}

} // namespace

int main(int argc, char *argv[])
{
    BenchEnvironment::prepareProcess();
    QCoreApplication app(argc, argv);
    const int modules = std::clamp(
        BenchEnvironment::intOption(argc, argv, "--modules", DefaultModules), 1, 128);
    const long cycles = std::max(
        1, BenchEnvironment::intOption(argc, argv, "--cycles", DefaultCycles));
    const long baselineCycles = std::max(
        1, BenchEnvironment::intOption(argc, argv, "--baseline-cycles", DefaultBaselineCycles));
    const int periodUs = std::max(
        1, BenchEnvironment::intOption(argc, argv, "--period-us", DefaultPeriodUs));
    const int handovers = std::max(
        1, BenchEnvironment::intOption(argc, argv, "--handovers", DefaultHandovers));
    const long restartCycles = std::max(
        3, BenchEnvironment::intOption(argc, argv, "--restart-cycles", DefaultRestartCycles));
    const int outageMs = std::max(
        0, BenchEnvironment::intOption(argc, argv, "--outage-ms", DefaultOutageMs));

    QString error;
    const QString busUrl = BenchEnvironment::preparePrivateBus(&error);
    if (busUrl.isEmpty()) {
        std::printf("bench_mqtt: %s\n", qPrintable(error));
        return 1;
    }
    QTemporaryDir folder;
    // It keeps the subscriber's session across its restart: whatever the publisher delivers
    // before the subscriber is back waits for it, so a gap is the publisher's.
    LocalBroker broker(folder.path(), BenchEnvironment::freeTcpPort(), QString(),
                       LocalBroker::Sessions::Kept);
    if (!folder.isValid() || !broker.start()) {
        std::printf("bench_mqtt: the broker (/usr/sbin/mosquitto) did not start\n");
        return 1;
    }

    BenchReport report;
    bool broken = false;
    {
        CycleClock clock; // outlives the node, whose thread calls it
        const std::unique_ptr<DtrxNodeRunner> runner =
            BenchNode::start(busUrl, BenchNode::spreadTable(modules), periodUs, &clock, &error);
        if (!runner) {
            std::printf("bench_mqtt: the simulated node did not start: %s\n", qPrintable(error));
            return 1;
        }

        // The session as the service runs it: no window, so nothing is painted on its thread.
        MonitorSession::Settings sessionSettings;
        sessionSettings.serverPort = BenchEnvironment::freeTcpPort(MonitorSession::MinServerPort,
                                                                   MonitorSession::MaxServerPort);
        MonitorSession session(std::move(sessionSettings));
        session.start();
        bool tableRead = false;
        bool tableOk = false;
        session.readConfig([&](bool ok) {
            tableRead = true;
            tableOk = ok;
        });
        BenchEnvironment::runEventsUntil([&] { return tableRead; }, TableReadTimeoutMs);
        if (!tableOk || !session.port() || session.config().totalModules != modules) {
            std::printf("bench_mqtt: the configuration read failed\n");
            return 1;
        }
        CyclePipeline *pipeline = session.cyclePipeline();

        MqttSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = broker.port();
        settings.prefix = QLatin1String(Prefix);
        pipeline->addOutput(new MqttPublisher(settings));
        OutputMetrics *metrics = pipeline->metrics();
        StageStamps stamps(std::size_t(cycles) + 2);
        g_stamps = &stamps;
        QObject::connect(
            pipeline, &CyclePipeline::cyclePublished, pipeline,
            [&stamps](const CompletedCycle &cycle) {
                stamps.stamp(StageStamps::Pipeline, cycle.sequence);
            },
            Qt::DirectConnection);
        MqttPublisher::setStageProbe(&stampPublisherStage);

        Arrivals arrivals;
        TestSubscriber subscriber(CycleTopic, "bench-subscriber");
        subscriber.setKeeping(false);
        subscriber.setListener([&arrivals](const ReceivedMessage &m) { arrivals.take(m); });
        Arrivals plainArrivals;
        TestSubscriber plainSubscriber(PlainTopic);
        plainSubscriber.setKeeping(false);
        plainSubscriber.setListener(
            [&plainArrivals](const ReceivedMessage &m) { plainArrivals.take(m); });
        CompletedCycle first = session.completedCycle();
        first.sequence = 1;
        PlainPublisher plain(busUrl, first);
        if (!subscriber.connect(broker.port()) || !plainSubscriber.connect(broker.port())
            || !plain.start(broker.port(), &error)
            || !BenchEnvironment::runEventsUntil(
                [&] {
                    return subscriber.subscriptions() == 1 && plainSubscriber.subscriptions() == 1
                           && figure(metrics, ConnectedFigure) == 1;
                },
                ConnectTimeoutMs)) {
            std::printf("bench_mqtt: the clients did not connect to the broker: %s\n",
                        qPrintable(error));
            return 1;
        }
        std::printf("bench_mqtt: %d modules (cycle message of %lld bytes) from the in-process "
                    "simulated node,\n  one cycle every %.3f ms, QoS %d to a local mosquitto; "
                    "private bus virtualcan:%s\n\n",
                    modules, static_cast<long long>(MqttPublisher::cycleMessage(first).size()),
                    periodUs / NsPerUs, MqttPublisher::Qos, qPrintable(busUrl));
        BenchEnvironment::runEventsFor(SettleMs);

        // Baseline: the plain client, with the session's read-out stopped.
        if (!BenchBus::heardBy(*session.port(), plain.station())) {
            std::printf("bench_mqtt: the plain device does not hear the bus\n");
            return 1;
        }
        plain.setActive(true);
        clock.arm(baselineCycles);
        runner->call([](DtrxNode &node) { node.setEventTimerSeconds(1); });
        runWhileProgressing([&] { return plainArrivals.messages(); }, baselineCycles);
        BenchEnvironment::runEventsFor(SettleMs);
        plain.setActive(false);
        plain.station().leaveBus(&error);
        const std::vector<std::int64_t> baselineSent = clock.times();
        const std::vector<double> baselineDelays = delays(baselineSent, plainArrivals.bySeq(), 1);
        std::vector<double> baselineToLibrary;
        std::vector<double> baselineFromLibrary;
        {
            const std::map<qint64, std::int64_t> plainGot = plainArrivals.bySeq();
            const std::vector<std::int64_t> &published = plain.publishedNs();
            for (std::size_t k = 0; k < baselineSent.size() && k < published.size(); ++k) {
                baselineToLibrary.push_back(double(published[k] - baselineSent[k]) / NsPerMs);
                const auto arrived = plainGot.find(qint64(k) + 1);
                if (arrived != plainGot.end())
                    baselineFromLibrary.push_back(double(arrived->second - published[k]) / NsPerMs);
            }
        }
        // What the session's port took in meanwhile is not for its read-out.
        BenchBus::drain(*session.port());

        // The program: the session's read-out, every cycle to the publisher.
        arrivals.clear();
        clock.arm(cycles);
        session.startReadout();
        runWhileProgressing([&] { return arrivals.messages(); }, cycles);
        BenchEnvironment::runEventsFor(SettleMs);
        session.stopReadout();
        const std::vector<std::int64_t> sent = clock.times();
        const std::map<qint64, std::int64_t> got = arrivals.bySeq();
        const qint64 firstSeq = got.empty() ? 0 : got.begin()->first;
        const long lost = long(sent.size()) - long(got.size());
        // Arrivals match the node's cycles one to one only when none is missing.
        const std::vector<double> programDelays = lost == 0
                                                          && got.rbegin()->first - firstSeq + 1
                                                                 == qint64(sent.size())
                                                      ? delays(sent, got, firstSeq)
                                                      : std::vector<double>();

        const auto stages = stageDelays(stamps, sent, got, firstSeq);
        MqttPublisher::setStageProbe(nullptr);

        // The session thread's part (the GUI thread in the window program): build the completed
        // cycle and hand it to the pipeline, as the session does at every cycle end.
        arrivals.clear();
        // Its CPU time is the figure: on a shared machine the wall clock also counts the time
        // the thread waited for a core.
        std::vector<double> handoverUs;
        std::vector<double> handoverWallUs;
        handoverUs.reserve(std::size_t(handovers));
        handoverWallUs.reserve(std::size_t(handovers));
        for (int i = 0; i < handovers; ++i) {
            const std::int64_t start = BenchEnvironment::nowNs();
            const double startCpu = BenchEnvironment::threadCpuSeconds();
            const CompletedCycle cycle = session.completedCycle();
            pipeline->publishCycle(cycle);
            handoverUs.push_back((BenchEnvironment::threadCpuSeconds() - startCpu) * UsPerS);
            handoverWallUs.push_back(double(BenchEnvironment::nowNs() - start) / NsPerUs);
            BenchEnvironment::runEventsFor(HandoverPauseMs);
        }
        runWhileProgressing([&] { return arrivals.messages(); }, handovers);

        // A broker restart under a running read-out.
        arrivals.clear();
        clock.arm(restartCycles);
        const quint64 completedBefore = session.counters().cyclesCompleted;
        const auto completed = [&] {
            return long(session.counters().cyclesCompleted - completedBefore);
        };
        session.startReadout();
        runWhileProgressing([&] { return arrivals.messages(); }, restartCycles / 3);
        broker.stop();
        BenchEnvironment::runEventsFor(outageMs);
        bool restarted = broker.start();
        restarted = restarted
                    && BenchEnvironment::runEventsUntil(
                        [&] { return figure(metrics, ConnectedFigure) == 1; }, ReconnectTimeoutMs);
        runWhileProgressing([&] { return clock.count(); }, restartCycles);
        // The last cycle's frames may still be on their way to the session: a cycle it never
        // completed would count against the publisher.
        runWhileProgressing(completed, clock.count());
        session.stopReadout();
        const long restartSent = clock.count();
        runWhileProgressing([&] { return long(arrivals.bySeq().size()); }, restartSent);
        const std::map<qint64, std::int64_t> afterRestart = arrivals.bySeq();
        const long restartLost = restartSent - long(afterRestart.size());
        const long duplicates = arrivals.messages() - long(afterRestart.size());

        const auto q = [](const std::vector<double> &v, double p) {
            return BenchReport::quantile(v, p);
        };
        std::printf("Cycles: node sent %zu, subscriber missed %ld (baseline: %zu sent, %zu "
                    "arrived)\n\n",
                    sent.size(), lost, baselineSent.size(), plainArrivals.bySeq().size());
        std::printf("Delay from the cycle's last CAN frame (written by the node) to the cycle "
                    "message at the subscriber, in ms\n");
        std::printf("  %-52s %9s %9s %9s\n", "", "median", "p99", "max");
        if (programDelays.empty())
            std::printf("  %-52s (cycles lost, messages cannot be matched to cycles)\n",
                        "the program's publisher");
        else
            std::printf("  %-52s %9.3f %9.3f %9.3f\n", "the program's publisher",
                        q(programDelays, BenchReport::Median), q(programDelays, BenchReport::P99),
                        q(programDelays, BenchReport::Highest));
        std::printf("  %-52s %9.3f %9.3f %9.3f\n\n",
                    "baseline: plain device and libmosquitto client",
                    q(baselineDelays, BenchReport::Median), q(baselineDelays, BenchReport::P99),
                    q(baselineDelays, BenchReport::Highest));
        std::printf("Where the time goes, stage to stage, in ms\n");
        std::printf("  %-52s %9s %9s %9s\n", "", "median", "p99", "max");
        for (const auto &[stage, values] : stages)
            std::printf("  %-52s %9.3f %9.3f %9.3f\n", stage, q(values, BenchReport::Median),
                        q(values, BenchReport::P99), q(values, BenchReport::Highest));
        std::printf("  %-52s %9.3f %9.3f %9.3f\n", "baseline: last CAN frame -> handed to library",
                    q(baselineToLibrary, BenchReport::Median),
                    q(baselineToLibrary, BenchReport::P99),
                    q(baselineToLibrary, BenchReport::Highest));
        std::printf("  %-52s %9.3f %9.3f %9.3f\n\n", "baseline: -> at the subscriber",
                    q(baselineFromLibrary, BenchReport::Median),
                    q(baselineFromLibrary, BenchReport::P99),
                    q(baselineFromLibrary, BenchReport::Highest));
        std::printf("Session thread, building and handing over one cycle (%d times), in us\n",
                    handovers);
        std::printf("  %-52s %9s %9s %9s\n", "", "median", "p99", "max");
        std::printf("  %-52s %9.2f %9.2f %9.2f\n", "the thread's CPU time",
                    q(handoverUs, BenchReport::Median), q(handoverUs, BenchReport::P99),
                    q(handoverUs, BenchReport::Highest));
        std::printf("  %-52s %9.2f %9.2f %9.2f\n\n", "wall clock (with waits for a core)",
                    q(handoverWallUs, BenchReport::Median), q(handoverWallUs, BenchReport::P99),
                    q(handoverWallUs, BenchReport::Highest));
        std::printf("Broker restart (%d ms away) under the read-out: %lld cycles (%ld completed by "
                    "the session), %ld missing, "
                    "%ld repeated (QoS 1)%s\n",
                    outageMs, static_cast<long long>(restartSent), completed(), restartLost,
                    duplicates, restarted ? "" : "; the publisher did NOT reconnect");

        const double median = q(programDelays, BenchReport::Median);
        const double p99 = q(programDelays, BenchReport::P99);
        const double baseMedian = q(baselineDelays, BenchReport::Median);
        const double baseP99 = q(baselineDelays, BenchReport::P99);
        if (!programDelays.empty()) {
            report.add({QStringLiteral("mqtt.delay_to_subscriber.median"), median,
                        QStringLiteral("ms"), baseMedian,
                        baseMedian > 0 ? median / baseMedian : 0.0, QString(), std::nullopt});
            report.add({QStringLiteral("mqtt.delay_to_subscriber.p99"), p99, QStringLiteral("ms"),
                        baseP99, baseP99 > 0 ? p99 / baseP99 : 0.0, QString(), std::nullopt});
        }
        const double handoverMedian = q(handoverUs, BenchReport::Median);
        report.add({QStringLiteral("mqtt.gui_handover.median"), handoverMedian,
                    QStringLiteral("us"), std::nullopt, std::nullopt, QStringLiteral("<=50 us"),
                    handoverMedian <= 50.0});
        report.add({QStringLiteral("mqtt.gui_handover.p99"), q(handoverUs, BenchReport::P99),
                    QStringLiteral("us"), std::nullopt, std::nullopt, QString(), std::nullopt});
        report.add({QStringLiteral("mqtt.gui_handover_wall.median"),
                    q(handoverWallUs, BenchReport::Median), QStringLiteral("us"), std::nullopt,
                    std::nullopt, QString(), std::nullopt});
        report.add({QStringLiteral("mqtt.cycles_lost"), double(lost), QStringLiteral("cycles"),
                    double(sent.size()), std::nullopt, QStringLiteral("0"), lost == 0});
        report.add({QStringLiteral("mqtt.restart_cycles_lost"), double(restartLost),
                    QStringLiteral("cycles"), double(restartSent), std::nullopt,
                    QStringLiteral("0"), restartLost == 0 && restarted});
        if (sent.empty() || got.empty() || !restarted)
            broken = true;
    }
    report.print();
    return broken ? 1 : 0;
}
