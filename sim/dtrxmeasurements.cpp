#include "dtrxmeasurements.h"

#include "measurement.h"

namespace {

// A few tenths of full scale around zero field, and room temperature give or take five degrees.
constexpr qint64 HallBaseSpan = 3000000;
constexpr qint64 HallNoiseSpan = 400;
constexpr qint64 TemperatureBaseLow = 20000;
constexpr qint64 TemperatureBaseSpan = 10000;
constexpr qint64 TemperatureNoiseSpan = 100;

// A SplitMix64 generator: tiny, fast, and the same sequence on every platform.
constexpr quint64 GoldenGamma = 0x9E3779B97F4A7C15ULL;
constexpr quint64 MixMultiplier1 = 0xBF58476D1CE4E5B9ULL;
constexpr quint64 MixMultiplier2 = 0x94D049BB133111EBULL;
constexpr int MixShift1 = 30;
constexpr int MixShift2 = 27;
constexpr int MixShift3 = 31;
constexpr int ChannelBits = 8;
constexpr int UnitBits = 53;

// A value in -span/2 .. span/2 drawn from 64 random bits.
qint64 centred(quint64 random, qint64 span)
{
    return qint64(random % quint64(span + 1)) - span / 2;
}

} // namespace

DtrxMeasurements::DtrxMeasurements(quint64 seed)
{
    setSeed(seed);
}

void DtrxMeasurements::setSeed(quint64 seed)
{
    m_seed = seed;
    m_state = seed;
}

quint64 DtrxMeasurements::mix(quint64 value)
{
    value = (value ^ (value >> MixShift1)) * MixMultiplier1;
    value = (value ^ (value >> MixShift2)) * MixMultiplier2;
    return value ^ (value >> MixShift3);
}

quint64 DtrxMeasurements::nextRandom()
{
    m_state += GoldenGamma;
    return mix(m_state);
}

double DtrxMeasurements::nextUnit()
{
    return double(nextRandom() >> (64 - UnitBits)) / double(1ULL << UnitBits);
}

qint32 DtrxMeasurements::next(int address, int channel)
{
    // The base depends on the seed, the module and the channel only, so a module keeps its
    // values from cycle to cycle and only the noise moves.
    const quint64 base = mix(m_seed
                             ^ mix(quint64(address) << ChannelBits | quint64(channel & 0xFF)));
    qint64 value;
    if (channel == Measurement::TemperatureChannel) {
        value = TemperatureBaseLow + qint64(base % quint64(TemperatureBaseSpan))
                + centred(nextRandom(), TemperatureNoiseSpan);
    } else {
        value = centred(base, 2 * HallBaseSpan) + centred(nextRandom(), HallNoiseSpan);
    }
    return qint32(qBound(qint64(Measurement::MinValue), value, qint64(Measurement::MaxValue)));
}
