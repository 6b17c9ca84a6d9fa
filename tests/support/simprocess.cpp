/*
 * Runs the simulated node as a child process and talks to it over its standard streams. Everything
 * the node writes is appended to a bounded text kept for failure reports. Standard output is also
 * cut into lines, and while command() waits, the first line that is not a status line becomes its
 * reply. Every wait goes through waitFor(), which polls the pipe and runs a short event loop
 * between polls. start() has to come first, and the destructor quits a node that still runs.
 */
#include "simprocess.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QRegularExpression>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>

namespace {
const QLatin1String StatusPrefix("dtrx-sim: ");
constexpr int PollMs = 10;
// The process keeps every line for failure reports; beyond this the oldest go.
constexpr qsizetype OutputLimit = 1 << 20;

// The first capture group of pattern as a number, or -1 when the line does not match: "cycles sent
// 42" with "cycles sent (\\d+)" gives 42.
qint64 capture(const QString &line, const QString &pattern)
{
    const QRegularExpression expression(pattern);
    const QRegularExpressionMatch match = expression.match(line);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}
} // namespace

SimProcess::SimProcess(const QString &program, QObject *parent) : QObject(parent)
{
    m_process.setProgram(program);
    // The node must not outlive this process, however that ends: it would go on serving
    // the bus and sending.
    m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &SimProcess::readOutput);
    connect(&m_process, &QProcess::readyReadStandardError, this, &SimProcess::readOutput);
}

SimProcess::~SimProcess()
{
    if (isRunning())
        quit();
}

bool SimProcess::start(const QStringList &arguments, QString *error, int timeoutMs)
{
    m_process.setArguments(arguments);
    m_process.start();
    if (!m_process.waitForStarted(timeoutMs)) {
        *error =
            QStringLiteral("cannot start %1: %2").arg(m_process.program(), m_process.errorString());
        return false;
    }
    // Ends when the node reports joining or when it exits; the check below tells the two apart,
    // since an exit also ends the wait.
    const bool joined = waitFor(
        [this] {
            return m_output.contains(QLatin1String(" joined "))
                   || m_process.state() == QProcess::NotRunning;
        },
        timeoutMs);
    if (!joined || !m_output.contains(QLatin1String(" joined "))) {
        *error = QStringLiteral("dtrx-sim did not join the bus: %1").arg(m_output.trimmed());
        kill();
        return false;
    }
    return true;
}

bool SimProcess::isRunning() const
{
    return m_process.state() != QProcess::NotRunning;
}

qint64 SimProcess::processId() const
{
    return m_process.processId();
}

void SimProcess::keep(const QString &text)
{
    m_output += text;
    // Drops text from the front: at 1,048,600 characters the first 24 go, and the newest output
    // stays.
    if (m_output.size() > OutputLimit)
        m_output.remove(0, m_output.size() - OutputLimit);
}

void SimProcess::readOutput()
{
    // Standard error is kept as it comes and is never taken as a reply; standard output waits in
    // m_pending until its line is complete.
    keep(QString::fromUtf8(m_process.readAllStandardError()));
    m_pending += m_process.readAllStandardOutput();
    for (;;) {
        const qsizetype end = m_pending.indexOf('\n');
        if (end < 0)
            break;
        const QString line = QString::fromUtf8(m_pending.left(end));
        m_pending.remove(0, end + 1);
        keep(line + QLatin1Char('\n'));
        // Only the first fitting line answers a command; lines that come while no command waits
        // are kept but not stored as replies.
        if (m_awaitingReply && !line.startsWith(StatusPrefix)) {
            m_reply = line;
            m_awaitingReply = false;
        }
    }
}

bool SimProcess::waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= timeoutMs)
            return false;
        // Output may wait in the pipe without a notification having run yet.
        m_process.waitForReadyRead(0);
        readOutput();
        if (done())
            return true;
        QEventLoop loop;
        QTimer::singleShot(PollMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

QString SimProcess::command(const QString &line, int timeoutMs)
{
    if (!isRunning())
        return QString();
    m_reply.clear();
    m_awaitingReply = true;
    m_process.write((line + QLatin1Char('\n')).toUtf8());
    // Returns early if the node exits; after a time-out m_reply stays empty.
    waitFor([this] { return !m_awaitingReply || !isRunning(); }, timeoutMs);
    // Cleared so that a line that comes after the time-out is not stored as a reply while no
    // command waits.
    m_awaitingReply = false;
    return m_reply;
}

bool SimProcess::stats(SimStats *stats, int timeoutMs)
{
    return parseSimStats(command(QStringLiteral("stats"), timeoutMs), stats);
}

bool SimProcess::quit(int timeoutMs)
{
    if (!isRunning())
        return true;
    m_process.write("quit\n");
    if (m_process.waitForFinished(timeoutMs)) {
        // Reads what the node wrote before it ended, so that output() holds its last lines.
        readOutput();
        return true;
    }
    kill();
    return false;
}

void SimProcess::kill()
{
    if (!isRunning())
        return;
    m_process.kill();
    m_process.waitForFinished(DefaultTimeoutMs);
    readOutput();
}

QString SimProcess::output() const
{
    return m_output;
}

bool parseSimStats(const QString &line, SimStats *stats)
{
    SimStats parsed;
    parsed.cyclesSent = capture(line, QStringLiteral("cycles sent (\\d+)"));
    if (parsed.cyclesSent < 0)
        return false;
    // state is the text before the first comma. The other counters are -1 when absent, except
    // floodEmergencies, which is then 0.
    parsed.state = line.section(QLatin1Char(','), 0, 0).trimmed();
    parsed.eventTimerSeconds = int(capture(line, QStringLiteral("event timer (\\d+) s")));
    parsed.framesSent = capture(line, QStringLiteral("frames sent (\\d+)"));
    parsed.measurementFrames = capture(line, QStringLiteral("measurement frames (\\d+)"));
    parsed.emergencies = capture(line, QStringLiteral("emergencies (\\d+)"));
    parsed.floodEmergencies = qMax<qint64>(0, capture(line, QStringLiteral("\\(flood (\\d+)\\)")));
    parsed.bootups = capture(line, QStringLiteral("boot-ups (\\d+)"));
    parsed.writeFailures = capture(line, QStringLiteral("write failures (\\d+)"));
    *stats = parsed;
    return true;
}
