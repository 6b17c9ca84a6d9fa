// The road of a cycle to the TCP clients: the simulated node (in-process) runs its read-out at
// its fastest rate, the session pushes each completed cycle to three TCP clients on a thread of
// their own, and the clients time and count the frames. Measured in the same run as baseline:
// a plain Qt SerialBus device that, as soon as the cycle's last frame reaches it, writes a frame
// of the same size to three clients over loopback TCP (the bus's one-way delay plus loopback TCP,
// with nothing of the program in between).
//
// Options: --modules N (1-128, default 4, one a string), --cycles N (default 10000),
// --baseline-cycles N (default 2000), --rounds N (turns of baseline and session, default 4),
// --period-us N (node period, default 1000: an event timer of 1 s scaled to 1 ms). The session
// runs without a window.

#include "benchbus.h"
#include "benchenvironment.h"
#include "benchnode.h"
#include "benchreport.h"
#include "benchsession.h"
#include "buspeer.h"
#include "cycleclock.h"

#include "canlib.h"
#include "canmessage.h"
#include "cobid.h"
#include "dataframe.h"
#include "dtrxnoderunner.h"
#include "kvasercanport.h"
#include "measurement.h"
#include "monitorsession.h"
#include "myserversocket.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// The id is the node's, taken from the shared bench node so that the filter below matches what the
// simulated node sends.
constexpr int NodeId = BenchNode::NodeId;
// The CAN id of the node's measurement frames; the relay reacts only to frames with this id.
constexpr quint32 MeasurementId = CobId::TxPdo4 + NodeId;
constexpr int ClientCount = 3;
// One record per module, so a cycle's frame is modules × RecordBytes bytes, the size the clients
// cut their streams into.
constexpr int RecordBytes = DataFrame::RecordSize;
// Byte offset of the temperature field inside a record: the first field holds the address (checked
// in frameLooksRight), and the temperature channel's field follows 1 + TemperatureChannel fields
// in.
constexpr int TemperatureOffset = DataFrame::FieldSize * (1 + Measurement::TemperatureChannel);

constexpr int DefaultModules = 4;
constexpr int DefaultCycles = 10000;
constexpr int DefaultBaselineCycles = 2000;
constexpr int DefaultRounds = 4;
constexpr int DefaultPeriodUs =
    1000; // event timer of 1 s scaled to 1 ms: the node's shortest period
constexpr double UsPerMs = 1000.0;
constexpr int ConnectTimeoutMs = 5000;
// Passed on as the stall limit for every wait in this file: a wait gives up when its progress
// count stops moving this long.
constexpr int StallTimeoutMs = 3000;
constexpr int SettleMs = 200;
constexpr double NsPerMs = 1e6;
constexpr double NsPerS = 1e9;

// Fixes the stall limit so that every wait below uses the same one.
void runWhileProgressing(const std::function<long()> &progress, long goal)
{
    BenchEnvironment::runWhileProgressing(progress, goal, StallTimeoutMs);
}

// Three TCP clients on a thread of their own. Each cuts its stream into frames of the known
// size, notes when each frame was complete and checks that it holds the expected addresses and
// a temperature for every module.
class ClientGroup
{
public:
    // State of one client. pending and the socket are touched only on the client thread; arrivals
    // and badFrames are also read from the main thread, under m_mutex. arrivals[k] is when frame k
    // was complete.
    struct Client
    {
        QTcpSocket *socket = nullptr;
        QByteArray pending;
        std::vector<std::int64_t> arrivals;
        long badFrames = 0;
    };

    // The context object is moved to the thread before the thread starts, so the sockets parented
    // to it live on, and deliver their signals to, that thread.
    ClientGroup() : m_context(std::make_unique<QObject>())
    {
        m_context->moveToThread(&m_thread);
        m_thread.start();
    }
    // disconnectAll goes through a blocking queued call, which needs the thread still running, so
    // it must come before quit and wait.
    ~ClientGroup()
    {
        disconnectAll();
        m_thread.quit();
        m_thread.wait();
    }

    // Resets each client's buffers and counts on the client thread; it has to be called before a
    // round's first frame, or the frame size and the arrival indices would carry over from the
    // previous round. The reference captures are valid because run blocks until the lambda is
    // done.
    void expect(const std::vector<int> &addresses, bool checkContent)
    {
        run([&] {
            m_addresses = addresses;
            m_frameBytes = int(addresses.size()) * RecordBytes;
            m_checkContent = checkContent;
            for (Client &client : m_clients) {
                client.pending.clear();
                client.arrivals.clear();
                client.badFrames = 0;
            }
        });
    }

    // Sockets are made on the client thread, each waiting up to ConnectTimeoutMs. The first
    // failure sets error and stops; clients connected before it stay connected and are closed by
    // disconnectAll.
    bool connectAll(quint16 port, QString *error)
    {
        bool ok = true;
        run([&] {
            for (int i = 0; i < ClientCount; ++i) {
                Client &client = m_clients[std::size_t(i)];
                client.socket = new QTcpSocket(m_context.get());
                client.socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                // The index, not a reference to the client, is captured; m_context as the receiver
                // makes the handler run on the client thread.
                QObject::connect(client.socket, &QTcpSocket::readyRead, m_context.get(),
                                 [this, i] { take(m_clients[std::size_t(i)]); });
                client.socket->connectToHost(QHostAddress::LocalHost, port);
                if (!client.socket->waitForConnected(ConnectTimeoutMs)) {
                    *error = client.socket->errorString();
                    ok = false;
                    return;
                }
            }
        });
        return ok;
    }

    // Sockets are nulled after deletion, so a second call (explicit, then from the destructor)
    // does nothing.
    void disconnectAll()
    {
        run([this] {
            for (Client &client : m_clients) {
                if (!client.socket)
                    continue;
                client.socket->abort();
                delete client.socket;
                client.socket = nullptr;
            }
        });
    }

    // The count every client has reached, used as the progress of a wait: it only grows when all
    // three have the frame.
    long fewestFrames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        long fewest = -1;
        for (const Client &client : m_clients) {
            const long frames = long(client.arrivals.size());
            fewest = fewest < 0 ? frames : std::min(fewest, frames);
        }
        return fewest;
    }

    // Copies under the lock, so the caller gets a snapshot while frames may still arrive.
    std::vector<std::vector<std::int64_t>> arrivals()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::vector<std::int64_t>> result;
        for (const Client &client : m_clients)
            result.push_back(client.arrivals);
        return result;
    }

    long badFrames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        long bad = 0;
        for (const Client &client : m_clients)
            bad += client.badFrames;
        return bad;
    }

private:
    // BlockingQueuedConnection runs the function on the client thread and waits for it; calling
    // this from the client thread itself would deadlock.
    void run(const std::function<void()> &function)
    {
        QMetaObject::invokeMethod(m_context.get(), function, Qt::BlockingQueuedConnection);
    }

    // One timestamp per read, taken before the data is read, so every frame completed by this read
    // shares it. Example: a read that brings the pending bytes to 2.5 frames gives two arrivals
    // with the same time and leaves half a frame in pending. With m_frameBytes 0 (before expect)
    // bytes only pile up.
    void take(Client &client)
    {
        const std::int64_t arrival = BenchEnvironment::nowNs();
        client.pending += client.socket->readAll();
        std::lock_guard<std::mutex> lock(m_mutex);
        while (m_frameBytes > 0 && client.pending.size() >= m_frameBytes) {
            // Content is checked only when expect asked for it; a bad frame still counts as an
            // arrival, so indices stay matched to cycles.
            if (m_checkContent && !frameLooksRight(client.pending.constData()))
                ++client.badFrames;
            client.arrivals.push_back(arrival);
            client.pending.remove(0, m_frameBytes);
        }
    }

    // Records are expected in the order of frameOrder: each must start with its big-endian
    // address, and a temperature field of zero counts as a missing module.
    bool frameLooksRight(const char *frame) const
    {
        for (std::size_t i = 0; i < m_addresses.size(); ++i) {
            const char *record = frame + i * RecordBytes;
            if (qFromBigEndian<qint32>(record) != m_addresses[i]
                || qFromBigEndian<qint32>(record + TemperatureOffset) == 0)
                return false;
        }
        return true;
    }

    // The destructor stops this thread before the members are destroyed, so m_context is deleted
    // while no event of the thread can reach it.
    QThread m_thread;
    std::unique_ptr<QObject> m_context;
    // Guards arrivals and badFrames between the client thread and the main thread's readers.
    std::mutex m_mutex;
    std::array<Client, ClientCount> m_clients;
    std::vector<int> m_addresses;
    int m_frameBytes = 0;
    bool m_checkContent = false;
};

// The baseline's relay: a plain device that, when the cycle's last frame reaches it, writes a
// frame of the session's size to each of its TCP clients.
class RawRelay
{
public:
    // The frame is built once in the session's record layout, so the baseline writes as many bytes
    // per cycle as the session does.
    RawRelay(const QString &busUrl, const std::vector<int> &addresses) : m_station(busUrl)
    {
        // The frame that ends a cycle is the temperature reading of the highest address, which the
        // handler below matches on.
        m_highest = *std::max_element(addresses.begin(), addresses.end());
        for (int address : addresses) {
            const int values[ChannelsPerModule] = {0, 0, 0, 1};
            DataFrame::appendRecord(&m_frame, address, values);
        }
        // Runs on the station's thread. Every other frame of the cycle is ignored, so exactly one
        // write per client per cycle.
        m_station.setFrameHandler([this](const QCanBusFrame &frame, std::int64_t) {
            const QByteArray payload = frame.payload();
            if (frame.frameId() != MeasurementId || payload.size() != Measurement::FrameLength
                || quint8(payload[Measurement::AddressByte]) != m_highest
                || payload[Measurement::ChannelByte] != Measurement::TemperatureChannel)
                return;
            // Checked after the filter; outside a baseline turn, matching frames are dropped
            // without a write.
            if (!m_active.load())
                return;
            // m_sockets is touched only on the station thread, where newConnection also runs, so
            // no lock is needed.
            for (QTcpSocket *socket : m_sockets)
                socket->write(m_frame);
        });
    }

    BusPeer &station() { return m_station; }

    // The server is made on the station thread with port 0, so the system picks a free port; the
    // port comes back through the captured reference, 0 if listen failed, which main treats as a
    // failure.
    quint16 listen()
    {
        quint16 port = 0;
        m_station.run([this, &port] {
            auto *server = new QTcpServer(m_station.context());
            QObject::connect(server, &QTcpServer::newConnection, m_station.context(),
                             [this, server] {
                                 // Takes every pending connection per signal; the atomic count is
                                 // what the main thread polls until all three clients are in.
                                 while (QTcpSocket *socket = server->nextPendingConnection()) {
                                     socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                                     m_sockets.push_back(socket);
                                     m_connected.store(int(m_sockets.size()));
                                 }
                             });
            if (server->listen(QHostAddress::LocalHost, 0))
                port = server->serverPort();
        });
        return port;
    }

    int connected() const { return m_connected.load(); }
    void setActive(bool active) { m_active.store(active); }

private:
    QByteArray m_frame;
    int m_highest = 0;
    std::vector<QTcpSocket *> m_sockets; // station thread
    std::atomic<int> m_connected{0};
    std::atomic<bool> m_active{false};
    BusPeer m_station; // last: its thread stops before the handler's state goes
};

// The time at which every one of the three clients had frame k, less the send time of cycle k.
std::vector<double> delaysToAllClients(const std::vector<std::int64_t> &sent,
                                       const std::vector<std::vector<std::int64_t>> &arrivals)
{
    std::size_t frames = sent.size();
    for (const auto &client : arrivals)
        frames = std::min(frames, client.size());
    std::vector<double> delays;
    for (std::size_t k = 0; k < frames; ++k) {
        std::int64_t last = 0;
        for (const auto &client : arrivals)
            last = std::max(last, client[k]);
        delays.push_back(double(last - sent[k]) / NsPerMs);
    }
    return delays;
}

// The server reports a running byte total per slot as text; this pulls out the number after
// "bytes=", or 0 when it is absent. Callers subtract the previous value to get one round's share.
long bytesHandedToClients(const MyServerSocket &server, int slot)
{
    static const QRegularExpression bytes(QStringLiteral("bytes=(\\d+)"));
    const QRegularExpressionMatch match = bytes.match(server.connectionInfo(slot));
    return match.hasMatch() ? match.captured(1).toLong() : 0;
}

// Addresses string by string, in stored order: the order of the records in the session's frame,
// which the clients check against.
std::vector<int> frameOrder(const ModuleConfig &config)
{
    std::vector<int> addresses;
    for (int s = 0; s < MaxStrings; ++s) {
        for (int j = 0; j < config.storedCount(s); ++j)
            addresses.push_back(config.moduleAddress[s][j]);
    }
    return addresses;
}

} // namespace

int main(int argc, char *argv[])
{
    BenchEnvironment::prepareProcess();
    QCoreApplication app(argc, argv);
    // The option is clamped to 1–128 modules; values below 1 become 1 so that the address list is
    // never empty.
    const int modules = std::clamp(
        BenchEnvironment::intOption(argc, argv, "--modules", DefaultModules), 1, 128);
    const long cycles = std::max(
        1, BenchEnvironment::intOption(argc, argv, "--cycles", DefaultCycles));
    const long baselineCycles = std::max(
        1, BenchEnvironment::intOption(argc, argv, "--baseline-cycles", DefaultBaselineCycles));
    const int rounds = std::max(1,
                                BenchEnvironment::intOption(argc, argv, "--rounds", DefaultRounds));
    const int periodUs = std::max(
        1, BenchEnvironment::intOption(argc, argv, "--period-us", DefaultPeriodUs));

    QString error;
    const QString busUrl = BenchEnvironment::preparePrivateBus(&error);
    if (busUrl.isEmpty()) {
        std::printf("bench_output: %s\n", qPrintable(error));
        return 1;
    }

    BenchReport report;
    bool broken = false;
    {
        CycleClock clock; // outlives the node, whose thread calls it
        const std::unique_ptr<DtrxNodeRunner> runner =
            BenchNode::start(busUrl, BenchNode::spreadTable(modules), periodUs, &clock, &error);
        if (!runner) {
            std::printf("bench_output: the simulated node did not start: %s\n", qPrintable(error));
            return 1;
        }

        // Set when the server drops a client, which a line tells; outlives the session.
        bool clientDropped = false;
        const std::unique_ptr<MonitorSession> session = BenchSession::start(
            BenchSession::Service::Serving);
        // Null when the session failed or its port is not a Kvaser one; the Kvaser handle is
        // needed at the end to read the CAN layer's receive-queue drop count.
        auto *kvaserPort = session ? dynamic_cast<KvaserCanPort *>(session->port()) : nullptr;
        if (!kvaserPort) {
            std::printf("bench_output: the session has no CAN channel or no server\n");
            return 1;
        }
        // Any diagnostic text containing "dropped" marks the run; the flag only adds a note to the
        // report line.
        QObject::connect(session.get(), &MonitorSession::diagnostic, session.get(),
                         [&clientDropped](const MonitorDiagnostic &diagnostic) {
                             if (diagnostic.text.contains(QLatin1String("dropped")))
                                 clientDropped = true;
                         });
        // Push mode: completed cycles go out to the clients without being asked for, which is what
        // the delays below measure.
        session->setPullMode(false);
        // A different module count would change the frame size and the expected addresses, so the
        // run stops instead.
        if (!BenchSession::readConfig(*session) || session->config().totalModules != modules) {
            std::printf("bench_output: the configuration read failed\n");
            return 1;
        }
        const std::vector<int> addresses = frameOrder(session->config());
        // Example: 4 modules give frames of 4 × RecordBytes bytes, the unit both the clients and
        // the byte counts are divided by.
        const int frameBytes = int(addresses.size()) * RecordBytes;

        std::printf(
            "bench_output: %d modules (frame of %d bytes) from the in-process simulated node, "
            "one cycle every %.3f ms%s,\n  pushed to %d TCP clients on "
            "their own thread; private bus virtualcan:%s;\n  the session without a window\n\n",
            modules, frameBytes, periodUs / UsPerMs,
            periodUs <= DefaultPeriodUs ? " (the node's shortest period)" : "", ClientCount,
            qPrintable(busUrl));

        // The run alternates between the baseline and the session, so that both see the same load
        // on the machine. All six clients stay connected; the relay leaves the bus while the
        // session has its turn (the session's port cannot leave, and only stores what it hears).
        RawRelay relay(busUrl, addresses);
        // Two groups: relayClients read the baseline's frames (content not checked), clients read
        // the session's.
        ClientGroup relayClients;
        ClientGroup clients;
        const quint16 relayPort = relay.listen();
        if (!relay.station().start(&error) || relayPort == 0
            || !relayClients.connectAll(relayPort, &error)
            || !BenchEnvironment::runEventsUntil([&] { return relay.connected() == ClientCount; },
                                                 ConnectTimeoutMs)) {
            std::printf("bench_output: the baseline relay did not start: %s\n", qPrintable(error));
            return 1;
        }
        // The session's TCP server; its per-slot byte totals show how many frames it handed out.
        MyServerSocket *server = session->tcpService()->server();
        if (!clients.connectAll(server->serverPort(), &error)
            || !BenchEnvironment::runEventsUntil(
                [&] { return server->connectionCount() == ClientCount; }, ConnectTimeoutMs)) {
            std::printf("bench_output: the clients did not connect to the session: %s\n",
                        qPrintable(error));
            return 1;
        }
        BenchEnvironment::runEventsFor(SettleMs);

        std::vector<double> baselineDelays;
        std::vector<double> delays;
        long baselineSent = 0;
        long baselineLost = 0;
        double baselineSeconds = 0;
        long sentTotal = 0;
        double sentSeconds = 0;
        long pushed = 0;
        long received = 0;
        long lostAtClients = 0;
        long notPushed = 0;
        long bad = 0;
        // The byte total of each slot at the end of the previous round, so each round's frame
        // count is a difference.
        std::array<long, ClientCount> slotBytesBefore{};
        for (int round = 0; round < rounds; ++round) {
            // Baseline: the plain relay, with the session's read-out stopped.
            if (!relay.station().joinBus(&error)
                || !BenchBus::heardBy(*session->port(), relay.station())) {
                std::printf("bench_output: the relay did not join the bus again: %s\n",
                            qPrintable(error));
                return 1;
            }
            relayClients.expect(addresses, false);
            relay.setActive(true);
            // Each turn gets an integer share: 2000 cycles in 4 rounds give 500 each; with 3
            // rounds the remainder of 2 is dropped.
            clock.arm(baselineCycles / rounds);
            // With the read-out stopped, the node is set sending directly, one cycle per scaled
            // second.
            runner->call([](DtrxNode &node) { node.setEventTimerSeconds(1); });
            runWhileProgressing([&] { return relayClients.fewestFrames(); },
                                baselineCycles / rounds);
            // The pause lets the last frames reach the clients before the relay stops writing.
            BenchEnvironment::runEventsFor(SettleMs);
            relay.setActive(false);
            // Off the bus while the session runs, so that its thread is not woken for nothing.
            relay.station().leaveBus(&error);
            std::vector<std::int64_t> sent = clock.times();
            std::vector<std::vector<std::int64_t>> arrivals = relayClients.arrivals();
            const std::vector<double> baseline = delaysToAllClients(sent, arrivals);
            baselineDelays.insert(baselineDelays.end(), baseline.begin(), baseline.end());
            baselineSent += long(sent.size());
            // n send times span n − 1 periods; the spans of all rounds are summed for the rate
            // below.
            baselineSeconds += sent.size() > 1 ? double(sent.back() - sent.front()) / NsPerS : 0.0;
            // Per client, cycles sent less frames received.
            for (const auto &client : arrivals)
                baselineLost += long(sent.size()) - long(client.size());
            // What the session's port took in meanwhile is not for its read-out.
            BenchBus::drain(*session->port());

            // The session's read-out, pushing every cycle.
            clients.expect(addresses, true);
            clock.arm(cycles / rounds);
            session->startReadout(); // makes the node send, every scaled second
            runWhileProgressing([&] { return clients.fewestFrames(); }, cycles / rounds);
            BenchEnvironment::runEventsFor(SettleMs);
            session->stopReadout();
            sent = clock.times();
            arrivals = clients.arrivals();
            long roundPushed = 0;
            // Frames handed to a slot this round are its byte delta divided by frameBytes;
            // example: a delta of 2500 × frameBytes is 2500 frames. The most any slot got is taken
            // as the round's pushed count.
            for (int slot = 0; slot < ClientCount; ++slot) {
                const long bytes = bytesHandedToClients(*server, slot);
                const long slotFrames = (bytes - slotBytesBefore[std::size_t(slot)]) / frameBytes;
                slotBytesBefore[std::size_t(slot)] = bytes;
                roundPushed = std::max(roundPushed, slotFrames);
                // Handed to the slot but not received by its client.
                lostAtClients += slotFrames - long(arrivals[std::size_t(slot)].size());
                received += long(arrivals[std::size_t(slot)].size());
            }
            pushed += roundPushed;
            // Cycles the node sent that the server handed to no slot.
            notPushed += long(sent.size()) - roundPushed;
            bad += clients.badFrames();
            sentTotal += long(sent.size());
            sentSeconds += sent.size() > 1 ? double(sent.back() - sent.front()) / NsPerS : 0.0;
            // Frames match cycles one to one only when every cycle was pushed.
            if (long(sent.size()) == roundPushed) {
                const std::vector<double> roundDelays = delaysToAllClients(sent, arrivals);
                delays.insert(delays.end(), roundDelays.begin(), roundDelays.end());
            }
        }
        // Every cycle is due three times, once per client, so 10000 cycles need 30000 frames.
        const long lost = sentTotal * ClientCount - received;
        unsigned queued = 0;
        unsigned long dropped = 0;
        // Reads the receive queue's drop count of the session's CAN channel, reported with the
        // frame counts.
        canlibReceiveQueueInfo(kvaserPort->handle(), &queued, &dropped);
        // One period fewer per round than send times: example, 2500 cycles over 2.499 s in one
        // round give 2499 / 2.499 = 1000 cycles/s.
        const double rate = sentSeconds > 0 ? double(sentTotal - rounds) / sentSeconds : 0.0;
        const double baselineRate = baselineSeconds > 0
                                        ? double(baselineSent - rounds) / baselineSeconds
                                        : 0.0;

        std::printf(
            "Cycles in %d rounds: node sent %ld at %.0f cycles/s (baseline: %ld at %.0f cycles/s); "
            "session pushed %ld;\n  clients received %ld of %ld frames\n",
            rounds, sentTotal, rate, baselineSent, baselineRate, pushed, received,
            sentTotal * ClientCount);
        std::printf("  frames lost at the clients (pushed, not received): %ld\n", lostAtClients);
        std::printf("  cycles the session did not push (lost before the server): %ld\n", notPushed);
        std::printf(
            "  frames with a missing module or wrong address: %ld; CAN layer queue dropped %lu%s\n",
            bad, dropped, clientDropped ? "; a client was DROPPED by the server" : "");
        // Passes only when no frame was lost and none was bad.
        std::printf("  all frames of the run at every client (target: none lost): %s\n\n",
                    BenchReport::verdict(lost == 0 && bad == 0));

        const auto q = [](const std::vector<double> &v, double p) {
            return BenchReport::quantile(v, p);
        };
        std::printf("Delay from the cycle's last CAN frame (written by the node) to the frame at "
                    "all %d clients, in ms\n",
                    ClientCount);
        std::printf("  %-56s %9s %9s %9s\n", "", "median", "p99", "max");
        // Empty when no round had every cycle pushed, because only such rounds add delays.
        if (delays.empty())
            std::printf("  %-56s (cycles lost, frames cannot be matched to cycles)\n",
                        "session, push mode");
        else
            std::printf("  %-56s %9.3f %9.3f %9.3f\n", "session, push mode",
                        q(delays, BenchReport::Median), q(delays, BenchReport::P99),
                        q(delays, BenchReport::Highest));
        std::printf("  %-56s %9.3f %9.3f %9.3f\n",
                    "baseline: plain device relaying over loopback TCP",
                    q(baselineDelays, BenchReport::Median), q(baselineDelays, BenchReport::P99),
                    q(baselineDelays, BenchReport::Highest));
        if (baselineLost != 0)
            std::printf("  (the baseline run lost %ld frames)\n", baselineLost);
        std::printf("  (%zu cycles of the session, %zu of the baseline, taken in turns)\n",
                    delays.size(), baselineDelays.size());

        const double median = q(delays, BenchReport::Median);
        const double p99 = q(delays, BenchReport::P99);
        const double baseMedian = q(baselineDelays, BenchReport::Median);
        const double baseP99 = q(baselineDelays, BenchReport::P99);
        if (!delays.empty()) {
            // The ratio to the baseline is 0 when the baseline median is not positive.
            report.add({QStringLiteral("output.delay_to_clients.median"), median,
                        QStringLiteral("ms"), baseMedian,
                        baseMedian > 0 ? median / baseMedian : 0.0, QString(), std::nullopt});
            report.add({QStringLiteral("output.delay_to_clients.p99"), p99, QStringLiteral("ms"),
                        baseP99, baseP99 > 0 ? p99 / baseP99 : 0.0, QString(), std::nullopt});
        }
        // Bad frames fail this figure too, not only lost ones.
        report.add({QStringLiteral("output.frames_lost"), double(lost), QStringLiteral("frames"),
                    double(sentTotal * ClientCount), std::nullopt, QStringLiteral("0"),
                    lost == 0 && bad == 0});
        report.add({QStringLiteral("output.cycle_rate"), rate, QStringLiteral("cycles/s"),
                    baselineRate, baselineRate > 0 ? rate / baselineRate : 0.0, QString(),
                    std::nullopt});
        // A run counts as broken only when nothing was sent or nothing received; losses show in
        // the report instead.
        if (sentTotal == 0 || received == 0)
            broken = true;
        // Closed explicitly while the session and relay still exist, before the scope's end
        // destroys them in reverse order.
        clients.disconnectAll();
        relayClients.disconnectAll();
    }
    // Printed after the scope, once the node, session and clients are gone.
    report.print();
    return broken ? 1 : 0;
}
