#ifndef DTRXMEASUREMENTS_H
#define DTRXMEASUREMENTS_H

#include <QtGlobal>

// Plausible readings for the simulated modules: each module and Hall channel sits near its
// own raw base value, temperatures near room temperature in milli-degrees, all with a little
// noise. A seed fixes the whole sequence, so runs can be repeated.
class DtrxMeasurements
{
public:
    static constexpr int TemperatureChannel = 3;
    static constexpr qint32 MinRaw = -0x800000; // 24-bit two's complement
    static constexpr qint32 MaxRaw = 0x7FFFFF;

    explicit DtrxMeasurements(quint64 seed = 1);

    void setSeed(quint64 seed);
    qint32 next(int address, int channel); // the next reading, within MinRaw..MaxRaw
    double nextUnit();                     // uniform in [0, 1), from the same sequence

private:
    quint64 nextRandom();
    static quint64 mix(quint64 value);

    quint64 m_seed = 0;
    quint64 m_state = 0;
};

#endif
