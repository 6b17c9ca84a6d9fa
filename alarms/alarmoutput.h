#ifndef ALARMOUTPUT_H
#define ALARMOUTPUT_H

#include "alarmevaluator.h"
#include "cycleoutput.h"

// The alarm evaluator as an output of the cycle pipeline, on its own thread: takes the
// cycles and the module emergencies, writes a line per transition (a flood folded) and hands
// every transition on, typed, and as an alarm event that the pipeline publishes to the
// other outputs. Acknowledgements and new rules come in through its slots (queued).
class AlarmOutput : public CycleOutput
{
    Q_OBJECT

public:
    AlarmOutput(const QVector<AlarmRule> &rules, int programFullScaleGauss,
                QObject *parent = nullptr);

public slots:
    void takeCycle(const CompletedCycle &cycle) override;
    void takeEvent(const MonitorEvent &event) override;
    void acknowledge(const QString &rule, int address);
    void acknowledgeAll();
    // Alarms of unchanged rules stay; "Alarm rules reloaded" says how many rules there are.
    void setRules(const QVector<AlarmRule> &rules);

signals:
    void alarmTransition(const AlarmTransition &transition);

private:
    void report(const AlarmEvaluator::Transitions &transitions);

    AlarmEvaluator m_evaluator;
    int m_nodeId = 0;
};

#endif
