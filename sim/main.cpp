// dtrx-sim: a simulated DTRX board on a CAN channel, for running the monitor without hardware.

#include "commandlineflow.h"
#include "dtrxcommandinterpreter.h"
#include "dtrxnode.h"
#include "dtrxnodeconfig.h"
#include "sdo.h"
#include "shorttext.h"
#include "stdinreader.h"
#include "unixsignalwatcher.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLoggingCategory>

#include <climits>
#include <csignal>
#include <cstdio>

namespace {

// Also the status that runNode returns when start() fails or busError ends the loop, matching exit
// status 1 in the help text.
constexpr int ExitBusFailure = 1;
constexpr char ProgramName[] = "dtrx-sim";

// Status and error lines get the program-name prefix, as in "dtrx-sim: node 24 joined
// virtualcan:can0 ...".
void printLine(FILE *stream, const QString &text)
{
    // Flushed line by line: the output often goes to a file or a pipe that is watched live.
    std::fputs(qPrintable(QStringLiteral("%1: %2\n").arg(QLatin1String(ProgramName), text)),
               stream);
    std::fflush(stream);
}

// Interpreter replies go to stdout without the prefix that printLine adds, and are flushed the
// same way.
void printText(const QString &text)
{
    std::fputs(qPrintable(text + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// Options built with a default value always have a value. The timing and fault options have none,
// so they stay unset unless given, and the layout's timings survive.
struct Options
{
    QCommandLineOption channel{
        QStringLiteral("channel"),
        QStringLiteral("CAN channel as plugin:interface, e.g. virtualcan:can0, "
                       "virtualcan:tcp://127.0.0.1:35470/can0, socketcan:can0 "
                       "(default virtualcan:can0)."),
        QStringLiteral("channel"), QStringLiteral("virtualcan:can0")};
    QCommandLineOption nodeId{QStringLiteral("node-id"),
                              QStringLiteral("CANopen node ID 1..127 (default 24)."),
                              QStringLiteral("id"), QString::number(DtrxNodeConfig::DefaultNodeId)};
    QCommandLineOption layout{
        QStringLiteral("layout"),
        QStringLiteral("JSON layout file: firmware, modules, spare modules, timings "
                       "(default: 12 modules, 3 per string, and one spare)."),
        QStringLiteral("file")};
    QCommandLineOption bootupDelay{
        QStringLiteral("bootup-delay"),
        QStringLiteral("Milliseconds from an NMT reset to the boot-up message "
                       "(default 500)."),
        QStringLiteral("ms")};
    QCommandLineOption probeDelay{
        QStringLiteral("probe-delay"),
        QStringLiteral("Milliseconds a probe of all modules (0x5B00) takes "
                       "(default 2000)."),
        QStringLiteral("ms")};
    QCommandLineOption probeOneDelay{
        QStringLiteral("probe-one-delay"),
        QStringLiteral("Milliseconds a probe of one address (0x5B01) takes "
                       "(default 200)."),
        QStringLiteral("ms")};
    QCommandLineOption sdoDelay{
        QStringLiteral("sdo-delay"),
        QStringLiteral("Delay every SDO reply by this many milliseconds (slow "
                       "answers; default 0)."),
        QStringLiteral("ms")};
    QCommandLineOption intervalScale{
        QStringLiteral("interval-scale"),
        QStringLiteral("Real milliseconds per event-timer millisecond, "
                       "0.001..30: 0.01 sends a 1 s read-out every 10 ms "
                       "(default 1)."),
        QStringLiteral("factor")};
    QCommandLineOption heartbeat{
        QStringLiteral("heartbeat"),
        QStringLiteral("Heartbeat period in milliseconds, 0 = none (default 0)."),
        QStringLiteral("ms")};
    QCommandLineOption seed{
        QStringLiteral("seed"),
        QStringLiteral("Seed of the simulated readings and random drops (default 1)."),
        QStringLiteral("n"), QString::number(DtrxNodeConfig::DefaultSeed)};
    // Options without a value name are flags, tested only with isSet.
    QCommandLineOption silent{QStringLiteral("silent"),
                              QStringLiteral("Fault: answer nothing and send nothing.")};
    QCommandLineOption abortAll{QStringLiteral("abort-all"),
                                QStringLiteral("Fault: abort every SDO request (code 08000000).")};
    QCommandLineOption abortCode{
        QStringLiteral("abort-code"),
        QStringLiteral("Fault: abort every SDO request with this hex code."),
        QStringLiteral("hex")};
    QCommandLineOption dropEvery{QStringLiteral("drop-every"),
                                 QStringLiteral("Fault: leave out every k-th measurement frame."),
                                 QStringLiteral("k")};
    QCommandLineOption dropProbability{
        QStringLiteral("drop-probability"),
        QStringLiteral("Fault: leave out each measurement frame with "
                       "probability p (0..1)."),
        QStringLiteral("p")};
    QCommandLineOption malformed{
        QStringLiteral("malformed"),
        QStringLiteral("Fault: start every cycle with a 5-byte measurement frame "
                       "and one whose channel is above 3.")};
    QCommandLineOption noPowerOnBootup{
        QStringLiteral("no-power-on-bootup"),
        QStringLiteral("Do not send a boot-up message on joining the bus.")};
    QCommandLineOption noAutoStart{
        QStringLiteral("no-auto-start"),
        QStringLiteral("Stay pre-operational after a boot-up until NMT start "
                       "(no measurements until then).")};
    QCommandLineOption verbose{
        QStringLiteral("verbose"),
        QStringLiteral("Print what the node does (NMT, probes, resets, ...).")};

    // The parser knows only the options listed here, and its help shows them in this order. An
    // option left out would be refused as unknown.
    QList<QCommandLineOption> all() const
    {
        return {channel,       nodeId,          layout,        bootupDelay, probeDelay,
                probeOneDelay, sdoDelay,        intervalScale, heartbeat,   seed,
                silent,        abortAll,        abortCode,     dropEvery,   dropProbability,
                malformed,     noPowerOnBootup, noAutoStart,   verbose};
    }
};

// When the option is absent, this succeeds and leaves *value untouched, so a default or a layout
// value stands.
bool readInt(const QCommandLineParser &parser, const QCommandLineOption &option, int minimum,
             int maximum, int *value, QString *error)
{
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    const QString text = parser.value(option);
    const int number = text.toInt(&ok);
    // toInt fails on empty text, non-digits and int overflow. With --heartbeat 70000 the range
    // test yields: --heartbeat: "70000" is not a number in 0..65535.
    if (!ok || number < minimum || number > maximum) {
        *error = QStringLiteral("--%1: \"%2\" is not a number in %3..%4")
                     .arg(option.names().first(), shortText(text))
                     .arg(minimum)
                     .arg(maximum);
        return false;
    }
    *value = number;
    return true;
}

// Only checks that the text parses. The ranges of the interval scale and the drop probability are
// checked later by timings.isValid and faults.isValid in buildConfig.
bool readDouble(const QCommandLineParser &parser, const QCommandLineOption &option, double *value,
                QString *error)
{
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    const QString text = parser.value(option);
    const double number = text.toDouble(&ok);
    if (!ok) {
        *error = QStringLiteral("--%1: \"%2\" is not a number")
                     .arg(option.names().first(), shortText(text));
        return false;
    }
    *value = number;
    return true;
}

bool buildConfig(const QCommandLineParser &parser, const Options &options, DtrxNodeConfig *config,
                 QString *error)
{
    config->channel = parser.value(options.channel);
    if (!readInt(parser, options.nodeId, DtrxNode::MinNodeId, DtrxNode::MaxNodeId, &config->nodeId,
                 error))
        return false;
    // The layout is read before any timing option because fromFile fills config->layout, timings
    // included. The command-line values written afterwards then override it, as the help text
    // says.
    if (parser.isSet(options.layout)
        && !DtrxLayout::fromFile(parser.value(options.layout), &config->layout, error)) {
        return false;
    }
    // A reference into config->layout, so the timing options below write straight into the
    // layout's timings.
    DtrxTimings &timings = config->layout.timings;
    bool ok = false;
    // --seed always has text because of its default. toULongLong refuses a minus sign, so "-1" is
    // an error rather than a wrapped value.
    config->seed = parser.value(options.seed).toULongLong(&ok);
    if (!ok) {
        *error = QStringLiteral("--seed: \"%1\" is not a non-negative number")
                     .arg(shortText(parser.value(options.seed)));
        return false;
    }
    DtrxFaults &faults = config->faults;
    // Stops at the first bad option and leaves its message in *error. --drop-every is bounded only
    // below, at 0.
    if (!readInt(parser, options.bootupDelay, 0, DtrxTimings::MaxDelayMs, &timings.bootupDelayMs,
                 error)
        || !readInt(parser, options.probeDelay, 0, DtrxTimings::MaxDelayMs,
                    &timings.probeAllDelayMs, error)
        || !readInt(parser, options.probeOneDelay, 0, DtrxTimings::MaxDelayMs,
                    &timings.probeOneDelayMs, error)
        || !readInt(parser, options.sdoDelay, 0, DtrxTimings::MaxDelayMs, &timings.sdoReplyDelayMs,
                    error)
        || !readInt(parser, options.heartbeat, 0, DtrxTimings::MaxHeartbeatMs, &timings.heartbeatMs,
                    error)
        || !readDouble(parser, options.intervalScale, &timings.intervalScale, error)
        || !readInt(parser, options.dropEvery, 0, INT_MAX, &faults.dropEvery, error)
        || !readDouble(parser, options.dropProbability, &faults.dropProbability, error)) {
        return false;
    }
    faults.silent = parser.isSet(options.silent);
    faults.malformed = parser.isSet(options.malformed);
    // --abort-all and --abort-code both set the code. The explicit code is read second, so it wins
    // when both are given.
    if (parser.isSet(options.abortAll))
        faults.abortCode = Sdo::AbortGeneral;
    if (parser.isSet(options.abortCode)) {
        QString text = parser.value(options.abortCode);
        // The prefix is stripped, so "0x06020000" and "06020000" give the same code.
        if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            text = text.mid(2);
        faults.abortCode = text.toUInt(&ok, 16);
        // A zero code is refused together with text that is not hex.
        if (!ok || faults.abortCode == 0) {
            *error = QStringLiteral("--abort-code: \"%1\" is not a non-zero hex code")
                         .arg(shortText(parser.value(options.abortCode)));
            return false;
        }
    }
    // Both settings default to true; each option can only turn its behaviour off.
    config->powerOnBootup = !parser.isSet(options.noPowerOnBootup);
    config->autoStart = !parser.isSet(options.noAutoStart);
    // These checks run last, after every option and the layout have been applied, so an
    // out-of-range value from either source is caught here.
    if (!timings.isValid(error) || !faults.isValid(error))
        return false;
    return true;
}

// Shorthand for the flow value that means "go on"; parseArguments returns it when the program
// should run.
constexpr int Continue = CommandLineFlow::Continue;

// Builds the help text: this description, the interpreter's command list, then the layout file
// format with its limits and the exit statuses.
QString description()
{
    return QStringLiteral(
               "Simulated DTRX board: a CANopen node that keeps a table of B-sensor modules,\n"
               "answers the monitor's SDO requests, obeys NMT commands and sends measurement,\n"
               "emergency, boot-up and heartbeat frames. Started first on a virtualcan channel,\n"
               "it hosts the virtual bus for the monitor.\n\n")
           + DtrxCommandInterpreter::helpText()
           + QStringLiteral(
               "\n\nThe end of standard input does not stop the node; quit, SIGINT and SIGTERM "
               "do.\n\n"
               "Layout file (JSON, at most 1 MiB; only \"modules\" is required, unknown or\n"
               "repeated keys are refused):\n"
               "  {\"firmware\": \"MAVL.0130\",          0x100A sub 0 '.' sub 1, up to 4 "
               "characters "
               "each\n"
               "   \"modules\": [{\"address\": 7, \"string\": 2, \"status\": 0}, ...],\n"
               "                                       the table in the order 0x5100 lists it;\n"
               "                                       address 0..255, string any integer,\n"
               "                                       status 0..65535 (default 0)\n"
               "   \"spare\": [{\"address\": 13, \"string\": 1}],\n"
               "                                       connected but not in the table (a probe\n"
               "                                       finds them); at most 255 modules in all\n"
               "   \"timings\": {\"bootupDelayMs\": 500, \"probeAllDelayMs\": 2000,\n"
               "               \"probeOneDelayMs\": 200, \"sdoReplyDelayMs\": 0,\n"
               "               \"heartbeatMs\": 0, \"intervalScale\": 1.0}}\n"
               "Options given on the command line override the layout's timings.\n\n"
               "Exit status: 0 after quit or a signal, 1 when the channel cannot be joined,\n"
               "2 for bad options or a bad layout.");
}

// An exit status when the command line is bad or asks for the help, else Continue.
int parseArguments(const CommandLineFlow &flow, QCommandLineParser *parser, const Options &options)
{
    parser->setApplicationDescription(description());
    const QCommandLineOption help = parser->addHelpOption();
    parser->addOptions(options.all());
    // Not process(): it would end a bad command line with 1, the status of a channel that
    // cannot be joined; a usage error is 2, as the help says.
    QString error;
    const CommandLineFlow::Outcome outcome = CommandLineFlow::parse(
        *parser, QCoreApplication::arguments(), help, nullptr, &error);
    if (outcome == CommandLineFlow::Outcome::Error) {
        // The trailing full stop is chopped so the parser's message and the "; see --help" hint
        // read as one sentence.
        if (error.endsWith(QLatin1Char('.')))
            error.chop(1);
        return flow.refuse(QStringLiteral("%1; see --help").arg(shortText(error)));
    }
    // Any other outcome is a help request here, because the flow has no version and parse gets no
    // version option.
    if (outcome != CommandLineFlow::Outcome::Run)
        return flow.answerHelpOrVersion(outcome, parser->helpText());
    // Positional arguments are not used; the refusal quotes the first one.
    if (!parser->positionalArguments().isEmpty())
        return flow.refuse(QStringLiteral("unexpected argument \"%1\"; see --help")
                               .arg(shortText(parser->positionalArguments().first())));
    return Continue;
}

void reportNode(DtrxNode *node, bool verbose)
{
    // Set before the node starts in runNode, so the virtual bus's per-client info messages are
    // muted from the beginning.
    if (!verbose) {
        // The virtual bus reports every client; that is noise unless asked for.
        QLoggingCategory::setFilterRules(QStringLiteral("qt.canbus.plugins.virtualcan.info=false"));
    }
    // qApp is the context object for all three connections. The log signal stays connected either
    // way but is printed only when verbose.
    QObject::connect(node, &DtrxNode::logMessage, qApp, [verbose](const QString &message) {
        if (verbose)
            printLine(stdout, message);
    });
    // Captures the node pointer. The node lives in main's frame until the event loop has ended.
    QObject::connect(node, &DtrxNode::busJoined, qApp, [node] {
        printLine(stdout, QStringLiteral("node %1 joined %2 (%3 modules in the table, firmware %4)")
                              .arg(node->nodeId())
                              .arg(node->channel())
                              .arg(node->table().size())
                              .arg(node->layout().firmware));
    });
    // A bus failure after start ends the event loop with status 1, which runNode then returns.
    QObject::connect(node, &DtrxNode::busError, qApp, [](const QString &message) {
        printLine(stderr, message);
        QCoreApplication::exit(ExitBusFailure);
    });
}

// Runs the node until quit or a signal; its exit status.
int runNode(DtrxNode *node)
{
    // The interpreter and the reader live on this frame. The lambda's reference to the interpreter
    // stays valid because exec() runs inside this function.
    DtrxCommandInterpreter interpreter(node);
    StdinReader input;
    QObject::connect(&input, &StdinReader::lineRead, qApp, [&interpreter](const QString &line) {
        QString reply;
        // Quit stops the loop without printing any reply.
        if (interpreter.execute(line, &reply) == DtrxCommandInterpreter::Outcome::Quit) {
            QCoreApplication::quit();
            return;
        }
        if (!reply.isEmpty())
            printText(reply);
    });
    // The result is ignored: without a standard input to watch, the node still runs and is stopped
    // by signals.
    input.start();

    UnixSignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &UnixSignalWatcher::terminationRequested, qApp,
                     [](int) { QCoreApplication::quit(); });
    QString error;
    // A failure to watch is reported but not fatal; SIGINT and SIGTERM then keep their default
    // action.
    if (!signalWatcher.watch(&error))
        printLine(stderr, error);

    // A start failure ends the run with status 1 before the event loop begins.
    if (!node->start(&error)) {
        printLine(stderr, error);
        return ExitBusFailure;
    }
    const int result = QCoreApplication::exec();
    // Read before stop(), so the leaving message depends on whether the node was on the bus when
    // the loop ended.
    const bool wasJoined = node->isJoined();
    node->stop();
    if (wasJoined) {
        printLine(stdout, QStringLiteral("node %1 left %2 after %3 read-out cycles")
                              .arg(node->nodeId())
                              .arg(node->channel())
                              .arg(node->counters().cyclesSent));
    }
    // The status from exec(): 0 after quit or a signal, 1 after busError.
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    // The application object must exist before parsing, because QCoreApplication::arguments()
    // reads from it.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QLatin1String(ProgramName));
    // A reader that went away must not kill the node in the middle of a line, and a node
    // started in the background of a terminal must not be stopped for reading from it
    // (the read then fails and ends the command input instead).
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTTIN, SIG_IGN);

    // No --version: the manual page takes the project's version.
    const CommandLineFlow flow{QLatin1String(ProgramName), QString()};
    QCommandLineParser parser;
    const Options options;
    // Continue means run; any other value is the exit status for help or a usage error.
    const int usage = parseArguments(flow, &parser, options);
    if (usage != Continue)
        return usage;

    DtrxNodeConfig config;
    QString error;
    // Bad option values and a bad layout are refused the same way as a bad command line.
    if (!buildConfig(parser, options, &config, &error))
        return flow.refuse(error);
    DtrxNode node;
    // configure can still refuse the combined config, through the same refusal path.
    if (!node.configure(config, &error))
        return flow.refuse(error);
    reportNode(&node, parser.isSet(options.verbose));
    // The node, parser and options stay alive on this frame for the whole run.
    return runNode(&node);
}
