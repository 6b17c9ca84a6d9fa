#ifndef ARCHIVESETTINGS_H
#define ARCHIVESETTINGS_H

#include <QCommandLineOption>
#include <QList>
#include <QString>

class QCommandLineParser;

// Where the archive goes and how much of the past it keeps.
class ArchiveSettings
{
public:
    static constexpr int DefaultRetentionDays = 30;
    static constexpr qint64 DefaultMaxBytes = qint64(2) << 30;
    // Less than this holds too few cycles to be worth an archive.
    static constexpr qint64 MinMaxBytes = qint64(1) << 20;
    static constexpr int MaxRetentionDays = 36500;

    // Empty: the default file.
    QString fileName;
    bool off = false;
    int retentionDays = DefaultRetentionDays;
    qint64 maxBytes = DefaultMaxBytes;

    bool enabled() const { return !off && !filePath().isEmpty(); }
    QString filePath() const { return fileName.isEmpty() ? defaultFileName() : fileName; }

    // archive.sqlite in the application's data folder (so the application's name must be
    // set first).
    static QString defaultFileName();

    static QList<QCommandLineOption> options();
    bool read(const QCommandLineParser &parser, QString *error);
};

#endif
