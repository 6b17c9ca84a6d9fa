#include "benchsession.h"

#include "benchenvironment.h"
#include "monitorsession.h"
#include "myserversocket.h"

#include <QEventLoop>

std::unique_ptr<MonitorSession> BenchSession::start(Service service)
{
    MonitorSession::Settings settings;
    settings.serverPort = BenchEnvironment::freeTcpPort(MonitorSession::MinServerPort,
                                                        MonitorSession::MaxServerPort);
    auto session = std::make_unique<MonitorSession>(std::move(settings));
    session->start();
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
    bool ended = false;
    bool ok = false;
    QEventLoop loop;
    session.readConfig([&](bool read) {
        ok = read;
        ended = true;
        loop.quit();
    });
    if (!ended)
        loop.exec();
    return ok;
}
