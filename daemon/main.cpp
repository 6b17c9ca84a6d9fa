// bsensor-monitord: the monitoring session without a window, for the system service.
#include "commandlineoptions.h"
#include "monitorsession.h"
#include "sessionoutputs.h"
#include "standarderrorlog.h"
#include "unixsignalwatcher.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {
constexpr int ExitSuccess = 0;
constexpr int ExitStartFailure = 1;
constexpr int ExitBadArguments = 2;
const char *const ErrorPrefix = "bsensor-monitord: ";

void printLine(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = (text + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

// An exit code when the arguments end the program (help, version, bad ones), else -1.
int judgeArguments(CommandLineOptions *options)
{
    switch (options->parse(QCoreApplication::arguments())) {
    case CommandLineOptions::Outcome::ShowHelp:
        printLine(stdout, options->helpText());
        return ExitSuccess;
    case CommandLineOptions::Outcome::ShowVersion:
        printLine(stdout, CommandLineOptions::versionText(CommandLineOptions::Program::Service));
        return ExitSuccess;
    case CommandLineOptions::Outcome::Error:
        printLine(stderr, QLatin1String(ErrorPrefix) + options->errorText);
        return ExitBadArguments;
    case CommandLineOptions::Outcome::Run:
        break;
    }
    if (!options->check(CommandLineOptions::Limits::standard())) {
        printLine(stderr, QLatin1String(ErrorPrefix) + options->errorText);
        return ExitBadArguments;
    }
    return -1;
}

MonitorSession::Settings settingsOf(const CommandLineOptions &options)
{
    MonitorSession::Settings settings;
    settings.serverPort = options.port != CommandLineOptions::NotGiven ? options.port : 0;
    settings.access = options.access;
    return settings;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    // Names the data folder (the archive's default place) as the window program does.
    QCoreApplication::setApplicationName(QStringLiteral("bsensor-monitor"));
    QLoggingCategory::setFilterRules(QStringLiteral("qt.canbus.plugins.virtualcan.info=false"));
    CommandLineOptions options(CommandLineOptions::Program::Service);
    const int argumentsExit = judgeArguments(&options);
    if (argumentsExit >= 0)
        return argumentsExit;

    // Watched from here on, so that a signal during start-up still ends the program in order
    // once the event loop runs.
    UnixSignalWatcher signalWatcher;
    QString error;
    if (!signalWatcher.watch({SIGTERM, SIGINT, SIGHUP}, &error))
        printLine(stderr, QLatin1String(ErrorPrefix) + error);

    MonitorSession session(settingsOf(options));
    QObject::connect(&session, &MonitorSession::diagnostic, &StandardErrorLog::write);
    session.start();
    SessionOutputs::add(options, &session);
    QObject::connect(&signalWatcher, &UnixSignalWatcher::terminationRequested, &session,
                     [&session](int signalNumber) {
                         if (signalNumber == SIGHUP) {
                             session.reopenLog();
                             session.reloadAlarmRules();
                             return;
                         }
                         session.shutdown();
                         QCoreApplication::quit();
                     });
    if (!session.applyOptions(options, &error)) {
        printLine(stderr, QLatin1String(ErrorPrefix) + error);
        return ExitStartFailure;
    }
    if (options.start)
        QTimer::singleShot(0, &session, [&session] {
            if (!session.readoutRunning())
                session.startReadout();
        });
    return QCoreApplication::exec();
}
