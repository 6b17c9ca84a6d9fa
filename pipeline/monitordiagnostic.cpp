/*
 * Converts between the program's text lines and diagnostic records: fromLine() strips a leading
 * failure mark and sets Failure, line() puts it back, so any line read by fromLine() comes back
 * unchanged.
 */
#include "monitordiagnostic.h"

MonitorDiagnostic MonitorDiagnostic::fromLine(const QString &line, qint64 timeMs)
{
    MonitorDiagnostic diagnostic;
    diagnostic.timeMs = timeMs;
    const QLatin1String mark(FailureMark);
    if (line.startsWith(mark)) {
        diagnostic.severity = Severity::Failure;
        diagnostic.text = line.mid(mark.size());
    } else {
        diagnostic.text = line;
    }
    return diagnostic;
}

QString MonitorDiagnostic::line() const
{
    return severity == Severity::Failure ? QLatin1String(FailureMark) + text : text;
}

QString MonitorDiagnostic::canStatusLine() const
{
    // A zero status means the port reported none, so no second line is shown.
    if (canStatus == 0)
        return QString();
    // The code appears in upper-case hexadecimal, 26 as "1A".
    return QStringLiteral("\tCAN status: ") + QString::number(canStatus, 16).toUpper()
           + QStringLiteral(", ") + canStatusText;
}
