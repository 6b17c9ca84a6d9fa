// Throughput and wake-up delay of the CAN layer on the virtual bus, measured against a
// plain Qt SerialBus device that receives the same frames in the same run.

#include "benchenvironment.h"
#include "benchreport.h"
#include "buspeer.h"
#include "canmessage.h"
#include "kvasercanport.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTcpServer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr quint32 LatencyId = 0x1F0;
constexpr quint32 StreamIds[] = {0x181, 0x282, 0x383, 0x484};
constexpr int StreamIdCount = int(sizeof StreamIds / sizeof StreamIds[0]);
constexpr int BurstFrames = 20000;
constexpr int LatencyFrames = 400;
constexpr int LatencyGapMs = 2;
constexpr int PhaseTimeoutMs = 20000;
constexpr int WaitSliceMs = 200;
constexpr int JoinAttempts = 50;
constexpr double NsPerMs = 1e6;
constexpr double NsPerS = 1e9;
constexpr double ThroughputTarget = 0.8;
constexpr double DelayTargetMs = 0.2;

// Puts the sequence number little-endian into the first four of eight payload bytes and leaves the
// other four zero; sequence 258 (0x102), for example, gives bytes 02 01 00 00.
QCanBusFrame streamFrame(int sequence, quint32 id)
{
    QByteArray payload(8, '\0');
    for (int i = 0; i < 4; ++i)
        payload[i] = char((sequence >> (8 * i)) & 0xFF);
    return QCanBusFrame(id, payload);
}

// Rebuilds the sequence from the same four bytes in the same order that streamFrame wrote them.
int sequenceOf(const CanMessage &message)
{
    int sequence = 0;
    for (int i = 0; i < 4; ++i)
        sequence |= int(message.data()[i]) << (8 * i);
    return sequence;
}

// Both the port and the raw station hear the sender only once the bus server has
// registered them; a sync frame that reached both shows it.
bool joinBus(KvaserCanPort &port, BusPeer &sender, BusPeer &raw)
{
    // At most 50 attempts of up to 200 ms each, so about 10 s in all. A round counts only if the
    // port read a sync frame and the raw station reports one too.
    for (int i = 0; i < JoinAttempts; ++i) {
        sender.send(QCanBusFrame(BusPeer::SyncId, QByteArray()));
        std::unique_ptr<CanMessage> sync(port.readSpecificWait(int(BusPeer::SyncId), WaitSliceMs));
        if (sync && raw.heardSync())
            return true;
    }
    return false;
}

// The results of one burst. The fields are filled by measureThroughput and compared by main.
struct Throughput
{
    double portFps = 0;
    double rawFps = 0;
    // The frames the port handed over before the deadline, and so also the position the next frame
    // should have in the burst.
    int taken = 0;
    // The frames whose payload sequence differed from their position in the burst.
    int outOfOrder = 0;
    // The bits of port.errorFlags() after each frame, combined with OR, so a flag seen once stays
    // set.
    int errorFlags = 0;
};

Throughput measureThroughput(KvaserCanPort &port, BusPeer &sender, BusPeer &raw)
{
    // All frames are built before the clock starts, so building them is not part of the measured
    // time.
    std::vector<QCanBusFrame> frames;
    frames.reserve(BurstFrames);
    for (int i = 0; i < BurstFrames; ++i)
        frames.push_back(streamFrame(i, StreamIds[i % StreamIdCount]));
    // Drops what the raw station recorded before, such as the join's sync frames, so its arrivals
    // start with frame 0 of the burst.
    raw.clear();

    Throughput result;
    const std::int64_t start = BusPeer::nowNs();
    const std::int64_t deadline = start + std::int64_t(PhaseTimeoutMs) * 1000000;
    sender.sendBurst(frames);
    std::int64_t lastTaken = start;
    while (result.taken < BurstFrames && BusPeer::nowNs() < deadline) {
        // The identifiers rotate in send order, so frame n is expected under StreamIds[n % 4];
        // frame 5, for example, comes on 0x282.
        const int expectedId = int(StreamIds[result.taken % StreamIdCount]);
        std::unique_ptr<CanMessage> message(port.readSpecific(expectedId));
        // Nothing queued: block until the next frame of the stream is there.
        if (!message)
            message.reset(port.readSpecificWait(expectedId, WaitSliceMs));
        // A wait slice that ended empty takes no frame; the loop checks the deadline again and
        // asks for the same identifier.
        if (!message)
            continue;
        if (sequenceOf(*message) != result.taken)
            ++result.outOfOrder;
        result.errorFlags |= port.errorFlags();
        ++result.taken;
        // The time of the last frame taken, so the port's rate leaves out any time after the last
        // frame.
        lastTaken = BusPeer::nowNs();
    }
    raw.waitForArrivals(BurstFrames, PhaseTimeoutMs);
    const std::vector<std::int64_t> arrivals = raw.arrivals();
    // The time of the 20000th arrival, or the current time if the raw station got fewer frames.
    // The raw rate counts only the frames that really arrived.
    const std::int64_t rawLast = arrivals.size() >= std::size_t(BurstFrames)
                                     ? arrivals[BurstFrames - 1]
                                     : BusPeer::nowNs();
    // Frames times 1e9 divided by elapsed nanoseconds; 20000 frames in 2e9 ns give 10000 fr/s.
    result.portFps = double(result.taken) * NsPerS / double(lastTaken - start);
    result.rawFps = double(std::min<std::size_t>(arrivals.size(), BurstFrames)) * NsPerS
                    / double(rawLast - start);
    return result;
}

struct Delays
{
    std::vector<double> portMs;
    std::vector<double> rawMs;
};

// Sends one frame at a time, 2 ms after each request, and pairs the sender's send time with the
// port's wake-up and the raw arrival of the same frame.
Delays measureDelays(KvaserCanPort &port, BusPeer &sender, BusPeer &raw)
{
    // Both sides are cleared so that entry i of sendTimes and of arrivals belongs to frame i of
    // this loop.
    raw.clear();
    sender.clear();
    std::vector<std::int64_t> woken;
    for (int i = 0; i < LatencyFrames; ++i) {
        sender.sendLater(streamFrame(i, LatencyId), LatencyGapMs);
        std::unique_ptr<CanMessage> message(port.readSpecificWait(int(LatencyId), PhaseTimeoutMs));
        // A missed frame is stored as -1 rather than dropped, so the indices stay in line with the
        // sender's and the raw station's lists.
        woken.push_back(message ? BusPeer::nowNs() : -1);
        // The next frame goes out only after the raw station has this one too.
        raw.waitForArrivals(std::size_t(i + 1), PhaseTimeoutMs);
    }
    const std::vector<std::int64_t> sent = sender.sendTimes();
    const std::vector<std::int64_t> arrived = raw.arrivals();
    Delays delays;
    // Stops at the shortest of the three lists. A frame the port missed is left out of both
    // results, so portMs and rawMs stay pairwise.
    for (std::size_t i = 0; i < woken.size() && i < sent.size() && i < arrived.size(); ++i) {
        if (woken[i] < 0)
            continue;
        // Delay equals wake-up time minus send time; sent at 1,000,000 ns and woken at 1,150,000
        // ns gives 0.15 ms.
        delays.portMs.push_back(double(woken[i] - sent[i]) / NsPerMs);
        delays.rawMs.push_back(double(arrived[i] - sent[i]) / NsPerMs);
    }
    return delays;
}

} // namespace

int main(int argc, char *argv[])
{
    BenchEnvironment::prepareProcess();
    QCoreApplication app(argc, argv);
    // Turns off the info messages of Qt's virtualcan plugin, which would mix with the printed
    // tables.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.canbus.plugins.virtualcan.info=false"));
    // A bus of its own, on a port that is free right now.
    quint16 busPort = 0;
    {
        // Port 0 lets the system choose a free port. The probe closes at the end of the block, so
        // the port is free again. busPort stays 0 if listen fails.
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, 0))
            busPort = probe.serverPort();
    }
    const QString busUrl = QStringLiteral("tcp://127.0.0.1:%1/can0").arg(busPort);
    qputenv("BSENSOR_CAN_CHANNELS", ("virtualcan:" + busUrl).toUtf8());

    // The port opens first, so that the bus server runs on the layer's worker thread.
    KvaserCanPort port(0, 125);
    // A status other than 0 ends the run with the port's description and its diagnosis text.
    if (port.status() != 0) {
        std::printf("bench_can: %s\n%s\n", qPrintable(port.description()),
                    qPrintable(port.errorText("diagnosis")));
        return 1;
    }
    BusPeer sender(busUrl, BenchEnvironment::busPlugin());
    BusPeer raw(busUrl, BenchEnvironment::busPlugin());
    QString error;
    // If the sender fails, the raw station is not started, and error holds the sender's reason.
    if (!sender.start(&error) || !raw.start(&error)) {
        std::printf("bench_can: %s\n", qPrintable(error));
        return 1;
    }
    // Measuring starts only after both stations hear the sender, so no burst frame goes to a
    // station that is not yet on the bus.
    if (!joinBus(port, sender, raw)) {
        std::printf("bench_can: the stations did not meet on the virtual bus\n");
        return 1;
    }

    std::printf("bench_can: CAN layer on the bus %s:%s\n\n",
                qPrintable(BenchEnvironment::busPlugin()), qPrintable(busUrl));
    std::printf("Throughput: %d frames (%d identifiers) in one burst from a sender thread\n",
                BurstFrames, StreamIdCount);
    std::printf("  %-30s %12s %12s %7s %8s %s\n", "port reader", "port fr/s", "raw fr/s", "ratio",
                "target", "notes");
    BenchReport report;
    const QString throughputTarget = QStringLiteral(">=%1 x raw").arg(ThroughputTarget);
    const Throughput t = measureThroughput(port, sender, raw);
    // With no raw rate the ratio is 0, which misses the 0.8 target.
    const double ratio = t.rawFps > 0 ? t.portFps / t.rawFps : 0.0;
    // The row holds the name, the port's value, its unit, the raw value, their ratio, the target
    // text and whether the target is met.
    report.add({QStringLiteral("can.throughput.read_specific"), t.portFps,
                QStringLiteral("frames/s"), t.rawFps, ratio, throughputTarget,
                ratio >= ThroughputTarget});
    // The verdict text ">=0.8" is written out here, so it follows ThroughputTarget only by hand.
    std::printf("  %-30s %12.0f %12.0f %7.2f %8s %d/%d taken, %d out of order, flags 0x%X\n",
                "readSpecific (+Wait when empty)", t.portFps, t.rawFps, ratio,
                ratio >= ThroughputTarget ? ">=0.8 ok" : ">=0.8 MISS", t.taken, BurstFrames,
                t.outOfOrder, unsigned(t.errorFlags));
    std::printf("  (a saturated 1 Mbit/s bus carries about 10,500 frames/s)\n");

    const Delays d = measureDelays(port, sender, raw);
    const double portMedian = BenchReport::quantile(d.portMs, BenchReport::Median);
    const double portP99 = BenchReport::quantile(d.portMs, BenchReport::P99);
    const double rawMedian = BenchReport::quantile(d.rawMs, BenchReport::Median);
    const double rawP99 = BenchReport::quantile(d.rawMs, BenchReport::P99);
    std::printf("\nWake-up delay: %zu single frames %d ms apart, sender to reader, in ms\n",
                d.portMs.size(), LatencyGapMs);
    std::printf("  %-40s %9s %9s\n", "", "median", "p99");
    std::printf("  %-40s %9.3f %9.3f\n", "readSpecificWait (port, blocked caller)", portMedian,
                portP99);
    std::printf("  %-40s %9.3f %9.3f\n", "raw device (framesReceived, own thread)", rawMedian,
                rawP99);
    // Both the median and the p99 of the port must stay less than 0.2 ms above the raw ones;
    // medians of 0.35 and 0.20 ms, for example, differ by 0.15 and pass.
    const bool delayOk = portMedian - rawMedian < DelayTargetMs && portP99 - rawP99 < DelayTargetMs;
    std::printf("  %-40s %9.3f %9.3f   target < %.1f: %s\n", "port above raw",
                portMedian - rawMedian, portP99 - rawP99, DelayTargetMs, delayOk ? "ok" : "MISS");

    // The text above judges median and p99 together; each figure gets its own verdict here.
    const QString delayTarget = QStringLiteral("<%1 ms above raw").arg(DelayTargetMs);
    // There is no ratio when the raw figure is not above zero. The verdict depends only on the
    // difference.
    const auto delayRow = [&](const char *name, double portMs, double rawMs) {
        report.add({QLatin1String(name), portMs, QStringLiteral("ms"), rawMs,
                    rawMs > 0 ? std::optional<double>(portMs / rawMs) : std::nullopt, delayTarget,
                    portMs - rawMs < DelayTargetMs});
    };
    delayRow("can.wakeup_delay.median", portMedian, rawMedian);
    delayRow("can.wakeup_delay.p99", portP99, rawP99);
    report.print();
    // The exit code is 0 even when a target is missed; the verdicts show only in the printed
    // report.
    return 0;
}
