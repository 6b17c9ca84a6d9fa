#ifndef BUSFIXTURE_H
#define BUSFIXTURE_H

// Shared by the tests that run the program on a bus, with or without its window: free ports,
// the simulated node on a private virtual bus, the waits that suit it, and the node's replies
// for a scripted port.

#include "dtrxnoderunner.h"
#include "operationtimeouts.h"
#include "sdo.h"

#include <QCoreApplication>
#include <QTcpServer>

#include <memory>

namespace fixture {

// A TCP port nobody listens on right now, for a private virtual bus or server.
inline int freeTcpPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("no free TCP port: %s", qPrintable(probe.errorString()));
    return probe.serverPort();
}

// A free port in the range the server's port box takes (49152 to 65535).
inline int freeServerPort()
{
    for (int port = 49152 + int(QCoreApplication::applicationPid() % 8000); port <= 65535;
         port += 7) {
        QTcpServer probe;
        if (probe.listen(QHostAddress::Any, quint16(port)))
            return port;
    }
    qFatal("no free TCP port in 49152..65535");
    return 0;
}

inline QString channelForPort(int tcpPort)
{
    return QStringLiteral("virtualcan:tcp://127.0.0.1:%1/can0").arg(tcpPort);
}

// Starts the simulated node on the bus that channel 0 of the CAN layer opens from now on.
inline std::unique_ptr<DtrxNodeRunner> startNode(const QString &channel,
                                                 const QList<DtrxModule> &modules)
{
    qputenv("BSENSOR_CAN_CHANNELS", channel.toLatin1());
    DtrxNodeConfig config;
    config.channel = channel;
    config.powerOnBootup = false;
    config.layout.modules = modules;
    config.layout.timings.probeAllDelayMs = 200;
    config.layout.timings.probeOneDelayMs = 50;
    config.layout.timings.bootupDelayMs = 200;
    auto runner = std::make_unique<DtrxNodeRunner>();
    QString error;
    if (!runner->start(config, &error) || !runner->waitJoined(10000))
        qFatal("simulated node did not start: %s", qPrintable(error));
    return runner;
}

// Waits for the simulated node: long enough for its answers (startNode() sets its delays)
// on a loaded machine, short enough that a test of a node that never answers is quick. The
// waits the program asks for with the real node are checked on a scripted port instead.
constexpr int SimSdoMs = 500;
constexpr int SimProbeAllMs = 2000;
constexpr int SimProbeOneMs = 1000;
constexpr int SimBootupMs = 2000;
constexpr int SimWatchIntervalMs = 300;
constexpr int SimCycleGraceMs = 500;

inline OperationTimeouts simulatedNodeTimeouts()
{
    OperationTimeouts timeouts;
    timeouts.sdoMs = SimSdoMs;
    timeouts.firmwareVersionMs = SimSdoMs;
    timeouts.probeAllMs = SimProbeAllMs;
    timeouts.probeOneMs = SimProbeOneMs;
    timeouts.bootupMs = SimBootupMs;
    timeouts.watchIntervalMs = SimWatchIntervalMs;
    timeouts.cycleGraceMs = SimCycleGraceMs;
    return timeouts;
}

// For a node that answers nothing: every wait as short as the program's own SDO wait, so a
// test goes through every step without waiting for an answer that cannot come.
inline OperationTimeouts silentNodeTimeouts()
{
    OperationTimeouts timeouts = simulatedNodeTimeouts();
    timeouts.sdoMs = OperationTimeouts::DefaultSdoMs;
    timeouts.firmwareVersionMs = OperationTimeouts::DefaultSdoMs;
    timeouts.probeAllMs = OperationTimeouts::DefaultSdoMs;
    timeouts.probeOneMs = OperationTimeouts::DefaultSdoMs;
    timeouts.removeMs = OperationTimeouts::DefaultSdoMs;
    timeouts.bootupMs = OperationTimeouts::DefaultSdoMs;
    return timeouts;
}

// An expedited upload reply with four data bytes.
inline QByteArray uploadReply(int index, int subIndex, qint32 value)
{
    return Sdo::uploadReply(quint16(index), quint8(subIndex), quint32(value),
                            Sdo::MaxExpeditedSize);
}

inline QByteArray abortReply(int index, int subIndex, quint32 code)
{
    return Sdo::abortFrame(quint16(index), quint8(subIndex), code);
}

} // namespace fixture

#endif
