#ifndef TRENDCONVERSION_H
#define TRENDCONVERSION_H

#include "trendsample.h"

#include <QString>

// The quantities a trend draws of a module and how a raw sample becomes each of them: the
// field in raw counts or in Gauss as the dialog shows it, the temperature in degrees.
class TrendConversion
{
public:
    enum class Quantity { X, Y, Z, Magnitude, Temperature };
    static constexpr int QuantityCount = 5;
    static constexpr Quantity Quantities[QuantityCount] = {
        Quantity::X, Quantity::Y, Quantity::Z, Quantity::Magnitude, Quantity::Temperature};


    // fullScaleGauss 0 keeps the field in raw counts.
    explicit TrendConversion(int fullScaleGauss = 0) : m_fullScaleGauss(fullScaleGauss) {}

    int fullScaleGauss() const { return m_fullScaleGauss; }
    // One field channel (0 X, 1 Y, 2 Z) as the dialog's grid shows it: 64-bit integer
    // arithmetic, truncated like the display.
    qint64 field(qint32 raw) const;
    double value(const TrendSample &sample, Quantity quantity) const;

    static QString name(Quantity quantity);
    static bool isField(Quantity quantity) { return quantity != Quantity::Temperature; }

private:
    int m_fullScaleGauss = 0;
};

#endif
