// bsensor-soak: runs the monitoring dialog for a long time against dtrx-sim at a high
// read-out rate and checks that nothing is lost and the memory stays flat.
#include "soakdriver.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QLoggingCategory>

#include <csignal>
#include <cstdio>

namespace {
// Returned for any option that fails its check, so a usage error stays apart from the exit code 1
// that the help text gives for a failed run.
constexpr int ExitUsage = 2;
}

int main(int argc, char *argv[])
{
    // The dialog runs without a screen unless one is asked for.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform variable has to be set before QApplication is built, because the platform
    // plugin is chosen in its constructor.
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bsensor-soak"));
    // Turns off info-level messages from Qt's virtualcan plugin category.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.canbus.plugins.virtualcan.info=false"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Soak test: the monitoring dialog (offscreen, in this process) against dtrx-sim (a\n"
        "process of its own that hosts the virtual bus) with 128 modules, the log open and\n"
        "three TCP clients in push mode; emergencies, a boot-up and a node reset along the way.\n"
        "Variants: node resets every few seconds, a heartbeat nobody reads (with\n"
        "BSENSOR_CANLIB_QUEUE_LIMIT=256 a day of it fits in minutes), an emergency flood,\n"
        "an MQTT publisher to a local broker that is restarted every few minutes.\n"
        "Prints PASS/FAIL lines; exits with 1 when a cycle was lost (in the log, at a client,\n"
        "at the MQTT subscriber) or the memory grew."));
    parser.addHelpOption();
    // Options given a default string return it from value() even when left out. Reset, heartbeat
    // and flood rate have none and stay empty unless set, which is why they go through isSet
    // below.
    const QCommandLineOption minutes(QStringLiteral("minutes"),
                                     QStringLiteral("Duration (default 30)."), QStringLiteral("n"),
                                     QStringLiteral("30"));
    const QCommandLineOption scale(
        QStringLiteral("interval-scale"),
        QStringLiteral("dtrx-sim's interval scale: 0.03 gives a cycle every "
                       "30 ms (default 0.03)."),
        QStringLiteral("factor"), QStringLiteral("0.03"));
    const QCommandLineOption sim(QStringLiteral("dtrx-sim"),
                                 QStringLiteral("The dtrx-sim program."), QStringLiteral("path"),
                                 QStringLiteral(BSENSOR_SOAK_SIM));
    const QCommandLineOption layout(QStringLiteral("layout"),
                                    QStringLiteral("Layout of the node (128 modules)."),
                                    QStringLiteral("file"), QStringLiteral(BSENSOR_SOAK_LAYOUT));
    const QCommandLineOption logDirectory(
        QStringLiteral("log-dir"),
        QStringLiteral("Directory of the log (default: a temporary one)."), QStringLiteral("dir"));
    const QCommandLineOption keepLog(QStringLiteral("keep-log"),
                                     QStringLiteral("Keep the log afterwards."));
    const QCommandLineOption hidden(QStringLiteral("hidden"),
                                    QStringLiteral("Do not show the window."));
    const QCommandLineOption emergencies(
        QStringLiteral("emergency-every"),
        QStringLiteral("Seconds between injected emergencies (default 30)."), QStringLiteral("s"),
        QStringLiteral("30"));
    const QCommandLineOption resetEvery(
        QStringLiteral("reset-every"),
        QStringLiteral("Reset the node every this many seconds; its read-out "
                       "must resume by itself each time (default: one "
                       "reset, restarted by a client)."),
        QStringLiteral("s"));
    const QCommandLineOption heartbeat(
        QStringLiteral("heartbeat-ms"),
        QStringLiteral("The node sends a heartbeat every this many ms "
                       "(default: none)."),
        QStringLiteral("ms"));
    const QCommandLineOption flood(
        QStringLiteral("emergency-flood"),
        QStringLiteral("During the read-out, the node sends this many emergencies "
                       "a second (about 10000 saturate a 1 Mbit/s bus)."),
        QStringLiteral("rate"));
    const QCommandLineOption floodSeconds(
        QStringLiteral("flood-seconds"),
        QStringLiteral("How long the emergency flood lasts (default 10)."), QStringLiteral("s"),
        QStringLiteral("10"));
    // Zero means off, so unlike the other variants this one accepts 0 and is checked on its own
    // further down.
    const QCommandLineOption mqttRestartEvery(
        QStringLiteral("mqtt-restart-every"),
        QStringLiteral("Publish to a local mosquitto broker and restart it every this many "
                       "seconds; every cycle must reach a QoS 1 subscriber (default 0: no MQTT)."),
        QStringLiteral("s"), QStringLiteral("0"));
    parser.addOptions({minutes, scale, sim, layout, logDirectory, keepLog, hidden, emergencies,
                       resetEvery, heartbeat, flood, floodSeconds, mqttRestartEvery});
    // process() handles --help itself and exits on an unknown option before any value is read.
    parser.process(app);

    SoakOptions options;
    bool minutesOk = false;
    bool scaleOk = false;
    bool emergenciesOk = false;
    options.minutes = parser.value(minutes).toDouble(&minutesOk);
    options.intervalScale = parser.value(scale).toDouble(&scaleOk);
    options.emergencyEverySeconds = parser.value(emergencies).toInt(&emergenciesOk);
    options.simProgram = parser.value(sim);
    options.layout = parser.value(layout);
    options.logDirectory = parser.value(logDirectory);
    // Naming a log directory keeps the log there, just as --keep-log would.
    options.keepLog = parser.isSet(keepLog) || parser.isSet(logDirectory);
    options.showWindow = !parser.isSet(hidden);
    // Example: --interval-scale 0 parses but is not positive, and --emergency-every 2.5 fails
    // because toInt rejects it. Both end in ExitUsage.
    if (!minutesOk || options.minutes <= 0 || !scaleOk || options.intervalScale <= 0
        || !emergenciesOk || options.emergencyEverySeconds <= 0) {
        std::fputs("bsensor-soak: --minutes, --interval-scale and --emergency-every take positive "
                   "numbers\n",
                   stderr);
        return ExitUsage;
    }
    // Each of the variants is off unless asked for, and then takes a positive whole number.
    const auto positive = [&parser](const QCommandLineOption &option, int *value) {
        // A variant left out leaves its field in options as it was and passes the check.
        if (!parser.isSet(option))
            return true;
        bool ok = false;
        *value = parser.value(option).toInt(&ok);
        // --reset-every 0 or -5 fails here, and so does 3x, for which toInt clears ok.
        return ok && *value > 0;
    };
    // The checks run left to right and stop at the first failure, so a bad --reset-every leaves
    // the later fields unread.
    if (!positive(resetEvery, &options.resetEverySeconds)
        || !positive(heartbeat, &options.heartbeatMs) || !positive(flood, &options.floodRate)
        || !positive(floodSeconds, &options.floodSeconds)) {
        std::fputs(
            "bsensor-soak: --reset-every, --heartbeat-ms, --emergency-flood and --flood-seconds "
            "take positive whole numbers\n",
            stderr);
        return ExitUsage;
    }
    bool mqttOk = false;
    // This option always has text because its default is 0, so it needs no isSet test. Only
    // negative numbers and non-numbers are refused.
    options.mqttRestartEverySeconds = parser.value(mqttRestartEvery).toInt(&mqttOk);
    if (!mqttOk || options.mqttRestartEverySeconds < 0) {
        std::fputs("bsensor-soak: --mqtt-restart-every takes a whole number of seconds (0: off)\n",
                   stderr);
        return ExitUsage;
    }

    SoakDriver driver(options);
    // Interrupted, the run still reports what it saw and removes its log and its node.
    std::signal(SIGINT, [](int) { SoakDriver::requestStop(); });
    // std::signal takes a plain function pointer, so the lambdas capture nothing and reach the
    // driver only through the static requestStop.
    std::signal(SIGTERM, [](int) { SoakDriver::requestStop(); });
    // The driver's result becomes the process exit code.
    return driver.run();
}
