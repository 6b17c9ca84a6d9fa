/*
 * Wraps AlarmEvaluator for the pipeline. Cycles, emergency events, acknowledgements and rule
 * reloads each call the evaluator with a fresh transition list. report turns that list into
 * diagnostic lines, typed alarm signals and alarm events stamped with the last node id seen.
 */
#include "alarmoutput.h"

#include "alarmtext.h"
#include "emergency.h"

#include <QDateTime>

AlarmOutput::AlarmOutput(const QVector<AlarmRule> &rules, int programFullScaleGauss,
                         QObject *parent)
    : CycleOutput(parent), m_evaluator(programFullScaleGauss)
{
    // Registration lets AlarmTransition travel through queued signal connections.
    qRegisterMetaType<AlarmTransition>();
    setObjectName(QStringLiteral("alarms"));
    AlarmEvaluator::Transitions none;
    // The first rules have no old alarms to drop, so the discarded list receives nothing.
    m_evaluator.setRules(rules, 0, &none);
}

void AlarmOutput::takeCycle(const CompletedCycle &cycle)
{
    m_nodeId = cycle.nodeId;
    AlarmEvaluator::Transitions transitions;
    m_evaluator.evaluate(cycle, &transitions);
    report(transitions);
}

void AlarmOutput::takeEvent(const MonitorEvent &event)
{
    if (event.type != MonitorEvent::Type::Emergency)
        return;
    QByteArray frame = event.bytes;
    // Padding with zero bytes gives the parser a full-length frame even when the event carries
    // fewer bytes.
    frame.resize(Emergency::FrameLength, '\0');
    const auto *data = reinterpret_cast<const unsigned char *>(frame.constData());
    // Emergencies that name no module raise nothing.
    if (!Emergency::namesModule(data))
        return;
    m_nodeId = event.nodeId;
    AlarmEvaluator::Transitions transitions;
    m_evaluator.takeEmergency(Emergency::moduleAddress(data), event.code, event.timeMs,
                              &transitions);
    report(transitions);
}

void AlarmOutput::acknowledge(const QString &rule, int address)
{
    AlarmEvaluator::Transitions transitions;
    m_evaluator.acknowledge(rule, address, QDateTime::currentMSecsSinceEpoch(), &transitions);
    report(transitions);
}

void AlarmOutput::acknowledgeAll()
{
    AlarmEvaluator::Transitions transitions;
    m_evaluator.acknowledgeAll(QDateTime::currentMSecsSinceEpoch(), &transitions);
    report(transitions);
}

void AlarmOutput::setRules(const QVector<AlarmRule> &rules)
{
    AlarmEvaluator::Transitions transitions;
    m_evaluator.setRules(rules, QDateTime::currentMSecsSinceEpoch(), &transitions);
    emit diagnostic(QStringLiteral("Alarm rules reloaded: %1 rules").arg(rules.size()));
    report(transitions);
}

void AlarmOutput::report(const AlarmEvaluator::Transitions &transitions)
{
    // Nothing is emitted for an empty list; otherwise the text lines come first, then one signal
    // and one event per transition.
    if (transitions.isEmpty())
        return;
    for (const QString &line : AlarmText::lines(transitions))
        emit diagnostic(line);
    for (const AlarmTransition &transition : transitions) {
        emit alarmTransition(transition);
        MonitorEvent event;
        event.type = MonitorEvent::Type::Alarm;
        event.timeMs = transition.timeMs;
        event.nodeId = m_nodeId;
        event.alarm = transition;
        emit eventRaised(event);
    }
}
