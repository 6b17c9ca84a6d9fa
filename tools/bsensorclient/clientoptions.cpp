/*
 * Turns bsensor-client's command line into ClientOptions. A local Options struct builds the option
 * set: the host default comes from the object being filled, and the port, time-out and gap
 * defaults come from ClientOptions' constants. parse() registers these options together with help
 * and version, leaves help, version and parser errors to CommandLineFlow, and rejects positional
 * arguments. takeConnection() then checks the host, port, time-out and gap. takeRequest() turns
 * the at most one request option into the request byte, and it must run after watch is set,
 * because watch decides the default. Each failure leaves its reason in errorText and returns
 * Outcome::Error.
 */
#include "clientoptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace {
// The upper port bound; the lower bound of 1 is given where the port is checked.
constexpr int highestPort = 65535;
// 24 * 60 * 60 * 1000 = 86 400 000 ms, one day. This is the largest accepted time-out and gap,
// well inside the range of int.
constexpr int longestWaitMs = 24 * 60 * 60 * 1000;

// The help text's description. The request bytes and interval range it states are the ones
// takeRequest() enforces.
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

namespace {
// The options beyond help and version, in the order the help text lists them.
struct Options
{
    // Built from the object being filled, so the host option's default is whatever host that
    // object already holds.
    explicit Options(const ClientOptions &defaults);
    QList<QCommandLineOption> all() const;

    QCommandLineOption host;
    QCommandLineOption port;
    QCommandLineOption data;
    QCommandLineOption start;
    QCommandLineOption stop;
    QCommandLineOption interval;
    QCommandLineOption watch;
    QCommandLineOption csv;
    QCommandLineOption timeout;
    QCommandLineOption gap;
};

// The options that take a value name it (host, port, N, ms) and carry a default as text, so
// parser.value() returns that default when the option is absent. --interval has no default, and
// the flags take no value.
Options::Options(const ClientOptions &defaults)
    : host(QStringLiteral("host"), QStringLiteral("Host of the program (default 127.0.0.1)."),
           QStringLiteral("host"), defaults.host),
      port({QStringLiteral("p"), QStringLiteral("port")},
           QStringLiteral("TCP port of the server, 1 to 65535 (default %1).")
               .arg(ClientOptions::defaultPort),
           QStringLiteral("port"), QString::number(ClientOptions::defaultPort)),
      data({QStringLiteral("d"), QStringLiteral("data")},
           QStringLiteral("Send the data request (byte 0).")),
      start(QStringLiteral("start"), QStringLiteral("Send the start request (byte 253).")),
      stop(QStringLiteral("stop"), QStringLiteral("Send the stop request (byte 254).")),
      interval({QStringLiteral("i"), QStringLiteral("interval")},
               QStringLiteral("Send the interval request: N seconds, 1 to 252 or 255."),
               QStringLiteral("N")),
      watch({QStringLiteral("w"), QStringLiteral("watch")},
            QStringLiteral("Keep printing the frames the program sends until interrupted.")),
      csv(QStringLiteral("csv"), QStringLiteral("Print CSV rows instead of text lines.")),
      timeout({QStringLiteral("t"), QStringLiteral("timeout")},
              QStringLiteral("Time-out in ms for connecting and for the answer "
                             "to a data request (default %1).")
                  .arg(ClientOptions::defaultTimeoutMs),
              QStringLiteral("ms"), QString::number(ClientOptions::defaultTimeoutMs)),
      gap(QStringLiteral("gap"),
          QStringLiteral("Pause in ms that ends a frame (default %1).")
              .arg(ClientOptions::defaultGapMs),
          QStringLiteral("ms"), QString::number(ClientOptions::defaultGapMs))
{
}

QList<QCommandLineOption> Options::all() const
{
    return {host, port, data, start, stop, interval, watch, csv, timeout, gap};
}

// A whole number in [lowest, highest]; false for anything else.
bool number(const QCommandLineParser &parser, const QCommandLineOption &option, int lowest,
            int highest, int *value)
{
    // toInt() fails on empty, non-numeric or out-of-range text. A value that parses but lies
    // outside the bounds also fails: a port of "0" parses, but 0 < 1 gives false. *value is
    // written only on success.
    bool ok = false;
    const QString text = parser.value(option);
    const int parsed = text.toInt(&ok);
    if (!ok || parsed < lowest || parsed > highest)
        return false;
    *value = parsed;
    return true;
}

// Host, port, time-out and gap: false with the reason in *error.
bool takeConnection(const QCommandLineParser &parser, const Options &options, ClientOptions *result,
                    QString *error)
{
    // The host can be empty only when it is given explicitly as an empty value, since the default
    // fills it otherwise.
    result->host = parser.value(options.host);
    if (result->host.isEmpty()) {
        *error = QStringLiteral("the host must not be empty");
        return false;
    }
    int portValue = 0;
    if (!number(parser, options.port, 1, highestPort, &portValue)) {
        *error = QStringLiteral("invalid port \"%1\": must be 1 to %2")
                     .arg(parser.value(options.port))
                     .arg(highestPort);
        return false;
    }
    // The cast loses nothing because number() has already limited the value to 1..65535.
    result->port = static_cast<quint16>(portValue);
    // The time-out and the gap are written straight into result. A rejected value leaves the field
    // as it was, and parse() then returns Error.
    if (!number(parser, options.timeout, 1, longestWaitMs, &result->timeoutMs)) {
        *error = QStringLiteral("invalid time-out \"%1\": must be 1 to %2 ms")
                     .arg(parser.value(options.timeout))
                     .arg(longestWaitMs);
        return false;
    }
    if (!number(parser, options.gap, 1, longestWaitMs, &result->gapMs)) {
        *error = QStringLiteral("invalid gap \"%1\": must be 1 to %2 ms")
                     .arg(parser.value(options.gap))
                     .arg(longestWaitMs);
        return false;
    }
    return true;
}

// The request byte, or noRequest when only watching; false with the reason in *error.
bool takeRequest(const QCommandLineParser &parser, const Options &options, ClientOptions *result,
                 QString *error)
{
    // Counting every request flag first catches any pair before one is picked: --start --stop
    // counts 2 and fails.
    const int requestOptions = int(parser.isSet(options.data)) + int(parser.isSet(options.start))
                               + int(parser.isSet(options.stop))
                               + int(parser.isSet(options.interval));
    if (requestOptions > 1) {
        *error = QStringLiteral("choose only one of --data, --start, --stop and --interval");
        return false;
    }
    // With at most one flag set, the order of these checks does not change the result.
    if (parser.isSet(options.start)) {
        result->request = DataFrame::RequestStart;
    } else if (parser.isSet(options.stop)) {
        result->request = DataFrame::RequestStop;
    } else if (parser.isSet(options.interval)) {
        int interval = 0;
        // Values from 1 to 255 pass number(), and then 253 and 254 are refused as the start and
        // stop bytes. --interval 253 fails, while --interval 255 is sent as byte 255.
        if (!number(parser, options.interval, ClientOptions::lowestInterval,
                    ClientOptions::highestInterval, &interval)
            || interval == DataFrame::RequestStart || interval == DataFrame::RequestStop) {
            *error = QStringLiteral("invalid interval \"%1\": must be 1 to 252 or 255 seconds "
                                    "(253 and 254 are the start and stop requests)")
                         .arg(parser.value(options.interval));
            return false;
        }
        result->request = interval;
    } else if (parser.isSet(options.data) || !result->watch) {
        // Reached with --data, or with no request option and no --watch. Because this reads
        // result->watch, parse() has to set watch before calling takeRequest().
        result->request = DataFrame::RequestData;
    } else {
        // Only --watch without any request option gets here, so the client sends nothing and just
        // listens.
        result->request = ClientOptions::noRequest;
    }
    return true;
}
} // namespace

ClientOptions::Outcome ClientOptions::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(description));
    // The help and version options are kept so CommandLineFlow can tell whether they were used.
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const Options options(*this);
    parser.addOptions(options.all());
    // Taken once every option is registered, so the text lists them all.
    helpText = parser.helpText();
    const Outcome outcome = CommandLineFlow::parse(parser, arguments, helpOption, &versionOption,
                                                   &errorText);
    // Any outcome other than Run (help, version or an error) returns at once, and no value is
    // checked.
    if (outcome != Outcome::Run)
        return outcome;
    // Only options are accepted, and the first stray argument is named in the error.
    if (!parser.positionalArguments().isEmpty()) {
        errorText = QStringLiteral("unexpected argument \"%1\"")
                        .arg(parser.positionalArguments().constFirst());
        return Outcome::Error;
    }
    if (!takeConnection(parser, options, this, &errorText))
        return Outcome::Error;
    watch = parser.isSet(options.watch);
    csv = parser.isSet(options.csv);
    if (!takeRequest(parser, options, this, &errorText))
        return Outcome::Error;
    return Outcome::Run;
}
