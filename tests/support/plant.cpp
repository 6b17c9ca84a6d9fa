/*
 * Runs the simulated node and the monitor program as child processes for one test. The constructor
 * picks the channel and the loopback ports once, so killProgram() and a later startProgram() bring
 * the program back on the same ports. startNode() starts the node and startProgram() starts the
 * program, then waits for its read-out to begin. programErrors() gathers the program's standard
 * error into m_errors, which startProgram() both resets and reads. dataRequest() opens a fresh
 * socket to the data service on each call.
 */
#include "plant.h"

#include "busfixture.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {
constexpr int ProgramStartMs = 30000;
} // namespace

Plant::Plant(const Options &options)
    : m_options(options), m_channel(fixture::channelForPort(fixture::freeTcpPort())),
      m_httpPort(fixture::freeTcpPort()), m_dataPort(fixture::freeServerPort())
{
}

// Asks the program to end, allows it 10 s, then kills it; the node goes with m_sim, whose own
// destructor quits it.
Plant::~Plant()
{
    if (m_monitor.state() != QProcess::NotRunning) {
        m_monitor.terminate();
        if (!m_monitor.waitForFinished(10000))
            m_monitor.kill();
        m_monitor.waitForFinished(5000);
    }
}

bool Plant::startNode(QString *error)
{
    m_sim = std::make_unique<SimProcess>(m_options.simProgram);
    return m_sim->start({QStringLiteral("--channel"), m_channel, QStringLiteral("--layout"),
                         m_options.layoutFile, QStringLiteral("--interval-scale"),
                         QString::number(m_options.intervalScale)},
                        error);
}

bool Plant::startProgram(QString *error)
{
    // The program runs without a display and keeps its home, runtime and data files in this
    // Plant's temporary directory.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), m_dir.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.path());
    environment.insert(QStringLiteral("BSENSOR_CAN_CHANNELS"), m_channel);
    // Each entry is split at its first '=': "A=b=c" sets A to "b=c".
    for (const QString &pair : std::as_const(m_options.extraEnvironment)) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        environment.insert(pair.left(equals), pair.mid(equals + 1));
    }
    m_monitor.setProcessEnvironment(environment);
    // Cleared so that after a restart the wait below looks only at what the new process writes,
    // not at the old one's "Start read-out".
    m_errors.clear();
    QStringList arguments{
        QStringLiteral("--port"),           QString::number(m_dataPort),
        QStringLiteral("--listen-address"), QStringLiteral("127.0.0.1"),
        QStringLiteral("--http"),           QStringLiteral("127.0.0.1:%1").arg(m_httpPort),
        QStringLiteral("--archive"),        m_dir.filePath(QStringLiteral("a.sqlite")),
        QStringLiteral("--start")};
    arguments << m_options.extraArguments;
    m_monitor.start(m_options.monitorProgram, arguments);
    if (!m_monitor.waitForStarted()) {
        *error = m_monitor.errorString();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    // Polls every 50 ms with the event loop running, until the line shows, the process ends or 30
    // s pass; the check after the loop tells success from the other two.
    while (timer.elapsed() < ProgramStartMs && m_monitor.state() == QProcess::Running
           && !programErrors().contains(QLatin1String("Start read-out")))
        QTest::qWait(50);
    if (!programErrors().contains(QLatin1String("Start read-out"))) {
        *error = QStringLiteral("the read-out did not start: ") + m_errors;
        return false;
    }
    return true;
}

void Plant::killProgram()
{
    m_monitor.kill();
    m_monitor.waitForFinished(10000);
}

QString Plant::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_httpPort).arg(path);
}

QString Plant::programErrors()
{
    m_errors += QString::fromLocal8Bit(m_monitor.readAllStandardError());
    return m_errors;
}

QByteArray Plant::dataRequest(char request, int expectedBytes, int timeoutMs)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(m_dataPort));
    if (!socket.waitForConnected(timeoutMs))
        return {};
    socket.write(&request, 1);
    if (!socket.waitForBytesWritten(timeoutMs))
        return {};
    QByteArray frame;
    QElapsedTimer timer;
    timer.start();
    // A request without an answer (start, stop) is given the time to be served.
    while ((frame.size() < expectedBytes || expectedBytes == 0) && timer.elapsed() < timeoutMs) {
        socket.waitForReadyRead(50);
        frame += socket.readAll();
    }
    return frame;
}
