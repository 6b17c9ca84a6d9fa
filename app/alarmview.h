#ifndef ALARMVIEW_H
#define ALARMVIEW_H

#include "monitorevent.h"

#include <QObject>

class AlarmListDialog;
class ModuleTableView;
class MonitorSession;
class QLineEdit;
class QWidget;

// The alarms on screen: the list window (Ctrl+L or the module total's menu opens it, a major
// alarm raises it) and the marks of the modules in alarm in the table. The operator's
// acknowledgements go to the session's alarms.
class AlarmView : public QObject
{
    Q_OBJECT

public:
    AlarmView(QWidget *window, MonitorSession *session, ModuleTableView *table, QLineEdit *total);

    // Follows the session's alarms once it has them (enabled); nothing before, nothing more
    // after the first time.
    void follow();
    void openList();
    AlarmListDialog *list() const { return m_list; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void takeEvent(const MonitorEvent &event);

    MonitorSession *m_session;
    ModuleTableView *m_table;
    QLineEdit *m_total;
    AlarmListDialog *m_list;
    bool m_following = false;
};

#endif
