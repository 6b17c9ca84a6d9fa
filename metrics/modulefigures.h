#ifndef MODULEFIGURES_H
#define MODULEFIGURES_H

#include "completedcycle.h"

#include <QHash>

#include <optional>

class PrometheusText;

// Every module's values of the last cycle as Prometheus figures: the field by axis and |B| (in
// Gauss when a full scale is selected, else raw, the unit in a label), the temperature, the
// module table's status word and when a reading of the module last came. A channel that did not
// come in the last cycle has no sample, so a chart shows a gap rather than an old value.
class ModuleFigures
{
public:
    void takeCycle(const CompletedCycle &cycle);
    // Nothing before the first cycle.
    void addTo(PrometheusText *text) const;

private:
    std::optional<CompletedCycle> m_cycle;
    // By address: the time (ms since the epoch) of the last cycle a reading of it came in.
    QHash<int, qint64> m_lastUpdateMs;
};

#endif
