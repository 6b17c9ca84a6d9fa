/*
 * Turns the command line of bsensor-archive into ArchiveToolOptions, or into help, version or
 * error text. parse() describes the options on a QCommandLineParser and lets CommandLineFlow
 * handle help, version and syntax errors. It then runs the take and check steps in a fixed order,
 * each returning an empty string when it succeeds, and stops at the first message it gets. The
 * order matters: checkAllowed and takeFormat both need the command that takeCommand sets.
 */
#include "archivetooloptions.h"

#include "archivetime.h"
#include "measurement.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QFileInfo>
#include <QRegularExpression>

#include <array>

namespace {
struct CommandName
{
    const char *name;
    ArchiveToolOptions::Command command;
};
// Command names are matched exactly and are case-sensitive.
constexpr std::array<CommandName, 4> Commands = {{
    {"info", ArchiveToolOptions::Command::Info},
    {"export", ArchiveToolOptions::Command::Export},
    {"events", ArchiveToolOptions::Command::Events},
    {"stats", ArchiveToolOptions::Command::Stats},
}};
} // namespace

bool ArchiveToolOptions::parseTime(const QString &text, qint64 nowMs, qint64 *ms)
{
    // Accepts both ISO 8601 text and offsets from nowMs such as -30m.
    return ArchiveTime::parse(text, nowMs, ms);
}

namespace {
// The options in the order the help text lists them.
struct Options
{
    Options();
    QList<QCommandLineOption> all() const;

    QCommandLineOption help;
    QCommandLineOption version;
    QCommandLineOption from;
    QCommandLineOption to;
    QCommandLineOption modules;
    QCommandLineOption format;
    QCommandLineOption gauss;
    QCommandLineOption units;
};

Options::Options()
    : help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Shows this help.")),
      version(QStringLiteral("version"), QStringLiteral("Shows the version.")),
      from(QStringLiteral("from"), QStringLiteral("Only from time T on."), QStringLiteral("T")),
      to(QStringLiteral("to"), QStringLiteral("Only up to time T."), QStringLiteral("T")),
      modules(QStringLiteral("modules"),
              QStringLiteral("export: only the modules with these addresses, e.g. 3,7."),
              QStringLiteral("LIST")),
      format(QStringLiteral("format"),
             QStringLiteral("export, events: csv (default) or json "
                            "(JSON Lines, one object a line); export also sqlite (a table "
                            "\"readings\" in the new file OUT)."),
             QStringLiteral("FORMAT")),
      gauss(QStringLiteral("gauss"),
            QStringLiteral("export, stats: x, y, z in Gauss for this full scale: 4.5T, 2.5T "
                           "or 1.4T, with four decimals."),
            QStringLiteral("FULLSCALE")),
      units(QStringLiteral("units"),
            QStringLiteral("export: raw (default) or physical: x_G, y_G, z_G in Gauss (the "
                           "full scale of --gauss, else the one each cycle recorded) and "
                           "temperature_C in degrees."),
            QStringLiteral("UNITS"))
{
}

QList<QCommandLineOption> Options::all() const
{
    return {help, version, from, to, modules, format, gauss, units};
}

void describe(QCommandLineParser *parser, const Options &options)
{
    // A single dash before a word reads as a long option, so -from works like --from.
    parser->setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser->setApplicationDescription(QStringLiteral(
        "Reads the archive of bsensor-monitor.\n"
        "Commands:\n"
        "  info FILE     time range, cycles, modules, events and size\n"
        "  export FILE   the readings, one line per module and cycle (CSV or JSON Lines)\n"
        "  export FILE OUT --format sqlite   the same as a table in a new SQLite file\n"
        "  events FILE   the events (CSV or JSON Lines)\n"
        "  stats FILE    per module: count, min, max, mean of x, y, z, |B|, temperature\n"
        "Times are ISO 8601 (UTC unless a zone is given) or relative to now: -30m, -1h, "
        "-7d."));
    parser->addOptions(options.all());
    parser->addPositionalArgument(QStringLiteral("command"),
                                  QStringLiteral("info, export, events or stats"));
    parser->addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The archive."));
}

// The command and the file; an empty text when both are good, else why not. The output file
// of --format sqlite is taken with the format.
QString takeCommand(const QStringList &positional, ArchiveToolOptions *result)
{
    // A third positional argument is accepted here only as the output file of --format sqlite;
    // takeFormat rejects it otherwise.
    if (positional.size() != 2 && positional.size() != 3)
        return QStringLiteral("give a command (info, export, events, stats) and a file");
    const auto known = std::find_if(Commands.cbegin(), Commands.cend(), [&](const CommandName &c) {
        return positional[0] == QLatin1String(c.name);
    });
    if (known == Commands.cend())
        return QStringLiteral("\"%1\" is not a command: info, export, events or stats")
            .arg(positional[0]);
    result->command = known->command;
    result->fileName = positional[1];
    return QString();
}

// An empty text when every option set goes with the command, else why not.
QString checkAllowed(const QCommandLineParser &parser, const Options &options,
                     ArchiveToolOptions::Command command, const QString &commandName)
{
    using Command = ArchiveToolOptions::Command;
    // Each option is paired with whether the command accepts it. The time bounds go with every
    // command except info.
    const QList<std::pair<const QCommandLineOption *, bool>> allowed = {
        {&options.from, command != Command::Info},
        {&options.to, command != Command::Info},
        {&options.modules, command == Command::Export},
        {&options.format, command == Command::Export || command == Command::Events},
        {&options.gauss, command == Command::Export || command == Command::Stats},
        {&options.units, command == Command::Export},
    };
    // The first disallowed option is reported by its first name: "info a.arc --from -1h" gives
    // "--from does not go with info".
    for (const auto &[option, ok] : allowed) {
        if (parser.isSet(*option) && !ok)
            return QStringLiteral("--%1 does not go with %2")
                .arg(option->names().constFirst(), commandName);
    }
    return QString();
}

QString takeTimes(const QCommandLineParser &parser, const Options &options, qint64 nowMs,
                  ArchiveToolOptions *result)
{
    // Each parsed time is written straight into fromMs or toMs, and only for the options that were
    // set.
    for (const auto &[option, bound] :
         {std::pair{&options.from, &result->fromMs}, std::pair{&options.to, &result->toMs}}) {
        if (parser.isSet(*option)
            && !ArchiveToolOptions::parseTime(parser.value(*option), nowMs, bound))
            return QStringLiteral("--%1: \"%2\" is not an ISO 8601 time or one like -30m, "
                                  "-1h, -7d")
                .arg(option->names().constFirst(), parser.value(*option));
    }
    // Equal bounds pass. "--from -1h --to -2h" fails because now minus one hour comes after now
    // minus two hours.
    if (result->fromMs > result->toMs)
        return QStringLiteral("--from must come before --to");
    return QString();
}

QString takeModules(const QCommandLineParser &parser, const Options &options,
                    ArchiveToolOptions *result)
{
    if (!parser.isSet(options.modules))
        return QString();
    // Items are trimmed, so "3, 7" is accepted. An empty item such as the middle one of "3,,7", or
    // any negative number, rejects the whole list. Duplicates are kept.
    for (const QString &item : parser.value(options.modules).split(QLatin1Char(','))) {
        bool ok = false;
        const int address = item.trimmed().toInt(&ok);
        if (!ok || address < 0)
            return QStringLiteral("--modules: \"%1\" is not a list of addresses like 3,7")
                .arg(parser.value(options.modules));
        result->modules << address;
    }
    return QString();
}

QString takeFormat(const QCommandLineParser &parser, const Options &options,
                   const QStringList &positional, ArchiveToolOptions *result)
{
    const QString value = parser.value(options.format);
    // "sqlite" counts only for export; for events it falls through to the error, whose text then
    // leaves out sqlite.
    if (value == QLatin1String("sqlite") && result->command == ArchiveToolOptions::Command::Export)
        result->format = ArchiveToolOptions::Format::Sqlite;
    else if (value == QLatin1String("json"))
        result->format = ArchiveToolOptions::Format::Json;
    else if (value.isEmpty() || value == QLatin1String("csv"))
        result->format = ArchiveToolOptions::Format::Csv;
    else
        return QStringLiteral("--format: \"%1\" is not csv or json%2")
            .arg(value, result->command == ArchiveToolOptions::Command::Export
                            ? QStringLiteral(" or sqlite")
                            : QString());
    const bool sqlite = result->format == ArchiveToolOptions::Format::Sqlite;
    // The output file must be given exactly when the format is sqlite: "export a.arc out.db"
    // without --format fails here.
    if (sqlite != (positional.size() == 3))
        return sqlite ? QStringLiteral("--format sqlite: give the new file to write: export "
                                       "FILE OUT --format sqlite")
                      : QStringLiteral("give a command (info, export, events, stats) and a file");
    if (sqlite) {
        result->outputFile = positional[2];
        // QFileInfo::exists follows symbolic links, so a link that points nowhere is caught by
        // isSymLink instead.
        if (QFileInfo::exists(result->outputFile) || QFileInfo(result->outputFile).isSymLink())
            return QStringLiteral("--format sqlite: %1 exists already").arg(result->outputFile);
    }
    return QString();
}

QString takeUnits(const QCommandLineParser &parser, const Options &options,
                  ArchiveToolOptions *result)
{
    const QString value = parser.value(options.units);
    if (value == QLatin1String("physical"))
        result->units = ArchiveToolOptions::Units::Physical;
    else if (value.isEmpty() || value == QLatin1String("raw"))
        result->units = ArchiveToolOptions::Units::Raw;
    else
        return QStringLiteral("--units: \"%1\" is not raw or physical").arg(value);
    // Only an explicit "raw" clashes with --gauss. With --units left out, --gauss still converts
    // x, y and z, because fullScaleOf puts --gauss first.
    if (value == QLatin1String("raw") && parser.isSet(options.gauss))
        return QStringLiteral("--units raw does not go with --gauss");
    return QString();
}

QString takeGauss(const QCommandLineParser &parser, const Options &options,
                  ArchiveToolOptions *result)
{
    if (!parser.isSet(options.gauss))
        return QString();
    const QString value = parser.value(options.gauss);
    // The position of the name in FullScaleNames chooses the scale through fullScaleAt, and
    // fullScaleGauss turns that into Gauss.
    const auto names = Measurement::FullScaleNames;
    const auto scale = std::find_if(names.cbegin(), names.cend(),
                                    [&](const char *name) { return value == QLatin1String(name); });
    if (scale == names.cend())
        return QStringLiteral("--gauss: \"%1\" is not 4.5T, 2.5T or 1.4T").arg(value);
    result->fullScaleGauss = Measurement::fullScaleGauss(
        Measurement::fullScaleAt(int(std::distance(names.cbegin(), scale))));
    return QString();
}
} // namespace

ArchiveToolOptions::Outcome ArchiveToolOptions::parse(const QStringList &arguments, qint64 nowMs)
{
    QCommandLineParser parser;
    const Options options;
    describe(&parser, options);
    // The help text is kept before parsing, so that it is ready for both the help and the error
    // outcomes.
    helpText = parser.helpText();
    const Outcome outcome = CommandLineFlow::parse(parser, arguments, options.help,
                                                   &options.version, &errorText);
    if (outcome != Outcome::Run)
        return outcome;
    // positional[0] is read only after takeCommand has succeeded, which guarantees at least two
    // arguments.
    const QStringList positional = parser.positionalArguments();
    errorText = takeCommand(positional, this);
    if (errorText.isEmpty())
        errorText = checkAllowed(parser, options, command, positional[0]);
    if (errorText.isEmpty())
        errorText = takeTimes(parser, options, nowMs, this);
    if (errorText.isEmpty())
        errorText = takeModules(parser, options, this);
    if (errorText.isEmpty())
        errorText = takeFormat(parser, options, positional, this);
    if (errorText.isEmpty())
        errorText = takeUnits(parser, options, this);
    if (errorText.isEmpty())
        errorText = takeGauss(parser, options, this);
    return errorText.isEmpty() ? Outcome::Run : Outcome::Error;
}
