#ifndef STANDARDERRORLOG_H
#define STANDARDERRORLOG_H

#include "monitordiagnostic.h"

// The operator's lines on standard error, which outlives any window: with the date, for the
// system journal and for anyone reading a long run's history.
class StandardErrorLog
{
public:
    static constexpr const char *TimeFormat = "yyyy-MM-dd hh:mm:ss.zzz";
    static constexpr const char *StampSeparator = "  ";

    // The line and, under a port's failure, the port's status, each stamped.
    static void write(const MonitorDiagnostic &diagnostic);
};

#endif
