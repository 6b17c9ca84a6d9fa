/*
 * Runs one TCP session with the data server on Qt's event loop. start() arms the time-out and
 * connects. Once connected, the request byte is written, and the client then either watches
 * without a time-out, waits for one answer frame, or closes at once. Incoming bytes collect in the
 * decoder, and each read restarts a gap timer whose expiry ends the frame and prints it. Every
 * ending (a close, a socket error or a time-out) goes through finish(), which acts once and emits
 * finished() with the exit code.
 */
#include "bsensorclient.h"

BsensorClient::BsensorClient(const ClientOptions &options, QTextStream &out, QTextStream &err,
                             QObject *parent)
    : QObject(parent), m_options(options), m_out(out), m_err(err)
{
    // Both timers are single-shot. The time-out first bounds connecting and then the wait for an
    // answer or for delivery. The gap timer measures the quiet pause that ends a frame.
    m_timeoutTimer.setSingleShot(true);
    m_timeoutTimer.setInterval(m_options.timeoutMs);
    m_gapTimer.setSingleShot(true);
    m_gapTimer.setInterval(m_options.gapMs);
    connect(&m_timeoutTimer, &QTimer::timeout, this, &BsensorClient::timedOut);
    connect(&m_gapTimer, &QTimer::timeout, this, &BsensorClient::endOfFrame);
    connect(&m_socket, &QTcpSocket::connected, this, &BsensorClient::socketConnected);
    connect(&m_socket, &QTcpSocket::readyRead, this, &BsensorClient::socketReadyRead);
    connect(&m_socket, &QTcpSocket::disconnected, this, &BsensorClient::socketDisconnected);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &BsensorClient::socketError);
}

void BsensorClient::start()
{
    m_timeoutTimer.start();
    m_socket.connectToHost(m_options.host, m_options.port);
}

QString BsensorClient::serverText() const
{
    return QStringLiteral("%1:%2").arg(m_options.host).arg(m_options.port);
}

bool BsensorClient::waitsForOneFrame() const
{
    // True only for a data request without --watch, the one case where a single answer frame
    // decides the outcome.
    return !m_options.watch && m_options.request == DataFrame::RequestData;
}

void BsensorClient::socketConnected()
{
    m_connected = true;
    m_timeoutTimer.stop();
    // noRequest (-1) means watching without sending anything. Any other value goes out as one
    // byte, so --interval 10 sends byte 10.
    if (m_options.request != ClientOptions::noRequest) {
        const char code = static_cast<char>(m_options.request);
        m_socket.write(&code, 1);
    }
    // In watch mode the time-out was just stopped and is not restarted, so pushed frames are
    // awaited indefinitely.
    if (m_options.watch)
        return;
    // Restarted here to bound either the wait for the answer frame or the delivery of a request
    // before the close.
    m_timeoutTimer.start();
    if (!waitsForOneFrame()) {
        // Start, stop and interval requests get no answer: done once the byte
        // is on its way.
        m_closing = true;
        m_socket.disconnectFromHost();
    }
}

void BsensorClient::socketReadyRead()
{
    const QByteArray bytes = m_socket.readAll();
    // Bytes that arrive after a close was requested are dropped. The first chunk of a frame stamps
    // its arrival time. Each chunk stops the time-out and restarts the gap timer, so with the
    // default 50 ms gap a frame ends only after 50 ms without data.
    if (bytes.isEmpty() || m_closing)
        return;
    if (m_decoder.isEmpty())
        m_frameStart = QTime::currentTime();
    m_decoder.append(bytes);
    m_timeoutTimer.stop();
    m_gapTimer.start();
}

void BsensorClient::endOfFrame()
{
    // When no single frame is awaited, as in watch mode, the frame is printed and collection
    // simply goes on.
    const bool whole = printFrame();
    if (waitsForOneFrame())
        finish(whole ? exitSuccess : exitFailure);
}

bool BsensorClient::printFrame()
{
    // An empty decoder counts as success, so callers on a disconnect or an error report nothing
    // for it.
    if (m_decoder.isEmpty())
        return true;
    // Stopped because a disconnect or an error can print the frame before the gap has ended.
    m_gapTimer.stop();
    const DataFrameDecoder::Frame frame = m_decoder.takeFrame();
    // Frames are numbered from 1 across the whole run, so the CSV header goes out only once,
    // before the first frame.
    const int number = ++m_framesPrinted;
    if (m_options.csv) {
        if (number == 1)
            m_out << DataFrameDecoder::csvHeader() << '\n';
        for (const DataFrameDecoder::ModuleRecord &record : frame.records)
            m_out << DataFrameDecoder::csvLine(number, m_frameStart, record) << '\n';
    } else {
        m_out << DataFrameDecoder::frameHeader(number, m_frameStart,
                                               static_cast<int>(frame.records.size()))
              << '\n';
        for (const DataFrameDecoder::ModuleRecord &record : frame.records)
            m_out << DataFrameDecoder::textLine(record) << '\n';
    }
    m_out.flush();
    // The complete records are printed even when the frame ends in a partial one. The leftover
    // bytes are then reported and the result is false.
    if (frame.partialBytes == 0)
        return true;
    reportError(DataFrameDecoder::partialRecordError(number, frame.partialBytes));
    return false;
}

void BsensorClient::socketDisconnected()
{
    if (m_finished)
        return;
    // The client itself asked for this close after sending a request that gets no answer, so it is
    // the expected end.
    if (m_closing) {
        finish(exitSuccess);
        return;
    }
    // Bytes that arrived just before the close are a frame of their own.
    const bool hadFrame = !m_decoder.isEmpty();
    const bool whole = printFrame();
    // Only a single-frame wait that got a frame can end well here. Any other close, including one
    // during --watch, is reported and ends with exit code 1.
    if (waitsForOneFrame() && hadFrame) {
        finish(whole ? exitSuccess : exitFailure);
        return;
    }
    reportError(
        waitsForOneFrame()
            ? QStringLiteral("connection closed by %1 before a frame arrived").arg(serverText())
            : QStringLiteral("connection closed by %1").arg(serverText()));
    finish(exitFailure);
}

void BsensorClient::socketError(QAbstractSocket::SocketError error)
{
    if (m_finished)
        return;
    // Any error before the connection is up counts as a failure to connect.
    if (!m_connected) {
        reportError(
            QStringLiteral("cannot connect to %1: %2").arg(serverText(), m_socket.errorString()));
        finish(exitFailure);
        return;
    }
    // An orderly close by the server is reported by socketDisconnected().
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;
    // Whatever arrived before the loss is still printed, ahead of the error message.
    printFrame();
    reportError(
        QStringLiteral("connection to %1 lost: %2").arg(serverText(), m_socket.errorString()));
    finish(exitFailure);
}

void BsensorClient::timedOut()
{
    if (m_finished)
        return;
    // The message follows the phase: not yet connected, a request still undelivered while closing,
    // or no answer frame yet.
    if (!m_connected)
        reportError(QStringLiteral("cannot connect to %1: no answer within %2 ms")
                        .arg(serverText())
                        .arg(m_options.timeoutMs));
    else if (m_closing)
        reportError(QStringLiteral("request not delivered to %1 within %2 ms")
                        .arg(serverText())
                        .arg(m_options.timeoutMs));
    else
        reportError(QStringLiteral("no frame received within %1 ms").arg(m_options.timeoutMs));
    finish(exitFailure);
}

void BsensorClient::reportError(const QString &message)
{
    m_err << "bsensor-client: " << message << '\n';
    m_err.flush();
}

void BsensorClient::finish(int exitCode)
{
    // The first outcome wins. The m_finished checks in the handlers keep later signals, such as
    // the disconnect triggered below, from reporting again.
    if (m_finished)
        return;
    m_finished = true;
    m_timeoutTimer.stop();
    m_gapTimer.stop();
    m_out.flush();
    if (m_socket.state() == QAbstractSocket::ConnectedState)
        m_socket.disconnectFromHost();
    emit finished(exitCode);
}
