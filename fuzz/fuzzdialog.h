#ifndef FUZZDIALOG_H
#define FUZZDIALOG_H

// Shared by the harnesses that drive the real dialog: the application object, one dialog for
// the whole run with a fuzz port in place of its own, and a module table made from input.

#include "canopennode.h"
#include "fuzzinput.h"
#include "fuzzport.h"
#include "moduleconfig.h"
#include "myserversocket.h"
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
    // A list with no entry: the dialog's own port fails to open and talks to no bus.
    qputenv("BSENSOR_CAN_CHANNELS", ";");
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

// One dialog for the whole run; each input gets a fresh fuzz port and node handle under it.
class DialogRig
{
public:
    DialogRig()
    {
        startApplication();
        m_dialog = std::make_unique<VorezuveDerare>(nullptr, nullptr, true);
        // The dialog listens on its fixed port; a harness must not hold that port for hours,
        // so the server moves to one the system picks.
        delete m_dialog->tcpServer;
        m_server = new MyServerSocket(0, m_dialog.get());
        m_dialog->tcpServer = m_server;
        QObject::connect(m_server, &MyServerSocket::request, m_dialog.get(),
                         &VorezuveDerare::tcpRequest);
        // Completed cycles go through the log record code to a sink.
        m_dialog->logFile.setFileName(QStringLiteral("/dev/null"));
        if (!m_dialog->logFile.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            qFatal("cannot open /dev/null as the log file");
        m_defaultInterval = m_dialog->SpinBoxInterval->value();
    }

    VorezuveDerare &dialog() { return *m_dialog; }
    MyServerSocket &server() { return *m_server; }

    // Puts the state the harness controls back to a known start and gives the dialog a new
    // port on the given node.
    FuzzPort *reset(int nodeId)
    {
        VorezuveDerare &d = *m_dialog;
        d.node.reset();
        auto port = std::make_unique<FuzzPort>();
        FuzzPort *raw = port.get();
        d.canPort = std::move(port);
        d.node = std::make_unique<CanOpenNode>(raw, nodeId);
        d.config = ModuleConfig();
        d.readings = ReadingTable();
        d.currentString = 0;
        d.PushButtonStartStopReadout->setChecked(false);
        d.PushButtonStartStopReadout->setDown(false);
        d.CheckBoxGauss->setChecked(false);
        d.CheckBoxPullMode->setChecked(false);
        d.ComboBoxFullScale->setCurrentIndex(0);
        d.SpinBoxInterval->setValue(m_defaultInterval);
        d.clearDiagnostic();
        return raw;
    }

private:
    std::unique_ptr<VorezuveDerare> m_dialog;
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
