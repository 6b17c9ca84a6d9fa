/*
 * Reads the monitor's command line in two passes. parse() builds a Qt parser from the window and
 * log options of OwnOptions plus the options the metrics, archive and MQTT settings bring, answers
 * help and version through CommandLineFlow, and stores each option's text as given. check() then
 * turns those texts into numbers, addresses, a full-scale index and alarm rules against a Limits
 * set, and tries the log file for writing. Every refusal goes through fail(), which leaves a
 * one-line errorText naming the option and the reason. check() relies on the texts parse() stored,
 * so it only makes sense after parse() returned Run.
 */
#include "commandlineoptions.h"

#include "alarmrulesfile.h"
#include "bsensorversion.h"
#include "measurement.h"
#include "monitorsession.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>

namespace {
// The window program's help text; parse() makes it the application description whenever m_program
// is not Service, so it ends up in helpText().
const char *const WindowDescription =
    "Monitors the B-sensor modules of a DTRX node over CAN: the window, the read-out,\n"
    "the data log and the TCP data service. Without options it starts as it always has;\n"
    "the options preset what the window's entries and buttons would set.\n"
    "\n"
    "The CAN channel comes from BSENSOR_CAN_CHANNELS (for example socketcan:can0).\n"
    "Every diagnostic message also goes to standard error with date and time.\n"
    "SIGTERM and SIGINT end the program as the Exit button does; SIGHUP makes it open\n"
    "the log file again by its name (for logrotate) and go on.\n"
    "\n"
    "Exit status: 0 when the program ends (also after SIGTERM or SIGINT); 1 when the\n"
    "log file cannot be opened after the start; 2 for bad arguments or settings (then\n"
    "nothing is started).";

// The service's help text, chosen by parse() when m_program is Service.
const char *const ServiceDescription =
    "Monitors the B-sensor modules of a DTRX node over CAN without a window: the\n"
    "read-out, the data log, the TCP data service and the outputs, for a system service.\n"
    "It takes the options of bsensor-monitor, the window program, and runs as it would\n"
    "with them.\n"
    "\n"
    "The CAN channel comes from BSENSOR_CAN_CHANNELS (for example socketcan:can0).\n"
    "Every diagnostic message goes to standard error with date and time.\n"
    "SIGTERM and SIGINT stop the read-out on the node, close the log and end the program;\n"
    "SIGHUP makes it open the log file again by its name (for logrotate), read the alarm\n"
    "rules again and go on.\n"
    "\n"
    "Exit status: 0 when the program ends (also after SIGTERM or SIGINT); 1 when the\n"
    "log file cannot be opened after the start; 2 for bad arguments or settings (then\n"
    "nothing is started).";

// A whole number in [lowest, highest]; false for anything else.
bool toNumber(const QString &text, int lowest, int highest, int *value)
{
    // toInt() reports through ok whether the text was a number at all, so an empty text, "12x" or
    // a value beyond int all fail here.
    bool ok = false;
    const int number = text.toInt(&ok);
    // With lowest 1 and highest 10, "11" gives false and leaves *value as it was; "7" stores 7.
    if (!ok || number < lowest || number > highest)
        return false;
    *value = number;
    return true;
}

// The value as given, quoted when there is nothing to see.
QString shown(const QString &text)
{
    // An empty value such as --port= would leave nothing to read after the option, so it shows as
    // "" instead: "--port: "" is not a port for the data service ...".
    return text.isEmpty() ? QStringLiteral("\"\"") : text;
}

QString rangeText(int lowest, int highest)
{
    // For 1 and 10 this gives "(1 to 10)", which check() appends to its out-of-range messages.
    return QStringLiteral("(%1 to %2)").arg(lowest).arg(highest);
}

QString choiceText(const QStringList &choices)
{
    // No choices give an empty text and one choice gives just that choice, since there is no "or"
    // to place.
    if (choices.size() < 2)
        return choices.join(QString());
    // All but the last are joined by commas, then "or" the last: A, B, C gives "A, B or C"; two
    // choices give "A or B".
    return QStringList(choices.mid(0, choices.size() - 1)).join(QStringLiteral(", "))
           + QStringLiteral(" or ") + choices.constLast();
}
} // namespace

// The ranges come from MonitorSession's constants and the full-scale names from
// Measurement::FullScaleNames in that list's order, the order in which check() stores
// fullScaleIndex and programFullScaleGauss() hands it to Measurement::fullScaleAt().
CommandLineOptions::Limits CommandLineOptions::Limits::standard()
{
    Limits limits;
    limits.nodeIdMin = MonitorSession::MinNodeId;
    limits.nodeIdMax = MonitorSession::MaxNodeId;
    limits.intervalMin = MonitorSession::MinIntervalSeconds;
    limits.intervalMax = MonitorSession::MaxIntervalSeconds;
    limits.portMin = MonitorSession::MinServerPort;
    limits.portMax = MonitorSession::MaxServerPort;
    for (const char *fullScale : Measurement::FullScaleNames)
        limits.fullScales << QLatin1String(fullScale);
    return limits;
}

// The options of the window and the log; the outputs bring their own.
struct CommandLineOptions::OwnOptions
{
    OwnOptions();
    // Every option of the struct in one list, for QCommandLineParser::addOptions(); the help lists
    // options in the order they were added.
    QList<QCommandLineOption> all() const;

    // help and version take a short and a long name, the rest only a long one; those given a value
    // name (N, S, P, ADDR, FILE, FULLSCALE) expect a value, the others are plain switches.
    QCommandLineOption help;
    QCommandLineOption version;
    QCommandLineOption nodeId;
    QCommandLineOption interval;
    QCommandLineOption port;
    QCommandLineOption listen;
    QCommandLineOption allow;
    QCommandLineOption readOnly;
    QCommandLineOption log;
    QCommandLineOption append;
    QCommandLineOption overwrite;
    QCommandLineOption push;
    QCommandLineOption gauss;
    QCommandLineOption start;
    QCommandLineOption alarms;
};

namespace {
// The same list Limits::standard() builds, turned into text for the --gauss help line.
QString fullScaleChoices()
{
    QStringList fullScales;
    for (const char *fullScale : Measurement::FullScaleNames)
        fullScales << QLatin1String(fullScale);
    return choiceText(fullScales);
}
} // namespace

// The help lines put in the session's default values, so the help follows MonitorSession's
// constants.
CommandLineOptions::OwnOptions::OwnOptions()
    : help({QStringLiteral("h"), QStringLiteral("help")},
           QStringLiteral("Show this help and exit.")),
      version({QStringLiteral("v"), QStringLiteral("version")},
              QStringLiteral("Show the version and exit.")),
      nodeId(QStringLiteral("node-id"),
             QStringLiteral("Node ID of the DTRX board (default %1).")
                 .arg(MonitorSession::DefaultNodeId),
             QStringLiteral("N")),
      interval(QStringLiteral("interval"),
               QStringLiteral("Read-out interval in seconds (default %1).")
                   .arg(MonitorSession::DefaultIntervalSeconds),
               QStringLiteral("S")),
      port(QStringLiteral("port"),
           QStringLiteral("TCP port of the data service (default %1).")
               .arg(MonitorSession::DefaultServerPort),
           QStringLiteral("P")),
      listen(QStringLiteral("listen-address"),
             QStringLiteral("Address the data service listens on (default: every interface; "
                            "127.0.0.1 keeps it on this machine)."),
             QStringLiteral("ADDR")),
      allow(QStringLiteral("allow"),
            QStringLiteral("Serve only clients from this address or subnet; repeatable. "
                           "Connections from elsewhere are refused (default: every client)."),
            QStringLiteral("ADDR[/PREFIX]")),
      readOnly(QStringLiteral("read-only"),
               QStringLiteral("Refuse the clients' start, stop and interval requests "
                              "(default: served).")),
      log(QStringLiteral("log"),
          QStringLiteral("Write the data log to FILE, without file dialog or question "
                         "(default: no log)."),
          QStringLiteral("FILE")),
      append(QStringLiteral("append"),
             QStringLiteral("Add to an existing log file (the default).")),
      overwrite(QStringLiteral("overwrite"), QStringLiteral("Empty an existing log file first.")),
      push(QStringLiteral("push"),
           QStringLiteral("Push every completed cycle to the clients (pull mode off; "
                          "default: pull mode, a frame per data request).")),
      gauss(QStringLiteral("gauss"),
            QStringLiteral("Show values in Gauss with this full scale: %1 (default: raw "
                           "values).")
                .arg(fullScaleChoices()),
            QStringLiteral("FULLSCALE")),
      start(QStringLiteral("start"),
            QStringLiteral("Once the window is up, read the module table and start the "
                           "read-out (default: wait for the Start button or a client). A "
                           "stopped read-out then makes /healthz fail.")),
      alarms(QStringLiteral("alarms"),
             QStringLiteral("Raise alarms by the rules in FILE (JSON; see docs/alarms.md)."),
             QStringLiteral("FILE"))
{
}

QList<QCommandLineOption> CommandLineOptions::OwnOptions::all() const
{
    return {help, version, nodeId,    interval, port,  listen, allow, readOnly,
            log,  append,  overwrite, push,     gauss, start,  alarms};
}

CommandLineOptions::Outcome CommandLineOptions::parse(const QStringList &arguments)
{
    // A new parser on every call: options and help depend only on m_program and the arguments.
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(
        m_program == Program::Service ? ServiceDescription : WindowDescription));
    // Kept to the end of parse(): takeWindowSettings() and takeLogSettings() look values up
    // through these option objects.
    const OwnOptions own;
    parser.addOptions(own.all());
    // The outputs' settings add their own options to the same parser; their read() calls below
    // take the values back out.
    parser.addOptions(MetricsSettings::options());
    parser.addOptions(ArchiveSettings::options());
    parser.addOptions(MqttSettings::options());
    // The parser names the program only when an application object exists.
    const QString generated = parser.helpText();
    // The generated first line is replaced by a fixed Usage line with programName(), then the text
    // from the first newline on follows, e.g. "Usage: bsensor-monitord [options]" then the
    // description and the option list.
    m_helpText = QStringLiteral("Usage: %1 [options]").arg(programName(m_program))
                 + generated.mid(generated.indexOf(QLatin1Char('\n')));
    // A trailing newline, if any, is chopped so the stored text ends on its last line.
    if (m_helpText.endsWith(QLatin1Char('\n')))
        m_helpText.chop(1);

    // CommandLineFlow::parse settles help, version and parser errors; errorText is passed in for
    // it to fill. Any outcome but Run returns at once, before anything is taken from the parser.
    const Outcome outcome = CommandLineFlow::parse(parser, arguments, own.help, &own.version,
                                                   &errorText);
    if (outcome != Outcome::Run)
        return outcome;
    // No positional arguments are accepted; only the first stray one is named, e.g. unexpected
    // argument "foo".
    if (!parser.positionalArguments().isEmpty()) {
        errorText = QStringLiteral("unexpected argument \"%1\"")
                        .arg(parser.positionalArguments().constFirst());
        return Outcome::Error;
    }
    // The window settings cannot fail at this point: they stay texts until check().
    takeWindowSettings(parser, own);
    // Log settings come first, then each output's; the || chain stops at the first failure, so
    // errorText holds that one.
    if (!takeLogSettings(parser, own) || !metrics.read(parser, &errorText)
        || !archive.read(parser, &errorText) || !mqtt.read(parser, &errorText))
        return Outcome::Error;
    return Outcome::Run;
}

void CommandLineOptions::takeWindowSettings(const QCommandLineParser &parser, const OwnOptions &own)
{
    // check() tells an option left out (a null text) from one given empty, so the texts are kept
    // exactly as they came.
    m_nodeIdText = parser.value(own.nodeId);
    m_intervalText = parser.value(own.interval);
    m_portText = parser.value(own.port);
    m_listenAddressText = parser.value(own.listen);
    // --allow may repeat; values() keeps every occurrence in the order given.
    m_allowTexts = parser.values(own.allow);
    m_fullScaleText = parser.value(own.gauss);
    access.readOnly = parser.isSet(own.readOnly);
    push = parser.isSet(own.push);
    start = parser.isSet(own.start);
    // Only the name is kept here; the rules are loaded in check(), where the --gauss full scale is
    // known.
    alarmsFile = parser.value(own.alarms);
}

bool CommandLineOptions::takeLogSettings(const QCommandLineParser &parser, const OwnOptions &own)
{
    logFile = parser.value(own.log);
    // isSet() separates --log= (given, empty) from no --log at all; the check for an empty name
    // below needs that difference.
    const bool logGiven = parser.isSet(own.log);
    // Both modes together fail before any other rule, so the message names the clash rather than a
    // missing --log.
    if (parser.isSet(own.append) && parser.isSet(own.overwrite))
        return fail(QStringLiteral("--overwrite"),
                    QStringLiteral("cannot be combined with --append"));
    // A mode without --log fails naming that mode, e.g. --overwrite alone gives "--overwrite:
    // needs --log FILE"; --append is tried first.
    for (const QCommandLineOption *mode : {&own.append, &own.overwrite}) {
        if (parser.isSet(*mode) && !logGiven)
            return fail(QStringLiteral("--") + mode->names().constFirst(),
                        QStringLiteral("needs --log FILE"));
    }
    if (logGiven && logFile.isEmpty())
        return fail(QStringLiteral("--log"), QStringLiteral("the file name is empty"));
    // Appending is the default: overwriteLog is true only for --overwrite.
    overwriteLog = parser.isSet(own.overwrite);
    return true;
}

// Works option by option in a fixed order and stops at the first bad one, so the settings before
// it are already stored while later ones keep their earlier values. A null text means the option
// was not given and its setting is left alone.
bool CommandLineOptions::check(const Limits &limits)
{
    // With limits 1 and 10, --node-id=0 gives "--node-id: 0 is not a node ID (1 to 10)".
    if (!m_nodeIdText.isNull()
        && !toNumber(m_nodeIdText, limits.nodeIdMin, limits.nodeIdMax, &nodeId))
        return fail(QStringLiteral("--node-id"),
                    QStringLiteral("%1 is not a node ID %2")
                        .arg(shown(m_nodeIdText), rangeText(limits.nodeIdMin, limits.nodeIdMax)));
    if (!m_intervalText.isNull()
        && !toNumber(m_intervalText, limits.intervalMin, limits.intervalMax, &interval))
        return fail(
            QStringLiteral("--interval"),
            QStringLiteral("%1 is not a read-out interval in seconds %2")
                .arg(shown(m_intervalText), rangeText(limits.intervalMin, limits.intervalMax)));
    if (!m_portText.isNull() && !toNumber(m_portText, limits.portMin, limits.portMax, &port))
        return fail(QStringLiteral("--port"),
                    QStringLiteral("%1 is not a port for the data service %2")
                        .arg(shown(m_portText), rangeText(limits.portMin, limits.portMax)));
    if (!m_listenAddressText.isNull()) {
        // QHostAddress takes IPv4 and IPv6 literals only; a host name gives a null address and is
        // refused.
        const QHostAddress address(m_listenAddressText);
        if (address.isNull())
            return fail(QStringLiteral("--listen-address"),
                        QStringLiteral("%1 is not an IP address (such as 127.0.0.1 or ::1)")
                            .arg(shown(m_listenAddressText)));
        access.listenAddress = address;
    }
    // The allow list is emptied first so a second check() does not add the same entries twice.
    access.allowed.clear();
    for (const QString &text : std::as_const(m_allowTexts)) {
        // Takes ADDR (the one address), ADDR/PREFIX and IPv4 ADDR/NETMASK.
        const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(text);
        if (subnet.first.isNull() || subnet.second < 0)
            return fail(QStringLiteral("--allow"),
                        QStringLiteral("%1 is not an address or subnet (ADDR or ADDR/PREFIX)")
                            .arg(shown(text)));
        access.allowed.append(subnet);
    }
    if (!m_fullScaleText.isNull()) {
        // An exact, case-sensitive match against the names; the position in fullScales becomes the
        // index.
        fullScaleIndex = int(limits.fullScales.indexOf(m_fullScaleText));
        if (fullScaleIndex < 0)
            return fail(QStringLiteral("--gauss"),
                        QStringLiteral("%1 is not a full scale (%2)")
                            .arg(shown(m_fullScaleText), choiceText(limits.fullScales)));
    }
    // Comes after --gauss so programFullScaleGauss() sees the index just set; without --gauss the
    // rules are loaded with full scale 0.
    if (!alarmsFile.isEmpty()) {
        QString error;
        if (!AlarmRulesFile::load(alarmsFile, programFullScaleGauss(), &alarmRules, &error))
            return fail(QStringLiteral("--alarms"), error);
    }
    if (!logFile.isEmpty()) {
        // Found out now rather than after the CAN channel and the data service are up. The
        // file is opened for real (and emptied with --overwrite) once the window exists.
        QFile probe(logFile);
        // WriteOnly with Append creates a missing file and leaves an existing one's contents as
        // they are, also with --overwrite; the probe closes when it goes out of scope.
        if (!probe.open(QIODevice::WriteOnly | QIODevice::Append))
            return fail(QStringLiteral("--log"),
                        QStringLiteral("cannot write %1: %2").arg(logFile, probe.errorString()));
    }
    return true;
}

int CommandLineOptions::programFullScaleGauss() const
{
    // NotGiven returns 0 before Measurement::fullScaleAt() could be asked for index -1.
    if (fullScaleIndex == NotGiven)
        return 0;
    return Measurement::fullScaleGauss(Measurement::fullScaleAt(fullScaleIndex));
}

QString CommandLineOptions::helpText() const
{
    return m_helpText;
}

CommandLineFlow CommandLineOptions::flow(Program program)
{
    // The flow carries the program's name and the build's version string.
    return CommandLineFlow(programName(program), QLatin1String(BsensorVersion));
}

QString CommandLineOptions::programName(Program program)
{
    return program == Program::Service ? QStringLiteral("bsensor-monitord")
                                       : QStringLiteral("bsensor-monitor");
}

bool CommandLineOptions::fail(const QString &option, const QString &reason)
{
    // Always returns false, so callers can return fail(...) directly; e.g. "--alarms: " followed
    // by the loader's reason.
    errorText = option + QStringLiteral(": ") + reason;
    return false;
}
