#include "commandlineoptions.h"
#include "sessionoutputs.h"
#include "unixsignalwatcher.h"
#include "vorezuvederare.h"

#include <QApplication>
#include <QFont>
#include <QLoggingCategory>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {
constexpr int DialogFontPointSize = 8;
constexpr int Continue = CommandLineFlow::Continue;
// Title bar, system menu with close, minimise; no maximise button.
constexpr Qt::WindowFlags DialogFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                        | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                                        | Qt::WindowCloseButtonHint;

// Help and version are answered before the application object exists, which needs a
// display: an exit code for them, else Continue.
int answerBeforeStart(const CommandLineFlow &flow, int argc, char *argv[],
                      CommandLineOptions *options)
{
    QStringList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments << QString::fromLocal8Bit(argv[i]);
    const CommandLineOptions::Outcome outcome = options->parse(rawArguments);
    // Bad arguments are judged later, once Qt has taken its own options (-platform, -style
    // ...) out.
    return flow.answerHelpOrVersion(outcome, options->helpText());
}

// Judges the arguments Qt left: an exit code when they are bad, else Continue.
int acceptArguments(const CommandLineFlow &flow, CommandLineOptions *options)
{
    if (options->parse(QCoreApplication::arguments()) != CommandLineOptions::Outcome::Run
        || !options->check(CommandLineOptions::Limits::standard()))
        return flow.refuse(options->errorText);
    return Continue;
}

// SIGHUP, as Debian's daemons take it: files are opened again by their names (after logrotate
// moved them away) and settings read again; the program goes on.
void reloadAfterHangup(VorezuveDerare &dialog)
{
    dialog.session()->reopenLog();
    // Only when alarms are on; a file that has become wrong leaves the rules in force.
    dialog.session()->reloadAlarmRules();
}

// Qt ends the program with exit(1) from inside the event loop when its X server goes away. The
// CAN layer's worker and the outputs' threads were then still running while static objects
// were destroyed, which corrupted the heap. Such an end is a crash in all but name, so it ends at
// once instead: the data log stays whole, as every record is flushed when written.
std::atomic<bool> g_orderlyEnd{false};

void endAtOnceUnlessOrderly()
{
    if (g_orderlyEnd)
        return;
    std::fflush(nullptr);
    std::_Exit(1);
}

int runDialog(const CommandLineFlow &flow, const CommandLineOptions &options,
              UnixSignalWatcher *signalWatcher)
{
    VorezuveDerare dialog(options.port, options.access, nullptr, nullptr, true, DialogFlags);
    dialog.setWindowTitle(QStringLiteral("lksjdlgjljsg"));
    SessionOutputs::add(options, dialog.session());
    if (options.archive.enabled())
        dialog.setArchiveFile(options.archive.filePath());
    if (!options.alarmsFile.isEmpty())
        dialog.showAlarms();
    // SIGTERM and SIGINT as the Exit button: the read-out is stopped on the node and the log
    // closed whole. The watcher reports SIGHUP the same way; it does not end the program.
    QObject::connect(signalWatcher, &UnixSignalWatcher::terminationRequested, &dialog,
                     [&dialog](int signalNumber) {
                         if (signalNumber == SIGHUP)
                             reloadAfterHangup(dialog);
                         else
                             dialog.quit();
                     });
    QString error;
    if (!dialog.applyOptions(options, &error)) {
        flow.complain(error);
        return CommandLineOptions::ExitStartFailure;
    }
    // Registered last, so that it runs before the destructors of what the run created.
    std::atexit(endAtOnceUnlessOrderly);
    dialog.exec();
    g_orderlyEnd = true;
    return CommandLineFlow::ExitSuccess;
}
} // namespace

int main(int argc, char *argv[])
{
    // Names the data folder (the archive's default place), also in --help.
    QCoreApplication::setApplicationName(QStringLiteral("bsensor-monitor"));
    const CommandLineFlow flow = CommandLineOptions::flow(CommandLineOptions::Program::Window);
    CommandLineOptions options;
    const int earlyExit = answerBeforeStart(flow, argc, argv, &options);
    if (earlyExit != Continue)
        return earlyExit;

    QApplication application(argc, argv);
    // The virtual bus reports every client it serves; that is noise on the operator's console.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.canbus.plugins.virtualcan.info=false"));
    // The fixed layout was drawn for an 8-point dialog font; the larger default of Linux
    // desktops would cut its labels.
    QApplication::setFont(QFont(QStringLiteral("Arial"), DialogFontPointSize));
    const int argumentsExit = acceptArguments(flow, &options);
    if (argumentsExit != Continue)
        return argumentsExit;

    // Watched from here on, so that a signal during start-up still ends the program in order
    // once the event loop runs.
    UnixSignalWatcher signalWatcher;
    QString error;
    if (!signalWatcher.watch({SIGTERM, SIGINT, SIGHUP}, &error))
        flow.complain(error);
    return runDialog(flow, options, &signalWatcher);
}
