#ifndef FUZZSESSION_H
#define FUZZSESSION_H

// Shared by the harnesses that drive the session: the application object, one session for the
// whole run on a scripted port, its lines, and a module table made from input.

#include "canopennode.h"
#include "fuzzinput.h"
#include "measurement.h"
#include "moduleconfig.h"
#include "monitorsession.h"
#include "myserversocket.h"
#include "scriptedport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace fuzzsupport {

// Counts run a little past the table so that strings with more modules than slots occur.
constexpr int MaxFuzzedCount = MaxModulesPerString + 8;
constexpr int StatusBitsPerByte = 8;

inline void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // The session's own failures are its lines; Qt's chatter on stderr would only slow the run
    // down. A fatal message still ends it.
    if (type == QtFatalMsg)
        qt_message_output(type, QMessageLogContext(), message);
}

inline std::unique_ptr<QCoreApplication> &application()
{
    static std::unique_ptr<QCoreApplication> instance;
    return instance;
}

// The application object, made once.
inline void startApplication()
{
    if (application())
        return;
    qInstallMessageHandler(quietMessages);
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    application() = std::make_unique<QCoreApplication>(argc, argv);
}

// Registers the harness's clean-up for the process exit, once its objects exist: they go
// first, then the application object, whose end stops the CAN layer's worker. Registered
// after the layer's own statics, this runs before their destructors and before the leak
// check at exit.
inline void tearDownAtExit(void (*dropHarness)())
{
    static void (*drop)() = nullptr;
    drop = dropHarness;
    std::atexit([] {
        drop();
        application().reset();
    });
}

// One session for the whole run on one scripted port; each input starts from a fresh script.
class SessionRig
{
public:
    SessionRig()
    {
        startApplication();
        auto port = std::make_unique<ScriptedPort>();
        m_port = port.get();
        MonitorSession::Settings settings;
        settings.port = std::move(port);
        m_session = std::make_unique<MonitorSession>(std::move(settings));
        QObject::connect(
            m_session.get(), &MonitorSession::diagnostic, m_session.get(),
            [this](const MonitorDiagnostic &diagnostic) { m_lines << diagnostic.line(); });
        m_session->start();
        // The script answers at once: every command ends inside its call.
        m_session->setWaitingTransfers(true);
        // The session listens on its fixed port; a harness must not hold that port for hours,
        // so the server moves to one the system picks.
        m_session->stopServer();
        m_session->startServer(0);
        m_server = m_session->tcpService()->server();
        // Completed cycles go through the log record code to a sink.
        QFile &log = m_session->logFile()->file();
        log.setFileName(QStringLiteral("/dev/null"));
        if (!log.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            qFatal("cannot open /dev/null as the log file");
    }

    MonitorSession &session() { return *m_session; }
    MyServerSocket &server() { return *m_server; }
    // What the session told since the last reset, each line with its failure mark.
    const QStringList &lines() const { return m_lines; }

    // Puts the state the harness controls back to a known start, with the port's script
    // empty and the node handle on the given node.
    ScriptedPort *reset(int nodeId)
    {
        MonitorSession &s = *m_session;
        m_port->reset();
        m_port->readBudget = FuzzReadBudget;
        s.nodeHandle()->setNodeID(nodeId & CanOpenNode::MaxNodeId);
        s.adoptTable(ModuleConfig());
        s.collector().clear();
        s.tcpService()->clearServed();
        s.followReadoutState(false);
        s.setWatchHeld(false);
        s.setFullScaleGauss(0);
        s.setPullMode(false);
        s.setIntervalSeconds(MonitorSession::DefaultIntervalSeconds);
        m_lines.clear();
        return m_port;
    }

    // The full scale as the window's entries choose it: off, or one of the scales by index.
    void setFullScale(bool gauss, int index)
    {
        const int scale = index % Measurement::FullScaleCount;
        m_session->setFullScaleGauss(
            gauss ? Measurement::fullScaleGauss(Measurement::fullScaleAt(scale)) : 0);
    }

private:
    std::unique_ptr<MonitorSession> m_session;
    ScriptedPort *m_port = nullptr; // owned by the session
    MyServerSocket *m_server = nullptr;
    QStringList m_lines;
};

// A module table as readBsensorConfig() could leave it: per string a count (possibly more
// than the slots), addresses in an arithmetic run (so duplicates occur), status bits; the
// valid flag and the highest address are set independently, as after a failed read.
inline void readModuleTable(FuzzInput &in, ModuleConfig *config)
{
    *config = ModuleConfig();
    const std::uint8_t flags = in.byte();
    config->configValid = (flags & 1) != 0;
    int total = 0;
    int highest = -1;
    for (int s = 0; s < MaxStrings; ++s) {
        const int count = in.byte() % (MaxFuzzedCount + 1);
        const int first = in.byte();
        const int step = in.byte();
        const int statusBits = in.byte();
        config->moduleCount[s] = count;
        total += count;
        for (int j = 0; j < config->storedCount(s); ++j) {
            config->moduleAddress[s][j] = (first + j * step) & 0xFF;
            config->moduleStatus[s][j] = (statusBits >> (j % StatusBitsPerByte)) & 1;
            highest = std::max(highest, config->moduleAddress[s][j]);
        }
    }
    config->totalModules = total;
    // Usually the highest configured address; sometimes any value, or none.
    if (flags & 2)
        config->highestAddress = (flags & 4) ? -1 : in.byte();
    else
        config->highestAddress = highest;
}

} // namespace fuzzsupport

#endif
