#ifndef OPERATIONTIMEOUTS_H
#define OPERATIONTIMEOUTS_H

// How long the program waits for the node, in milliseconds: every answer it waits for takes
// its time-out from here. The defaults are what the node needs; a test or a harness that
// drives a scripted or simulated node sets shorter ones instead of waiting out real time.
struct OperationTimeouts
{
    // An ordinary expedited transfer (table, status words, the read-out's start).
    static constexpr int DefaultSdoMs = 100;
    // Each half of the firmware version text.
    static constexpr int DefaultFirmwareVersionMs = 100;
    // The node searches every string for modules before it answers.
    static constexpr int DefaultProbeAllMs = 12000;
    static constexpr int DefaultProbeOneMs = 2000;
    static constexpr int DefaultRemoveMs = 100;
    // A reset node answers with its boot-up message once it has found its modules again.
    static constexpr int DefaultBootupMs = 15000;
    // Stopping the read-out: the program goes on whether the node confirms or not.
    static constexpr int DefaultStopReadoutMs = 50;
    // How often the watch for emergencies and boot-ups looks, unless a flood keeps it going.
    static constexpr int DefaultWatchIntervalMs = 1500;
    // How much longer than three read-out intervals the node may go without a cycle before
    // the read-out counts as stopped.
    static constexpr int DefaultCycleGraceMs = 2000;
    // One second of the read-out interval as the watch on cycles counts it. A harness whose
    // node runs its event timer faster than real time sets the same scale here.
    static constexpr int DefaultIntervalSecondMs = 1000;

    int sdoMs = DefaultSdoMs;
    int firmwareVersionMs = DefaultFirmwareVersionMs;
    int probeAllMs = DefaultProbeAllMs;
    int probeOneMs = DefaultProbeOneMs;
    int removeMs = DefaultRemoveMs;
    int bootupMs = DefaultBootupMs;
    int stopReadoutMs = DefaultStopReadoutMs;
    int watchIntervalMs = DefaultWatchIntervalMs;
    int cycleGraceMs = DefaultCycleGraceMs;
    int intervalSecondMs = DefaultIntervalSecondMs;
};

#endif
