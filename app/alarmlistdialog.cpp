/*
 * Keeps the latest transition of each rule and module pair in a map and rebuilds the whole table
 * from it after every change, so rows follow the map order: rule, then module. takeTransition is
 * the only way in. The acknowledge buttons only emit signals, and a row changes when the resulting
 * transition comes back through takeTransition. Each cell carries the rule and module as item
 * data, so a selection can be turned back into keys.
 */
#include "alarmlistdialog.h"

#include "alarmtext.h"
#include "emergencyclass.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

constexpr int DefaultWidth = 820;
constexpr int DefaultHeight = 360;
const QString TimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
const QString Stale = QStringLiteral("stale");
const QString Emergency = QStringLiteral("emergency");
const QString Major = QStringLiteral("major");

} // namespace

AlarmListDialog::AlarmListDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(tr("Alarms"));
    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setHorizontalHeaderLabels({tr("Time"), tr("Severity"), tr("Rule"), tr("Module"),
                                        tr("String"), tr("Value"), tr("Limit"), tr("State")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    // One line a row: a wrapped time or state doubles the row and still cuts the text.
    m_table->setWordWrap(false);
    // Each column as wide as what it lists, the state taking the rest: no column is cut
    // while others stand half empty.
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_activeOnly = new QCheckBox(tr("Active only"), this);
    m_summary = new QLabel(this);
    auto *acknowledge = new QPushButton(tr("Acknowledge selected"), this);
    auto *acknowledgeAll = new QPushButton(tr("Acknowledge all"), this);
    auto *close = new QPushButton(tr("Close"), this);
    // Without this, a focused button becomes the dialog's default and Enter would acknowledge.
    acknowledge->setAutoDefault(false);
    acknowledgeAll->setAutoDefault(false);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_activeOnly);
    buttons->addWidget(m_summary, 1);
    buttons->addWidget(acknowledge);
    buttons->addWidget(acknowledgeAll);
    buttons->addWidget(close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    layout->addLayout(buttons);
    resize(DefaultWidth, DefaultHeight);

    connect(m_activeOnly, &QCheckBox::toggled, this, &AlarmListDialog::refresh);
    connect(acknowledge, &QPushButton::clicked, this, &AlarmListDialog::acknowledgeSelected);
    connect(acknowledgeAll, &QPushButton::clicked, this, &AlarmListDialog::acknowledgeAllRequested);
    // Close only hides the dialog, so the alarms kept in m_alarms survive until it is shown again.
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
    refresh();
}

void AlarmListDialog::takeTransition(const AlarmTransition &transition)
{
    const Key key(transition.rule, transition.module);
    // A gone transition removes the pair's row; any other state replaces the entry, so each pair
    // has at most one row.
    if (transition.state == AlarmTransition::State::Gone)
        m_alarms.remove(key);
    else
        m_alarms.insert(key, transition);
    refresh();
}

QList<int> AlarmListDialog::modulesInAlarm() const
{
    QList<int> modules;
    for (const AlarmTransition &alarm : m_alarms) {
        // Each address appears once, even when several rules are active on it.
        if (alarm.isActive() && alarm.quantity != Emergency && !modules.contains(alarm.module))
            modules.append(alarm.module);
    }
    return modules;
}

QString AlarmListDialog::valueText(const AlarmTransition &alarm)
{
    // For stale alarms the value field holds the count of silent cycles rather than a measurement.
    if (alarm.quantity == Stale)
        return tr("%1 cycles silent").arg(qint64(alarm.value));
    if (alarm.quantity == Emergency)
        return QString();
    return QStringLiteral("%1 %2 %3")
        .arg(alarm.quantity, AlarmText::value(alarm.value, alarm.unit), alarm.unit);
}

QString AlarmListDialog::limitText(const AlarmTransition &alarm)
{
    if (alarm.quantity == Emergency)
        return tr("code %1").arg(EmergencyClass::codeText(int(alarm.limit)));
    if (alarm.quantity == Stale)
        return tr("%1 cycles").arg(qint64(alarm.limit));
    return (alarm.above ? QStringLiteral("> ") : QStringLiteral("< "))
           + AlarmText::limit(alarm.limit);
}

void AlarmListDialog::refresh()
{
    m_table->setRowCount(0);
    int active = 0;
    for (const AlarmTransition &alarm : std::as_const(m_alarms)) {
        // The summary counts every kept alarm, not the rows shown. With two active and three
        // cleared alarms and "Active only" on, two rows show and the summary reads "2 active, 5
        // listed".
        active += alarm.isActive() ? 1 : 0;
        if (m_activeOnly->isChecked() && !alarm.isActive())
            continue;
        const int row = m_table->rowCount();
        m_table->insertRow(row);
        const QStringList cells = {
            QDateTime::fromMSecsSinceEpoch(alarm.sinceMs).toString(TimeFormat),
            alarm.severity,
            alarm.rule,
            QString::number(alarm.module),
            alarm.string >= 0 ? QString::number(alarm.string) : QStringLiteral("?"),
            valueText(alarm),
            limitText(alarm),
            QLatin1String(AlarmTransition::stateName(alarm.state)),
        };
        for (int column = 0; column < ColumnCount; ++column) {
            auto *item = new QTableWidgetItem(cells.at(column));
            // The key rides on every cell, so any selected cell of a row leads back to its alarm
            // without parsing the text.
            item->setData(Qt::UserRole, alarm.rule);
            item->setData(Qt::UserRole + 1, alarm.module);
            if (alarm.isActive() && alarm.severity == Major)
                item->setForeground(QColor(Qt::red));
            m_table->setItem(row, column, item);
        }
    }
    m_summary->setText(tr("%1 active, %2 listed").arg(active).arg(m_alarms.size()));
}

void AlarmListDialog::acknowledgeSelected()
{
    // With whole-row selection each row yields one item per column, so the keys are deduplicated
    // before the requests go out.
    const QList<QTableWidgetItem *> items = m_table->selectedItems();
    QList<Key> keys;
    for (const QTableWidgetItem *item : items) {
        const Key key(item->data(Qt::UserRole).toString(), item->data(Qt::UserRole + 1).toInt());
        if (!keys.contains(key))
            keys.append(key);
    }
    for (const Key &key : keys)
        emit acknowledgeRequested(key.first, key.second);
}
