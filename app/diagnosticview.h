#ifndef DIAGNOSTICVIEW_H
#define DIAGNOSTICVIEW_H

#include "monitordiagnostic.h"

class QPlainTextEdit;

// The window's view of the session's lines: each with the time standard error gives it, a
// failure with its mark, the port's status and the detail under it, the newest in sight.
class DiagnosticView
{
public:
    // Lines the view keeps; older ones drop out of the view (standard error keeps every line).
    static constexpr int LineLimit = 20000;

    explicit DiagnosticView(QPlainTextEdit *view);

    void show(const MonitorDiagnostic &diagnostic);
    void clear();

private:
    QPlainTextEdit *m_view;
};

#endif
