#ifndef MONITORSTATUS_H
#define MONITORSTATUS_H

#include "canbuserror.h"

#include <QMetaType>
#include <QString>

// The program's state and counters as a health or metrics output reports them; the dialog
// hands a fresh copy to the outputs at every cycle end, state change and watch run.
struct MonitorStatus
{
    bool readoutRunning = false;
    // The program was told to run the read-out from the start (--start): a stopped read-out
    // is then a fault for the health check rather than the operator's choice.
    bool readoutExpected = false;
    // Who stopped the read-out last: the client's address, or "the operator"; empty while it
    // runs or before it ever ran.
    QString readoutStoppedBy;
    bool configValid = false;
    int nodeId = 0;
    int intervalSeconds = 0;
    // Configured modules (all strings).
    int modules = 0;
    // When the last cycle ended, in milliseconds of the steady clock (std::chrono::
    // steady_clock, the same in every thread); -1 before the first cycle.
    qint64 lastCycleSteadyMs = -1;
    // While the read-out runs: since when a cycle is awaited, the end of the last cycle or the
    // start of the read-out, whichever came later (the watchdog counts from there); else -1.
    qint64 cycleAwaitedSinceSteadyMs = -1;
    // When this status was taken, same clock.
    qint64 takenSteadyMs = 0;
    // How long the read-out may go without a cycle before the watchdog reports an outage.
    qint64 watchdogLimitMs = 0;
    // The watchdog reports an outage now.
    bool watchdogOutage = false;

    quint64 cycles = 0;
    quint64 measurementFrames = 0;
    quint64 canFramesDropped = 0;
    quint64 emergencies = 0;
    quint64 bootups = 0;
    quint64 watchdogOutages = 0;
    int tcpClients = 0;
    quint64 tcpBytesSent = 0;
    quint64 logRecords = 0;
    quint64 logWriteFailures = 0;
    // Error frames of the CAN controller by kind, and the error state they last told.
    CanBusError::Counts canBusErrors{};
    CanBusError::State canBusState = CanBusError::State::Active;

    // For the web view's header; empty or off until the program fills them in.
    // The node's firmware version as read from it.
    QString firmwareVersion;
    // The CAN channel's name (can0, a virtual bus's name) and whether it is open.
    QString canChannel;
    bool canChannelOpen = false;
    // The display's full scale in Gauss; 0 while it shows raw values.
    int fullScaleGauss = 0;
};

Q_DECLARE_METATYPE(MonitorStatus)

#endif
