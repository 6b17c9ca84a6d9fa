#include "diagnosticview.h"

#include "standarderrorlog.h"

#include <QDateTime>
#include <QPlainTextEdit>
#include <QTextBlock>

namespace {
const char *const ViewTimeFormat = "hh:mm:ss";
} // namespace

DiagnosticView::DiagnosticView(QPlainTextEdit *view) : m_view(view)
{
    m_view->setReadOnly(true);
    // A program that runs for months must not grow its view without end.
    m_view->setMaximumBlockCount(LineLimit);
}

void DiagnosticView::show(const MonitorDiagnostic &diagnostic)
{
    // The view and standard error show the same moment.
    const QString stamp = QDateTime::fromMSecsSinceEpoch(diagnostic.timeMs)
                              .time()
                              .toString(QLatin1String(ViewTimeFormat));
    m_view->appendPlainText(stamp + QLatin1String(StandardErrorLog::StampSeparator)
                            + diagnostic.line());
    const QString statusLine = diagnostic.canStatusLine();
    if (!statusLine.isEmpty())
        m_view->appendPlainText(statusLine);
    if (!diagnostic.detail.isEmpty())
        m_view->appendPlainText(diagnostic.detail);
    QTextCursor cursor(m_view->document()->lastBlock());
    m_view->setTextCursor(cursor);
}

void DiagnosticView::clear()
{
    m_view->clear();
}
