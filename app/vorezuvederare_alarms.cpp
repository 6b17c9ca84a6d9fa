// The alarms on screen: the list window and the grid's mark of modules in alarm.
#include "vorezuvederare.h"

#include "alarmlistdialog.h"
#include "alarmoutput.h"
#include "cyclepipeline.h"

#include <QLineEdit>
#include <QShortcut>

// The list window is built hidden; Ctrl+L opens it, and the window's event filter watches the
// total field.
void VorezuveDerare::setUpAlarms()
{
    alarmList = new AlarmListDialog(this);
    alarmList->setWindowFlag(Qt::Window);
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), this);
    connect(shortcut, &QShortcut::activated, this, &VorezuveDerare::openAlarmList);
    LineEditBtotal->installEventFilter(this);
}

void VorezuveDerare::enableAlarms(const QString &fileName, const QVector<AlarmRule> &rules,
                                  int programFullScaleGauss)
{
    m_session->enableAlarms(fileName, rules, programFullScaleGauss);
    showAlarms();
}

void VorezuveDerare::showAlarms()
{
    // Runs its bindings once, and only once the session has an alarm output; a second call would
    // otherwise connect everything twice.
    if (alarmsEnabled || !m_session->alarmOutput())
        return;
    alarmsEnabled = true;
    // Queued: the list and the grid change after the cycle's end, never during it.
    connect(cyclePipeline(), &CyclePipeline::eventPublished, this,
            &VorezuveDerare::takeAlarmEvent, Qt::QueuedConnection);
    AlarmOutput *output = m_session->alarmOutput();
    // Acknowledgements from the list go straight to the session's alarm output.
    connect(alarmList, &AlarmListDialog::acknowledgeRequested, output, &AlarmOutput::acknowledge);
    connect(alarmList, &AlarmListDialog::acknowledgeAllRequested, output,
            &AlarmOutput::acknowledgeAll);
}

void VorezuveDerare::openAlarmList()
{
    alarmList->show();
    alarmList->raise();
    alarmList->activateWindow();
}

void VorezuveDerare::takeAlarmEvent(const MonitorEvent &event)
{
    // Other event types pass through this slot without effect.
    if (event.type != MonitorEvent::Type::Alarm)
        return;
    alarmList->takeTransition(event.alarm);
    showAlarmMarks();
    // A raised major alarm brings the list to the front; other severities and clearings only
    // update it.
    if (event.alarm.kind == AlarmTransition::Kind::Raised
        && event.alarm.severity == QLatin1String("major"))
        openAlarmList();
}

void VorezuveDerare::showAlarmMarks()
{
    const ModuleConfig &config = m_session->config();
    // Without a valid table or with alarms off, the grid keeps its looks.
    if (!config.configValid || !alarmsEnabled)
        return;
    const QList<int> inAlarm = alarmList->modulesInAlarm();
    // Only the stored rows of the string on display are touched.
    const int rows = config.storedCount(currentString);
    for (int j = 0; j < rows; ++j) {
        // The emergency's mark stays: it says more than the alarm.
        if (config.moduleStatus[currentString][j] != 0)
            continue;
        // E.g. a row whose address is in inAlarm gets alarmPalette; a row whose address is not
        // goes back to normalPalette.
        m_grid.setRowLook(j, inAlarm.contains(config.moduleAddress[currentString][j])
                                 ? alarmPalette
                                 : normalPalette);
    }
}
