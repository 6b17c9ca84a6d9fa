#ifndef ARCHIVETOOLOPTIONS_H
#define ARCHIVETOOLOPTIONS_H

#include "commandlineflow.h"

#include <QList>
#include <QString>

#include <limits>

// The command line of bsensor-archive: a command, the archive file and the command's options.
class ArchiveToolOptions
{
public:
    using Outcome = CommandLineFlow::Outcome;
    enum class Command { Info, Export, Events, Stats };
    enum class Format { Csv, Json, Sqlite };
    enum class Units { Raw, Physical };

    // The arguments with the program's name first; `nowMs` is what relative times count from.
    Outcome parse(const QStringList &arguments, qint64 nowMs);

    // An ISO 8601 time (UTC when it names no zone) or one relative to now: -30s, -30m, -1h,
    // -7d. False when it is neither.
    static bool parseTime(const QString &text, qint64 nowMs, qint64 *ms);

    Command command = Command::Info;
    QString fileName;
    qint64 fromMs = std::numeric_limits<qint64>::min();
    qint64 toMs = std::numeric_limits<qint64>::max();
    QList<int> modules;
    Format format = Format::Csv;
    // Where --format sqlite writes its table: a file that does not exist yet.
    QString outputFile;
    Units units = Units::Raw;
    // 0: the field as the cycles recorded it (raw, or with --units physical in the full scale
    // each cycle names).
    int fullScaleGauss = 0;

    QString helpText;
    QString errorText;
};

#endif
