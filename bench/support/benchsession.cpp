/*
 * Starts a MonitorSession for the benchmarks on a port that is free now and turns its
 * callback-style reads into blocking calls. waitFor runs a local QEventLoop until the read's
 * callback reports the outcome.
 */
#include "benchsession.h"

#include "benchenvironment.h"
#include "monitorsession.h"
#include "myserversocket.h"

#include <QEventLoop>

std::unique_ptr<MonitorSession> BenchSession::start(Service service)
{
    MonitorSession::Settings settings;
    // Any free port inside the range the session accepts.
    settings.serverPort = BenchEnvironment::freeTcpPort(MonitorSession::MinServerPort,
                                                        MonitorSession::MaxServerPort);
    auto session = std::make_unique<MonitorSession>(std::move(settings));
    session->start();
    // A stopped session gives up its server right after start, so the listening check below does
    // not apply to it.
    if (service == Service::Stopped) {
        session->stopServer();
        return session;
    }
    const MyServerSocket *server = session->tcpService()->server();
    if (!server || !server->isListening())
        return nullptr;
    return session;
}

bool BenchSession::readConfig(MonitorSession &session)
{
    return waitFor(session, &MonitorSession::readConfig);
}

bool BenchSession::readTable(MonitorSession &session)
{
    return waitFor(session, &MonitorSession::readTable);
}

// Transfers that wait for nothing: the event loop turns until the read has ended.
bool BenchSession::waitFor(MonitorSession &session, Read read)
{
    // ended covers a callback that fires before the read call returns. Without it, exec would wait
    // for a quit that has already happened.
    bool ended = false;
    bool ok = false;
    QEventLoop loop;
    (session.*read)([&](bool done) {
        ok = done;
        ended = true;
        loop.quit();
    });
    if (!ended)
        loop.exec();
    return ok;
}
