// The TCP data server: starting and stopping it, connection reports, the one-byte requests
// of the clients and the binary data frame of a completed cycle.
#include "vorezuvederare.h"

#include "dataframe.h"
#include "myserversocket.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSpinBox>

void VorezuveDerare::createServer()
{
    const int port = SpinBoxServerPortNo->value();
    tcpServer = new MyServerSocket(port, serverAccess, this);
    connect(tcpServer, &MyServerSocket::connected, this, &VorezuveDerare::tcpOpened);
    connect(tcpServer, &MyServerSocket::disconnected, this, &VorezuveDerare::tcpClosed);
    connect(tcpServer, &MyServerSocket::request, this, &VorezuveDerare::tcpRequest);
    connect(tcpServer, &MyServerSocket::clientDropped, this,
            qOverload<const QString &>(&VorezuveDerare::appendDiagnostic));
    connect(tcpServer, &MyServerSocket::connectionRefused, this,
            qOverload<const QString &>(&VorezuveDerare::appendDiagnostic));
    // Without this the operator would believe the server runs while no client can connect.
    if (!tcpServer->isListening())
        appendDiagnostic(QStringLiteral("###Failed to listen on TCP port ") + QString::number(port)
                         + QStringLiteral(": ") + tcpServer->listenError());
}

void VorezuveDerare::startStopServer()
{
    if (PushButtonStartStopServer->isChecked()) {
        createServer();
        PushButtonStartStopServer->setText(QStringLiteral("Stop"));
        SpinBoxServerPortNo->setEnabled(false);
    } else {
        delete tcpServer;
        tcpServer = nullptr;
        PushButtonStartStopServer->setText(QStringLiteral("Start"));
        SpinBoxServerPortNo->setEnabled(true);
    }
}

void VorezuveDerare::showServerInfo()
{
    if (!tcpServer) {
        appendDiagnostic("TCP-server not active");
        return;
    }
    const int count = tcpServer->connectionCount();
    appendDiagnostic(QStringLiteral("TCP-server: number of connections = ")
                     + QString::number(count));
    for (int i = 0; i < count; ++i)
        appendDiagnostic(tcpServer->connectionInfo(i));
}

void VorezuveDerare::tcpOpened()
{
    appendDiagnostic("TCP connection opened");
}

void VorezuveDerare::tcpClosed()
{
    appendDiagnostic("TCP connection closed");
}

void VorezuveDerare::sendDataFrame()
{
    if (!tcpServer)
        return;
    if (!config.configValid) {
        appendDiagnostic("###No valid B-sensor configuration read (yet)");
        return;
    }

    QByteArray frame;
    frame.reserve(MaxStrings * MaxModulesPerString * DataFrame::RecordSize);
    for (int s = 0; s < MaxStrings; ++s) {
        const int storedSlots = config.storedCount(s);
        for (int j = 0; j < storedSlots; ++j)
            DataFrame::appendRecord(&frame, config.moduleAddress[s][j], readings.completed[s][j]);
    }
    if (!frame.isEmpty())
        tcpServer->sendToAll(frame.constData(), static_cast<uint>(frame.size()));

    for (int s = 0; s < MaxStrings; ++s) {
        const int storedSlots = config.storedCount(s);
        for (int j = 0; j < storedSlots; ++j)
            std::fill(std::begin(readings.completed[s][j]), std::end(readings.completed[s][j]), 0);
    }
}

void VorezuveDerare::tcpRequest(int code, const QString &peer)
{
    const bool running = PushButtonStartStopReadout->isChecked();
    // Commands change what the node does, so their lines say who sent them; data requests
    // come every cycle in pull mode and would only bury the rest.
    const QString from = peer.isEmpty() ? QString() : QStringLiteral(" from ") + peer;
    const QString refused = QStringLiteral(" refused (read-only)");
    switch (code) {
    case DataFrame::RequestData:
        if (CheckBoxPullMode->isChecked()) {
            sendDataFrame();
            appendDiagnostic("TCP request for data");
        } else {
            appendDiagnostic("TCP request for data ignored");
        }
        return;
    case DataFrame::RequestStart:
        if (serverAccess.readOnly) {
            appendDiagnostic(QStringLiteral("TCP request to start") + from + refused);
        } else if (running) {
            appendDiagnostic(QStringLiteral("TCP request to start") + from
                             + QStringLiteral(" ignored"));
        } else {
            appendDiagnostic(QStringLiteral("TCP request to start") + from);
            PushButtonStartStopReadout->setChecked(true);
            startReadout();
        }
        return;
    case DataFrame::RequestStop:
        if (serverAccess.readOnly) {
            appendDiagnostic(QStringLiteral("TCP request to stop") + from + refused);
        } else if (running) {
            appendDiagnostic(QStringLiteral("TCP request to stop") + from);
            readoutStoppedBy = peer.isEmpty() ? QStringLiteral("a client") : peer;
            PushButtonStartStopReadout->setChecked(false);
            stopReadout();
        } else {
            appendDiagnostic(QStringLiteral("TCP request to stop") + from
                             + QStringLiteral(" ignored"));
        }
        return;
    default:
        if (serverAccess.readOnly) {
            appendDiagnostic(QStringLiteral("TCP request for setting") + from + refused);
            return;
        }
        if (running)
            stopReadout();
        SpinBoxInterval->setValue(code);
        if (running)
            startReadout();
        appendDiagnostic(QStringLiteral("TCP request for setting") + from);
        return;
    }
}
