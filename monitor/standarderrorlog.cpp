/*
 * Writes each diagnostic to standard error as up to three lines under one local-time stamp: the
 * line, the port's status line when there is one, and the detail when there is one.
 */
#include "standarderrorlog.h"

#include <QDateTime>

#include <cstdio>

namespace {
void writeLine(const QString &stamp, const QString &line)
{
    // One write per line, so lines of other writers cannot cut into it.
    const QByteArray bytes =
        (stamp + QLatin1String(StandardErrorLog::StampSeparator) + line + QLatin1Char('\n'))
            .toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}
} // namespace

void StandardErrorLog::write(const MonitorDiagnostic &diagnostic)
{
    // The stamp is made once, so all lines of one diagnostic carry the same time.
    const QString stamp = QDateTime::fromMSecsSinceEpoch(diagnostic.timeMs)
                              .toString(QLatin1String(TimeFormat));
    writeLine(stamp, diagnostic.line());
    const QString statusLine = diagnostic.canStatusLine();
    if (!statusLine.isEmpty())
        writeLine(stamp, statusLine);
    if (!diagnostic.detail.isEmpty())
        writeLine(stamp, diagnostic.detail);
}
