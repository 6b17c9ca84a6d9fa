/*
 * Turns a TrendSample into the values a trend draws. The field channels go through field, which
 * keeps raw counts when the full scale is 0 and otherwise uses Measurement::toGauss. The magnitude
 * is taken from the three converted channels. The temperature is scaled by
 * Measurement::DegreesPerTemperatureUnit whatever the full scale.
 */
#include "trendconversion.h"

#include "measurement.h"

#include <cmath>

qint64 TrendConversion::field(qint32 raw) const
{
    if (m_fullScaleGauss == 0)
        return raw;
    return Measurement::toGauss(raw, m_fullScaleGauss);
}

double TrendConversion::value(const TrendSample &sample, Quantity quantity) const
{
    switch (quantity) {
    case Quantity::X:
    case Quantity::Y:
    case Quantity::Z:
        // X, Y and Z are the enum's values 0, 1 and 2, so they index the channels directly.
        return double(field(sample.values[static_cast<std::size_t>(quantity)]));
    case Quantity::Magnitude: {
        const double x = double(field(sample.values[0]));
        const double y = double(field(sample.values[1]));
        const double z = double(field(sample.values[2]));
        // Raw 3, 4, 0 with full scale 0 gives 5.
        return std::sqrt(x * x + y * y + z * z);
    }
    case Quantity::Temperature:
        return sample.values[Measurement::TemperatureChannel]
               * Measurement::DegreesPerTemperatureUnit;
    }
    // Reached only for a value outside the enum.
    return 0;
}

QString TrendConversion::name(Quantity quantity)
{
    switch (quantity) {
    case Quantity::X:
        return QStringLiteral("X");
    case Quantity::Y:
        return QStringLiteral("Y");
    case Quantity::Z:
        return QStringLiteral("Z");
    case Quantity::Magnitude:
        return QStringLiteral("|B|");
    case Quantity::Temperature:
        return QStringLiteral("T");
    }
    return QString();
}
