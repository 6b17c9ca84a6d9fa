#include "clientoptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace {
constexpr int highestPort = 65535;
constexpr int longestWaitMs = 24 * 60 * 60 * 1000;

const char *const description =
    "Talks to the data server of the B-sensor Monitoring System: sends one\n"
    "request byte and prints the data frames the program sends back.\n"
    "\n"
    "Requests (at most one; without any, --data is sent unless --watch is given):\n"
    "  --data          ask for the latest completed read-out cycle. The program\n"
    "                  answers only in pull mode, with a valid configuration and\n"
    "                  at least one module; otherwise it sends nothing.\n"
    "  --start/--stop  start or stop the read-out. The program sends nothing back,\n"
    "                  so the client sends the byte and exits.\n"
    "  --interval N    set the read-out interval to N seconds, 1 to 252 or 255\n"
    "                  (253 and 254 are the start and stop requests).\n"
    "\n"
    "Output: a frame is a sequence of 20-byte module records without delimiter;\n"
    "bytes that arrive without a pause longer than --gap form one frame. Each\n"
    "frame is printed as a header line \"# frame N at hh:mm:ss.zzz: M modules\"\n"
    "followed by one line \"address X Y Z T\" per module (signed decimals, raw\n"
    "readings). With --csv a single header line\n"
    "\"frame,time,address,x,y,z,temperature\" is printed first and every module\n"
    "is one row. Errors go to standard error.\n"
    "\n"
    "Without --watch the client waits for one frame after a data request and\n"
    "exits; with --watch it prints every frame the program pushes (push mode)\n"
    "until interrupted or until the program closes the connection.\n"
    "\n"
    "Exit status: 0 on success; 1 when the connection fails or is lost, no frame\n"
    "arrives within the time-out, or a frame ends in a partial record; 2 for\n"
    "bad arguments.";
} // namespace

ClientOptions::Outcome ClientOptions::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(description));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption hostOption(QStringLiteral("host"),
                                        QStringLiteral("Host of the program (default 127.0.0.1)."),
                                        QStringLiteral("host"), host);
    const QCommandLineOption portOption(
        {QStringLiteral("p"), QStringLiteral("port")},
        QStringLiteral("TCP port of the server, 1 to 65535 (default %1).").arg(defaultPort),
        QStringLiteral("port"), QString::number(defaultPort));
    const QCommandLineOption dataOption({QStringLiteral("d"), QStringLiteral("data")},
                                        QStringLiteral("Send the data request (byte 0)."));
    const QCommandLineOption startOption(QStringLiteral("start"),
                                         QStringLiteral("Send the start request (byte 253)."));
    const QCommandLineOption stopOption(QStringLiteral("stop"),
                                        QStringLiteral("Send the stop request (byte 254)."));
    const QCommandLineOption intervalOption(
        {QStringLiteral("i"), QStringLiteral("interval")},
        QStringLiteral("Send the interval request: N seconds, 1 to 252 or 255."),
        QStringLiteral("N"));
    const QCommandLineOption watchOption(
        {QStringLiteral("w"), QStringLiteral("watch")},
        QStringLiteral("Keep printing the frames the program sends until interrupted."));
    const QCommandLineOption csvOption(QStringLiteral("csv"),
                                       QStringLiteral("Print CSV rows instead of text lines."));
    const QCommandLineOption timeoutOption(
        {QStringLiteral("t"), QStringLiteral("timeout")},
        QStringLiteral("Time-out in ms for connecting and for the answer "
                       "to a data request (default %1).")
            .arg(defaultTimeoutMs),
        QStringLiteral("ms"), QString::number(defaultTimeoutMs));
    const QCommandLineOption gapOption(
        QStringLiteral("gap"),
        QStringLiteral("Pause in ms that ends a frame (default %1).").arg(defaultGapMs),
        QStringLiteral("ms"), QString::number(defaultGapMs));
    parser.addOptions({hostOption, portOption, dataOption, startOption, stopOption, intervalOption,
                       watchOption, csvOption, timeoutOption, gapOption});
    helpText = parser.helpText();

    if (!parser.parse(arguments)) {
        errorText = parser.errorText();
        return Outcome::Error;
    }
    if (parser.isSet(helpOption))
        return Outcome::ShowHelp;
    if (parser.isSet(versionOption))
        return Outcome::ShowVersion;
    if (!parser.positionalArguments().isEmpty()) {
        errorText = QStringLiteral("unexpected argument \"%1\"")
                        .arg(parser.positionalArguments().constFirst());
        return Outcome::Error;
    }

    auto number = [&parser](const QCommandLineOption &option, int lowest, int highest, int *value) {
        bool ok = false;
        const QString text = parser.value(option);
        const int parsed = text.toInt(&ok);
        if (!ok || parsed < lowest || parsed > highest)
            return false;
        *value = parsed;
        return true;
    };

    host = parser.value(hostOption);
    if (host.isEmpty()) {
        errorText = QStringLiteral("the host must not be empty");
        return Outcome::Error;
    }
    int portValue = 0;
    if (!number(portOption, 1, highestPort, &portValue)) {
        errorText = QStringLiteral("invalid port \"%1\": must be 1 to %2")
                        .arg(parser.value(portOption))
                        .arg(highestPort);
        return Outcome::Error;
    }
    port = static_cast<quint16>(portValue);
    if (!number(timeoutOption, 1, longestWaitMs, &timeoutMs)) {
        errorText = QStringLiteral("invalid time-out \"%1\": must be 1 to %2 ms")
                        .arg(parser.value(timeoutOption))
                        .arg(longestWaitMs);
        return Outcome::Error;
    }
    if (!number(gapOption, 1, longestWaitMs, &gapMs)) {
        errorText = QStringLiteral("invalid gap \"%1\": must be 1 to %2 ms")
                        .arg(parser.value(gapOption))
                        .arg(longestWaitMs);
        return Outcome::Error;
    }

    const int requestOptions = int(parser.isSet(dataOption)) + int(parser.isSet(startOption))
                               + int(parser.isSet(stopOption)) + int(parser.isSet(intervalOption));
    if (requestOptions > 1) {
        errorText = QStringLiteral("choose only one of --data, --start, --stop and --interval");
        return Outcome::Error;
    }
    watch = parser.isSet(watchOption);
    csv = parser.isSet(csvOption);
    if (parser.isSet(startOption)) {
        request = DataFrame::RequestStart;
    } else if (parser.isSet(stopOption)) {
        request = DataFrame::RequestStop;
    } else if (parser.isSet(intervalOption)) {
        int interval = 0;
        if (!number(intervalOption, lowestInterval, highestInterval, &interval)
            || interval == DataFrame::RequestStart || interval == DataFrame::RequestStop) {
            errorText = QStringLiteral("invalid interval \"%1\": must be 1 to 252 or 255 seconds "
                                       "(253 and 254 are the start and stop requests)")
                            .arg(parser.value(intervalOption));
            return Outcome::Error;
        }
        request = interval;
    } else if (parser.isSet(dataOption) || !watch) {
        request = DataFrame::RequestData;
    } else {
        request = noRequest;
    }
    return Outcome::Run;
}
