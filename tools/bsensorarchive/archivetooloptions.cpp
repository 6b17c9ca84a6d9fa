#include "archivetooloptions.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QRegularExpression>

#include <array>

namespace {
constexpr qint64 MsPerSecond = 1000;
constexpr qint64 SecondsPerMinute = 60;
constexpr qint64 SecondsPerHour = 60 * SecondsPerMinute;
constexpr qint64 SecondsPerDay = 24 * SecondsPerHour;
// Relative spans beyond this (about 270 years) are typing errors.
constexpr qint64 MaxRelativeDays = 100000;

struct FullScale
{
    const char *name;
    int gauss;
};
constexpr std::array<FullScale, 3> FullScales = {
    {{"4.5T", 45000}, {"2.5T", 25000}, {"1.4T", 14000}}};

struct CommandName
{
    const char *name;
    ArchiveToolOptions::Command command;
};
constexpr std::array<CommandName, 4> Commands = {{
    {"info", ArchiveToolOptions::Command::Info},
    {"export", ArchiveToolOptions::Command::Export},
    {"events", ArchiveToolOptions::Command::Events},
    {"stats", ArchiveToolOptions::Command::Stats},
}};
} // namespace

bool ArchiveToolOptions::parseTime(const QString &text, qint64 nowMs, qint64 *ms)
{
    static const QRegularExpression relative(QStringLiteral("^-(\\d{1,9})([smhd])$"));
    const QRegularExpressionMatch match = relative.match(text);
    if (match.hasMatch()) {
        const qint64 count = match.captured(1).toLongLong();
        const QChar unit = match.captured(2).at(0);
        const qint64 seconds = unit == QLatin1Char('s')   ? 1
                               : unit == QLatin1Char('m') ? SecondsPerMinute
                               : unit == QLatin1Char('h') ? SecondsPerHour
                                                          : SecondsPerDay;
        if (count * seconds > MaxRelativeDays * SecondsPerDay)
            return false;
        *ms = nowMs - count * seconds * MsPerSecond;
        return true;
    }
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return false;
    // A time without a zone is UTC: archives hold UTC, and a server's zone is no guide.
    if (time.timeSpec() == Qt::LocalTime)
        time.setTimeSpec(Qt::UTC);
    *ms = time.toMSecsSinceEpoch();
    return true;
}

ArchiveToolOptions::Outcome ArchiveToolOptions::parse(const QStringList &arguments, qint64 nowMs)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Reads the archive of bsensor-monitor.\n"
        "Commands:\n"
        "  info FILE     time range, cycles, modules, events and size\n"
        "  export FILE   the readings, one line per module and cycle (CSV or JSON Lines)\n"
        "  events FILE   the events (CSV or JSON Lines)\n"
        "  stats FILE    per module: count, min, max, mean of x, y, z, |B|, temperature\n"
        "Times are ISO 8601 (UTC unless a zone is given) or relative to now: -30m, -1h, "
        "-7d."));
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Shows this help."));
    const QCommandLineOption versionOption(QStringLiteral("version"),
                                           QStringLiteral("Shows the version."));
    const QCommandLineOption fromOption(
        QStringLiteral("from"), QStringLiteral("Only from time T on."), QStringLiteral("T"));
    const QCommandLineOption toOption(QStringLiteral("to"), QStringLiteral("Only up to time T."),
                                      QStringLiteral("T"));
    const QCommandLineOption modulesOption(
        QStringLiteral("modules"),
        QStringLiteral("export: only the modules with these addresses, e.g. 3,7."),
        QStringLiteral("LIST"));
    const QCommandLineOption formatOption(QStringLiteral("format"),
                                          QStringLiteral("export, events: csv (default) or json "
                                                         "(JSON Lines, one object a line)."),
                                          QStringLiteral("FORMAT"));
    const QCommandLineOption gaussOption(
        QStringLiteral("gauss"),
        QStringLiteral("export, stats: x, y, z in Gauss for this full scale: 4.5T, 2.5T "
                       "or 1.4T."),
        QStringLiteral("FULLSCALE"));
    parser.addOptions({helpOption, versionOption, fromOption, toOption, modulesOption, formatOption,
                       gaussOption});
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("info, export, events or stats"));
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The archive."));
    helpText = parser.helpText();

    const bool parsed = parser.parse(arguments);
    if (parser.isSet(helpOption))
        return Outcome::ShowHelp;
    if (parser.isSet(versionOption))
        return Outcome::ShowVersion;
    const auto fail = [this](const QString &text) {
        errorText = text;
        return Outcome::Error;
    };
    if (!parsed)
        return fail(parser.errorText());
    const QStringList positional = parser.positionalArguments();
    if (positional.size() != 2)
        return fail(QStringLiteral("give a command (info, export, events, stats) and a file"));
    const auto known = std::find_if(Commands.cbegin(), Commands.cend(), [&](const CommandName &c) {
        return positional[0] == QLatin1String(c.name);
    });
    if (known == Commands.cend())
        return fail(QStringLiteral("\"%1\" is not a command: info, export, events or stats")
                        .arg(positional[0]));
    command = known->command;
    fileName = positional[1];

    const QList<std::pair<const QCommandLineOption *, bool>> allowed = {
        {&fromOption, command != Command::Info},
        {&toOption, command != Command::Info},
        {&modulesOption, command == Command::Export},
        {&formatOption, command == Command::Export || command == Command::Events},
        {&gaussOption, command == Command::Export || command == Command::Stats},
    };
    for (const auto &[option, ok] : allowed) {
        if (parser.isSet(*option) && !ok)
            return fail(QStringLiteral("--%1 does not go with %2")
                            .arg(option->names().constFirst(), positional[0]));
    }
    for (const auto &[option, bound] :
         {std::pair{&fromOption, &fromMs}, std::pair{&toOption, &toMs}}) {
        if (parser.isSet(*option) && !parseTime(parser.value(*option), nowMs, bound))
            return fail(QStringLiteral("--%1: \"%2\" is not an ISO 8601 time or one like -30m, "
                                       "-1h, -7d")
                            .arg(option->names().constFirst(), parser.value(*option)));
    }
    if (parser.isSet(modulesOption)) {
        for (const QString &item : parser.value(modulesOption).split(QLatin1Char(','))) {
            bool ok = false;
            const int address = item.trimmed().toInt(&ok);
            if (!ok || address < 0)
                return fail(QStringLiteral("--modules: \"%1\" is not a list of addresses like 3,7")
                                .arg(parser.value(modulesOption)));
            modules << address;
        }
    }
    if (parser.isSet(formatOption)) {
        const QString value = parser.value(formatOption);
        if (value == QLatin1String("csv"))
            format = Format::Csv;
        else if (value == QLatin1String("json"))
            format = Format::Json;
        else
            return fail(QStringLiteral("--format: \"%1\" is not csv or json").arg(value));
    }
    if (parser.isSet(gaussOption)) {
        const QString value = parser.value(gaussOption);
        const auto scale = std::find_if(
            FullScales.cbegin(), FullScales.cend(),
            [&](const FullScale &s) { return value == QLatin1String(s.name); });
        if (scale == FullScales.cend())
            return fail(QStringLiteral("--gauss: \"%1\" is not 4.5T, 2.5T or 1.4T").arg(value));
        fullScaleGauss = scale->gauss;
    }
    return Outcome::Run;
}
