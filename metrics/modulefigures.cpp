/*
 * Turns the last completed cycle into four Prometheus gauge families. takeCycle keeps a copy of
 * the cycle and, for each module with any received bit, records that cycle's time under the
 * module's address. addTo walks the kept cycle's modules once, labels each by node, string and
 * address, and sorts its samples into field, temperature, status and last-update lists. It then
 * hands each list to PrometheusText as one family. Until takeCycle has run once, addTo adds
 * nothing.
 */
#include "modulefigures.h"

#include "measurement.h"
#include "prometheustext.h"

#include <cmath>

namespace {
constexpr int FieldChannels = 3;
// The received bits of the x, y and z channels: with three channels, (1 << 3) - 1 = 7, binary 111.
constexpr unsigned FieldBits = (1U << FieldChannels) - 1;
constexpr double MsPerSecond = 1000.0;
const char *const AxisNames[FieldChannels] = {"x", "y", "z"};

using Labels = PrometheusText::Labels;
using Sample = PrometheusText::Sample;

Labels moduleLabels(int nodeId, const ModuleReading &module)
{
    return {{QStringLiteral("node"), QString::number(nodeId)},
            {QStringLiteral("string"), QString::number(module.string)},
            {QStringLiteral("address"), QString::number(module.address)}};
}

// As the dialog shows a field channel: Gauss in 64-bit integers, truncated, or raw.
qint64 shownField(qint32 raw, int fullScaleGauss)
{
    return fullScaleGauss == 0 ? qint64(raw) : Measurement::toGauss(raw, fullScaleGauss);
}

void addFieldSamples(QList<Sample> *samples, const Labels &labels, const ModuleReading &module,
                     int fullScaleGauss)
{
    // One unit for a module's three axes and its magnitude, so that B is always in the unit of the
    // axes beside it.
    const QString unit = fullScaleGauss == 0 ? QStringLiteral("raw") : QStringLiteral("G");
    double sumOfSquares = 0;
    for (int axis = 0; axis < FieldChannels; ++axis) {
        // A channel that did not arrive gets no sample at all, not a zero.
        if (!(module.received & (1U << axis)))
            continue;
        const qint64 value = shownField(module.values[std::size_t(axis)], fullScaleGauss);
        // Squares the shown value, Gauss or raw, not the raw count, so B matches the axes. For
        // example, axes 3 and 4 and 0 give 9 + 16 + 0 and then B = 5.
        sumOfSquares += double(value) * double(value);
        Labels axisLabels = labels;
        axisLabels << qMakePair(QStringLiteral("axis"), QLatin1String(AxisNames[axis]))
                   << qMakePair(QStringLiteral("unit"), unit);
        samples->append({axisLabels, QString::number(value)});
    }
    // B only when all three bits are set; a sum over fewer axes would understate the magnitude.
    if ((module.received & FieldBits) != FieldBits)
        return;
    Labels magnitudeLabels = labels;
    magnitudeLabels << qMakePair(QStringLiteral("axis"), QStringLiteral("B"))
                    << qMakePair(QStringLiteral("unit"), unit);
    // The root is generally not whole, so it is written with formatValue rather than as an
    // integer.
    samples->append({magnitudeLabels, PrometheusText::formatValue(std::sqrt(sumOfSquares))});
}
} // namespace

void ModuleFigures::takeCycle(const CompletedCycle &cycle)
{
    for (const ModuleReading &module : cycle.modules) {
        // A module listed without any received channel keeps the time of its earlier reading.
        if (module.received != 0)
            m_lastUpdateMs.insert(module.address, cycle.timeMs);
    }
    // Replaces the whole cycle, so a module absent from this cycle drops out of every family. Its
    // entry in m_lastUpdateMs stays, but addTo only looks up the addresses of the current cycle.
    m_cycle = cycle;
}

void ModuleFigures::addTo(PrometheusText *text) const
{
    if (!m_cycle)
        return;
    QList<Sample> fields, temperatures, statuses, updates;
    for (const ModuleReading &module : m_cycle->modules) {
        const Labels labels = moduleLabels(m_cycle->nodeId, module);
        addFieldSamples(&fields, labels, module, m_cycle->fullScaleGauss);
        // The temperature scaled from its raw units to degrees, only when its bit arrived.
        if (module.received & (1U << Measurement::TemperatureChannel))
            temperatures.append(
                {labels, PrometheusText::formatValue(module.values[Measurement::TemperatureChannel]
                                                     * Measurement::DegreesPerTemperatureUnit)});
        // The status word is exported for every listed module, whether or not any channel arrived.
        statuses.append({labels, QString::number(module.status)});
        const auto last = m_lastUpdateMs.constFind(module.address);
        if (last != m_lastUpdateMs.constEnd())
            updates.append({labels, PrometheusText::formatValue(double(*last) / MsPerSecond)});
    }
    using Type = PrometheusText::Type;
    // The names are fixed and valid, so the result of addFamily is not checked. An empty list
    // still writes the family's HELP and TYPE lines.
    text->addFamily(QStringLiteral("bsensor_module_field"), Type::Gauge,
                    QStringLiteral("A module's field of the last cycle by axis, and its "
                                   "magnitude B; in Gauss when a full scale is selected, else "
                                   "raw counts (label unit)."),
                    fields);
    text->addFamily(QStringLiteral("bsensor_module_temperature_celsius"), Type::Gauge,
                    QStringLiteral("A module's temperature of the last cycle."), temperatures);
    text->addFamily(QStringLiteral("bsensor_module_status"), Type::Gauge,
                    QStringLiteral("A module's status word in the node's module table (bit 0: "
                                   "an emergency named it)."),
                    statuses);
    text->addFamily(QStringLiteral("bsensor_module_last_update_timestamp_seconds"), Type::Gauge,
                    QStringLiteral("When a reading of the module last came (end of that cycle, "
                                   "seconds since the epoch)."),
                    updates);
}
