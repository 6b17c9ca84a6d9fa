// The TCP data service's buttons.
#include "vorezuvederare.h"

#include <QPushButton>
#include <QSpinBox>

void VorezuveDerare::startStopServer()
{
    // The button has toggled already, so checked means start. The spin box port is only read on
    // start, and the spin box stays disabled for as long as the service runs.
    const bool start = PushButtonStartStopServer->isChecked();
    if (start)
        m_session->startServer(SpinBoxServerPortNo->value());
    else
        m_session->stopServer();
    PushButtonStartStopServer->setText(start ? QStringLiteral("Stop") : QStringLiteral("Start"));
    SpinBoxServerPortNo->setEnabled(!start);
}

void VorezuveDerare::showServerInfo()
{
    m_session->tellServerInfo();
}

void VorezuveDerare::tcpRequest(int code, const QString &peer)
{
    m_session->takeRequest(code, peer);
}
