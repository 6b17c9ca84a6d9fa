#ifndef BSENSORCLIENT_H
#define BSENSORCLIENT_H

#include "clientoptions.h"
#include "dataframedecoder.h"

#include <QObject>
#include <QTcpSocket>
#include <QTextStream>
#include <QTime>
#include <QTimer>

// One session with the data server: connect, send the request byte, print the
// frames that come back, and report the outcome through finished().
class BsensorClient : public QObject
{
    Q_OBJECT

public:
    static constexpr int exitSuccess = 0;
    static constexpr int exitFailure = 1;

    BsensorClient(const ClientOptions &options, QTextStream &out, QTextStream &err,
                  QObject *parent = nullptr);

    void start();

signals:
    void finished(int exitCode);

private:
    void socketConnected();
    void socketReadyRead();
    void socketDisconnected();
    void socketError(QAbstractSocket::SocketError error);
    void timedOut();
    void endOfFrame();
    // Prints the frame collected so far, if any; false if it ended in a
    // partial record.
    bool printFrame();
    void reportError(const QString &message);
    void finish(int exitCode);
    QString serverText() const;
    bool waitsForOneFrame() const;

    ClientOptions m_options;
    QTextStream &m_out;
    QTextStream &m_err;
    QTcpSocket m_socket;
    QTimer m_timeoutTimer;
    QTimer m_gapTimer;
    DataFrameDecoder m_decoder;
    QTime m_frameStart;
    int m_framesPrinted = 0;
    bool m_connected = false;
    bool m_closing = false;
    bool m_finished = false;
};

#endif
