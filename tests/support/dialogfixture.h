#ifndef DIALOGFIXTURE_H
#define DIALOGFIXTURE_H

// Shared by the tests that drive the real dialog: a simulated node on a private virtual
// bus, dialogs on it or on a scripted port, and the diagnostic messages.

#include "canopennode.h"
#include "dtrxnoderunner.h"
#include "scriptedport.h"
#include "sdo.h"
#include "vorezuvederare.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QRegularExpression>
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

// Starts the simulated node on the bus the dialogs will open as channel 0.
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

// A dialog on channel 0, which startNode() makes the simulated node's bus.
inline std::unique_ptr<VorezuveDerare> makeDialog(
    const OperationTimeouts &timeouts = simulatedNodeTimeouts())
{
    auto dialog = std::make_unique<VorezuveDerare>(nullptr, timeouts, 0, ServerAccess(), nullptr,
                                                   nullptr, true);
    // The tests look at each command's result as its call returns.
    dialog->session()->setWaitingTransfers(true);
    dialog->clearDiagnostic();
    return dialog;
}

// A dialog on the given port (a scripted one or one made from it), by default with the
// program's own waits: the port records them without waiting.
inline std::unique_ptr<VorezuveDerare> makeDialogOn(
    std::unique_ptr<CanPort> port, const OperationTimeouts &timeouts = OperationTimeouts())
{
    auto dialog = std::make_unique<VorezuveDerare>(std::move(port), timeouts, 0, ServerAccess(),
                                                   nullptr, nullptr, true);
    // The tests look at each command's result as its call returns.
    dialog->session()->setWaitingTransfers(true);
    dialog->clearDiagnostic();
    return dialog;
}

inline std::unique_ptr<VorezuveDerare> makeScriptedDialog()
{
    return makeDialogOn(std::make_unique<ScriptedPort>());
}

// The scripted port of a dialog made by makeScriptedDialog() or makeDialogOn().
template<typename Port = ScriptedPort>
Port *scriptedPort(const VorezuveDerare &dialog)
{
    return static_cast<Port *>(dialog.port());
}

// A valid module table set by hand: one list of addresses per string.
inline void setTable(VorezuveDerare &dialog, const QList<QList<int>> &strings)
{
    ModuleConfig config;
    for (int s = 0; s < strings.size(); ++s) {
        config.moduleCount[s] = int(strings[s].size());
        for (int j = 0; j < strings[s].size(); ++j) {
            config.moduleAddress[s][j] = strings[s][j];
            config.highestAddress = std::max(config.highestAddress, strings[s][j]);
            ++config.totalModules;
        }
    }
    config.configValid = true;
    dialog.session()->adoptTable(config);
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

// The diagnostic messages without time stamps; CAN status lines are left out.
inline QStringList messages(const VorezuveDerare &dialog)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d  "));
    QStringList result;
    const QStringList lines = dialog.ViewDiagnostic->toPlainText().split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = stamp.match(line);
        if (match.hasMatch())
            result << line.mid(match.capturedLength());
    }
    return result;
}

// A reading of the cycle waiting in the data service (what the next data request gets); 0 for
// a module that cycle lacks.
inline qint32 servedValue(const MonitorSession &session, int string, int slot, int channel)
{
    for (const ModuleReading &module : session.tcpService()->servedCycle().modules)
        if (module.string == string && module.slot == slot)
            return module.values[static_cast<std::size_t>(channel)];
    return 0;
}

// A reading of the cycle being collected, as a frame would store it.
inline void collect(MonitorSession &session, int string, int slot, int channel, qint32 value)
{
    session.collector().store(session.config(), string, slot, channel, value);
}

// The cycle collected so far waits in the data service as if it had ended (a pull client
// gets it at its next request); the collection goes on.
inline void serveCollected(MonitorSession &session)
{
    session.tcpService()->takeCycle(session.completedCycle());
}

} // namespace fixture

#endif
