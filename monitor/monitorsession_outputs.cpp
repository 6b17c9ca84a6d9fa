// What the session hands to the outputs (the completed cycle, the events and the state), and
// the requests of the data service's clients.
#include "monitorsession.h"

#include "buswatch.h"
#include "canopennode.h"
#include "canport.h"
#include "cyclepipeline.h"
#include "dataframe.h"
#include "monotonicclock.h"
#include "tcpservice.h"

#include <QDateTime>

// Takes a snapshot of the collector rather than taking its cycle, so the cycle still being
// collected stays in place; endCycle is what takes it and clears the way for the next.
CompletedCycle MonitorSession::completedCycle() const
{
    CompletedCycle cycle = m_collector.snapshot(m_config);
    stampCycle(&cycle);
    return cycle;
}

// The sequence is m_cycleSequence, which endCycle increments before it takes the cycle, so a
// snapshot between two cycles carries the number of the last completed one. The time is
// wall-clock, not the monotonic clock.
void MonitorSession::stampCycle(CompletedCycle *cycle) const
{
    cycle->sequence = m_cycleSequence;
    cycle->timeMs = QDateTime::currentMSecsSinceEpoch();
    cycle->nodeId = nodeId();
    cycle->intervalSeconds = m_intervalSeconds;
    cycle->fullScaleGauss = m_fullScaleGauss;
}

MonitorStatus MonitorSession::status() const
{
    MonitorStatus status;
    status.readoutRunning = m_running;
    status.readoutExpected = m_readoutExpected;
    // The stop reason is shown only while the read-out is stopped; during a run it is empty even
    // if an earlier stop set it.
    status.readoutStoppedBy = m_running ? QString() : m_readoutStoppedBy;
    status.configValid = m_config.configValid;
    status.nodeId = nodeId();
    status.intervalSeconds = m_intervalSeconds;
    // Without a valid table no module count is reported: 0, not whatever the table last held.
    status.modules = m_config.configValid ? m_config.totalModules : 0;
    status.lastCycleSteadyMs = m_lastCycleSteadyMs;
    // -1 when the watchdog is not armed, that is when no read-out is running.
    status.cycleAwaitedSinceSteadyMs =
        m_cycleWatchdog.isArmed() ? m_cycleWatchdog.countingSinceMs() : -1;
    // Taken on the same steady clock as the two fields above, so a reader can work out how long
    // ago each was without comparing clocks.
    status.takenSteadyMs = monotonicMs();
    status.watchdogLimitMs = m_cycleWatchdog.limitMs(status.intervalSeconds);
    status.watchdogOutage = m_cycleWatchdog.inOutage();
    status.cycles = m_counters.cyclesCompleted;
    status.measurementFrames = m_counters.measurementFrames;
    status.canFramesDropped = m_counters.framesLost;
    status.emergencies = m_counters.emergencies;
    status.bootups = m_counters.bootups;
    status.watchdogOutages = m_counters.watchdogOutages;
    status.tcpClients = m_tcp->clientCount();
    status.tcpBytesSent = m_tcp->bytesSent();
    status.logRecords = m_log->records();
    status.logWriteFailures = m_log->writeFailures();
    status.firmwareVersion = m_firmwareVersion;
    status.canChannel = m_port ? m_port->channelName() : QString();
    // Reported as closed when there is no bus watch at all.
    status.canChannelOpen = m_busWatch && !m_busWatch->channelLost();
    status.fullScaleGauss = m_fullScaleGauss;
    // When there is no port, or busErrors reports failure, the bus error counts and state keep
    // their default values.
    CanPort::BusErrors busErrors;
    if (m_port && m_port->busErrors(&busErrors)) {
        status.canBusErrors = busErrors.counts;
        status.canBusState = busErrors.state;
    }
    return status;
}

MonitorEvent MonitorSession::newEvent(MonitorEvent::Type type) const
{
    MonitorEvent event;
    event.type = type;
    event.timeMs = QDateTime::currentMSecsSinceEpoch();
    event.nodeId = nodeId();
    return event;
}

void MonitorSession::publishEvent(const MonitorEvent &event)
{
    m_pipeline->publishEvent(event);
}

void MonitorSession::publishStatus()
{
    // Nobody to tell: the snapshot is not worth taking.
    if (m_pipeline->outputCount() > 0)
        m_pipeline->publishStatus(status());
}

// The per-string module counts and the total are filled in only when the read succeeded. The event
// goes out before the status, so outputs see the result before the new module count.
void MonitorSession::publishConfigRead(bool ok)
{
    MonitorEvent event = newEvent(MonitorEvent::Type::ConfigRead);
    event.ok = ok;
    if (ok) {
        for (int s = 0; s < MaxStrings; ++s)
            event.moduleCounts[static_cast<std::size_t>(s)] = m_config.moduleCount[s];
        event.totalModules = m_config.totalModules;
    }
    publishEvent(event);
    publishStatus();
}

// A code that is none of the three requests is taken as an interval in seconds. Read-only access
// refuses start, stop and settings, but never a data request.
void MonitorSession::takeRequest(int code, const QString &peer)
{
    // Commands change what the node does, so their lines say who sent them; data requests
    // come every cycle in pull mode and would only bury the rest.
    const QString from = peer.isEmpty() ? QString() : QStringLiteral(" from ") + peer;
    const QString refused = QStringLiteral(" refused (read-only)");
    const bool readOnly = m_tcp->access().readOnly;
    switch (code) {
    case DataFrame::RequestData:
        // In push mode the frame goes out with each cycle, so a client's request for data is
        // ignored.
        if (m_pullMode) {
            m_tcp->serve();
            say(QStringLiteral("TCP request for data"));
        } else {
            say(QStringLiteral("TCP request for data ignored"));
        }
        return;
    case DataFrame::RequestStart:
        if (readOnly) {
            say(QStringLiteral("TCP request to start") + from + refused);
        } else if (m_running) {
            say(QStringLiteral("TCP request to start") + from + QStringLiteral(" ignored"));
        } else {
            say(QStringLiteral("TCP request to start") + from);
            startReadout();
        }
        return;
    case DataFrame::RequestStop:
        if (readOnly) {
            say(QStringLiteral("TCP request to stop") + from + refused);
        } else if (m_running) {
            say(QStringLiteral("TCP request to stop") + from);
            // The stop is recorded under the peer's name, or under "a client" when the peer is
            // unknown.
            stopReadout(peer.isEmpty() ? QStringLiteral("a client") : peer);
        } else {
            say(QStringLiteral("TCP request to stop") + from + QStringLiteral(" ignored"));
        }
        return;
    default:
        if (readOnly) {
            say(QStringLiteral("TCP request for setting") + from + refused);
            return;
        }
        // A running read-out is stopped before the interval changes and started again after, so
        // that startReadout sends the node the new interval as its event timer.
        const bool running = m_running;
        if (running)
            stopReadout();
        setIntervalSeconds(code);
        if (running)
            startReadout();
        say(QStringLiteral("TCP request for setting") + from);
        return;
    }
}
