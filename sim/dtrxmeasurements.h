#ifndef DTRXMEASUREMENTS_H
#define DTRXMEASUREMENTS_H

#include <QtGlobal>

// Plausible readings for the simulated modules: each module and Hall channel sits near its
// own raw base value, temperatures near room temperature in milli-degrees, all with a little
// noise. A seed fixes the whole sequence, so runs can be repeated.
class DtrxMeasurements
{
public:
    explicit DtrxMeasurements(quint64 seed = 1);

    void setSeed(quint64 seed);
    qint32 next(int address, int channel); // the next reading, within the 24-bit range
    double nextUnit();                     // uniform in [0, 1), from the same sequence

private:
    quint64 nextRandom();
    static quint64 mix(quint64 value);

    quint64 m_seed = 0;
    quint64 m_state = 0;
};

#endif
