/*
 * Runs bsensor-archive. It parses the command line, taking relative times from the current clock,
 * and lets CommandLineFlow turn help, version or a bad argument into an exit code. Only when that
 * code says to continue does it run ArchiveTool on standard output and standard error.
 */
#include "archivetool.h"
#include "archivetooloptions.h"
#include "commandlineflow.h"

#include <QCoreApplication>
#include <QDateTime>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bsensor-archive"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BSENSOR_VERSION));

    const CommandLineFlow flow(QCoreApplication::applicationName(),
                               QCoreApplication::applicationVersion());
    ArchiveToolOptions options;
    const int exitCode = flow.answer(
        options.parse(QCoreApplication::arguments(), QDateTime::currentMSecsSinceEpoch()),
        options.helpText, options.errorText);
    if (exitCode != CommandLineFlow::Continue)
        return exitCode;
    return ArchiveTool(options, stdout, stderr).run();
}
