#include "cyclepipeline.h"

#include "cycleoutput.h"

#include <QThread>

namespace {
void registerTypes()
{
    qRegisterMetaType<CompletedCycle>();
    qRegisterMetaType<MonitorEvent>();
    qRegisterMetaType<MonitorStatus>();
    qRegisterMetaType<MonitorDiagnostic>();
}
} // namespace

CyclePipeline::CyclePipeline(QObject *parent) : QObject(parent)
{
    registerTypes();
}

CyclePipeline::~CyclePipeline()
{
    shutdown();
}

void CyclePipeline::addOutput(CycleOutput *output)
{
    auto *thread = new QThread;
    thread->setObjectName(output->objectName());
    output->setParent(nullptr);
    output->setMetrics(&m_metrics);
    output->moveToThread(thread);
    // Queued by the thread boundary: each connection copies the value into the output's
    // event queue, and the output's thread takes them in publication order.
    connect(this, &CyclePipeline::cyclePublished, output, &CycleOutput::takeCycle);
    connect(this, &CyclePipeline::eventPublished, output, &CycleOutput::takeEvent);
    connect(this, &CyclePipeline::statusPublished, output, &CycleOutput::takeStatus);
    connect(this, &CyclePipeline::diagnosticPublished, output, &CycleOutput::takeDiagnostic);
    connect(output, &CycleOutput::diagnostic, this, &CyclePipeline::diagnostic);
    connect(output, &CycleOutput::eventRaised, this, &CyclePipeline::publishEvent);
    connect(thread, &QThread::started, output, &CycleOutput::start);
    m_outputs.push_back({output, thread});
    thread->start();
}

void CyclePipeline::addLocalOutput(CycleOutput *output)
{
    output->setMetrics(&m_metrics);
    m_localOutputs.push_back(output);
    output->start();
}

void CyclePipeline::publishCycle(const CompletedCycle &cycle)
{
    for (CycleOutput *output : m_localOutputs)
        output->takeCycle(cycle);
    emit cyclePublished(cycle);
}

void CyclePipeline::publishEvent(const MonitorEvent &event)
{
    for (CycleOutput *output : m_localOutputs)
        output->takeEvent(event);
    emit eventPublished(event);
}

void CyclePipeline::publishStatus(const MonitorStatus &status)
{
    for (CycleOutput *output : m_localOutputs)
        output->takeStatus(status);
    emit statusPublished(status);
}

void CyclePipeline::publishDiagnostic(const MonitorDiagnostic &diagnostic)
{
    for (CycleOutput *output : m_localOutputs)
        output->takeDiagnostic(diagnostic);
    emit diagnosticPublished(diagnostic);
}

void CyclePipeline::shutdown()
{
    for (CycleOutput *output : m_localOutputs)
        output->finish();
    m_localOutputs.clear();
    for (Running &running : m_outputs) {
        disconnect(this, nullptr, running.output, nullptr);
        // Queued behind everything already published to it; the thread stops after it.
        CycleOutput *output = running.output;
        QMetaObject::invokeMethod(
            output,
            [output] {
                output->finish();
                QThread::currentThread()->quit();
            },
            Qt::QueuedConnection);
    }
    for (Running &running : m_outputs) {
        if (running.thread->wait(FinishWaitMs)) {
            delete running.output;
            delete running.thread;
        } else {
            // An output stuck in a call that never returns: left to the end of the process,
            // as deleting a running thread would end it at once.
            qWarning("Output %s did not finish in time", qPrintable(running.output->objectName()));
        }
    }
    m_outputs.clear();
}
