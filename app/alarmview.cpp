/*
 * Connects the alarm list window to the session and the module table. follow connects the
 * pipeline's events and the list's acknowledgement signals once an alarm output exists. takeEvent
 * then feeds each alarm transition to the list and refreshes the table's marks from the list's
 * active modules.
 */
#include "alarmview.h"

#include "alarmlistdialog.h"
#include "alarmoutput.h"
#include "cyclepipeline.h"
#include "moduletableview.h"
#include "monitorsession.h"

#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>

AlarmView::AlarmView(QWidget *window, MonitorSession *session, ModuleTableView *table,
                     QLineEdit *total)
    : QObject(window), m_session(session), m_table(table), m_total(total),
      m_list(new AlarmListDialog(window))
{
    m_list->setWindowFlag(Qt::Window);
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), window);
    connect(shortcut, &QShortcut::activated, this, &AlarmView::openList);
    connect(table, &ModuleTableView::alarmListRequested, this, &AlarmView::openList);
    m_total->installEventFilter(this);
}

void AlarmView::follow()
{
    AlarmOutput *output = m_session->alarmOutput();
    // Called again, or before the session has an alarm output, it does nothing, so the connections
    // are made only once.
    if (m_following || !output)
        return;
    m_following = true;
    // Queued: the list and the grid change after the cycle's end, never during it.
    connect(m_session->cyclePipeline(), &CyclePipeline::eventPublished, this, &AlarmView::takeEvent,
            Qt::QueuedConnection);
    connect(m_list, &AlarmListDialog::acknowledgeRequested, output, &AlarmOutput::acknowledge);
    connect(m_list, &AlarmListDialog::acknowledgeAllRequested, output,
            &AlarmOutput::acknowledgeAll);
}

void AlarmView::openList()
{
    m_list->show();
    m_list->raise();
    m_list->activateWindow();
}

bool AlarmView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_total || event->type() != QEvent::ContextMenu)
        return QObject::eventFilter(watched, event);
    QMenu *menu = m_total->createStandardContextMenu();
    // The menu deletes itself once closed, since popup does not wait for it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    menu->addAction(tr("Alarm list\tCtrl+L"), this, &AlarmView::openList);
    menu->popup(static_cast<QContextMenuEvent *>(event)->globalPos());
    // Returning true keeps the line edit's own context menu from showing as well.
    return true;
}

void AlarmView::takeEvent(const MonitorEvent &event)
{
    if (event.type != MonitorEvent::Type::Alarm)
        return;
    m_list->takeTransition(event.alarm);
    m_table->showAlarmMarks(m_list->modulesInAlarm());
    // Only a newly raised major alarm brings the list forward; other transitions update it in
    // place.
    if (event.alarm.kind == AlarmTransition::Kind::Raised
        && event.alarm.severity == QLatin1String("major"))
        openList();
}
