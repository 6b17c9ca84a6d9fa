#ifndef CYCLEOUTPUT_H
#define CYCLEOUTPUT_H

#include "completedcycle.h"
#include "monitordiagnostic.h"
#include "monitorevent.h"
#include "monitorstatus.h"
#include "outputmetrics.h"

#include <QObject>

// An output fed by the cycle pipeline (an MQTT publisher, an archive, a metrics endpoint, the
// data service, the log). The pipeline runs each output on a thread of its own, or a local
// one on the publishing thread, and calls these slots there, in the order the values were
// published; every value arrives as the output's own copy. An output must not block for long:
// what it cannot pass on at once it keeps in a bounded queue.
class CycleOutput : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The pipeline's shared figures; set before start(), null for an output used alone.
    OutputMetrics *metrics() const { return m_metrics; }
    void setMetrics(OutputMetrics *metrics) { m_metrics = metrics; }

signals:
    // A line for the operator's diagnostic window (and standard error); failures start with
    // "###". Say each failure once per episode, not once per cycle.
    void diagnostic(const QString &message);
    // An event of the output's own (an alarm's transition): the pipeline publishes it to every
    // output as it publishes the program's, so that outputs need not know each other.
    void eventRaised(const MonitorEvent &event);

public slots:
    // On the output's thread, before anything else arrives: connect, open files.
    virtual void start() { }
    virtual void takeCycle(const CompletedCycle &cycle) = 0;
    virtual void takeEvent(const MonitorEvent &event) { Q_UNUSED(event) }
    virtual void takeStatus(const MonitorStatus &status) { Q_UNUSED(status) }
    // The program's lines for the operator, as the window shows them (outputs' own included).
    virtual void takeDiagnostic(const MonitorDiagnostic &diagnostic) { Q_UNUSED(diagnostic) }
    // On the output's thread, after everything published before the shutdown: flush and
    // close. The thread stops when it returns.
    virtual void finish() { }

private:
    OutputMetrics *m_metrics = nullptr;
};

#endif
