// The periodic read-out: starting and stopping it on the node, taking the measurement and
// emergency frames, showing the values, closing each cycle; and the watch for emergency and
// boot-up frames that runs all the time.
#include "vorezuvederare.h"

#include "canmessage.h"
#include "canopennode.h"
#include "canport.h"
#include "cobid.h"
#include "cyclepipeline.h"
#include "emergency.h"
#include "emergencyclass.h"
#include "measurement.h"
#include "monotonicclock.h"
#include "myspinbox.h"
#include "nmt.h"
#include "objectindex.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {
// Sizes of the PDO parameters the read-out writes.
constexpr int TransmissionTypeSize = 1;
constexpr int EventTimerSize = 2;
constexpr int PollIntervalMs = 1;
// Often enough for an eye; a cycle's end refreshes the fields at once anyway.
constexpr qint64 DisplayRefreshMs = 40;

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

void VorezuveDerare::startStopReadout()
{
    if (PushButtonStartStopReadout->isChecked()) {
        startReadout();
    } else {
        readoutStoppedBy = QStringLiteral("the operator");
        stopReadout();
    }
}

void VorezuveDerare::startReadout()
{
    dropPendingValues();
    if (config.configValid) {
        const int rows = config.storedCount(currentString);
        for (int j = 0; j < rows; ++j) {
            temperatureFields[j]->clear();
            xFields[j]->clear();
            yFields[j]->clear();
            zFields[j]->clear();
        }
    } else {
        readConfig();
    }
    PushButtonStartStopReadout->setText(QStringLiteral("Stop"));
    for (QWidget *widget :
         {static_cast<QWidget *>(PushButtonStartStopLog), static_cast<QWidget *>(PushButtonReset),
          static_cast<QWidget *>(PushButtonProbe), static_cast<QWidget *>(CheckBoxProbeAll),
          static_cast<QWidget *>(nodeIdSpinBox), static_cast<QWidget *>(SpinBoxInterval)})
        widget->setEnabled(false);
    sendStartDownloads();
    canPort->setSkipMode(false);
    appendDiagnostic("Start read-out");
    cycleWatchdog.arm(monotonicMs());
    MonitorEvent started = newEvent(MonitorEvent::Type::ReadoutStarted);
    started.intervalSeconds = SpinBoxInterval->value();
    publishEvent(started);
    publishStatus();
    readoutTimer->start(PollIntervalMs);
}

// Tells the node to send its measurements every interval; also what a node that has
// restarted needs to resume.
void VorezuveDerare::sendStartDownloads()
{
    if (!node)
        return;
    node->sdoDownload(ObjectIndex::TxPdo4Communication, ObjectIndex::PdoTransmissionTypeSub,
                      TransmissionTypeSize, ObjectIndex::PdoAsyncTransmissionType, timeouts.sdoMs);
    node->sdoDownload(ObjectIndex::TxPdo4Communication, ObjectIndex::PdoEventTimerSub,
                      EventTimerSize, SpinBoxInterval->value(), timeouts.sdoMs);
}

void VorezuveDerare::stopReadout()
{
    if (node)
        node->sdoDownload(ObjectIndex::TxPdo4Communication, ObjectIndex::PdoEventTimerSub,
                          EventTimerSize, 0, timeouts.stopReadoutMs);
    canPort->setSkipMode(true);
    const bool wasRunning = cycleWatchdog.isArmed();
    cycleWatchdog.disarm();
    resumeAfterChannelBack = false;
    showPendingValues();
    appendDiagnostic("Stop read-out");
    if (wasRunning) {
        publishEvent(newEvent(MonitorEvent::Type::ReadoutStopped));
        publishStatus();
    }
    PushButtonStartStopReadout->setText(QStringLiteral("Start"));
    for (QWidget *widget :
         {static_cast<QWidget *>(PushButtonStartStopLog), static_cast<QWidget *>(PushButtonReset),
          static_cast<QWidget *>(PushButtonProbe), static_cast<QWidget *>(CheckBoxProbeAll),
          static_cast<QWidget *>(nodeIdSpinBox), static_cast<QWidget *>(SpinBoxInterval)})
        widget->setEnabled(true);
}

int VorezuveDerare::gaussScale() const
{
    if (!CheckBoxGauss->isChecked())
        return 0;
    return Measurement::fullScaleGauss(Measurement::fullScaleAt(ComboBoxFullScale->currentIndex()));
}

void VorezuveDerare::getData()
{
    if (!node)
        return;
    RunBudget budget(MaxFramesPerRun, MaxRunMs);
    const bool cycleEnded = takeMeasurements(budget);
    refreshDisplay(cycleEnded);
    takeEmergencies(budget);
    writeDueRepeats();
    watchCycles();
    if (PushButtonStartStopReadout->isChecked())
        readoutTimer->start(PollIntervalMs);
}

bool VorezuveDerare::takeFrame(int cobIdBase, int &length, unsigned char *data)
{
    if (!node->receive(cobIdBase, length, data))
        return false;
    if (canPort && (canPort->errorFlags() & CanPort::OverrunFlag))
        noteFramesLost();
    return true;
}

// True when a cycle ended in this run.
bool VorezuveDerare::takeMeasurements(RunBudget &budget)
{
    unsigned char data[CanDataSize];
    int length = 0;
    const qint64 fullScaleGauss = gaussScale();
    bool cycleEnded = false;
    for (;;) {
        std::fill(std::begin(data), std::end(data), 0);
        if (!budget.take() || !takeFrame(CobId::TxPdo4, length, data))
            break;
        ++readoutCounters.measurementFrames;
        Measurement::Reading reading;
        if (!Measurement::decode(data, length, &reading))
            continue;
        // A channel outside the four of a module is never stored: it would land in
        // another module's readings.
        if (reading.channel < ChannelsPerModule)
            storeMeasurement(reading.address, reading.channel, reading.value, fullScaleGauss);
        if (reading.address == config.highestAddress
            && reading.channel == Measurement::TemperatureChannel) {
            endCycle();
            cycleEnded = true;
        }
    }
    return cycleEnded;
}

void VorezuveDerare::storeMeasurement(int address, int channel, int value, qint64 fullScaleGauss)
{
    for (int s = 0; s < MaxStrings; ++s) {
        const int storedSlots = config.storedCount(s);
        for (int j = 0; j < storedSlots; ++j) {
            if (config.moduleAddress[s][j] != address)
                continue;
            readings.collecting[s][j][channel] = value;
            readings.received[s][j] |= 1U << channel;
            if (s == currentString) {
                PendingValue &pending = pendingValues[j][channel];
                pending.shown = channel == Measurement::TemperatureChannel || fullScaleGauss == 0
                                    ? qint64(value)
                                    : Measurement::toGauss(value, int(fullScaleGauss));
                pending.set = true;
                valuesPending = true;
            }
            return;
        }
    }
}

// The outputs take the cycle in a fixed order: the TCP frame (push mode), the log record, then
// the pipeline's subscribers.
void VorezuveDerare::endCycle()
{
    for (int s = 0; s < MaxStrings; ++s) {
        const int storedSlots = config.storedCount(s);
        for (int j = 0; j < storedSlots; ++j)
            std::copy(std::begin(readings.collecting[s][j]), std::end(readings.collecting[s][j]),
                      std::begin(readings.completed[s][j]));
    }
    ++cycleSequence;
    lastCycleSteadyMs = monotonicMs();
    const CompletedCycle cycle = completedCycle();
    if (!CheckBoxPullMode->isChecked())
        sendDataFrame();
    writeLogRecord(cycle);
    pipeline->publishCycle(cycle);
    for (int s = 0; s < MaxStrings; ++s) {
        const int storedSlots = config.storedCount(s);
        for (int j = 0; j < storedSlots; ++j) {
            std::fill(std::begin(readings.collecting[s][j]), std::end(readings.collecting[s][j]),
                      0);
            readings.received[s][j] = 0;
        }
    }
    ++readoutCounters.cyclesCompleted;
    const qint64 outage = cycleWatchdog.cycleEnded(lastCycleSteadyMs);
    if (outage >= 0) {
        appendDiagnostic(QStringLiteral("Read-out cycles again after %1 s").arg(outage));
        MonitorEvent recovered = newEvent(MonitorEvent::Type::WatchdogRecovered);
        recovered.seconds = outage;
        publishEvent(recovered);
    }
    publishStatus();
    emit cycleCompleted();
}

void VorezuveDerare::refreshDisplay(bool cycleEnded)
{
    // The last run after a stop refreshes too: no later run would.
    if (valuesPending
        && (cycleEnded || !PushButtonStartStopReadout->isChecked() || !sinceDisplayRefresh.isValid()
            || sinceDisplayRefresh.hasExpired(DisplayRefreshMs)))
        showPendingValues();
}

void VorezuveDerare::takeEmergencies(RunBudget &budget)
{
    unsigned char data[CanDataSize];
    int length = 0;
    for (;;) {
        // Cleared for every frame so that a short frame never shows an earlier frame's bytes.
        std::fill(std::begin(data), std::end(data), 0);
        if (!budget.take() || !takeFrame(CobId::Emergency, length, data))
            break;
        if (Emergency::namesModule(data))
            markModule(Emergency::moduleAddress(data));
        reportEmergency(Emergency::readoutText(data), data);
        publishEmergency(data, length);
    }
}

void VorezuveDerare::publishEmergency(const unsigned char *data, int length)
{
    MonitorEvent event = newEvent(MonitorEvent::Type::Emergency);
    event.code = Emergency::code(data);
    event.bytes = QByteArray(reinterpret_cast<const char *>(data),
                             std::clamp(length, 0, CanDataSize));
    publishEvent(event);
}

void VorezuveDerare::markModule(int address)
{
    for (int s = 0; s < MaxStrings; ++s) {
        const int storedSlots = config.storedCount(s);
        for (int j = 0; j < storedSlots; ++j) {
            if (config.moduleAddress[s][j] != address)
                continue;
            config.moduleStatus[s][j] |= Emergency::ModuleMarkedStatusBit;
            if (s == currentString) {
                dropPendingValues(j);
                temperatureFields[j]->clear();
                xFields[j]->clear();
                yFields[j]->clear();
                zFields[j]->clear();
                for (QLineEdit *field :
                     {addressFields[j], temperatureFields[j], xFields[j], yFields[j], zFields[j]})
                    field->setPalette(markedPalette);
            }
            LineEditBtotal->setPalette(markedPalette);
            break;
        }
    }
}

void VorezuveDerare::reportEmergency(const QString &text, const unsigned char *data)
{
    ++readoutCounters.emergencies;
    const QStringList lines = emergencyRepeats.add(text, monotonicMs());
    for (const QString &line : lines)
        appendDiagnostic(line);
    // Not after a count of repeats: the decoded line belongs to the emergency's own line.
    if (!lines.isEmpty() && lines.constLast() == text) {
        const int address = Emergency::moduleAddress(data);
        appendDiagnostic(EmergencyClass::detailText(
            Emergency::code(data), Emergency::namesModule(data), address, stringOfModule(address)));
    }
}

int VorezuveDerare::stringOfModule(int address) const
{
    for (int s = 0; s < MaxStrings; ++s) {
        const int storedSlots = config.storedCount(s);
        for (int j = 0; j < storedSlots; ++j) {
            if (config.moduleAddress[s][j] == address)
                return s;
        }
    }
    return -1;
}

void VorezuveDerare::writeDueRepeats()
{
    const QString line = emergencyRepeats.due(monotonicMs());
    if (!line.isEmpty())
        appendDiagnostic(line);
}

void VorezuveDerare::watchCycles()
{
    if (!PushButtonStartStopReadout->isChecked())
        return;
    const qint64 silentFor = cycleWatchdog.check(monotonicMs(), SpinBoxInterval->value());
    if (silentFor < 0)
        return;
    ++readoutCounters.watchdogOutages;
    appendDiagnostic(QStringLiteral("###No read-out cycle for %1 s").arg(silentFor));
    MonitorEvent outage = newEvent(MonitorEvent::Type::WatchdogOutage);
    outage.seconds = silentFor;
    publishEvent(outage);
    publishStatus();
}

void VorezuveDerare::showPendingValues()
{
    sinceDisplayRefresh.start();
    if (!valuesPending)
        return;
    valuesPending = false;
    for (int row = 0; row < RowCount; ++row) {
        QLineEdit *const fields[ChannelsPerModule] = {xFields[row], yFields[row], zFields[row],
                                                      temperatureFields[row]};
        for (int channel = 0; channel < ChannelsPerModule; ++channel) {
            PendingValue &pending = pendingValues[row][channel];
            if (!pending.set)
                continue;
            pending.set = false;
            fields[channel]->setText(
                channel == Measurement::TemperatureChannel ? QString::number(
                    pending.shown * Measurement::DegreesPerTemperatureUnit, 'f', 2)
                                                           : QString::number(pending.shown));
        }
    }
}

void VorezuveDerare::dropPendingValues()
{
    for (int row = 0; row < RowCount; ++row)
        dropPendingValues(row);
    valuesPending = false;
}

void VorezuveDerare::dropPendingValues(int row)
{
    for (PendingValue &pending : pendingValues[row])
        pending.set = false;
}

void VorezuveDerare::getUnexpectedMessages()
{
    bool flooded = false;
    if (!PushButtonStartStopReadout->isDown() && node) {
        RunBudget budget(MaxWatchFramesPerRun, MaxWatchRunMs);
        if (resumeAfterChannelBack) {
            resumeAfterChannelBack = false;
            if (PushButtonStartStopReadout->isChecked())
                resumeNodeReadout("Read-out resumed after CAN channel back");
        }
        flooded = takeWatchEmergencies(budget);
        writeDueRepeats();
        takeBootup(budget);
        flooded = flooded || budget.spent();
        watchChannel();
        publishStatus();
    }
    watchTimer->start(flooded ? PollIntervalMs : timeouts.watchIntervalMs);
}

// True when frames may still be waiting: the budget ran out.
bool VorezuveDerare::takeWatchEmergencies(RunBudget &budget)
{
    unsigned char data[CanDataSize];
    int length = 0;
    for (;;) {
        std::fill(std::begin(data), std::end(data), 0);
        if (!budget.take())
            return true;
        if (!takeFrame(CobId::Emergency, length, data))
            return false;
        reportEmergency(Emergency::watchText(data), data);
        publishEmergency(data, length);
    }
}

void VorezuveDerare::takeBootup(RunBudget &budget)
{
    // Every frame on the identifier is taken: a node's heartbeat shares it, and heartbeats
    // left queued would pile up ahead of a boot-up and hide it for ever.
    bool bootedUp = false;
    while (budget.take()) {
        // Read from the port itself: a remote frame on this identifier is another master's
        // node-guarding request, not a boot-up, and only the frame tells which it is.
        const std::unique_ptr<CanMessage> frame(
            canPort->readSpecific(CobId::ErrorControl | node->nodeID()));
        if (!frame)
            break;
        if (canPort->errorFlags() & CanPort::OverrunFlag)
            noteFramesLost();
        if (!frame->isRemote() && !frame->isErrorFrame() && frame->length() == BootupLength
            && frame->data()[0] == Nmt::StateBootup)
            bootedUp = true;
    }
    if (!bootedUp)
        return;
    ++readoutCounters.bootups;
    appendDiagnostic("###BOOTUP message received");
    publishEvent(newEvent(MonitorEvent::Type::Bootup));
    // A booted node has stopped sending: a running read-out starts it again.
    if (PushButtonStartStopReadout->isChecked()) {
        resumeAfterChannelBack = false;
        resumeNodeReadout("Read-out resumed after node boot-up");
    } else {
        readConfig();
    }
}
