/*
 * Turns the program's arguments into the settings the window and services start with, in two
 * steps. parse reads the arguments, answers help and version, and settles the log and settings
 * options, keeping the numeric, address and full-scale options as text. check later tests that
 * text against Limits taken from the window's spin boxes and the list of full scales. fail writes
 * the single error message, "option: reason", into errorText. An option that was not given is told
 * apart by its null text.
 */
#include "commandlineoptions.h"

#include "bsensorversion.h"
#include "measurement.h"
#include "vorezuvederare.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QSpinBox>

namespace {
const char *const ProgramName = "bsensor-monitor";

const char *const Description =
    "Monitors the B-sensor modules of a DTRX node over CAN: the window, the read-out,\n"
    "the data log and the TCP data service. Without options it starts as it always has;\n"
    "the options preset what the window's entries and buttons would set.\n"
    "\n"
    "The CAN channel comes from BSENSOR_CAN_CHANNELS (for example socketcan:can0).\n"
    "Every diagnostic message also goes to standard error with date and time.\n"
    "SIGTERM, SIGINT and SIGHUP end the program as the Exit button does.\n"
    "\n"
    "Exit status: 0 when the program ends; 1 when the log file cannot be opened after\n"
    "the start; 2 for bad arguments (then nothing is started).";

// A whole number in [lowest, highest]; false for anything else.
bool toNumber(const QString &text, int lowest, int highest, int *value)
{
    bool ok = false;
    // toInt refuses text such as "12s" or "", so ok stays false and the value is left untouched.
    const int number = text.toInt(&ok);
    if (!ok || number < lowest || number > highest)
        return false;
    *value = number;
    return true;
}

// The value as given, quoted when there is nothing to see.
QString shown(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("\"\"") : text;
}

QString rangeText(int lowest, int highest)
{
    return QStringLiteral("(%1 to %2)").arg(lowest).arg(highest);
}

QString choiceText(const QStringList &choices)
{
    // {"a", "b", "c"} gives "a, b or c"; a single choice stands alone, and no choices give an
    // empty text.
    if (choices.size() < 2)
        return choices.join(QString());
    return QStringList(choices.mid(0, choices.size() - 1)).join(QStringLiteral(", "))
           + QStringLiteral(" or ") + choices.constLast();
}
} // namespace

CommandLineOptions::Limits CommandLineOptions::Limits::of(const VorezuveDerareBase &layout)
{
    // The ranges come from the window's own spin boxes, so an option accepts the same values as
    // the entry it presets.
    Limits limits;
    limits.nodeIdMin = layout.SpinBoxNodeID->minimum();
    limits.nodeIdMax = layout.SpinBoxNodeID->maximum();
    limits.intervalMin = layout.SpinBoxInterval->minimum();
    limits.intervalMax = layout.SpinBoxInterval->maximum();
    limits.portMin = layout.SpinBoxServerPortNo->minimum();
    limits.portMax = layout.SpinBoxServerPortNo->maximum();
    for (const char *fullScale : Measurement::FullScaleNames)
        limits.fullScales << QLatin1String(fullScale);
    // The names keep the order of Measurement::FullScaleNames, so an index found in check() counts
    // in that list.
    return limits;
}

CommandLineOptions::Outcome CommandLineOptions::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description));
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help and exit."));
    const QCommandLineOption versionOption({QStringLiteral("v"), QStringLiteral("version")},
                                           QStringLiteral("Show the version and exit."));
    const QCommandLineOption nodeIdOption(QStringLiteral("node-id"),
                                          QStringLiteral("Node ID of the DTRX board (default %1).")
                                              .arg(VorezuveDerare::DefaultNodeId),
                                          QStringLiteral("N"));
    const QCommandLineOption intervalOption(QStringLiteral("interval"),
                                            QStringLiteral("Read-out interval in seconds."),
                                            QStringLiteral("S"));
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("TCP port of the data service."),
                                        QStringLiteral("P"));
    const QCommandLineOption listenOption(
        QStringLiteral("listen-address"),
        QStringLiteral("Address the data service listens on (default: every interface; "
                       "127.0.0.1 keeps it on this machine)."),
        QStringLiteral("ADDR"));
    const QCommandLineOption allowOption(
        QStringLiteral("allow"),
        QStringLiteral("Serve only clients from this address or subnet; repeatable. "
                       "Connections from elsewhere are refused."),
        QStringLiteral("ADDR[/PREFIX]"));
    const QCommandLineOption readOnlyOption(
        QStringLiteral("read-only"),
        QStringLiteral("Refuse the clients' start, stop and interval requests."));
    const QCommandLineOption logOption(
        QStringLiteral("log"),
        QStringLiteral("Write the data log to FILE, without file dialog or question."),
        QStringLiteral("FILE"));
    const QCommandLineOption appendOption(
        QStringLiteral("append"), QStringLiteral("Add to an existing log file (the default)."));
    const QCommandLineOption overwriteOption(QStringLiteral("overwrite"),
                                             QStringLiteral("Empty an existing log file first."));
    const QCommandLineOption pushOption(
        QStringLiteral("push"),
        QStringLiteral("Push every completed cycle to the clients (pull mode off)."));
    QStringList fullScales;
    for (const char *fullScale : Measurement::FullScaleNames)
        fullScales << QLatin1String(fullScale);
    const QCommandLineOption gaussOption(
        QStringLiteral("gauss"),
        QStringLiteral("Show values in Gauss with this full scale: %1.")
            .arg(choiceText(fullScales)),
        QStringLiteral("FULLSCALE"));
    const QCommandLineOption startOption(
        QStringLiteral("start"),
        QStringLiteral("Once the window is up, read the module table and start the read-out."));
    parser.addOptions({helpOption, versionOption, nodeIdOption, intervalOption, portOption,
                       listenOption, allowOption, readOnlyOption, logOption, appendOption,
                       overwriteOption, pushOption, gaussOption, startOption});
    parser.addOptions(MetricsSettings::options());
    parser.addOptions(ArchiveSettings::options());
    parser.addOptions(MqttSettings::options());
    // The parser names the program only when an application object exists.
    const QString generated = parser.helpText();
    // The generated first line is dropped up to its newline and replaced by one that names the
    // program; a trailing newline is then cut.
    m_helpText = QStringLiteral("Usage: %1 [options]").arg(QLatin1String(ProgramName))
                 + generated.mid(generated.indexOf(QLatin1Char('\n')));
    if (m_helpText.endsWith(QLatin1Char('\n')))
        m_helpText.chop(1);

    const bool parsed = parser.parse(arguments);
    if (parser.isSet(helpOption))
        return Outcome::ShowHelp;
    if (parser.isSet(versionOption))
        return Outcome::ShowVersion;
    if (!parsed) {
        errorText = parser.errorText();
        return Outcome::Error;
    }
    // No positional arguments are accepted; only the first stray one is named in the message.
    if (!parser.positionalArguments().isEmpty()) {
        errorText = QStringLiteral("unexpected argument \"%1\"")
                        .arg(parser.positionalArguments().constFirst());
        return Outcome::Error;
    }

    // value() gives a null string for an option that was not given, which is how check() tells an
    // absent option from a given one.
    m_nodeIdText = parser.value(nodeIdOption);
    m_intervalText = parser.value(intervalOption);
    m_portText = parser.value(portOption);
    m_listenAddressText = parser.value(listenOption);
    m_allowTexts = parser.values(allowOption);
    m_fullScaleText = parser.value(gaussOption);
    access.readOnly = parser.isSet(readOnlyOption);
    push = parser.isSet(pushOption);
    start = parser.isSet(startOption);

    logFile = parser.value(logOption);
    const bool logGiven = parser.isSet(logOption);
    // The conflict is reported before the need for --log, so --append --overwrite without --log
    // names the conflict.
    if (parser.isSet(appendOption) && parser.isSet(overwriteOption)) {
        fail(QStringLiteral("--overwrite"), QStringLiteral("cannot be combined with --append"));
        return Outcome::Error;
    }
    for (const QCommandLineOption *mode : {&appendOption, &overwriteOption}) {
        if (parser.isSet(*mode) && !logGiven) {
            // names().constFirst() is "append" or "overwrite", which gives "--append: needs --log
            // FILE".
            fail(QStringLiteral("--") + mode->names().constFirst(),
                 QStringLiteral("needs --log FILE"));
            return Outcome::Error;
        }
    }
    // --log given with an empty name is refused here, since check() skips the write probe for an
    // empty name.
    if (logGiven && logFile.isEmpty()) {
        fail(QStringLiteral("--log"), QStringLiteral("the file name is empty"));
        return Outcome::Error;
    }
    // The settings are read in this order and stop at the first that fails; each one writes its
    // own message into errorText.
    if (!metrics.read(parser, &errorText) || !archive.read(parser, &errorText)
        || !mqtt.read(parser, &errorText))
        return Outcome::Error;
    // Appending is the default, so only --overwrite changes the log mode.
    overwriteLog = parser.isSet(overwriteOption);
    return Outcome::Run;
}

// Stops at the first bad option and leaves the fields of later options as they were. A value is
// stored only after it passes its range, because toNumber writes nothing on failure. With interval
// limits 1 to 60, --interval 0 gives "--interval: 0 is not a read-out interval in seconds (1 to
// 60)".
bool CommandLineOptions::check(const Limits &limits)
{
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
        // QHostAddress takes only a literal address, so a host name such as localhost gives a null
        // address and is refused.
        const QHostAddress address(m_listenAddressText);
        if (address.isNull())
            return fail(QStringLiteral("--listen-address"),
                        QStringLiteral("%1 is not an IP address (such as 127.0.0.1 or ::1)")
                            .arg(shown(m_listenAddressText)));
        access.listenAddress = address;
    }
    // Cleared first so that a second call does not add the subnets twice.
    access.allowed.clear();
    for (const QString &text : std::as_const(m_allowTexts)) {
        // Takes ADDR (the one address), ADDR/PREFIX and IPv4 ADDR/NETMASK.
        const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(text);
        // parseSubnet returns a null address and -1 when the text does not parse.
        if (subnet.first.isNull() || subnet.second < 0)
            return fail(QStringLiteral("--allow"),
                        QStringLiteral("%1 is not an address or subnet (ADDR or ADDR/PREFIX)")
                            .arg(shown(text)));
        access.allowed.append(subnet);
    }
    if (!m_fullScaleText.isNull()) {
        // An exact, case-sensitive match against the full-scale names; when refused,
        // fullScaleIndex holds -1.
        fullScaleIndex = int(limits.fullScales.indexOf(m_fullScaleText));
        if (fullScaleIndex < 0)
            return fail(QStringLiteral("--gauss"),
                        QStringLiteral("%1 is not a full scale (%2)")
                            .arg(shown(m_fullScaleText), choiceText(limits.fullScales)));
    }
    if (!logFile.isEmpty()) {
        // Found out now rather than after the CAN channel and the data service are up. The
        // file is opened for real (and emptied with --overwrite) once the window exists.
        QFile probe(logFile);
        // Append never empties an existing file, so the probe leaves the log as it was, though it
        // creates the file when it is missing.
        if (!probe.open(QIODevice::WriteOnly | QIODevice::Append))
            return fail(QStringLiteral("--log"),
                        QStringLiteral("cannot write %1: %2").arg(logFile, probe.errorString()));
    }
    return true;
}

QString CommandLineOptions::helpText() const
{
    return m_helpText;
}

QString CommandLineOptions::versionText()
{
    return QLatin1String(ProgramName) + QLatin1Char(' ') + QLatin1String(BsensorVersion);
}

bool CommandLineOptions::fail(const QString &option, const QString &reason)
{
    // Returns false so that a check can end with return fail(...).
    errorText = option + QStringLiteral(": ") + reason;
    return false;
}
