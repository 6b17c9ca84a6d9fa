#ifndef COMMANDLINEOPTIONS_H
#define COMMANDLINEOPTIONS_H

#include "alarmrule.h"
#include "archivesettings.h"
#include "commandlineflow.h"
#include "metricssettings.h"
#include "mqttsettings.h"
#include "serveraccess.h"

#include <QString>
#include <QStringList>

class QCommandLineParser;

// The command line of bsensor-monitor. Reading it takes two steps: parse() needs no
// application object, so that --help and --version work without a display; check() then
// holds the values against the ranges the session accepts.
class CommandLineOptions
{
public:
    static constexpr int NotGiven = -1;
    // The exit status when the log file cannot be opened after the start (the arguments
    // were good).
    static constexpr int ExitStartFailure = 1;

    using Outcome = CommandLineFlow::Outcome;
    // The window program and the service take the same options.
    enum class Program { Window, Service };

    explicit CommandLineOptions(Program program = Program::Window) : m_program(program) { }

    // What the window's entries accept; the command line accepts the same.
    struct Limits
    {
        int nodeIdMin = 0;
        int nodeIdMax = 0;
        int intervalMin = 0;
        int intervalMax = 0;
        int portMin = 0;
        int portMax = 0;
        QStringList fullScales;

        // The ranges of the session, which the window's entries keep to as well.
        static Limits standard();
    };

    // The arguments with the program's name first. Help and version are answered even when
    // other arguments are wrong, so that they work before Qt has taken its own options out.
    Outcome parse(const QStringList &arguments);
    // After parse() gave Run: converts and checks the values, and makes sure the log file can
    // be written (creating it when it does not exist). False with errorText set.
    bool check(const Limits &limits);

    QString helpText() const;
    static QString programName(Program program);
    // Answers the program's help, version and refusals the way every program of the system
    // does.
    static CommandLineFlow flow(Program program);

    // After check(): the settings, NotGiven (or empty) where the window's default holds.
    int nodeId = NotGiven;
    int interval = NotGiven;
    int port = NotGiven;
    ServerAccess access;
    QString logFile;
    bool overwriteLog = false;
    bool push = false;
    int fullScaleIndex = NotGiven;
    bool start = false;
    MetricsSettings metrics;
    ArchiveSettings archive;
    MqttSettings mqtt;
    // --alarms: the file and, after check(), its rules.
    QString alarmsFile;
    QVector<AlarmRule> alarmRules;

    // The full scale of --gauss in Gauss; 0 when not given.
    int programFullScaleGauss() const;

    // Why parse() or check() failed: the option and what it accepts, one line.
    QString errorText;

private:
    struct OwnOptions;

    bool fail(const QString &option, const QString &reason);
    void takeWindowSettings(const QCommandLineParser &parser, const OwnOptions &own);
    bool takeLogSettings(const QCommandLineParser &parser, const OwnOptions &own);

    Program m_program;
    // The texts as given; check() turns them into the settings above.
    QString m_nodeIdText;
    QString m_intervalText;
    QString m_portText;
    QString m_listenAddressText;
    QStringList m_allowTexts;
    QString m_fullScaleText;
    QString m_helpText;
};

#endif
