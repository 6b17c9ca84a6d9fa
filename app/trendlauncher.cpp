/*
 * Opens the window's trend views as its direct children. A request reuses the open view whose
 * address list equals it; otherwise a new view is built. A new view takes its history from the
 * archive file when that opens, and from an in-memory history otherwise, and each failure goes to
 * the say callback instead of stopping the view. Views are fed from the pipeline and delete
 * themselves on close, so the window's child list is the only registry, which setFullScaleGauss
 * also walks.
 */
#include "trendlauncher.h"

#include "archivetrendhistory.h"
#include "cyclepipeline.h"
#include "memorytrendhistory.h"
#include "trendview.h"

#include <QWidget>

namespace {
constexpr int TrendWindowWidth = 900;
constexpr int TrendWindowHeight = 520;
} // namespace

TrendLauncher::TrendLauncher(QWidget *window, CyclePipeline *pipeline, Say say)
    : QObject(window), m_window(window), m_pipeline(pipeline), m_say(std::move(say))
{
}

TrendView *TrendLauncher::open(const QList<int> &addresses, int fullScaleGauss)
{
    for (TrendView *open : m_window->findChildren<TrendView *>(Qt::FindDirectChildrenOnly)) {
        // QList equality compares element by element, order included, so {3, 5} and {5, 3} give
        // two separate views.
        if (open->addresses() == addresses) {
            open->show();
            open->raise();
            open->activateWindow();
            return open;
        }
    }
    std::unique_ptr<TrendHistory> history;
    if (!m_archiveFile.isEmpty()) {
        auto archive = std::make_unique<ArchiveTrendHistory>();
        if (archive->open(m_archiveFile))
            history = std::move(archive);
        else
            m_say(QStringLiteral("### Trend: the archive %1 cannot be read (%2); the view starts "
                                 "with the cycles from now on")
                      .arg(m_archiveFile, archive->error()));
    }
    // Without an archive the view keeps what it sees, so panning back still finds it.
    if (!history)
        history = std::make_unique<MemoryTrendHistory>();
    auto *view = new TrendView(std::move(history), addresses, m_window);
    // Qt::Window makes the child a top-level window; WA_DeleteOnClose takes it out of the window's
    // children when closed, so the search above no longer finds it.
    view->setWindowFlag(Qt::Window);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setLive(true);
    view->setFullScaleGauss(fullScaleGauss);
    // Queued even on this thread: drawing never holds up the end of a cycle.
    connect(m_pipeline, &CyclePipeline::cyclePublished, view, &TrendView::appendCycle,
            Qt::QueuedConnection);
    connect(m_pipeline, &CyclePipeline::eventPublished, view, &TrendView::appendEvent,
            Qt::QueuedConnection);
    // Every new view starts on the default preset's span.
    view->showSpan(TrendView::Presets[TrendView::DefaultPreset].spanMs);
    view->resize(TrendWindowWidth, TrendWindowHeight);
    view->show();
    // A history that opened can still report an error once the first span is shown; the line names
    // the view by its title.
    if (!view->historyError().isEmpty())
        m_say(QStringLiteral("### ") + view->windowTitle() + QStringLiteral(": ")
              + view->historyError());
    return view;
}

void TrendLauncher::setFullScaleGauss(int gauss)
{
    // Only views open now; a view opened later gets its scale through open's argument.
    for (TrendView *view : m_window->findChildren<TrendView *>(Qt::FindDirectChildrenOnly))
        view->setFullScaleGauss(gauss);
}
