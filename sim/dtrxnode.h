#ifndef DTRXNODE_H
#define DTRXNODE_H

#include "dtrxcounters.h"
#include "dtrxfaults.h"
#include "dtrxlayout.h"
#include "dtrxmeasurements.h"
#include "dtrxmoduletable.h"
#include "dtrxnodeconfig.h"
#include "modulelayout.h"
#include "nmt.h"
#include "objectindex.h"

#include <QCanBusDevice>
#include <QCanBusFrame>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <array>

// A simulated DTRX board: a CANopen node on a CAN channel that keeps a table of B-sensor
// modules, answers expedited SDO requests for its objects, obeys NMT commands, sends
// measurement frames on its fourth transmit PDO while the event timer runs, and sends
// emergencies, boot-up and (optionally) heartbeat messages. Faults can be switched on to
// test the other side against a misbehaving board.
//
// The node never blocks its thread: every delay is a timer. All calls must come from the
// thread the node lives in (see DtrxNodeRunner for calls from elsewhere).
class DtrxNode : public QObject
{
    Q_OBJECT

public:
    enum class NmtState : quint8 {
        Initialising = Nmt::StateBootup,
        Stopped = Nmt::StateStopped,
        Operational = Nmt::StateOperational,
        PreOperational = Nmt::StatePreOperational,
    };
    Q_ENUM(NmtState)

    static constexpr int MinNodeId = 1;
    static constexpr int MaxNodeId = 127;
    static constexpr int JoinTimeoutMs = 5000;
    static constexpr int RejoinDelayMs = 1000;
    static constexpr quint8 DefaultTransmissionType = ObjectIndex::PdoAsyncTransmissionType;
    // A saturated 1 Mbit/s bus carries about 10,000 frames a second; twice that leaves room.
    static constexpr int MaxFloodRate = 20000;
    static constexpr int MaxFloodSeconds = 3600;
    static constexpr int FloodBurstMs = 5;
    static constexpr quint16 FloodEmergencyCode = 0x1000; // generic error

    explicit DtrxNode(QObject *parent = nullptr);
    ~DtrxNode() override;

    // Takes the channel, node ID, layout, faults and seed; only before start().
    bool configure(const DtrxNodeConfig &config, QString *error);

    // Opens the channel. Joining the bus may finish later: busJoined() or busError() tells.
    bool start(QString *error);
    void stop();
    bool isJoined() const;
    QString channel() const;
    int nodeId() const;
    NmtState nmtState() const;
    static QString stateName(NmtState state);

    // The layout is what an NMT reset-node restores; setting it also resets the table.
    DtrxLayout layout() const;
    bool setLayout(const DtrxLayout &layout, QString *error);
    QList<DtrxModule> table() const;
    QList<DtrxModule> spares() const;
    // The table becomes exactly these modules; no other module stays connected.
    bool setTable(const QList<DtrxModule> &modules, QString *error);
    bool setModuleString(int address, int string);
    bool setModuleStatus(int address, int status);
    // Module <address> sends these raw readings (x, y, z, t) in every cycle until cleared;
    // false when no connected module has that address.
    bool setModuleReadings(int address, const std::array<qint32, ChannelsPerModule> &readings);
    bool clearModuleReadings(int address);

    DtrxTimings timings() const;
    bool setTimings(const DtrxTimings &timings, QString *error);
    DtrxFaults faults() const;
    bool setFaults(const DtrxFaults &faults, QString *error);
    void setSeed(quint64 seed);

    int transmissionType() const;
    int eventTimerSeconds() const;
    void setEventTimerSeconds(int seconds); // as a download of 0x1803 sub-index 5 would
    int heartbeatMs() const;
    bool isReadoutRunning() const;

    // Injections; false when nothing could be sent (silent, stopped, not on the bus).
    bool sendEmergency(quint16 code, quint8 errorRegister, const QByteArray &manufacturerBytes);
    bool sendModuleEmergency(int address, quint8 kind);
    bool sendBootup();
    // What an NMT reset node (or reset communication) addressed to this node does.
    void reset(bool resetApplication);

    // Emergencies at ratePerSecond for the given time, in bursts every FloodBurstMs, while the
    // node may send emergencies; a new flood replaces a running one. False with a reason
    // when the numbers are out of range or the node cannot send.
    bool startEmergencyFlood(int ratePerSecond, int seconds, QString *error);
    void stopEmergencyFlood();
    bool isFlooding() const;

    DtrxCounters counters() const;
    void resetCounters();

signals:
    void busJoined();
    void busError(const QString &message); // the channel could not be joined
    void sdoServed(int index, int subIndex, quint32 abortCode);
    void cycleSent(qint64 cyclesSent);
    void bootupSent();
    void logMessage(const QString &message);

private:
    bool openDevice(const QString &interfaceName, QString *error);
    void closeDevice();
    void resolveAndOpen(const QString &interfaceName);
    void onDeviceStateChanged(QCanBusDevice::CanBusDeviceState state);
    void onDeviceError(QCanBusDevice::CanBusError error);
    void onJoinTimeout();
    void onRejoin();
    void onFramesReceived();

    void handleFrame(const QCanBusFrame &frame);
    void handleNmt(const QByteArray &payload);
    void handleSdo(const QByteArray &payload);
    QByteArray upload(quint16 index, quint8 subIndex);
    QByteArray uploadPdoCommunication(quint8 subIndex) const;
    QByteArray uploadModuleObject(quint16 index, quint8 subIndex) const;
    QByteArray download(quint16 index, quint8 subIndex, int size, quint32 data);
    QByteArray downloadPdoCommunication(quint8 subIndex, int size, quint32 data);
    void deferProbe(quint16 index, quint8 subIndex, int delayMs);
    QByteArray finishProbe(quint16 index, quint8 subIndex);
    void replySdo(const QByteArray &payload);
    void transmitSdoReply(const QByteArray &payload);

    void beginReset(bool resetApplication);
    void completeBoot(bool announce);
    void enterState(NmtState state);
    void updateReadoutTimer();
    void updateHeartbeatTimer();
    void sendCycle();
    void sendMalformedFrames(int address);
    bool dropNextMeasurement();
    void sendHeartbeat();
    void sendFloodBurst();
    bool sendEmergencyFrame(quint16 code, quint8 errorRegister,
                            const QByteArray &manufacturerBytes);
    bool send(quint32 base, const QByteArray &payload);

    QString m_channel;
    QString m_plugin;
    QString m_interfaceName;
    int m_nodeId = DtrxNodeConfig::DefaultNodeId;
    bool m_powerOnBootup = true;
    bool m_autoStart = true;

    DtrxLayout m_layout;
    DtrxTimings m_timings;
    DtrxFaults m_faults;
    DtrxModuleTable m_table;
    DtrxMeasurements m_measurements;
    DtrxMeasurements m_dropRandom;
    DtrxCounters m_counters;
    QHash<int, std::array<qint32, ChannelsPerModule>> m_fixedReadings;

    QPointer<QCanBusDevice> m_device;
    QString m_openedInterface;
    int m_hostLookupId = -1;
    bool m_wantJoined = false;
    bool m_joined = false;
    bool m_everJoined = false;
    bool m_opening = false; // inside openDevice(), which reports its own failures

    NmtState m_state = NmtState::Initialising;
    bool m_resetApplicationPending = false;
    bool m_probeBusy = false;
    int m_generation = 0; // bumped by resets and stop; stale delayed replies see the change
    int m_transmissionType = DefaultTransmissionType;
    int m_eventTimerSeconds = 0;
    int m_heartbeatMs = 0;
    qint64 m_measurementFrameNumber = 0;
    int m_floodRate = 0;
    qint64 m_floodDurationMs = 0;
    qint64 m_floodScheduled = 0; // frames the flood was due to send so far
    QElapsedTimer m_floodClock;

    QTimer m_joinTimer;
    QTimer m_rejoinTimer;
    QTimer m_bootTimer;
    QTimer m_readoutTimer;
    QTimer m_heartbeatTimer;
    QTimer m_floodTimer;
};

#endif
