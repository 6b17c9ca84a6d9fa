// The alarms: the evaluator as an output of the pipeline, the list window, the grid's mark
// of modules in alarm, and the rules read again on request.
#include "vorezuvederare.h"

#include "alarmlistdialog.h"
#include "alarmoutput.h"
#include "alarmrulesfile.h"
#include "cyclepipeline.h"

#include <QLineEdit>
#include <QShortcut>

void VorezuveDerare::setUpAlarms()
{
    alarmPalette = normalPalette;
    alarmPalette.setColor(QPalette::Base, QColor(QStringLiteral("salmon")));
    alarmList = new AlarmListDialog(this);
    alarmList->setWindowFlag(Qt::Window);
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
    connect(shortcut, &QShortcut::activated, this, &VorezuveDerare::openAlarmList);
    LineEditBtotal->installEventFilter(this);
}

void VorezuveDerare::enableAlarms(const QString &fileName, const QVector<AlarmRule> &rules,
                                  int programFullScaleGauss)
{
    alarmRulesFile = fileName;
    alarmFullScaleGauss = programFullScaleGauss;
    alarmOutput = new AlarmOutput(rules, programFullScaleGauss);
    pipeline->addOutput(alarmOutput);
    // Queued: the list and the grid change after the cycle's end, never during it.
    connect(pipeline, &CyclePipeline::eventPublished, this, &VorezuveDerare::takeAlarmEvent,
            Qt::QueuedConnection);
    AlarmOutput *output = alarmOutput;
    connect(alarmList, &AlarmListDialog::acknowledgeRequested, output, &AlarmOutput::acknowledge);
    connect(alarmList, &AlarmListDialog::acknowledgeAllRequested, output,
            &AlarmOutput::acknowledgeAll);
    appendDiagnostic(
        QStringLiteral("Alarm rules from %1: %2 rules").arg(fileName).arg(rules.size()));
}

bool VorezuveDerare::reloadAlarmRules()
{
    if (!alarmOutput)
        return false;
    QVector<AlarmRule> rules;
    QString error;
    if (!AlarmRulesFile::load(alarmRulesFile, alarmFullScaleGauss, &rules, &error)) {
        appendDiagnostic(QStringLiteral("###Alarm rules not reloaded, the rules in force stay: ")
                         + error);
        return false;
    }
    AlarmOutput *output = alarmOutput;
    QMetaObject::invokeMethod(
        output, [output, rules] { output->setRules(rules); }, Qt::QueuedConnection);
    return true;
}

void VorezuveDerare::openAlarmList()
{
    alarmList->show();
    alarmList->raise();
    alarmList->activateWindow();
}

void VorezuveDerare::takeAlarmEvent(const MonitorEvent &event)
{
    if (event.type != MonitorEvent::Type::Alarm)
        return;
    alarmList->takeTransition(event.alarm);
    showAlarmMarks();
    if (event.alarm.kind == AlarmTransition::Kind::Raised
        && event.alarm.severity == QLatin1String("major"))
        openAlarmList();
}

void VorezuveDerare::showAlarmMarks()
{
    if (!config.configValid || !alarmOutput)
        return;
    const QList<int> inAlarm = alarmList->modulesInAlarm();
    const int rows = config.storedCount(currentString);
    for (int j = 0; j < rows; ++j) {
        // The emergency's mark stays: it says more than the alarm.
        if (config.moduleStatus[currentString][j] != 0)
            continue;
        const QPalette &look = inAlarm.contains(config.moduleAddress[currentString][j])
                                   ? alarmPalette
                                   : normalPalette;
        for (QLineEdit *field :
             {addressFields[j], temperatureFields[j], xFields[j], yFields[j], zFields[j]})
            field->setPalette(look);
    }
}
