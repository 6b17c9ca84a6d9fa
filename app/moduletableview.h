#ifndef MODULETABLEVIEW_H
#define MODULETABLEVIEW_H

#include <QList>
#include <QObject>

class ModuleGrid;
class MonitorSession;
class QLineEdit;
class QTabWidget;

// The session's module table on screen, one string at a time: the grid's rows, the node's and
// the string's module counts, the pages' titles, the read-out's values as they come, and the
// looks of modules an emergency named or in alarm. The grid's fields offer a module's trend
// and the alarm list from their menus.
class ModuleTableView : public QObject
{
    Q_OBJECT

public:
    // The window's fields besides the grid.
    struct Fields
    {
        QLineEdit *total = nullptr;
        QLineEdit *stringTotal = nullptr;
        QTabWidget *pages = nullptr;
    };

    ModuleTableView(MonitorSession *session, ModuleGrid *grid, const Fields &fields,
                    QObject *parent);

    int currentString() const { return m_string; }
    // The grid and the counts emptied.
    void clear();
    // The session's table for the string on display, when it holds a valid one.
    void showTable();
    // The pages are titled with the string; a string the table has is shown.
    void showString(int string);
    // Empties the X, Y and Z values shown and waiting: they were scaled the way the entries no
    // longer choose.
    void dropHallValues();
    // Rows of modules in the list get the alarm look, the others the normal one, but for those
    // the table marks; the list holds for the table shown later as well.
    void showAlarmMarks(const QList<int> &inAlarm);

signals:
    void trendRequested(int address);
    void alarmListRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showReadoutState(bool running);
    void takeMeasurement(int string, int slot, int channel, int value);
    void markModule(int string, int slot);
    // The address of the module in the grid row of the field; -1 for a row without one.
    int addressAt(QObject *field) const;

    MonitorSession *m_session;
    ModuleGrid *m_grid;
    Fields m_fields;
    int m_string = 0;
    QList<int> m_inAlarm;
};

#endif
