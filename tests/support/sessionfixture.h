#ifndef SESSIONFIXTURE_H
#define SESSIONFIXTURE_H

// Shared by the tests of the program's logic: a session without a window, on channel 0 (the
// simulated node's bus, see startNode()) or on a scripted port, started as the window starts
// one, and the lines it tells as the window's diagnostic view shows them.

#include "busfixture.h"
#include "monitordiagnostic.h"
#include "monitorsession.h"
#include "myserversocket.h"
#include "scriptedport.h"
#include "serveraccess.h"

#include <QList>
#include <QObject>
#include <QStringList>

#include <algorithm>
#include <memory>

namespace fixture {

// What a session told since it started or was last cleared; a child of the session, made by
// makeSessionOn().
class SessionLines : public QObject
{
public:
    static constexpr const char *ObjectName = "fixture-session-lines";

    explicit SessionLines(MonitorSession *session) : QObject(session)
    {
        setObjectName(QLatin1String(ObjectName));
        connect(session, &MonitorSession::diagnostic, this,
                [this](const MonitorDiagnostic &diagnostic) { told << diagnostic; });
    }

    QList<MonitorDiagnostic> told;
};

inline SessionLines *linesOf(const MonitorSession &session)
{
    auto *lines = session.findChild<QObject *>(QLatin1String(SessionLines::ObjectName),
                                               Qt::FindDirectChildrenOnly);
    if (!lines)
        qFatal("the session was not made by the session fixture");
    return static_cast<SessionLines *>(lines);
}

// The lines the window stamps with the time: each told line with its failure mark, without
// the CAN status and detail lines under it.
inline QStringList messages(const MonitorSession &session)
{
    QStringList result;
    for (const MonitorDiagnostic &diagnostic : linesOf(session)->told)
        result << diagnostic.line().section(QLatin1Char('\n'), 0, 0);
    return result;
}

// Every line as the window's view holds it, without the time stamps: a port's status and the
// detail under the line they belong to.
inline QStringList shownLines(const MonitorSession &session)
{
    QStringList result;
    for (const MonitorDiagnostic &diagnostic : linesOf(session)->told) {
        result << diagnostic.line().split(QLatin1Char('\n'));
        if (!diagnostic.canStatusLine().isEmpty())
            result << diagnostic.canStatusLine();
        if (!diagnostic.detail.isEmpty())
            result << diagnostic.detail.split(QLatin1Char('\n'));
    }
    return result;
}

inline void clearMessages(MonitorSession &session)
{
    linesOf(session)->told.clear();
}

// A started session on the given port (null: channel 0), by default with the program's own
// waits, which a scripted port records without waiting. serverPort 0: the default port.
inline std::unique_ptr<MonitorSession> makeSessionOn(
    std::unique_ptr<CanPort> port, const OperationTimeouts &timeouts = OperationTimeouts(),
    int serverPort = 0, const ServerAccess &access = ServerAccess())
{
    MonitorSession::Settings settings;
    settings.port = std::move(port);
    settings.timeouts = timeouts;
    settings.serverPort = serverPort;
    settings.access = access;
    auto session = std::make_unique<MonitorSession>(std::move(settings));
    new SessionLines(session.get());
    session->start();
    // The tests look at each command's result as its call returns.
    session->setWaitingTransfers(true);
    // What the start told (the port, the server) is every test's, and none looks at it.
    clearMessages(*session);
    return session;
}

// A session on channel 0, which startNode() makes the simulated node's bus.
inline std::unique_ptr<MonitorSession> makeSession(
    const OperationTimeouts &timeouts = simulatedNodeTimeouts())
{
    return makeSessionOn(nullptr, timeouts);
}

inline std::unique_ptr<MonitorSession> makeScriptedSession()
{
    return makeSessionOn(std::make_unique<ScriptedPort>());
}

// The scripted port of a session made by makeScriptedSession() or makeSessionOn().
template<typename Port = ScriptedPort>
Port *scriptedPort(const MonitorSession &session)
{
    return static_cast<Port *>(session.port());
}

// A valid module table set by hand: one list of addresses per string.
inline void setTable(MonitorSession &session, const QList<QList<int>> &strings)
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
    session.adoptTable(config);
}

// The data service moves to a free port, so that parallel test programs do not meet, and
// displaces its oldest client quickly; what that told is cleared. Returns the port.
inline int restartServerOnFreePort(MonitorSession &session)
{
    const int port = freeServerPort();
    session.stopServer();
    session.startServer(port);
    session.tcpService()->server()->setDisplaceDelay(50);
    clearMessages(session);
    return port;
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
