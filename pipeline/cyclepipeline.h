#ifndef CYCLEPIPELINE_H
#define CYCLEPIPELINE_H

#include "completedcycle.h"
#include "monitordiagnostic.h"
#include "monitorevent.h"
#include "monitorstatus.h"
#include "outputmetrics.h"

#include <QObject>

#include <vector>

class CycleOutput;
class QThread;

// Hands each completed cycle, event and status to the outputs that subscribed, each on its
// own thread: a slow or failing output delays neither the others nor the publisher, which
// only queues a copy per output. A few outputs run on the publisher's thread instead, called
// in the order they were added and before the others get their copies: those whose order
// among themselves is promised (the data service's frame, then the log record) and whose
// work is a short write.
class CyclePipeline : public QObject
{
    Q_OBJECT

public:
    // How long shutdown() waits for each output to finish.
    static constexpr unsigned long FinishWaitMs = 5000;

    explicit CyclePipeline(QObject *parent = nullptr);
    ~CyclePipeline() override;

    CyclePipeline(const CyclePipeline &) = delete;
    CyclePipeline &operator=(const CyclePipeline &) = delete;

    // Takes the output over and starts it on a thread named after it (its object name).
    void addOutput(CycleOutput *output);
    // Runs the output on the publishing thread, after those added so before; it stays its
    // owner's, and its lines are its owner's to pass on. start() is called at once.
    void addLocalOutput(CycleOutput *output);
    // The outputs on threads of their own.
    int outputCount() const { return static_cast<int>(m_outputs.size()); }
    // The figures the outputs keep about themselves.
    OutputMetrics *metrics() { return &m_metrics; }

    void publishCycle(const CompletedCycle &cycle);
    void publishEvent(const MonitorEvent &event);
    void publishStatus(const MonitorStatus &status);
    void publishDiagnostic(const MonitorDiagnostic &diagnostic);

    // Lets every output finish what was published and stops their threads. Also done by the
    // destructor; later publications go nowhere.
    void shutdown();

signals:
    // Also for receivers on the publishing thread (a view connects with a queued
    // connection, so it never delays the publisher either).
    void cyclePublished(const CompletedCycle &cycle);
    void eventPublished(const MonitorEvent &event);
    void statusPublished(const MonitorStatus &status);
    void diagnosticPublished(const MonitorDiagnostic &diagnostic);
    // An output's line for the diagnostic window, on the pipeline's thread.
    void diagnostic(const QString &message);

private:
    struct Running
    {
        CycleOutput *output = nullptr;
        QThread *thread = nullptr;
    };
    std::vector<Running> m_outputs;
    std::vector<CycleOutput *> m_localOutputs;
    OutputMetrics m_metrics;
};

#endif
