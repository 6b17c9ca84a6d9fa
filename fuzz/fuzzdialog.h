#ifndef FUZZDIALOG_H
#define FUZZDIALOG_H

// Shared by the harnesses that drive the real dialog: the application object, one dialog for
// the whole run on a scripted port, and a module table made from input.

#include "canopennode.h"
#include "fuzzinput.h"
#include "moduleconfig.h"
#include "myserversocket.h"
#include "scriptedport.h"
#include "vorezuvederare.h"

#include <QApplication>
#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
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
    // The dialog's own failures go to its diagnostic window; Qt's chatter on stderr would
    // only slow the run down. A fatal message still ends it.
    if (type == QtFatalMsg)
        qt_message_output(type, QMessageLogContext(), message);
}

inline std::unique_ptr<QApplication> &application()
{
    static std::unique_ptr<QApplication> instance;
    return instance;
}

// The application object for widget harnesses, made once.
inline void startApplication()
{
    if (application())
        return;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(quietMessages);
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    application() = std::make_unique<QApplication>(argc, argv);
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

// One dialog for the whole run on one scripted port; each input starts from a fresh script.
class DialogRig
{
public:
    DialogRig()
    {
        startApplication();
        auto port = std::make_unique<ScriptedPort>();
        m_port = port.get();
        m_dialog = std::make_unique<VorezuveDerare>(std::move(port), OperationTimeouts(), 0,
                                                    ServerAccess(), nullptr, nullptr, true);
        // The dialog listens on its fixed port; a harness must not hold that port for hours,
        // so the server moves to one the system picks.
        MonitorSession *session = m_dialog->session();
        // The script answers at once: every command ends inside its call.
        session->setWaitingTransfers(true);
        session->stopServer();
        session->startServer(0);
        m_server = session->tcpService()->server();
        // Completed cycles go through the log record code to a sink.
        QFile &log = session->logFile()->file();
        log.setFileName(QStringLiteral("/dev/null"));
        if (!log.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            qFatal("cannot open /dev/null as the log file");
        m_defaultInterval = m_dialog->SpinBoxInterval->value();
    }

    VorezuveDerare &dialog() { return *m_dialog; }
    MyServerSocket &server() { return *m_server; }

    // Puts the state the harness controls back to a known start, with the port's script
    // empty and the node handle on the given node.
    ScriptedPort *reset(int nodeId)
    {
        VorezuveDerare &d = *m_dialog;
        m_port->reset();
        m_port->readBudget = FuzzReadBudget;
        d.nodeHandle()->setNodeID(nodeId & CanOpenNode::MaxNodeId);
        d.session()->adoptTable(ModuleConfig());
        d.session()->collector().clear();
        d.session()->tcpService()->clearServed();
        d.currentString = 0;
        d.PushButtonStartStopReadout->setChecked(false);
        d.PushButtonStartStopReadout->setDown(false);
        d.CheckBoxGauss->setChecked(false);
        d.CheckBoxPullMode->setChecked(false);
        d.ComboBoxFullScale->setCurrentIndex(0);
        d.SpinBoxInterval->setValue(m_defaultInterval);
        d.clearDiagnostic();
        return m_port;
    }

private:
    std::unique_ptr<VorezuveDerare> m_dialog;
    ScriptedPort *m_port = nullptr; // owned by the dialog
    MyServerSocket *m_server = nullptr;
    int m_defaultInterval = 1;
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
