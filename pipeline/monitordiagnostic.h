#ifndef MONITORDIAGNOSTIC_H
#define MONITORDIAGNOSTIC_H

#include <QMetaType>
#include <QString>

// A line for the operator: what happened, and whether it is a failure. Where the line is shown
// (the window, standard error, the web page) a failure gets its "###" mark and, when the CAN
// port was failing at that moment, the port's status on a second line.
struct MonitorDiagnostic
{
    static constexpr const char *FailureMark = "###";

    enum class Severity { Info, Failure };

    // Wall clock, milliseconds since the epoch.
    qint64 timeMs = 0;
    Severity severity = Severity::Info;
    // Without the failure mark.
    QString text;
    // The CAN port's status code and its text when the line is the port's failure and the
    // port reported one; 0 otherwise.
    quint32 canStatus = 0;
    QString canStatusText;
    // A line that explains this one further (the node's abort code of a failed transfer),
    // shown under it and under the port's status; empty for most.
    QString detail;

    // A line as the program writes it: "###" at its start makes it a failure.
    static MonitorDiagnostic fromLine(const QString &line, qint64 timeMs);
    // The line as shown, with the failure mark.
    QString line() const;
    // The second line shown under a port's failure; empty without one.
    QString canStatusLine() const;
};

Q_DECLARE_METATYPE(MonitorDiagnostic)

#endif
