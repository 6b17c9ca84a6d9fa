// What the dialog hands to the outputs of the cycle pipeline: the completed cycle, the events
// and the state.
#include "vorezuvederare.h"

#include "canopennode.h"
#include "canport.h"
#include "cyclepipeline.h"
#include "monotonicclock.h"
#include "myserversocket.h"

#include <QCheckBox>
#include <QDateTime>
#include <QPushButton>
#include <QSpinBox>

// A snapshot of every string's stored modules with the readings collected so far; the total count
// is summed first so the appends below never reallocate.
CompletedCycle VorezuveDerare::completedCycle() const
{
    CompletedCycle cycle;
    cycle.sequence = cycleSequence;
    cycle.timeMs = QDateTime::currentMSecsSinceEpoch();
    // 0 while there is no node handle.
    cycle.nodeId = node ? node->nodeID() : 0;
    cycle.intervalSeconds = SpinBoxInterval->value();
    cycle.fullScaleGauss = gaussScale();
    int count = 0;
    for (int s = 0; s < MaxStrings; ++s)
        count += config.storedCount(s);
    cycle.modules.reserve(count);
    for (int s = 0; s < MaxStrings; ++s) {
        const int storedSlots = config.storedCount(s);
        for (int j = 0; j < storedSlots; ++j) {
            ModuleReading module;
            module.string = s;
            module.slot = j;
            module.address = config.moduleAddress[s][j];
            module.status = config.moduleStatus[s][j];
            // Copies the module's slot of the collecting buffer whatever part of the cycle has
            // arrived; received tells the receiver which values came.
            std::copy(std::begin(readings.collecting[s][j]), std::end(readings.collecting[s][j]),
                      module.values.begin());
            module.received = readings.received[s][j];
            cycle.modules.append(module);
        }
    }
    return cycle;
}

MonitorStatus VorezuveDerare::status() const
{
    MonitorStatus status;
    status.readoutRunning = PushButtonStartStopReadout->isChecked();
    status.readoutExpected = readoutExpected;
    // A stop reason only while stopped, so a running read-out never carries an old one.
    status.readoutStoppedBy = status.readoutRunning ? QString() : readoutStoppedBy;
    status.configValid = config.configValid;
    status.nodeId = node ? node->nodeID() : 0;
    status.intervalSeconds = SpinBoxInterval->value();
    // 0 while the table is invalid, whatever totalModules still holds.
    status.modules = config.configValid ? config.totalModules : 0;
    status.lastCycleSteadyMs = lastCycleSteadyMs;
    // -1 while the watchdog is not armed.
    status.cycleAwaitedSinceSteadyMs = cycleWatchdog.isArmed() ? cycleWatchdog.countingSinceMs()
                                                               : -1;
    // The steady clock at the moment of the snapshot, so receivers can age lastCycleSteadyMs and
    // the watchdog's start against it.
    status.takenSteadyMs = monotonicMs();
    status.watchdogLimitMs = cycleWatchdog.limitMs(status.intervalSeconds);
    status.watchdogOutage = cycleWatchdog.inOutage();
    status.cycles = readoutCounters.cyclesCompleted;
    status.measurementFrames = readoutCounters.measurementFrames;
    status.canFramesDropped = readoutCounters.framesLost;
    status.emergencies = readoutCounters.emergencies;
    status.bootups = readoutCounters.bootups;
    status.watchdogOutages = readoutCounters.watchdogOutages;
    // 0 clients and bytes while there is no server.
    status.tcpClients = tcpServer ? tcpServer->connectionCount() : 0;
    status.tcpBytesSent = tcpServer ? tcpServer->totalBytesSent() : 0;
    status.logRecords = readoutCounters.logRecords;
    status.logWriteFailures = readoutCounters.logWriteFailures;
    CanPort::BusErrors busErrors;
    // Bus counts only when there is a port and it reports them; otherwise the fields keep their
    // defaults.
    if (canPort && canPort->busErrors(&busErrors)) {
        status.canBusErrors = busErrors.counts;
        status.canBusState = busErrors.state;
    }
    return status;
}

MonitorEvent VorezuveDerare::newEvent(MonitorEvent::Type type) const
{
    MonitorEvent event;
    event.type = type;
    event.timeMs = QDateTime::currentMSecsSinceEpoch();
    // Every event carries the node, 0 without a handle.
    event.nodeId = node ? node->nodeID() : 0;
    return event;
}

void VorezuveDerare::publishEvent(const MonitorEvent &event)
{
    pipeline->publishEvent(event);
}

// Skips building the status snapshot when the pipeline has no outputs.
void VorezuveDerare::publishStatus()
{
    // Nobody to tell: the snapshot is not worth taking.
    if (pipeline->outputCount() > 0)
        pipeline->publishStatus(status());
}

// A ConfigRead event, with module counts only when the read succeeded, followed by a status so
// receivers see the new table state as well.
void VorezuveDerare::publishConfigRead(bool ok)
{
    MonitorEvent event = newEvent(MonitorEvent::Type::ConfigRead);
    event.ok = ok;
    if (ok) {
        for (int s = 0; s < MaxStrings; ++s)
            event.moduleCounts[static_cast<std::size_t>(s)] = config.moduleCount[s];
        event.totalModules = config.totalModules;
    }
    publishEvent(event);
    publishStatus();
}
