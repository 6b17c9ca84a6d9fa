/*
 * Keeps the grid in step with the session for the one string on screen: session signals clear it,
 * show the module table and alarm marks, hold each measurement of that string and refresh the grid
 * on each poll. m_string selects which of the MaxStrings strings is shown; showString changes it
 * and redraws from the session's config. An event filter on the grid's fields turns a double click
 * on an address field, or the context menu of any field of a configured row, into trendRequested
 * with that module's address.
 */
#include "moduletableview.h"

#include "measurement.h"
#include "modulegrid.h"
#include "monitorsession.h"

#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>

ModuleTableView::ModuleTableView(MonitorSession *session, ModuleGrid *grid, const Fields &fields,
                                 QObject *parent)
    : QObject(parent), m_session(session), m_grid(grid), m_fields(fields)
{
    connect(session, &MonitorSession::tableCleared, this, &ModuleTableView::clear);
    connect(session, &MonitorSession::tableRead, this, &ModuleTableView::showTable);
    connect(session, &MonitorSession::readoutChanged, this, &ModuleTableView::showReadoutState);
    connect(session, &MonitorSession::measurementStored, this, &ModuleTableView::takeMeasurement);
    // Each poll tells the grid whether a cycle just ended and whether the read-out still runs,
    // which decides whether held values are shown now.
    connect(session, &MonitorSession::readoutPolled, this,
            [this](bool cycleEnded) { m_grid->refresh(cycleEnded, m_session->readoutRunning()); });
    connect(session, &MonitorSession::moduleMarked, this, &ModuleTableView::markModule);
    // The grid's fields open a module's trend from their context menu and a double click.
    m_grid->installEventFilter(this);
}

void ModuleTableView::clear()
{
    m_grid->clear();
    m_fields.total->clear();
    m_fields.stringTotal->clear();
}

void ModuleTableView::showTable()
{
    const ModuleConfig &config = m_session->config();
    if (!config.configValid)
        return;
    m_fields.total->setText(QString::number(config.totalModules));
    m_fields.stringTotal->setText(QString::number(config.moduleCount[m_string]));

    const int rows = config.storedCount(m_string);
    for (int j = 0; j < rows; ++j)
        m_grid->showRow(j, config.moduleAddress[m_string][j],
                        config.moduleStatus[m_string][j] != 0);
    // Reapplies the last alarm list, since showRow has reset each shown row to normal or marked.
    showAlarmMarks(m_inAlarm);

    // The total field is marked when any module on any string has a non-zero status, or when a
    // string counts more modules than the table holds.
    bool marked = false;
    for (int s = 0; s < MaxStrings; ++s) {
        for (int j = 0; j < config.moduleCount[s]; ++j)
            marked = marked || j >= MaxModulesPerString || config.moduleStatus[s][j] != 0;
    }
    m_fields.total->setPalette(marked ? m_grid->markedPalette : m_grid->normalPalette);
}

void ModuleTableView::showString(int string)
{
    // The tab labels change before the range check, so they show the requested number even when it
    // is not taken; the current page index is saved and set back around the relabelling.
    QTabWidget *pages = m_fields.pages;
    const int shownPage = pages->currentIndex();
    pages->setTabText(0, QStringLiteral("String #") + QString::number(string)
                             + QStringLiteral("  1-16"));
    pages->setTabText(1, QStringLiteral("String #") + QString::number(string)
                             + QStringLiteral("  17-32"));
    pages->setCurrentIndex(shownPage);

    // The spin box keeps to 0..3; anything else would index past the table.
    if (string < 0 || string >= MaxStrings)
        return;
    m_string = string;
    clear();
    showTable();
}

void ModuleTableView::dropHallValues()
{
    // Only the X, Y and Z fields and their held values go; temperatures stay.
    const int rows = m_session->config().storedCount(m_string);
    for (int j = 0; j < rows; ++j) {
        m_grid->dropPendingHall(j);
        for (QLineEdit *field : {m_grid->xFields[j], m_grid->yFields[j], m_grid->zFields[j]})
            field->clear();
    }
}

void ModuleTableView::showAlarmMarks(const QList<int> &inAlarm)
{
    // The list is kept even while the table is invalid, so showTable can apply it once a table
    // arrives.
    m_inAlarm = inAlarm;
    const ModuleConfig &config = m_session->config();
    if (!config.configValid)
        return;
    const int rows = config.storedCount(m_string);
    for (int j = 0; j < rows; ++j) {
        // The emergency's mark stays: it says more than the alarm.
        if (config.moduleStatus[m_string][j] != 0)
            continue;
        // inAlarm holds module addresses, not row numbers, so each row's address is looked up.
        m_grid->setRowLook(j, inAlarm.contains(config.moduleAddress[m_string][j])
                                  ? m_grid->alarmPalette
                                  : m_grid->normalPalette);
    }
}

void ModuleTableView::showReadoutState(bool running)
{
    // At a stop the held values are shown at once; at a start the old ones are dropped and the
    // value fields emptied for the new run.
    if (!running) {
        m_grid->showPending();
        return;
    }
    m_grid->dropPending();
    const int rows = m_session->config().configValid ? m_session->config().storedCount(m_string)
                                                     : 0;
    for (int j = 0; j < rows; ++j)
        m_grid->clearValues(j);
}

void ModuleTableView::takeMeasurement(int string, int slot, int channel, int value)
{
    if (string != m_string)
        return;
    const int fullScaleGauss = m_session->fullScaleGauss();
    // With a full scale of 0 the Hall values stay raw instead of being converted to gauss; the
    // temperature is always stored raw.
    m_grid->store(slot, channel,
                  channel == Measurement::TemperatureChannel || fullScaleGauss == 0
                      ? qint64(value)
                      : Measurement::toGauss(value, fullScaleGauss));
}

void ModuleTableView::markModule(int string, int slot)
{
    if (string == m_string)
        m_grid->markRow(slot);
    // The total field is marked even when the module is on another string, as it counts all
    // strings.
    m_fields.total->setPalette(m_grid->markedPalette);
}

int ModuleTableView::addressAt(QObject *field) const
{
    const ModuleConfig &config = m_session->config();
    const int row = m_grid->rowOf(field);
    // -1 for objects outside the grid, for an invalid table, or for a row past the string's stored
    // modules.
    if (!config.configValid || row < 0 || row >= config.storedCount(m_string))
        return -1;
    return config.moduleAddress[m_string][row];
}

bool ModuleTableView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ContextMenu && event->type() != QEvent::MouseButtonDblClick)
        return QObject::eventFilter(watched, event);
    const int address = addressAt(watched);
    if (address < 0)
        return QObject::eventFilter(watched, event);

    // A double click opens the trend only on an address field; on a value field it is left to the
    // field.
    if (event->type() == QEvent::MouseButtonDblClick) {
        if (!m_grid->isAddressField(watched))
            return QObject::eventFilter(watched, event);
        emit trendRequested(address);
        return true;
    }
    // The field's own entries (copy, select all) stay; the trend comes below them.
    auto *field = static_cast<QLineEdit *>(watched);
    QMenu *menu = field->createStandardContextMenu();
    // The menu deletes itself once closed, since popup returns without waiting for it.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    QAction *trend = menu->addAction(tr("Trend of module %1").arg(address));
    connect(trend, &QAction::triggered, this, [this, address] { emit trendRequested(address); });
    menu->addAction(tr("Alarm list\tCtrl+L"), this, &ModuleTableView::alarmListRequested);
    menu->popup(static_cast<QContextMenuEvent *>(event)->globalPos());
    return true;
}
