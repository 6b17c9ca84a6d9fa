// The configuration read of a full node (128 modules, 32 on each string) through the program's
// CANopen layer, against plain request/reply round trips of Qt SerialBus devices on the same
// private virtual bus in the same run. Two responders: the simulated node for the real read,
// and a plain device that answers every request at once, so that the layer is also compared
// with the raw round trips on equal terms. The ratio is the median of the rounds' ratios, each
// round timing the program's read and the raw one right after each other.
//
// Options: --rounds N (rounds per responder, default 20).

#include "benchbus.h"
#include "benchenvironment.h"
#include "benchnode.h"
#include "benchreport.h"
#include "benchsession.h"
#include "buspeer.h"

#include "canmessage.h"
#include "canopennode.h"
#include "canport.h"
#include "cobid.h"
#include "dtrxnoderunner.h"
#include "monitorsession.h"
#include "objectindex.h"
#include "sdo.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int ModuleCount = 128;
constexpr int ModulesPerString = 32;
constexpr int NodeId = BenchNode::NodeId;
constexpr quint32 SdoRequestId = CobId::SdoRequest + NodeId;
constexpr quint32 SdoReplyId = CobId::SdoResponse + NodeId;
constexpr int SdoTimeoutMs = 100;
constexpr int DefaultRounds = 20;
constexpr int WarmUpAttempts = 3;
constexpr int JoinAttempts = 50;
constexpr int JoinSliceMs = 200;
constexpr int ReadTimeoutMs = 20000;
constexpr int SettleMs = 5;
constexpr int DelayedAckSettleMs = 50; // Linux acknowledges late by up to 40 ms
constexpr double RatioTarget = 1.3;
constexpr double NsPerMs = 1e6;
constexpr double UsPerMs = 1e3;

struct SdoObject
{
    quint16 index;
    int subIndex;
};

QList<DtrxModule> fullNode()
{
    QList<DtrxModule> modules;
    for (int i = 0; i < ModuleCount; ++i)
        modules.append(DtrxModule{i + 1, i / ModulesPerString, 0});
    return modules;
}

// The uploads of a configuration read, in its order: the total, address and string of each
// module, then the status word of each stored module, string by string.
std::vector<SdoObject> configReadObjects(const QList<DtrxModule> &modules)
{
    std::vector<SdoObject> objects;
    objects.push_back({ObjectIndex::ModuleTable, 0});
    for (int i = 0; i < modules.size(); ++i) {
        objects.push_back({ObjectIndex::ModuleTable, i + 1});
        objects.push_back({ObjectIndex::ModuleString, modules[i].address});
    }
    for (int s = 0; s < MaxStrings; ++s) {
        for (const DtrxModule &module : modules) {
            if (module.string != s)
                continue;
            objects.push_back({quint16(ObjectIndex::ModuleStatusBase + module.address), 0});
        }
    }
    return objects;
}

QCanBusFrame uploadRequest(const SdoObject &object)
{
    return QCanBusFrame(SdoRequestId, Sdo::uploadRequest(object.index, quint8(object.subIndex)));
}

bool sameObject(const QByteArray &a, const QByteArray &b)
{
    return a.size() >= Sdo::HeaderLength && b.size() >= Sdo::HeaderLength
           && a.mid(Sdo::IndexLowByte, Sdo::HeaderLength - 1)
                  == b.mid(Sdo::IndexLowByte, Sdo::HeaderLength - 1);
}

// Sends the requests one after the other from its own thread, each as soon as the reply to
// the previous one arrived: the round trips with nothing of the program in between.
class RawRequester
{
public:
    RawRequester(const QString &busUrl, const std::vector<SdoObject> &objects)
        : m_station(busUrl, BenchEnvironment::busPlugin())
    {
        for (const SdoObject &object : objects)
            m_requests.push_back(uploadRequest(object));
        m_station.setFrameHandler([this](const QCanBusFrame &frame, std::int64_t arrival) {
            if (frame.frameId() != SdoReplyId || m_next >= m_requests.size()
                || !sameObject(frame.payload(), m_requests[m_next].payload()))
                return;
            if (++m_next < m_requests.size()) {
                m_station.write(m_requests[m_next]);
                return;
            }
            std::lock_guard<std::mutex> lock(m_mutex);
            m_end = arrival;
            m_done = true;
            m_changed.notify_all();
        });
    }

    BusPeer &station() { return m_station; }

    // Milliseconds for all round trips, negative when they did not finish.
    double runOnce()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = false;
        }
        m_station.run([this] {
            m_next = 0;
            m_start = BenchEnvironment::nowNs();
            m_station.write(m_requests.front());
        });
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::milliseconds(ReadTimeoutMs),
                                [this] { return m_done; })) {
            m_station.run([this] { m_next = m_requests.size(); });
            return -1.0;
        }
        return double(m_end - m_start) / NsPerMs;
    }

private:
    std::vector<QCanBusFrame> m_requests;
    std::size_t m_next = 0; // station thread only
    std::int64_t m_start = 0;
    std::int64_t m_end = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    BusPeer m_station; // last: its thread stops before the handler's state goes
};

// Answers every request to the node at once with a four-byte upload reply for the same object.
void answerEveryRequest(BusPeer &station)
{
    station.setFrameHandler([&station](const QCanBusFrame &frame, std::int64_t) {
        if (frame.frameId() != SdoRequestId || frame.payload().size() != Sdo::FrameLength)
            return;
        const Sdo::Frame request = Sdo::decode(frame.payload());
        station.write(QCanBusFrame(SdoReplyId, Sdo::uploadReply(request.index, request.subIndex, 1,
                                                                Sdo::MaxExpeditedSize)));
    });
}

// Frames the session's port took in while others talked on the bus: a real read never finds them.
void drain(CanPort &port)
{
    QThread::msleep(SettleMs);
    BenchBus::drain(port);
}

// The session's port and the station hear each other.
bool meet(CanPort &port, BusPeer &station)
{
    if (!BenchEnvironment::busNeedsMeeting())
        return true;
    const unsigned char none[1] = {0};
    station.clearSync();
    for (int i = 0; i < JoinAttempts; ++i) {
        station.sendSync();
        std::unique_ptr<CanMessage> sync(port.readSpecificWait(int(BusPeer::SyncId), JoinSliceMs));
        port.write(CanMessage(int(BusPeer::SyncId), 0, 0, none));
        QThread::msleep(SettleMs);
        if (sync && station.heardSync())
            return true;
    }
    return false;
}

bool uploadAll(CanOpenNode &node, const std::vector<SdoObject> &objects)
{
    for (const SdoObject &object : objects) {
        int size = 0;
        int value = 0;
        if (!node.sdoUpload(object.index, object.subIndex, size, value, SdoTimeoutMs))
            return false;
    }
    return true;
}

double elapsedMs(std::int64_t start)
{
    return double(BenchEnvironment::nowNs() - start) / NsPerMs;
}

// The reads of one responder: the program's and the raw ones, taken in turns.
struct Pair
{
    std::vector<double> programMs;
    std::vector<double> rawMs;
    std::vector<double> ratios; // of the two reads of each round, which saw the same load
    int failures = 0;

    void add(double program, double raw)
    {
        if (program < 0 || raw < 0) {
            ++failures;
            return;
        }
        programMs.push_back(program);
        rawMs.push_back(raw);
        ratios.push_back(program / raw);
    }
    double ratio() const { return BenchReport::quantile(ratios, BenchReport::Median); }
};

// The program's reads and the raw ones in turns, each round in the other order than the one
// before, so that neither always comes first after the switch.
bool runRounds(int rounds, CanPort &port, RawRequester &requester,
               const std::function<double()> &programRead, Pair &pair, QString *error)
{
    for (int round = 0; round < rounds; ++round) {
        double program = -1.0;
        double raw = -1.0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((round + turn) % 2 == 0) {
                if (!requester.station().leaveBus(error))
                    return false;
                // The session's port heard the raw round trips and acknowledges them late (delayed
                // ACK); Qt's virtual bus server sends without TCP_NODELAY, so it would hold the
                // first reply of the program's read until that acknowledgement: one stall of up
                // to 40 ms that belongs to the simulated bus. Let it pass first.
                QThread::msleep(DelayedAckSettleMs);
                drain(port);
                program = programRead();
            } else {
                if (!requester.station().joinBus(error) || !meet(port, requester.station())) {
                    if (error->isEmpty())
                        *error = QStringLiteral("the raw requester did not rejoin the bus");
                    return false;
                }
                raw = requester.runOnce();
            }
        }
        pair.add(program, raw);
    }
    return true;
}

void printPair(const char *title, const char *programLabel, const Pair &pair, std::size_t uploads)
{
    std::printf("  %s\n", title);
    std::printf("    %-44s %9s %9s %9s %11s\n", "", "median ms", "min ms", "max ms", "us/upload");
    const auto row = [uploads](const char *label, const std::vector<double> &ms) {
        const double median = BenchReport::quantile(ms, BenchReport::Median);
        std::printf("    %-44s %9.1f %9.1f %9.1f %11.0f\n", label, median,
                    BenchReport::quantile(ms, BenchReport::Lowest),
                    BenchReport::quantile(ms, BenchReport::Highest),
                    median * UsPerMs / double(uploads));
    };
    row(programLabel, pair.programMs);
    row("raw request/reply (plain QCanBusDevice)", pair.rawMs);
    std::printf("    ratio %.2f, median of the %zu rounds' ratios (quartiles %.2f, %.2f); target "
                "<= %.1f: %s\n",
                pair.ratio(), pair.ratios.size(),
                BenchReport::quantile(pair.ratios, BenchReport::LowerQuartile),
                BenchReport::quantile(pair.ratios, BenchReport::UpperQuartile), RatioTarget,
                BenchReport::verdict(pair.ratio() <= RatioTarget && pair.failures == 0));
    if (pair.failures)
        std::printf("    %d round(s) FAILED: a request got no answer within its time-out\n",
                    pair.failures);
    std::printf("\n");
}

} // namespace

int main(int argc, char *argv[])
{
    BenchEnvironment::prepareProcess();
    QCoreApplication app(argc, argv);
    const int rounds = std::max(1,
                                BenchEnvironment::intOption(argc, argv, "--rounds", DefaultRounds));

    QString error;
    const QString busUrl = BenchEnvironment::preparePrivateBus(&error);
    if (busUrl.isEmpty()) {
        std::printf("bench_canopen: %s\n", qPrintable(error));
        return 1;
    }
    const QList<DtrxModule> modules = fullNode();
    const std::vector<SdoObject> objects = configReadObjects(modules);
    BenchReport report;
    Pair withNode;
    Pair withRawResponder;
    {
        // The simulated node runs on the CAN layer's worker, so the bus server starts there.
        std::unique_ptr<DtrxNodeRunner> runner = BenchNode::start(busUrl, modules, 0, nullptr,
                                                                  &error);
        if (!runner) {
            std::printf("bench_canopen: the simulated node did not start: %s\n", qPrintable(error));
            return 1;
        }
        // Its data server is not measured here.
        const std::unique_ptr<MonitorSession> session = BenchSession::start(
            BenchSession::Service::Stopped);
        CanPort &port = *session->port();
        CanOpenNode &node = *session->nodeHandle();

        RawRequester requester(busUrl, objects);
        if (!requester.station().start(&error) || !meet(port, requester.station())) {
            std::printf("bench_canopen: the raw requester did not join the bus: %s\n",
                        qPrintable(error));
            return 1;
        }

        std::printf("bench_canopen: configuration read of %d modules (%zu SDO uploads, each a "
                    "request/reply round trip)\n  on the bus (%s:%s), %d "
                    "rounds after one warm-up; the session runs without a window\n\n",
                    ModuleCount, objects.size(), qPrintable(BenchEnvironment::busPlugin()),
                    qPrintable(busUrl), rounds);

        // Warm-up, then the program's read and the raw round trips in turns, so that a change
        // of load on the machine hits both alike. The raw requester leaves the bus while the
        // program reads: otherwise every frame of the read would wake its thread for nothing,
        // which on two cores costs the read about a third of its speed. The session's port
        // cannot leave, so it listens to the raw round trips; that only slows the baseline.
        drain(port);
        bool warm = false;
        for (int attempt = 0; attempt < WarmUpAttempts && !warm; ++attempt)
            warm = BenchSession::readTable(*session) && session->config().totalModules == ModuleCount;
        if (!warm) {
            std::printf("bench_canopen: the configuration read failed %d times\n", WarmUpAttempts);
            return 1;
        }
        requester.runOnce();
        const auto configRead = [&session] {
            const std::int64_t start = BenchEnvironment::nowNs();
            const bool ok = BenchSession::readTable(*session) && session->config().totalModules == ModuleCount;
            return ok ? elapsedMs(start) : -1.0;
        };
        if (!runRounds(rounds, port, requester, configRead, withNode, &error))
            std::printf("bench_canopen: %s\n", qPrintable(error));

        // The plain responder takes over node 24's requests.
        runner.reset();
        BusPeer responder(busUrl, BenchEnvironment::busPlugin());
        answerEveryRequest(responder);
        if (!responder.start(&error) || !meet(port, responder)) {
            std::printf("bench_canopen: the raw responder did not join the bus: %s\n",
                        qPrintable(error));
            return 1;
        }
        if (!requester.station().joinBus(&error) || !meet(port, requester.station())) {
            std::printf("bench_canopen: the raw requester did not rejoin the bus: %s\n",
                        qPrintable(error));
            return 1;
        }
        drain(port);
        uploadAll(node, objects);
        requester.runOnce();
        const auto nodeUploads = [&node, &objects] {
            const std::int64_t start = BenchEnvironment::nowNs();
            return uploadAll(node, objects) ? elapsedMs(start) : -1.0;
        };
        if (!runRounds(rounds, port, requester, nodeUploads, withRawResponder, &error))
            std::printf("bench_canopen: %s\n", qPrintable(error));
    }

    printPair("Responder: the simulated node (in-process, on the CAN layer's worker thread)",
              "the session's table read", withNode, objects.size());
    printPair("Responder: a plain QCanBusDevice answering at once (own thread)",
              "CanOpenNode::sdoUpload, same uploads", withRawResponder, objects.size());

    const auto addRow = [&report](const char *name, const Pair &pair) {
        report.add({QString::fromLatin1(name),
                    BenchReport::quantile(pair.programMs, BenchReport::Median),
                    QStringLiteral("ms"), BenchReport::quantile(pair.rawMs, BenchReport::Median),
                    pair.ratio(), QStringLiteral("<=1.3 x raw"),
                    pair.ratio() <= RatioTarget && pair.failures == 0});
    };
    addRow("canopen.config_read.sim_node", withNode);
    addRow("canopen.config_read.raw_responder", withRawResponder);
    report.print();
    const bool broken = withNode.ratios.empty() || withRawResponder.ratios.empty();
    return broken ? 1 : 0;
}
