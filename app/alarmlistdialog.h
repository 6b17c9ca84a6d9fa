#ifndef ALARMLISTDIALOG_H
#define ALARMLISTDIALOG_H

#include "alarmtransition.h"

#include <QDialog>
#include <QMap>
#include <QPair>

class QCheckBox;
class QLabel;
class QTableWidget;

// The operator's list of the alarms that are not gone: active, active and acknowledged, or
// cleared but not acknowledged. Kept from the transitions as they come; acknowledging goes
// back to the evaluator through the signals, and the list changes once it answers.
class AlarmListDialog : public QDialog
{
    Q_OBJECT

public:
    enum Column { Time, Severity, Rule, Module, String, Value, Limit, State, ColumnCount };

    explicit AlarmListDialog(QWidget *parent = nullptr);

    void takeTransition(const AlarmTransition &transition);
    // Addresses of the modules with an active alarm (emergencies left out: they have their
    // own mark).
    QList<int> modulesInAlarm() const;
    int alarmCount() const { return m_alarms.size(); }
    QTableWidget *table() const { return m_table; }
    QCheckBox *activeOnly() const { return m_activeOnly; }

signals:
    void acknowledgeRequested(const QString &rule, int address);
    void acknowledgeAllRequested();

private:
    void refresh();
    void acknowledgeSelected();
    static QString valueText(const AlarmTransition &alarm);
    static QString limitText(const AlarmTransition &alarm);

    using Key = QPair<QString, int>;
    QMap<Key, AlarmTransition> m_alarms;
    QTableWidget *m_table = nullptr;
    QCheckBox *m_activeOnly = nullptr;
    QLabel *m_summary = nullptr;
};

#endif
