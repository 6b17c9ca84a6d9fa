// The read-out of the session (without a window) on a private virtual bus, each figure against a
// plain Qt SerialBus device measured in the same run:
//   (a) measurement frames per second that the read-out's poll handles, against the rate at
//       which a plain device receives the same blast;
//   (b) the delay from the arrival of the cycle's last frame in the program (when the CAN layer
//       queued it) to the end of the cycle in the session, next to the one-way delay of the bus
//       to a plain device;
//   (c) the CPU that the 1 ms polling takes while the read-out runs without frames, against the
//       same process with the read-out stopped.
// A blaster (a plain device on its own thread) plays the node: 128 configured modules, 32 on
// each string, one 6-byte frame per module and channel.
//
// Options: --blast-cycles N (cycles a blast, default 100; beyond 128 a blast outgrows the CAN
// layer's receive queue), --blast-repeats N (default 3), --delay-cycles N (default 300),
// --idle-seconds N (seconds of each of the two CPU states, default 5).

#include "benchbus.h"
#include "benchenvironment.h"
#include "benchreport.h"
#include "benchsession.h"
#include "buspeer.h"

#include "canlib.h"
#include "canmessage.h"
#include "cobid.h"
#include "kvasercanport.h"
#include "measurement.h"
#include "monitorsession.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int ModuleCount = 128;
constexpr int ModulesPerString = 32;
constexpr int NodeId = 24;
constexpr quint32 MeasurementId = CobId::TxPdo4 + NodeId;
constexpr int TemperatureChannel = Measurement::TemperatureChannel;
constexpr int FramesPerCycle = ModuleCount * ChannelsPerModule;
constexpr int LastString = MaxStrings
                           - 1;     // holds the highest address, whose temperature ends a cycle
constexpr int TemperatureStep = 10; // raw units per cycle: 0.01 degrees, as a view shows them

constexpr int DefaultBlastCycles = 100; // 51,200 frames, within the CAN layer's receive queue
constexpr int DefaultBlastRepeats = 3;
constexpr int DefaultDelayCycles = 300;
constexpr int DefaultIdleSeconds = 5;
constexpr int MinGapMs = 2;
constexpr int MaxGapMs = 6;
constexpr int JoinAttempts = 50;
constexpr int JoinSliceMs = 200;
constexpr int CycleTimeoutMs = 3000;
constexpr int BlastTimeoutMs = 60000;
constexpr int SettleMs = 500;
constexpr int CpuSliceMs = 1000;
constexpr int CpuSettleMs = 200;
constexpr int DirectPolls = 20000;

constexpr double ThroughputTarget = 0.7;
constexpr double DelayTargetMs = 2.0;
constexpr double CpuTargetPercent = 3.0;
constexpr double NsPerMs = 1e6;
constexpr double NsPerS = 1e9;
constexpr double UsPerS = 1e6;
constexpr double Percent = 100.0;

int addressOf(int module)
{
    return module + 1;
}

QCanBusFrame measurementFrame(int address, int channel, int cycle)
{
    const int value = channel == TemperatureChannel ? cycle * TemperatureStep : cycle;
    return QCanBusFrame(MeasurementId, Measurement::encode(address, channel, value));
}

int cycleOfFrame(const QByteArray &payload)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(payload.constData());
    return Measurement::decodeValue(bytes + Measurement::ValueByte) / TemperatureStep;
}

// Times per cycle number, written on one thread and read on another.
class CycleTimes
{
public:
    void record(int cycle, std::int64_t ns)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_times[cycle] = ns;
        ++m_count;
    }
    bool has(int cycle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_times.count(cycle) != 0;
    }
    std::int64_t at(int cycle)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_times.find(cycle);
        return it == m_times.end() ? -1 : it->second;
    }
    long count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }

private:
    std::mutex m_mutex;
    std::map<int, std::int64_t> m_times;
    long m_count = 0;
};

bool meet(CanPort &port, BusPeer &sender, BusPeer &listener)
{
    if (!BenchEnvironment::busNeedsMeeting())
        return true;
    for (int i = 0; i < JoinAttempts; ++i) {
        sender.sendSync();
        std::unique_ptr<CanMessage> sync(port.readSpecificWait(int(BusPeer::SyncId), JoinSliceMs));
        if (sync && listener.heardSync())
            return true;
    }
    return false;
}

// The table of a full node, set by hand as a configuration read would leave it.
void configureFullNode(MonitorSession &session)
{
    ModuleConfig config;
    for (int s = 0; s < MaxStrings; ++s) {
        config.moduleCount[s] = ModulesPerString;
        for (int j = 0; j < ModulesPerString; ++j) {
            config.moduleAddress[s][j] = addressOf(s * ModulesPerString + j);
            config.moduleStatus[s][j] = 0;
        }
    }
    config.totalModules = ModuleCount;
    config.highestAddress = addressOf(ModuleCount - 1);
    config.configValid = true;
    session.adoptTable(config);
}

// CPU and wall time summed over the slices of one state.
struct CpuSample
{
    double processSeconds = 0;
    double sessionThreadSeconds = 0;
    double wallSeconds = 0;

    void measure(int ms)
    {
        const double process0 = BenchEnvironment::processCpuSeconds();
        const double thread0 = BenchEnvironment::threadCpuSeconds();
        const std::int64_t wall0 = BenchEnvironment::nowNs();
        BenchEnvironment::runEventsFor(ms);
        wallSeconds += double(BenchEnvironment::nowNs() - wall0) / NsPerS;
        processSeconds += BenchEnvironment::processCpuSeconds() - process0;
        sessionThreadSeconds += BenchEnvironment::threadCpuSeconds() - thread0;
    }
    double processPercent() const
    {
        return wallSeconds > 0 ? processSeconds / wallSeconds * Percent : 0.0;
    }
    double sessionThreadPercent() const
    {
        return wallSeconds > 0 ? sessionThreadSeconds / wallSeconds * Percent : 0.0;
    }
};

// The temperature of the last string's last module in the cycle waiting in the data service.
int lastTemperature(const MonitorSession &session)
{
    for (const ModuleReading &module : session.tcpService()->servedCycle().modules)
        if (module.string == LastString && module.slot == ModulesPerString - 1)
            return module.values[TemperatureChannel];
    return 0;
}
} // namespace

int main(int argc, char *argv[])
{
    BenchEnvironment::prepareProcess();
    QCoreApplication app(argc, argv);
    const int blastCycles = std::max(
        1, BenchEnvironment::intOption(argc, argv, "--blast-cycles", DefaultBlastCycles));
    const int blastRepeats = std::max(
        1, BenchEnvironment::intOption(argc, argv, "--blast-repeats", DefaultBlastRepeats));
    const int delayCycles = std::max(
        1, BenchEnvironment::intOption(argc, argv, "--delay-cycles", DefaultDelayCycles));
    const int idleSeconds = std::max(
        1, BenchEnvironment::intOption(argc, argv, "--idle-seconds", DefaultIdleSeconds));

    QString error;
    const QString busUrl = BenchEnvironment::preparePrivateBus(&error);
    if (busUrl.isEmpty()) {
        std::printf("bench_readout: %s\n", qPrintable(error));
        return 1;
    }

    BenchReport report;
    bool broken = false;
    // Filled on the stations' threads and the session's thread; they outlive both.
    CycleTimes sessionEnds;
    CycleTimes programArrivals;
    CycleTimes lastSent;
    CycleTimes rawEnds;
    std::atomic<long> rawFrames{0};
    std::atomic<std::int64_t> rawLastArrival{0};
    std::atomic<std::int64_t> blastStart{0};
    {
        // The session's port opens the first channel, so the bus server runs on the CAN layer's
        // worker. Its data service is not measured here.
        const std::unique_ptr<MonitorSession> session = BenchSession::start(
            BenchSession::Service::Stopped);
        MonitorSession *monitor = session.get();
        auto *kvaserPort = dynamic_cast<KvaserCanPort *>(session->port());
        if (!kvaserPort || kvaserPort->status() != 0) {
            std::printf("bench_readout: the session has no CAN channel: %s\n",
                        qPrintable(session->port()->description()));
            return 1;
        }
        CanPort &port = *session->port();
        configureFullNode(*session);

        // The session's end of each cycle; the temperature of the highest address tells which.
        // At that moment the cycle's last frame is also the newest the CAN layer has queued
        // (in (b) nothing else is on the bus), which gives its arrival in the program.
        const int sessionHandle = kvaserPort->handle();
        QObject::connect(monitor, &MonitorSession::cycleCompleted, monitor,
                         [monitor, &sessionEnds, &programArrivals, sessionHandle] {
                             const std::int64_t now = BenchEnvironment::nowNs();
                             const int cycle = lastTemperature(*monitor) / TemperatureStep;
                             long long delivered = 0;
                             if (canlibLastDelivery(sessionHandle, &delivered) == CanlibOk)
                                 programArrivals.record(cycle, delivered);
                             sessionEnds.record(cycle, now);
                         });

        BusPeer blaster(busUrl, BenchEnvironment::busPlugin());
        BusPeer raw(busUrl, BenchEnvironment::busPlugin());
        const int highest = session->config().highestAddress;
        raw.setFrameHandler([&](const QCanBusFrame &frame, std::int64_t arrival) {
            if (frame.frameId() != MeasurementId)
                return;
            ++rawFrames;
            rawLastArrival.store(arrival);
            const QByteArray payload = frame.payload();
            if (payload.size() == Measurement::FrameLength
                && quint8(payload[Measurement::AddressByte]) == highest
                && payload[Measurement::ChannelByte] == TemperatureChannel)
                rawEnds.record(cycleOfFrame(payload), arrival);
        });
        if (!blaster.start(&error) || !raw.start(&error) || !meet(port, blaster, raw)) {
            std::printf("bench_readout: the plain devices did not join the bus: %s\n",
                        qPrintable(error));
            return 1;
        }
        // Station thread: the cycles back to back, as fast as the bus takes them.
        const auto sendCycles = [&](int first, int count) {
            blastStart.store(BenchEnvironment::nowNs());
            for (int cycle = first; cycle < first + count; ++cycle) {
                for (int module = 0; module < ModuleCount; ++module) {
                    for (int channel = 0; channel < ChannelsPerModule; ++channel) {
                        if (module == ModuleCount - 1 && channel == TemperatureChannel)
                            lastSent.record(cycle, BenchEnvironment::nowNs());
                        blaster.write(measurementFrame(addressOf(module), channel, cycle));
                    }
                }
            }
        };

        BenchBus::drain(port);
        session->startReadout(); // no node answers its two downloads; the read-out runs anyway
        int nextCycle = 1;

        std::printf("bench_readout: read-out of %d modules (%d frames a cycle) on the "
                    "bus %s:%s\n  the session without a window; "
                    "frames from a blaster on its own thread\n\n",
                    ModuleCount, FramesPerCycle, qPrintable(BenchEnvironment::busPlugin()),
                    qPrintable(busUrl));

        // (a) Throughput.
        double sessionSeconds = 0;
        double rawSeconds = 0;
        double sessionCpuSeconds = 0;
        long sessionFrames = 0;
        long rawFrameTotal = 0;
        for (int repeat = 0; repeat < blastRepeats; ++repeat) {
            const int first = nextCycle;
            const int last = first + blastCycles - 1;
            nextCycle += blastCycles;
            const long rawBefore = rawFrames.load();
            const double cpu0 = BenchEnvironment::threadCpuSeconds();
            blaster.post([&sendCycles, first, blastCycles] { sendCycles(first, blastCycles); });
            const bool done = BenchEnvironment::runEventsUntil(
                [&] { return sessionEnds.has(last); }, BlastTimeoutMs);
            sessionCpuSeconds += BenchEnvironment::threadCpuSeconds() - cpu0;
            const long expected = long(blastCycles) * FramesPerCycle;
            BenchEnvironment::runEventsUntil(
                [&] { return rawFrames.load() - rawBefore >= expected; }, CycleTimeoutMs);
            if (!done) {
                std::printf("  blast %d: the session did not finish the last cycle\n", repeat + 1);
                broken = true;
                continue;
            }
            sessionSeconds += double(sessionEnds.at(last) - blastStart.load()) / NsPerS;
            sessionFrames += expected;
            rawSeconds += double(rawLastArrival.load() - blastStart.load()) / NsPerS;
            rawFrameTotal += rawFrames.load() - rawBefore;
            BenchEnvironment::runEventsFor(SettleMs);
        }
        unsigned queued = 0;
        unsigned long dropped = 0;
        canlibReceiveQueueInfo(kvaserPort->handle(), &queued, &dropped);
        const double sessionRate = sessionSeconds > 0 ? double(sessionFrames) / sessionSeconds
                                                      : 0.0;
        const double rawRate = rawSeconds > 0 ? double(rawFrameTotal) / rawSeconds : 0.0;
        const double rateRatio = rawRate > 0 ? sessionRate / rawRate : 0.0;
        const long cyclesSeen = sessionEnds.count();
        const double usPerFrame = sessionFrames > 0
                                      ? sessionCpuSeconds * UsPerS / double(sessionFrames)
                                      : 0.0;
        std::printf("(a) Throughput: %d blasts of %d cycles (%d frames each)\n", blastRepeats,
                    blastCycles, blastCycles * FramesPerCycle);
        std::printf("    %-52s %10.0f frames/s\n",
                    "the read-out's poll (blast start to last cycle end)", sessionRate);
        std::printf("    %-52s %10.0f frames/s\n", "plain device receiving the same blast",
                    rawRate);
        std::printf("    %-52s %10.2f   (target >= %.1f): %s\n", "ratio", rateRatio,
                    ThroughputTarget, BenchReport::verdict(rateRatio >= ThroughputTarget));
        std::printf(
            "    session thread CPU %.1f us a frame; %ld of %d cycles closed; CAN layer queue: "
            "%u left, %lu dropped\n\n",
            usPerFrame, cyclesSeen, blastRepeats * blastCycles, queued, dropped);
        report.add({QStringLiteral("readout.throughput"), sessionRate, QStringLiteral("frames/s"),
                    rawRate, rateRatio, QStringLiteral(">=0.7 x raw"),
                    rateRatio >= ThroughputTarget && dropped == 0});
        report.add({QStringLiteral("readout.gui_cpu_per_frame"), usPerFrame, QStringLiteral("us"),
                    std::nullopt, std::nullopt, QString(), std::nullopt});

        // (b) Delay from the cycle's last frame to the cycle end, one cycle at a time with a
        // random pause between cycles, so that the arrivals fall anywhere in the 1 ms poll.
        std::vector<double> sessionDelays;
        std::vector<double> rawDelays;
        std::vector<double> programDelays;
        std::vector<double> afterArrival;
        std::vector<double> afterRawArrival;
        int missed = 0;
        for (int i = 0; i < delayCycles; ++i) {
            const int cycle = nextCycle++;
            blaster.post([&sendCycles, cycle] { sendCycles(cycle, 1); });
            if (!BenchEnvironment::runEventsUntil(
                    [&] { return sessionEnds.has(cycle) && rawEnds.has(cycle); }, CycleTimeoutMs)
                || !programArrivals.has(cycle)) {
                ++missed;
                continue;
            }
            const std::int64_t sent = lastSent.at(cycle);
            sessionDelays.push_back(double(sessionEnds.at(cycle) - sent) / NsPerMs);
            rawDelays.push_back(double(rawEnds.at(cycle) - sent) / NsPerMs);
            programDelays.push_back(double(programArrivals.at(cycle) - sent) / NsPerMs);
            afterArrival.push_back(double(sessionEnds.at(cycle) - programArrivals.at(cycle))
                                   / NsPerMs);
            afterRawArrival.push_back(double(sessionEnds.at(cycle) - rawEnds.at(cycle)) / NsPerMs);
            BenchEnvironment::runEventsFor(
                MinGapMs + int(QRandomGenerator::global()->bounded(MaxGapMs - MinGapMs + 1)));
        }
        const auto q = [](const std::vector<double> &v, double p) {
            return BenchReport::quantile(v, p);
        };
        std::printf(
            "(b) Delay from the cycle's last frame to the cycle end: %zu cycles of %d frames, "
            "%d-%d ms apart, in ms\n",
            sessionDelays.size(), FramesPerCycle, MinGapMs, MaxGapMs);
        std::printf("    %-52s %9s %9s\n", "", "median", "p99");
        std::printf("    %-52s %9.3f %9.3f\n", "last frame sent -> cycle end in the session",
                    q(sessionDelays, BenchReport::Median), q(sessionDelays, BenchReport::P99));
        std::printf("    %-52s %9.3f %9.3f\n", "last frame sent -> arrival at a plain device (raw)",
                    q(rawDelays, BenchReport::Median), q(rawDelays, BenchReport::P99));
        std::printf("    %-52s %9.3f %9.3f\n",
                    "last frame sent -> queued by the program's CAN layer",
                    q(programDelays, BenchReport::Median), q(programDelays, BenchReport::P99));
        std::printf("    %-52s %9.3f %9.3f\n", "arrival at the plain device -> cycle end",
                    q(afterRawArrival, BenchReport::Median), q(afterRawArrival, BenchReport::P99));
        const double afterMedian = q(afterArrival, BenchReport::Median);
        const double afterP99 = q(afterArrival, BenchReport::P99);
        std::printf("    %-52s %9.3f %9.3f   (target p99 < %.0f ms): %s%s\n\n",
                    "arrival in the program -> cycle end", afterMedian, afterP99, DelayTargetMs,
                    BenchReport::verdict(afterP99 < DelayTargetMs && missed == 0),
                    missed ? "  (cycles MISSED)" : "");
        const double rawMedian = q(rawDelays, BenchReport::Median);
        const double rawP99 = q(rawDelays, BenchReport::P99);
        report.add({QStringLiteral("readout.cycle_end_delay.median"),
                    q(sessionDelays, BenchReport::Median), QStringLiteral("ms"), rawMedian,
                    rawMedian > 0 ? q(sessionDelays, BenchReport::Median) / rawMedian : 0.0,
                    QString(), std::nullopt});
        report.add({QStringLiteral("readout.cycle_end_delay.p99"),
                    q(sessionDelays, BenchReport::P99), QStringLiteral("ms"), rawP99,
                    rawP99 > 0 ? q(sessionDelays, BenchReport::P99) / rawP99 : 0.0, QString(),
                    std::nullopt});
        report.add({QStringLiteral("readout.arrival_to_cycle_end.median"), afterMedian,
                    QStringLiteral("ms"), std::nullopt, std::nullopt, QString(), std::nullopt});
        report.add({QStringLiteral("readout.arrival_to_cycle_end.p99"), afterP99,
                    QStringLiteral("ms"), std::nullopt, std::nullopt, QStringLiteral("<2 ms"),
                    afterP99 < DelayTargetMs && missed == 0});
        if (sessionDelays.empty())
            broken = true;

        // (c) CPU of the idle polling: one-second slices, running and stopped in turns, so that
        // a change of load on the machine hits both alike.
        CpuSample running;
        CpuSample stopped;
        for (int slice = 0; slice < idleSeconds; ++slice) {
            BenchEnvironment::runEventsFor(CpuSettleMs);
            running.measure(CpuSliceMs);
            session->stopReadout();
            BenchEnvironment::runEventsFor(CpuSettleMs);
            stopped.measure(CpuSliceMs);
            session->startReadout();
        }
        // What one run of the read-out's poll costs by itself when nothing is pending, without the
        // timer's wake-up around it.
        const double body0 = BenchEnvironment::threadCpuSeconds();
        for (int i = 0; i < DirectPolls; ++i)
            session->pollReadout();
        const double bodyUs = (BenchEnvironment::threadCpuSeconds() - body0) * UsPerS / DirectPolls;
        session->stopReadout();
        const double polling = running.processPercent() - stopped.processPercent();
        std::printf("(c) CPU without frames, %d s each in slices of 1 s taken in turns, in %% of "
                    "one core\n",
                    idleSeconds);
        std::printf("    %-52s %9s %9s\n", "", "process", "session thread");
        std::printf("    %-52s %9.2f %9.2f\n", "read-out running (polling every 1 ms)",
                    running.processPercent(), running.sessionThreadPercent());
        std::printf("    %-52s %9.2f %9.2f\n", "read-out stopped (baseline)",
                    stopped.processPercent(), stopped.sessionThreadPercent());
        std::printf("    %-52s %9.2f %9.2f   (target < %.0f): %s\n", "polling (difference)",
                    polling, running.sessionThreadPercent() - stopped.sessionThreadPercent(),
                    CpuTargetPercent, BenchReport::verdict(polling < CpuTargetPercent));
        std::printf("    one poll run with nothing pending, called directly: %.1f us of CPU\n",
                    bodyUs);
        report.add({QStringLiteral("readout.idle_polling_cpu"), polling, QStringLiteral("% core"),
                    stopped.processPercent(), std::nullopt, QStringLiteral("<3 % core"),
                    polling < CpuTargetPercent});
        report.add({QStringLiteral("readout.empty_poll_cpu"), bodyUs, QStringLiteral("us"),
                    std::nullopt, std::nullopt, QString(), std::nullopt});
    }
    report.print();
    return broken ? 1 : 0;
}
