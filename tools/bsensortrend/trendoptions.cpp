/*
 * Turns the bsensor-trend command line into the TrendOptions fields. parse sets up a
 * QCommandLineParser with help, version, one positional FILE and the options of the local Options
 * struct, and keeps its help text. CommandLineFlow::parse then does the parsing and decides on
 * help, version and errors. Only on Run does parse go on to check FILE, --png, --module, --size
 * and the form of --from and --to; the first failure sets errorText and returns Error.
 * needsNoDisplay works on raw argv before any QApplication exists, and times stay text here.
 */
#include "trendoptions.h"

#include "archivetime.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QRegularExpression>

namespace {

// takeModules accepts the addresses 0 to MaxAddress.
constexpr int MaxAddress = 255;
const char *const PngOption = "--png";

} // namespace

// Compares raw bytes because no QApplication exists yet when main calls this. Both "--png OUT" and
// "--png=OUT" count, and help and version only print text.
bool TrendOptions::needsNoDisplay(int argc, char **argv)
{
    // Index 0 is the program name.
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == PngOption || argument.startsWith(QByteArray(PngOption) + '=')
            || argument == "--help" || argument == "-h" || argument == "--version"
            || argument == "-v")
            return true;
    }
    return false;
}

bool TrendOptions::parseTime(const QString &text, qint64 nowMs, qint64 *timeMs)
{
    // Qt::LocalTime makes an ISO text without a zone mean local time, as the time axis shows it.
    return ArchiveTime::parse(text, nowMs, timeMs, Qt::LocalTime);
}

namespace {
// The options beyond help and version, in the order the help text lists them.
struct Options
{
    Options();
    QList<QCommandLineOption> all() const;

    QCommandLineOption png;
    QCommandLineOption module;
    QCommandLineOption from;
    QCommandLineOption to;
    QCommandLineOption size;
};

// Each option takes one value; the third argument names it in the help text (OUT, N, T, WxH).
Options::Options()
    : png(QStringLiteral("png"),
          QStringLiteral("Render a PNG picture to OUT instead of opening a "
                         "window (no display needed)."),
          QStringLiteral("OUT")),
      module(QStringLiteral("module"),
             QStringLiteral("The module's address; repeat for more (default: the archive's "
                            "first)."),
             QStringLiteral("N")),
      from(QStringLiteral("from"),
           QStringLiteral("Start: ISO 8601 (local time, as the time axis shows it, unless a "
                          "zone is given) or relative to now like -30s, -10m, -1h, -7d "
                          "(default: an hour before --to)."),
           QStringLiteral("T")),
      to(QStringLiteral("to"),
         QStringLiteral("End, as --from (default: the archive's last cycle)."),
         QStringLiteral("T")),
      size(QStringLiteral("size"),
           QStringLiteral("The picture's size in pixels (default: %1x%2).")
               .arg(TrendOptions::DefaultWidth)
               .arg(TrendOptions::DefaultHeight),
           QStringLiteral("WxH"))
{
}

QList<QCommandLineOption> Options::all() const
{
    return {png, module, from, to, size};
}

// Each address is added once, in the order of its first mention: "--module 3 --module 1 --module
// 3" gives [3, 1]. The first bad text ends the loop with an error.
bool takeModules(const QStringList &texts, QList<int> *modules, QString *error)
{
    for (const QString &text : texts) {
        bool ok = false;
        const int address = text.toInt(&ok);
        // toInt rejects texts such as "3x"; "-1" converts but fails the range.
        if (!ok || address < 0 || address > MaxAddress) {
            *error = QStringLiteral("--module: \"%1\" is not an address from 0 to %2")
                         .arg(text)
                         .arg(MaxAddress);
            return false;
        }
        if (!modules->contains(address))
            modules->append(address);
    }
    return true;
}

bool takeSize(const QString &text, QSize *size, QString *error)
{
    // One to five digits per side, so the numbers cannot overflow an int. A text that does not
    // match leaves width and height 0, which fails the minimum check, so one message covers a
    // wrong form and a wrong size. "800x600" passes; "50x600" fails because 50 is below
    // MinimumSide.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    const int width = match.hasMatch() ? match.captured(1).toInt() : 0;
    const int height = match.hasMatch() ? match.captured(2).toInt() : 0;
    if (width < TrendOptions::MinimumSide || height < TrendOptions::MinimumSide
        || width > TrendOptions::MaximumSide || height > TrendOptions::MaximumSide) {
        *error = QStringLiteral("--size: \"%1\" is not WxH from %2 to %3 pixels")
                     .arg(text)
                     .arg(TrendOptions::MinimumSide)
                     .arg(TrendOptions::MaximumSide);
        return false;
    }
    *size = QSize(width, height);
    return true;
}

// Only the form is checked here; the times are taken once the archive is open.
bool checkTimes(const QString &fromText, const QString &toText, QString *error)
{
    // Only whether the text parses matters here; the value is thrown away.
    qint64 unused = 0;
    for (const auto &[name, text] : {std::pair{"--from", fromText}, std::pair{"--to", toText}}) {
        // nowMs 0 is enough to check the form of a relative time. main parses again against the
        // current time once the archive is open.
        if (!text.isEmpty() && !TrendOptions::parseTime(text, 0, &unused)) {
            *error = QStringLiteral("%1: \"%2\" is not ISO 8601 (2026-12-17T08:00:00) nor "
                                    "relative to now (-30m, -1h, -7d)")
                         .arg(QLatin1String(name), text);
            return false;
        }
    }
    return true;
}
} // namespace

TrendOptions::Outcome TrendOptions::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Shows the trend of modules from an archive file, or renders it as a picture."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The archive file."));
    const Options options;
    parser.addOptions(options.all());
    // Taken before parsing, so it is there for the help outcome as well.
    helpText = parser.helpText();
    // Help, version and parse errors go back unchanged, with errorText filled on an error.
    const Outcome outcome = CommandLineFlow::parse(parser, arguments, help, &version, &errorText);
    if (outcome != Outcome::Run)
        return outcome;

    const QStringList positional = parser.positionalArguments();
    // Exactly one FILE; none and several get different messages.
    if (positional.size() != 1) {
        errorText = positional.isEmpty() ? QStringLiteral("FILE is missing")
                                         : QStringLiteral("one FILE only");
        return Outcome::Error;
    }
    fileName = positional.first();
    pngFile = parser.value(options.png);
    // isSet tells "--png=" apart from no --png at all, since value() is empty in both cases.
    if (parser.isSet(options.png) && pngFile.isEmpty()) {
        errorText = QStringLiteral("--png: the file name is empty");
        return Outcome::Error;
    }
    if (!takeModules(parser.values(options.module), &modules, &errorText))
        return Outcome::Error;
    // Without --size the default DefaultWidth x DefaultHeight stays.
    if (parser.isSet(options.size) && !takeSize(parser.value(options.size), &size, &errorText))
        return Outcome::Error;
    fromText = parser.value(options.from);
    toText = parser.value(options.to);
    return checkTimes(fromText, toText, &errorText) ? Outcome::Run : Outcome::Error;
}
