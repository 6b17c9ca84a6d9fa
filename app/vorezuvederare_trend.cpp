// The grid's menus: a module's trend from its row, the alarm list from the total.
#include "vorezuvederare.h"

#include "trendlauncher.h"

#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>

void VorezuveDerare::setArchiveFile(const QString &fileName)
{
    m_trends->setArchiveFile(fileName);
}

int VorezuveDerare::trendAddressAt(QObject *field) const
{
    const ModuleConfig &config = m_session->config();
    const int row = m_grid.rowOf(field);
    if (!config.configValid || row < 0 || row >= config.storedCount(currentString))
        return -1;
    return config.moduleAddress[currentString][row];
}

bool VorezuveDerare::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ContextMenu && watched == LineEditBtotal) {
        QMenu *menu = LineEditBtotal->createStandardContextMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addSeparator();
        menu->addAction(tr("Alarm list\tCtrl+L"), this, &VorezuveDerare::openAlarmList);
        menu->popup(static_cast<QContextMenuEvent *>(event)->globalPos());
        return true;
    }
    if (event->type() != QEvent::ContextMenu && event->type() != QEvent::MouseButtonDblClick)
        return VorezuveDerareBase::eventFilter(watched, event);
    const int address = trendAddressAt(watched);
    if (address < 0)
        return VorezuveDerareBase::eventFilter(watched, event);

    if (event->type() == QEvent::MouseButtonDblClick) {
        if (!m_grid.isAddressField(watched))
            return VorezuveDerareBase::eventFilter(watched, event);
        openTrend({address});
        return true;
    }
    // The field's own entries (copy, select all) stay; the trend comes below them.
    auto *field = static_cast<QLineEdit *>(watched);
    QMenu *menu = field->createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    QAction *trend = menu->addAction(tr("Trend of module %1").arg(address));
    connect(trend, &QAction::triggered, this, [this, address] { openTrend({address}); });
    menu->addAction(tr("Alarm list\tCtrl+L"), this, &VorezuveDerare::openAlarmList);
    menu->popup(static_cast<QContextMenuEvent *>(event)->globalPos());
    return true;
}

QString VorezuveDerare::archiveFile() const
{
    return m_trends->archiveFile();
}

TrendView *VorezuveDerare::openTrend(const QList<int> &addresses)
{
    return m_trends->open(addresses, gaussScale());
}
