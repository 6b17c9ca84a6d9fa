/*
 * Turns the three archive command-line options into an ArchiveSettings: options() declares them
 * for a QCommandLineParser, and read() checks each option that was set and stores it over the
 * value already held, leaving unset ones untouched. The default file name comes from the
 * application data location, so the application's name must be set before options() or filePath()
 * is called.
 */
#include "archivesettings.h"

#include "bytesize.h"

#include <QCommandLineParser>
#include <QStandardPaths>


namespace {
const QString ArchiveOption = QStringLiteral("archive");
const QString RetentionOption = QStringLiteral("retention-days");
const QString MaxSizeOption = QStringLiteral("archive-max-size");
const QString NoArchive = QStringLiteral("none");
const QString ArchiveFileName = QStringLiteral("archive.sqlite");
} // namespace

QString ArchiveSettings::defaultFileName()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // An empty writable location gives an empty name; enabled() is then false unless --archive
    // names a file.
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + ArchiveFileName;
}

QList<QCommandLineOption> ArchiveSettings::options()
{
    return {
        QCommandLineOption(ArchiveOption,
                           QStringLiteral("Archives cycles and events in FILE (default %1); "
                                          "\"none\" keeps no archive.")
                               .arg(defaultFileName()),
                           QStringLiteral("FILE")),
        QCommandLineOption(RetentionOption,
                           QStringLiteral("Keeps the archive's last DAYS days (default %1).")
                               .arg(DefaultRetentionDays),
                           QStringLiteral("DAYS")),
        QCommandLineOption(MaxSizeOption,
                           QStringLiteral("Keeps the archive (database and write-ahead log) "
                                          "below SIZE bytes, e.g. 500M or 2G (default 2G)."),
                           QStringLiteral("SIZE")),
    };
}

bool ArchiveSettings::read(const QCommandLineParser &parser, QString *error)
{
    // An empty value is an error; "none" turns the archive off and clears the name, and any other
    // value becomes the file and turns the archive back on.
    if (parser.isSet(ArchiveOption)) {
        const QString value = parser.value(ArchiveOption);
        if (value.isEmpty()) {
            *error = QStringLiteral("--archive: give a file name or \"none\"");
            return false;
        }
        off = value == NoArchive;
        fileName = off ? QString() : value;
    }
    if (parser.isSet(RetentionOption)) {
        const QString value = parser.value(RetentionOption);
        bool ok = false;
        const int days = value.toInt(&ok);
        // toInt fails on text that is not a whole number or that overflows an int; "0" and "36501"
        // parse but fall outside 1..MaxRetentionDays, while "7" keeps one week.
        if (!ok || days < 1 || days > MaxRetentionDays) {
            *error = QStringLiteral("--retention-days: \"%1\" is not a number of days from 1 to %2")
                         .arg(value)
                         .arg(MaxRetentionDays);
            return false;
        }
        retentionDays = days;
    }
    if (parser.isSet(MaxSizeOption)) {
        const QString value = parser.value(MaxSizeOption);
        const qint64 bytes = ByteSize::parse(value);
        // Anything below MinMaxBytes (1 MiB) is refused: "500M" passes, "512K" does not.
        if (bytes < MinMaxBytes) {
            *error = QStringLiteral("--archive-max-size: \"%1\" is not a size like 500M or 2G "
                                    "(at least 1M)")
                         .arg(value);
            return false;
        }
        maxBytes = bytes;
    }
    return true;
}
