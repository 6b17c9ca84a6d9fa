// The trend views: opened from a module's row in the grid, fed with the history and the
// cycles as the pipeline publishes them.
#include "vorezuvederare.h"

#include "archivetrendhistory.h"
#include "cyclepipeline.h"
#include "memorytrendhistory.h"
#include "trendview.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>

namespace {

constexpr int TrendWindowWidth = 900;
constexpr int TrendWindowHeight = 520;

} // namespace

void VorezuveDerare::setupTrend()
{
    for (std::size_t row = 0; row < addressFields.size(); ++row) {
        for (QLineEdit *field : {addressFields[row], temperatureFields[row], xFields[row],
                                 yFields[row], zFields[row]})
            field->installEventFilter(this);
    }
}

void VorezuveDerare::setArchiveFile(const QString &fileName)
{
    trendArchiveFile = fileName;
}

int VorezuveDerare::trendAddressAt(QObject *field) const
{
    const ModuleConfig &config = m_session->config();
    if (!config.configValid)
        return -1;
    const int rows = config.storedCount(currentString);
    for (int row = 0; row < rows; ++row) {
        const std::size_t j = static_cast<std::size_t>(row);
        for (QLineEdit *rowField :
             {addressFields[j], temperatureFields[j], xFields[j], yFields[j], zFields[j]}) {
            if (rowField == field)
                return config.moduleAddress[currentString][row];
        }
    }
    return -1;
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
        if (std::find(addressFields.cbegin(), addressFields.cend(), watched) ==
            addressFields.cend())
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

TrendView *VorezuveDerare::openTrend(const QList<int> &addresses)
{
    for (TrendView *open : findChildren<TrendView *>(Qt::FindDirectChildrenOnly)) {
        if (open->addresses() == addresses) {
            open->show();
            open->raise();
            open->activateWindow();
            return open;
        }
    }

    std::unique_ptr<TrendHistory> history;
    if (!trendArchiveFile.isEmpty()) {
        auto archive = std::make_unique<ArchiveTrendHistory>();
        if (archive->open(trendArchiveFile))
            history = std::move(archive);
        else
            appendDiagnostic(QStringLiteral("### Trend: the archive %1 cannot be read (%2); the "
                                            "view starts with the cycles from now on")
                                 .arg(trendArchiveFile, archive->error()));
    }
    // Without an archive the view keeps what it sees, so panning back still finds it.
    if (!history)
        history = std::make_unique<MemoryTrendHistory>();
    auto *view = new TrendView(std::move(history), addresses, this);
    view->setWindowFlag(Qt::Window);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setLive(true);
    view->setFullScaleGauss(gaussScale());
    connect(CheckBoxGauss, &QCheckBox::toggled, view,
            [this, view] { view->setFullScaleGauss(gaussScale()); });
    connect(ComboBoxFullScale, &QComboBox::currentIndexChanged, view,
            [this, view] { view->setFullScaleGauss(gaussScale()); });
    // Queued even on this thread: drawing never holds up the end of a cycle.
    connect(cyclePipeline(), &CyclePipeline::cyclePublished, view, &TrendView::appendCycle,
            Qt::QueuedConnection);
    connect(cyclePipeline(), &CyclePipeline::eventPublished, view, &TrendView::appendEvent,
            Qt::QueuedConnection);
    view->showSpan(TrendView::Presets[TrendView::DefaultPreset].spanMs);
    view->resize(TrendWindowWidth, TrendWindowHeight);
    view->show();
    if (!view->historyError().isEmpty())
        appendDiagnostic(QStringLiteral("### ") + view->windowTitle() + QStringLiteral(": ") +
                         view->historyError());
    return view;
}
