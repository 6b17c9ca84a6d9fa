#include "archivetool.h"
#include "archivetooloptions.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bsensor-archive"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BSENSOR_VERSION));

    ArchiveToolOptions options;
    switch (options.parse(QCoreApplication::arguments(), QDateTime::currentMSecsSinceEpoch())) {
    case ArchiveToolOptions::Outcome::ShowHelp:
        std::fputs(qPrintable(options.helpText), stdout);
        return ArchiveTool::ExitSuccess;
    case ArchiveToolOptions::Outcome::ShowVersion:
        std::printf("bsensor-archive %s\n", BSENSOR_VERSION);
        return ArchiveTool::ExitSuccess;
    case ArchiveToolOptions::Outcome::Error:
        std::fprintf(stderr, "bsensor-archive: %s\n", qPrintable(options.errorText));
        return ArchiveTool::ExitBadArguments;
    case ArchiveToolOptions::Outcome::Run:
        break;
    }
    return ArchiveTool(options, stdout, stderr).run();
}
