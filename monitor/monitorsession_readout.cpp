// The periodic read-out: starting and stopping it on the node, taking the measurement and
// emergency frames, closing each cycle; and the watch for emergency and boot-up frames that
// runs all the time.
#include "monitorsession.h"

#include "buswatch.h"
#include "canmessage.h"
#include "canopennode.h"
#include "canport.h"
#include "cobid.h"
#include "cyclepipeline.h"
#include "emergency.h"
#include "emergencyclass.h"
#include "measurement.h"
#include "monotonicclock.h"
#include "nmt.h"
#include "nodetransfers.h"
#include "objectindex.h"
#include "runbudget.h"
#include "tcpservice.h"

#include <QTimer>

#include <algorithm>

namespace {
constexpr int TransmissionTypeSize = 1;
constexpr int EventTimerSize = 2;
constexpr int PollIntervalMs = 1;
constexpr int CanDataSize = 8;
constexpr int BootupLength = 1;

// A saturated 1 Mbit/s bus brings about 10,500 frames/s, some ten per 1 ms poll and a few
// hundred when a loaded machine polls late: a run drains that with room to spare, yet a
// flood cannot hold the event loop for longer than MaxRunMs.
constexpr int MaxFramesPerRun = 2048;
constexpr qint64 MaxRunMs = 20;
// The watch runs every watch interval and continues at once while a flood lasts.
constexpr int MaxWatchFramesPerRun = 2048;
constexpr qint64 MaxWatchRunMs = 20;
} // namespace

void MonitorSession::startReadout()
{
    if (m_config.configValid) {
        startReadoutNow();
        return;
    }
    // The table first; the read-out starts whether it could be read or not, as it always has.
    readConfig([this](bool) { startReadoutNow(); });
}

void MonitorSession::startReadoutNow()
{
    setRunning(true);
    sendStartDownloads();
    m_port->setSkipMode(false);
    say(QStringLiteral("Start read-out"));
    m_cycleWatchdog.arm(monotonicMs());
    MonitorEvent started = newEvent(MonitorEvent::Type::ReadoutStarted);
    started.intervalSeconds = m_intervalSeconds;
    publishEvent(started);
    publishStatus();
    m_readoutTimer->start(PollIntervalMs);
}

// Tells the node to send its measurements every interval; also what a node that has
// restarted needs to resume.
void MonitorSession::sendStartDownloads()
{
    if (!m_node)
        return;
    m_transfers->download(ObjectIndex::TxPdo4Communication, ObjectIndex::PdoTransmissionTypeSub,
                          TransmissionTypeSize, ObjectIndex::PdoAsyncTransmissionType,
                          m_timeouts.sdoMs);
    m_transfers->download(ObjectIndex::TxPdo4Communication, ObjectIndex::PdoEventTimerSub,
                          EventTimerSize, quint32(m_intervalSeconds), m_timeouts.sdoMs);
}

void MonitorSession::stopReadout(const QString &by, bool waitForNode)
{
    if (!by.isEmpty())
        m_readoutStoppedBy = by;
    if (m_node && waitForNode)
        m_node->sdoDownload(ObjectIndex::TxPdo4Communication, ObjectIndex::PdoEventTimerSub,
                            EventTimerSize, 0, m_timeouts.stopReadoutMs);
    else if (m_node)
        m_transfers->download(ObjectIndex::TxPdo4Communication, ObjectIndex::PdoEventTimerSub,
                              EventTimerSize, 0, m_timeouts.stopReadoutMs);
    m_port->setSkipMode(true);
    const bool wasRunning = m_cycleWatchdog.isArmed();
    m_cycleWatchdog.disarm();
    m_resumeAfterChannelBack = false;
    setRunning(false);
    say(QStringLiteral("Stop read-out"));
    if (wasRunning) {
        publishEvent(newEvent(MonitorEvent::Type::ReadoutStopped));
        publishStatus();
    }
}

void MonitorSession::setRunning(bool running)
{
    m_running = running;
    emit readoutChanged(running);
}

void MonitorSession::pollReadout()
{
    if (!m_node)
        return;
    RunBudget budget(MaxFramesPerRun, MaxRunMs);
    const bool cycleEnded = takeMeasurements(budget);
    emit readoutPolled(cycleEnded);
    takeEmergencies(budget, false);
    writeDueRepeats();
    watchCycles();
    if (m_running)
        m_readoutTimer->start(PollIntervalMs);
}

bool MonitorSession::takeFrame(int cobIdBase, int &length, unsigned char *data)
{
    if (!m_node->receive(cobIdBase, length, data))
        return false;
    if (m_port->errorFlags() & CanPort::OverrunFlag)
        m_counters.framesLost += m_busWatch->noteFramesLost();
    return true;
}

// True when a cycle ended in this run.
bool MonitorSession::takeMeasurements(RunBudget &budget)
{
    unsigned char data[CanDataSize];
    int length = 0;
    bool cycleEnded = false;
    for (;;) {
        std::fill(std::begin(data), std::end(data), 0);
        if (!budget.take() || !takeFrame(CobId::TxPdo4, length, data))
            break;
        ++m_counters.measurementFrames;
        Measurement::Reading reading;
        if (!Measurement::decode(data, length, &reading))
            continue;
        // A channel outside the four of a module is never stored: it would land in
        // another module's readings.
        if (reading.channel < ChannelsPerModule)
            storeMeasurement(reading.address, reading.channel, reading.value);
        if (reading.address == m_config.highestAddress
            && reading.channel == Measurement::TemperatureChannel) {
            endCycle();
            cycleEnded = true;
        }
    }
    return cycleEnded;
}

void MonitorSession::storeMeasurement(int address, int channel, int value)
{
    int s = 0;
    int j = 0;
    if (!m_config.find(address, &s, &j))
        return;
    m_collector.store(m_config, s, j, channel, value);
    emit measurementStored(s, j, channel, value);
}

// The outputs take the cycle in a fixed order: the data service (the TCP frame in push mode),
// the log record, then the pipeline's other outputs.
void MonitorSession::endCycle()
{
    ++m_cycleSequence;
    m_lastCycleSteadyMs = monotonicMs();
    CompletedCycle cycle = m_collector.take(m_config);
    stampCycle(&cycle);
    m_pipeline->publishCycle(cycle);
    ++m_counters.cyclesCompleted;
    const qint64 outage = m_cycleWatchdog.cycleEnded(m_lastCycleSteadyMs);
    if (outage >= 0) {
        say(QStringLiteral("Read-out cycles again after %1 s").arg(outage));
        MonitorEvent recovered = newEvent(MonitorEvent::Type::WatchdogRecovered);
        recovered.seconds = outage;
        publishEvent(recovered);
    }
    publishStatus();
    emit cycleCompleted();
}

// watching: the watch's run, between read-outs, which marks no module.
void MonitorSession::takeEmergencies(RunBudget &budget, bool watching)
{
    unsigned char data[CanDataSize];
    int length = 0;
    for (;;) {
        // Cleared for every frame so that a short frame never shows an earlier frame's bytes.
        std::fill(std::begin(data), std::end(data), 0);
        if (!budget.take() || !takeFrame(CobId::Emergency, length, data))
            break;
        if (!watching && Emergency::namesModule(data))
            markModule(Emergency::moduleAddress(data));
        reportEmergency(watching ? Emergency::watchText(data) : Emergency::readoutText(data), data);
        MonitorEvent event = newEvent(MonitorEvent::Type::Emergency);
        event.code = Emergency::code(data);
        event.bytes = QByteArray(reinterpret_cast<const char *>(data),
                                 std::clamp(length, 0, CanDataSize));
        publishEvent(event);
    }
}

// A module listed on more than one string is marked on each: the emergency cannot say which.
void MonitorSession::markModule(int address)
{
    for (int s = 0; s < MaxStrings; ++s) {
        const int stored = m_config.storedCount(s);
        for (int j = 0; j < stored; ++j) {
            if (m_config.moduleAddress[s][j] != address)
                continue;
            m_config.moduleStatus[s][j] |= Emergency::ModuleMarkedStatusBit;
            emit moduleMarked(s, j);
            break;
        }
    }
}

void MonitorSession::reportEmergency(const QString &text, const unsigned char *data)
{
    ++m_counters.emergencies;
    const QStringList lines = m_emergencyRepeats.add(text, monotonicMs());
    for (const QString &line : lines)
        say(line);
    // Not after a count of repeats: the decoded line belongs to the emergency's own line.
    if (!lines.isEmpty() && lines.constLast() == text) {
        const int address = Emergency::moduleAddress(data);
        int s = -1;
        int j = 0;
        if (!m_config.find(address, &s, &j))
            s = -1;
        say(EmergencyClass::detailText(Emergency::code(data), Emergency::namesModule(data),
                                       address, s));
    }
}

void MonitorSession::writeDueRepeats()
{
    const QString line = m_emergencyRepeats.due(monotonicMs());
    if (!line.isEmpty())
        say(line);
}

void MonitorSession::watchCycles()
{
    if (!m_running)
        return;
    const qint64 silentFor = m_cycleWatchdog.check(monotonicMs(), m_intervalSeconds);
    if (silentFor < 0)
        return;
    ++m_counters.watchdogOutages;
    say(QStringLiteral("###No read-out cycle for %1 s").arg(silentFor));
    MonitorEvent outage = newEvent(MonitorEvent::Type::WatchdogOutage);
    outage.seconds = silentFor;
    publishEvent(outage);
    publishStatus();
}

void MonitorSession::watchNode()
{
    bool flooded = false;
    if (m_node && !m_watchHeld) {
        RunBudget budget(MaxWatchFramesPerRun, MaxWatchRunMs);
        if (m_resumeAfterChannelBack) {
            m_resumeAfterChannelBack = false;
            if (m_running)
                resumeNodeReadout(QStringLiteral("Read-out resumed after CAN channel back"));
        }
        takeEmergencies(budget, true);
        flooded = budget.spent();
        writeDueRepeats();
        takeBootup(budget);
        flooded = flooded || budget.spent();
        m_busWatch->watchChannel();
        publishStatus();
    }
    m_watchTimer->start(flooded ? PollIntervalMs : m_timeouts.watchIntervalMs);
}

void MonitorSession::takeBootup(RunBudget &budget)
{
    // Every frame on the identifier is taken: a node's heartbeat shares it, and heartbeats
    // left queued would pile up ahead of a boot-up and hide it for ever.
    bool bootedUp = false;
    // A reset waits for this frame itself.
    while (!m_awaitingBootup && budget.take()) {
        // Read from the port itself: a remote frame on this identifier is another master's
        // node-guarding request, not a boot-up, and only the frame tells which it is.
        const std::unique_ptr<CanMessage> frame(
            m_port->readSpecific(CobId::ErrorControl | m_node->nodeID()));
        if (!frame)
            break;
        if (m_port->errorFlags() & CanPort::OverrunFlag)
            m_counters.framesLost += m_busWatch->noteFramesLost();
        if (!frame->isRemote() && !frame->isErrorFrame() && frame->length() == BootupLength
            && frame->data()[0] == Nmt::StateBootup)
            bootedUp = true;
    }
    if (!bootedUp)
        return;
    ++m_counters.bootups;
    say(QStringLiteral("###BOOTUP message received"));
    publishEvent(newEvent(MonitorEvent::Type::Bootup));
    // A booted node has stopped sending: a running read-out starts it again.
    if (m_running) {
        m_resumeAfterChannelBack = false;
        resumeNodeReadout(QStringLiteral("Read-out resumed after node boot-up"));
    } else {
        readConfig();
    }
}

// Reads the table as a boot-up does and, when that succeeds, starts the node's read-out
// again. A failed read has said why; the next boot-up tries again.
void MonitorSession::resumeNodeReadout(const QString &message)
{
    readConfig([this, message](bool ok) {
        if (!ok)
            return;
        sendStartDownloads();
        say(message);
    });
}
