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

namespace {

// An exit code when the arguments end the program (help, version, bad ones), else
// CommandLineFlow::Continue.
int judgeArguments(const CommandLineFlow &flow, CommandLineOptions *options)
{
    const CommandLineOptions::Outcome outcome = options->parse(QCoreApplication::arguments());
    const int answered = flow.answer(outcome, options->helpText(), options->errorText);
    if (answered != CommandLineFlow::Continue)
        return answered;
    if (!options->check(CommandLineOptions::Limits::standard()))
        return flow.refuse(options->errorText);
    return CommandLineFlow::Continue;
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
    const CommandLineFlow flow = CommandLineOptions::flow(CommandLineOptions::Program::Service);
    CommandLineOptions options(CommandLineOptions::Program::Service);
    const int argumentsExit = judgeArguments(flow, &options);
    if (argumentsExit != CommandLineFlow::Continue)
        return argumentsExit;

    // Watched from here on, so that a signal during start-up still ends the program in order
    // once the event loop runs.
    UnixSignalWatcher signalWatcher;
    QString error;
    if (!signalWatcher.watch({SIGTERM, SIGINT, SIGHUP}, &error))
        flow.complain(error);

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
        flow.complain(error);
        return CommandLineOptions::ExitStartFailure;
    }
    if (options.start)
        QTimer::singleShot(0, &session, [&session] {
            if (!session.readoutRunning())
                session.startReadout();
        });
    return QCoreApplication::exec();
}
