// The program's command line and its life as a service: options refused before anything
// starts, options that reach the session and the window, and the orderly end on a termination
// signal.
#include "commandlineoptions.h"
#include "dataframe.h"
#include "dialogfixture.h"
#include "myserversocket.h"
#include "myspinbox.h"
#include "objectindex.h"
#include "vorezuvederare.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {
// The exit code the program must give when it refuses its arguments; a run that started and was
// killed reports -1 instead, so it can never match.
constexpr int ExitBadArguments = 2;
// Bound on any wait for a child process: finishing after refused arguments or a signal, and
// connecting to the data service.
constexpr int QuickExitMs = 30000;
// At least this many whole records must be in the log before the test acts, so the program is
// known to be cycling steadily and not just starting.
constexpr int RecordsBeforeSignal = 3;
// How long to poll for log lines, a connection or a renamed file to grow before giving up.
constexpr int RecordWaitMs = 30000;
// Real milliseconds per event-timer millisecond: with --interval 1, a cycle every 100 ms.
constexpr double FastCycles = 0.1;

// The window program's path, given by the build; runProgram and hangupReopensTheLog start it.
const QString Program = QStringLiteral(BSENSOR_MONITOR_PATH);

// What runProgram saw: finished is false when the program was still running at the deadline and
// had to be killed.
struct Run
{
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the program and waits up to QuickExitMs. A program that keeps running is killed, so one
// that starts instead of refusing its arguments cannot hang the test.
Run runProgram(const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(Program, arguments);
    Run run;
    run.finished = process.waitForFinished(QuickExitMs);
    if (!run.finished) {
        // The second wait reaps the killed process, so its exit status and output can be read
        // below.
        process.kill();
        process.waitForFinished();
    }
    // A killed or crashed program gives -1 here, because its exit code means nothing; only a
    // normal exit gives the program's own code.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Output is read only after the process has ended, so both channels hold everything it wrote.
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// Counts newline characters, so a record still being written is not counted. A file that does not
// exist yet counts as 0, which lets tests poll before the program has created its log.
int lineCount(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return int(file.readAll().count('\n'));
}

// The first element stands for the program name, as in an argument vector; the arguments proper
// follow it. A refusal by parse or check ends the whole test run through qFatal, so callers pass
// only valid options.
CommandLineOptions checkedOptions(const QStringList &arguments)
{
    CommandLineOptions options;
    if (options.parse(QStringList{QStringLiteral("bsensor-monitor")} + arguments)
            != CommandLineOptions::Outcome::Run
        || !options.check(CommandLineOptions::Limits::standard()))
        qFatal("options refused: %s", qPrintable(options.errorText));
    return options;
}

// First checks that the layout's spin boxes accept exactly the ranges of Limits::standard(). If
// they differed, an option the command line accepts could be one the window cannot show.
CommandLineOptions checkedOptions(const QStringList &arguments, const VorezuveDerareBase &layout)
{
    // The command line accepts what the window's entries accept.
    const CommandLineOptions::Limits limits = CommandLineOptions::Limits::standard();
    if (layout.SpinBoxNodeID->minimum() != limits.nodeIdMin
        || layout.SpinBoxNodeID->maximum() != limits.nodeIdMax
        || layout.SpinBoxInterval->minimum() != limits.intervalMin
        || layout.SpinBoxInterval->maximum() != limits.intervalMax
        || layout.SpinBoxServerPortNo->minimum() != limits.portMin
        || layout.SpinBoxServerPortNo->maximum() != limits.portMax)
        qFatal("the window's entries and the command line accept different ranges");
    return checkedOptions(arguments);
}

// A session as the program makes one for the options: on the port and with the access they
// give, which may be the defaults.
std::unique_ptr<MonitorSession> sessionFor(const CommandLineOptions &options)
{
    // When no port was given, a free one is used, so the session never binds the data service's
    // default port during the test.
    const int port = options.port == CommandLineOptions::NotGiven ? fixture::freeServerPort()
                                                                  : options.port;
    return fixture::makeSessionOn(nullptr, OperationTimeouts(), port, options.access);
}
} // namespace

// Runs the program as a child process for argument handling and signals. Options are also applied
// in-process to a session and to a dialog.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void badValueStartsNothing_data();
    void badValueStartsNothing();
    void helpAndVersionNeedNoDisplay_data();
    void helpAndVersionNeedNoDisplay();
    void optionsReachTheSession();
    void optionsReachTheWindow();
    void noOptionsKeepTheWindowsDefaults();
    void logModes_data();
    void logModes();
    void signalEndsInOrder_data();
    void signalEndsInOrder();
    void hangupReopensTheLog();

private:
    // The environment every child process gets; built fresh for each run from the system one.
    QProcessEnvironment environment() const;

    // Holds every log, the runtime folder and the data folder of the child processes;
    // QTemporaryDir removes it with the test object.
    QTemporaryDir m_dir;
    // One CAN channel for the whole test, set in initTestCase. The child programs and the
    // in-process node meet on it.
    QString m_channel;
};

// The channel is also put into this process's own environment, so code that reads the variable
// here finds the same channel the children get.
void TestCli::initTestCase()
{
    // Every path below is built inside this folder, so nothing can run without it.
    QVERIFY(m_dir.isValid());
    m_channel = fixture::channelForPort(fixture::freeTcpPort());
    qputenv("BSENSOR_CAN_CHANNELS", m_channel.toLatin1());
}

QProcessEnvironment TestCli::environment() const
{
    // Starting from the system environment keeps variables such as PATH for the child.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Lets the window program run with no display; helpAndVersionNeedNoDisplay removes this again
    // on purpose.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Keeps Qt's note about a missing runtime folder out of standard error.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
    // The program's archive goes there too, not into the user's home.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.path());
    // Points the child at the test's channel, not at any real CAN hardware.
    environment.insert(QStringLiteral("BSENSOR_CAN_CHANNELS"), m_channel);
    return environment;
}

// Each row gives arguments that must be refused and the start of the one error line expected for
// them.
void TestCli::badValueStartsNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    // A log path inside a folder that is never created, so opening it for writing must fail.
    const QString missingFolderLog = m_dir.filePath(QStringLiteral("no/such/folder.log"));
    QTest::newRow("node ID too high")
        << QStringList{"--node-id", "300"} << "--node-id: 300 is not a node ID (1 to 127)";
    QTest::newRow("node ID 0") << QStringList{"--node-id", "0"}
                               << "--node-id: 0 is not a node ID (1 to 127)";
    QTest::newRow("node ID not a number")
        << QStringList{"--node-id", "x1"} << "--node-id: x1 is not a node ID (1 to 127)";
    QTest::newRow("interval 0") << QStringList{"--interval", "0"}
                                << "--interval: 0 is not a read-out interval in seconds (1 to 255)";
    QTest::newRow("interval 256") << QStringList{
        "--interval", "256"} << "--interval: 256 is not a read-out interval in seconds (1 to 255)";
    QTest::newRow("port below range")
        << QStringList{"--port", "49151"}
        << "--port: 49151 is not a port for the data service (49152 to 65535)";
    QTest::newRow("port above range")
        << QStringList{"--port", "65536"}
        << "--port: 65536 is not a port for the data service (49152 to 65535)";
    QTest::newRow("listen address")
        << QStringList{"--listen-address", "300.1.1.1"}
        << "--listen-address: 300.1.1.1 is not an IP address (such as 127.0.0.1 or ::1)";
    QTest::newRow("allow prefix too long")
        << QStringList{"--allow", "127.0.0.1", "--allow", "10.0.0.0/33"}
        << "--allow: 10.0.0.0/33 is not an address or subnet (ADDR or ADDR/PREFIX)";
    QTest::newRow("allow empty") << QStringList{
        "--allow="} << "--allow: \"\" is not an address or subnet (ADDR or ADDR/PREFIX)";
    QTest::newRow("gauss") << QStringList{"--gauss", "4.5"}
                           << "--gauss: 4.5 is not a full scale (4.5T, 2.5T or 1.4T)";
    // The text ends at the colon because the system's reason follows it; the test compares only
    // the start of the line.
    QTest::newRow("log folder missing")
        << QStringList{"--log", missingFolderLog}
        << QStringLiteral("--log: cannot write %1: ").arg(missingFolderLog);
    // badValueStartsNothing checks afterwards that both.log was never created, which shows the
    // refusal came before any file was opened.
    QTest::newRow("append and overwrite")
        << QStringList{"--log", m_dir.filePath("both.log"), "--append", "--overwrite"}
        << "--overwrite: cannot be combined with --append";
    QTest::newRow("overwrite without log")
        << QStringList{"--overwrite"} << "--overwrite: needs --log FILE";
    QTest::newRow("unknown option")
        << QStringList{"--frobnicate"} << "Unknown option 'frobnicate'.";
    QTest::newRow("missing value")
        << QStringList{"--push", "--node-id"} << "Missing value after '--node-id'.";
    QTest::newRow("stray argument") << QStringList{"24"} << "unexpected argument \"24\"";
}

// Each refused argument list must end the program at once: exit code 2, one error line, nothing on
// standard output, no CAN connection and no log file.
void TestCli::badValueStartsNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);

    // Stands where the CAN channel would be: a program that opened it would connect here.
    QTcpServer bus;
    // A local listener stands in for the CAN channel. Any connection to it would show that the
    // program opened the bus.
    QVERIFY(bus.listen(QHostAddress::LocalHost));
    QProcessEnvironment environment = this->environment();
    // Overrides the shared channel for this run only.
    environment.insert(QStringLiteral("BSENSOR_CAN_CHANNELS"),
                       fixture::channelForPort(bus.serverPort()));
    // Should the program start after all, it must not take the data service's default port.
    if (!arguments.contains(QStringLiteral("--port")))
        arguments = QStringList{QStringLiteral("--port"),
                                QString::number(fixture::freeServerPort())}
                    + arguments;

    // Uses the edited argument list, which carries --port in front when the row gave none.
    const Run run = runProgram(arguments, environment);
    // A program that had to be killed had started, which is exactly what this test forbids.
    QVERIFY2(run.finished, "the program started instead of refusing the arguments");
    QCOMPARE(run.exitCode, ExitBadArguments);
    // The line carries the program name as a prefix. Standard error is passed as the failure
    // message so a mismatch shows what was printed.
    QVERIFY2(run.err.startsWith(QStringLiteral("bsensor-monitor: ") + error), qPrintable(run.err));
    // Exactly one newline, and it is the last character: a single, complete error line.
    QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    QVERIFY(run.err.endsWith(QLatin1Char('\n')));
    QVERIFY(run.out.isEmpty());
    // With a zero timeout this asks only whether a connection is already pending; none means the
    // bus was never opened.
    QVERIFY(!bus.waitForNewConnection(0));
    // Only one row names both.log; for every row the file must still be absent.
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("both.log"))));
}

void TestCli::helpAndVersionNeedNoDisplay_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("output");

    QTest::newRow("--version") << "--version"
                               << "bsensor-monitor 1.3.0\n";
    QTest::newRow("-v") << "-v"
                        << "bsensor-monitor 1.3.0\n";
    QTest::newRow("--help") << "--help"
                            << "Usage: bsensor-monitor [options]\n";
    // Each of these rows holds two arguments in one string; they are split on spaces below.
    QTest::newRow("help wins over a bad value") << "--node-id=900 --help"
                                                << "Usage: bsensor-monitor [options]\n";
    QTest::newRow("version wins over an unknown option") << "--bogus --version"
                                                         << "bsensor-monitor 1.3.0\n";
}

// With every display variable removed, a program that tried to open a window could not start. Exit
// code 0 and an empty standard error show that help and version need no display.
void TestCli::helpAndVersionNeedNoDisplay()
{
    QFETCH(QString, option);
    QFETCH(QString, output);

    QProcessEnvironment environment = this->environment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(QLatin1String(name));
    // Splitting on a space turns "--bogus --version" into two arguments.
    const Run run = runProgram(option.split(QLatin1Char(' ')), environment);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    // For help only the first line is compared exactly, then every option must be named somewhere
    // in the text.
    if (output.startsWith(QLatin1String("Usage"))) {
        QVERIFY(run.out.startsWith(output));
        for (const char *name :
             {"--node-id", "--interval", "--port", "--listen-address", "--allow", "--read-only",
              "--log", "--append", "--overwrite", "--push", "--gauss", "--start"})
            QVERIFY2(run.out.contains(QLatin1String(name)), name);
    } else {
        // Version output must match to the last character, newline included.
        QCOMPARE(run.out, output);
    }
}

// Applies one option of each kind to a session and reads each one back from the session itself.
void TestCli::optionsReachTheSession()
{
    const QString logPath = m_dir.filePath(QStringLiteral("session.log"));
    const int port = fixture::freeServerPort();
    const CommandLineOptions options = checkedOptions(
        {"--node-id", "30", "--interval", "7", "--port", QString::number(port), "--listen-address",
         "127.0.0.1", "--allow", "10.1.0.0/16", "--allow", "::1", "--read-only", "--push",
         "--gauss", "2.5T", "--log", logPath});

    const auto session = sessionFor(options);
    QString error;
    QVERIFY2(session->applyOptions(options, &error), qPrintable(error));

    QCOMPARE(session->nodeHandle()->nodeID(), 30);
    QCOMPARE(session->intervalSeconds(), 7);
    // 2.5T is read back as 25000, the same full scale in gauss (1 T = 10000 G).
    QCOMPARE(session->fullScaleGauss(), 25000);
    // --push was given, so the session must not be in pull mode.
    QVERIFY(!session->pullMode());

    QVERIFY(session->tcpService()->server());
    QCOMPARE(int(session->tcpService()->server()->serverPort()), port);
    QCOMPARE(session->tcpService()->access().listenAddress, QHostAddress(QHostAddress::LocalHost));
    // An address given without a prefix is held with its full length: ::1 gets 128.
    const QList<QPair<QHostAddress, int>> allowed{{QHostAddress(QStringLiteral("10.1.0.0")), 16},
                                                  {QHostAddress(QHostAddress::LocalHostIPv6), 128}};
    QCOMPARE(session->tcpService()->access().allowed, allowed);
    QVERIFY(session->tcpService()->access().readOnly);

    // --log opens the file as soon as the options are applied, and the session reports it in its
    // messages.
    QVERIFY(session->logFile()->file().isOpen());
    QCOMPARE(QFileInfo(session->logFile()->file().fileName()), QFileInfo(logPath));
    QVERIFY(fixture::messages(*session).contains(QStringLiteral("Opened data file: ") + logPath));
    // Without --start nothing runs.
    QTest::qWait(50);
    // The short wait gives the event loop a chance to start anything queued; the read-out must
    // still be stopped.
    QVERIFY(!session->readoutRunning());
}

// The window shows what the options set, and hands the session the port and access given.
void TestCli::optionsReachTheWindow()
{
    const QString logPath = m_dir.filePath(QStringLiteral("reach.log"));
    const int port = fixture::freeServerPort();
    // Used only so checkedOptions can compare the window's ranges with the command line's.
    VorezuveDerareBase layout;
    const CommandLineOptions options = checkedOptions(
        {"--node-id", "30", "--interval", "7", "--port", QString::number(port), "--listen-address",
         "127.0.0.1", "--allow", "10.1.0.0/16", "--allow", "::1", "--read-only", "--push",
         "--gauss", "2.5T", "--log", logPath},
        layout);

    VorezuveDerare dialog(options.port, options.access, nullptr, nullptr, true);
    QString error;
    QVERIFY2(dialog.applyOptions(options, &error), qPrintable(error));

    // The node ID shows in the spin box and also reaches the dialog's node.
    QCOMPARE(dialog.nodeIdSpinBox->value(), 30);
    QCOMPARE(dialog.nodeHandle()->nodeID(), 30);
    QCOMPARE(dialog.SpinBoxInterval->value(), 7);
    QVERIFY(dialog.CheckBoxGauss->isChecked());
    // Choosing a full scale enables the combo box and ticks the gauss check box along with it.
    QVERIFY(dialog.ComboBoxFullScale->isEnabled());
    QCOMPARE(dialog.ComboBoxFullScale->currentText(), QStringLiteral("2.5T"));
    QVERIFY(!dialog.CheckBoxPullMode->isChecked());

    QCOMPARE(dialog.SpinBoxServerPortNo->value(), port);
    QVERIFY(dialog.session()->tcpService()->server());
    QCOMPARE(int(dialog.session()->tcpService()->server()->serverPort()), port);
    QCOMPARE(dialog.session()->tcpService()->access().listenAddress,
             QHostAddress(QHostAddress::LocalHost));
    QVERIFY(dialog.session()->tcpService()->access().readOnly);

    // The log as the button leaves it after choosing a file.
    QVERIFY(dialog.PushButtonStartStopLog->isChecked());
    QCOMPARE(dialog.PushButtonStartStopLog->text(), QStringLiteral("Stop Log"));
    QVERIFY(dialog.LineEditLogFileName->isEnabled());
    // The line edit shows only the file name, not the full path given with --log.
    QCOMPARE(dialog.LineEditLogFileName->text(), QStringLiteral("reach.log"));
    // Without --start nothing runs.
    QTest::qWait(50);
    QVERIFY(!dialog.PushButtonStartStopReadout->isChecked());
}

// With no options, the window's defaults must hold: no port, listening on any address, no allow
// list and full access.
void TestCli::noOptionsKeepTheWindowsDefaults()
{
    VorezuveDerareBase layout;
    const CommandLineOptions options = checkedOptions({}, layout);
    QCOMPARE(options.port, CommandLineOptions::NotGiven);
    QCOMPARE(options.access.listenAddress, QHostAddress(QHostAddress::Any));
    QVERIFY(options.access.allowed.isEmpty());
    QVERIFY(!options.access.readOnly);

    // A dialog on a free port, as the defaults would give it on the window's own one.
    VorezuveDerare dialog(fixture::freeServerPort(), options.access, nullptr, nullptr, true);
    QString error;
    QVERIFY(dialog.applyOptions(options, &error));
    // Without --node-id the session's default node ID is used.
    QCOMPARE(dialog.nodeHandle()->nodeID(), int(MonitorSession::DefaultNodeId));
    // The interval is left at whatever the layout starts with.
    QCOMPARE(dialog.SpinBoxInterval->value(), layout.SpinBoxInterval->value());
    QVERIFY(!dialog.CheckBoxGauss->isChecked());
    // Pull mode stays on unless --push is given, and no log is opened without --log.
    QVERIFY(dialog.CheckBoxPullMode->isChecked());
    QVERIFY(!dialog.session()->logFile()->file().isOpen());
    QVERIFY(!dialog.PushButtonStartStopLog->isChecked());
}

void TestCli::logModes_data()
{
    QTest::addColumn<QStringList>("mode");
    QTest::addColumn<bool>("keepsContent");

    QTest::newRow("default appends") << QStringList() << true;
    QTest::newRow("--append") << QStringList{"--append"} << true;
    QTest::newRow("--overwrite") << QStringList{"--overwrite"} << false;
}

// The log already holds one line. A session then writes one cycle into it, and the line count
// shows whether the earlier line was kept.
void TestCli::logModes()
{
    QFETCH(QStringList, mode);
    QFETCH(bool, keepsContent);

    const QString logPath = m_dir.filePath(QStringLiteral("mode.log"));
    const QByteArray earlier("earlier record\n");
    {
        QFile file(logPath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(earlier);
    }
    // Only the file's size is checked right after this call; the mode takes effect when the
    // session applies the options.
    const CommandLineOptions options = checkedOptions(QStringList{"--log", logPath} + mode);
    // Checking the options must not empty the file yet.
    QCOMPARE(QFileInfo(logPath).size(), qint64(earlier.size()));

    const auto session = sessionFor(options);
    QString error;
    QVERIFY2(session->applyOptions(options, &error), qPrintable(error));
    // A table with the single module address 5; the collected cycle becomes the record checked at
    // the end.
    fixture::setTable(*session, {{5}});
    fixture::collect(*session, 0, 0, 0, 42);
    session->logFile()->write(session->completedCycle());
    // The log is closed before the file is read back below.
    session->closeLog();

    QFile file(logPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QCOMPARE(content.startsWith(earlier), keepsContent);
    // Two lines when the earlier one was kept, one when the file was emptied.
    QCOMPARE(content.count('\n'), keepsContent ? 2 : 1);
    QVERIFY(content.endsWith(" Addr   5       42        0        0        0 \n"));
}

// Both signals are checked against both programs.
void TestCli::signalEndsInOrder_data()
{
    QTest::addColumn<int>("signalNumber");
    // The service without a window ends as the window program does.
    QTest::addColumn<QString>("program");
    const QString window = QStringLiteral(BSENSOR_MONITOR_PATH);
    const QString service = QStringLiteral(BSENSOR_MONITORD_PATH);
    QTest::newRow("SIGTERM") << int(SIGTERM) << window;
    QTest::newRow("SIGINT") << int(SIGINT) << window;
    QTest::newRow("service: SIGTERM") << int(SIGTERM) << service;
    QTest::newRow("service: SIGINT") << int(SIGINT) << service;
}

void TestCli::signalEndsInOrder()
{
    QFETCH(int, signalNumber);
    QFETCH(QString, program);

    // The bus of this test program: a process hosts one virtual bus server only.
    const QList<DtrxModule> modules{{1, 0, 0}, {2, 0, 0}, {17, 2, 0}};
    // Addresses 1, 2 and 17 reappear in the record pattern below, in that order.
    auto node = fixture::startNode(m_channel, modules);
    DtrxTimings timings = node->timings();
    timings.intervalScale = FastCycles;
    QVERIFY(node->setTimings(timings));
    // Records every SDO the node serves, so the stop sent on the signal can be found.
    QSignalSpy served(node.get(), &DtrxNodeRunner::sdoServed);

    // The signal number and program name are part of the file name, so no two rows share a log.
    const QString logPath = m_dir.filePath(
        QStringLiteral("service-%1-%2.log").arg(signalNumber).arg(QFileInfo(program).fileName()));
    QProcess monitor;
    monitor.setProcessEnvironment(environment());
    monitor.start(program, {"--start", "--push", "--interval", "1", "--log", logPath, "--port",
                            QString::number(fixture::freeServerPort())});
    QVERIFY(monitor.waitForStarted());
    // Also stops waiting if the program has ended, so an early exit fails at once with its
    // standard error as the message.
    QTRY_VERIFY_WITH_TIMEOUT(lineCount(logPath) >= RecordsBeforeSignal
                                 || monitor.state() == QProcess::NotRunning,
                             RecordWaitMs);
    QVERIFY2(monitor.state() == QProcess::Running, monitor.readAllStandardError().constData());
    // A non-zero event timer on the node shows the read-out was actually running before the
    // signal.
    QVERIFY(node->call([](DtrxNode &n) { return n.eventTimerSeconds(); }) > 0);
    // From here on the spy holds only what the node served after the signal.
    served.clear();

    QCOMPARE(::kill(pid_t(monitor.processId()), signalNumber), 0);
    // A normal exit with code 0 shows the signal was handled by the program; an unhandled
    // termination signal would count as a crash.
    QVERIFY(monitor.waitForFinished(QuickExitMs));
    QCOMPARE(monitor.exitStatus(), QProcess::NormalExit);
    QCOMPARE(monitor.exitCode(), 0);

    // The read-out's stop reached the node.
    const auto stopServed = [&served] {
        for (const QList<QVariant> &call : std::as_const(served)) {
            if (call.at(0).toInt() == ObjectIndex::TxPdo4Communication
                && call.at(1).toInt() == ObjectIndex::PdoEventTimerSub && call.at(2).toUInt() == 0)
                return true;
        }
        return false;
    };
    // Polled, because the node may report the SDO only after the program has already exited.
    QTRY_VERIFY(stopServed());
    QCOMPARE(node->call([](DtrxNode &n) { return n.eventTimerSeconds(); }), 0);

    // Whole records only, each with the three modules.
    QFile file(logPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    // A final newline means the last record was written whole.
    QVERIFY(content.endsWith('\n'));
    // A timestamp with milliseconds, then modules 1, 2 and 17, each followed by four signed
    // numbers.
    static const QRegularExpression record(QStringLiteral(
        "^\\w{3} \\w{3} \\d{1,2} \\d{4} \\d\\d:\\d\\d:\\d\\d:\\d{3} "
        "( Addr +1 ( *-?\\d+ ){4}) Addr +2 ( *-?\\d+ ){4} Addr +17 ( *-?\\d+ ){4}$"));
    // Dropping the last newline keeps split from adding an empty final line.
    const QList<QByteArray> lines = content.chopped(1).split('\n');
    QVERIFY(lines.size() >= RecordsBeforeSignal);
    for (const QByteArray &line : lines)
        QVERIFY2(record.match(QString::fromLatin1(line)).hasMatch(), line.constData());

    // The journal's copy of the diagnostic messages tells the same end.
    const QString err = QString::fromLocal8Bit(monitor.readAllStandardError());
    // Both the stop and the file's closing must be reported on standard error.
    QVERIFY2(err.contains(QStringLiteral("  Stop read-out\n")), qPrintable(err));
    QVERIFY(err.contains(QStringLiteral("  Closed data file: ") + logPath + QLatin1Char('\n')));
}

// What logrotate does: the log is renamed, SIGHUP makes the program start a new one by the old
// name. Every cycle the node sent is in one of the two files, each record whole.
void TestCli::hangupReopensTheLog()
{
    const QList<DtrxModule> modules{{1, 0, 0}, {2, 0, 0}};
    auto node = fixture::startNode(m_channel, modules);
    DtrxTimings timings = node->timings();
    timings.intervalScale = FastCycles;
    QVERIFY(node->setTimings(timings));

    const QString logPath = m_dir.filePath(QStringLiteral("rotated.log"));
    // The name the rotated file takes, the way logrotate names it.
    const QString rotatedPath = logPath + QStringLiteral(".1");
    const int port = fixture::freeServerPort();
    QProcess monitor;
    monitor.setProcessEnvironment(environment());
    monitor.start(Program, {"--start", "--push", "--interval", "1", "--log", logPath, "--port",
                            QString::number(port), "--listen-address", "127.0.0.1"});
    QVERIFY(monitor.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(lineCount(logPath) >= RecordsBeforeSignal
                                 || monitor.state() == QProcess::NotRunning,
                             RecordWaitMs);
    QVERIFY2(monitor.state() == QProcess::Running, monitor.readAllStandardError().constData());

    QVERIFY(QFile::rename(logPath, rotatedPath));
    // Written on after the rename: the program still holds the file.
    const int beforeHangup = lineCount(rotatedPath);
    QTRY_VERIFY_WITH_TIMEOUT(lineCount(rotatedPath) > beforeHangup, RecordWaitMs);
    QCOMPARE(::kill(pid_t(monitor.processId()), SIGHUP), 0);
    // After SIGHUP, records appear in a new file under the old name.
    QTRY_VERIFY_WITH_TIMEOUT(lineCount(logPath) >= RecordsBeforeSignal, RecordWaitMs);
    QCOMPARE(monitor.state(), QProcess::Running);

    // A client stops the read-out, so that every cycle sent can be counted in the files.
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(port));
    QVERIFY(client.waitForConnected(QuickExitMs));
    // The stop request is a single byte.
    client.write(QByteArray(1, char(DataFrame::RequestStop)));
    // The node's event timer reaching 0 shows the stop arrived, so no new cycles will be sent.
    QTRY_COMPARE(node->call([](DtrxNode &n) { return n.eventTimerSeconds(); }), 0);
    // Three cycles at this pace, so any cycle already sent can reach the log before the program is
    // told to end.
    QTest::qWait(300);
    QCOMPARE(::kill(pid_t(monitor.processId()), SIGTERM), 0);
    QVERIFY(monitor.waitForFinished(QuickExitMs));
    QCOMPARE(monitor.exitCode(), 0);

    static const QRegularExpression record(
        QStringLiteral("^\\w{3} \\w{3} \\d{1,2} \\d{4} \\d\\d:\\d\\d:\\d\\d:\\d{3} "
                       "( Addr +1 ( *-?\\d+ ){4}) Addr +2 ( *-?\\d+ ){4}$"));
    // Adds up the records of both files; each line must match the two-module pattern.
    qint64 records = 0;
    for (const QString &path : {rotatedPath, logPath}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(content.endsWith('\n'));
        const QList<QByteArray> lines = content.chopped(1).split('\n');
        for (const QByteArray &line : lines)
            QVERIFY2(record.match(QString::fromLatin1(line)).hasMatch(), line.constData());
        records += lines.size();
    }
    // Every cycle the node sent must appear exactly once across the two files: none lost and none
    // written twice at the rotation.
    QCOMPARE(records, node->counters().cyclesSent);
    const QString err = QString::fromLocal8Bit(monitor.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("  Reopened data file: ") + logPath + QLatin1Char('\n')),
             qPrintable(err));
}

// A full application, not a GUI-less one, because dialogs are built in this process.
QTEST_MAIN(TestCli)
#include "tst_cli.moc"
