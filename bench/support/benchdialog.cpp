/*
 * Drives the dialog's server through its own check button and startStopServer slot, the same path
 * a user takes.
 */
#include "benchdialog.h"

#include "benchenvironment.h"
#include "myserversocket.h"
#include "vorezuvederare.h"

#include <QPushButton>
#include <QSpinBox>

bool BenchDialog::serveOnFreePort(VorezuveDerare &dialog)
{
    // Stopping first frees the current port before another is chosen.
    stopServer(dialog);
    QSpinBox *port = dialog.SpinBoxServerPortNo;
    // The port is drawn from the spin box's own range, so setValue keeps it unchanged.
    port->setValue(BenchEnvironment::freeTcpPort(port->minimum(), port->maximum()));
    dialog.PushButtonStartStopServer->setChecked(true);
    dialog.startStopServer();
    return dialog.session()->tcpService()->server() && dialog.session()->tcpService()->server()->isListening();
}

void BenchDialog::stopServer(VorezuveDerare &dialog)
{
    dialog.PushButtonStartStopServer->setChecked(false);
    dialog.startStopServer();
}
