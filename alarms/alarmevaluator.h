#ifndef ALARMEVALUATOR_H
#define ALARMEVALUATOR_H

#include "alarmrule.h"
#include "alarmtransition.h"
#include "completedcycle.h"

#include <QHash>
#include <QVector>

#include <map>
#include <vector>

// Holds the alarms of every rule and module, fed with completed cycles: a limit alarm rises
// once its condition held for the rule's delay and clears once the value is back inside by
// the hysteresis; a stale alarm rises after the rule's cycles without a reading and clears at
// the next reading. A module emergency raises the "emergency" alarm of the module, which
// clears at the module's next reading after it. Every change is handed back as a transition.
// Knows no thread and no clock: times come with the calls.
class AlarmEvaluator
{
public:
    using Transitions = QVector<AlarmTransition>;

    // programFullScaleGauss: what a Gauss rule without a full scale of its own converts with
    // while the cycles carry none (the display shows raw values).
    explicit AlarmEvaluator(int programFullScaleGauss = 0);

    // Replaces the rules. The alarms of a rule that is unchanged stay as they are; those of a
    // changed or removed rule are dropped.
    void setRules(const QVector<AlarmRule> &rules, qint64 nowMs, Transitions *out);
    const QVector<AlarmRule> &rules() const { return m_ruleList; }

    void evaluate(const CompletedCycle &cycle, Transitions *out);
    void takeEmergency(int address, int code, qint64 timeMs, Transitions *out);
    void acknowledge(const QString &rule, int address, qint64 nowMs, Transitions *out);
    void acknowledgeAll(qint64 nowMs, Transitions *out);

    // Every alarm that is not gone, as the state of its last transition.
    Transitions alarms() const;

private:
    using State = AlarmTransition::State;
    struct Track
    {
        int index = -1; // in the cycle's module list; -1 while the module is not configured
        int address = 0;
        int string = -1;
        int held = 0; // cycles the condition held (limits) or without a reading (stale)
        State state = State::Gone;
        bool above = false;
        double value = 0;
        double limit = 0;
        qint64 sinceMs = 0;
    };
    struct RuleState
    {
        AlarmRule rule;
        std::vector<Track> tracks;
    };

    bool layoutChanged(const CompletedCycle &cycle) const;
    void takeLayout(const CompletedCycle &cycle);
    void bind(RuleState *state) const;
    void evaluateLimits(RuleState *state, const CompletedCycle &cycle, Transitions *out);
    void evaluateStale(RuleState *state, const CompletedCycle &cycle, Transitions *out);
    void evaluateEmergencies(const CompletedCycle &cycle, Transitions *out);
    double scaleOf(const AlarmRule &rule, const CompletedCycle &cycle) const;
    void computeMagnitudes(const CompletedCycle &cycle);

    AlarmTransition transition(const QString &rule, const AlarmRule *limits, const Track &track,
                               AlarmTransition::Kind kind, qint64 timeMs) const;
    void raise(const QString &name, const AlarmRule *rule, Track *track, qint64 timeMs,
               Transitions *out) const;
    void clear(const QString &name, const AlarmRule *rule, Track *track, qint64 timeMs,
               Transitions *out) const;
    void acknowledgeTrack(const QString &name, const AlarmRule *rule, Track *track, qint64 nowMs,
                          Transitions *out) const;

    int m_programFullScaleGauss = 0;
    QVector<AlarmRule> m_ruleList;
    std::vector<RuleState> m_rules;
    // The module emergencies' alarms, by address.
    std::map<int, Track> m_emergencies;
    // The layout of the last cycle: address and string by position.
    std::vector<int> m_addresses;
    std::vector<int> m_strings;
    QHash<int, int> m_indexOfAddress;
    std::vector<double> m_magnitudes;
};

#endif
