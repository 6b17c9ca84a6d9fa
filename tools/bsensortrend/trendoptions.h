#ifndef TRENDOPTIONS_H
#define TRENDOPTIONS_H

#include "commandlineflow.h"

#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

// The command line of bsensor-trend. Times stay text until the archive is open: the default
// span ends at its last cycle.
class TrendOptions
{
public:
    using Outcome = CommandLineFlow::Outcome;

    static constexpr int ExitOk = 0;
    static constexpr int ExitUnreadable = 1;
    static constexpr int DefaultWidth = 1200;
    static constexpr int DefaultHeight = 600;
    static constexpr int MinimumSide = 100;
    static constexpr int MaximumSide = 10000;

    QString fileName;
    QString pngFile;
    QList<int> modules;
    QSize size{DefaultWidth, DefaultHeight};
    QString fromText;
    QString toText;

    // Error with a one-line reason in errorText (bad option, value or missing FILE).
    Outcome parse(const QStringList &arguments);
    // ISO 8601 (local time unless it names a zone) or a count back from nowMs such as -90s, -10m
    // (or -10min), -1h, -7d. False when the text is neither.
    static bool parseTime(const QString &text, qint64 nowMs, qint64 *timeMs);
    // True when the arguments ask for a picture or a text (help, version): no display needed.
    static bool needsNoDisplay(int argc, char **argv);

    QString helpText;
    QString errorText;
};

#endif
