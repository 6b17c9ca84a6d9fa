#include "soakdriver.h"

#include "benchsession.h"
#include "canlib.h"
#include "canopennode.h"
#include "cyclepipeline.h"
#include "kvasercanport.h"
#include "localbroker.h"
#include "logtail.h"
#include "mqttpublisher.h"
#include "mqttsettings.h"
#include "myserversocket.h"
#include "objectindex.h"
#include "simprocess.h"
#include "soakclients.h"
#include "soaksubscriber.h"
#include "vorezuvederare.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSpinBox>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

constexpr int ExpectedModules = 128;
constexpr int StartTimeoutMs = 15000;
constexpr int ConnectTimeoutMs = 5000;
constexpr int BootupTimeoutMs = 30000;
constexpr int DrainTimeoutMs = 120000;
constexpr int TickMs = 1000;
constexpr qint64 FirstSampleMs = 60000;
constexpr qint64 ProgressEveryMs = 60000;
constexpr qint64 ShortRunMs = 5 * 60000;
constexpr qint64 ShortRunProgressMs = 10000;
constexpr qint64 FirstEmergencyMs = 15000;
constexpr double AllowedGrowth = 0.05;
constexpr int LowestServerPort = 49152;
constexpr int HighestServerPort = 65535;
constexpr int PortAttempts = 200;
constexpr int AnswerEveryMs = 10;
constexpr int StopAttempts = 5;
// The event timer of the transmit PDO that carries the measurements; 0 stops the node's
// read-out.
constexpr int EventTimerSize = 2;
// The interval request that makes the dialog restart its read-out: 1 s.
constexpr quint8 IntervalRequest = 1;
constexpr int StampLength = 10; // "hh:mm:ss  "
constexpr qint64 MsPerSecond = 1000;
constexpr qint64 MsPerMinute = 60 * MsPerSecond;
// The node's shortest read-out interval, which the dialog asks for (its interval spin box
// starts at 1 s); the node's interval scale shortens it.
constexpr double ReadoutIntervalMs = 1000.0;
// Emergencies take turns: a general one, a module one that marks nothing, one that marks.
constexpr int EmergencyKinds = 3;
// The timer that measures how late the event loop runs its timers.
constexpr int LatenessTimerMs = 10;
constexpr qint64 NsPerUs = 1000;
constexpr qint64 UsPerMs = 1000;
// A reset's boot-up takes the node's bootup delay (500 ms); when the dialog's read-out has
// not resumed after this, it will not.
constexpr int ResumeTimeoutMs = 30000;
// Before a client is asked to restart the read-out after a reset: time for the dialog to
// resume it by itself.
constexpr int SelfResumeWaitMs = 3000;
// The MQTT variant. The broker stays away long enough for the publisher's reconnects to back
// off and for its queue to fill with a hundred cycles.
constexpr int BrokerAwayMs = 3000;
constexpr int SubscribeTimeoutMs = 10000;
const char *const SubscriberId = "bsensor-soak-subscriber";
const char *const CycleLeaf = "/cycle";
const char *const DroppedFigure = "bsensor_mqtt_messages_dropped_total";
constexpr int MissingListed = 10;
// The broker keeps the subscriber's session (its subscription and the QoS 1 messages queued
// for it) on disk across its restarts, without a bound on that queue.
const char *const PersistentBrokerConfig = "persistence true\n"
                                           "persistence_location %1/\n"
                                           "max_queued_messages 0\n"
                                           "allow_anonymous true\n";

int freeBusPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

// The data server takes ports from 49152 up; one nobody listens on now.
int freeServerPort()
{
    for (int i = 0; i < PortAttempts; ++i) {
        const int port = int(
            QRandomGenerator::global()->bounded(LowestServerPort, HighestServerPort + 1));
        QTcpServer probe;
        if (probe.listen(QHostAddress::Any, quint16(port)))
            return port;
    }
    return 0;
}

QString procFile(qint64 pid, const char *name)
{
    return pid > 0 ? QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name))
                   : QStringLiteral("/proc/self/%1").arg(QLatin1String(name));
}

// A memory figure of a process (0: this one) in kB from its status file: VmRSS is the
// resident memory now, VmHWM its peak.
long statusKb(const QByteArray &field, qint64 pid = 0)
{
    QFile status(procFile(pid, "status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field) && line.size() > field.size() && line.at(field.size()) == ':')
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

long residentKb(qint64 pid = 0)
{
    return statusKb(QByteArrayLiteral("VmRSS"), pid);
}

long peakResidentKb(qint64 pid = 0)
{
    return statusKb(QByteArrayLiteral("VmHWM"), pid);
}

QString msText(qint64 us)
{
    return QString::number(double(us) / double(UsPerMs), 'f', 1);
}

// User and system time of a process (0: this one) in seconds.
double cpuSeconds(qint64 pid = 0)
{
    QFile stat(procFile(pid, "stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0.0;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which may contain blanks, start after ") ".
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    constexpr int UserTimeField = 11;
    constexpr int SystemTimeField = 12;
    const double ticks = fields.value(UserTimeField).toDouble()
                         + fields.value(SystemTimeField).toDouble();
    return ticks / double(sysconf(_SC_CLK_TCK));
}

QString minutesText(qint64 ms)
{
    return QStringLiteral("%1:%2")
        .arg(ms / MsPerMinute)
        .arg((ms / MsPerSecond) % 60, 2, 10, QLatin1Char('0'));
}

void print(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

} // namespace

void SoakDriver::requestStop()
{
    stopRequested = 1;
}

SoakDriver::SoakDriver(const SoakOptions &options, QObject *parent)
    : QObject(parent), m_options(options)
{
}

SoakDriver::~SoakDriver()
{
    m_clients.reset();
    // The publisher flushes to the broker as the dialog goes.
    m_dialog.reset();
    m_subscriber.reset();
    m_broker.reset();
    m_sim.reset();
    if (m_removeLogDirectory)
        QDir(m_logDirectory).removeRecursively();
}

void SoakDriver::fail(const QString &why)
{
    ++m_failures;
    m_results << QStringLiteral("FAIL ") + why;
    print(QStringLiteral("FAIL ") + why);
}

void SoakDriver::check(bool passed, const QString &what)
{
    const QString line = (passed ? QStringLiteral("PASS ") : QStringLiteral("FAIL ")) + what;
    if (!passed)
        ++m_failures;
    m_results << line;
    print(line);
}

bool SoakDriver::waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() >= timeoutMs || stopRequested)
            return false;
        pause(AnswerEveryMs);
        // The waits of the injections are where the queue fills most.
        sampleQueue();
    }
    return true;
}

void SoakDriver::pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

qint64 SoakDriver::fewestClientFrames() const
{
    qint64 fewest = m_clients->frames(0);
    for (int i = 1; i < SoakClients::Count; ++i)
        fewest = qMin(fewest, m_clients->frames(i));
    return fewest;
}

int SoakDriver::messageCount(const QString &message) const
{
    int count = 0;
    const QStringList lines = m_dialog->ViewDiagnostic->toPlainText().split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (QStringView(line).mid(StampLength).startsWith(message))
            ++count;
    }
    return count;
}

int SoakDriver::run()
{
    print(
        QStringLiteral("bsensor-soak: %1 min, interval scale %2 (a cycle every %3 ms), %4 modules")
            .arg(m_options.minutes)
            .arg(m_options.intervalScale)
            .arg(ReadoutIntervalMs * m_options.intervalScale)
            .arg(ExpectedModules));
    if (setUp()) {
        soak();
        if (drain())
            report();
    }
    if (m_failures > 0 && m_dialog) {
        print(QStringLiteral("diagnostic window:"));
        print(m_dialog->ViewDiagnostic->toPlainText());
    }
    print(QStringLiteral("summary:"));
    for (const QString &line : std::as_const(m_results))
        print(QStringLiteral("  ") + line);
    print(m_failures == 0 ? QStringLiteral("PASS soak")
                          : QStringLiteral("FAIL soak (%1 failures)").arg(m_failures));
    return m_failures == 0 ? 0 : 1;
}

bool SoakDriver::setUp()
{
    const int busPort = freeBusPort();
    const int serverPort = freeServerPort();
    if (busPort == 0 || serverPort == 0) {
        fail(QStringLiteral("no free TCP port"));
        return false;
    }
    const QString channel = QStringLiteral("virtualcan:tcp://127.0.0.1:%1/can0").arg(busPort);

    // The node's process hosts the bus: it has to be there before the dialog opens it.
    m_sim = std::make_unique<SimProcess>(m_options.simProgram);
    QString error;
    QStringList arguments = {
        QStringLiteral("--channel"),        channel,
        QStringLiteral("--layout"),         m_options.layout,
        QStringLiteral("--interval-scale"), QString::number(m_options.intervalScale)};
    if (m_options.heartbeatMs > 0)
        arguments << QStringLiteral("--heartbeat") << QString::number(m_options.heartbeatMs);
    if (!m_sim->start(arguments, &error, StartTimeoutMs)) {
        fail(error);
        return false;
    }
    print(QStringLiteral("dtrx-sim (pid %1) hosts %2").arg(m_sim->processId()).arg(channel));

    qputenv("BSENSOR_CAN_CHANNELS", channel.toUtf8());
    m_dialog = std::make_unique<VorezuveDerare>(nullptr, nullptr, false);
    if (m_options.showWindow)
        m_dialog->show();
    if (m_dialog->port()->description().startsWith(QLatin1String("###"))) {
        fail(QStringLiteral("CAN port: ") + m_dialog->port()->description());
        return false;
    }

    m_dialog->PushButtonStartStopServer->click();
    m_dialog->SpinBoxServerPortNo->setValue(serverPort);
    m_dialog->PushButtonStartStopServer->click();
    if (!m_dialog->session()->tcpService()->server() || !m_dialog->session()->tcpService()->server()->isListening()) {
        fail(QStringLiteral("the data server does not listen on port %1").arg(serverPort));
        return false;
    }

    QElapsedTimer readTime;
    readTime.start();
    // The read runs from the event loop; the window shows it as it ends.
    BenchSession::readConfig(*m_dialog->session());
    print(QStringLiteral("configuration read in %1 ms").arg(readTime.elapsed()));
    if (!m_dialog->session()->config().configValid || m_dialog->session()->config().totalModules != ExpectedModules) {
        fail(QStringLiteral("configuration read: valid %1, %2 modules; diagnostics:\n%3")
                 .arg(m_dialog->session()->config().configValid)
                 .arg(m_dialog->session()->config().totalModules)
                 .arg(m_dialog->ViewDiagnostic->toPlainText()));
        return false;
    }
    m_dialog->CheckBoxPullMode->setChecked(false);

    if (!openLog())
        return false;
    if (m_options.mqttRestartEverySeconds > 0 && !startMqtt())
        return false;

    for (int s = 0; s < MaxStrings; ++s) {
        for (int j = 0; j < m_dialog->session()->config().storedCount(s); ++j)
            m_addresses << m_dialog->session()->config().moduleAddress[s][j];
    }
    m_clients = std::make_unique<SoakClients>();
    const int opened = messageCount(QStringLiteral("TCP connection opened"));
    if (!m_clients->connectAll(quint16(serverPort), m_addresses, ConnectTimeoutMs, &error)) {
        fail(error);
        return false;
    }
    if (!waitUntil(
            [&] {
                return messageCount(QStringLiteral("TCP connection opened"))
                       == opened + SoakClients::Count;
            },
            ConnectTimeoutMs)) {
        fail(QStringLiteral("the dialog did not report three TCP connections"));
        return false;
    }
    m_log = std::make_unique<LogTail>(m_logPath, ExpectedModules);
    return true;
}

// Through the real log button: the file dialog and, for an existing file, the question
// are answered by a timer, as an operator would.
bool SoakDriver::openLog()
{
    if (m_options.logDirectory.isEmpty()) {
        QTemporaryDir directory(QDir::tempPath() + QStringLiteral("/bsensor-soak-XXXXXX"));
        directory.setAutoRemove(false);
        m_logDirectory = directory.path();
        m_removeLogDirectory = !m_options.keepLog;
    } else {
        m_logDirectory = m_options.logDirectory;
        QDir().mkpath(m_logDirectory);
    }
    m_logPath = QDir(m_logDirectory).filePath(QStringLiteral("soak.log"));

    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [this] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *files = qobject_cast<QFileDialog *>(modal)) {
            // selectFile() leaves the name field alone while it has the focus, and an empty
            // field makes accept() only change the directory: fill the field itself.
            files->selectFile(m_logPath);
            if (auto *field = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
                field->setText(m_logPath);
            static_cast<QDialog *>(files)->accept();
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            for (QAbstractButton *button : box->buttons()) {
                if (button->text() == QLatin1String("Overwrite"))
                    button->click();
            }
        }
    });
    answer.start(AnswerEveryMs);
    m_dialog->PushButtonStartStopLog->click();
    answer.stop();
    if (!m_dialog->session()->logFile()->file().isOpen()) {
        fail(QStringLiteral("the log %1 did not open").arg(m_logPath));
        return false;
    }
    print(QStringLiteral("log: %1 (opened through the log button)").arg(m_logPath));
    return true;
}

void SoakDriver::soak()
{
    m_durationMs = qint64(m_options.minutes * double(MsPerMinute));
    m_firstSampleMs = qMin(FirstSampleMs, m_durationMs / 2);
    m_bootupAtMs = m_durationMs / 3;
    m_resetAtMs = 2 * m_durationMs / 3;
    m_nextEmergencyMs = qMin(FirstEmergencyMs, m_durationMs / 4);
    m_progressEveryMs = m_durationMs <= ShortRunMs ? ShortRunProgressMs : ProgressEveryMs;
    m_nextProgressMs = m_progressEveryMs;
    m_nextPeriodicResetMs = qint64(m_options.resetEverySeconds) * MsPerSecond;
    if (m_options.heartbeatMs > 0) {
        const QByteArray limit = qgetenv("BSENSOR_CANLIB_QUEUE_LIMIT");
        print(
            QStringLiteral("heartbeat every %1 ms, CAN receive queue limit %2")
                .arg(m_options.heartbeatMs)
                .arg(limit.isEmpty() ? QStringLiteral("the default") : QString::fromLatin1(limit)));
    }

    m_latenessTimer = new QTimer(this);
    m_latenessTimer->setTimerType(Qt::PreciseTimer);
    connect(m_latenessTimer, &QTimer::timeout, this, &SoakDriver::measureLateness);
    m_latenessClock.start();
    m_latenessTimer->start(LatenessTimerMs);

    m_rssStartKb = residentKb();
    m_simRssStartKb = residentKb(m_sim->processId());
    m_dialog->PushButtonStartStopReadout->click();
    if (!m_dialog->PushButtonStartStopReadout->isChecked())
        fail(QStringLiteral("the read-out did not start"));
    m_clock.start();
    while (m_clock.elapsed() < m_durationMs && m_sim->isRunning() && !stopRequested) {
        pause(TickMs);
        tick(m_clock.elapsed());
    }
    // A broker away at the end comes back for the rest of the queue.
    if (m_brokerDown)
        restartBroker(m_clock.elapsed());
    if (stopRequested)
        fail(QStringLiteral("interrupted after %1").arg(minutesText(m_clock.elapsed())));
    if (!m_sim->isRunning())
        fail(QStringLiteral("dtrx-sim ended during the soak:\n") + m_sim->output());
}

void SoakDriver::sampleQueue()
{
    if (!m_dialog)
        return;
    if (const auto *port = dynamic_cast<const KvaserCanPort *>(m_dialog->port())) {
        unsigned queued = 0;
        canlibReceiveQueueInfo(port->handle(), &queued, &m_droppedFrames);
        m_maxQueued = qMax(m_maxQueued, queued);
    }
}

void SoakDriver::tick(qint64 elapsedMs)
{
    m_log->update();
    sampleQueue();
    // The reference comes after the boot-up: its configuration read holds the GUI thread for
    // a second or two while the node goes on sending, and the CAN layer's receive queue grows to
    // hold those frames once (a bounded high-water mark, about 2 MB at this rate). Growth after
    // that is what would go on for weeks.
    if (m_rssFirstKb == 0 && m_bootupDone && elapsedMs >= m_firstSampleMs) {
        m_firstSampleMs = elapsedMs;
        m_rssFirstKb = residentKb();
    }
    if (elapsedMs >= m_nextEmergencyMs) {
        injectEmergency();
        m_nextEmergencyMs += qint64(m_options.emergencyEverySeconds) * MsPerSecond;
    }
    if (!m_bootupDone && elapsedMs >= m_bootupAtMs) {
        m_bootupDone = true;
        injectBootup();
    }
    // The periodic resets take the place of the single one.
    if (m_options.resetEverySeconds == 0 && !m_resetDone && elapsedMs >= m_resetAtMs) {
        m_resetDone = true;
        injectReset();
    }
    if (m_options.resetEverySeconds > 0 && !m_periodicResetsStopped
        && elapsedMs >= m_nextPeriodicResetMs) {
        injectPeriodicReset();
        m_nextPeriodicResetMs = m_clock.elapsed()
                                + qint64(m_options.resetEverySeconds) * MsPerSecond;
    }
    // The flood comes after the memory reference, so that what it leaves behind counts.
    if (m_options.floodRate > 0 && !m_floodDone && !m_flooding && m_rssFirstKb > 0)
        startFlood();
    if (m_flooding) {
        m_floodPeakRssKb = qMax(m_floodPeakRssKb, residentKb());
        if (m_clock.elapsed() >= m_floodEndMs)
            endFlood();
    }
    if (m_broker && !m_brokerFailed) {
        if (m_brokerDown && elapsedMs >= m_brokerBackAtMs) {
            restartBroker(elapsedMs);
        } else if (!m_brokerDown && elapsedMs >= m_nextBrokerStopMs) {
            m_broker->stop();
            m_brokerDown = true;
            m_brokerBackAtMs = elapsedMs + BrokerAwayMs;
            m_nextBrokerStopMs += qint64(m_options.mqttRestartEverySeconds) * MsPerSecond;
            print(QStringLiteral("MQTT broker stopped at %1").arg(minutesText(elapsedMs)));
        }
    }
    if (elapsedMs >= m_nextProgressMs) {
        progress(elapsedMs);
        m_nextProgressMs += m_progressEveryMs;
    }
}

void SoakDriver::progress(qint64 elapsedMs)
{
    SimStats stats;
    m_sim->stats(&stats);
    print(QStringLiteral(
              "[%1] node cycles %2, log records %3, client frames %4/%5/%6, "
              "CAN queue max %7, RSS %8 kB (dtrx-sim %9 kB), CPU s: soak %10, dtrx-sim %11")
              .arg(minutesText(elapsedMs))
              .arg(stats.cyclesSent)
              .arg(m_log->records())
              .arg(m_clients->frames(0))
              .arg(m_clients->frames(1))
              .arg(m_clients->frames(2))
              .arg(m_maxQueued)
              .arg(residentKb())
              .arg(residentKb(m_sim->processId()))
              .arg(cpuSeconds(), 0, 'f', 0)
              .arg(cpuSeconds(m_sim->processId()), 0, 'f', 0));
}

void SoakDriver::injectEmergency()
{
    const int address = m_addresses.at(m_emergenciesSent % m_addresses.size());
    QString command;
    switch (m_emergencyKind++ % EmergencyKinds) {
    case 0:
        command = QStringLiteral("emcy 1000 01 02 03 04 05 06");
        break;
    case 1:
        command = QStringLiteral("module-emcy %1 55").arg(address); // reported, marks nothing
        break;
    default:
        command = QStringLiteral("module-emcy %1 51").arg(address);
        break;
    }
    const QString reply = m_sim->command(command);
    if (reply.endsWith(QLatin1String("emergency sent")))
        ++m_emergenciesSent;
    else
        fail(QStringLiteral("\"%1\" answered \"%2\"").arg(command, reply));
}

// A boot-up message alone (the node did not reset): the dialog reads the table again while
// the read-out goes on.
void SoakDriver::injectBootup()
{
    const int bootups = messageCount(QStringLiteral("###BOOTUP message received"));
    const int reads = messageCount(QStringLiteral("B-sensor configuration read"));
    const QString reply = m_sim->command(QStringLiteral("bootup"));
    QElapsedTimer readTime;
    readTime.start();
    const bool seen = waitUntil(
        [&] {
            return messageCount(QStringLiteral("###BOOTUP message received")) > bootups
                   && messageCount(QStringLiteral("B-sensor configuration read")) > reads;
        },
        BootupTimeoutMs);
    check(seen, QStringLiteral("boot-up at %1 (%2): reported, configuration read again while the "
                               "read-out ran (%3 ms)")
                    .arg(minutesText(m_clock.elapsed()), reply)
                    .arg(readTime.elapsed()));
}

// A reset of the node, as a power dip or another master would cause: it boots, its
// read-out stops, the dialog reads the table again, and a client's interval request makes
// the dialog start the read-out anew.
void SoakDriver::injectReset()
{
    const int bootups = messageCount(QStringLiteral("###BOOTUP message received"));
    const int reads = messageCount(QStringLiteral("B-sensor configuration read"));
    const int settings = messageCount(QStringLiteral("TCP request for setting"));
    const QString when = minutesText(m_clock.elapsed());
    if (!m_dialog->nodeHandle()->sendNmt(CanOpenNode::NmtResetNode)) {
        fail(QStringLiteral("the NMT reset could not be sent"));
        return;
    }
    const bool booted = waitUntil(
        [&] {
            return messageCount(QStringLiteral("###BOOTUP message received")) > bootups
                   && messageCount(QStringLiteral("B-sensor configuration read")) > reads;
        },
        BootupTimeoutMs);
    // A dialog that resumes the read-out after the node's boot-up needs no request; one
    // that does not gets it from a client.
    SimStats running;
    const bool resumedByItself = waitUntil(
        [&] { return m_sim->stats(&running) && running.eventTimerSeconds > 0; }, SelfResumeWaitMs);
    bool restarted = resumedByItself;
    if (!resumedByItself) {
        m_clients->sendRequest(0, IntervalRequest);
        restarted =
            waitUntil(
                [&] { return messageCount(QStringLiteral("TCP request for setting")) > settings; },
                BootupTimeoutMs)
            && waitUntil([&] { return m_sim->stats(&running) && running.eventTimerSeconds > 0; },
                         BootupTimeoutMs);
    }
    check(
        booted && restarted,
        QStringLiteral("node reset at %1: boot-up reported, configuration read, node's read-out %2 "
                       "(event timer %3 s)")
            .arg(when, resumedByItself ? QStringLiteral("resumed by the dialog")
                                       : QStringLiteral("restarted by a client's interval request"))
            .arg(running.eventTimerSeconds));
}

// A reset of the node through its own command line, as often as asked: the node's read-out
// stops, and the dialog has to resume it after the boot-up by itself. Until then the node
// sends nothing, so what the log and the clients hold then is all they will ever get of the
// cycles before the reset.
void SoakDriver::injectPeriodicReset()
{
    SoakReset reset;
    reset.atMs = m_clock.elapsed();
    const QString reply = m_sim->command(QStringLiteral("reset"));
    SimStats before;
    if (reply != QLatin1String("reset node") || !m_sim->stats(&before)) {
        fail(QStringLiteral("reset %1 at %2: \"reset\" answered \"%3\"")
                 .arg(m_resets.size() + 1)
                 .arg(minutesText(reset.atMs), reply));
        m_periodicResetsStopped = true;
        return;
    }
    QElapsedTimer silence;
    silence.start();
    reset.cyclesBefore = before.cyclesSent;
    qint64 records = 0;
    qint64 clientFrames = 0;
    SimStats now;
    reset.resumed = waitUntil(
        [&] {
            // Read before the node is asked: while it has not resumed, everything the log
            // and the clients hold is from before the reset.
            m_log->update();
            const qint64 recordsNow = m_log->records();
            const qint64 clientsNow = fewestClientFrames();
            if (!m_sim->stats(&now))
                return false;
            if (now.cyclesSent > before.cyclesSent)
                return true;
            records = recordsNow;
            clientFrames = clientsNow;
            return false;
        },
        ResumeTimeoutMs);
    reset.silentMs = silence.elapsed();
    const double periodMs = ReadoutIntervalMs * m_options.intervalScale;
    reset.cyclesNotSent = qMax<qint64>(0, qRound64(double(reset.silentMs) / periodMs) - 1);
    reset.lostByLog = reset.cyclesBefore - records;
    reset.lostByClients = reset.cyclesBefore - clientFrames;
    m_resets.append(reset);
    const int number = int(m_resets.size());
    if (!reset.resumed) {
        fail(QStringLiteral(
                 "reset %1 at %2: the read-out did not resume within %3 s (node %4, event "
                 "timer %5 s)")
                 .arg(number)
                 .arg(minutesText(reset.atMs))
                 .arg(ResumeTimeoutMs / MsPerSecond)
                 .arg(now.state)
                 .arg(now.eventTimerSeconds));
        m_periodicResetsStopped = true;
        return;
    }
    print(QStringLiteral(
              "reset %1 at %2: %3 cycles before it; %4 ms without a cycle, about %5 cycles "
              "not sent while rebooting; lost by the program: %6 in the log, %7 at a client")
              .arg(number)
              .arg(minutesText(reset.atMs))
              .arg(reset.cyclesBefore)
              .arg(reset.silentMs)
              .arg(reset.cyclesNotSent)
              .arg(reset.lostByLog)
              .arg(reset.lostByClients));
}

void SoakDriver::startFlood()
{
    SimStats stats;
    m_sim->stats(&stats);
    m_log->update();
    m_floodDone = true;
    // The flood starts when the node reads the command, and its first bursts may hold this
    // thread up before the answer is read: the measurement starts here.
    m_flooding = true;
    m_floodStartMs = m_clock.elapsed();
    m_floodEndMs = m_floodStartMs + qint64(m_options.floodSeconds) * MsPerSecond;
    m_floodStartCycles = stats.cyclesSent;
    m_floodStartRecords = m_log->records();
    m_floodStartEmergencies = stats.floodEmergencies;
    m_floodPeakRssKb = residentKb();
    const QString command =
        QStringLiteral("flood %1 %2").arg(m_options.floodRate).arg(m_options.floodSeconds);
    const QString reply = m_sim->command(command);
    if (!reply.startsWith(QLatin1String("flood of"))) {
        m_flooding = false;
        fail(QStringLiteral("\"%1\" answered \"%2\"").arg(command, reply));
        return;
    }
    print(QStringLiteral("flood from %1 (answered at %2): %3")
              .arg(minutesText(m_floodStartMs), minutesText(m_clock.elapsed()), reply));
}

void SoakDriver::endFlood()
{
    m_flooding = false;
    SimStats stats;
    m_sim->stats(&stats);
    m_log->update();
    m_floodCycles = stats.cyclesSent - m_floodStartCycles;
    m_floodRecords = m_log->records() - m_floodStartRecords;
    m_floodEmergencies = stats.floodEmergencies - m_floodStartEmergencies;
    m_floodPeakRssKb = qMax(m_floodPeakRssKb, residentKb());
    print(QStringLiteral("flood over at %1: node sent %2 emergencies and %3 cycles, the log got %4 "
                         "cycles; worst event-loop lateness %5 ms; RSS at most %6 kB")
              .arg(minutesText(m_clock.elapsed()))
              .arg(m_floodEmergencies)
              .arg(m_floodCycles)
              .arg(m_floodRecords)
              .arg(msText(m_worstFloodLatenessUs))
              .arg(m_floodPeakRssKb));
}

void SoakDriver::measureLateness()
{
    const qint64 lateUs = m_latenessClock.nsecsElapsed() / NsPerUs
                          - qint64(LatenessTimerMs) * UsPerMs;
    m_latenessClock.restart();
    m_worstLatenessUs = qMax(m_worstLatenessUs, lateUs);
    if (m_flooding)
        m_worstFloodLatenessUs = qMax(m_worstFloodLatenessUs, lateUs);
}

// The node stops sending (the request stopReadout() makes, while the dialog keeps
// polling so that nothing sent stays unread); then everything sent has to arrive.
bool SoakDriver::drain()
{
    if (m_latenessTimer)
        m_latenessTimer->stop();
    if (m_flooding) {
        m_sim->command(QStringLiteral("flood off"));
        endFlood();
    }
    SimStats stats;
    for (int attempt = 0; attempt < StopAttempts; ++attempt) {
        m_dialog->nodeHandle()->sdoDownload(ObjectIndex::TxPdo4Communication,
                                            ObjectIndex::PdoEventTimerSub, EventTimerSize, 0,
                                            m_dialog->session()->operationTimeouts().sdoMs);
        if (m_sim->stats(&stats) && stats.eventTimerSeconds == 0)
            break;
    }
    if (stats.eventTimerSeconds != 0) {
        fail(QStringLiteral("the node's read-out could not be stopped"));
        return false;
    }
    m_cyclesSent = stats.cyclesSent;
    m_simWriteFailures = stats.writeFailures;
    if (m_subscriber)
        drainMqtt();
    waitUntil(
        [&] {
            m_log->update();
            bool done = m_log->records() >= m_cyclesSent;
            for (int i = 0; i < SoakClients::Count; ++i)
                done = done && m_clients->frames(i) >= m_cyclesSent;
            return done;
        },
        DrainTimeoutMs);
    // Anything late would show up as more than was sent.
    pause(TickMs);
    m_log->update();
    m_rssEndKb = residentKb();
    m_simRssEndKb = residentKb(m_sim->processId());
    if (const auto *port = dynamic_cast<const KvaserCanPort *>(m_dialog->port()))
        canlibReceiveQueueInfo(port->handle(), nullptr, &m_droppedFrames);
    return true;
}

void SoakDriver::report()
{
    const qint64 records = m_log->records();
    print(QStringLiteral("duration %1 min, cycle every %2 ms: node sent %3 cycles, log %4 records "
                         "(%5 MB), client frames %6/%7/%8")
              .arg(minutesText(m_clock.elapsed()))
              .arg(ReadoutIntervalMs * m_options.intervalScale)
              .arg(m_cyclesSent)
              .arg(records)
              .arg(double(m_log->bytesRead()) / 1e6, 0, 'f', 1)
              .arg(m_clients->frames(0))
              .arg(m_clients->frames(1))
              .arg(m_clients->frames(2)));
    print(QStringLiteral("RSS: start %1 kB, after %2 %3 kB, end %4 kB; dtrx-sim %5 kB -> %6 kB; "
                         "CAN receive queue at most %7 frames; CPU s: soak %8, dtrx-sim %9")
              .arg(m_rssStartKb)
              .arg(minutesText(m_firstSampleMs))
              .arg(m_rssFirstKb)
              .arg(m_rssEndKb)
              .arg(m_simRssStartKb)
              .arg(m_simRssEndKb)
              .arg(m_maxQueued)
              .arg(cpuSeconds(), 0, 'f', 0)
              .arg(cpuSeconds(m_sim->processId()), 0, 'f', 0));

    check(m_cyclesSent > 0 && records == m_cyclesSent,
          QStringLiteral("log: %1 records for %2 cycles sent").arg(records).arg(m_cyclesSent));
    check(m_log->badRecords() == 0 && m_log->partialBytes() == 0,
          QStringLiteral("log lines: %1 not listing %2 modules, %3 bytes of an unfinished line")
              .arg(m_log->badRecords())
              .arg(ExpectedModules)
              .arg(m_log->partialBytes()));
    for (int i = 0; i < SoakClients::Count; ++i) {
        check(
            m_clients->frames(i) == m_cyclesSent && m_clients->badFrames(i) == 0
                && m_clients->pendingBytes(i) == 0 && m_clients->isConnected(i),
            QStringLiteral("client %1: %2 frames for %3 cycles, %4 with wrong addresses, %5 bytes "
                           "left over, %6")
                .arg(i + 1)
                .arg(m_clients->frames(i))
                .arg(m_cyclesSent)
                .arg(m_clients->badFrames(i))
                .arg(m_clients->pendingBytes(i))
                .arg(m_clients->isConnected(i) ? QStringLiteral("connected")
                                               : QStringLiteral("disconnected")));
    }
    print(QStringLiteral("event loop: worst lateness of a %1 ms timer %2 ms; peak RSS %3 kB")
              .arg(LatenessTimerMs)
              .arg(msText(m_worstLatenessUs))
              .arg(peakResidentKb()));
    if (m_options.resetEverySeconds > 0) {
        qint64 notSent = 0;
        qint64 lost = 0;
        bool allResumed = !m_resets.isEmpty();
        for (const SoakReset &reset : std::as_const(m_resets)) {
            // A reset after which nothing came back has no end to measure the silence by.
            if (reset.resumed)
                notSent += reset.cyclesNotSent;
            lost += qMax(reset.lostByLog, reset.lostByClients);
            allResumed = allResumed && reset.resumed;
        }
        check(allResumed && lost == 0,
              QStringLiteral(
                  "resets: %1 every %2 s, %3; about %4 cycles not sent by the rebooting node, "
                  "%5 lost by the program")
                  .arg(m_resets.size())
                  .arg(m_options.resetEverySeconds)
                  .arg(allResumed ? QStringLiteral("the read-out resumed by itself after each")
                                  : QStringLiteral("the read-out did not resume after one"))
                  .arg(notSent)
                  .arg(lost));
    }
    if (m_options.floodRate > 0) {
        check(
            m_floodDone && m_floodEmergencies > 0 && m_floodRecords > 0,
            QStringLiteral("flood: %1 a second for %2 s: %3 emergencies sent, %4 cycles completed "
                           "(node sent %5), worst event-loop lateness %6 ms, RSS at most %7 kB")
                .arg(m_options.floodRate)
                .arg(m_options.floodSeconds)
                .arg(m_floodEmergencies)
                .arg(m_floodRecords)
                .arg(m_floodCycles)
                .arg(msText(m_worstFloodLatenessUs))
                .arg(m_floodPeakRssKb));
    }
    check(
        m_droppedFrames == 0 && m_simWriteFailures == 0,
        QStringLiteral("CAN: %1 frames dropped at the receive queue, %2 write failures at the node")
            .arg(m_droppedFrames)
            .arg(m_simWriteFailures));
    if (m_subscriber)
        reportMqtt();
    const int reported = messageCount(QStringLiteral("###EMERGENCY message received"));
    if (m_options.floodRate > 0) {
        // How a flood's lines are reported (each, or folded) is the dialog's business; the
        // lines are counted, not judged.
        print(QStringLiteral("emergencies: %1 injected and %2 in the flood sent, %3 lines reported")
                  .arg(m_emergenciesSent)
                  .arg(m_floodEmergencies)
                  .arg(reported));
    } else {
        check(reported == m_emergenciesSent, QStringLiteral("emergencies: %1 sent, %2 reported")
                                                 .arg(m_emergenciesSent)
                                                 .arg(reported));
    }
    const double growth = m_rssFirstKb > 0
                              ? double(m_rssEndKb - m_rssFirstKb) / double(m_rssFirstKb)
                              : 1.0;
    check(m_rssFirstKb > 0 && growth <= AllowedGrowth,
          QStringLiteral("memory: RSS %1 kB after %2, %3 kB at the end (%4%5 %)")
              .arg(m_rssFirstKb)
              .arg(minutesText(m_firstSampleMs))
              .arg(m_rssEndKb)
              .arg(growth >= 0 ? QStringLiteral("+") : QString())
              .arg(100.0 * growth, 0, 'f', 1));

    m_clients->disconnectAll();
    m_dialog->quit();
}

// A local broker that keeps its sessions on disk, a subscriber with a persistent session on
// the node's cycle topic, and the publisher on the dialog's pipeline, all before the read-out
// starts.
bool SoakDriver::startMqtt()
{
    m_brokerFolder = std::make_unique<QTemporaryDir>(QDir::tempPath()
                                                     + QStringLiteral("/bsensor-soak-mqtt-XXXXXX"));
    const int port = freeBusPort();
    if (!m_brokerFolder->isValid() || port == 0) {
        fail(QStringLiteral("no folder or no free port for the MQTT broker"));
        return false;
    }
    m_broker = std::make_unique<LocalBroker>(
        m_brokerFolder->path(), port,
        QString::fromLatin1(PersistentBrokerConfig).arg(m_brokerFolder->path()));
    if (!m_broker->start()) {
        fail(QStringLiteral("the MQTT broker did not start on port %1").arg(port));
        return false;
    }
    MqttSettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = port;
    m_cycleTopic = (settings.prefixFor(m_dialog->nodeHandle()->nodeID()) + QLatin1String(CycleLeaf))
                       .toUtf8();
    m_subscriber = std::make_unique<SoakSubscriber>(QByteArray(SubscriberId), m_cycleTopic);
    QString error;
    if (!m_subscriber->connect(port, &error)) {
        fail(error);
        return false;
    }
    if (!waitUntil([&] { return m_subscriber->subscriptions() > 0; }, SubscribeTimeoutMs)) {
        fail(QStringLiteral("the MQTT subscriber did not subscribe to %1")
                 .arg(QString::fromUtf8(m_cycleTopic)));
        return false;
    }
    connect(m_dialog->cyclePipeline(), &CyclePipeline::cyclePublished, this,
            [this](const CompletedCycle &cycle) { m_lastCycleSequence = cycle.sequence; },
            Qt::QueuedConnection);
    m_dialog->cyclePipeline()->addOutput(new MqttPublisher(settings));
    m_nextBrokerStopMs = qint64(m_options.mqttRestartEverySeconds) * MsPerSecond;
    print(QStringLiteral("MQTT: broker on 127.0.0.1:%1 (sessions kept in %2), subscriber on %3 "
                         "with a persistent session; restarts every %4 s")
              .arg(port)
              .arg(m_brokerFolder->path(), QString::fromUtf8(m_cycleTopic))
              .arg(m_options.mqttRestartEverySeconds));
    return true;
}

void SoakDriver::restartBroker(qint64 elapsedMs)
{
    m_brokerDown = false;
    if (!m_broker->start()) {
        m_brokerFailed = true;
        fail(QStringLiteral("the MQTT broker did not come back at %1").arg(minutesText(elapsedMs)));
        return;
    }
    ++m_brokerRestarts;
    print(QStringLiteral("MQTT broker back at %1 (restart %2)")
              .arg(minutesText(m_clock.elapsed()))
              .arg(m_brokerRestarts));
}

// After the node stopped: every cycle the dialog completed has to reach the subscriber.
void SoakDriver::drainMqtt()
{
    const auto countMissing = [this] {
        const SoakSubscriber::Figures seen = m_subscriber->figures();
        if (seen.first == 0)
            return qint64(-1);
        qint64 count = 0;
        m_mqttMissingListed = m_subscriber->missing(seen.first, qint64(m_lastCycleSequence),
                                                    MissingListed, &count);
        return count;
    };
    waitUntil(
        [&] {
            m_mqttMissing = countMissing();
            return m_mqttMissing == 0
                   && m_subscriber->figures().highest >= qint64(m_lastCycleSequence);
        },
        DrainTimeoutMs);
    // Duplicates that come late count too.
    pause(TickMs);
    m_mqttMissing = countMissing();
}

void SoakDriver::reportMqtt()
{
    const SoakSubscriber::Figures seen = m_subscriber->figures();
    double dropped = -1;
    for (const OutputMetrics::Entry &entry : m_dialog->cyclePipeline()->metrics()->entries()) {
        if (entry.name == QLatin1String(DroppedFigure))
            dropped = entry.value;
    }
    QStringList listed;
    for (const qint64 seq : std::as_const(m_mqttMissingListed))
        listed << QString::number(seq);
    check(m_mqttMissing == 0 && dropped == 0 && !m_brokerFailed,
          QStringLiteral("MQTT: %1 broker restarts every %2 s (%3 sessions resumed); subscriber "
                         "got seq %4 to %5 of %6 cycles completed in %7 messages, %8 duplicates, "
                         "%9 missing%10; publisher dropped %11")
              .arg(m_brokerRestarts)
              .arg(m_options.mqttRestartEverySeconds)
              .arg(m_subscriber->sessionsResumed())
              .arg(seen.first)
              .arg(seen.highest)
              .arg(m_lastCycleSequence)
              .arg(seen.messages)
              .arg(seen.duplicates)
              .arg(m_mqttMissing)
              .arg(listed.isEmpty() ? QString()
                                    : QStringLiteral(" (") + listed.join(QStringLiteral(", "))
                                          + QStringLiteral(")"))
              .arg(dropped));
    if (seen.unreadable > 0)
        fail(QStringLiteral("MQTT: %1 cycle messages without a sequence number")
                 .arg(seen.unreadable));
}
